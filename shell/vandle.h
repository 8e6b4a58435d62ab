// Mode driver: the record handed to a mode, the mode's options, and the run loop.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <ctime>

struct ModeContext {
    Display *display;
    Window window;
    Bool on_root;
    int ncolors;
    unsigned long *pixels;
    XColor *colors;
    Bool writable;
    unsigned long white_pixel;
    unsigned long black_pixel;
    XWindowAttributes attributes;
    GC gc;
    int delay;
    int cycles;
    int count;
    int size;
    Bool use3d;
    unsigned long left3d;
    unsigned long right3d;
    unsigned long both3d;
    unsigned long none3d;
    int delta3d;
    Bool wireframe;
    Bool show_fps;
    Bool use_shm;
    // Set by a mode's init when the whole picture stays in the back buffer and frames show only
    // parts of it: the driver then shows the parts of the window that come back into view
    // (Expose) again from there.
    Bool picture_in_back;
};

// Variable type codes.
enum { VAR_STRING = 0, VAR_FLOAT = 1, VAR_INT = 2, VAR_BOOL = 3 };

struct ModeVariable {
    void *address;
    const char *name;
    const char *class_name;
    const char *default_value;
    int type;
};

struct OptionHelp {
    const char *option;
    const char *description;
};

struct ModeOptionSet {
    int option_count;
    XrmOptionDescRec *option_table;
    int variable_count;
    ModeVariable *variable_table;
    OptionHelp *help_table;
    // Threads for Mesa's software rasteriser (LP_NUM_THREADS) where the user has not chosen,
    // at most one per processor the program may run on; -1 leaves the GL's own count (one per
    // processor), 0 has it draw in the program's own thread alone.
    int raster_threads = -1;
};

typedef void (*ModeInitFn)(ModeContext *);
typedef void (*ModeDrawFn)(ModeContext *);
typedef void (*ModeReshapeFn)(ModeContext *, int width, int height);
typedef void (*ModeReleaseFn)(ModeContext *);

// Supplied by each program.
extern ModeOptionSet vandle_opts;
extern const char *app_defaults;

// The program's option rows and default lines, built by pre_merge_options.
enum { VANDLE_TABLE_SIZE = 100 };
extern XrmOptionDescRec options[VANDLE_TABLE_SIZE];
extern char *defaults[VANDLE_TABLE_SIZE];

void pre_merge_options(void);
void vandle_read_resources(void);
// Gives the software rasteriser the mode's thread count, unless the user set LP_NUM_THREADS;
// made before the GL library loads its driver, which reads the count once (hardware drivers
// ignore it).
void vandle_set_raster_threads(void);

// With a null display the mode runs on Wayland (wayland_open has connected), where there is no
// colormap: the colours are black and white, and the pixel resources are not read.
[[noreturn]] void vandle_kalimo(Display *dpy, Window window, Bool writable_colors,
                                Bool uniform_colors, Bool smooth_colors, Bool bright_colors,
                                ModeInitFn init_fn, ModeDrawFn draw_fn, ModeReshapeFn reshape_fn,
                                ModeReleaseFn release_fn);
void vandle_handle_events(ModeContext *mi, ModeReshapeFn reshape_fn);
// Waits usecs microseconds on a monotonic clock, handling the window's events the moment they
// arrive, as between frames (reshape, quit keys, the bell, the close request). A mode that
// pauses inside its callbacks waits with it.
void vandle_usleep(ModeContext *mi, unsigned long usecs);

// The periodic restart of a mode with a release callback: the run's start (whole seconds of the
// system clock) and the frames drawn since.
struct RestartClock {
    time_t start;
    int frame;
};
// Counts a frame; true when the mode is to be released and started again now (the clock then
// starts again from now).
bool vandle_restart_due(ModeContext *mi, RestartClock *clock);
