// Test fixture: a library preloaded into a program on Wayland that counts its EGL swaps (in the
// file EGLSWAP_FILE names), with the size of the last surface swapped, and, with EGLSWAP_FORGET
// set, makes each swap forget the back buffer.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

// The count, in the file's first eight bytes, then the width and height in pixels of the surface
// last swapped (two 32-bit numbers), mapped shared: a reader sees them at any moment, however the
// program ends.
static uint64_t *swap_count;
static uint32_t *swap_size;
static bool forget;

__attribute__((constructor)) static void start(void) {
    const char *f = getenv("EGLSWAP_FORGET");
    forget = f && *f;
    const char *path = getenv("EGLSWAP_FILE");
    if (!path || !*path) return;
    int fd = open(path, O_RDWR | O_CREAT, 0600);
    if (fd < 0) return;
    const size_t bytes = sizeof *swap_count + 2 * sizeof *swap_size;
    if (ftruncate(fd, bytes) == 0) {
        void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) {
            swap_count = static_cast<uint64_t *>(p);
            swap_size = reinterpret_cast<uint32_t *>(swap_count + 1);
        }
    }
    close(fd);
}

// The function of that name in the libraries after this one.
template <class Fn> static Fn next(const char *name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// A GL function of the GL library the program has loaded.
template <class Fn> static Fn gl(const char *name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}

// Fills the colour of the default framebuffer's back buffer with one colour, a new one at each
// swap (none of them black), as a swap that leaves the back buffer undefined may; the GL state
// that this changes is as it was afterwards.
static void fill_back_buffer(void) {
    static uint64_t swaps;
    static auto get_integer = gl<void (*)(GLenum, GLint *)>("glGetIntegerv");
    static auto get_float = gl<void (*)(GLenum, GLfloat *)>("glGetFloatv");
    static auto get_boolean = gl<void (*)(GLenum, GLboolean *)>("glGetBooleanv");
    static auto is_enabled = gl<GLboolean (*)(GLenum)>("glIsEnabled");
    static auto enable = gl<void (*)(GLenum)>("glEnable");
    static auto disable = gl<void (*)(GLenum)>("glDisable");
    static auto bind_framebuffer = gl<void (*)(GLenum, GLuint)>("glBindFramebuffer");
    static auto draw_buffer = gl<void (*)(GLenum)>("glDrawBuffer");
    static auto color_mask =
        gl<void (*)(GLboolean, GLboolean, GLboolean, GLboolean)>("glColorMask");
    static auto clear_color = gl<void (*)(GLfloat, GLfloat, GLfloat, GLfloat)>("glClearColor");
    static auto clear = gl<void (*)(GLbitfield)>("glClear");
    if (eglGetCurrentContext() == EGL_NO_CONTEXT || !get_integer || !bind_framebuffer || !clear)
        return;

    GLint framebuffer = 0, buffer = GL_BACK;
    GLfloat colour[4];
    GLboolean mask[4];
    get_integer(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    bind_framebuffer(GL_DRAW_FRAMEBUFFER, 0);
    get_integer(GL_DRAW_BUFFER, &buffer);
    get_float(GL_COLOR_CLEAR_VALUE, colour);
    get_boolean(GL_COLOR_WRITEMASK, mask);
    GLboolean scissor = is_enabled(GL_SCISSOR_TEST);

    swaps++;
    draw_buffer(GL_BACK);
    if (scissor) disable(GL_SCISSOR_TEST);
    color_mask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    clear_color(float((swaps * 67 + 128) & 255) / 255, float((swaps * 131 + 192) & 255) / 255,
                float((swaps * 197 + 64) & 255) / 255, 1);
    clear(GL_COLOR_BUFFER_BIT);

    clear_color(colour[0], colour[1], colour[2], colour[3]);
    color_mask(mask[0], mask[1], mask[2], mask[3]);
    if (scissor) enable(GL_SCISSOR_TEST);
    draw_buffer(GLenum(buffer));
    bind_framebuffer(GL_DRAW_FRAMEBUFFER, GLuint(framebuffer));
}

// The size of the surface about to be swapped: that of the buffer the frame was drawn in.
static void note_size(EGLDisplay dpy, EGLSurface surface) {
    EGLint width = 0, height = 0;
    if (!swap_size || !eglQuerySurface(dpy, surface, EGL_WIDTH, &width) ||
        !eglQuerySurface(dpy, surface, EGL_HEIGHT, &height))
        return;
    __atomic_store_n(&swap_size[0], uint32_t(width), __ATOMIC_RELAXED);
    __atomic_store_n(&swap_size[1], uint32_t(height), __ATOMIC_RELAXED);
}

static EGLBoolean swapped(EGLBoolean shown) {
    if (!shown) return shown;
    if (swap_count) __atomic_add_fetch(swap_count, 1, __ATOMIC_RELAXED);
    if (forget) fill_back_buffer();
    return shown;
}

extern "C" EGLBoolean eglSwapBuffers(EGLDisplay dpy, EGLSurface surface) {
    static auto call = next<EGLBoolean (*)(EGLDisplay, EGLSurface)>("eglSwapBuffers");
    note_size(dpy, surface);
    return swapped(call(dpy, surface));
}

// A preserved swap would keep the back buffer: one that forgets it grants none.
extern "C" EGLBoolean eglSurfaceAttrib(EGLDisplay dpy, EGLSurface surface, EGLint attribute,
                                       EGLint value) {
    static auto call =
        next<EGLBoolean (*)(EGLDisplay, EGLSurface, EGLint, EGLint)>("eglSurfaceAttrib");
    if (forget && attribute == EGL_SWAP_BEHAVIOR && value == EGL_BUFFER_PRESERVED) return EGL_FALSE;
    return call(dpy, surface, attribute, value);
}

// The swaps with damage are extensions' functions, found through eglGetProcAddress: the program
// gets ones that go through this library.
static PFNEGLSWAPBUFFERSWITHDAMAGEKHRPROC damage_khr, damage_ext;

static EGLBoolean swap_damage_khr(EGLDisplay dpy, EGLSurface surface, const EGLint *rects,
                                  EGLint n) {
    note_size(dpy, surface);
    return swapped(damage_khr(dpy, surface, rects, n));
}

static EGLBoolean swap_damage_ext(EGLDisplay dpy, EGLSurface surface, const EGLint *rects,
                                  EGLint n) {
    note_size(dpy, surface);
    return swapped(damage_ext(dpy, surface, rects, n));
}

extern "C" __eglMustCastToProperFunctionPointerType eglGetProcAddress(const char *name) {
    static auto call =
        next<__eglMustCastToProperFunctionPointerType (*)(const char *)>("eglGetProcAddress");
    __eglMustCastToProperFunctionPointerType fn = call(name);
    if (!fn || !name) return fn;
    if (strcmp(name, "eglSwapBuffersWithDamageKHR") == 0) {
        damage_khr = reinterpret_cast<PFNEGLSWAPBUFFERSWITHDAMAGEKHRPROC>(fn);
        return reinterpret_cast<__eglMustCastToProperFunctionPointerType>(swap_damage_khr);
    }
    if (strcmp(name, "eglSwapBuffersWithDamageEXT") == 0) {
        damage_ext = reinterpret_cast<PFNEGLSWAPBUFFERSWITHDAMAGEKHRPROC>(fn);
        return reinterpret_cast<__eglMustCastToProperFunctionPointerType>(swap_damage_ext);
    }
    return fn;
}
