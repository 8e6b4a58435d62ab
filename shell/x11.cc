// The X11 window system under the run loop: the window a scene draws in, its colours, waits and
// events.
#include "shell/x11.h"

#include <X11/extensions/Xrandr.h>
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "shell/kalimo.h"
#include "shell/vandle-gl.h"
#include "shell/vandle-glx.h"
#include "shell/x11-hidden.h"
#include "support/clock.h"
#include "support/colors.h"
#include "support/fatal.h"
#include "support/resources.h"

// The one window of this process, as the host shell handed it over.
static Display *given_display;
static Window given_window;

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

// The window's own record: its colours and GC, which its scenes share.
static X11Surface window_record;
// The scenes drawn in it.
static std::vector<ModeContext *> scenes;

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
    X11Surface *s = new_surface(given_display, given_window);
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
    window_record = *s;
    delete s;
    base->surface = nullptr;
    XClearWindow(window_record.display, window_record.window);
    // A window whose mapping this client follows may be handed over before it is shown; the
    // root and a virtual root, whose mapping nobody here hears of, are always drawn.
    follow_visibility(window_record.display, window_record.window);
}

// The part of the window a scene draws in, in X coordinates (origin top left).
struct Area {
    int x, y, width, height;
    bool operator==(const Area &o) const {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
};

static bool randr_followed; // the root's monitors, from RandR 1.5
static int randr_event_base;

// The areas there are now: the whole window, or on the root, each monitor that RandR 1.5 lists
// when they do not cover it as one.
static std::vector<Area> areas_now(void) {
    XWindowAttributes now;
    XGetWindowAttributes(window_record.display, window_record.window, &now);
    window_record.attributes.width = now.width;
    window_record.attributes.height = now.height;
    std::vector<Area> whole = {{0, 0, now.width, now.height}};
    if (!randr_followed) return whole;
    int n = 0;
    XRRMonitorInfo *monitors =
        XRRGetMonitors(window_record.display, window_record.window, True, &n);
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
    s->attributes.width = window_record.attributes.width;
    s->attributes.height = window_record.attributes.height;
    mi->part_of_surface = !(area.x == 0 && area.y == 0 && area.width == s->attributes.width &&
                            area.height == s->attributes.height);
    mi->origin_x = area.x;
    mi->origin_y = window_record.attributes.height - area.y - area.height;
}

// The scene's init places its viewport: it has its origin before it starts.
static void add_scene(const Area &area) {
    X11Surface *s = new X11Surface(window_record);
    s->x = area.x, s->y = area.y;
    bool whole = area.x == 0 && area.y == 0 && area.width == s->attributes.width &&
                 area.height == s->attributes.height;
    int origin[2] = {area.x, window_record.attributes.height - area.y - area.height};
    scenes.push_back(vandle_add_scene(s, area.width, area.height, 1, whole ? nullptr : origin));
}

// The area of a scene, as it was last placed.
static Area area_of(ModeContext *mi) {
    const X11Surface *s = x11_surface(mi);
    return {s->x, s->y, mi->width, mi->height};
}

// The scenes follow the areas: one that keeps its area stays as it is; one whose area's corner
// stays takes its new size; the others go, and each new area gets a scene.
static void follow_areas(void) {
    const int width = window_record.attributes.width, height = window_record.attributes.height;
    std::vector<Area> areas = areas_now();
    if (!scenes.empty() &&
        (window_record.attributes.width != width || window_record.attributes.height != height)) {
        vandle_surface_resized(scenes[0]);
    }
    std::vector<ModeContext *> left;
    for (ModeContext *mi : scenes) {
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

// A scene over the whole window; on the root, one for each monitor, following RandR.
static void x11_open(void) {
    Display *dpy = window_record.display;
    int error_base = 0, major = 0, minor = 0;
    if (window_record.on_root && XRRQueryExtension(dpy, &randr_event_base, &error_base) &&
        XRRQueryVersion(dpy, &major, &minor) && (major > 1 || (major == 1 && minor >= 5))) {
        randr_followed = true;
        XRRSelectInput(dpy, window_record.window,
                       RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask |
                           RROutputChangeNotifyMask);
    }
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
    scenes.erase(std::remove(scenes.begin(), scenes.end(), mi), scenes.end());
    delete x11_surface(mi);
}

// The part of an exposed rectangle of the window that lies in each scene's area, shown again
// from its back buffer.
static void show_exposed(const XExposeEvent &exposed) {
    for (ModeContext *mi : std::vector<ModeContext *>(scenes)) {
        if (!mi->picture_in_back) continue;
        Area a = area_of(mi);
        int x0 = std::max(exposed.x, a.x), y0 = std::max(exposed.y, a.y);
        int x1 = std::min(exposed.x + exposed.width, a.x + a.width);
        int y1 = std::min(exposed.y + exposed.height, a.y + a.height);
        if (x1 <= x0 || y1 <= y0) continue;
        vandle_keep_current(mi);
        vandle_show_rect(mi, x0 - a.x, a.height - (y1 - a.y), x1 - x0, y1 - y0);
    }
}

static void handle_events(void) {
    Display *dpy = window_record.display;
    while (XPending(dpy)) {
        XEvent event;
        XNextEvent(dpy, &event);
        note_visibility(event);
        ModeContext *whole =
            scenes.size() == 1 && !scenes[0]->part_of_surface ? scenes[0] : nullptr;
        if (randr_followed && (event.type == randr_event_base + RRScreenChangeNotify ||
                               event.type == randr_event_base + RRNotify)) {
            XRRUpdateConfiguration(&event);
            follow_areas();
        } else if (event.xany.type == Expose && event.xany.window == window_record.window) {
            show_exposed(event.xexpose);
        } else if (whole && whole->reshape_fn && event.xany.type == ConfigureNotify) {
            X11Surface *s = x11_surface(whole);
            XGetWindowAttributes(s->display, s->window, &s->attributes);
            vandle_resized(whole, s->attributes.width, s->attributes.height);
        } else {
            kalimo_handle_event(dpy, &event);
        }
    }
}

// Blocks until the connection has something to read, or until the monotonic clock reaches
// deadline_ns (never, when it is negative). Call it only with Xlib's queue empty: an event
// already read off the connection would not wake it.
static void wait_for_connection(Display *dpy, long long deadline_ns) {
    struct pollfd connection = {ConnectionNumber(dpy), POLLIN, 0};
    if (deadline_ns < 0) {
        poll(&connection, 1, -1);
        return;
    }
    long long left = deadline_ns - monotonic_ns();
    if (left <= 0) return;
    struct timespec timeout = {time_t(left / 1000000000), long(left % 1000000000)};
    ppoll(&connection, 1, &timeout, nullptr);
}

static void x11_wait(unsigned long usecs) {
    long long deadline = monotonic_ns() + (long long)usecs * 1000;
    for (;;) {
        handle_events();
        if (monotonic_ns() >= deadline) return;
        wait_for_connection(window_record.display, deadline);
    }
}

// Handles events until the drawing window can be seen.
static void x11_wait_frame(void) {
    if (!window_hidden_p()) return;
    for (;;) {
        handle_events();
        if (!window_hidden_p()) return;
        wait_for_connection(window_record.display, -1);
    }
}

static bool x11_ready(ModeContext *) {
    return true;
}

static void x11_flush(void) {
    XSync(window_record.display, False);
}

// clang-format off
static const Platform x11 = {
    &glx_driver,
    x11_start,
    x11_open,
    x11_started,
    x11_wait_frame,
    x11_ready,
    x11_wait,
    x11_flush,
    handle_events,
    x11_drop,
};
// clang-format on

static const Platform *x11_table(void) {
    return &x11;
}

const Platform *x11_platform(Display *dpy, Window window) {
    given_display = dpy;
    given_window = window;
    return &x11;
}

void x11_given_window(Display **dpy, Window *window) {
    *dpy = given_display;
    *window = given_window;
}
