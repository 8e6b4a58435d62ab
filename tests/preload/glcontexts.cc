// Test fixture: a library preloaded into a program that counts the GL contexts it makes through
// GLX or EGL, in the file GLCONTEXTS_FILE names: made in all, alive now, most alive at once.
#include <EGL/egl.h>
#include <GL/glx.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

// The three counts, in the file's first 24 bytes, mapped shared: a reader sees them at any
// moment, however the program ends.
static uint64_t *counts;

__attribute__((constructor)) static void start(void) {
    const char *path = getenv("GLCONTEXTS_FILE");
    if (!path || !*path) return;
    int fd = open(path, O_RDWR | O_CREAT, 0600);
    if (fd < 0) return;
    if (ftruncate(fd, 3 * sizeof *counts) == 0) {
        void *p = mmap(nullptr, 3 * sizeof *counts, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) counts = static_cast<uint64_t *>(p);
    }
    close(fd);
}

static void made(bool ok) {
    if (!counts || !ok) return;
    counts[0]++;
    if (++counts[1] > counts[2]) counts[2] = counts[1];
}

static void destroyed(bool ok) {
    if (counts && ok && counts[1] > 0) counts[1]--;
}

template <class Fn> static Fn next(const char *name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

extern "C" GLXContext glXCreateContext(Display *dpy, XVisualInfo *vis, GLXContext share,
                                       Bool direct) {
    static auto call =
        next<GLXContext (*)(Display *, XVisualInfo *, GLXContext, Bool)>("glXCreateContext");
    GLXContext context = call(dpy, vis, share, direct);
    made(context != nullptr);
    return context;
}

extern "C" void glXDestroyContext(Display *dpy, GLXContext context) {
    static auto call = next<void (*)(Display *, GLXContext)>("glXDestroyContext");
    call(dpy, context);
    destroyed(context != nullptr);
}

extern "C" EGLContext eglCreateContext(EGLDisplay dpy, EGLConfig config, EGLContext share,
                                       const EGLint *attributes) {
    static auto call =
        next<EGLContext (*)(EGLDisplay, EGLConfig, EGLContext, const EGLint *)>("eglCreateContext");
    EGLContext context = call(dpy, config, share, attributes);
    made(context != EGL_NO_CONTEXT);
    return context;
}

extern "C" EGLBoolean eglDestroyContext(EGLDisplay dpy, EGLContext context) {
    static auto call = next<EGLBoolean (*)(EGLDisplay, EGLContext)>("eglDestroyContext");
    EGLBoolean ok = call(dpy, context);
    destroyed(ok == EGL_TRUE);
    return ok;
}
