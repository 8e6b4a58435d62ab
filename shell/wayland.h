// The Wayland window system: the connection, the layer surface a mode draws on, its run loop.
#pragma once

#include "shell/vandle.h"

struct wl_display;
struct wl_egl_window;

// Connects to the compositor (WAYLAND_SOCKET, else WAYLAND_DISPLAY, as wl_display_connect takes
// them) and takes its globals. The mode will draw on a surface of that layer (0 background,
// 1 bottom, 2 top, 3 overlay) on the output named output_name, or on the one the compositor
// chooses when it is null. Without a compositor, a layer shell, or an output of that name, it
// ends the program with one line and status 1.
void wayland_open(int layer, const char *output_name);

// The run loop on the layer surface, entered by vandle_kalimo without a display, with the mode's
// resources already read into mi: makes the surface, waits for the compositor's first configure,
// gives mi its size, makes the EGL driver the GL driver, calls init_fn, then draws a frame each
// time both the delay has passed and the compositor has called back for the frame before.
// A new size from the compositor goes to reshape_fn; the surface closed ends the program with
// status 0, the compositor gone with one line and status 1.
[[noreturn]] void wayland_run_mode(ModeContext *mi, ModeInitFn init_fn, ModeDrawFn draw_fn,
                                   ModeReshapeFn reshape_fn, ModeReleaseFn release_fn);

// vandle_usleep on Wayland: waits usecs microseconds, handling the compositor's events as they
// arrive.
void wayland_usleep(ModeContext *mi, unsigned long usecs);

// For the EGL driver: the connection and the window it draws on.
struct wl_display *wayland_display(void);
struct wl_egl_window *wayland_egl_window(void);
// The next swap commits the surface: asks the compositor to call back when it is time to draw the
// frame after it.
void wayland_frame_will_show(void);
// Ends the program with one line when the connection to the compositor has failed (the
// compositor gone, or a protocol error); else returns.
void wayland_check_connection(void);
