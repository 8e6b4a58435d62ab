// The floor of a frame: one small lit triangle, shown the way a program shows its frames.
//
//     bench_floor front|swap|sub|both|both-swap [-geometry WxH]
//
// Runs through the harness (bench/support/harness.h), and so through the real run loop at
// delay 0 with its server synchronisation after every frame, in a window of the programs'
// visual. Each frame draws one lit triangle a thirtieth of the window's height across, at a
// place that moves from frame to frame, and then shows it: "front" draws into the front buffer
// and flushes (as pipes did before it showed only what a step drew, and does where the GL cannot
// show part of the back buffer), "swap" swaps the buffers (as engine does), "sub" draws into the
// back buffer and shows only the triangle's box with a pixel of margin (vandle_show_rect, as
// pipes shows a step: the least a frame can cost). Nothing is cleared after the first frame and
// no depth test is made, so what a frame costs beyond this is the program's own drawing.
// bench/report sets a program's cost per frame against this one's, at the same window size.
//
// Two more ways show what pipes -db pays where a swap may not keep the back buffer, so that it
// draws every piece into both buffers: "both" draws into front and back, flushes and swaps (as
// pipes -db does then); "both-swap" draws into both and only swaps.
#include <GL/gl.h>
#include <GL/glx.h>
#include <GL/glu.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/support/harness.h"
#include "shell/vandle-gl.h"
#include "shell/x11.h"

const char *progclass = "Benchfloor";
const char *app_defaults = "*delay: 0\n*showFPS: False\n";
ModeOptionSet vandle_opts = {0, nullptr, 0, nullptr};
// The harness puts the callbacks it is given in place of these.
void kalimo(const Platform *platform) {
    vandle_kalimo(platform, false, false, false, false, nullptr, nullptr, nullptr, nullptr);
}

enum Present { FRONT, SWAP, SUB, BOTH, BOTH_SWAP };
static const char *const present_names[] = {"front", "swap", "sub", "both", "both-swap"};
enum { PRESENT_WAYS = 5 };
static Present present = SWAP;
static unsigned frame = 0;

static void reshape_floor(ModeContext *, int width, int height) {
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(65.0, double(width) / height, 0.1, 20.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

static void init_floor(ModeContext *mi) {
    init_GL(mi);
    if (present == SUB && !(vandle_back_buffer(mi, BACK_SHOWN_IN_PART) & BACK_SHOWN_IN_PART)) {
        fprintf(stderr, "bench_floor: the GL cannot show part of the back buffer here\n");
        exit(1);
    }
    static const float diffuse[4] = {1, 1, 1, 1}, position[4] = {1, 1, 1, 0};
    static const float material[4] = {0.2f, 0.6f, 1.0f, 1};
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, material);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glDrawBuffer(present == FRONT ? GL_FRONT : present <= SUB ? GL_BACK : GL_FRONT_AND_BACK);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    reshape_floor(mi, mi->width, mi->height);
}

// Shows the window's box around the corners, with a pixel of margin.
static void show_box(ModeContext *mi, const float corners[3][3]) {
    GLdouble model[16], projection[16];
    GLint viewport[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, model);
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glGetIntegerv(GL_VIEWPORT, viewport);
    double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
    for (int i = 0; i < 3; i++) {
        GLdouble wx, wy, wz;
        gluProject(corners[i][0], corners[i][1], corners[i][2], model, projection, viewport, &wx,
                   &wy, &wz);
        x0 = fmin(x0, wx), y0 = fmin(y0, wy), x1 = fmax(x1, wx), y1 = fmax(y1, wy);
    }
    int left = int(floor(x0)) - 1, bottom = int(floor(y0)) - 1;
    vandle_show_rect(mi, left, bottom, int(ceil(x1)) + 1 - left, int(ceil(y1)) + 1 - bottom);
}

static void draw_floor(ModeContext *mi) {
    // At distance 4 the visible height is 2 * 4 * tan(32.5 degrees), about 5.1.
    const float side = 5.1f / 30;
    float x = 2.5f * std::sin(frame * 0.013f), y = 1.8f * std::sin(frame * 0.021f);
    frame++;
    const float corners[3][3] = {{x, y, -4}, {x + side, y, -4}, {x, y + side, -4}};
    glBegin(GL_TRIANGLES);
    glNormal3f(0, 0, 1);
    for (const float *corner : corners)
        glVertex3fv(corner);
    glEnd();
    if (present == SUB) {
        show_box(mi, corners);
        return;
    }
    if (present == FRONT || present == BOTH) glFlush();
    if (present != FRONT) glXSwapBuffers(x11_surface(mi)->display, x11_surface(mi)->window);
}

int main(int argc, char **argv) {
    int chosen = -1;
    for (int i = 0; argc > 1 && i < PRESENT_WAYS; i++)
        if (strcmp(argv[1], present_names[i]) == 0) chosen = i;
    if (chosen < 0) {
        fprintf(stderr, "usage: bench_floor front|swap|sub|both|both-swap [-geometry WxH]\n");
        return 1;
    }
    present = Present(chosen);
    std::vector<char *> args = {argv[0]};
    args.insert(args.end(), argv + 2, argv + argc);
    args.push_back(nullptr);
    return bench_run_mode(int(args.size()) - 1, args.data(), 500, init_floor, draw_floor,
                          reshape_floor);
}
