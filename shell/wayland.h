// The Wayland window system under the run loop: the connection, the layer surface a scene draws on,
// its waits.
#pragma once

#include <cstdint>

#include "shell/platform.h"

struct wl_display;
struct wl_surface;
struct wl_callback;
struct wl_buffer;
struct wl_egl_window;
struct zwlr_layer_surface_v1;
struct wp_fractional_scale_v1;
struct wp_viewport;

struct ModeContext;
struct Output;

// A rectangle of a buffer, from its top left corner; empty when x0 >= x1 or y0 >= y1.
struct BufferRect {
    int x0, y0, x1, y1;
};

// The smallest rectangle that holds both.
BufferRect buffer_rect_union(BufferRect a, BufferRect b);

// A buffer of a surface's own in shared memory (XRGB8888, rows from the top), into which the
// driver copies a picture kept in the GL's back buffer. stale is the part of it that is not yet
// the picture as last shown: all of it when new, and what every later show has changed since it
// was last filled.
struct WaylandBuffer {
    wl_buffer *buffer;
    unsigned char *pixels;
    int width, height, stride; // stride in bytes
    bool busy;                 // the compositor has it and has not released it yet
    BufferRect stale;
};

// Where a scene draws on Wayland: a layer surface on one output.
struct WaylandSurface {
    Output *output; // null once it has gone
    wl_surface *surface;
    zwlr_layer_surface_v1 *layer_surface;
    wl_egl_window *egl_window;   // made with the first configure
    ModeContext *mi;             // the scene, from the first configure on
    wl_callback *frame_callback; // asked for with the last frame shown, not yet called back
    long long shown_ns;          // when that frame was committed (monotonic clock)
    WaylandBuffer *buffers[4];   // of the surface's own, once the driver shows through them
    int width, height;           // in the compositor's units
    int scale;                   // the buffer's: pixels to a unit
    // Where the compositor offers fractional scales and viewports: the buffer is of the exact
    // size at the scale the compositor prefers for the surface, and the viewport draws it to the
    // surface's size (the buffer's own scale stays 1). Both null otherwise.
    wp_fractional_scale_v1 *fractional;
    wp_viewport *viewport;
    uint32_t preferred; // the scale the compositor prefers, in 120ths; 0 until it has said one
    int scale120;       // the scale drawn at, in 120ths
    bool rescale;       // the output's scale, or the preferred one, has changed
    bool closed, gone, ending; // closed by the compositor; its output gone; being let go of
    // The last configure the compositor sent, until the platform takes it.
    struct {
        bool pending;
        uint32_t serial, width, height;
    } configure;
};

// Connects to the compositor (WAYLAND_SOCKET, else WAYLAND_DISPLAY, as wl_display_connect takes
// them) and takes its globals. The scenes will draw on surfaces of that layer (0 background,
// 1 bottom, 2 top, 3 overlay): on the outputs that output_list names (comma-separated), or on
// every output when it is null. Without a compositor, a layer shell, or an output of one of those
// names, it ends the program with one line and status 1.
void wayland_open(int layer, const char *output_list);
// The platform of that connection: a layer surface on each output (or on the one named, whenever
// it is there), a scene for each, sized by the compositor's configure events and the output's
// scale, whose frames are paced by its own frame callbacks. An output that comes gets its
// surface; one that goes takes its scene with it. The last surface closed by the compositor
// while its output stays ends the program with status 0, the compositor gone with one line and
// status 1.
const Platform *wayland_platform(void);

// For the EGL driver: the connection, and the surface of a scene.
struct wl_display *wayland_display(void);
WaylandSurface *wayland_surface(ModeContext *mi);
// Frees a surface that has no scene (any more).
void wayland_drop_surface(WaylandSurface *s);
// The next swap commits the surface: asks the compositor to call back when it is time to draw the
// frame after it.
void wayland_frame_will_show(WaylandSurface *s);
// A buffer of the surface's own of that size that the compositor does not hold, made when none
// is free; null when the compositor holds all there may be (it will release one). Buffers of
// another size go.
WaylandBuffer *wayland_free_buffer(WaylandSurface *s, int width, int height);
// Commits the buffer, filled in at least where it was stale and where damage lies, with damage
// as the surface's damage (wl_surface.damage_buffer), asking for the frame callback; the
// surface's other buffers are stale there from now on.
void wayland_show_buffer(WaylandSurface *s, WaylandBuffer *b, BufferRect damage);
// Ends the program with one line when the connection to the compositor has failed (the
// compositor gone, or a protocol error); else returns.
void wayland_check_connection(void);
