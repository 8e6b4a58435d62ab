// Host shell on X11: the start-up that opens the display and finds, adopts or makes the windows
// to draw in, the visual checks, and the program's X error handler.
#pragma once

#include <X11/Xlib.h>

// The X11 start-up of the process entry, after the options are merged: the toolkit parses the
// command line; then a window of its own, the one "-window-id" gives, the root ("-root"), or
// with "-layer" a window of that layer on each monitor; then the program's mode entry. Without
// a display: one line and status 1. Never returns.
int kalimo_x11_main(int argc, char **argv);

Visual *pick_visual(Screen *screen);
void visual_warning(Screen *screen, Window window, Visual *visual, Colormap cmap,
                    int from_window_id_p);

Bool MapNotify_event_p(Display *dpy, XEvent *event, XPointer window);
// The program's X error handler: the error on standard error, then status 255 unless it is one
// that Xmu calls nonfatal.
int kalimo_ehandler(Display *dpy, XErrorEvent *error);
