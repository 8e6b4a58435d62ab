// The engine scene: a running four-cylinder engine, and the program's mode entry.
#include "modes/engine.h"

#include "shell/vandle.h"

// ---- Program identity, options and defaults ----

const char *progclass = "Engine";

const char *app_defaults = "*delay:       10000       \n"
                           "*showFPS:       False       \n"
                           "*move:       True       \n"
                           "*spin:       True       \n"
                           "*rotatespeed:      1\n";

int rotatespeed, move, spin;

// clang-format off
static XrmOptionDescRec opts[] = {
    /* option           specifier               kind             value */
    {(char *)"-rotate-speed", (char *)".engine.rotatespeed", XrmoptionSepArg, (XPointer) "1"},
    {(char *)"-move",         (char *)".engine.move",        XrmoptionNoArg,  (XPointer) "true"},
    {(char *)"+move",         (char *)".engine.move",        XrmoptionNoArg,  (XPointer) "false"},
    {(char *)"-spin",         (char *)".engine.spin",        XrmoptionNoArg,  (XPointer) "true"},
    {(char *)"+spin",         (char *)".engine.spin",        XrmoptionNoArg,  (XPointer) "false"},
};

static ModeVariable vars[] = {
    /* address       name           class          default  type */
    {&rotatespeed,   "rotatespeed", "Rotatespeed", "1",     VAR_INT},
    {&move,          "move",        "Move",        "True",  VAR_BOOL},
    {&spin,          "spin",        "Spin",        "True",  VAR_BOOL},
};

// clang-format on
ModeOptionSet vandle_opts = {5, opts, 3, vars, nullptr};

void kalimo(Display *dpy, Window window) {
    vandle_kalimo(dpy, window, False, False, False, False, init_engine, draw_engine,
                  reshape_engine, nullptr);
}

// ---- Scene (placeholder until the scene lands) ----

void init_engine(ModeContext *) {}
void draw_engine(ModeContext *) {}
void reshape_engine(ModeContext *, int, int) {}
void release_engine(ModeContext *) {}
