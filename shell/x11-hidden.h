// X11 platform: whether the drawing window can be seen, by every sign that X gives of it.
#pragma once

#include <X11/Xlib.h>

// Starts following the window: whether it and its ancestors are mapped, whether it is fully
// covered, and the states that a window manager gives it (WM_STATE Iconic, _NET_WM_STATE
// holding _NET_WM_STATE_HIDDEN). Selects what it needs on the window and its ancestors. A
// window whose mapping this client does not follow (one without StructureNotifyMask selected:
// the root, a virtual root) is never hidden.
void follow_visibility(Display *dpy, Window window);
// Takes in what the event tells; the run loop passes every event it handles.
void note_visibility(const XEvent &event);
// True while some sign says that the window cannot be seen.
bool window_hidden_p(void);
