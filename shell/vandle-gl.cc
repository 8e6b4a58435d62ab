// A mode's GL context and frames through the current driver, and GL error checks.
#define GL_GLEXT_PROTOTYPES 1
#include "shell/vandle-gl.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "shell/platform.h"
#include "support/extensions.h"
#include "support/fatal.h"

// The driver of the scene's platform.
static const GLDriver *driver(ModeContext *mi) {
    return mi->platform->gl;
}

// The scenes that have a context, and the one whose context is current.
static struct GLState {
    std::vector<ModeContext *> scenes;
    ModeContext *current;
    int flip_y = -1; // the GL turns a framebuffer object upside down; -1 until asked
} gl;

static bool draw_in_area_buffer(ModeContext *mi);

GLContextHolder *init_GL(ModeContext *mi) {
    // A scene started again (the restart rule) starts in a new context too.
    vandle_destroy_context(mi);
    gl.current = nullptr;
    mi->gl = driver(mi)->create_context(mi);
    gl.current = mi;
    gl.scenes.push_back(mi);
    if (mi->part_of_surface) {
        // Its object at once, so that the driver may keep the context off the window's
        // buffers (never made then, where no other context draws in them).
        if (!draw_in_area_buffer(mi)) vandle_place(mi);
        vandle_make_current(mi);
    }
    return mi->gl;
}

// A scene over part of its surface draws in a framebuffer object of its area's size, from its
// context's start on, and each frame goes into its area of the back buffer just before that
// area is shown, or, where the driver keeps the context apart from the window (mi->gl->apart),
// straight from the object into its area of the window (put_area). Drawn straight into its
// area of the surface's buffers, every clear of the scene's is a scissored one, which Mesa's software rasteriser draws as a quad through a shader where it
// fills a whole buffer without one: half as dear again per frame as the same scene alone.
// The object is upside down as the window's buffers are (GL_MESA_framebuffer_flip_y), and its
// colour a texture in the order of the window's pixels (blue, green, red, alpha), so that its
// copy into the back buffer is a plain copy of memory, not a quad drawn through a shader too.
// Where the GL cannot turn it so, or cannot make it, the scene draws in its area as before.
static AreaBuffer *area_buffer(const ModeContext *mi) {
    return mi->gl && mi->gl->area.fbo ? &mi->gl->area : nullptr;
}

static bool can_flip_y(void) {
    if (gl.flip_y < 0)
        gl.flip_y = extension_listed(reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS)),
                                     "GL_MESA_framebuffer_flip_y");
    return gl.flip_y;
}

static void delete_area_buffer(AreaBuffer *b) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &b->fbo);
    glDeleteTextures(1, &b->color);
    if (b->depth) glDeleteRenderbuffers(1, &b->depth);
    *b = AreaBuffer{};
}

// Makes the object anew at that size, its depth and stencil bits those of the window's buffers
// (the scene draws alike in both); false, with nothing made, where the GL cannot draw in it.
static bool make_area_buffer(AreaBuffer *b, int width, int height) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    GLint depth = 0, stencil = 0, texture = 0;
    glGetIntegerv(GL_DEPTH_BITS, &depth);
    glGetIntegerv(GL_STENCIL_BITS, &stencil);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    *b = AreaBuffer{0, 0, 0, width, height};
    glGenFramebuffers(1, &b->fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, b->fbo);
    glFramebufferParameteri(GL_FRAMEBUFFER, GL_FRAMEBUFFER_FLIP_Y_MESA, GL_TRUE);
    glGenTextures(1, &b->color);
    glBindTexture(GL_TEXTURE_2D, b->color);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, GLuint(texture));
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, b->color, 0);
    if (depth || stencil) {
        GLenum format = stencil       ? GL_DEPTH24_STENCIL8
                        : depth <= 16 ? GL_DEPTH_COMPONENT16
                        : depth <= 24 ? GL_DEPTH_COMPONENT24
                                      : GL_DEPTH_COMPONENT32;
        glGenRenderbuffers(1, &b->depth);
        glBindRenderbuffer(GL_RENDERBUFFER, b->depth);
        glRenderbufferStorage(GL_RENDERBUFFER, format, width, height);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER,
                                  stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                                  GL_RENDERBUFFER, b->depth);
    }
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) return true;
    delete_area_buffer(b);
    return false;
}

// The scene draws in its object from now on (made or made anew for its size), or in its area of
// the window's buffers where the GL cannot make one.
static bool draw_in_area_buffer(ModeContext *mi) {
    if (!mi->gl || mi->gl->window_buffers) return false;
    AreaBuffer *b = area_buffer(mi);
    if (b && (b->width != mi->width || b->height != mi->height)) {
        delete_area_buffer(b);
        b = nullptr;
    }
    if (!b) {
        if (!can_flip_y() || !make_area_buffer(&mi->gl->area, mi->width, mi->height)) return false;
        b = &mi->gl->area;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, b->fbo);
    glDisable(GL_SCISSOR_TEST);
    return true;
}

// A scene that covers its whole surface again draws in the window's buffers.
static void drop_area_buffer(ModeContext *mi) {
    AreaBuffer *b = area_buffer(mi);
    if (b) delete_area_buffer(b);
}

// Copies the rectangle of the scene's object (scene coordinates, within its area) into its area
// of the back buffer; the scene draws in its object again afterwards.
static void area_to_back(const ModeContext *mi, const AreaBuffer &b, int x0, int y0, int x1,
                         int y1) {
    GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    if (scissor) glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, b.fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(x0, y0, x1, y1, mi->origin_x + x0, mi->origin_y + y0, mi->origin_x + x1,
                      mi->origin_y + y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (scissor) glEnable(GL_SCISSOR_TEST);
}

// Once the scene's object is made, made anew or gone, the driver puts the context where the
// scene now draws: apart with its object, or on the window.
static void follow_area_buffer(ModeContext *mi, const AreaBuffer &before) {
    const AreaBuffer *now = area_buffer(mi);
    const AreaBuffer none = {};
    const AreaBuffer &after = now ? *now : none;
    if (after.fbo != before.fbo || after.width != before.width || after.height != before.height)
        vandle_make_current(mi);
}

void vandle_viewport(ModeContext *mi, int width, int height) {
    AreaBuffer before = mi->gl ? mi->gl->area : AreaBuffer{};
    bool had_buffer = area_buffer(mi) != nullptr;
    if (mi->part_of_surface && draw_in_area_buffer(mi)) {
        follow_area_buffer(mi, before);
        glViewport(0, 0, width, height);
        return;
    }
    drop_area_buffer(mi);
    follow_area_buffer(mi, before);
    if (had_buffer) vandle_place(mi); // its scissor test again, or none over the whole surface
    glViewport(mi->origin_x, mi->origin_y, width, height);
}

void vandle_draw_buffer(ModeContext *mi, GLenum buffers) {
    if (buffers != GL_BACK && mi->gl && !mi->gl->window_buffers) {
        mi->gl->window_buffers = true;
        if (area_buffer(mi)) {
            GLint viewport[4];
            glGetIntegerv(GL_VIEWPORT, viewport);
            AreaBuffer before = mi->gl->area;
            drop_area_buffer(mi);
            follow_area_buffer(mi, before);
            vandle_place(mi);
            glViewport(mi->origin_x, mi->origin_y, viewport[2], viewport[3]);
        }
    }
    glDrawBuffer(area_buffer(mi) ? GL_COLOR_ATTACHMENT0 : buffers);
}

void vandle_place(ModeContext *mi) {
    if (!mi->part_of_surface || area_buffer(mi)) {
        glDisable(GL_SCISSOR_TEST);
        return;
    }
    glScissor(mi->origin_x, mi->origin_y, mi->width, mi->height);
    glEnable(GL_SCISSOR_TEST);
}

void vandle_make_current(ModeContext *mi) {
    driver(mi)->make_current(mi);
    gl.current = mi;
}

void vandle_surface_resized(ModeContext *mi) {
    if (!mi->gl || !driver(mi)->surface_resized) return;
    ModeContext *before = gl.current, *on_window = nullptr;
    // The driver may show the back buffer as it is: each scene's area holds its whole picture,
    // copied there in its own context, and finished before another context draws. A scene
    // apart from the window has nothing in its buffers.
    for (ModeContext *scene : gl.scenes) {
        if (scene->surface != mi->surface || !scene->gl || scene->gl->apart) continue;
        if (!on_window) on_window = scene;
        const AreaBuffer *b = area_buffer(scene);
        if (!b) continue;
        vandle_keep_current(scene);
        area_to_back(scene, *b, 0, 0, b->width, b->height);
        glBindFramebuffer(GL_FRAMEBUFFER, b->fbo);
        glFinish();
    }
    if (on_window) {
        vandle_keep_current(on_window);
        driver(on_window)->surface_resized(on_window);
    }
    if (before) vandle_keep_current(before);
}

void vandle_keep_current(ModeContext *mi) {
    if (mi->gl && mi != gl.current) vandle_make_current(mi);
}

void vandle_destroy_context(ModeContext *mi) {
    if (!mi->gl) return;
    gl.scenes.erase(std::remove(gl.scenes.begin(), gl.scenes.end(), mi), gl.scenes.end());
    // Its objects go with the context; the driver may leave no context current.
    gl.current = nullptr;
    driver(mi)->destroy_context(mi);
}

void vandle_swap(ModeContext *mi) {
    const AreaBuffer *b = area_buffer(mi);
    if (!b) return driver(mi)->swap(mi);
    if (mi->gl->apart) return driver(mi)->put_area(mi, 0, 0, b->width, b->height);
    area_to_back(mi, *b, 0, 0, b->width, b->height);
    driver(mi)->swap(mi);
    glBindFramebuffer(GL_FRAMEBUFFER, b->fbo);
}

unsigned vandle_back_buffer(ModeContext *mi, unsigned wanted) {
    const AreaBuffer *b = area_buffer(mi);
    if (b && mi->gl->apart) {
        // The object keeps its picture, and the driver puts any part of it.
        unsigned given = wanted & BACK_SHOWN_IN_PART ? BACK_SHOWN_IN_PART | BACK_KEPT
                                                       : wanted & BACK_KEPT;
        mi->picture_in_back = (given & BACK_SHOWN_IN_PART) != 0;
        return given;
    }
    if (b) glBindFramebuffer(GL_FRAMEBUFFER, 0);
    unsigned given = driver(mi)->back_buffer(mi, wanted);
    if (b) glBindFramebuffer(GL_FRAMEBUFFER, b->fbo);
    if (mi->part_of_surface) vandle_place(mi); // a trial swap may have turned the scissor off
    mi->picture_in_back = (given & BACK_SHOWN_IN_PART) != 0;
    return given;
}

void vandle_show_rect(ModeContext *mi, int x, int y, int width, int height) {
    const AreaBuffer *b = area_buffer(mi);
    if (!b) return driver(mi)->show_rect(mi, x, y, width, height);
    int x0 = std::max(x, 0), y0 = std::max(y, 0);
    int x1 = std::min(x + width, b->width), y1 = std::min(y + height, b->height);
    if (x1 <= x0 || y1 <= y0) return;
    if (mi->gl->apart) return driver(mi)->put_area(mi, x0, y0, x1, y1);
    area_to_back(mi, *b, x0, y0, x1, y1);
    driver(mi)->show_rect(mi, x0, y0, x1 - x0, y1 - y0);
    glBindFramebuffer(GL_FRAMEBUFFER, b->fbo);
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
