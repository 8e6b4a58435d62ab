// The frame-rate overlay drawn over a mode's scene.
#pragma once

#include <GL/gl.h>
#include <string>

#include "shell/vandle.h"

extern int fps_text_x, fps_text_y, fps_clear_p;
extern int fps_ascent, fps_descent;
extern GLuint font_dlist;
extern char fps_message[1024]; // the line drawn on every frame

void do_fps(ModeContext *mi);
// The part of the window that do_fps draws into, in GL window coordinates (origin bottom left):
// the rows of the line and its band, across the whole width; empty (0 by 0) before the first
// do_fps and when no font could be loaded.
struct FpsArea {
    int x, y, width, height;
};
FpsArea fps_area(ModeContext *mi);
void fps_init(ModeContext *mi);
void fps_print_string(ModeContext *mi, GLfloat x, GLfloat y, const char *string);

// The rate line for frames counted between the clock readings t0 and t1 (seconds),
// with the frame delay in microseconds named when it is not 0.
std::string fps_message_text(int frames, double t0, double t1, int delay);
// How many frames do_fps lets pass before it reads the clock again, after counting `frames`
// between the clock readings t0 and t1: a second's worth at the measured rate, but no more than
// `frames` when the readings were less than a second apart.
int fps_frames_per_sample(int frames, double t0, double t1);
