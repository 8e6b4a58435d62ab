// The X11 window system under the run loop: the windows scenes draw in, their colours, waits and
// events.
#pragma once

#include <X11/Xlib.h>

#include "shell/platform.h"

struct Visibility;

// Where a scene draws on X11, and what the mode driver allocated there.
struct X11Surface {
    Display *display;
    Window window;
    XWindowAttributes attributes; // the window's, as last read
    int x, y;                     // the corner of the scene's area in the window
    bool on_root;                 // the real root window of its screen
    Visibility *seen;             // whether its window can be seen; null: always
    int ncolors;
    unsigned long *pixels;
    XColor *colors;
    bool writable;
    unsigned long white_pixel;
    unsigned long black_pixel;
    unsigned long left3d, right3d, both3d, none3d;
    GC gc;
};

// The atoms of the window manager's protocols, kept in the platform's record.
struct X11Atoms {
    Atom wm_protocols, wm_delete_window;
};
// Interns them on the display (the start-up does, before any window is made).
void x11_intern_atoms(Display *dpy);
const X11Atoms &x11_atoms(void);

// The platform of the window the host shell made, adopted or found on the display.
const Platform *x11_platform(Display *dpy, Window window);
// The platform of a window of that layer (0 background, 1 bottom, 2 top, 3 overlay) on each
// RandR monitor that output_list names (comma-separated; null: every monitor), whenever it is
// there. model is an unmapped window of the visual and colour map for them. A name that is no
// monitor's ends the program with one line and status 1.
const Platform *x11_layer_platform(Display *dpy, Window model, int layer, const char *output_list);
// The display and window that x11_platform was last given.
void x11_given_window(Display **dpy, Window *window);
// Gives the scene a surface on the window and the X11 platform: the window's attributes, its size;
// no colours yet.
void x11_adopt(ModeContext *mi, Display *dpy, Window window);
// The surface of a scene that runs on X11.
X11Surface *x11_surface(ModeContext *mi);
// The X11 platform's handling of the events that no scene's window takes in itself: the quit
// keys and the bell, the window manager's close request, unknown client messages.
void kalimo_handle_event(Display *dpy, XEvent *event);
