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

// The scene whose view is in the context now, if any.
static GLContextHolder *current;

static void save_view(SceneView *v) {
    glGetIntegerv(GL_MATRIX_MODE, &v->matrix_mode);
    glGetDoublev(GL_PROJECTION_MATRIX, v->projection);
    glGetDoublev(GL_MODELVIEW_MATRIX, v->modelview);
    glGetIntegerv(GL_VIEWPORT, v->viewport);
    glGetIntegerv(GL_SCISSOR_BOX, v->scissor_box);
    v->scissor = glIsEnabled(GL_SCISSOR_TEST);
    glGetIntegerv(GL_DRAW_BUFFER, &v->draw_buffer);
    glGetIntegerv(GL_READ_BUFFER, &v->read_buffer);
    v->saved = true;
}

static void restore_view(const SceneView *v) {
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(v->projection);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(v->modelview);
    glMatrixMode(GLenum(v->matrix_mode));
    glViewport(v->viewport[0], v->viewport[1], v->viewport[2], v->viewport[3]);
    glScissor(v->scissor_box[0], v->scissor_box[1], v->scissor_box[2], v->scissor_box[3]);
    if (v->scissor)
        glEnable(GL_SCISSOR_TEST);
    else
        glDisable(GL_SCISSOR_TEST);
    glDrawBuffer(GLenum(v->draw_buffer));
    glReadBuffer(GLenum(v->read_buffer));
}

// The current scene's view is kept aside: another scene is about to use the context.
static void leave_current(void) {
    if (current) save_view(&current->view);
    current = nullptr;
}

// What a new context starts with, for a scene that joins one in use.
static void first_view(void) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_SCISSOR_TEST);
    GLboolean doublebuffer = GL_FALSE;
    glGetBooleanv(GL_DOUBLEBUFFER, &doublebuffer);
    glDrawBuffer(doublebuffer ? GL_BACK : GL_FRONT);
    glReadBuffer(doublebuffer ? GL_BACK : GL_FRONT);
}

GLContextHolder *init_GL(ModeContext *mi) {
    leave_current();
    mi->gl = driver(mi)->create_context(mi);
    current = mi->gl;
    if (mi->gl->joined) first_view();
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
    bool switching = mi->gl != current;
    if (switching) leave_current();
    driver(mi)->make_current(mi);
    if (switching && mi->gl->view.saved) restore_view(&mi->gl->view);
    current = mi->gl;
}

void vandle_keep_current(ModeContext *mi) {
    if (mi->gl && mi->gl != current) vandle_make_current(mi);
}

void vandle_destroy_context(ModeContext *mi) {
    if (!mi->gl) return;
    // Another scene's view is kept, since the driver may leave no context current.
    if (current != mi->gl) leave_current();
    current = nullptr;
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
