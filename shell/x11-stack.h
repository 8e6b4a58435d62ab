// X11 platform: the root's children in stacking order, with their places and whether they hide
// what lies under them, followed by events alone; whether a window is covered by those above it.
#pragma once

#include <X11/Xlib.h>

#include <vector>

// One child of the root, as its events last told.
struct StackedWindow {
    Window window;
    int x, y, width, height; // the outer rectangle, borders included
    bool mapped;
    bool input_only;
    bool alpha;               // a 32-bit visual: seen through under a compositing manager
    bool translucent;         // _NET_WM_WINDOW_OPACITY below opaque, on it or on a window it holds
    std::vector<Window> held; // its children that were the root's before (a frame's client)
};

// The root's children, bottom first. Events keep it true: the structure events of the root's
// children (SubstructureNotify on the root) and property changes of _NET_WM_WINDOW_OPACITY on
// them and on the clients they hold. They come on a connection of its own, so that what it
// selects on the root and on other clients' windows (and the client messages that the root's
// substructure carries) never mixes with the program's own events.
struct Stack {
    Display *dpy; // its own connection
    Window root;
    bool followed;
    bool compositing; // a compositing manager holds the screen's selection
    Atom opacity, cm_selection;
    int root_width, root_height;
    std::vector<StackedWindow> windows;
    unsigned long changes; // counts every change that may move what covers what
};

// Starts following the root's children on a connection of its own to the display: selects the
// events on the root and reads the stack once. Without that connection nothing is followed (and
// nothing is ever covered).
void follow_stack(Stack *stack, const char *display_name, Window root);
// The file descriptor of its connection, to wait on; -1 when not followed.
int stack_connection(const Stack *stack);
// Takes in every event that has come on its connection.
void read_stack_events(Stack *stack);
// True when the windows stacked above the root's child `top` (mapped, drawn, and not seen through
// under a compositing manager) cover all of the rectangle (in root coordinates) that lies on
// the screen.
bool stack_covers(const Stack *stack, Window top, int x, int y, int width, int height);
// The lowest and the highest mapped child of the root, 0 when there is none.
Window stack_lowest_mapped(const Stack *stack);
Window stack_highest_mapped(const Stack *stack);
