// A mode's GL context and frames through the current driver, and GL error checks.
#include "shell/vandle-gl.h"

#include <GL/gl.h>
#include <cstdio>

#include "shell/platform.h"
#include "support/fatal.h"

// The driver of the scene's platform.
static const GLDriver *driver(ModeContext *mi) {
    return mi->platform->gl;
}

// The context last made current.
static const GLContextHolder *current;

GLContextHolder *init_GL(ModeContext *mi) {
    mi->gl = driver(mi)->create_context(mi);
    current = mi->gl;
    if (mi->part_of_surface) vandle_place(mi);
    return mi->gl;
}

void vandle_viewport(ModeContext *mi, int width, int height) {
    glViewport(mi->origin_x, mi->origin_y, width, height);
}

void vandle_place(ModeContext *mi) {
    if (!mi->part_of_surface) {
        glDisable(GL_SCISSOR_TEST);
        return;
    }
    glScissor(mi->origin_x, mi->origin_y, mi->width, mi->height);
    glEnable(GL_SCISSOR_TEST);
}

void vandle_make_current(ModeContext *mi) {
    driver(mi)->make_current(mi);
    current = mi->gl;
}

void vandle_keep_current(ModeContext *mi) {
    if (mi->gl && mi->gl != current) vandle_make_current(mi);
}

void vandle_destroy_context(ModeContext *mi) {
    if (!mi->gl) return;
    if (current == mi->gl) current = nullptr;
    driver(mi)->destroy_context(mi);
}

void vandle_swap(ModeContext *mi) {
    driver(mi)->swap(mi);
}

unsigned vandle_back_buffer(ModeContext *mi, unsigned wanted) {
    unsigned given = driver(mi)->back_buffer(mi, wanted);
    if (mi->part_of_surface) vandle_place(mi); // a trial swap may have turned the scissor off
    mi->picture_in_back = (given & BACK_SHOWN_IN_PART) != 0;
    return given;
}

void vandle_show_rect(ModeContext *mi, int x, int y, int width, int height) {
    driver(mi)->show_rect(mi, x, y, width, height);
}

bool vandle_build_font(ModeContext *mi, const char *name, GLFont *font) {
    return driver(mi)->build_font(mi, name, font);
}

std::string gl_error_text(GLenum code) {
    // clang-format off
    static const struct { GLenum code; const char *text; } names[] = {
        /* code                 text */
        {GL_INVALID_ENUM,      "invalid enum"},
        {GL_INVALID_VALUE,     "invalid value"},
        {GL_INVALID_OPERATION, "invalid operation"},
        {GL_STACK_OVERFLOW,    "stack overflow"},
        {GL_STACK_UNDERFLOW,   "stack underflow"},
        {GL_OUT_OF_MEMORY,     "out of memory"},
    };
    // clang-format on
    for (const auto &name : names)
        if (name.code == code) return name.text;
    char text[40];
    snprintf(text, sizeof text, "unknown error %d", (int)code);
    return text;
}

void clear_gl_error(void) {
    while (glGetError() != GL_NO_ERROR) {
    }
}

void check_gl_error(const char *what) {
    GLenum code = glGetError();
    if (code == GL_NO_ERROR) return;
    die(1, "%s error: %s", what, gl_error_text(code).c_str());
}
