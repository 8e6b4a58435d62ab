// Mode driver: the program's option table from a mode's options, and the run loop.
#include "shell/vandle.h"

#include <malloc.h>
#include <sched.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>
#include <algorithm>

#include "shell/fps.h"
#include "shell/platform.h"
#include "shell/vandle-gl.h"
#include "support/clock.h"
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

// The whole-number part (toward zero) of a real, held within the range of an int: a resource
// may read "1e99" or "nan".
static int whole_part(double x) {
    if (std::isnan(x)) return 0;
    if (x >= INT_MAX) return INT_MAX;
    if (x <= INT_MIN) return INT_MIN;
    return (int)x;
}

void vandle_read_common_resources(ModeContext *mi, void (*read_colors)(ModeContext *)) {
    mi->delay = get_integer_resource("delay", "Usecs");
    mi->cycles = get_integer_resource("cycles", "Int");
    mi->count = get_integer_resource("count", "Int");
    mi->size = get_integer_resource("size", "Int");
    mi->use3d = get_boolean_resource("use3d", "Boolean");
    mi->delta3d = whole_part(get_float_resource("delta3d", "Boolean"));
    if (read_colors) read_colors(mi);
    mi->wireframe = get_boolean_resource("wireframe", "Boolean");
    mi->show_fps = get_boolean_resource("showFPS", "Boolean");
    mi->use_shm = get_boolean_resource("useSHM", "Boolean");
    if (mi->delay < 0) mi->delay = 0;
    if (mi->delay > 100000000) mi->delay = 100000000;
}

// How long a scene whose frames are due at once draws on, where several run.
constexpr long long SLICE_NS = 1000000;

// The mode and the scenes that run it.
static struct RunState {
    const Platform *platform;
    ModeInitFn init_fn;
    ModeDrawFn draw_fn;
    ModeReshapeFn reshape_fn;
    ModeReleaseFn release_fn;
    ModeContext base; // what every scene starts from: the common resources
    std::vector<ModeContext *> scenes;
    ModeContext *drawing; // the scene whose frame is in hand
} run;

void vandle_resized(ModeContext *mi, int width, int height) {
    mi->width = width;
    mi->height = height;
    // A move, or a restacking, leaves the size as it was and nothing for the mode to do.
    if (!mi->reshape_fn || (width == mi->reshaped_width && height == mi->reshaped_height)) return;
    mi->reshaped_width = width;
    mi->reshaped_height = height;
    // The scene reshapes in its own context, also when its new size is heard after another's
    // frame.
    vandle_keep_current(mi);
    mi->reshape_fn(mi, width, height);
    if (run.drawing) vandle_keep_current(run.drawing);
}

void vandle_set_density(ModeContext *mi, int density) {
    mi->density = density;
    if (!mi->fps) return;
    vandle_keep_current(mi);
    fps_forget_font(mi);
    if (run.drawing) vandle_keep_current(run.drawing);
}

void vandle_usleep(ModeContext *mi, unsigned long usecs) {
    mi->rest_until_ns = monotonic_ns() + (long long)usecs * 1000;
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

ModeContext *vandle_add_scene(void *surface, int width, int height, int density,
                              const int *origin) {
    ModeContext *mi = new ModeContext(run.base);
    mi->surface = surface;
    if (origin) {
        mi->part_of_surface = true;
        mi->origin_x = origin[0];
        mi->origin_y = origin[1];
    }
    mi->width = width;
    mi->height = height;
    mi->density = density;
    run.scenes.push_back(mi);
    mi->restart = {time(nullptr), 0};
    mi->due_ns = 0;
    mi->rest_until_ns = -1;
    run.init_fn(mi);
    if (run.drawing) vandle_keep_current(run.drawing);
    // The scene's init took the first size itself.
    mi->reshape_fn = run.reshape_fn;
    mi->reshaped_width = mi->width;
    mi->reshaped_height = mi->height;
    run.platform->started(mi);
    return mi;
}

// Lets go of a scene: its state and its overlay's, with what they made in its GL context, the
// context itself, its surface.
static void let_go(ModeContext *mi) {
    run.scenes.erase(std::find(run.scenes.begin(), run.scenes.end(), mi));
    vandle_keep_current(mi);
    if (run.release_fn)
        run.release_fn(mi);
    else if (mi->free_scene)
        mi->free_scene(mi);
    else
        free(mi->scene);
    fps_forget_font(mi);
    vandle_destroy_context(mi);
    run.platform->drop(mi);
    delete mi;
    // What the scene's context took from the heap goes back to the system, not only to the
    // allocator's free lists, where the next scene's would lie beside it.
    malloc_trim(0);
    if (run.drawing) vandle_keep_current(run.drawing);
}

void vandle_remove_scene(ModeContext *mi) {
    if (mi == run.drawing)
        mi->removed = true;
    else
        let_go(mi);
}

int vandle_scene_count(void) {
    return int(run.scenes.size());
}

static bool in_run(const ModeContext *mi) {
    return std::find(run.scenes.begin(), run.scenes.end(), mi) != run.scenes.end();
}

// One frame of a scene, made current where several run: its next frame is due its delay after
// the end of this one's drawing (or when the rest it asked for ends), and the delay is set back
// to the configured one. False when the scene has gone with it.
static bool draw_frame(ModeContext *mi) {
    run.drawing = mi;
    vandle_keep_current(mi);
    mi->rest_until_ns = -1;
    mi->due_ns = -1;
    run.draw_fn(mi);
    run.drawing = nullptr;
    if (mi->removed) {
        let_go(mi);
        return false;
    }
    long long now = monotonic_ns();
    mi->due_ns = mi->rest_until_ns >= 0 ? mi->rest_until_ns : now + (long long)mi->delay * 1000;
    mi->rest_until_ns = -1;
    mi->delay = mi->configured_delay;
    return true;
}

void vandle_kalimo(const Platform *platform, bool writable_colors, bool uniform_colors,
                   bool smooth_colors, bool bright_colors, ModeInitFn init_fn, ModeDrawFn draw_fn,
                   ModeReshapeFn reshape_fn, ModeReleaseFn release_fn) {
    run.platform = platform;
    run.init_fn = init_fn;
    run.draw_fn = draw_fn;
    run.reshape_fn = reshape_fn;
    run.release_fn = release_fn;
    ModeContext &base = run.base;
    base = ModeContext{};
    base.platform = platform;
    base.density = 1;
    base.reshaped_width = base.reshaped_height = -1;
    platform->start(&base, writable_colors, uniform_colors, smooth_colors, bright_colors);
    base.configured_delay = base.delay;
    vandle_read_resources();
    platform->open();

    for (;;) {
        platform->wait_frame();
        // The scenes whose frames are due; then what they drew goes to the window system, and
        // the events that came are handled. A scene may end, or come, during another's frame.
        // Where several run, a scene whose next frame is due at once (a delay of 0, or frames
        // that take longer than it) draws on for a slice of time before the next scene's
        // context is made current: at each change of context the GL draws what the one before
        // had queued, a few pieces at a time for pipes' steps.
        std::vector<ModeContext *> drawn; // a scene for each frame it drew
        for (ModeContext *mi : std::vector<ModeContext *>(run.scenes)) {
            long long slice_end = monotonic_ns() + SLICE_NS;
            for (bool first = true;; first = false) {
                if (!in_run(mi) || !platform->ready(mi)) break;
                long long now = monotonic_ns();
                if (now < mi->due_ns || (!first && (run.scenes.size() < 2 || now >= slice_end)))
                    break;
                if (!draw_frame(mi)) break;
                drawn.push_back(mi);
            }
        }
        platform->flush();
        platform->handle_events();
        // Until the first frame due of the scenes that may draw (the platform may return sooner,
        // once another may draw too); when none may, the platform's wait_frame waits for one.
        long long next = -1;
        for (ModeContext *mi : run.scenes)
            if (platform->ready(mi) && (next < 0 || mi->due_ns < next)) next = mi->due_ns;
        long long left = next - monotonic_ns();
        if (next >= 0 && left > 0) platform->wait((unsigned long)((left + 999) / 1000));
        if (!release_fn) continue;
        // The restart rule counts the frames of each scene that drew.
        for (ModeContext *mi : std::vector<ModeContext *>(run.scenes)) {
            bool due = false;
            for (ModeContext *frame : drawn)
                if (frame == mi) due = vandle_restart_due(mi, &mi->restart) || due;
            if (!due) continue;
            vandle_keep_current(mi);
            release_fn(mi);
            init_fn(mi);
            platform->flush();
        }
    }
}
