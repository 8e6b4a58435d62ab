// GL context creation for a mode's window, and GL error checks.
#include "shell/vandle-gl.h"

#include <GL/gl.h>
#include <cstdio>
#include <cstdlib>

#include "support/resources.h"
#include "support/visual.h"

static XErrorHandler orig_ehandler = nullptr;
static int got_error = 0;

int BadValue_ehandler(Display *dpy, XErrorEvent *error) {
    if (error->error_code == BadValue) {
        got_error = 1;
        return 0;
    }
    return orig_ehandler(dpy, error);
}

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
    if (!vi_out) {
        fprintf(stderr, "%s: visual 0x%x is not on its window's screen.\n", progname,
                (unsigned)vi_in.visualid);
        exit(1);
    }

    XSync(dpy, False);
    orig_ehandler = XSetErrorHandler(BadValue_ehandler);
    GLXContext glx_context = glXCreateContext(dpy, vi_out, nullptr, True);
    XSync(dpy, False);
    XSetErrorHandler(orig_ehandler);
    if (got_error) glx_context = nullptr;
    XFree(vi_out);

    if (!glx_context) {
        fprintf(stderr, "%s: couldn't create GL context for visual 0x%x.\n", progname,
                (unsigned)XVisualIDFromVisual(visual));
        exit(1);
    }

    glXMakeCurrent(dpy, window, glx_context);

    GLboolean rgba_mode = GL_TRUE;
    glGetBooleanv(GL_RGBA_MODE, &rgba_mode);
    if (!rgba_mode) {
        glIndexi((GLint)WhitePixelOfScreen(screen));
        glClearIndex((GLfloat)BlackPixelOfScreen(screen));
    }

    GLXContext *holder = (GLXContext *)calloc(1, sizeof(GLXContext));
    if (!holder) abort();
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
    fprintf(stderr, "%s: %s error: %s\n", progname, what, gl_error_text(code).c_str());
    exit(1);
}
