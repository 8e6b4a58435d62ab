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

#include "shell/vandle-egl.h"
#include "shell/vandle-gl.h"
#include "support/clock.h"
#include "support/fatal.h"
#include "support/resources.h"
#include "wlr-layer-shell-unstable-v1-client.h"
#include "xdg-output-unstable-v1-client.h"

// An output the compositor offers, and the name it goes by (from wl_output 4 or xdg-output).
struct Output {
    wl_output *output;
    zxdg_output_v1 *xdg; // null without xdg-output
    uint32_t global;
    std::string name;
};

static wl_display *display;
static wl_registry *registry;
static wl_compositor *compositor;
static zwlr_layer_shell_v1 *layer_shell;
static zxdg_output_manager_v1 *xdg_output_manager;
static std::vector<std::unique_ptr<Output>> outputs;

static uint32_t chosen_layer;
static wl_output *chosen_output; // null: the compositor chooses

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

static void output_geometry(void *, wl_output *, int32_t, int32_t, int32_t, int32_t, int32_t,
                            const char *, const char *, int32_t) {}
static void output_mode(void *, wl_output *, uint32_t, int32_t, int32_t, int32_t) {}
static void output_done(void *, wl_output *) {}
static void output_scale(void *, wl_output *, int32_t) {}
static void output_name(void *data, wl_output *, const char *name) {
    if (data) static_cast<Output *>(data)->name = name;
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
    if (output && output->name.empty()) output->name = name;
}
static void xdg_output_description(void *, zxdg_output_v1 *, const char *) {}

static const zxdg_output_v1_listener xdg_output_listener = {
    xdg_output_position, xdg_output_size, xdg_output_done, xdg_output_name, xdg_output_description,
};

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
    } else if (!strcmp(interface, wl_output_interface.name)) {
        auto output = std::make_unique<Output>();
        output->global = global;
        output->output = static_cast<wl_output *>(
            wl_registry_bind(registry, global, &wl_output_interface, std::min(version, 4u)));
        wl_output_add_listener(output->output, &output_listener, output.get());
        outputs.push_back(std::move(output));
    }
}

// An output that goes away takes its layer surfaces with it: the compositor closes them. The
// chosen one's object stays, as the surface was made on it, but no longer points at its record.
static void remove_global(void *, wl_registry *, uint32_t global) {
    for (auto it = outputs.begin(); it != outputs.end(); ++it) {
        Output &output = **it;
        if (output.global != global) continue;
        if (output.xdg) zxdg_output_v1_destroy(output.xdg);
        if (output.output == chosen_output)
            wl_proxy_set_user_data(reinterpret_cast<wl_proxy *>(output.output), nullptr);
        else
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
    std::string names;
    for (const auto &output : outputs)
        names += (names.empty() ? "" : ", ") + (output->name.empty() ? "(unnamed)" : output->name);
    return names.empty() ? "none" : names;
}

void wayland_open(int layer, const char *output_name) {
    wl_log_set_handler_client(quiet_log);
    std::string place = connection_place();
    display = wl_display_connect(nullptr);
    if (!display) die(1, "can't connect to a Wayland compositor (%s).", place.c_str());
    registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, nullptr);
    roundtrip(); // the globals, and the names of outputs of version 4
    if (xdg_output_manager) {
        for (const auto &output : outputs) {
            output->xdg = zxdg_output_manager_v1_get_xdg_output(xdg_output_manager, output->output);
            zxdg_output_v1_add_listener(output->xdg, &xdg_output_listener, output.get());
        }
        roundtrip(); // their names from xdg-output
    }
    if (!compositor) die(1, "the Wayland compositor offers no wl_compositor.");
    if (!layer_shell) die(1, "the Wayland compositor offers no layer shell (zwlr_layer_shell_v1).");
    chosen_layer = uint32_t(layer);
    if (!output_name) return;
    for (const auto &output : outputs)
        if (output->name == output_name) chosen_output = output->output;
    if (!chosen_output)
        die(1, "no output named \"%s\"; the outputs are: %s.", output_name, output_names().c_str());
}

struct wl_display *wayland_display(void) {
    return display;
}

WaylandSurface *wayland_surface(ModeContext *mi) {
    return static_cast<WaylandSurface *>(mi->surface);
}

// ---- The layer surface ----

static void surface_configure(void *data, zwlr_layer_surface_v1 *, uint32_t serial, uint32_t width,
                              uint32_t height) {
    WaylandSurface *s = static_cast<WaylandSurface *>(data);
    s->configure.pending = true;
    s->configure.serial = serial;
    s->configure.width = width;
    s->configure.height = height;
}

static void surface_closed(void *, zwlr_layer_surface_v1 *) {
    exit(0);
}

static const zwlr_layer_surface_v1_listener layer_surface_listener = {surface_configure,
                                                                      surface_closed};

static void frame_done(void *data, wl_callback *callback, uint32_t) {
    WaylandSurface *s = static_cast<WaylandSurface *>(data);
    wl_callback_destroy(callback);
    if (callback == s->frame_callback) s->frame_callback = nullptr;
}

static const wl_callback_listener frame_listener = {frame_done};

void wayland_frame_will_show(WaylandSurface *s) {
    if (s->frame_callback) return;
    s->frame_callback = wl_surface_frame(s->surface);
    wl_callback_add_listener(s->frame_callback, &frame_listener, s);
}

// A size of 0 leaves the choice to the client; the surface is anchored to all four edges, so a
// compositor that keeps to the protocol never sends one, and one that does gets the size before.
static int configured_size(uint32_t size, int before) {
    if (size == 0 || size > 32767) return before;
    return int(size);
}

// Takes a configure that came: acknowledged before the next frame is committed, and a new size
// goes to the window and the scene. One of the same size leaves the picture alone.
static void take_configure(ModeContext *mi) {
    WaylandSurface *s = wayland_surface(mi);
    if (!s->configure.pending) return;
    s->configure.pending = false;
    zwlr_layer_surface_v1_ack_configure(s->layer_surface, s->configure.serial);
    int width = configured_size(s->configure.width, mi->width);
    int height = configured_size(s->configure.height, mi->height);
    if (width == mi->width && height == mi->height) return;
    wl_egl_window_resize(s->egl_window, width, height, 0, 0);
    vandle_resized(mi, width, height);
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

static void wayland_handle_events(ModeContext *mi) {
    if (wl_display_dispatch_pending(display) < 0) wayland_connection_lost();
    take_configure(mi);
}

// Handles the compositor's events as they come until the deadline, or, when it is negative,
// until the compositor has called back for the frame last shown.
static void wait_handling_events(ModeContext *mi, long long deadline_ns) {
    for (;;) {
        wayland_handle_events(mi);
        if (deadline_ns < 0 ? !wayland_surface(mi)->frame_callback : monotonic_ns() >= deadline_ns)
            return;
        read_events(deadline_ns);
    }
}

static void wayland_wait(ModeContext *mi, unsigned long usecs) {
    wait_handling_events(mi, monotonic_ns() + (long long)usecs * 1000);
}

static void wayland_wait_frame(ModeContext *mi) {
    wait_handling_events(mi, -1);
}

static void wayland_flush(ModeContext *) {
    if (wl_display_flush(display) < 0 && errno != EAGAIN) wayland_connection_lost();
}

// ---- The surface ----

// A surface of the chosen layer over the whole output, under panels too, that takes neither the
// keyboard nor the pointer (an empty input region: clicks go through a wallpaper); committed
// without a buffer, so that the compositor answers with its first configure.
static void make_layer_surface(WaylandSurface *s) {
    s->surface = wl_compositor_create_surface(compositor);
    wl_region *nowhere = wl_compositor_create_region(compositor);
    wl_surface_set_input_region(s->surface, nowhere);
    wl_region_destroy(nowhere);
    s->layer_surface = zwlr_layer_shell_v1_get_layer_surface(layer_shell, s->surface, chosen_output,
                                                             chosen_layer, progname);
    zwlr_layer_surface_v1_set_size(s->layer_surface, 0, 0);
    zwlr_layer_surface_v1_set_anchor(s->layer_surface, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP |
                                                           ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                                           ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT |
                                                           ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    zwlr_layer_surface_v1_set_exclusive_zone(s->layer_surface, -1);
    zwlr_layer_surface_v1_set_keyboard_interactivity(
        s->layer_surface, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
    zwlr_layer_surface_v1_add_listener(s->layer_surface, &layer_surface_listener, s);
    wl_surface_commit(s->surface);
}

// Makes the surface, waits for the compositor's first configure, acknowledges it and makes the
// EGL window of that size; there is no colormap, so the common resources hold no colours.
static void wayland_start(ModeContext *mi, bool, bool, bool, bool) {
    static WaylandSurface surface;
    WaylandSurface *s = &surface;
    mi->surface = s;
    mi->mono = mono_p;
    vandle_read_common_resources(mi, nullptr);
    make_layer_surface(s);
    while (!s->configure.pending) {
        if (wl_display_dispatch(display) < 0) wayland_connection_lost();
    }
    s->configure.pending = false;
    zwlr_layer_surface_v1_ack_configure(s->layer_surface, s->configure.serial);
    mi->width = configured_size(s->configure.width, 600);
    mi->height = configured_size(s->configure.height, 480);
    s->egl_window = wl_egl_window_create(s->surface, mi->width, mi->height);
    if (!s->egl_window) die(1, "couldn't make an EGL window of the Wayland surface.");
}

static void wayland_started(ModeContext *) {}

// clang-format off
static const Platform wayland = {
    &egl_driver,
    wayland_start,
    wayland_started,
    wayland_wait_frame,
    wayland_wait,
    wayland_flush,
    wayland_handle_events,
};
// clang-format on

const Platform *wayland_platform(void) {
    return &wayland;
}
