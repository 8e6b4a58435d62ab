// The pipes scene: state, pieces, growth, drawing and mode entry.
#pragma once

#include <GL/gl.h>

#include "shell/vandle-gl.h"
#include "shell/vandle.h"

enum { GRID_X = 33, GRID_Y = 25, GRID_Z = 33 };
enum { DIR_UP, DIR_DOWN, DIR_LEFT, DIR_RIGHT, DIR_NEAR, DIR_FAR };
enum { JOINT_BALL = 1, JOINT_BOLTED_ELBOW = 2, JOINT_ELBOW = 3, JOINT_CYCLE = 4 };

struct PipesState {
    int height;
    int width;
    int cells[GRID_X][GRID_Y][GRID_Z];
    int color_uses[7];
    int neighbor_free[6];
    int free_count;
    int direction;
    int last_direction;
    int pipe_number;
    int steps;
    int x, y, z;
    int pipes_per_screen;
    int joint_style;
    int max_steps;
    int steps_since_turn;
    const float *material;
    float view_angle;
    GLuint valve_list, bolts_list, pipe_between_bolts_list, elbow_bolts_list, elbow_coins_list,
        guage_head_list, guage_face_list, guage_dial_list, guage_connector_list;
    GLContextHolder *gl_context;
    // The whole picture stays in the back buffer, and each frame shows only the part of the
    // window that it drew, with or without -db: where the window has a back buffer and the
    // window system can show a part of it. Decided once when the scene starts; otherwise the
    // scene draws into the front buffer and flushes, or with -db into the back buffer and swaps.
    int back_picture_p;
    // Drawing is double-buffered: -db, where the window has a back buffer.
    int dbuf;
    // Double-buffered drawing goes into both buffers, because the swap does not keep the back
    // buffer's picture (or the platform gives no sign that it does); decided once when the scene
    // starts, where back_picture_p is not set.
    int dbuf_both_p;
    // The part of the window drawn into since a frame last showed it, in GL window coordinates
    // (empty when x0 >= x1 or y0 >= y1); kept where frames show only what they drew.
    struct {
        int x0, y0, x1, y1;
    } unshown;
    // The screenful is full and the scene rests before the next: the frame after the rest draws
    // the last end ball and starts the next screenful, with the matrix of the frame before it.
    int resting;
};
// The pipes of the scene.
PipesState *pipes_of(ModeContext *mi);

extern const float MaterialRed[4], MaterialGreen[4], MaterialBlue[4], MaterialCyan[4],
    MaterialYellow[4], MaterialMagenta[4], MaterialWhite[4], MaterialGray[4];
extern int factory, fisheye, tightturns, rotatepipes, dbuf_p;

unsigned pipes_random_below(unsigned n); // "a random number below n"

// Where cell (x, y, z) lies in model space; a half-integer gives a midpoint between cells.
void cell_position(double x, double y, double z, float pos[3]);

// The buffers that pieces go into: the front, the back, or both.
GLenum pipes_draw_buffer(const PipesState *pp);

// What a frame shows (modes/pipes_show.cc). The marks add to the part of the window drawn into
// since it was last shown: all of it; a rectangle in GL window coordinates; or what lies within
// `reach` of the current origin on each axis, projected through the current matrices, with a
// pixel of margin.
void pipes_mark_window(PipesState *pp);
void pipes_mark_rect(PipesState *pp, int x, int y, int width, int height);
void pipes_mark_reach(PipesState *pp, float reach);
// Shows what was marked (without back_picture_p, flushes, and swaps with -db) and forgets it.
void pipes_show(ModeContext *mi);

// Start cells tried before a crowded screenful is given up for a fresh one.
enum { START_TRIES = 100000 };

// Pieces, and how far from their origin they reach on any axis: tubes and balls by their size,
// bends and fittings (valves and gauges, their bolts) by their shape and stored models.
constexpr float tube_reach = 1.0f / 3;
float elbow_reach(int bolted);
float fitting_reach(void);
void MakeTube(int direction);
void mySphere(float radius);
void myElbow(ModeContext *mi, int bolted);
void MakeShape(ModeContext *mi, int direction);
int MakeGuage(ModeContext *mi, int direction);
void MakeValve(ModeContext *mi, int direction);

// Growth and drawing.
void FindNeighbors(PipesState *pp);
int SelectNeighbor(PipesState *pp);
void pinit(ModeContext *mi, int new_screen);
void draw_pipes(ModeContext *mi);

// Mode entry points.
void init_pipes(ModeContext *mi);
void reshape_pipes(ModeContext *mi, int width, int height);
void change_pipes(ModeContext *mi);
void release_pipes(ModeContext *mi);
