// The Wayland window system under the run loop: the connection, the layer surface a scene draws on,
// its waits.
#include "shell/wayland.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <wayland-egl.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

// The platform's state: the connection, the compositor's globals, its outputs, and the surfaces
// drawn on them.
static struct WaylandState {
    wl_display *display;
    wl_registry *registry;
    wl_compositor *compositor;
    wl_shm *shm;
    zwlr_layer_shell_v1 *layer_shell;
    zxdg_output_manager_v1 *xdg_output_manager;
    // Fractional scales: of use only together.
    wp_fractional_scale_manager_v1 *fractional_scale_manager;
    wp_viewporter *viewporter;
    std::vector<std::unique_ptr<Output>> outputs;

    uint32_t chosen_layer;
    std::vector<std::string> wanted_outputs; // empty: every output
    // The surfaces made, and whether one was closed by the compositor while its output stayed.
    std::vector<WaylandSurface *> surfaces;
    bool closed_for_good;
    bool opened; // the platform's open has run: outputs that come from now on are covered
} wl;

// libwayland's own messages (a socket it cannot reach, a protocol error) would be extra lines
// beside the program's one line about the same thing.
static void quiet_log(const char *, va_list) {}

[[noreturn]] static void wayland_connection_lost(void) {
    if (wl_display_get_error(wl.display) == EPROTO) {
        const wl_interface *interface = nullptr;
        uint32_t id = 0;
        uint32_t code = wl_display_get_protocol_error(wl.display, &interface, &id);
        die(1, "Wayland protocol error %u on %s %u.", code, interface ? interface->name : "object",
            id);
    }
    die(1, "connection to the Wayland compositor lost.");
}

void wayland_check_connection(void) {
    if (wl_display_get_error(wl.display)) wayland_connection_lost();
}

static void roundtrip(void) {
    if (wl_display_roundtrip(wl.display) < 0) wayland_connection_lost();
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
    if (wl.opened) cover(output);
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
    if (wl.opened && output->done) cover(output);
}
static void xdg_output_description(void *, zxdg_output_v1 *, const char *) {}

static const zxdg_output_v1_listener xdg_output_listener = {
    xdg_output_position, xdg_output_size, xdg_output_done, xdg_output_name, xdg_output_description,
};

static void describe_by_xdg(Output *output) {
    if (output->xdg || !wl.xdg_output_manager) return;
    output->xdg = zxdg_output_manager_v1_get_xdg_output(wl.xdg_output_manager, output->output);
    zxdg_output_v1_add_listener(output->xdg, &xdg_output_listener, output);
}

static void add_global(void *, wl_registry *, uint32_t global, const char *interface,
                       uint32_t version) {
    if (!strcmp(interface, wl_compositor_interface.name)) {
        wl.compositor = static_cast<wl_compositor *>(
            wl_registry_bind(wl.registry, global, &wl_compositor_interface, std::min(version, 4u)));
    } else if (!strcmp(interface, wl_shm_interface.name)) {
        wl.shm = static_cast<wl_shm *>(wl_registry_bind(wl.registry, global, &wl_shm_interface, 1));
    } else if (!strcmp(interface, zwlr_layer_shell_v1_interface.name)) {
        wl.layer_shell = static_cast<zwlr_layer_shell_v1 *>(wl_registry_bind(
            wl.registry, global, &zwlr_layer_shell_v1_interface, std::min(version, 3u)));
    } else if (!strcmp(interface, zxdg_output_manager_v1_interface.name) && version >= 2) {
        wl.xdg_output_manager = static_cast<zxdg_output_manager_v1 *>(wl_registry_bind(
            wl.registry, global, &zxdg_output_manager_v1_interface, std::min(version, 3u)));
        for (const auto &output : wl.outputs)
            describe_by_xdg(output.get());
    } else if (!strcmp(interface, wp_fractional_scale_manager_v1_interface.name)) {
        wl.fractional_scale_manager = static_cast<wp_fractional_scale_manager_v1 *>(
            wl_registry_bind(wl.registry, global, &wp_fractional_scale_manager_v1_interface, 1));
    } else if (!strcmp(interface, wp_viewporter_interface.name)) {
        wl.viewporter = static_cast<wp_viewporter *>(
            wl_registry_bind(wl.registry, global, &wp_viewporter_interface, 1));
    } else if (!strcmp(interface, wl_output_interface.name)) {
        auto output = std::make_unique<Output>();
        output->global = global;
        output->output = static_cast<wl_output *>(
            wl_registry_bind(wl.registry, global, &wl_output_interface, std::min(version, 4u)));
        wl_output_add_listener(output->output, &output_listener, output.get());
        describe_by_xdg(output.get());
        wl.outputs.push_back(std::move(output));
    }
}

// An output that goes away takes its surface, and the surface's scene, with it.
static void remove_global(void *, wl_registry *, uint32_t global) {
    for (auto it = wl.outputs.begin(); it != wl.outputs.end(); ++it) {
        Output &output = **it;
        if (output.global != global) continue;
        if (output.surface) {
            output.surface->output = nullptr;
            output.surface->gone = true;
        }
        if (output.xdg) zxdg_output_v1_destroy(output.xdg);
        wl_output_destroy(output.output);
        wl.outputs.erase(it);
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
    for (const auto &output : wl.outputs)
        names.push_back(output->name);
    return output_list_text(names);
}

void wayland_open(int layer, const char *output_name) {
    wl_log_set_handler_client(quiet_log);
    std::string place = connection_place();
    wl.display = wl_display_connect(nullptr);
    if (!wl.display) die(1, "can't connect to a Wayland compositor (%s).", place.c_str());
    wl.registry = wl_display_get_registry(wl.display);
    wl_registry_add_listener(wl.registry, &registry_listener, &wl);
    roundtrip(); // the globals
    roundtrip(); // the outputs' descriptions: names, scales, and the names from xdg-output
    if (!wl.compositor) die(1, "the Wayland compositor offers no wl_compositor.");
    if (!wl.layer_shell)
        die(1, "the Wayland compositor offers no layer shell (zwlr_layer_shell_v1).");
    wl.chosen_layer = uint32_t(layer);
    wl.wanted_outputs = output_names_listed(output_name);
    std::vector<std::string> there;
    for (const auto &output : wl.outputs)
        there.push_back(output->name);
    std::string missing = output_missing(wl.wanted_outputs, there);
    if (!missing.empty())
        die(1, "no output named \"%s\"; the outputs are: %s.", missing.c_str(),
            output_names().c_str());
}

struct wl_display *wayland_display(void) {
    return wl.display;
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
    s->shown_ns = monotonic_ns();
    if (s->frame_callback) return;
    s->frame_callback = wl_surface_frame(s->surface);
    wl_callback_add_listener(s->frame_callback, &frame_listener, s);
}

// ---- Buffers of a surface's own ----

static void buffer_release(void *data, wl_buffer *) {
    static_cast<WaylandBuffer *>(data)->busy = false;
}

static const wl_buffer_listener buffer_listener = {buffer_release};

static void destroy_buffer(WaylandBuffer *b) {
    wl_buffer_destroy(b->buffer);
    munmap(b->pixels, size_t(b->stride) * size_t(b->height));
    delete b;
}

// A buffer of that size in a file of its own in memory; null where the memory cannot be had.
static WaylandBuffer *make_buffer(int width, int height) {
    const int stride = width * 4;
    const size_t size = size_t(stride) * size_t(height);
    int fd = memfd_create("kalimo-buffer", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    void *pixels = ftruncate(fd, off_t(size)) == 0
                       ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                       : MAP_FAILED;
    if (pixels == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    wl_shm_pool *pool = wl_shm_create_pool(wl.shm, fd, int32_t(size));
    close(fd);
    WaylandBuffer *b = new WaylandBuffer{};
    b->buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    b->pixels = static_cast<unsigned char *>(pixels);
    b->width = width;
    b->height = height;
    b->stride = stride;
    b->stale = {0, 0, width, height};
    wl_buffer_add_listener(b->buffer, &buffer_listener, b);
    return b;
}

WaylandBuffer *wayland_free_buffer(WaylandSurface *s, int width, int height) {
    if (!wl.shm) die(1, "the Wayland compositor offers no shared memory buffers (wl_shm).");
    WaylandBuffer *free_one = nullptr;
    for (WaylandBuffer *&b : s->buffers) {
        // One of another size is of no more use; the compositor may still show it meanwhile.
        if (b && (b->width != width || b->height != height) && !b->busy) {
            destroy_buffer(b);
            b = nullptr;
        }
        if (b && !b->busy && b->width == width && b->height == height && !free_one) free_one = b;
    }
    if (free_one) return free_one;
    for (WaylandBuffer *&b : s->buffers)
        if (!b) return b = make_buffer(width, height);
    return nullptr;
}

BufferRect buffer_rect_union(BufferRect a, BufferRect b) {
    if (a.x0 >= a.x1 || a.y0 >= a.y1) return b;
    if (b.x0 >= b.x1 || b.y0 >= b.y1) return a;
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

void wayland_show_buffer(WaylandSurface *s, WaylandBuffer *b, BufferRect damage) {
    for (WaylandBuffer *other : s->buffers)
        if (other && other != b) other->stale = buffer_rect_union(other->stale, damage);
    b->stale = {0, 0, 0, 0};
    b->busy = true;
    wl_surface_attach(s->surface, b->buffer, 0, 0);
    wl_surface_damage_buffer(s->surface, damage.x0, damage.y0, damage.x1 - damage.x0,
                             damage.y1 - damage.y0);
    wayland_frame_will_show(s);
    wl_surface_commit(s->surface);
}

// A surface of the chosen layer over the whole output, under panels too, that takes neither the
// keyboard nor the pointer (an empty input region: clicks go through a wallpaper); committed
// without a buffer, so that the compositor answers with its first configure.
static void cover(Output *output) {
    if (output->surface || !output->done) return;
    if (!output_wanted(wl.wanted_outputs, output->name)) return;
    WaylandSurface *s = new WaylandSurface{};
    s->output = output;
    output->surface = s;
    wl.surfaces.push_back(s);
    s->surface = wl_compositor_create_surface(wl.compositor);
    wl_region *nowhere = wl_compositor_create_region(wl.compositor);
    wl_surface_set_input_region(s->surface, nowhere);
    wl_region_destroy(nowhere);
    s->layer_surface = zwlr_layer_shell_v1_get_layer_surface(
        wl.layer_shell, s->surface, output->output, wl.chosen_layer, progname);
    zwlr_layer_surface_v1_set_size(s->layer_surface, 0, 0);
    zwlr_layer_surface_v1_set_anchor(s->layer_surface, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP |
                                                           ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                                           ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT |
                                                           ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    zwlr_layer_surface_v1_set_exclusive_zone(s->layer_surface, -1);
    zwlr_layer_surface_v1_set_keyboard_interactivity(
        s->layer_surface, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
    zwlr_layer_surface_v1_add_listener(s->layer_surface, &layer_surface_listener, s);
    if (wl.fractional_scale_manager && wl.viewporter) {
        s->fractional = wp_fractional_scale_manager_v1_get_fractional_scale(
            wl.fractional_scale_manager, s->surface);
        wp_fractional_scale_v1_add_listener(s->fractional, &fractional_scale_listener, s);
        s->viewport = wp_viewporter_get_viewport(wl.viewporter, s->surface);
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
    for (WaylandSurface *s : wl.surfaces)
        ending = ending || (!s->ending && (s->closed || s->gone));
    // An output that goes closes its surface too: a round trip hears of its going, if it went.
    if (ending) roundtrip();
    for (WaylandSurface *s : std::vector<WaylandSurface *>(wl.surfaces)) {
        if (s->ending) continue;
        if (s->closed || s->gone) {
            if (s->closed && s->output) wl.closed_for_good = true;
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
    if (wl.closed_for_good && vandle_scene_count() == 0) exit(0);
}

void wayland_drop_surface(WaylandSurface *s) {
    wl.surfaces.erase(std::remove(wl.surfaces.begin(), wl.surfaces.end(), s), wl.surfaces.end());
    if (s->frame_callback) wl_callback_destroy(s->frame_callback);
    for (WaylandBuffer *b : s->buffers)
        if (b) destroy_buffer(b);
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
    while (wl_display_prepare_read(wl.display) != 0)
        if (wl_display_dispatch_pending(wl.display) < 0) wayland_connection_lost();
    struct pollfd connection = {wl_display_get_fd(wl.display), POLLIN, 0};
    if (wl_display_flush(wl.display) < 0) {
        if (errno != EAGAIN) {
            wl_display_cancel_read(wl.display);
            wayland_connection_lost();
        }
        connection.events |= POLLOUT;
    }
    timespec timeout = {0, 0};
    if (deadline_ns >= 0) {
        long long left = std::max(0LL, deadline_ns - monotonic_ns());
        timeout = {time_t(left / 1000000000), long(left % 1000000000)};
    }
    if (ppoll(&connection, 1, deadline_ns < 0 ? nullptr : &timeout, nullptr) > 0 &&
        (connection.revents & ~POLLOUT)) {
        if (wl_display_read_events(wl.display) < 0) wayland_connection_lost();
    } else {
        wl_display_cancel_read(wl.display);
    }
}

// How long a scene that keeps its picture steps on while its last frame has not been called
// back: an output that no longer calls back (hidden, switched off) stops it after that.
constexpr long long steps_unseen_ns = 500000000;

// Whether the scene of the surface may draw: its last frame has been called back; or it keeps
// its picture, and adds to it at its own pace while the compositor shows its frames at its own,
// the steps since the last one shown together with the next callback.
static bool may_draw(const WaylandSurface *s) {
    if (!s->mi || s->ending) return false;
    if (!s->frame_callback) return true;
    return s->mi->picture_in_back && monotonic_ns() - s->shown_ns < steps_unseen_ns;
}

// What the scenes that keep their picture drew since their last frame is shown once its frame
// has been called back.
static void show_called_back(void) {
    for (WaylandSurface *s : wl.surfaces)
        if (s->mi && !s->ending && !s->frame_callback && s->mi->picture_in_back)
            egl_show_kept(s->mi);
}

// Handles what the compositor has sent, the events that wait on the connection unread included.
static void wayland_handle_events(void) {
    read_events(0);
    if (wl_display_dispatch_pending(wl.display) < 0) wayland_connection_lost();
    take_news();
    show_called_back();
}

static bool some_scene_ready(void) {
    for (WaylandSurface *s : wl.surfaces)
        if (may_draw(s)) return true;
    return false;
}

// Whether a scene may draw now that could not when the wait began: its frame has been called
// back, or its surface is new.
static bool scene_became_ready(const std::vector<const WaylandSurface *> &ready_before) {
    for (const WaylandSurface *s : wl.surfaces)
        if (may_draw(s) &&
            std::find(ready_before.begin(), ready_before.end(), s) == ready_before.end())
            return true;
    return false;
}

// Handles the compositor's events as they come until the deadline, or until a scene that could
// not draw when the wait began may (the run loop's deadline is the first frame due of the
// scenes that could: another's may be due sooner); when the deadline is negative, until any
// scene may draw.
static void wait_handling_events(long long deadline_ns) {
    std::vector<const WaylandSurface *> ready_before;
    for (const WaylandSurface *s : wl.surfaces)
        if (may_draw(s)) ready_before.push_back(s);
    for (;;) {
        wayland_handle_events();
        if (deadline_ns < 0 ? some_scene_ready()
                            : monotonic_ns() >= deadline_ns || scene_became_ready(ready_before))
            return;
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
    return may_draw(wayland_surface(mi));
}

static void wayland_flush(void) {
    if (wl_display_flush(wl.display) < 0 && errno != EAGAIN) wayland_connection_lost();
}

// ---- The platform ----

// There is no colormap, so the common resources hold no colours.
static void wayland_start(ModeContext *base, bool, bool, bool, bool) {
    base->mono = mono_p;
    vandle_read_common_resources(base, nullptr);
}

// A surface on every output, or the one named; each gets its scene with its first configure.
static void open_surfaces(void) {
    wl.opened = true;
    for (const auto &output : wl.outputs)
        cover(output.get());
    for (;;) {
        bool waiting = false;
        for (WaylandSurface *s : wl.surfaces)
            waiting = waiting || (!s->configure.pending && !s->closed && !s->gone);
        if (!waiting) break;
        if (wl_display_dispatch(wl.display) < 0) wayland_connection_lost();
    }
    take_news();
}

static void wayland_started(ModeContext *) {}

static const Platform wayland = {
    .gl = &egl_driver,
    .start = wayland_start,
    .open = open_surfaces,
    .started = wayland_started,
    .wait_frame = wayland_wait_frame,
    .ready = wayland_ready,
    .wait = wayland_wait,
    .flush = wayland_flush,
    .handle_events = wayland_handle_events,
    .drop = wayland_drop,
};

const Platform *wayland_platform(void) {
    return &wayland;
}
