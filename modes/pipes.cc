// The pipes scene: pipe systems growing through a grid, and the program's mode entry.
#include "modes/pipes.h"

#include <GL/glu.h>
#include <cstdlib>
#include <iterator>

#include "modes/pipeobjs.h"
#include "shell/vandle-gl.h"
#include "shell/vandle.h"
#include "support/fatal.h"
#include "support/yarandom.h"

// ---- Program identity, options and defaults ----

const char *progclass = PROGRAM_CLASS; // its class in programs.txt, given by the build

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

// clang-format on
// No rasteriser threads beside the program's own: a step's few small pieces cost less drawn
// there than handed out to threads, and are drawn sooner.
ModeOptionSet vandle_opts = {int(std::size(opts)), opts, int(std::size(vars)), vars, 0};

void kalimo(const Platform *platform) {
    vandle_kalimo(platform, false, false, false, false, init_pipes, draw_pipes, reshape_pipes,
                  nullptr);
}

// ---- State, colours and the cell grid ----

PipesState *pipes_of(ModeContext *mi) {
    return static_cast<PipesState *>(mi->scene);
}

// clang-format off
/*                              red   green blue  alpha */
const float MaterialRed[4]     = {0.7f, 0.0f, 0.0f, 1.0f};
const float MaterialGreen[4]   = {0.1f, 0.5f, 0.2f, 1.0f};
const float MaterialBlue[4]    = {0.0f, 0.0f, 0.7f, 1.0f};
const float MaterialCyan[4]    = {0.2f, 0.5f, 0.7f, 1.0f};
const float MaterialYellow[4]  = {0.7f, 0.7f, 0.0f, 1.0f};
const float MaterialMagenta[4] = {0.6f, 0.2f, 0.5f, 1.0f};
const float MaterialWhite[4]   = {0.7f, 0.7f, 0.7f, 1.0f};
const float MaterialGray[4]    = {0.2f, 0.2f, 0.2f, 1.0f};
// clang-format on

unsigned pipes_random_below(unsigned n) {
    return (ya_random() & 0x7fffffffu) % n;
}

void cell_position(double x, double y, double z, float pos[3]) {
    pos[0] = float(((x - 16) / 3) * 4);
    pos[1] = float(((y - 12) / 3) * 4);
    pos[2] = float(((z - 16) / 3) * 4);
}

// ---- Mode entry points ----

GLenum pipes_draw_buffer(const PipesState *pp) {
    if (pp->back_picture_p) return GL_BACK;
    return !pp->dbuf ? GL_FRONT : pp->dbuf_both_p ? GL_FRONT_AND_BACK : GL_BACK;
}

void init_pipes(ModeContext *mi) {
    if (!mi->scene) mi->scene = xcalloc(1, sizeof(PipesState));
    PipesState *pp = pipes_of(mi);
    pp->gl_context = init_GL(mi);
    GLboolean doublebuffer = GL_FALSE;
    glGetBooleanv(GL_DOUBLEBUFFER, &doublebuffer);
    pp->dbuf = dbuf_p && doublebuffer; // without a back buffer, straight to the window
    // The picture in the back buffer, shown in part; else, double-buffered, whether a swap
    // keeps it.
    unsigned given = vandle_back_buffer(mi, BACK_SHOWN_IN_PART | (pp->dbuf ? BACK_KEPT : 0u));
    pp->back_picture_p = (given & BACK_SHOWN_IN_PART) != 0;
    pp->dbuf_both_p = !pp->back_picture_p && pp->dbuf && !(given & BACK_KEPT);

    reshape_pipes(mi, mi->width, mi->height);
    pp->view_angle = rotatepipes ? float(pipes_random_below(180)) : -10.0f;
    pinit(mi, 1);

    if (factory > 0) {
        int wire = mi->wireframe;
        pp->valve_list = BuildLWO(wire, &LWO_BigValve);
        pp->bolts_list = BuildLWO(wire, &LWO_Bolts3D);
        pp->pipe_between_bolts_list = BuildLWO(wire, &LWO_PipeBetweenBolts);
        pp->elbow_bolts_list = BuildLWO(wire, &LWO_ElbowBolts);
        pp->elbow_coins_list = BuildLWO(wire, &LWO_ElbowCoins);
        pp->guage_head_list = BuildLWO(wire, &LWO_GuageHead);
        pp->guage_face_list = BuildLWO(wire, &LWO_GuageFace);
        pp->guage_dial_list = BuildLWO(wire, &LWO_GuageDial);
        pp->guage_connector_list = BuildLWO(wire, &LWO_GuageConnector);
    }
    pp->joint_style = (mi->count >= 1 && mi->count <= 4) ? mi->count : 1 + pipes_random_below(3);
    pp->pipes_per_screen = (mi->cycles >= 1 && mi->cycles <= 10) ? mi->cycles : 5;
    pp->max_steps = mi->size < 10 ? 10 : mi->size > 1000 ? 1000 : mi->size;
}

void reshape_pipes(ModeContext *mi, int width, int height) {
    PipesState *pp = pipes_of(mi);
    if (!pp) return;
    pp->height = height;
    pp->width = width;
    vandle_viewport(mi, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(65.0, double(width) / float(height), 0.1, 20.0);
    glMatrixMode(GL_MODELVIEW);
    // A new size brings new buffers, and the new depth buffer holds nothing of the old picture
    // (Mesa fills it with 0, nearer than any piece, so every piece would fail the depth test):
    // colour and depth start again empty, in every buffer that pieces go into, and the
    // screenful goes on over the whole window. The GL may bring in the buffers of the new size
    // only after the next flush or swap (Mesa's software rasteriser does, and where frames show
    // rectangles, only after a swap), so the clear is made again after one. Where the picture
    // lives in the back buffer alone, a swap shows it and the front buffer is never drawn into
    // (so the GL need not keep a front buffer of its own, of each size the window passes
    // through). The swap shows what the first clear left, never the old picture or what a new
    // buffer held; where frames show rectangles, the whole window is shown again after the
    // second clear.
    GLenum buffers = pipes_draw_buffer(pp);
    vandle_draw_buffer(mi, buffers);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (buffers == GL_BACK)
        vandle_swap(mi);
    else
        glFlush();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (pp->back_picture_p) {
        pipes_mark_window(pp);
        pipes_show(mi);
    }
}

void change_pipes(ModeContext *mi) {
    if (!pipes_of(mi)) return;
    vandle_make_current(mi);
    pinit(mi, 1);
}

void release_pipes(ModeContext *mi) {
    PipesState *pp = pipes_of(mi);
    if (!pp) return;
    vandle_make_current(mi);
    GLuint lists[] = {pp->valve_list,       pp->bolts_list,       pp->pipe_between_bolts_list,
                      pp->elbow_bolts_list, pp->elbow_coins_list, pp->guage_head_list,
                      pp->guage_face_list,  pp->guage_dial_list,  pp->guage_connector_list};
    for (GLuint list : lists)
        if (list) glDeleteLists(list, 1);
    free(pp);
    mi->scene = nullptr;
}
