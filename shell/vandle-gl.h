// A scene's GL context, how a scene shows its frames, and GL error checks; the GL driver of the
// scene's platform (GLX on X11, EGL on Wayland) does the work behind them.
#pragma once

#include <GL/gl.h>
#include <string>

#include "shell/vandle.h"

// Where a scene that covers only part of its surface draws: a framebuffer object of its area's
// size in its own context (fbo 0: none), its colour a texture, its depth (and stencil) a
// renderbuffer.
struct AreaBuffer {
    GLuint fbo, color, depth;
    int width, height;
};

// A scene's GL context, its own: made for it, current on its surface (or, apart, on a drawable
// of the driver's), gone with it; it shares
// no objects with another scene's. Each driver's own record of the scene begins with it.
struct GLContextHolder {
    const struct GLDriver *driver;
    bool window_buffers; // the scene draws in the front buffer too: in the window's buffers
    AreaBuffer area;     // over part of its surface
    // Set by the driver: the context is current on a drawable of its own, not on the surface,
    // and the scene's area (its AreaBuffer) reaches the surface through the driver's put_area.
    bool apart;
};

// A font as display lists: the list base + c draws the character of code c (0 to 255) at the
// raster position and moves it on; a code the font has no character for runs an empty list.
struct GLFont {
    GLuint base;
    int ascent, descent; // pixels above and below the baseline
};

// What a scene may ask of the back buffer, and what the driver gives.
enum BackBuffer : unsigned {
    // After a swap, the back buffer still holds the picture just shown.
    BACK_KEPT = 1,
    // The picture stays in the back buffer, which no swap touches, and vandle_show_rect shows
    // rectangles of it.
    BACK_SHOWN_IN_PART = 2,
};

// What a window system's GL driver supplies; the functions below call the scene's.
struct GLDriver {
    // The scene's own context, current on the scene's surface; never null.
    GLContextHolder *(*create_context)(ModeContext *mi);
    // Destroys the scene's context, and everything made in it, and mi->gl with it.
    void (*destroy_context)(ModeContext *mi);
    void (*make_current)(ModeContext *mi);
    void (*swap)(ModeContext *mi);
    unsigned (*back_buffer)(ModeContext *mi, unsigned wanted);
    void (*show_rect)(ModeContext *mi, int x, int y, int width, int height);
    bool (*build_font)(ModeContext *mi, const char *name, GLFont *font);
    void (*surface_resized)(ModeContext *mi); // may be null
    // Where mi->gl->apart: puts the rectangle x0 <= x < x1, y0 <= y < y1 of the scene's area
    // buffer (bound for reading) into its area of the surface. May be null where never apart.
    void (*put_area)(ModeContext *mi, int x0, int y0, int x1, int y1);
};

// Makes the scene's own GL context (mi->gl), current on its surface (a scene over part of its
// surface: in its area buffer, where the driver may keep it apart); exits with a message when
// none can be made. Never null. Whatever the scene sets there (enables, lights, materials,
// matrices, bound objects, lists) no other scene sees.
GLContextHolder *init_GL(ModeContext *mi);
// Makes the scene's context current on its surface again (or apart, where the driver keeps it
// so while the scene draws in its area buffer).
void vandle_make_current(ModeContext *mi);
// For the driver, where several scenes run: makes the scene's context current unless it is.
void vandle_keep_current(ModeContext *mi);
// For the platform: the scene's surface has a new size, which its scenes' buffers take now
// (a scene that covers only part of it may show only parts of it, and never swap).
void vandle_surface_resized(ModeContext *mi);
// For the driver: the scene's context goes, with everything made in it, and mi->gl with it.
void vandle_destroy_context(ModeContext *mi);
// The scene's viewport: width x height pixels at the origin of its area (glViewport). A scene
// that covers only part of its surface draws, from its context's start on, in a buffer of its
// area's size where the GL can make one (made anew at a new size), which goes into its area as
// it is shown.
void vandle_viewport(ModeContext *mi, int width, int height);
// Keeps the drawing (and clearing) of a scene that covers only part of its surface within its
// area, the scissor test on where it draws in the window's buffers; once its context is made,
// and again when its area moves (a scene that covers its whole surface again has the test off).
void vandle_place(ModeContext *mi);
// The buffers the scene draws in (glDrawBuffer: GL_BACK, GL_FRONT, GL_FRONT_AND_BACK). A scene
// that covers only part of its surface draws in a buffer of its area's own (the viewport's
// from then on), which stands for the back buffer; one that asks for the front buffer draws in
// its area of the window's buffers from then on.
void vandle_draw_buffer(ModeContext *mi, GLenum buffers);
// Shows the whole frame: the back buffer becomes the window's picture (the scene's area of it). A
// GL may give the back buffer a new size of the window only at a swap (Mesa's does), so a scene
// that shows only rectangles swaps once after each size change.
void vandle_swap(ModeContext *mi);
// Asked once, by the scene's init after init_GL: which of the BackBuffer ways the scene wants
// (BACK_SHOWN_IN_PART, and BACK_KEPT where it would be glad of that instead); answers those the
// driver gives, BACK_SHOWN_IN_PART before BACK_KEPT. Finding out may show one trial frame.
// With BACK_SHOWN_IN_PART given, mi->picture_in_back is set.
unsigned vandle_back_buffer(ModeContext *mi, unsigned wanted);
// Where BACK_SHOWN_IN_PART was given: shows the rectangle of the back buffer whose bottom-left
// corner is (x, y), in GL window coordinates (origin bottom left); the back buffer keeps its
// picture. The rectangle must cover everything drawn since the last show (a driver may show more
// than the rectangle). What lies outside the back buffer (a window that has just changed size) is
// left out.
void vandle_show_rect(ModeContext *mi, int x, int y, int width, int height);
// The font that a null name stands for: courier bold of 18 points.
constexpr const char *default_font_name = "-*-courier-bold-r-normal-*-180-*";
// Builds the font of that name (the "fpsFont" resource; null for default_font_name) into 256
// new display lists, with the GL context current. False, after a message, when neither it nor
// the driver's fallback font can be had. A GL error on the way ends the program.
bool vandle_build_font(ModeContext *mi, const char *name, GLFont *font);

void clear_gl_error(void);
void check_gl_error(const char *what); // exits when a GL error is pending

// The name check_gl_error gives a GL error code ("unknown error %d" outside the table).
std::string gl_error_text(GLenum code);
