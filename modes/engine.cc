// The engine scene: a running four-cylinder engine, and the program's mode entry.
#include "modes/engine.h"

#include <GL/glu.h>

#include <cmath>
#include <cstdlib>
#include <iterator>

#include "shell/fps.h"
#include "shell/vandle-gl.h"
#include "shell/vandle.h"
#include "support/fatal.h"
#include "support/yarandom.h"

// ---- Program identity, options and defaults ----

const char *progclass = PROGRAM_CLASS; // its class in programs.txt, given by the build

const char *app_defaults = "*delay:       10000       \n"
                           "*showFPS:       False       \n"
                           "*move:       True       \n"
                           "*spin:       True       \n"
                           "*rotatespeed:      1\n";

// init_engine reads move and spin to choose the camera and the random speeds, and engine_frame
// reads them again each frame.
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
// Eight rasteriser threads (fewer on fewer processors): on 15 processors the frames come as
// fast as with Mesa's own one per processor, for less CPU; with fewer, the frames come slower.
ModeOptionSet vandle_opts = {int(std::size(opts)), opts, int(std::size(vars)), vars, 8};

// The release function is not passed here: init_engine stores free_engine in mi->free_scene
// instead.
void kalimo(const Platform *platform) {
    vandle_kalimo(platform, false, false, false, false, init_engine, draw_engine, reshape_engine,
                  nullptr);
}

// ---- Animation ----

static const float lightpos[4] = {7, 7, 12, 1}, light_sp[4] = {0.8f, 0.8f, 0.8f, 0.5f};
// clang-format off
static const float
    /* colour      red  green blue alpha */
    red[4]      = {1,   0,    0,   1},
    green[4]    = {0,   1,    0,   1},
    blue[4]     = {0,   0,    1,   1},
    white[4]    = {1,   1,    1,   1},
    yellow_t[4] = {1,   1,    0,   0.4f};
// clang-format on
static void set_material(const float *color) {
    // With lighting on, the colour comes from the material, and the diffuse alpha becomes the
    // fragment's alpha; that is how yellow_t's 0.4 reaches the blending of the casing.
    glMaterialfv(GL_FRONT, GL_AMBIENT_AND_DIFFUSE, color);
}

// Piston pin height, rod length and rod tilt for throw 1 and rod 5, per whole degree.
static void make_kinematics(EngineState *e) {
    // Reads sin_table and cos_table, so make_tables must have run. The range passes 360 because
    // engine_frame looks up crank_angle + 180, which reaches 530.
    for (int i = 0; i <= 720; i++) {
        float si = sin_table[i], ci = cos_table[i];
        // The root and the arcsine in double precision, each result rounded once when stored.
        float radicand = 25 - si * si;
        // The radicand stays between 24 and 25, so the root is always real. Height is 5 + 1 = 6 at
        // 0 degrees, about 4.9 at 90 and 5 - 1 = 4 at 180.
        e->height_table[i] = std::sqrt(double(radicand)) + ci;
        float h = e->height_table[i];
        // The sine terms cancel, so this comes to 5 at every angle, apart from rounding.
        e->rodlen_table[i] = std::sqrt(si * si + (ci - h) * (ci - h));
        // The tilt follows the sine's sign: about -11.5 at 90 degrees, 0 at 180 and +11.5 at 270.
        e->tilt_table[i] = -(std::asin(double(si / 5)) * 57.0);
    }
    e->tables_done = 721;
}

// One drifting offset: the double-precision sine of the phase before it advances.
static double drift(float &phase, float step, double scale) {
    double pos = std::sin(double(phase)) * scale;
    phase += step;
    // One subtraction is enough, since init_engine keeps every step below 0.034 radians.
    if (phase >= 2 * M_PI) phase -= 2 * M_PI;
    return pos;
}

void engine_frame(EngineState *e) {
    const float *viewer = e->viewer, *lookat = e->lookat;
    int &crank_angle = e->crank_angle;
    glEnable(GL_LIGHTING);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    gluLookAt(viewer[0], viewer[1], viewer[2], lookat[0], lookat[1], lookat[2], 0, 1, 0);
    glPushMatrix();
    // GL transforms the light position by the matrix in force at this call. Set after the camera
    // but before drift and spin, the light stays fixed in the scene while the engine moves beneath
    // it.
    glLightfv(GL_LIGHT0, GL_POSITION, lightpos);
    glLightfv(GL_LIGHT0, GL_SPECULAR, light_sp);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, light_sp);

    if (move) {
        e->pos_x = drift(e->phase_x, e->step_x, 15);
        e->pos_y = drift(e->phase_y, e->step_y, 15);
        // The offset runs from -20 to 0, so the engine only drifts away from its starting depth,
        // never closer to the viewer.
        e->pos_z = drift(e->phase_z, e->step_z, 10) - 10;
        glTranslatef(e->pos_x, e->pos_y, e->pos_z);
    }
    if (spin) glRotatef(e->spin_angle, e->axis_x, e->axis_y, e->axis_z);
    // Being the last of the three transforms, this reaches the vertices first: it puts x = 5,
    // about the middle of the four cylinders, on the spin axis.
    glTranslatef(-5, 0, 0);
    if (spin) {
        e->spin_angle += e->spin_speed;
        // Speeds stay within 4 degrees a frame, so one turn added or removed brings the angle back
        // in range: 362 becomes 2.
        if (e->spin_angle > 360 || e->spin_angle < -360)
            e->spin_angle += e->spin_angle > 0 ? -360 : 360;
        // On about one frame in five a new speed is drawn, from -4 up to just under 4; a negative
        // one reverses the spin. The axis is redrawn by a separate chance.
        if (ya_random() % 5 == 4) e->spin_speed = (ya_random() % 1000) / 125.0f - 4;
        if (ya_random() % 5 == 4) {
            e->axis_x = (ya_random() % 100) / 100.0f;
            e->axis_y = (ya_random() % 100) / 100.0f;
            e->axis_z = (ya_random() % 100) / 100.0f;
        }
    }

    glPushMatrix();
    glRotatef(crank_angle, 1, 0, 0);
    glCallList(e->shaft_list);
    glPopMatrix();

    if (!e->tables_done) make_kinematics(e);
    const float *height_table = e->height_table, *rodlen_table = e->rodlen_table,
                *tilt_table = e->tilt_table;
    // The angle half a turn away, kept within the tables: 0 gives 180, 180 gives 360 and 190 gives
    // 10.
    int o = crank_angle <= 180 ? crank_angle + 180 : crank_angle - 180;
    float s = sin_table[crank_angle], c = cos_table[crank_angle];
    set_material(white);

    // clang-format off
    static const struct { float x; bool opposite; } pistons[] = {
        /* x     opposite */
        {0,      false},
        {3.2f,   true},
        {6.5f,   false},
        {9.8f,   true},
    };
    // clang-format on
    for (const auto &p : pistons) {
        glPushMatrix();
        glTranslatef(p.x, height_table[p.opposite ? o : crank_angle] - 0.3f, 0);
        glCallList(e->piston_list);
        glPopMatrix();
    }

    // The quarter turn about z maps local (x, y) to (-y, x), so local x becomes height and these
    // negated values land above the pistons: (8.5, -3.2) goes to (3.2, 8.5).
    static const float plug_y[4] = {0, -3.2f, -6.5f, -9.8f};
    glPushMatrix();
    glRotatef(90, 0, 0, 1);
    set_material(red);
    for (float y : plug_y)
        cylinder(e, 8.5f, y, 0, 0.5f, 0.4f, 0.3f, 1, 0, 360);
    set_material(white);
    for (float y : plug_y)
        cylinder(e, 8.0f, y, 0, 0.5f, 0.2f, 0.2f, 1, 0, 360);
    set_material(white);
    for (float y : plug_y)
        cylinder(e, 9.0f, y, 0, 1.0f, 0.15f, 0.15f, 1, 0, 360);
    glPopMatrix();

    bool first = crank_angle == 0;
    // Flipping once a turn makes the firing cycle last two turns. From a fresh state the flashes
    // come at x = 6.5, 9.8, 0 and 3.2, half a turn apart, each when its piston is at the top.
    if (first) e->firing_pair = 1 - e->firing_pair;
    float fa = e->firing_pair ? 6.5f : 0, fb = e->firing_pair ? 9.8f : 3.2f;
    if (first)
        boom(e, fa, 8.0f, 1);
    else if (crank_angle == 180)
        boom(e, fb, 8.0f, 1);
    if (crank_angle < 180)
        boom(e, fa, 8.0f, 0);
    else if (crank_angle < 360)
        boom(e, fb, 8.0f, 0);

    set_material(blue);
    glPushMatrix();
    // The pins circle the shaft at radius 1, two at (c, s) and two directly opposite, in step with
    // the rotation given to shaft_list.
    cylinder(e, -0.8f, c, s, 1.6f, 0.3f, 0.3f, 1, 0, 365);
    cylinder(e, 5.7f, c, s, 1.7f, 0.3f, 0.3f, 1, 0, 365);
    cylinder(e, 2.4f, -c, -s, 1.7f, 0.3f, 0.3f, 1, 0, 365);
    cylinder(e, 9.0f, -c, -s, 1.7f, 0.3f, 0.3f, 1, 0, 365);
    glPopMatrix();

    float rod = rodlen_table[crank_angle];
    glPushMatrix();
    glRotatef(90, 0, 0, 1);
    glRotatef(tilt_table[crank_angle], 0, -1, 0);
    cylinder(e, c, 0, s, rod, 0.2f, 0.2f, 0, 0, 365);
    cylinder(e, c, -6.4f, s, rod, 0.2f, 0.2f, 0, 0, 365);
    glPopMatrix();
    glPushMatrix();
    glRotatef(90, 0, 0, 1);
    // Half a turn on, the sine changes sign, so this pair leans the other way. The length needs no
    // second lookup, being the same at every angle.
    glRotatef(tilt_table[crank_angle + 180], 0, -1, 0);
    cylinder(e, -c, -3.2f, -s, rod, 0.2f, 0.2f, 0, 0, 365);
    cylinder(e, -c, -9.7f, -s, rod, 0.2f, 0.2f, 0, 0, 365);
    glPopMatrix();

    // clang-format off
    static const float casing[8][6] = {
        /* x      y      z      w      h     d */
        {-1.0f,  8.3f,  1.0f,  12.0f, 0.2f, 2.0f},
        {-1.2f,  -0.5f, 1.0f,  0.2f,  9.0f, 2.0f},
        {1.4f,   3.0f,  1.0f,  0.6f,  5.3f, 2.0f},
        {4.4f,   3.0f,  1.0f,  1.0f,  5.3f, 2.0f},
        {7.7f,   3.0f,  1.0f,  0.8f,  5.3f, 2.0f},
        {10.8f,  -0.5f, 1.0f,  0.2f,  8.8f, 2.0f},
        {-1.0f,  2.8f,  1.0f,  12.0f, 0.2f, 0.2f},
        {-1.0f,  2.8f,  -1.0f, 12.0f, 0.2f, 0.2f},
    };
    // clang-format on
    set_material(yellow_t);
    glEnable(GL_BLEND);
    // The panes are drawn after the opaque parts and still tested against their depth, but write
    // none themselves, so one pane cannot hide another.
    glDepthMask(GL_FALSE);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    for (const auto &b : casing)
        Rect(b[0], b[1], b[2], b[3], b[4], b[5]);
    // Depth writes must be back on before the next frame, because glClear obeys this mask and
    // would otherwise leave the old depths in place.
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);

    // The step must divide 180 evenly: the flash starts only when the angle is exactly 0 or 180.
    // At 10 degrees a turn takes 36 frames.
    crank_angle += 10;
    if (crank_angle >= 360) crank_angle = 0;
    glPopMatrix();
    glFlush();
}

// ---- Mode entry points ----

EngineState *engine_of(ModeContext *mi) {
    return static_cast<EngineState *>(mi->scene);
}

// A scene that goes while others go on: its lists, then its state.
static void free_engine(ModeContext *mi) {
    EngineState *e = engine_of(mi);
    if (e->shaft_list) glDeleteLists(e->shaft_list, 1);
    if (e->piston_list) glDeleteLists(e->piston_list, 1);
    free(e);
    // Clearing the pointer makes a later init_engine allocate a new state rather than use the
    // freed one.
    mi->scene = nullptr;
}

void init_engine(ModeContext *mi) {
    mi->free_scene = free_engine;
    // A repeated call keeps the existing state, including the crank angle and kinematic tables.
    // The zeroed allocation matters: tables_done at 0 makes the first frame compute those tables.
    if (!mi->scene) {
        EngineState *fresh = (EngineState *)xcalloc(1, sizeof(EngineState));
        fresh->viewer[2] = 30;
        fresh->flash = flash_at_rest;
        mi->scene = fresh;
    }
    EngineState *e = engine_of(mi);
    e->spin_speed = e->step_z = e->step_y = e->step_x = 0;
    e->axis_z = e->axis_y = e->axis_x = 0;
    e->phase_x = e->spin_angle = 0;
    e->pos_z = e->pos_y = e->pos_x = 0;
    if (!move) {
        e->viewer[0] = 0, e->viewer[1] = 6, e->viewer[2] = 15;
        e->lookat[0] = 0, e->lookat[1] = 4, e->lookat[2] = 0;
    } else {
        // Radians per frame, from 0 to 0.0333: a draw of 500 gives 0.0167, or about 377 frames for
        // one full swing.
        e->step_x = (ya_random() % 1000) / 30000.0f;
        e->step_y = (ya_random() % 1000) / 30000.0f;
        e->step_z = (ya_random() % 1000) / 30000.0f;
    }
    if (spin) {
        e->spin_speed = (ya_random() % 1000) / 125.0f - 4;
        e->axis_x = (ya_random() % 100) / 100.0f;
        e->axis_y = (ya_random() % 100) / 100.0f;
        e->axis_z = (ya_random() % 100) / 100.0f;
    }

    e->gl_context = init_GL(mi);
    // Needs mi->scene and a GL context, so it follows both. It also stores the window size from
    // which cylinder takes its number of sides.
    reshape_engine(mi, mi->width, mi->height);

    glClearColor(0, 0, 0, 0);
    glShadeModel(GL_SMOOTH);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_NORMALIZE);

    make_tables();
    makeshaft(e);
    makepiston(e);
}

void reshape_engine(ModeContext *mi, int width, int height) {
    vandle_viewport(mi, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-1, 1, -1, 1, 1.5, 70);
    // engine_frame loads its identity and camera into whichever matrix is current, so leaving
    // projection mode selected would overwrite the frustum.
    glMatrixMode(GL_MODELVIEW);
    EngineState *e = engine_of(mi);
    e->win_h = height;
    e->win_w = width;
}

void draw_engine(ModeContext *mi) {
    EngineState *e = engine_of(mi);
    vandle_make_current(mi);
    engine_frame(e);
    // The frame rate is drawn over the finished scene and before the swap, so that it appears with
    // the same frame.
    if (mi->show_fps) do_fps(mi);
    glFinish();
    vandle_swap(mi);
}
