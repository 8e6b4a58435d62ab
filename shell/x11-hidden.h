// X11 platform: whether a drawing window can be seen, by every sign that X gives of it and by
// the windows stacked above it.
#pragma once

#include <X11/Xlib.h>

#include <vector>

struct Stack;

// What is known of a followed window. Each sign is read again from the server whenever an event
// says that it may have changed, except the server's covering, which only its event tells.
struct Visibility {
    Display *dpy;
    Window window;
    bool followed;
    bool unviewable; // unmapped, or an ancestor is
    bool covered;    // fully obscured, as the server says (never under a compositing manager)
    bool iconic;     // WM_STATE Iconic
    bool net_hidden; // _NET_WM_STATE holds _NET_WM_STATE_HIDDEN
    Atom wm_state, net_wm_state, net_wm_state_hidden;
    std::vector<Window> ancestors; // below the root, nearest first; the last is the root's child
    // Where the window lies on the root, as read after the stack's last change.
    unsigned long place_read_at; // the stack's change count then, plus one; 0: never read
    int x, y, width, height;
    bool stack_covered; // by the windows above it, as judged then
};

// Starts following the window: whether it and its ancestors are mapped, whether it is fully
// covered, and the states that a window manager gives it (WM_STATE Iconic, _NET_WM_STATE
// holding _NET_WM_STATE_HIDDEN). Selects what it needs on the window and its ancestors. A
// window whose mapping this client does not follow (one without StructureNotifyMask selected:
// the root, a virtual root) is never hidden.
void follow_visibility(Visibility *seen, Display *dpy, Window window);
// Takes in what the event tells; the run loop passes every event it handles.
void note_visibility(Visibility *seen, const XEvent &event);
// True while some sign says that the window cannot be seen, or the opaque windows stacked above
// it cover all of it.
bool window_hidden_p(Visibility *seen, const Stack *stack);
