// The GL driver of the Wayland window system: contexts, swaps and the kept back buffer through EGL.
#define GL_GLEXT_PROTOTYPES 1
#include "shell/vandle-egl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstring>

#include "shell/ftfont.h"
#include "shell/wayland.h"
#include "support/fatal.h"

static EGLDisplay egl_display = EGL_NO_DISPLAY;
static EGLSurface egl_surface = EGL_NO_SURFACE;
static EGLConfig egl_config;
static bool config_preserves; // the config offers EGL_SWAP_BEHAVIOR_PRESERVED_BIT
static PFNEGLSWAPBUFFERSWITHDAMAGEKHRPROC swap_with_damage;

// How the back buffer keeps its picture across a swap, once a scene has asked for that: the swap
// preserves it (where EGL grants it), or the driver keeps a copy in a framebuffer object of its
// own (fbo, with its colour renderbuffer of kept_width x kept_height).
enum Keeping { KEEP_NOTHING, KEEP_BY_SWAP, KEEP_IN_FBO };
static Keeping keeping = KEEP_NOTHING;
static GLuint fbo, fbo_color;
static int kept_width, kept_height;

// Whether the display's extension list names the extension.
static bool egl_has(const char *name) {
    const char *ext = eglQueryString(egl_display, EGL_EXTENSIONS);
    size_t n = strlen(name);
    for (const char *p = ext; p && (p = strstr(p, name)); p += n)
        if ((p == ext || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
    return false;
}

// Configs for desktop OpenGL in a window, with a depth buffer: the first of 8-bit red, green and
// blue without alpha (the compositor then shows the window opaque, whatever alpha the scene
// leaves), a depth of 24 bits or more preferred; else the first there is.
static bool choose_config(EGLint surface_type, EGLConfig *chosen) {
    const EGLint wanted[] = {
        EGL_SURFACE_TYPE,
        surface_type,
        EGL_RENDERABLE_TYPE,
        EGL_OPENGL_BIT,
        EGL_RED_SIZE,
        1,
        EGL_GREEN_SIZE,
        1,
        EGL_BLUE_SIZE,
        1,
        EGL_DEPTH_SIZE,
        1,
        EGL_NONE,
    };
    EGLConfig configs[256];
    EGLint n = 0;
    if (!eglChooseConfig(egl_display, wanted, configs, 256, &n) || n < 1) return false;
    int best = 0, best_rank = 4;
    for (int i = 0; i < n && best_rank > 0; i++) {
        EGLint red = 0, green = 0, blue = 0, alpha = 0, depth = 0;
        eglGetConfigAttrib(egl_display, configs[i], EGL_RED_SIZE, &red);
        eglGetConfigAttrib(egl_display, configs[i], EGL_GREEN_SIZE, &green);
        eglGetConfigAttrib(egl_display, configs[i], EGL_BLUE_SIZE, &blue);
        eglGetConfigAttrib(egl_display, configs[i], EGL_ALPHA_SIZE, &alpha);
        eglGetConfigAttrib(egl_display, configs[i], EGL_DEPTH_SIZE, &depth);
        bool opaque_rgb8 = red == 8 && green == 8 && blue == 8 && alpha == 0;
        int rank = opaque_rgb8 ? (depth >= 24 ? 0 : 1) : 3;
        if (rank < best_rank) best = i, best_rank = rank;
    }
    *chosen = configs[best];
    return true;
}

[[noreturn]] static void egl_failed(const char *what) {
    die(1, "%s (EGL error 0x%x).", what, (unsigned)eglGetError());
}

// A compatibility context, in which the scenes' fixed-function drawing and display lists run as
// with GLX; where one cannot be asked for by its profile, the context EGL makes by default.
static EGLContext create_compatibility_context(void) {
    const EGLint compatibility[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                    EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
    EGLContext context = eglCreateContext(egl_display, egl_config, EGL_NO_CONTEXT, compatibility);
    if (context == EGL_NO_CONTEXT)
        context = eglCreateContext(egl_display, egl_config, EGL_NO_CONTEXT, nullptr);
    return context;
}

static GLContextHolder *egl_create_context(ModeContext *) {
    egl_display = eglGetPlatformDisplay(EGL_PLATFORM_WAYLAND_KHR, wayland_display(), nullptr);
    if (egl_display == EGL_NO_DISPLAY || !eglInitialize(egl_display, nullptr, nullptr))
        egl_failed("couldn't start EGL on the Wayland display");
    if (!eglBindAPI(EGL_OPENGL_API)) egl_failed("EGL offers no desktop OpenGL here");
    config_preserves = choose_config(EGL_WINDOW_BIT | EGL_SWAP_BEHAVIOR_PRESERVED_BIT, &egl_config);
    if (!config_preserves && !choose_config(EGL_WINDOW_BIT, &egl_config))
        egl_failed("EGL has no config for OpenGL in a window with a depth buffer");
    EGLContext context = create_compatibility_context();
    if (context == EGL_NO_CONTEXT) egl_failed("couldn't create GL context");
    egl_surface =
        eglCreatePlatformWindowSurface(egl_display, egl_config, wayland_egl_window(), nullptr);
    if (egl_surface == EGL_NO_SURFACE) egl_failed("couldn't create an EGL surface for the window");
    if (!eglMakeCurrent(egl_display, egl_surface, egl_surface, context))
        egl_failed("couldn't make the GL context current");
    // The run loop paces the frames by the compositor's callbacks; a swap that waited for them
    // too would block where the loop has to go on handling the compositor's events.
    eglSwapInterval(egl_display, 0);
    if (egl_has("EGL_KHR_swap_buffers_with_damage"))
        swap_with_damage =
            (PFNEGLSWAPBUFFERSWITHDAMAGEKHRPROC)eglGetProcAddress("eglSwapBuffersWithDamageKHR");
    else if (egl_has("EGL_EXT_swap_buffers_with_damage"))
        swap_with_damage =
            (PFNEGLSWAPBUFFERSWITHDAMAGEKHRPROC)eglGetProcAddress("eglSwapBuffersWithDamageEXT");

    GLContextHolder *holder = (GLContextHolder *)xcalloc(1, sizeof(GLContextHolder));
    holder->context = context;
    return holder;
}

static void egl_make_current(ModeContext *, GLContextHolder *gl) {
    if (!eglMakeCurrent(egl_display, egl_surface, egl_surface, (EGLContext)gl->context))
        egl_failed("couldn't make the GL context current");
}

// ---- Keeping the back buffer ----

// From now on the back buffer keeps its picture across a swap: the swap preserves it where EGL
// grants that, else the driver copies it aside before the swap and back after it. Mesa's
// software rasteriser on Wayland offers neither preserved swaps nor a buffer age. Only the
// colour is kept: the depth buffer is the GL's own, not one of the buffers a swap hands over.
static void keep_back_buffer(void) {
    if (keeping != KEEP_NOTHING) return;
    if (config_preserves &&
        eglSurfaceAttrib(egl_display, egl_surface, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED))
        keeping = KEEP_BY_SWAP;
    else
        keeping = KEEP_IN_FBO;
}

// The copy of the back buffer, of the window's size, made anew when that changes.
static void size_fbo(int width, int height) {
    if (fbo && width == kept_width && height == kept_height) return;
    if (!fbo) {
        glGenFramebuffers(1, &fbo);
        glGenRenderbuffers(1, &fbo_color);
    }
    GLint renderbuffer = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, fbo_color);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, GLuint(renderbuffer));
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, fbo_color);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    kept_width = width;
    kept_height = height;
}

// Copies the rectangle (x, y, width, height from the bottom left; the whole back buffer when
// null) of the back buffer into the framebuffer object (to_fbo) or back; the scene's draw and
// read buffers and its scissor test are as they were afterwards.
static void copy_back_buffer(ModeContext *mi, bool to_fbo, const EGLint *rect) {
    int width = mi->attributes.width, height = mi->attributes.height;
    bool resized = !fbo || width != kept_width || height != kept_height;
    size_fbo(width, height);
    // A new copy holds nothing yet: it takes the whole back buffer.
    const EGLint whole[4] = {0, 0, width, height};
    if (!rect || resized) rect = whole;
    const int x0 = std::max(0, rect[0]), y0 = std::max(0, rect[1]);
    const int x1 = std::min(width, rect[0] + rect[2]), y1 = std::min(height, rect[1] + rect[3]);
    if (x0 >= x1 || y0 >= y1) return;
    GLint draw_buffer = GL_BACK, read_buffer = GL_BACK;
    glGetIntegerv(GL_DRAW_BUFFER, &draw_buffer);
    glGetIntegerv(GL_READ_BUFFER, &read_buffer);
    GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    if (scissor) glDisable(GL_SCISSOR_TEST);
    if (to_fbo) {
        glReadBuffer(GL_BACK);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    } else {
        glDrawBuffer(GL_BACK);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    }
    glBlitFramebuffer(x0, y0, x1, y1, x0, y0, x1, y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDrawBuffer(GLenum(draw_buffer));
    glReadBuffer(GLenum(read_buffer));
    if (scissor) glEnable(GL_SCISSOR_TEST);
}

// Shows the back buffer; rect, when not null, is the part that changed (x, y, width, height
// from the bottom left), as the compositor's damage where EGL can say it.
// Between two frames the back buffer and its copy differ only where the scene drew, inside the
// rectangle it shows; after the swap the new back buffer gets the whole copy.
static void show(ModeContext *mi, const EGLint *rect) {
    if (keeping == KEEP_IN_FBO) copy_back_buffer(mi, true, rect);
    wayland_frame_will_show();
    EGLBoolean shown = rect && swap_with_damage
                           ? swap_with_damage(egl_display, egl_surface, rect, 1)
                           : eglSwapBuffers(egl_display, egl_surface);
    if (!shown) {
        wayland_check_connection();
        egl_failed("couldn't show a frame");
    }
    if (keeping == KEEP_IN_FBO) copy_back_buffer(mi, false, nullptr);
}

static void egl_swap(ModeContext *mi) {
    show(mi, nullptr);
}

static bool egl_swap_keeps_back(ModeContext *) {
    keep_back_buffer();
    return true;
}

// A swap shows the whole back buffer, which holds the whole picture once the driver keeps it.
static bool egl_can_show_rect(ModeContext *) {
    keep_back_buffer();
    return true;
}

static void egl_show_rect(ModeContext *mi, int x, int y, int width, int height) {
    keep_back_buffer();
    const EGLint rect[4] = {x, y, width, height};
    show(mi, rect);
}

static bool egl_build_font(ModeContext *, const char *name, GLFont *font) {
    return ft_build_font(name, font);
}

// clang-format off
const GLDriver egl_driver = {
    egl_create_context,
    egl_make_current,
    egl_swap,
    egl_swap_keeps_back,
    egl_can_show_rect,
    egl_show_rect,
    egl_build_font,
};
// clang-format on
