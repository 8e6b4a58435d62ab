// Test fixture: connections, and mode windows filled the way the run loop fills them.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>
#include <vector>

#include "shell/vandle.h"
#include "xtest.h"

// Opens display for a test process called name: resources isolated, progname set, the
// shell's X error handler installed. Exits 99 when the display does not open.
Display *open_test_display(const char *name, const std::string &display);
// A mapped width x height window at the screen's origin with the visual of vi (the default
// visual when null) and a colormap of its own, in a context filled the way the run loop
// fills it.
ModeContext open_mode_window(Display *dpy, const XVisualInfo *vi, int width, int height);
// An unmapped width x height window of the shared server with a double-buffered RGBA visual
// of a 16-bit depth buffer, in a context for a mode whose init makes the GL context;
// resources isolated first. When there is none, a failure of the calling test says why and
// the context's display (display_of) is null: callers ASSERT it.
ModeContext unmapped_gl_mode(int width, int height);
// The X display and window of a context that open_mode_window or unmapped_gl_mode made (or the
// X11 platform's start); display_of is null for an empty context.
Display *display_of(ModeContext &mi);
Window window_of(ModeContext &mi);
// The top-level window with that title on the display, or 0.
Window find_titled(Display *dpy, const char *title);
// True once a top-level window with that title exists on the display.
bool has_titled_window(Display *dpy, const char *title);
// A KeyPress of sym with the modifiers of state, on window.
XEvent key_event(Display *dpy, Window window, KeySym sym, unsigned state);
// A client message of that type (WM_PROTOCOLS, say) whose first value is first, on window.
XEvent client_message(Display *dpy, Window window, Atom type, Atom first);
// Sends a KeyPress of sym, with the modifiers of state, to window and flushes.
void send_key(Display *dpy, Window window, KeySym sym, unsigned state = 0);
// Sends a WM_PROTOCOLS message of that protocol ("WM_DELETE_WINDOW") to window and flushes.
void send_protocol(Display *dpy, Window window, const char *protocol);
// A mapped width x height window at the screen's origin, black, with a double-buffered GL
// visual and a colormap of its own, selecting event_mask, as a host makes one for a display
// program; 0 when the server has no such visual.
Window host_window(Display *dpy, int width, int height, long event_mask = StructureNotifyMask);
// The window's pixels (their low 24 bits, row by row) as the server holds them; empty when
// the window is not viewable.
std::vector<unsigned long> window_pixels(Display *dpy, Window window);
// How many of the pixels are not black.
size_t lit(const std::vector<unsigned long> &pixels);
// The window's pixel at (x, y), seen from the test's own connection.
unsigned long pixel_at(Display *dpy, Window window, int x, int y);
// Narrows the server's font path to a directory that lists no fonts; false when the server
// still finds "fixed" after that (some servers keep a built-in font).
bool empty_font_path(const std::string &display);
// A double-buffered RGBA visual with a depth buffer, or null.
XVisualInfo *gl_rgba_visual(Display *dpy);

// A connection to one of the shared servers, closed at the end of the test.
struct Connection {
    Display *dpy;
    explicit Connection(const XServer &server) : dpy(XOpenDisplay(server.display.c_str())) {}
    ~Connection() {
        if (dpy) XCloseDisplay(dpy);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    Screen *screen() const { return DefaultScreenOfDisplay(dpy); }
};
