// A mode's GL context and frames through the current driver, and GL error checks.
#include "shell/vandle-gl.h"

#include <GL/gl.h>
#include <cstdio>

#include "shell/vandle-glx.h"
#include "support/fatal.h"

const GLDriver *gl_driver = &glx_driver;

GLContextHolder *init_GL(ModeContext *mi) {
    return gl_driver->create_context(mi);
}

void vandle_make_current(ModeContext *mi, GLContextHolder *gl) {
    gl_driver->make_current(mi, gl);
}

void vandle_swap(ModeContext *mi) {
    gl_driver->swap(mi);
}

bool vandle_swap_keeps_back(ModeContext *mi) {
    return gl_driver->swap_keeps_back(mi);
}

bool vandle_can_show_rect(ModeContext *mi) {
    return gl_driver->can_show_rect(mi);
}

void vandle_show_rect(ModeContext *mi, int x, int y, int width, int height) {
    gl_driver->show_rect(mi, x, y, width, height);
}

bool vandle_build_font(ModeContext *mi, const char *name, GLFont *font) {
    return gl_driver->build_font(mi, name, font);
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
