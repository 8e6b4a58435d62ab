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
#include "support/extensions.h"
#include "support/fatal.h"

// How the back buffer keeps its picture across a swap, once a scene has asked for that: the swap
// preserves it (where EGL grants it), or the driver keeps a copy in a framebuffer object of its
// own (fbo, with its colour renderbuffer of kept_width x kept_height).
enum Keeping { KEEP_NOTHING, KEEP_BY_SWAP, KEEP_IN_FBO };

// EGL on the connection: its display and the config of every surface, made with the first
// context.
static struct EglState {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config;
    bool config_preserves; // the config offers EGL_SWAP_BEHAVIOR_PRESERVED_BIT
    PFNEGLSWAPBUFFERSWITHDAMAGEKHRPROC swap_with_damage;
} egl;

// A scene's own context, and the EGL surface of its Wayland surface.
struct EglContext {
    GLContextHolder holder;
    EGLContext context;
    EGLSurface surface;
    Keeping keeping;
    GLuint fbo, fbo_color;
    int kept_width, kept_height;
};

static EglContext *egl_context_of(ModeContext *mi) {
    return reinterpret_cast<EglContext *>(mi->gl);
}

// Whether the display's extension list names the extension.
static bool egl_has(const char *name) {
    return extension_listed(eglQueryString(egl.display, EGL_EXTENSIONS), name);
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
    if (!eglChooseConfig(egl.display, wanted, configs, 256, &n) || n < 1) return false;
    int best = 0, best_rank = 4;
    for (int i = 0; i < n && best_rank > 0; i++) {
        EGLint red = 0, green = 0, blue = 0, alpha = 0, depth = 0;
        eglGetConfigAttrib(egl.display, configs[i], EGL_RED_SIZE, &red);
        eglGetConfigAttrib(egl.display, configs[i], EGL_GREEN_SIZE, &green);
        eglGetConfigAttrib(egl.display, configs[i], EGL_BLUE_SIZE, &blue);
        eglGetConfigAttrib(egl.display, configs[i], EGL_ALPHA_SIZE, &alpha);
        eglGetConfigAttrib(egl.display, configs[i], EGL_DEPTH_SIZE, &depth);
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
    EGLContext context = eglCreateContext(egl.display, egl.config, EGL_NO_CONTEXT, compatibility);
    if (context == EGL_NO_CONTEXT)
        context = eglCreateContext(egl.display, egl.config, EGL_NO_CONTEXT, nullptr);
    return context;
}

// EGL on the connection, and the config of every surface: once, with the first context.
static void start_egl(void) {
    if (egl.display != EGL_NO_DISPLAY) return;
    egl.display = eglGetPlatformDisplay(EGL_PLATFORM_WAYLAND_KHR, wayland_display(), nullptr);
    if (egl.display == EGL_NO_DISPLAY || !eglInitialize(egl.display, nullptr, nullptr))
        egl_failed("couldn't start EGL on the Wayland display");
    if (!eglBindAPI(EGL_OPENGL_API)) egl_failed("EGL offers no desktop OpenGL here");
    egl.config_preserves =
        choose_config(EGL_WINDOW_BIT | EGL_SWAP_BEHAVIOR_PRESERVED_BIT, &egl.config);
    if (!egl.config_preserves && !choose_config(EGL_WINDOW_BIT, &egl.config))
        egl_failed("EGL has no config for OpenGL in a window with a depth buffer");
    if (egl_has("EGL_KHR_swap_buffers_with_damage"))
        egl.swap_with_damage =
            (PFNEGLSWAPBUFFERSWITHDAMAGEKHRPROC)eglGetProcAddress("eglSwapBuffersWithDamageKHR");
    else if (egl_has("EGL_EXT_swap_buffers_with_damage"))
        egl.swap_with_damage =
            (PFNEGLSWAPBUFFERSWITHDAMAGEKHRPROC)eglGetProcAddress("eglSwapBuffersWithDamageEXT");
}

static GLContextHolder *egl_create_context(ModeContext *mi) {
    start_egl();
    EGLContext context = create_compatibility_context();
    if (context == EGL_NO_CONTEXT) egl_failed("couldn't create GL context");
    EGLSurface egl_surface = eglCreatePlatformWindowSurface(
        egl.display, egl.config, wayland_surface(mi)->egl_window, nullptr);
    if (egl_surface == EGL_NO_SURFACE) egl_failed("couldn't create an EGL surface for the window");
    if (!eglMakeCurrent(egl.display, egl_surface, egl_surface, context))
        egl_failed("couldn't make the GL context current");
    // The run loop paces the frames by the compositor's callbacks; a swap that waited for them
    // too would block where the loop has to go on handling the compositor's events.
    eglSwapInterval(egl.display, 0);

    EglContext *gl = static_cast<EglContext *>(xcalloc(1, sizeof(EglContext)));
    gl->holder.driver = &egl_driver;
    gl->context = context;
    gl->surface = egl_surface;
    gl->keeping = KEEP_NOTHING;
    return &gl->holder;
}

// The scene's context goes with its surface, and everything made in it (its copy of its picture
// too).
static void egl_destroy_context(ModeContext *mi) {
    EglContext *gl = egl_context_of(mi);
    eglMakeCurrent(egl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroySurface(egl.display, gl->surface);
    eglDestroyContext(egl.display, gl->context);
    free(gl);
    mi->gl = nullptr;
}

static void egl_make_current(ModeContext *mi) {
    EglContext *gl = egl_context_of(mi);
    if (!eglMakeCurrent(egl.display, gl->surface, gl->surface, gl->context))
        egl_failed("couldn't make the GL context current");
}

// ---- Keeping the back buffer ----

// From now on the back buffer keeps its picture across a swap: the swap preserves it where EGL
// grants that, else the driver copies it aside before the swap and back after it. Mesa's
// software rasteriser on Wayland offers neither preserved swaps nor a buffer age. Only the
// colour is kept: the depth buffer is the GL's own, not one of the buffers a swap hands over.
static void keep_back_buffer(EglContext *gl) {
    if (gl->keeping != KEEP_NOTHING) return;
    if (egl.config_preserves &&
        eglSurfaceAttrib(egl.display, gl->surface, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED))
        gl->keeping = KEEP_BY_SWAP;
    else
        gl->keeping = KEEP_IN_FBO;
}

// The copy of the back buffer, of the window's size, made anew when that changes.
static void size_fbo(EglContext *gl, int width, int height) {
    if (gl->fbo && width == gl->kept_width && height == gl->kept_height) return;
    if (!gl->fbo) {
        glGenFramebuffers(1, &gl->fbo);
        glGenRenderbuffers(1, &gl->fbo_color);
    }
    GLint renderbuffer = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, gl->fbo_color);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, GLuint(renderbuffer));
    glBindFramebuffer(GL_FRAMEBUFFER, gl->fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, gl->fbo_color);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl->kept_width = width;
    gl->kept_height = height;
}

// Copies the rectangle (x, y, width, height from the bottom left; the whole back buffer when
// null) of the back buffer into the framebuffer object (to_fbo) or back; the scene's draw and
// read buffers and its scissor test are as they were afterwards.
static void copy_back_buffer(ModeContext *mi, bool to_fbo, const EGLint *rect) {
    EglContext *gl = egl_context_of(mi);
    int width = mi->width, height = mi->height;
    bool resized = !gl->fbo || width != gl->kept_width || height != gl->kept_height;
    size_fbo(gl, width, height);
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
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gl->fbo);
    } else {
        glDrawBuffer(GL_BACK);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, gl->fbo);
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
    EglContext *gl = egl_context_of(mi);
    if (gl->keeping == KEEP_IN_FBO) copy_back_buffer(mi, true, rect);
    wayland_frame_will_show(wayland_surface(mi));
    EGLBoolean shown = rect && egl.swap_with_damage
                           ? egl.swap_with_damage(egl.display, gl->surface, rect, 1)
                           : eglSwapBuffers(egl.display, gl->surface);
    if (!shown) {
        wayland_check_connection();
        egl_failed("couldn't show a frame");
    }
    if (gl->keeping == KEEP_IN_FBO) copy_back_buffer(mi, false, nullptr);
}

static void egl_swap(ModeContext *mi) {
    show(mi, nullptr);
}

// Whatever is wanted, the driver keeps the back buffer from now on; then a swap shows the whole
// of it, which holds the whole picture, and the rectangle shown is the compositor's damage.
static unsigned egl_back_buffer(ModeContext *mi, unsigned wanted) {
    if (!wanted) return 0;
    keep_back_buffer(egl_context_of(mi));
    return BACK_KEPT | (wanted & BACK_SHOWN_IN_PART);
}

static void egl_show_rect(ModeContext *mi, int x, int y, int width, int height) {
    const EGLint rect[4] = {x, y, width, height};
    show(mi, rect);
}

static bool egl_build_font(ModeContext *mi, const char *name, GLFont *font) {
    return ft_build_font(name, mi->density, font);
}

const GLDriver egl_driver = {
    .create_context = egl_create_context,
    .destroy_context = egl_destroy_context,
    .make_current = egl_make_current,
    .swap = egl_swap,
    .back_buffer = egl_back_buffer,
    .show_rect = egl_show_rect,
    .build_font = egl_build_font,
    .surface_resized = nullptr, // an EGL window takes its new size at the next swap
};
