// The X11 window system under the run loop: the windows scenes draw in, their colours, waits and
// events.
#include "shell/x11.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "shell/output-names.h"
#include "shell/vandle-gl.h"
#include "shell/vandle-glx.h"
#include "shell/x11-hidden.h"
#include "shell/x11-layer.h"
#include "shell/x11-stack.h"
#include "support/clock.h"
#include "support/colors.h"
#include "support/fatal.h"
#include "support/resources.h"
#include "support/xtrap.h"

// The part of a window a scene draws in, in X coordinates (origin top left).
struct Area {
    int x, y, width, height;
    bool operator==(const Area &o) const {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
};

// A window of the layer on one monitor, and its scene.
struct LayerWindow {
    std::string monitor; // the monitor's RandR name
    Area area;
    Window window;
    ModeContext *mi;
    Visibility seen;
};

// Everything the X11 platform keeps while it runs.
static struct {
    // The window the host shell handed over: its own window, the one of "-window-id", the root;
    // for a layer, the unmapped model of the layer windows' visual and colour map.
    Display *display;
    Window window;
    X11Surface common; // its colours and GC, which the scenes share
    std::vector<ModeContext *> scenes;
    bool randr_followed; // the root's monitors, from RandR 1.5
    int randr_event_base;
    Visibility seen; // whether the handed-over window can be seen
    Stack stack;     // the root's children, for what covers the windows drawn in
    // With a layer: how its windows are made, the monitors it draws on (none named: all), a
    // window on each, and the monitors whose window the window manager closed.
    bool layered;
    LayerWindows layer;
    std::vector<std::string> outputs;
    std::vector<LayerWindow *> layers;
    std::vector<std::string> closed;
    X11Atoms atoms;
} x11;

void x11_intern_atoms(Display *dpy) {
    x11.atoms.wm_protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    x11.atoms.wm_delete_window = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
}

const X11Atoms &x11_atoms(void) {
    return x11.atoms;
}

static const Platform *x11_table(void);

X11Surface *x11_surface(ModeContext *mi) {
    return static_cast<X11Surface *>(mi->surface);
}

// Allocates a shared grey of the given intensity, or ends the program.
static unsigned long alloc_grey(X11Surface *s, unsigned short level, const char *name) {
    XColor color = {};
    color.red = color.green = color.blue = level;
    color.flags = DoRed | DoGreen | DoBlue;
    if (!XAllocColor(s->display, s->attributes.colormap, &color))
        die(1, "couldn't allocate %s in the window's colormap.", name);
    return color.pixel;
}

// Fills the colour fields with black and white alone.
static void use_black_and_white(X11Surface *s) {
    static unsigned long bw_pixels[2];
    static XColor bw_colors[2];
    bw_pixels[0] = s->black_pixel;
    bw_pixels[1] = s->white_pixel;
    bw_colors[0] = XColor{};
    bw_colors[0].pixel = s->black_pixel;
    bw_colors[0].flags = DoRed | DoGreen | DoBlue;
    bw_colors[1] = XColor{};
    bw_colors[1].pixel = s->white_pixel;
    bw_colors[1].red = bw_colors[1].green = bw_colors[1].blue = 65535;
    bw_colors[1].flags = DoRed | DoGreen | DoBlue;
    s->ncolors = 2;
    s->pixels = bw_pixels;
    s->colors = bw_colors;
    s->writable = false;
}

// Fills the colour fields: a colour map of "ncolors" entries, or black and white.
static void setup_colors(X11Surface *s, bool writable_colors, bool uniform_colors,
                         bool smooth_colors, bool bright_colors) {
    if (!mono_p) {
        int n = get_integer_resource("ncolors", "Integer");
        if (n < 1) n = 64;
        if (n > 8192) n = 8192;
        XColor *colors = (XColor *)xcalloc(n, sizeof(XColor));
        int writable = writable_colors;
        Visual *visual = s->attributes.visual;
        Colormap cmap = s->attributes.colormap;
        if (uniform_colors)
            make_uniform_colormap(s->display, visual, cmap, colors, &n, True, &writable, True);
        else if (smooth_colors)
            make_smooth_colormap(s->display, visual, cmap, colors, &n, True, &writable, True);
        else
            make_random_colormap(s->display, visual, cmap, colors, &n, bright_colors, True,
                                 &writable, True);
        s->writable = writable;
        if (n > 2) {
            s->ncolors = n;
            s->colors = colors;
            s->pixels = (unsigned long *)xcalloc(n, sizeof(unsigned long));
            for (int i = 0; i < n; i++)
                s->pixels[i] = colors[i].pixel;
            return;
        }
        free(colors);
    }
    use_black_and_white(s);
}

// The colour resources of the common set, pixels of the window's colormap.
static void read_3d_pixels(ModeContext *mi) {
    X11Surface *s = x11_surface(mi);
    Colormap cmap = s->attributes.colormap;
    s->right3d = get_pixel_resource("right3d", "Color", s->display, cmap);
    s->left3d = get_pixel_resource("left3d", "Color", s->display, cmap);
    s->both3d = get_pixel_resource("both3d", "Color", s->display, cmap);
    s->none3d = get_pixel_resource("none3d", "Color", s->display, cmap);
}

// The attributes and size of a new surface on the window.
static X11Surface *new_surface(Display *dpy, Window window) {
    X11Surface *s = new X11Surface{};
    s->display = dpy;
    s->window = window;
    XGetWindowAttributes(dpy, window, &s->attributes);
    s->on_root = window == RootWindowOfScreen(s->attributes.screen);
    return s;
}

void x11_adopt(ModeContext *mi, Display *dpy, Window window) {
    X11Surface *s = new_surface(dpy, window);
    mi->platform = x11_table();
    mi->surface = s;
    mi->width = s->attributes.width;
    mi->height = s->attributes.height;
    mi->density = 1;
    mi->mono = mono_p;
}

static void x11_start(ModeContext *base, bool writable_colors, bool uniform_colors,
                      bool smooth_colors, bool bright_colors) {
    X11Surface *s = new_surface(x11.display, x11.window);
    base->surface = s;
    base->mono = mono_p;

    s->black_pixel = alloc_grey(s, 0, "black");
    s->white_pixel = alloc_grey(s, 65535, "white");
    setup_colors(s, writable_colors, uniform_colors, smooth_colors, bright_colors);

    XGCValues gcv;
    gcv.foreground = s->white_pixel;
    gcv.background = s->black_pixel;
    s->gc = XCreateGC(s->display, s->window, GCForeground | GCBackground, &gcv);

    vandle_read_common_resources(base, read_3d_pixels);
    x11.common = *s;
    delete s;
    base->surface = nullptr;
    Display *dpy = x11.common.display;
    if (!x11.layered) {
        XClearWindow(dpy, x11.common.window);
        // A window whose mapping this client follows may be handed over before it is shown; the
        // root and a virtual root, whose mapping nobody here hears of, are always drawn.
        follow_visibility(&x11.seen, dpy, x11.common.window);
    }
    // What covers the windows drawn in; the root and a virtual root are never covered.
    if (x11.layered || x11.seen.followed)
        follow_stack(&x11.stack, DisplayString(dpy),
                     RootWindowOfScreen(x11.common.attributes.screen));
}

// The areas there are now: the whole window, or on the root, each monitor that RandR 1.5 lists
// when they do not cover it as one.
static std::vector<Area> areas_now(void) {
    XWindowAttributes now;
    XGetWindowAttributes(x11.common.display, x11.common.window, &now);
    x11.common.attributes.width = now.width;
    x11.common.attributes.height = now.height;
    std::vector<Area> whole = {{0, 0, now.width, now.height}};
    if (!x11.randr_followed) return whole;
    int n = 0;
    XRRMonitorInfo *monitors = XRRGetMonitors(x11.common.display, x11.common.window, True, &n);
    std::vector<Area> areas;
    for (int i = 0; i < n; i++)
        if (monitors[i].width > 0 && monitors[i].height > 0)
            areas.push_back({monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height});
    if (monitors) XRRFreeMonitors(monitors);
    if (areas.empty() || (areas.size() == 1 && areas[0] == whole[0])) return whole;
    return areas;
}

// Where the area lies in the scene's surface, in GL coordinates.
static void place(ModeContext *mi, const Area &area) {
    X11Surface *s = x11_surface(mi);
    s->x = area.x, s->y = area.y;
    s->attributes.width = x11.common.attributes.width;
    s->attributes.height = x11.common.attributes.height;
    mi->part_of_surface = !(area.x == 0 && area.y == 0 && area.width == s->attributes.width &&
                            area.height == s->attributes.height);
    mi->origin_x = area.x;
    mi->origin_y = x11.common.attributes.height - area.y - area.height;
}

// The scene's init places its viewport: it has its origin before it starts.
static void add_scene(const Area &area) {
    X11Surface *s = new X11Surface(x11.common);
    s->seen = &x11.seen;
    s->x = area.x, s->y = area.y;
    bool whole = area.x == 0 && area.y == 0 && area.width == s->attributes.width &&
                 area.height == s->attributes.height;
    int origin[2] = {area.x, x11.common.attributes.height - area.y - area.height};
    x11.scenes.push_back(vandle_add_scene(s, area.width, area.height, 1, whole ? nullptr : origin));
}

// The area of a scene, as it was last placed.
static Area area_of(ModeContext *mi) {
    const X11Surface *s = x11_surface(mi);
    return {s->x, s->y, mi->width, mi->height};
}

// The scenes follow the areas: one that keeps its area stays as it is; one whose area's corner
// stays takes its new size; the others go, and each new area gets a scene.
static void follow_areas(void) {
    const int width = x11.common.attributes.width, height = x11.common.attributes.height;
    std::vector<Area> areas = areas_now();
    if (!x11.scenes.empty() &&
        (x11.common.attributes.width != width || x11.common.attributes.height != height)) {
        vandle_surface_resized(x11.scenes[0]);
    }
    std::vector<ModeContext *> left;
    for (ModeContext *mi : x11.scenes) {
        auto same = std::find(areas.begin(), areas.end(), area_of(mi));
        if (same != areas.end()) {
            Area area = *same;
            areas.erase(same);
            // The root's height may have changed, and the area's place in GL coordinates with
            // it: then the scene takes its viewport anew.
            int origin_x = mi->origin_x, origin_y = mi->origin_y;
            bool part = mi->part_of_surface;
            place(mi, area);
            if (mi->origin_x == origin_x && mi->origin_y == origin_y && mi->part_of_surface == part)
                continue;
            vandle_keep_current(mi);
            vandle_place(mi);
            mi->reshaped_width = mi->reshaped_height = -1;
            vandle_resized(mi, area.width, area.height);
            continue;
        }
        left.push_back(mi);
    }
    for (ModeContext *mi : left) {
        auto corner = std::find_if(areas.begin(), areas.end(), [&](const Area &a) {
            return a.x == area_of(mi).x && a.y == area_of(mi).y;
        });
        if (corner == areas.end()) {
            vandle_remove_scene(mi);
            continue;
        }
        Area area = *corner;
        areas.erase(corner);
        place(mi, area);
        mi->width = area.width, mi->height = area.height;
        vandle_keep_current(mi);
        vandle_place(mi);
        mi->reshaped_width = mi->reshaped_height = -1; // its place moved: reshape it
        vandle_resized(mi, area.width, area.height);
    }
    for (const Area &area : areas)
        add_scene(area);
}

// Selects RandR's notify events on the root when it offers RandR 1.5's monitors.
static void follow_randr(Window root) {
    Display *dpy = x11.display;
    int error_base = 0, major = 0, minor = 0;
    if (XRRQueryExtension(dpy, &x11.randr_event_base, &error_base) &&
        XRRQueryVersion(dpy, &major, &minor) && (major > 1 || (major == 1 && minor >= 5))) {
        x11.randr_followed = true;
        XRRSelectInput(dpy, root,
                       RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask |
                           RROutputChangeNotifyMask);
    }
}

// ---- Layer windows ----

// A monitor as the layer sees it: its name and place on the root.
struct Monitor {
    std::string name;
    Area area;
};

// The monitors there are now: those RandR 1.5 lists, else the whole root as "screen".
static std::vector<Monitor> monitors_now(void) {
    Display *dpy = x11.display;
    Window root = x11.layer.root;
    std::vector<Monitor> found;
    if (x11.randr_followed) {
        int n = 0;
        XRRMonitorInfo *monitors = XRRGetMonitors(dpy, root, True, &n);
        for (int i = 0; i < n; i++) {
            if (monitors[i].width <= 0 || monitors[i].height <= 0) continue;
            char *name = nullptr;
            trap_x_errors(dpy, ANY_X_ERROR, [&] { name = XGetAtomName(dpy, monitors[i].name); });
            found.push_back(
                {name ? name : "",
                 {monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height}});
            if (name) XFree(name);
        }
        if (monitors) XRRFreeMonitors(monitors);
    }
    if (found.empty()) {
        XWindowAttributes xgwa;
        XGetWindowAttributes(dpy, root, &xgwa);
        found.push_back({"screen", {0, 0, xgwa.width, xgwa.height}});
    }
    return found;
}

static LayerWindow *layer_of_window(Window w) {
    for (LayerWindow *l : x11.layers)
        if (l->window == w) return l;
    return nullptr;
}

static LayerWindow *layer_of_scene(ModeContext *mi) {
    for (LayerWindow *l : x11.layers)
        if (l->mi == mi) return l;
    return nullptr;
}

static std::vector<Window> layer_windows(void) {
    std::vector<Window> windows;
    for (LayerWindow *l : x11.layers)
        windows.push_back(l->window);
    return windows;
}

// A window of the layer on the monitor, with its scene.
static void open_layer(const Monitor &m) {
    LayerWindow *l = new LayerWindow{};
    l->monitor = m.name;
    l->area = m.area;
    l->window = layer_window_make(&x11.layer, m.area.x, m.area.y, m.area.width, m.area.height,
                                  progname, progclass);
    x11.layers.push_back(l);
    follow_visibility(&l->seen, x11.display, l->window);
    X11Surface *s = new X11Surface(x11.common);
    s->window = l->window;
    XGetWindowAttributes(x11.display, l->window, &s->attributes);
    s->on_root = false;
    s->seen = &l->seen;
    l->mi = vandle_add_scene(s, m.area.width, m.area.height, 1);
    x11.scenes.push_back(l->mi);
}

// The layer follows the monitors: a window on each wanted one that is there (unless the window
// manager closed it), at its place; a monitor that goes takes its window and scene with it.
static void follow_monitors(void) {
    std::vector<Monitor> monitors = monitors_now();
    for (LayerWindow *l : std::vector<LayerWindow *>(x11.layers)) {
        if (!l->mi || l->mi->removed) continue;
        auto m = std::find_if(monitors.begin(), monitors.end(),
                              [&](const Monitor &mon) { return mon.name == l->monitor; });
        if (m == monitors.end()) {
            vandle_remove_scene(l->mi);
            continue;
        }
        if (m->area == l->area) continue;
        l->area = m->area;
        layer_window_place(&x11.layer, l->window, l->area.x, l->area.y, l->area.width,
                           l->area.height);
    }
    // A closed monitor that has gone may be drawn on again when it comes back.
    x11.closed.erase(std::remove_if(x11.closed.begin(), x11.closed.end(),
                                    [&](const std::string &name) {
                                        return std::none_of(
                                            monitors.begin(), monitors.end(),
                                            [&](const Monitor &m) { return m.name == name; });
                                    }),
                     x11.closed.end());
    for (const Monitor &m : monitors) {
        if (!output_wanted(x11.outputs, m.name)) continue;
        if (std::find(x11.closed.begin(), x11.closed.end(), m.name) != x11.closed.end()) continue;
        bool open = std::any_of(x11.layers.begin(), x11.layers.end(), [&](LayerWindow *l) {
            return l->mi && !l->mi->removed && l->monitor == m.name;
        });
        if (!open) open_layer(m);
    }
}

// The window manager closed the layer's window on a monitor, or it was destroyed: its scene
// ends; with none left open, the program.
static void close_layer(LayerWindow *l, bool destroyed) {
    if (!l->mi || l->mi->removed) return;
    x11.closed.push_back(l->monitor);
    if (destroyed) l->window = None;
    // Let go of after the frame in hand, when it is one: the drop destroys the window.
    vandle_remove_scene(l->mi);
    if (std::all_of(x11.layers.begin(), x11.layers.end(),
                    [](LayerWindow *o) { return !o->mi || o->mi->removed; }))
        exit(0);
}

// ---- The platform ----

// A scene over the whole window; on the root, one for each monitor, following RandR; with a
// layer, a window on each monitor.
static void x11_open(void) {
    if (x11.layered) return follow_monitors();
    if (x11.common.on_root) follow_randr(x11.common.window);
    for (const Area &area : areas_now())
        add_scene(area);
}

// A scene that keeps its picture in the back buffer shows the parts of the window that come
// back into view again from there.
static void x11_started(ModeContext *mi) {
    X11Surface *s = x11_surface(mi);
    if (!mi->picture_in_back) return;
    XWindowAttributes now;
    XGetWindowAttributes(s->display, s->window, &now);
    XSelectInput(s->display, s->window, now.your_event_mask | ExposureMask);
}

static void x11_drop(ModeContext *mi) {
    x11.scenes.erase(std::remove(x11.scenes.begin(), x11.scenes.end(), mi), x11.scenes.end());
    if (LayerWindow *l = layer_of_scene(mi)) {
        if (l->window)
            trap_x_errors(x11.display, ANY_X_ERROR,
                          [&] { XDestroyWindow(x11.display, l->window); });
        x11.layers.erase(std::remove(x11.layers.begin(), x11.layers.end(), l), x11.layers.end());
        delete l;
    }
    delete x11_surface(mi);
}

// The part of an exposed rectangle of a window that lies in each of its scenes' areas, shown
// again from its back buffer.
static void show_exposed(const XExposeEvent &exposed) {
    for (ModeContext *mi : std::vector<ModeContext *>(x11.scenes)) {
        if (!mi->picture_in_back || x11_surface(mi)->window != exposed.window) continue;
        Area a = area_of(mi);
        int x0 = std::max(exposed.x, a.x), y0 = std::max(exposed.y, a.y);
        int x1 = std::min(exposed.x + exposed.width, a.x + a.width);
        int y1 = std::min(exposed.y + exposed.height, a.y + a.height);
        if (x1 <= x0 || y1 <= y0) continue;
        vandle_keep_current(mi);
        vandle_show_rect(mi, x0 - a.x, a.height - (y1 - a.y), x1 - x0, y1 - y0);
    }
}

// The scene that has the window to itself, or null.
static ModeContext *whole_scene_of(Window w) {
    for (ModeContext *mi : x11.scenes)
        if (x11_surface(mi)->window == w && !mi->part_of_surface) return mi;
    return nullptr;
}

// What a layer window hears of: the window manager's close request, its loss, its frame.
static bool layer_event(const XEvent &event) {
    LayerWindow *l = layer_of_window(event.xany.window);
    if (!l) return false;
    if (event.type == ClientMessage) {
        if (event.xclient.message_type == x11.atoms.wm_protocols &&
            Atom(event.xclient.data.l[0]) == x11.atoms.wm_delete_window)
            close_layer(l, false);
        return true;
    }
    if (event.type == DestroyNotify && event.xdestroywindow.window == l->window) {
        close_layer(l, true);
        return true;
    }
    if (event.type == ReparentNotify && event.xreparent.window == l->window)
        layer_window_framed(&x11.layer, l->window);
    return false;
}

static void handle_events(void) {
    Display *dpy = x11.common.display;
    unsigned long stack_changes = x11.stack.changes;
    while (XPending(dpy)) {
        XEvent event;
        XNextEvent(dpy, &event);
        note_visibility(&x11.seen, event);
        for (LayerWindow *l : x11.layers)
            note_visibility(&l->seen, event);
        if (x11.layered && layer_event(event)) continue;
        if (x11.randr_followed && (event.type == x11.randr_event_base + RRScreenChangeNotify ||
                                   event.type == x11.randr_event_base + RRNotify)) {
            XRRUpdateConfiguration(&event);
            if (x11.layered)
                follow_monitors();
            else
                follow_areas();
        } else if (event.xany.type == Expose) {
            show_exposed(event.xexpose);
        } else if (event.xany.type == ConfigureNotify) {
            ModeContext *whole = whole_scene_of(event.xconfigure.window);
            if (!whole || !whole->reshape_fn || event.xconfigure.event != event.xconfigure.window)
                continue;
            X11Surface *s = x11_surface(whole);
            int width = s->attributes.width, height = s->attributes.height;
            XGetWindowAttributes(s->display, s->window, &s->attributes);
            // A layer's window draws with a context of its own, whose buffers the GL sizes anew
            // at its next swap.
            if (x11.layered && (s->attributes.width != width || s->attributes.height != height))
                vandle_surface_resized(whole);
            vandle_resized(whole, s->attributes.width, s->attributes.height);
        } else {
            kalimo_handle_event(dpy, &event);
        }
    }
    read_stack_events(&x11.stack);
    if (x11.layered && x11.stack.changes != stack_changes)
        layer_windows_keep_in_place(&x11.layer, &x11.stack, layer_windows());
}

// Blocks until the connection has something to read, or until the monotonic clock reaches
// deadline_ns (never, when it is negative). Returns at once while Xlib holds events already read
// off either connection (a round trip after the last handle_events, judging whether a window is
// covered, may have read some): they would not wake it.
static void wait_for_connection(Display *dpy, long long deadline_ns) {
    // The stack's connection too, when it follows the root's children.
    struct pollfd connections[2] = {{ConnectionNumber(dpy), POLLIN, 0},
                                    {stack_connection(&x11.stack), POLLIN, 0}};
    nfds_t n = connections[1].fd >= 0 ? 2 : 1;
    if (QLength(dpy) > 0 || (n == 2 && QLength(x11.stack.dpy) > 0)) return;
    if (deadline_ns < 0) {
        poll(connections, n, -1);
        return;
    }
    long long left = deadline_ns - monotonic_ns();
    if (left <= 0) return;
    struct timespec timeout = {time_t(left / 1000000000), long(left % 1000000000)};
    ppoll(connections, n, &timeout, nullptr);
}

static void x11_wait(unsigned long usecs) {
    long long deadline = monotonic_ns() + (long long)usecs * 1000;
    for (;;) {
        handle_events();
        if (monotonic_ns() >= deadline) return;
        wait_for_connection(x11.common.display, deadline);
    }
}

// A scene may draw while its window can be seen: not hidden by any sign, and not covered by the
// opaque windows above it.
static bool x11_ready(ModeContext *mi) {
    X11Surface *s = x11_surface(mi);
    return !s->seen || !window_hidden_p(s->seen, &x11.stack);
}

static bool some_scene_ready(void) {
    return std::any_of(x11.scenes.begin(), x11.scenes.end(), x11_ready);
}

// Handles events until some scene's window can be seen.
static void x11_wait_frame(void) {
    if (some_scene_ready()) return;
    for (;;) {
        handle_events();
        if (some_scene_ready()) return;
        wait_for_connection(x11.common.display, -1);
    }
}

static void x11_flush(void) {
    XSync(x11.common.display, False);
}

static const Platform x11_functions = {
    .gl = &glx_driver,
    .start = x11_start,
    .open = x11_open,
    .started = x11_started,
    .wait_frame = x11_wait_frame,
    .ready = x11_ready,
    .wait = x11_wait,
    .flush = x11_flush,
    .handle_events = handle_events,
    .drop = x11_drop,
};

static const Platform *x11_table(void) {
    return &x11_functions;
}

const Platform *x11_platform(Display *dpy, Window window) {
    x11.display = dpy;
    x11.window = window;
    return &x11_functions;
}

const Platform *x11_layer_platform(Display *dpy, Window model, int layer, const char *output_list) {
    x11.display = dpy;
    x11.window = model;
    x11.layered = true;
    x11.outputs = output_names_listed(output_list);
    XWindowAttributes xgwa;
    XGetWindowAttributes(dpy, model, &xgwa);
    layer_windows_choose(&x11.layer, dpy, model, layer,
                         get_pixel_resource("background", "Background", dpy, xgwa.colormap));
    // Unknown names end the program before anything is drawn.
    follow_randr(x11.layer.root);
    std::vector<std::string> names;
    for (const Monitor &m : monitors_now())
        names.push_back(m.name);
    std::string missing = output_missing(x11.outputs, names);
    if (!missing.empty())
        die(1, "no output named \"%s\"; the outputs are: %s.", missing.c_str(),
            output_list_text(names).c_str());
    return &x11_functions;
}

void x11_given_window(Display **dpy, Window *window) {
    *dpy = x11.display;
    *window = x11.window;
}

// ---- Events that no scene's window takes in itself ----

// The atom's name for a message; an atom the server does not know reads as "(null)".
static std::string atom_name(Display *dpy, Atom atom) {
    char *name = nullptr;
    trap_x_errors(dpy, ANY_X_ERROR, [&] { name = XGetAtomName(dpy, atom); });
    std::string result = name ? name : "(null)";
    if (name) XFree(name);
    return result;
}

void kalimo_handle_event(Display *dpy, XEvent *event) {
    switch (event->xany.type) {
    case KeyPress: {
        KeySym keysym = 0;
        char c = 0;
        XLookupString(&event->xkey, &c, 1, &keysym, nullptr);
        if (c == 'q' || c == 'Q' || c == 3 || c == 27) exit(0);
        if (keysym >= XK_Shift_L && keysym <= XK_Hyper_R) break;
        XBell(dpy, 0);
        break;
    }
    case ButtonPress:
        XBell(dpy, 0);
        break;
    case ClientMessage: {
        const XClientMessageEvent &msg = event->xclient;
        if (msg.message_type != x11.atoms.wm_protocols) {
            fprintf(stderr, "%s: unknown ClientMessage %s received!\n", progname,
                    atom_name(dpy, msg.message_type).c_str());
        } else if (static_cast<Atom>(msg.data.l[0]) == x11.atoms.wm_delete_window) {
            exit(0);
        } else {
            fprintf(stderr, "%s: unknown ClientMessage %s[%s] received!\n", progname,
                    atom_name(dpy, msg.message_type).c_str(),
                    atom_name(dpy, static_cast<Atom>(msg.data.l[0])).c_str());
        }
        break;
    }
    default:
        break;
    }
}
