// A window system under the run loop: where a scene draws, its first size, the waits, the events.
#pragma once

#include "shell/vandle.h"

struct GLDriver;

// One window system, as the run loop calls it. Its surfaces reach the driver through
// vandle_add_scene and vandle_remove_scene; events reach it from inside the waits and
// handle_events: a new size through vandle_resized, an exposed part of a picture kept in the back
// buffer through vandle_show_rect, the quit keys and the close request by ending the program.
struct Platform {
    const GLDriver *gl; // the GL driver for its surfaces
    // Reads the common resources into base (vandle_read_common_resources) with the platform's
    // colours, and gives it mono.
    void (*start)(ModeContext *base, bool writable_colors, bool uniform_colors, bool smooth_colors,
                  bool bright_colors);
    // Opens the surfaces there are now, a scene for each.
    void (*open)(void);
    // After a scene's init: what the platform follows of its surface from now on.
    void (*started)(ModeContext *mi);
    // Returns once some scene may draw a frame, handling events meanwhile: at once while the
    // window can be seen (X11), once the compositor has called back for a surface's last frame
    // (Wayland).
    void (*wait_frame)(void);
    // Whether the scene may draw a frame now.
    bool (*ready)(ModeContext *mi);
    // Waits usecs microseconds on the monotonic clock, handling each event as it arrives; may
    // return sooner, once a scene that could not draw when the wait began may (Wayland does).
    void (*wait)(unsigned long usecs);
    // Sends what the frames asked of the window system, and waits until it has taken it (X11).
    void (*flush)(void);
    // Handles the events that have come.
    void (*handle_events)(void);
    // The scene has let go of its surface: the platform frees it.
    void (*drop)(ModeContext *mi);
};
