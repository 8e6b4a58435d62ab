// The X11 window system under the run loop: the window a scene draws in, its colours, waits and
// events.
#pragma once

#include <X11/Xlib.h>

#include "shell/platform.h"

// Where a scene draws on X11, and what the mode driver allocated there.
struct X11Surface {
    Display *display;
    Window window;
    XWindowAttributes attributes; // the window's, as last read
    int x, y;                     // the corner of the scene's area in the window
    bool on_root;                 // the real root window of its screen
    int ncolors;
    unsigned long *pixels;
    XColor *colors;
    bool writable;
    unsigned long white_pixel;
    unsigned long black_pixel;
    unsigned long left3d, right3d, both3d, none3d;
    GC gc;
};

// The platform of the window the host shell made, adopted or found on the display.
const Platform *x11_platform(Display *dpy, Window window);
// The display and window that x11_platform was last given.
void x11_given_window(Display **dpy, Window *window);
// Gives the scene a surface on the window and the X11 platform: the window's attributes, its size;
// no colours yet.
void x11_adopt(ModeContext *mi, Display *dpy, Window window);
// The surface of a scene that runs on X11.
X11Surface *x11_surface(ModeContext *mi);
