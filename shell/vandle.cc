// Mode driver: the program's option table from a mode's options, and the run loop.
#include "shell/vandle.h"

#include <poll.h>
#include <sched.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "shell/kalimo.h"
#include "shell/vandle-gl.h"
#include "shell/vandle-hidden.h"
#include "shell/wayland.h"
#include "support/colors.h"
#include "support/fatal.h"
#include "support/resources.h"

XrmOptionDescRec options[VANDLE_TABLE_SIZE];
char *defaults[VANDLE_TABLE_SIZE];

// A row of the program's option table: option text, specifier, kind, value.
struct CommonRow {
    const char *option;
    const char *specifier;
    XrmOptionKind kind;
    const char *value;
};

// The common mode options, each offered when the program's defaults name its resource.
// clang-format off
static const CommonRow common_rows[] = {
    /* option          specifier     kind             value */
    {"-count",         ".count",     XrmoptionSepArg, nullptr},
    {"-cycles",        ".cycles",    XrmoptionSepArg, nullptr},
    {"-delay",         ".delay",     XrmoptionSepArg, nullptr},
    {"-ncolors",       ".ncolors",   XrmoptionSepArg, nullptr},
    {"-size",          ".size",      XrmoptionSepArg, nullptr},
    {"-wireframe",     ".wireframe", XrmoptionNoArg,  "True"},
    {"-no-wireframe",  ".wireframe", XrmoptionNoArg,  "False"},
    {"-3d",            ".use3d",     XrmoptionNoArg,  "True"},
    {"-no-3d",         ".use3d",     XrmoptionNoArg,  "False"},
    {"-shm",           ".useSHM",    XrmoptionNoArg,  "True"},
    {"-no-shm",        ".useSHM",    XrmoptionNoArg,  "False"},
    {"-fps",           ".showFPS",   XrmoptionNoArg,  "True"},
    {"-no-fps",        ".showFPS",   XrmoptionNoArg,  "False"},
};
// clang-format on

// Appends one option row, keeping the last row of the table free as its terminator.
static void add_option(int *n, char *option, char *specifier, XrmOptionKind kind, XPointer value) {
    if (*n >= VANDLE_TABLE_SIZE - 1) abort();
    options[*n].option = option;
    options[*n].specifier = specifier;
    options[*n].argKind = kind;
    options[*n].value = value;
    (*n)++;
}

// Appends one default line, keeping the last entry free as the end marker.
static void add_default(int *n, char *line) {
    if (*n >= VANDLE_TABLE_SIZE - 1) abort();
    defaults[(*n)++] = line;
}

static char *concat(const char *a, const char *b, const char *c, const char *d) {
    size_t size = strlen(a) + strlen(b) + strlen(c) + strlen(d) + 1;
    char *text = (char *)xmalloc(size);
    snprintf(text, size, "%s%s%s%s", a, b, c, d);
    return text;
}

void pre_merge_options(void) {
    int n = 0;
    for (int i = 0; i < vandle_opts.option_count; i++) {
        const XrmOptionDescRec &row = vandle_opts.option_table[i];
        char *option = row.option;
        if (option[0] != '-') option = concat("-no-", option + 1, "", "");
        char *dot = strrchr(row.specifier, '.');
        if (!dot) abort();
        add_option(&n, option, dot, row.argKind, row.value);
    }

    const char *text = app_defaults ? app_defaults : "";
    for (const CommonRow &row : common_rows) {
        // The negative rows go in together with their positive ones.
        if (strncmp(row.option, "-no-", 4) == 0) continue;
        const char *resource = row.specifier + 1;
        if (!strstr(text, resource)) continue;
        add_option(&n, (char *)row.option, xstrdup(row.specifier), row.kind, (XPointer)row.value);
        if (row.kind == XrmoptionNoArg) {
            const CommonRow &negative = (&row)[1];
            add_option(&n, (char *)negative.option, xstrdup(negative.specifier), negative.kind,
                       (XPointer)negative.value);
        }
    }
    memset(&options[n], 0, sizeof options[n]);

    int d = 0;
    add_default(&d, concat(progclass, ".background: black", "", ""));
    add_default(&d, concat(progclass, ".foreground: white", "", ""));
    char *copy = xstrdup(text);
    char *line = copy;
    while (*line) {
        char *newline = strchr(line, '\n');
        add_default(&d, line);
        if (!newline) break;
        *newline = 0;
        line = newline + 1;
    }
    for (int i = 0; i < vandle_opts.variable_count; i++) {
        const ModeVariable &var = vandle_opts.variable_table[i];
        if (!var.default_value || !*var.default_value || strlen(var.default_value) > 1000) abort();
        add_default(&d, concat("*", var.name, ": ", var.default_value));
    }
    defaults[d] = nullptr;
}

void vandle_read_resources(void) {
    for (int i = 0; i < vandle_opts.variable_count; i++) {
        const ModeVariable &var = vandle_opts.variable_table[i];
        switch (var.type) {
        case VAR_STRING:
            *(char **)var.address = get_string_resource(var.name, var.class_name);
            break;
        case VAR_FLOAT:
            *(float *)var.address = (float)get_float_resource(var.name, var.class_name);
            break;
        case VAR_INT:
            *(int *)var.address = get_integer_resource(var.name, var.class_name);
            break;
        case VAR_BOOL:
            *(int *)var.address = get_boolean_resource(var.name, var.class_name) ? 1 : 0;
            break;
        default:
            abort();
        }
    }
}

void vandle_set_raster_threads(void) {
    int threads = vandle_opts.raster_threads;
    if (threads < 0) return;
    // No more than the processors the program may run on, which is what Mesa would use.
    cpu_set_t usable;
    if (sched_getaffinity(0, sizeof usable, &usable) == 0 && CPU_COUNT(&usable) < threads)
        threads = CPU_COUNT(&usable);
    char count[16];
    snprintf(count, sizeof count, "%d", threads);
    setenv("LP_NUM_THREADS", count, 0);
}

// The reshape callback of the running mode, for the waits that a mode asks for itself.
static ModeReshapeFn running_reshape_fn = nullptr;
// The size that the reshape callback was last given; none yet.
static int reshaped_width = -1, reshaped_height = -1;

// Shows a part of the window that came back into view again, from the back buffer.
static void show_exposed(ModeContext *mi, const XExposeEvent &exposed) {
    vandle_show_rect(mi, exposed.x, mi->attributes.height - exposed.y - exposed.height,
                     exposed.width, exposed.height);
}

void vandle_handle_events(ModeContext *mi, ModeReshapeFn reshape_fn) {
    while (XPending(mi->display)) {
        XEvent event;
        XNextEvent(mi->display, &event);
        note_visibility(event);
        if (mi->picture_in_back && event.xany.type == Expose && event.xany.window == mi->window) {
            show_exposed(mi, event.xexpose);
        } else if (reshape_fn && event.xany.type == ConfigureNotify) {
            // A move, or a restacking, leaves the size as it was and nothing for the mode to do.
            XGetWindowAttributes(mi->display, mi->window, &mi->attributes);
            int width = mi->attributes.width, height = mi->attributes.height;
            if (width == reshaped_width && height == reshaped_height) continue;
            reshaped_width = width;
            reshaped_height = height;
            reshape_fn(mi, width, height);
        } else {
            kalimo_handle_event(mi->display, &event);
        }
    }
}

static long long monotonic_ns(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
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

// Waits usecs microseconds from now, handling each event as soon as it arrives.
static void wait_handling_events(ModeContext *mi, ModeReshapeFn reshape_fn, unsigned long usecs) {
    long long deadline = monotonic_ns() + (long long)usecs * 1000;
    for (;;) {
        vandle_handle_events(mi, reshape_fn);
        if (monotonic_ns() >= deadline) return;
        wait_for_connection(mi->display, deadline);
    }
}

// Handles events until the drawing window can be seen again.
static void wait_while_hidden(ModeContext *mi, ModeReshapeFn reshape_fn) {
    for (;;) {
        vandle_handle_events(mi, reshape_fn);
        if (!window_hidden_p()) return;
        wait_for_connection(mi->display, -1);
    }
}

void vandle_usleep(ModeContext *mi, unsigned long usecs) {
    if (!mi->display) {
        wayland_usleep(mi, usecs);
        return;
    }
    wait_handling_events(mi, running_reshape_fn, usecs);
}

// Allocates a shared grey of the given intensity, or ends the program.
static unsigned long alloc_grey(ModeContext *mi, unsigned short level, const char *name) {
    XColor color = {};
    color.red = color.green = color.blue = level;
    color.flags = DoRed | DoGreen | DoBlue;
    if (!XAllocColor(mi->display, mi->attributes.colormap, &color))
        die(1, "couldn't allocate %s in the window's colormap.", name);
    return color.pixel;
}

// Fills the colour fields with black and white alone.
static void use_black_and_white(ModeContext *mi) {
    static unsigned long bw_pixels[2];
    static XColor bw_colors[2];
    bw_pixels[0] = mi->black_pixel;
    bw_pixels[1] = mi->white_pixel;
    bw_colors[0] = XColor{};
    bw_colors[0].pixel = mi->black_pixel;
    bw_colors[0].flags = DoRed | DoGreen | DoBlue;
    bw_colors[1] = XColor{};
    bw_colors[1].pixel = mi->white_pixel;
    bw_colors[1].red = bw_colors[1].green = bw_colors[1].blue = 65535;
    bw_colors[1].flags = DoRed | DoGreen | DoBlue;
    mi->ncolors = 2;
    mi->pixels = bw_pixels;
    mi->colors = bw_colors;
    mi->writable = False;
}

// Fills the colour fields: a colour map of "ncolors" entries, or black and white.
static void setup_colors(ModeContext *mi, Bool writable_colors, Bool uniform_colors,
                         Bool smooth_colors, Bool bright_colors) {
    if (!mono_p) {
        int n = get_integer_resource("ncolors", "Integer");
        if (n < 1) n = 64;
        if (n > 8192) n = 8192;
        XColor *colors = (XColor *)xcalloc(n, sizeof(XColor));
        int writable = writable_colors;
        Visual *visual = mi->attributes.visual;
        Colormap cmap = mi->attributes.colormap;
        if (uniform_colors)
            make_uniform_colormap(mi->display, visual, cmap, colors, &n, True, &writable, True);
        else if (smooth_colors)
            make_smooth_colormap(mi->display, visual, cmap, colors, &n, True, &writable, True);
        else
            make_random_colormap(mi->display, visual, cmap, colors, &n, bright_colors, True,
                                 &writable, True);
        mi->writable = writable;
        if (n > 2) {
            mi->ncolors = n;
            mi->colors = colors;
            mi->pixels = (unsigned long *)xcalloc(n, sizeof(unsigned long));
            for (int i = 0; i < n; i++)
                mi->pixels[i] = colors[i].pixel;
            return;
        }
        free(colors);
    }
    use_black_and_white(mi);
}

// The whole-number part (toward zero) of a real, held within the range of an int: a resource
// may read "1e99" or "nan".
static int whole_part(double x) {
    if (std::isnan(x)) return 0;
    if (x >= INT_MAX) return INT_MAX;
    if (x <= INT_MIN) return INT_MIN;
    return (int)x;
}

// Reads the mode resources common to every mode; without a display, the pixel resources are left
// 0 (there is no colormap to find them in).
static void read_common_resources(ModeContext *mi) {
    Colormap cmap = mi->attributes.colormap;
    mi->delay = get_integer_resource("delay", "Usecs");
    mi->cycles = get_integer_resource("cycles", "Int");
    mi->count = get_integer_resource("count", "Int");
    mi->size = get_integer_resource("size", "Int");
    mi->use3d = get_boolean_resource("use3d", "Boolean");
    mi->delta3d = whole_part(get_float_resource("delta3d", "Boolean"));
    if (mi->display) {
        mi->right3d = get_pixel_resource("right3d", "Color", mi->display, cmap);
        mi->left3d = get_pixel_resource("left3d", "Color", mi->display, cmap);
        mi->both3d = get_pixel_resource("both3d", "Color", mi->display, cmap);
        mi->none3d = get_pixel_resource("none3d", "Color", mi->display, cmap);
    }
    mi->wireframe = get_boolean_resource("wireframe", "Boolean");
    mi->show_fps = get_boolean_resource("showFPS", "Boolean");
    mi->use_shm = get_boolean_resource("useSHM", "Boolean");
    mi->on_root = mi->display && mi->window == RootWindowOfScreen(mi->attributes.screen);
}

bool vandle_restart_due(ModeContext *mi, RestartClock *clock) {
    int previous = clock->frame++;
    if (previous <= mi->count / 4) return false;
    time_t now = time(nullptr);
    if (now <= clock->start + 5) return false;
    clock->start = now;
    clock->frame = 0;
    return true;
}

// The part of the start that needs no window system: true-colour black and white, the common
// resources and the mode's variables; then the Wayland run loop.
[[noreturn]] static void run_without_display(ModeContext *mi, ModeInitFn init_fn,
                                             ModeDrawFn draw_fn, ModeReshapeFn reshape_fn,
                                             ModeReleaseFn release_fn) {
    mi->window = None;
    mi->black_pixel = 0;
    mi->white_pixel = 0xffffff;
    use_black_and_white(mi);
    read_common_resources(mi);
    if (mi->delay < 0) mi->delay = 0;
    if (mi->delay > 100000000) mi->delay = 100000000;
    vandle_read_resources();
    wayland_run_mode(mi, init_fn, draw_fn, reshape_fn, release_fn);
}

void vandle_kalimo(Display *dpy, Window window, Bool writable_colors, Bool uniform_colors,
                   Bool smooth_colors, Bool bright_colors, ModeInitFn init_fn, ModeDrawFn draw_fn,
                   ModeReshapeFn reshape_fn, ModeReleaseFn release_fn) {
    static ModeContext context;
    ModeContext *mi = &context;
    memset(mi, 0, sizeof *mi);
    if (!dpy) run_without_display(mi, init_fn, draw_fn, reshape_fn, release_fn);
    mi->display = dpy;
    mi->window = window;
    XGetWindowAttributes(dpy, window, &mi->attributes);

    mi->black_pixel = alloc_grey(mi, 0, "black");
    mi->white_pixel = alloc_grey(mi, 65535, "white");
    setup_colors(mi, writable_colors, uniform_colors, smooth_colors, bright_colors);

    XGCValues gcv;
    gcv.foreground = mi->white_pixel;
    gcv.background = mi->black_pixel;
    mi->gc = XCreateGC(dpy, window, GCForeground | GCBackground, &gcv);

    read_common_resources(mi);
    if (mi->delay < 0) mi->delay = 0;
    if (mi->delay > 100000000) mi->delay = 100000000;
    const int configured_delay = mi->delay;

    vandle_read_resources();
    XClearWindow(dpy, window);

    // A window whose mapping this client follows may be handed over before it is shown; the
    // root and a virtual root, whose mapping nobody here hears of, are always drawn.
    running_reshape_fn = reshape_fn;
    follow_visibility(dpy, window);

    RestartClock clock = {time(nullptr), 0};
    init_fn(mi);
    if (mi->picture_in_back) {
        XWindowAttributes now;
        XGetWindowAttributes(dpy, window, &now);
        XSelectInput(dpy, window, now.your_event_mask | ExposureMask);
    }
    for (;;) {
        if (window_hidden_p()) wait_while_hidden(mi, reshape_fn);
        draw_fn(mi);
        XSync(dpy, False);
        vandle_handle_events(mi, reshape_fn);
        if (mi->delay) wait_handling_events(mi, reshape_fn, (unsigned long)mi->delay);
        mi->delay = configured_delay;
        if (!release_fn || !vandle_restart_due(mi, &clock)) continue;
        release_fn(mi);
        init_fn(mi);
        XSync(dpy, False);
    }
}
