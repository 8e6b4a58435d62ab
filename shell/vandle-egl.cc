// The GL driver of the Wayland window system: contexts, swaps and the kept back buffer through EGL.
#define GL_GLEXT_PROTOTYPES 1
#include "shell/vandle-egl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "shell/ftfont.h"
#include "shell/wayland.h"
#include "support/extensions.h"
#include "support/fatal.h"

// How a scene's picture is kept, once it has asked for that: in the back buffer, which the swap
// preserves where EGL grants it; or in the back buffer that is swapped only when the window takes
// a new size, shown through buffers of the surface's own, into which the driver copies what
// changed (as it knows what each of them holds, it copies only that).
enum Keeping { KEEP_NOTHING, KEEP_BY_SWAP, KEEP_IN_BUFFERS };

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
    int swapped_width, swapped_height; // the back buffer's size: the window's at the last swap
    BufferRect unshown; // where a kept picture has changed since it was last shown, from the top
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
    gl->swapped_width = mi->width;
    gl->swapped_height = mi->height;
    return &gl->holder;
}

// The scene's context goes with its surface, and everything made in it.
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

// From now on the scene's picture is kept: by preserved swaps where EGL grants them, else in the
// back buffer, shown through buffers of the surface's own. Mesa's software rasteriser on Wayland
// offers neither preserved swaps nor a buffer age, nor a swap with damage, and its swap damages
// the whole surface. Only the colour is kept: the depth buffer is the GL's own.
static void keep_back_buffer(EglContext *gl) {
    if (gl->keeping != KEEP_NOTHING) return;
    if (egl.config_preserves &&
        eglSurfaceAttrib(egl.display, gl->surface, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED))
        gl->keeping = KEEP_BY_SWAP;
    else
        gl->keeping = KEEP_IN_BUFFERS;
}

// The rectangle within the scene's area, from its top.
static BufferRect clipped(const ModeContext *mi, BufferRect r) {
    return {std::max(r.x0, 0), std::max(r.y0, 0), std::min(r.x1, mi->width),
            std::min(r.y1, mi->height)};
}

static bool is_empty(BufferRect r) {
    return r.x0 >= r.x1 || r.y0 >= r.y1;
}

// Swaps, asking for the frame callback; rect, when not null, is the part that changed (x, y,
// width, height from the bottom left), given to the compositor as the damage.
static void swap(ModeContext *mi, const EGLint *rect) {
    EglContext *gl = egl_context_of(mi);
    WaylandSurface *s = wayland_surface(mi);
    wayland_frame_will_show(s);
    EGLBoolean shown;
    if (rect && egl.swap_with_damage) {
        shown = egl.swap_with_damage(egl.display, gl->surface, rect, 1);
    } else {
        if (rect)
            wl_surface_damage_buffer(s->surface, rect[0], mi->height - rect[1] - rect[3], rect[2],
                                     rect[3]);
        shown = eglSwapBuffers(egl.display, gl->surface);
    }
    if (!shown) {
        wayland_check_connection();
        egl_failed("couldn't show a frame");
    }
    gl->swapped_width = mi->width;
    gl->swapped_height = mi->height;
}

// Copies the rectangle of the back buffer into the buffer; the GL state this changes is as it
// was afterwards.
static void copy_to_buffer(const WaylandBuffer *b, BufferRect r) {
    GLint read_framebuffer = 0, read_buffer = GL_BACK, pack_buffer = 0;
    GLint row_length = 0, skip_rows = 0, skip_pixels = 0, alignment = 4;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_framebuffer);
    glGetIntegerv(GL_READ_BUFFER, &read_buffer);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_buffer);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &row_length);
    glGetIntegerv(GL_PACK_SKIP_ROWS, &skip_rows);
    glGetIntegerv(GL_PACK_SKIP_PIXELS, &skip_pixels);
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ROW_LENGTH, b->stride / 4);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);

    const int width = r.x1 - r.x0, height = r.y1 - r.y0;
    unsigned char *top = b->pixels + size_t(r.y0) * size_t(b->stride) + size_t(r.x0) * 4;
    glReadPixels(r.x0, b->height - r.y1, width, height, GL_BGRA, GL_UNSIGNED_BYTE, top);
    // The GL's rows come from the bottom up: turned over in place.
    static std::vector<unsigned char> row;
    row.resize(size_t(width) * 4);
    for (int i = 0, j = height - 1; i < j; i++, j--) {
        unsigned char *upper = top + size_t(i) * size_t(b->stride);
        unsigned char *lower = top + size_t(j) * size_t(b->stride);
        memcpy(row.data(), upper, row.size());
        memcpy(upper, lower, row.size());
        memcpy(lower, row.data(), row.size());
    }

    glPixelStorei(GL_PACK_ROW_LENGTH, row_length);
    glPixelStorei(GL_PACK_SKIP_ROWS, skip_rows);
    glPixelStorei(GL_PACK_SKIP_PIXELS, skip_pixels);
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(pack_buffer));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_framebuffer));
    glReadBuffer(GLenum(read_buffer));
}

// Shows what changed: by a preserved swap with that damage, or in a free buffer of the surface's,
// into which the part that changed since that buffer was last filled is copied first. False when
// it has to wait: the compositor holds every buffer there may be.
static bool show_unshown(ModeContext *mi, EglContext *gl) {
    BufferRect damage = clipped(mi, gl->unshown);
    if (is_empty(damage)) return true;
    if (gl->keeping == KEEP_BY_SWAP) {
        const EGLint rect[4] = {damage.x0, mi->height - damage.y1, damage.x1 - damage.x0,
                                damage.y1 - damage.y0};
        swap(mi, rect);
        return true;
    }
    // A back buffer not yet of the window's new size waits for the swap that gives it that size.
    if (mi->width != gl->swapped_width || mi->height != gl->swapped_height) return false;
    WaylandSurface *s = wayland_surface(mi);
    WaylandBuffer *b = wayland_free_buffer(s, mi->width, mi->height);
    if (!b) return false;
    copy_to_buffer(b, clipped(mi, buffer_rect_union(b->stale, damage)));
    wayland_show_buffer(s, b, damage);
    return true;
}

void egl_show_kept(ModeContext *mi) {
    EglContext *gl = egl_context_of(mi);
    if (!gl || gl->keeping == KEEP_NOTHING || is_empty(gl->unshown)) return;
    if (wayland_surface(mi)->frame_callback) return;
    // Shown in the scene's surface, whichever scene is drawing now: that one's is current again
    // afterwards.
    EGLSurface draw = eglGetCurrentSurface(EGL_DRAW), read = eglGetCurrentSurface(EGL_READ);
    EGLContext context = eglGetCurrentContext();
    bool elsewhere = draw != gl->surface || read != gl->surface || context != gl->context;
    if (elsewhere && !eglMakeCurrent(egl.display, gl->surface, gl->surface, gl->context))
        egl_failed("couldn't make the GL context current");
    if (show_unshown(mi, gl)) gl->unshown = {0, 0, 0, 0};
    if (elsewhere) eglMakeCurrent(egl.display, draw, read, context);
}

// A scene that keeps its picture has its frames shown at the compositor's pace: what it asks to
// show waits for the callback of the frame before, and goes with what it shows after.
static void add_unshown(ModeContext *mi, BufferRect r) {
    EglContext *gl = egl_context_of(mi);
    gl->unshown = buffer_rect_union(gl->unshown, clipped(mi, r));
    egl_show_kept(mi);
}

// A new size of the window reaches the back buffer at a swap alone: that one is made at once,
// and what it leaves in the back buffer is the scene's to draw anew.
static void egl_swap(ModeContext *mi) {
    EglContext *gl = egl_context_of(mi);
    bool resized = mi->width != gl->swapped_width || mi->height != gl->swapped_height;
    if (gl->keeping == KEEP_NOTHING || resized) {
        gl->unshown = {0, 0, 0, 0};
        return swap(mi, nullptr);
    }
    add_unshown(mi, {0, 0, mi->width, mi->height});
}

// Whatever is wanted, the driver keeps the picture from now on; then a swap shows the whole of
// it, which holds the whole picture, and a rectangle shown is the compositor's damage.
static unsigned egl_back_buffer(ModeContext *mi, unsigned wanted) {
    if (!wanted) return 0;
    keep_back_buffer(egl_context_of(mi));
    return BACK_KEPT | (wanted & BACK_SHOWN_IN_PART);
}

static void egl_show_rect(ModeContext *mi, int x, int y, int width, int height) {
    add_unshown(mi, {x, mi->height - (y + height), x + width, mi->height - y});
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
    .put_area = nullptr,        // each output's scene has its surface to itself
};
