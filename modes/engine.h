// The engine scene: geometry kit, crankshaft and pistons, animation and mode entry.
#pragma once

#include <GL/gl.h>

#include "shell/vandle-gl.h"
#include "shell/vandle.h"

struct EngineState;

// Geometry kit. The sine and cosine of each whole degree from 0 to 720, made by make_tables.
extern float sin_table[721], cos_table[721];
void make_tables(void);
// A cylinder along x, with as many sides as the engine's window is large (e->win_w, e->win_h).
void cylinder(const EngineState *e, float x, float cy, float cz, float length, float radius,
              float inner_radius, int kind, int start_angle, int end_angle);
void normal(const float *p1, const float *p2, const float *p3, float *nx, float *ny, float *nz);
void Rect(float x, float y, float z, float w, float h, float d);
void circle(float radius, int spare, int half);
void ring(float radius_a, float radius_b, int segments);

// Crankshaft and piston lists, and the firing flash.
struct FlashState {
    float color[4];
    float pos[4];
    float size;
    int time;
    float width;
};
constexpr FlashState flash_at_rest = {{0, 0, 0, 0.9f}, {0, 0, 0, 1}, 0, 0, 0};
void makeshaft(EngineState *e);
void makepiston(EngineState *e);
void CrankBit(float x, float y, float z);
void boom(EngineState *e, float x, float y, int fire);

// Animation: the state of one engine (mi->scene).
struct EngineState {
    GLContextHolder *gl_context;
    float pos_x, pos_y, pos_z;
    float step_x, step_y, step_z;
    float phase_x, phase_y, phase_z;
    float axis_x, axis_y, axis_z;
    float spin_angle;
    float spin_speed;
    float viewer[3], lookat[3];
    int crank_angle, firing_pair;
    FlashState flash;
    GLuint shaft_list, piston_list; // names of the two lists, as the GL handed them out
    int win_w, win_h;
    // Piston pin height, rod length and rod tilt per whole degree, made by the first frame.
    float height_table[721], rodlen_table[721], tilt_table[721];
    int tables_done; // entries of the kinematic tables computed so far
};
extern int rotatespeed, move, spin;

// The engine of the scene.
EngineState *engine_of(ModeContext *mi);
void init_engine(ModeContext *mi);
void draw_engine(ModeContext *mi);
void reshape_engine(ModeContext *mi, int width, int height);
// One frame of the scene with the current GL context; draw_engine calls it.
void engine_frame(EngineState *e);
