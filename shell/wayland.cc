// The Wayland window system under the run loop: the connection, the layer surface a scene draws on,
// its waits.
#include "shell/wayland.h"

#include <poll.h>
#include <wayland-client.h>
#include <wayland-egl.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shell/output-names.h"
#include "shell/vandle-egl.h"
#include "shell/vandle-gl.h"
#include "support/clock.h"
#include "support/fatal.h"
#include "support/resources.h"
#include "fractional-scale-v1-client.h"
#include "viewporter-client.h"
#include "wlr-layer-shell-unstable-v1-client.h"
#include "xdg-output-unstable-v1-client.h"

// An output the compositor offers: the name it goes by (from wl_output 4 or xdg-output), its
// scale, and the layer surface drawn on it.
struct Output {
    wl_output *output;
    zxdg_output_v1 *xdg; // null without xdg-output
    uint32_t global;
    std::string name;
    int scale = 1, pending_scale = 1; // pending until the output's done
    bool done;                        // its first description is complete
    WaylandSurface *surface;          // null while nothing is drawn on it
};

static wl_display *display;
static wl_registry *registry;
static wl_compositor *compositor;
static zwlr_layer_shell_v1 *layer_shell;
static zxdg_output_manager_v1 *xdg_output_manager;
// Fractional scales: of use only together.
static wp_fractional_scale_manager_v1 *fractional_scale_manager;
static wp_viewporter *viewporter;
static std::vector<std::unique_ptr<Output>> outputs;

static uint32_t chosen_layer;
static std::vector<std::string> wanted_outputs; // empty: every output
// The surfaces made, and whether one was closed by the compositor while its output stayed.
static std::vector<WaylandSurface *> surfaces;
static bool closed_for_good;
static bool opened; // the platform's open has run: outputs that come from now on are covered

// libwayland's own messages (a socket it cannot reach, a protocol error) would be extra lines
// beside the program's one line about the same thing.
static void quiet_log(const char *, va_list) {}

[[noreturn]] static void wayland_connection_lost(void) {
    if (wl_display_get_error(display) == EPROTO) {
        const wl_interface *interface = nullptr;
        uint32_t id = 0;
        uint32_t code = wl_display_get_protocol_error(display, &interface, &id);
        die(1, "Wayland protocol error %u on %s %u.", code, interface ? interface->name : "object",
            id);
    }
    die(1, "connection to the Wayland compositor lost.");
}

void wayland_check_connection(void) {
    if (wl_display_get_error(display)) wayland_connection_lost();
}

static void roundtrip(void) {
    if (wl_display_roundtrip(display) < 0) wayland_connection_lost();
}

// ---- Globals and outputs ----

static void cover(Output *output);

static void output_geometry(void *, wl_output *, int32_t, int32_t, int32_t, int32_t, int32_t,
                            const char *, const char *, int32_t) {}
static void output_mode(void *, wl_output *, uint32_t, int32_t, int32_t, int32_t) {}
static void output_done(void *data, wl_output *) {
    Output *output = static_cast<Output *>(data);
    output->done = true;
    if (output->surface && output->pending_scale != output->scale) output->surface->rescale = true;
    output->scale = output->pending_scale;
    if (opened) cover(output);
}
static void output_scale(void *data, wl_output *, int32_t factor) {
    static_cast<Output *>(data)->pending_scale = factor < 1 ? 1 : factor;
}
static void output_name(void *data, wl_output *, const char *name) {
    static_cast<Output *>(data)->name = name;
}
static void output_description(void *, wl_output *, const char *) {}

static const wl_output_listener output_listener = {
    output_geometry, output_mode, output_done, output_scale, output_name, output_description,
};

static void xdg_output_position(void *, zxdg_output_v1 *, int32_t, int32_t) {}
static void xdg_output_size(void *, zxdg_output_v1 *, int32_t, int32_t) {}
static void xdg_output_done(void *, zxdg_output_v1 *) {}
static void xdg_output_name(void *data, zxdg_output_v1 *, const char *name) {
    Output *output = static_cast<Output *>(data);
    if (output->name.empty()) output->name = name;
    if (opened && output->done) cover(output);
}
static void xdg_output_description(void *, zxdg_output_v1 *, const char *) {}

static const zxdg_output_v1_listener xdg_output_listener = {
    xdg_output_position, xdg_output_size, xdg_output_done, xdg_output_name, xdg_output_description,
};

static void describe_by_xdg(Output *output) {
    if (output->xdg || !xdg_output_manager) return;
    output->xdg = zxdg_output_manager_v1_get_xdg_output(xdg_output_manager, output->output);
    zxdg_output_v1_add_listener(output->xdg, &xdg_output_listener, output);
}

static void add_global(void *, wl_registry *, uint32_t global, const char *interface,
                       uint32_t version) {
    if (!strcmp(interface, wl_compositor_interface.name)) {
        compositor = static_cast<wl_compositor *>(
            wl_registry_bind(registry, global, &wl_compositor_interface, std::min(version, 4u)));
    } else if (!strcmp(interface, zwlr_layer_shell_v1_interface.name)) {
        layer_shell = static_cast<zwlr_layer_shell_v1 *>(wl_registry_bind(
            registry, global, &zwlr_layer_shell_v1_interface, std::min(version, 3u)));
    } else if (!strcmp(interface, zxdg_output_manager_v1_interface.name) && version >= 2) {
        xdg_output_manager = static_cast<zxdg_output_manager_v1 *>(wl_registry_bind(
            registry, global, &zxdg_output_manager_v1_interface, std::min(version, 3u)));
        for (const auto &output : outputs)
            describe_by_xdg(output.get());
    } else if (!strcmp(interface, wp_fractional_scale_manager_v1_interface.name)) {
        fractional_scale_manager = static_cast<wp_fractional_scale_manager_v1 *>(
            wl_registry_bind(registry, global, &wp_fractional_scale_manager_v1_interface, 1));
    } else if (!strcmp(interface, wp_viewporter_interface.name)) {
        viewporter = static_cast<wp_viewporter *>(
            wl_registry_bind(registry, global, &wp_viewporter_interface, 1));
    } else if (!strcmp(interface, wl_output_interface.name)) {
        auto output = std::make_unique<Output>();
        output->global = global;
        output->output = static_cast<wl_output *>(
            wl_registry_bind(registry, global, &wl_output_interface, std::min(version, 4u)));
        wl_output_add_listener(output->output, &output_listener, output.get());
        describe_by_xdg(output.get());
        outputs.push_back(std::move(output));
    }
}

// An output that goes away takes its surface, and the surface's scene, with it.
static void remove_global(void *, wl_registry *, uint32_t global) {
    for (auto it = outputs.begin(); it != outputs.end(); ++it) {
        Output &output = **it;
        if (output.global != global) continue;
        if (output.surface) {
            output.surface->output = nullptr;
            output.surface->gone = true;
        }
        if (output.xdg) zxdg_output_v1_destroy(output.xdg);
        wl_output_destroy(output.output);
        outputs.erase(it);
        return;
    }
}

static const wl_registry_listener registry_listener = {add_global, remove_global};

// Where wl_display_connect looked, for the message when it found no compositor there.
static std::string connection_place(void) {
    const char *socket = getenv("WAYLAND_SOCKET");
    if (socket && *socket) return std::string("WAYLAND_SOCKET=") + socket;
    const char *name = getenv("WAYLAND_DISPLAY");
    if (!name || !*name) name = "wayland-0";
    if (name[0] == '/') return name;
    const char *dir = getenv("XDG_RUNTIME_DIR");
    if (!dir || !*dir) return std::string(name) + ", and XDG_RUNTIME_DIR is not set";
    return std::string(dir) + "/" + name;
}

static std::string output_names(void) {
    std::vector<std::string> names;
    for (const auto &output : outputs)
        names.push_back(output->name);
    return output_list_text(names);
}

void wayland_open(int layer, const char *output_name) {
    wl_log_set_handler_client(quiet_log);
    std::string place = connection_place();
    display = wl_display_connect(nullptr);
    if (!display) die(1, "can't connect to a Wayland compositor (%s).", place.c_str());
    registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, nullptr);
    roundtrip(); // the globals
    roundtrip(); // the outputs' descriptions: names, scales, and the names from xdg-output
    if (!compositor) die(1, "the Wayland compositor offers no wl_compositor.");
    if (!layer_shell) die(1, "the Wayland compositor offers no layer shell (zwlr_layer_shell_v1).");
    chosen_layer = uint32_t(layer);
    wanted_outputs = output_names_listed(output_name);
    std::vector<std::string> there;
    for (const auto &output : outputs)
        there.push_back(output->name);
    std::string missing = output_missing(wanted_outputs, there);
    if (!missing.empty())
        die(1, "no output named \"%s\"; the outputs are: %s.", missing.c_str(),
            output_names().c_str());
}

struct wl_display *wayland_display(void) {
    return display;
}

WaylandSurface *wayland_surface(ModeContext *mi) {
    return static_cast<WaylandSurface *>(mi->surface);
}

// ---- The layer surfaces ----

static void surface_configure(void *data, zwlr_layer_surface_v1 *, uint32_t serial, uint32_t width,
                              uint32_t height) {
    WaylandSurface *s = static_cast<WaylandSurface *>(data);
    s->configure.pending = true;
    s->configure.serial = serial;
    s->configure.width = width;
    s->configure.height = height;
}

static void surface_closed(void *data, zwlr_layer_surface_v1 *) {
    static_cast<WaylandSurface *>(data)->closed = true;
}

static const zwlr_layer_surface_v1_listener layer_surface_listener = {surface_configure,
                                                                      surface_closed};

static void frame_done(void *data, wl_callback *callback, uint32_t) {
    WaylandSurface *s = static_cast<WaylandSurface *>(data);
    wl_callback_destroy(callback);
    if (callback == s->frame_callback) s->frame_callback = nullptr;
}

static const wl_callback_listener frame_listener = {frame_done};

// The compositor's preferred scale for the surface (in 120ths): a new one is a reshape. One
// above 32 would ask for a buffer no GL takes.
static void preferred_scale(void *data, wp_fractional_scale_v1 *, uint32_t scale) {
    WaylandSurface *s = static_cast<WaylandSurface *>(data);
    if (scale == 0 || scale > 120 * 32) return;
    s->preferred = scale;
    if (s->mi && int(scale) != s->scale120) s->rescale = true;
}

static const wp_fractional_scale_v1_listener fractional_scale_listener = {preferred_scale};

void wayland_frame_will_show(WaylandSurface *s) {
    if (s->frame_callback) return;
    s->frame_callback = wl_surface_frame(s->surface);
    wl_callback_add_listener(s->frame_callback, &frame_listener, s);
}

// A surface of the chosen layer over the whole output, under panels too, that takes neither the
// keyboard nor the pointer (an empty input region: clicks go through a wallpaper); committed
// without a buffer, so that the compositor answers with its first configure.
static void cover(Output *output) {
    if (output->surface || !output->done) return;
    if (!output_wanted(wanted_outputs, output->name)) return;
    WaylandSurface *s = new WaylandSurface{};
    s->output = output;
    output->surface = s;
    surfaces.push_back(s);
    s->surface = wl_compositor_create_surface(compositor);
    wl_region *nowhere = wl_compositor_create_region(compositor);
    wl_surface_set_input_region(s->surface, nowhere);
    wl_region_destroy(nowhere);
    s->layer_surface = zwlr_layer_shell_v1_get_layer_surface(
        layer_shell, s->surface, output->output, chosen_layer, progname);
    zwlr_layer_surface_v1_set_size(s->layer_surface, 0, 0);
    zwlr_layer_surface_v1_set_anchor(s->layer_surface, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP |
                                                           ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                                           ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT |
                                                           ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    zwlr_layer_surface_v1_set_exclusive_zone(s->layer_surface, -1);
    zwlr_layer_surface_v1_set_keyboard_interactivity(
        s->layer_surface, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
    zwlr_layer_surface_v1_add_listener(s->layer_surface, &layer_surface_listener, s);
    if (fractional_scale_manager && viewporter) {
        s->fractional = wp_fractional_scale_manager_v1_get_fractional_scale(
            fractional_scale_manager, s->surface);
        wp_fractional_scale_v1_add_listener(s->fractional, &fractional_scale_listener, s);
        s->viewport = wp_viewporter_get_viewport(viewporter, s->surface);
    }
    wl_surface_commit(s->surface);
}

// A size of 0 leaves the choice to the client; the surface is anchored to all four edges, so a
// compositor that keeps to the protocol never sends one, and one that does gets the size before.
static int configured_size(uint32_t size, int before) {
    if (size == 0 || size > 32767) return before;
    return int(size);
}

// The scale the surface is drawn at: its output's, for a buffer of its size times that.
static int scale_of(const WaylandSurface *s) {
    return s->output ? s->output->scale : s->scale;
}

// With a viewport, the scale in 120ths: the compositor's preferred one, or its output's integer
// scale until it has said one.
static int scale120_of(const WaylandSurface *s) {
    return s->preferred ? int(s->preferred) : 120 * scale_of(s);
}

// A size in units drawn at that scale (in 120ths): the pixels, rounded half up.
static int scaled(int size, int scale120) {
    return int(((long long)size * scale120 + 60) / 120);
}

// The viewport's surface at its scale: the viewport draws the buffer to the surface's size; the
// buffer's size and the scene's density (the scale rounded up: the overlay's text as sharp).
static void take_fractional_scale(WaylandSurface *s, int *width, int *height, int *density) {
    s->scale120 = scale120_of(s);
    wp_viewport_set_destination(s->viewport, s->width, s->height);
    *width = scaled(s->width, s->scale120);
    *height = scaled(s->height, s->scale120);
    *density = (s->scale120 + 119) / 120;
}

// The first configure: acknowledged, the buffer's scale and the EGL window of its size, and the
// scene that draws on it.
static void begin_scene(WaylandSurface *s) {
    s->configure.pending = false;
    zwlr_layer_surface_v1_ack_configure(s->layer_surface, s->configure.serial);
    s->width = configured_size(s->configure.width, 600);
    s->height = configured_size(s->configure.height, 480);
    int width, height, density;
    if (s->viewport) {
        take_fractional_scale(s, &width, &height, &density);
    } else {
        s->scale = scale_of(s);
        wl_surface_set_buffer_scale(s->surface, s->scale);
        width = s->width * s->scale;
        height = s->height * s->scale;
        density = s->scale;
    }
    s->egl_window = wl_egl_window_create(s->surface, width, height);
    if (!s->egl_window) die(1, "couldn't make an EGL window of the Wayland surface.");
    s->mi = vandle_add_scene(s, width, height, density);
}

// A later configure, or a new scale of the output: acknowledged before the next frame is
// committed, and a new size in pixels goes to the window and the scene. One of the same size
// leaves the picture alone.
static void follow_configure(WaylandSurface *s) {
    if (s->configure.pending) {
        s->configure.pending = false;
        zwlr_layer_surface_v1_ack_configure(s->layer_surface, s->configure.serial);
        s->width = configured_size(s->configure.width, s->width);
        s->height = configured_size(s->configure.height, s->height);
    }
    s->rescale = false;
    int width, height, density;
    if (s->viewport) {
        take_fractional_scale(s, &width, &height, &density);
    } else {
        int scale = scale_of(s);
        if (scale != s->scale) {
            s->scale = scale;
            wl_surface_set_buffer_scale(s->surface, scale);
        }
        width = s->width * s->scale;
        height = s->height * s->scale;
        density = s->scale;
    }
    if (density != s->mi->density) vandle_set_density(s->mi, density);
    if (width == s->mi->width && height == s->mi->height) return;
    wl_egl_window_resize(s->egl_window, width, height, 0, 0);
    vandle_resized(s->mi, width, height);
}

// What the events said of the surfaces: scenes begin, follow a new size, or end with their
// surface. The program ends when the compositor has closed the last surface while its output
// stayed.
static void take_news(void) {
    bool ending = false;
    for (WaylandSurface *s : surfaces)
        ending = ending || (!s->ending && (s->closed || s->gone));
    // An output that goes closes its surface too: a round trip hears of its going, if it went.
    if (ending) roundtrip();
    for (WaylandSurface *s : std::vector<WaylandSurface *>(surfaces)) {
        if (s->ending) continue;
        if (s->closed || s->gone) {
            if (s->closed && s->output) closed_for_good = true;
            s->ending = true;
            if (s->output) s->output->surface = nullptr;
            if (s->mi)
                vandle_remove_scene(s->mi);
            else
                wayland_drop_surface(s);
        } else if (!s->mi && s->configure.pending) {
            begin_scene(s);
        } else if (s->mi && (s->configure.pending || s->rescale)) {
            follow_configure(s);
        }
    }
    if (closed_for_good && vandle_scene_count() == 0) exit(0);
}

void wayland_drop_surface(WaylandSurface *s) {
    surfaces.erase(std::remove(surfaces.begin(), surfaces.end(), s), surfaces.end());
    if (s->frame_callback) wl_callback_destroy(s->frame_callback);
    if (s->egl_window) wl_egl_window_destroy(s->egl_window);
    if (s->viewport) wp_viewport_destroy(s->viewport);
    if (s->fractional) wp_fractional_scale_v1_destroy(s->fractional);
    zwlr_layer_surface_v1_destroy(s->layer_surface);
    wl_surface_destroy(s->surface);
    delete s;
}

static void wayland_drop(ModeContext *mi) {
    wayland_drop_surface(wayland_surface(mi));
}

// ---- Waiting ----

// Reads what the compositor sent, waiting for it until the monotonic clock reaches deadline_ns
// (for ever, when it is negative); handles nothing.
static void read_events(long long deadline_ns) {
    while (wl_display_prepare_read(display) != 0)
        if (wl_display_dispatch_pending(display) < 0) wayland_connection_lost();
    struct pollfd connection = {wl_display_get_fd(display), POLLIN, 0};
    if (wl_display_flush(display) < 0) {
        if (errno != EAGAIN) {
            wl_display_cancel_read(display);
            wayland_connection_lost();
        }
        connection.events |= POLLOUT;
    }
    int timeout_ms = -1;
    if (deadline_ns >= 0) {
        long long left = deadline_ns - monotonic_ns();
        timeout_ms = left <= 0 ? 0 : int(std::min(left / 1000000 + 1, 1000000000LL));
    }
    if (poll(&connection, 1, timeout_ms) > 0 && (connection.revents & ~POLLOUT)) {
        if (wl_display_read_events(display) < 0) wayland_connection_lost();
    } else {
        wl_display_cancel_read(display);
    }
}

static void wayland_handle_events(void) {
    if (wl_display_dispatch_pending(display) < 0) wayland_connection_lost();
    take_news();
}

// Some scene may draw: its surface's last frame has been called back.
static bool some_scene_ready(void) {
    for (WaylandSurface *s : surfaces)
        if (s->mi && !s->ending && !s->frame_callback) return true;
    return false;
}

// Handles the compositor's events as they come until the deadline, or, when it is negative,
// until a scene may draw.
static void wait_handling_events(long long deadline_ns) {
    for (;;) {
        wayland_handle_events();
        if (deadline_ns < 0 ? some_scene_ready() : monotonic_ns() >= deadline_ns) return;
        read_events(deadline_ns);
    }
}

static void wayland_wait(unsigned long usecs) {
    wait_handling_events(monotonic_ns() + (long long)usecs * 1000);
}

static void wayland_wait_frame(void) {
    wait_handling_events(-1);
}

static bool wayland_ready(ModeContext *mi) {
    return !wayland_surface(mi)->frame_callback;
}

static void wayland_flush(void) {
    if (wl_display_flush(display) < 0 && errno != EAGAIN) wayland_connection_lost();
}

// ---- The platform ----

// There is no colormap, so the common resources hold no colours.
static void wayland_start(ModeContext *base, bool, bool, bool, bool) {
    base->mono = mono_p;
    vandle_read_common_resources(base, nullptr);
}

// A surface on every output, or the one named; each gets its scene with its first configure.
static void open_surfaces(void) {
    opened = true;
    for (const auto &output : outputs)
        cover(output.get());
    for (;;) {
        bool waiting = false;
        for (WaylandSurface *s : surfaces)
            waiting = waiting || (!s->configure.pending && !s->closed && !s->gone);
        if (!waiting) break;
        if (wl_display_dispatch(display) < 0) wayland_connection_lost();
    }
    take_news();
}

static void wayland_started(ModeContext *) {}

// clang-format off
static const Platform wayland = {
    &egl_driver,
    wayland_start,
    open_surfaces,
    wayland_started,
    wayland_wait_frame,
    wayland_ready,
    wayland_wait,
    wayland_flush,
    wayland_handle_events,
    wayland_drop,
};
// clang-format on

const Platform *wayland_platform(void) {
    return &wayland;
}
