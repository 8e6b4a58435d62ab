// A mode's GL context, how a mode shows its frames, and GL error checks; the window system's
// driver (GLX on X11, EGL on Wayland) does the work behind them.
#pragma once

#include <GL/gl.h>
#include <string>

#include "shell/vandle.h"

// The GL context of a mode's window, as the driver made it.
struct GLContextHolder {
    void *context; // a GLXContext, or an EGLContext
};

// A font as display lists: the list base + c draws the character of code c (0 to 255) at the
// raster position and moves it on; a code the font has no character for runs an empty list.
struct GLFont {
    GLuint base;
    int ascent, descent; // pixels above and below the baseline
};

// What a window system's driver supplies; the functions below call the current one.
struct GLDriver {
    GLContextHolder *(*create_context)(ModeContext *mi); // current on the window; never null
    void (*make_current)(ModeContext *mi, GLContextHolder *gl);
    void (*swap)(ModeContext *mi);
    bool (*swap_keeps_back)(ModeContext *mi);
    bool (*can_show_rect)(ModeContext *mi);
    void (*show_rect)(ModeContext *mi, int x, int y, int width, int height);
    bool (*build_font)(ModeContext *mi, const char *name, GLFont *font);
};
extern const GLDriver *gl_driver; // the X11 driver unless start-up chose another

GLContextHolder *init_GL(ModeContext *mi); // exits with a message when no context can be made
void vandle_make_current(ModeContext *mi, GLContextHolder *gl);
// Shows the whole frame: the back buffer becomes the window's picture. A GL may give the back
// buffer a new size of the window only at a swap (Mesa's does), so a mode that shows only
// rectangles swaps once after each size change.
void vandle_swap(ModeContext *mi);
// Whether, after a swap, the back buffer still holds the picture just shown. It may show one
// trial frame to find out; ask once, when the scene starts.
bool vandle_swap_keeps_back(ModeContext *mi);
// Whether vandle_show_rect can show part of the back buffer without touching the rest of the
// window or the back buffer.
bool vandle_can_show_rect(ModeContext *mi);
// Shows the rectangle of the back buffer whose bottom-left corner is (x, y), in GL window
// coordinates (origin bottom left), in the window; the back buffer keeps its picture. What lies
// outside the back buffer (a window that has just changed size) is left out.
void vandle_show_rect(ModeContext *mi, int x, int y, int width, int height);
// Builds the font of that name (the "fpsFont" resource; null for the driver's default) into 256
// new display lists, with the GL context current. False, after a message, when neither it nor
// the driver's fallback font can be had. A GL error on the way ends the program.
bool vandle_build_font(ModeContext *mi, const char *name, GLFont *font);

void clear_gl_error(void);
void check_gl_error(const char *what); // exits when a GL error is pending

// The name check_gl_error gives a GL error code ("unknown error %d" outside the table).
std::string gl_error_text(GLenum code);
