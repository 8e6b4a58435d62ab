// GL context creation for a mode's window, and GL error checks.
#include "shell/vandle-gl.h"

#include <GL/gl.h>
#include <cstdio>

#include "support/fatal.h"
#include "support/visual.h"
#include "support/xtrap.h"

GLXContext *init_GL(ModeContext *mi) {
    Display *dpy = mi->display;
    Window window = mi->window;
    Visual *visual = mi->attributes.visual;
    Screen *screen = mi->attributes.screen;

    XVisualInfo vi_in = {};
    vi_in.screen = screen_number(screen);
    vi_in.visualid = XVisualIDFromVisual(visual);
    int n = 0;
    XVisualInfo *vi_out = XGetVisualInfo(dpy, VisualIDMask | VisualScreenMask, &vi_in, &n);
    if (!vi_out) die(1, "visual 0x%x is not on its window's screen.", (unsigned)vi_in.visualid);

    // A server refuses a context for a visual with BadValue: that is a plain failure here, not
    // an X error for the program's handler. Other errors still reach that handler.
    GLXContext glx_context = nullptr;
    if (trap_x_errors(dpy, BadValue, [&] {
            glx_context = glXCreateContext(dpy, vi_out, nullptr, True);
        }) != Success)
        glx_context = nullptr;
    XFree(vi_out);

    if (!glx_context)
        die(1, "couldn't create GL context for visual 0x%x.",
            (unsigned)XVisualIDFromVisual(visual));

    glXMakeCurrent(dpy, window, glx_context);

    GLboolean rgba_mode = GL_TRUE;
    glGetBooleanv(GL_RGBA_MODE, &rgba_mode);
    if (!rgba_mode) {
        glIndexi((GLint)WhitePixelOfScreen(screen));
        glClearIndex((GLfloat)BlackPixelOfScreen(screen));
    }

    GLXContext *holder = (GLXContext *)xcalloc(1, sizeof(GLXContext));
    *holder = glx_context;
    return holder;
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
