// The pieces of a pipe: tubes, balls, bends, valves and gauges, drawn about the current origin.
#include <GL/gl.h>
#include <GL/glu.h>
#include <cmath>

#include "modes/pipeobjs.h"
#include "modes/pipes.h"

static void set_diffuse(const float *color) {
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, color);
}

// How far the farthest point of a stored model lies from its origin.
static float model_reach(const LwoObject &model) {
    float reach = 0;
    for (int i = 0; i < model.num_pnts; i++) {
        const float *p = model.pnts[i];
        reach = std::fmax(reach, std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]));
    }
    return reach;
}

// The bend's torus (a tube of radius 1/3 about a circle of radius 1/3) lies within 2/3 of its
// origin on every axis; the bolts and coins of a bolted bend are moved by (0, 1/3, 1/3) first.
float elbow_reach(int bolted) {
    static const float bolts = float(std::sqrt(2.0) / 3) +
                               std::fmax(model_reach(LWO_ElbowBolts), model_reach(LWO_ElbowCoins));
    return bolted && factory > 0 ? std::fmax(2.0f / 3, bolts) : 2.0f / 3;
}

// A valve or a gauge, turned about the cell's centre; the gauge's dial is moved up by 4/3.
float fitting_reach(void) {
    static const float reach = std::fmax(
        std::fmax(std::fmax(model_reach(LWO_BigValve), model_reach(LWO_Bolts3D)),
                  std::fmax(model_reach(LWO_PipeBetweenBolts), model_reach(LWO_GuageConnector))),
        std::fmax(std::fmax(model_reach(LWO_GuageHead), model_reach(LWO_GuageFace)),
                  1.33333f + model_reach(LWO_GuageDial)));
    return reach;
}

void MakeTube(int direction) {
    if (!(direction & 4))
        glRotatef(90.0f, (direction & 2) ? 0.0f : 1.0f, (direction & 2) ? 1.0f : 0.0f, 0.0f);
    glBegin(GL_QUAD_STRIP);
    for (float a = 0.0f; double(a) <= 2.0 * M_PI; a = float(double(a) + M_PI / 12.0)) {
        float c = float(cos(a) / 3.0), s = float(sin(a) / 3.0);
        glNormal3f(c, s, 0.0f);
        glVertex3f(c, s, 1.0f / 3.0f);
        glVertex3f(c, s, -1.0f / 3.0f);
    }
    glEnd();
}

void mySphere(float radius) {
    GLUquadricObj *quadric = gluNewQuadric();
    if (!quadric) return;
    gluQuadricDrawStyle(quadric, GLU_FILL);
    gluSphere(quadric, double(radius), 16, 16);
    gluDeleteQuadric(quadric);
}

// One corner of the bend: sweep angle s about z, angle t around the tube. The sines and
// cosines are single precision; the corner itself is worked out in double.
static void elbow_vertex(float cs, float ss, float ct, float st) {
    double r = ct * (1.0 / 3.0) + 1.0 / 3.0;
    glNormal3f(cs * ct, -ss * ct, st);
    glVertex3f(float(cs * r), float(-ss * r), float(st / 3.0));
}

void myElbow(ModeContext *mi, int bolted) {
    PipesState *pp = pipes_of(mi);
    const int sweep_steps = 7, tube_steps = 25;
    glBegin(GL_QUADS);
    for (int i = 0; i < sweep_steps; i++) {
        float s0 = float(i * 2 * M_PI / 25), s1 = float((i + 1) * 2 * M_PI / 25);
        float cs0 = float(cos(s0)), ss0 = float(sin(s0));
        float cs1 = float(cos(s1)), ss1 = float(sin(s1));
        for (int j = 0; j < tube_steps; j++) {
            float t0 = float(j * 2 * M_PI / 25), t1 = float((j + 1) * 2 * M_PI / 25);
            float ct0 = float(cos(t0)), st0 = float(sin(t0));
            float ct1 = float(cos(t1)), st1 = float(sin(t1));
            elbow_vertex(cs0, ss0, ct1, st1);
            elbow_vertex(cs1, ss1, ct1, st1);
            elbow_vertex(cs1, ss1, ct0, st0);
            elbow_vertex(cs0, ss0, ct0, st0);
        }
    }
    glEnd();
    if (factory > 0 && bolted) {
        glFrontFace(GL_CW);
        glPushMatrix();
        glRotatef(90.0f, 0.0f, 0.0f, -1.0f);
        glRotatef(90.0f, 0.0f, 1.0f, 0.0f);
        glTranslatef(0.0f, 1.0f / 3.0f, 1.0f / 3.0f);
        glCallList(pp->elbow_coins_list);
        set_diffuse(MaterialGray);
        glCallList(pp->elbow_bolts_list);
        set_diffuse(pp->material);
        glPopMatrix();
        glFrontFace(GL_CCW);
    }
}

void MakeShape(ModeContext *mi, int direction) {
    if (pipes_random_below(2) == 1) {
        if (!MakeGuage(mi, direction)) MakeTube(direction);
    } else {
        MakeValve(mi, direction);
    }
}

int MakeGuage(ModeContext *mi, int direction) {
    PipesState *pp = pipes_of(mi);
    if (direction == DIR_UP || direction == DIR_DOWN || !pp->neighbor_free[DIR_UP]) return 0;
    pp->cells[pp->x][pp->y + 1][pp->z] = 1;

    glFrontFace(GL_CW);
    glPushMatrix();
    if (direction == DIR_LEFT || direction == DIR_RIGHT) glRotatef(90.0f, 0.0f, 1.0f, 0.0f);
    glCallList(pp->pipe_between_bolts_list);
    set_diffuse(MaterialGray);
    glCallList(pp->bolts_list);
    glPopMatrix();

    glCallList(pp->guage_connector_list);

    glPushMatrix();
    glTranslatef(0.0f, 1.33333f, 0.0f);
    glRotatef(float(45 + pipes_random_below(270)), 0.0f, 0.0f, -1.0f);
    glCallList(pp->guage_dial_list);
    glPopMatrix();

    set_diffuse(pp->material);
    glCallList(pp->guage_head_list);
    set_diffuse(MaterialWhite);
    glCallList(pp->guage_face_list);
    set_diffuse(pp->material);
    glFrontFace(GL_CCW);
    return 1;
}

// The wheel's colour: never the pipe's own.
static const float *wheel_color(const float *pipe) {
    if (pipe == MaterialRed) return pipes_random_below(2) ? MaterialYellow : MaterialBlue;
    if (pipe == MaterialBlue) return pipes_random_below(2) ? MaterialRed : MaterialYellow;
    if (pipe == MaterialYellow) return pipes_random_below(2) ? MaterialBlue : MaterialRed;
    static const float *const any[3] = {MaterialRed, MaterialBlue, MaterialYellow};
    return any[pipes_random_below(3)];
}

void MakeValve(ModeContext *mi, int direction) {
    PipesState *pp = pipes_of(mi);
    switch (direction) {
    case DIR_UP:
    case DIR_DOWN:
        glRotatef(90.0f, 1.0f, 0.0f, 0.0f);
        glRotatef(float(pipes_random_below(3) * 90), 0.0f, 0.0f, 1.0f);
        break;
    case DIR_LEFT:
    case DIR_RIGHT:
        glRotatef(90.0f, 0.0f, -1.0f, 0.0f);
        glRotatef(float(int(pipes_random_below(3)) * 90 - 90), 0.0f, 0.0f, 1.0f);
        break;
    default:
        glRotatef(float(pipes_random_below(4) * 90), 0.0f, 0.0f, 1.0f);
        break;
    }
    glFrontFace(GL_CW);
    glCallList(pp->pipe_between_bolts_list);
    set_diffuse(MaterialGray);
    glCallList(pp->bolts_list);
    if (!mi->mono) set_diffuse(wheel_color(pp->material));
    glRotatef(float(pipes_random_below(90)), 1.0f, 0.0f, 0.0f);
    glCallList(pp->valve_list);
    set_diffuse(pp->material);
    glFrontFace(GL_CCW);
}
