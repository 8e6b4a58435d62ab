// A window system under the run loop: where a scene draws, its first size, the waits, the events.
#pragma once

#include "shell/vandle.h"

struct GLDriver;

// One window system, as the run loop calls it. Events reach the driver from inside the waits
// and handle_events: a new size through vandle_resized, an exposed part of a picture kept in the
// back buffer through vandle_show_rect, the quit keys and the close request by ending the
// program.
struct Platform {
    const GLDriver *gl; // the GL driver for its surfaces
    // Makes the scene's surface (mi->surface), gives mi its first size and mono, and reads
    // the common resources (vandle_read_common_resources) with the platform's colours.
    void (*start)(ModeContext *mi, bool writable_colors, bool uniform_colors, bool smooth_colors,
                  bool bright_colors);
    // After the scene's init: the scene's first size through vandle_resized where it differs,
    // and what the platform follows of the surface from now on.
    void (*started)(ModeContext *mi);
    // Returns once a frame may be drawn: at once while the surface can be seen (X11), once the
    // compositor has called back for the frame last shown (Wayland); handles events meanwhile.
    void (*wait_frame)(ModeContext *mi);
    // Waits usecs microseconds on the monotonic clock, handling each event as it arrives.
    void (*wait)(ModeContext *mi, unsigned long usecs);
    // Sends what the frame asked of the window system, and waits until it has taken it (X11).
    void (*flush)(ModeContext *mi);
    // Handles the events that have come.
    void (*handle_events)(ModeContext *mi);
};
