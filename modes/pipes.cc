// The pipes scene: pipe systems growing through a grid, and the program's mode entry.
#include "modes/pipes.h"

#include "shell/vandle.h"

// ---- Program identity, options and defaults ----

const char *progclass = "Pipes";

const char *app_defaults = "*delay:\t\t100     \n"
                           "*count:\t\t2       \n"
                           "*cycles:\t\t5       \n"
                           "*size:\t\t\t500     \n"
                           "*showFPS:      False   \n"
                           "*fpsSolid:     True    \n"
                           "*fisheye:\t\tTrue    \n"
                           "*tightturns:\tFalse   \n"
                           "*doubleBuffer:\tTrue    \n"
                           "*rotatepipes:\tTrue    \n";

int factory, fisheye, tightturns, rotatepipes, dbuf_p;

// clang-format off
static XrmOptionDescRec opts[] = {
    /* option          specifier                    kind             value */
    {(char *)"-factory",     (char *)".pipes.factory",      XrmoptionSepArg, nullptr},
    {(char *)"-fisheye",     (char *)".pipes.fisheye",      XrmoptionNoArg,  (XPointer) "on"},
    {(char *)"+fisheye",     (char *)".pipes.fisheye",      XrmoptionNoArg,  (XPointer) "off"},
    {(char *)"-tightturns",  (char *)".pipes.tightturns",   XrmoptionNoArg,  (XPointer) "on"},
    {(char *)"+tightturns",  (char *)".pipes.tightturns",   XrmoptionNoArg,  (XPointer) "off"},
    {(char *)"-rotatepipes", (char *)".pipes.rotatepipes",  XrmoptionNoArg,  (XPointer) "on"},
    {(char *)"+rotatepipes", (char *)".pipes.rotatepipes",  XrmoptionNoArg,  (XPointer) "off"},
    {(char *)"-db",          (char *)".pipes.doubleBuffer", XrmoptionNoArg,  (XPointer) "on"},
    {(char *)"+db",          (char *)".pipes.doubleBuffer", XrmoptionNoArg,  (XPointer) "off"},
};

static ModeVariable vars[] = {
    /* address     name            class           default  type */
    {&factory,     "factory",      "Factory",      "2",     VAR_INT},
    {&fisheye,     "fisheye",      "Fisheye",      "True",  VAR_BOOL},
    {&tightturns,  "tightturns",   "Tightturns",   "False", VAR_BOOL},
    {&rotatepipes, "rotatepipes",  "Rotatepipes",  "True",  VAR_BOOL},
    {&dbuf_p,      "doubleBuffer", "DoubleBuffer", "False", VAR_BOOL},
};

static OptionHelp desc[] = {
    /* option            description */
    {"-factory num",     "how much extra equipment in pipes (0 for none)"},
    {"-/+fisheye",       "turn on/off zoomed-in view of pipes"},
    {"-/+tightturns",    "turn on/off tight turns"},
    {"-/+rotatepipes",   "turn on/off pipe system rotation per screenful"},
    {"-/+db",            "turn on/off double buffering"},
};

// clang-format on
ModeOptionSet vandle_opts = {9, opts, 5, vars, desc};

void kalimo(Display *dpy, Window window) {
    vandle_kalimo(dpy, window, False, False, False, False, init_pipes, draw_pipes, reshape_pipes,
                  nullptr);
}

// ---- Scene (placeholder until the scene lands) ----

PipesState *pipes;
void init_pipes(ModeContext *) {}
void draw_pipes(ModeContext *) {}
void reshape_pipes(ModeContext *, int, int) {}
void change_pipes(ModeContext *) {}
void release_pipes(ModeContext *) {}
