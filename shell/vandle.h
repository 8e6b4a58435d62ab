// Mode driver: the record handed to a scene, the mode's options, and the run loop.
#pragma once

#include <X11/Xresource.h> // the option rows of a mode's table

#include <ctime>

struct Platform;
struct GLContextHolder;
struct FpsState;

// The periodic restart of a mode with a release callback: the run's start (whole seconds of the
// system clock) and the frames drawn since.
struct RestartClock {
    time_t start;
    int frame;
};

// One running scene: what it is given, and where its own state lives. The same on every window
// system; the platform keeps the window system's handles in its own record (surface). A process
// runs one scene for each surface its platform draws on.
struct ModeContext {
    int width, height; // of the scene's drawing area, in pixels
    int density;       // pixels to the compositor's unit of size: 1, or an output's scale
    // Where the scene's area lies in its surface, in GL window coordinates (origin bottom left),
    // when it covers only part of it (a monitor of a root window that spans several).
    bool part_of_surface;
    int origin_x, origin_y;
    int delay; // microseconds to wait after this frame; set back after each frame
    int cycles;
    int count;
    int size;
    int use3d;
    int delta3d;
    int wireframe;
    int show_fps;
    int use_shm;
    int mono; // black and white alone
    // Set by vandle_back_buffer when the whole picture stays in the back buffer and frames show
    // only parts of it: the driver then shows the parts of the window that come back into view
    // again from there.
    int picture_in_back;

    void *scene; // the scene's own state, made by its init
    // Where the mode has no release callback: frees the scene's state, and what it made in the
    // GL context, when the scene goes while others go on; null: free(scene).
    void (*free_scene)(ModeContext *);
    FpsState *fps;       // the frame-rate overlay's state, made by its first frame
    GLContextHolder *gl; // the context init_GL made for this scene
    const Platform *platform;
    void *surface; // the platform's record of where this scene draws
    // The size the reshape callback was last given (-1 before the first), and the callback.
    int reshaped_width, reshaped_height;
    void (*reshape_fn)(ModeContext *, int width, int height);
    int configured_delay; // the delay as the resources gave it
    RestartClock restart;
    bool removed; // its surface has gone; the driver lets go of it after the frame in hand
    // When its next frame is due, on the monotonic clock (nanoseconds): its delay after the end
    // of its last frame's drawing, or the end of the rest that frame asked for (vandle_usleep);
    // -1 while its frame is in hand.
    long long due_ns;
    long long rest_until_ns; // the rest asked for during the frame in hand, or -1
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

struct ModeOptionSet {
    int option_count;
    XrmOptionDescRec *option_table;
    int variable_count;
    ModeVariable *variable_table;
    // Threads for Mesa's software rasteriser (LP_NUM_THREADS) where the user has not chosen,
    // at most one per processor the program may run on; -1 leaves the GL's own count (one per
    // processor), 0 has it draw in the program's own thread alone.
    int raster_threads = -1;
};

typedef void (*ModeInitFn)(ModeContext *);
typedef void (*ModeDrawFn)(ModeContext *);
typedef void (*ModeReshapeFn)(ModeContext *, int width, int height);
typedef void (*ModeReleaseFn)(ModeContext *);

// Supplied by each program: its options and defaults, and its mode entry, which the start-up
// calls with the platform it opened and which hands it on to vandle_kalimo with the scene's
// callbacks.
extern ModeOptionSet vandle_opts;
extern const char *app_defaults;
void kalimo(const Platform *platform);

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

// Runs the mode on the platform that the start-up opened, for ever: the platform's start (the
// colours, on X11, and the common resources), the mode's variables, and a scene for each surface
// the platform opens, each made by init_fn; then for ever: wait until a scene may draw; draw_fn
// for each scene that may and whose frame is due, its next frame due its own delay after it;
// flush, the events; wait, handling events, until the next scene's frame is due; the restart
// rule. Each scene keeps its own time: one scene's delay or rest holds no other.
// Of C linkage, so that a benchmark can stand between a program's mode entry and it.
extern "C" [[noreturn]] void vandle_kalimo(const Platform *platform, bool writable_colors,
                                           bool uniform_colors, bool smooth_colors,
                                           bool bright_colors, ModeInitFn init_fn,
                                           ModeDrawFn draw_fn, ModeReshapeFn reshape_fn,
                                           ModeReleaseFn release_fn);

// Reads the resources common to every mode into mi, in their order, the delay clamped to 0 ..
// 100 s; between "delta3d" and "wireframe", read_colors (may be null) reads the platform's
// colour resources.
void vandle_read_common_resources(ModeContext *mi, void (*read_colors)(ModeContext *));
// For the platforms: a new surface of that size and density gets a scene, which init_fn starts
// at once (and the platform's started after it); the scene of a surface that has gone is let
// go of (its GL context, its state, then the platform's drop), after the frame in hand.
// origin, when not null, is where the scene's area lies in a surface larger than it (GL
// coordinates, origin_x and origin_y).
ModeContext *vandle_add_scene(void *surface, int width, int height, int density,
                              const int *origin = nullptr);
void vandle_remove_scene(ModeContext *mi);
// The scene's surface has a new density: the overlay's font is made anew for it.
void vandle_set_density(ModeContext *mi, int density);
// How many scenes there are.
int vandle_scene_count(void);
// The scene's drawing area has this size now: the reshape callback hears of it, unless it
// was the size the scene last had (its init takes the first).
void vandle_resized(ModeContext *mi, int width, int height);
// The scene rests for usecs microseconds on the monotonic clock from now: asked for in its draw
// callback, its next frame comes when the rest ends (not its delay after this frame), and that
// frame goes on where the mode left off. Returns at once: the other scenes draw on meanwhile,
// and the window system's events are handled the moment they arrive (reshape, quit keys, the
// bell, the close request). With one scene, that is a wait of usecs after this frame.
void vandle_usleep(ModeContext *mi, unsigned long usecs);

// Counts a frame; true when the mode is to be released and started again now (the clock then
// starts again from now).
bool vandle_restart_due(ModeContext *mi, RestartClock *clock);
