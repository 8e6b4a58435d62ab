// Test fixture: a library preloaded into a program that watches, from outside, whether its scenes
// keep to their own: each display list called sees GL_LIGHT1 as the scene that calls it last set
// it, and the time and rectangle of each frame shown; in the folder SCENECHECK_DIR names.
//
// A scene is told apart by the GL context current and the framebuffer it draws in: a scene of
// its own context, or one of several that draw in framebuffer objects of their own in one
// context. The counts are in DIR/counts (mapped shared, so that a reader sees them at any
// moment): display lists called, those that saw GL_LIGHT1 otherwise than their scene set it,
// and the scenes seen now. DIR/shown gets a line for each frame shown: the monotonic clock in
// nanoseconds, then x, y, width and height of the rectangle shown (glXCopySubBufferMESA, or an
// image put with XShmPutImage), in the window's GL coordinates (origin bottom left), or
// -1 -1 -1 -1 for a whole swap.
#include <EGL/egl.h>
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/extensions/XShm.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef GL_DRAW_FRAMEBUFFER_BINDING
#define GL_DRAW_FRAMEBUFFER_BINDING 0x8CA6
#endif

// What the library keeps: the counts, where frames shown go, and each scene's GL_LIGHT1. All
// zero before start() (no initialiser of its own, which could run after it).
enum { COUNT_LISTS, COUNT_WRONG, COUNT_SCENES, COUNTS };
enum { MOST_SCENES = 64 };
struct SceneLight {
    const void *context;
    GLint framebuffer;
    bool used, light1;
};
static struct {
    uint64_t *counts;
    int shown_fd;        // open when shown
    const void *context; // the context made current last
    SceneLight scenes[MOST_SCENES];
    bool shown;
} check;

__attribute__((constructor)) static void start(void) {
    const char *dir = getenv("SCENECHECK_DIR");
    if (!dir || !*dir) return;
    std::string counts = std::string(dir) + "/counts", shown = std::string(dir) + "/shown";
    int fd = open(counts.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd >= 0 && ftruncate(fd, COUNTS * sizeof(uint64_t)) == 0) {
        void *p =
            mmap(nullptr, COUNTS * sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) check.counts = static_cast<uint64_t *>(p);
    }
    if (fd >= 0) close(fd);
    check.shown_fd = open(shown.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    check.shown = check.shown_fd >= 0;
}

template <class Fn> static Fn next(const char *name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

static GLint draw_framebuffer(void) {
    static auto get = next<void (*)(GLenum, GLint *)>("glGetIntegerv");
    GLint framebuffer = 0;
    get(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    return framebuffer;
}

static void count_scenes(void) {
    uint64_t n = 0;
    for (const SceneLight &s : check.scenes)
        n += s.used;
    check.counts[COUNT_SCENES] = n;
}

// The scene that draws now; a new one starts with the light off, as a new context has it.
static SceneLight *scene_now(void) {
    GLint framebuffer = draw_framebuffer();
    SceneLight *free_place = nullptr;
    for (SceneLight &s : check.scenes) {
        if (s.used && s.context == check.context && s.framebuffer == framebuffer) return &s;
        if (!s.used && !free_place) free_place = &s;
    }
    if (!free_place) return nullptr;
    *free_place = {check.context, framebuffer, true, false};
    count_scenes();
    return free_place;
}

// The scenes of a context, or of one framebuffer of it, are no more.
static void forget(const void *context, bool one_framebuffer, GLuint framebuffer) {
    if (!check.counts) return;
    for (SceneLight &s : check.scenes)
        if (s.used && s.context == context &&
            (!one_framebuffer || GLuint(s.framebuffer) == framebuffer))
            s.used = false;
    count_scenes();
}

static void set_light1(GLenum cap, bool on) {
    if (!check.counts || cap != GL_LIGHT1) return;
    if (SceneLight *s = scene_now()) s->light1 = on;
}

extern "C" void glEnable(GLenum cap) {
    static auto call = next<void (*)(GLenum)>("glEnable");
    set_light1(cap, true);
    call(cap);
}

extern "C" void glDisable(GLenum cap) {
    static auto call = next<void (*)(GLenum)>("glDisable");
    set_light1(cap, false);
    call(cap);
}

extern "C" void glCallList(GLuint list) {
    static auto call = next<void (*)(GLuint)>("glCallList");
    static auto is_enabled = next<GLboolean (*)(GLenum)>("glIsEnabled");
    if (check.counts) {
        if (SceneLight *s = scene_now()) {
            check.counts[COUNT_LISTS]++;
            if (bool(is_enabled(GL_LIGHT1)) != s->light1) check.counts[COUNT_WRONG]++;
        }
    }
    call(list);
}

extern "C" void glDeleteFramebuffers(GLsizei n, const GLuint *framebuffers) {
    static auto call = next<void (*)(GLsizei, const GLuint *)>("glDeleteFramebuffers");
    for (GLsizei i = 0; i < n; i++)
        forget(check.context, true, framebuffers[i]);
    call(n, framebuffers);
}

extern "C" Bool glXMakeCurrent(Display *dpy, GLXDrawable drawable, GLXContext context) {
    static auto call = next<Bool (*)(Display *, GLXDrawable, GLXContext)>("glXMakeCurrent");
    Bool ok = call(dpy, drawable, context);
    if (ok) check.context = context;
    return ok;
}

extern "C" Bool glXMakeContextCurrent(Display *dpy, GLXDrawable draw, GLXDrawable read,
                                      GLXContext context) {
    static auto call = next<Bool (*)(Display *, GLXDrawable, GLXDrawable, GLXContext)>(
        "glXMakeContextCurrent");
    Bool ok = call(dpy, draw, read, context);
    if (ok) check.context = context;
    return ok;
}

extern "C" void glXDestroyContext(Display *dpy, GLXContext context) {
    static auto call = next<void (*)(Display *, GLXContext)>("glXDestroyContext");
    forget(context, false, 0);
    call(dpy, context);
}

extern "C" EGLBoolean eglMakeCurrent(EGLDisplay dpy, EGLSurface draw, EGLSurface read,
                                     EGLContext context) {
    static auto call =
        next<EGLBoolean (*)(EGLDisplay, EGLSurface, EGLSurface, EGLContext)>("eglMakeCurrent");
    EGLBoolean ok = call(dpy, draw, read, context);
    if (ok) check.context = context;
    return ok;
}

extern "C" EGLBoolean eglDestroyContext(EGLDisplay dpy, EGLContext context) {
    static auto call = next<EGLBoolean (*)(EGLDisplay, EGLContext)>("eglDestroyContext");
    forget(context, false, 0);
    return call(dpy, context);
}

// ---- Frames shown ----

static void note_shown(int x, int y, int width, int height) {
    if (!check.shown) return;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[96];
    int n = snprintf(line, sizeof line, "%lld %d %d %d %d\n",
                     (long long)now.tv_sec * 1000000000LL + now.tv_nsec, x, y, width, height);
    if (write(check.shown_fd, line, size_t(n)) != n) {
    }
}

extern "C" void glXSwapBuffers(Display *dpy, GLXDrawable drawable) {
    static auto call = next<void (*)(Display *, GLXDrawable)>("glXSwapBuffers");
    call(dpy, drawable);
    note_shown(-1, -1, -1, -1);
}

// A scene that draws apart from the window puts its frames there as images.
extern "C" Bool XShmPutImage(Display *dpy, Drawable d, GC gc, XImage *image, int src_x, int src_y,
                             int dst_x, int dst_y, unsigned width, unsigned height,
                             Bool send_event) {
    static auto call = next<Bool (*)(Display *, Drawable, GC, XImage *, int, int, int, int,
                                     unsigned, unsigned, Bool)>("XShmPutImage");
    Bool ok = call(dpy, d, gc, image, src_x, src_y, dst_x, dst_y, width, height, send_event);
    Window root;
    int x, y;
    unsigned w, h, border, depth;
    if (check.shown && XGetGeometry(dpy, d, &root, &x, &y, &w, &h, &border, &depth))
        note_shown(dst_x, int(h) - dst_y - int(height), int(width), int(height));
    return ok;
}

// glXCopySubBufferMESA is an extension's function, found through glXGetProcAddress(ARB): the
// program gets one that notes what it shows.
typedef void (*CopySubBuffer)(Display *, GLXDrawable, int, int, int, int);
static CopySubBuffer copy_sub_buffer;

static void noted_copy_sub_buffer(Display *dpy, GLXDrawable drawable, int x, int y, int w, int h) {
    copy_sub_buffer(dpy, drawable, x, y, w, h);
    note_shown(x, y, w, h);
}

static __GLXextFuncPtr noted(const GLubyte *name, __GLXextFuncPtr fn) {
    if (!fn || strcmp(reinterpret_cast<const char *>(name), "glXCopySubBufferMESA") != 0) return fn;
    copy_sub_buffer = reinterpret_cast<CopySubBuffer>(fn);
    return reinterpret_cast<__GLXextFuncPtr>(noted_copy_sub_buffer);
}

extern "C" __GLXextFuncPtr glXGetProcAddressARB(const GLubyte *name) {
    static auto call = next<__GLXextFuncPtr (*)(const GLubyte *)>("glXGetProcAddressARB");
    return noted(name, call(name));
}

extern "C" __GLXextFuncPtr glXGetProcAddress(const GLubyte *name) {
    static auto call = next<__GLXextFuncPtr (*)(const GLubyte *)>("glXGetProcAddress");
    return noted(name, call(name));
}
