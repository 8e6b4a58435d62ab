// The frame-rate overlay drawn over a mode's scene.
#pragma once

#include <GL/gl.h>
#include <sys/time.h>

#include <string>

#include "shell/vandle.h"

// The overlay's state for one scene (mi->fps), made by its first do_fps.
struct FpsState {
    int text_x = 10, text_y = 10; // where the line starts; a negative y counts from the top
    int clear_p = 0;              // a black band under the line ("fpsSolid")
    int ascent = 0, descent = 0;
    GLuint font_dlist = 0;
    bool font_loaded = false;
    int frames_per_sample = 0;
    int frame_count = 0;
    struct timeval last_sample = {0, 0};
    struct timeval this_sample = {0, 0};
    double sample_rate = 0; // the rate of the last update; 0 when there is none to go by
    char message[1024] = "FPS: (accumulating...)"; // the line drawn on every frame
};

// Counts the frame and draws the line over it; the first call makes mi->fps and loads the font.
void do_fps(ModeContext *mi);
// The part of the window that do_fps draws into, in GL window coordinates (origin bottom left):
// the rows of the line and its band, across the whole width; empty (0 by 0) before the first
// do_fps and when no font could be loaded.
struct FpsArea {
    int x, y, width, height;
};
FpsArea fps_area(ModeContext *mi);
// Makes mi->fps: the resources, and the font.
void fps_init(ModeContext *mi);
// With the scene's context current: deletes the font's lists and frees mi->fps, so that the next
// do_fps makes them anew (at a new density).
void fps_forget_font(ModeContext *mi);
// Frees mi->fps, when there is one (its lists go with the scene's GL context).
void fps_free(ModeContext *mi);
void fps_print_string(ModeContext *mi, GLfloat x, GLfloat y, const char *string);

// The rate line for frames counted between the clock readings t0 and t1 (seconds),
// with the frame delay in microseconds named when it is not 0.
std::string fps_message_text(int frames, double t0, double t1, int delay);
// How many frames do_fps lets pass before it reads the clock again, after counting `frames`
// between the clock readings t0 and t1: a second's worth at the measured rate, but no more than
// `frames` when the readings were less than a second apart.
int fps_frames_per_sample(int frames, double t0, double t1);
