// Test fixture: a library preloaded into a program on Wayland that counts the frames it shows (in
// the file EGLSWAP_FILE names): its EGL swaps, and its copies of the back buffer into buffers of
// its own (glReadPixels), with the size of the last surface shown; and the steps pipes draws
// (with -factory 0 it sets a pipe's colour once a step, glMaterialfv with GL_DIFFUSE). With
// EGLSWAP_FORGET set it makes each swap forget the back buffer; with EGLSWAP_KEPT_FILE set, it
// writes the whole back buffer there at each copy, as it is then.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

// The count, in the file's first eight bytes, then the width and height in pixels of the surface
// last shown (two 32-bit numbers), then the steps (eight bytes), mapped shared: a reader sees them
// at any moment, however the program ends.
static uint64_t *swap_count;
static uint32_t *swap_size;
static uint64_t *step_count;
static bool forget;
// Where the back buffer goes at each copy: a header of the copies so far (eight bytes), the
// monotonic time of the last in nanoseconds (eight), its width and height (four each), then its
// rows from the bottom, four bytes a pixel (blue, green, red, alpha).
static int kept_fd = -1;

__attribute__((constructor)) static void start(void) {
    const char *f = getenv("EGLSWAP_FORGET");
    forget = f && *f;
    const char *kept = getenv("EGLSWAP_KEPT_FILE");
    if (kept && *kept) kept_fd = open(kept, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const char *path = getenv("EGLSWAP_FILE");
    if (!path || !*path) return;
    int fd = open(path, O_RDWR | O_CREAT, 0600);
    if (fd < 0) return;
    const size_t bytes = sizeof *swap_count + 2 * sizeof *swap_size + sizeof *step_count;
    if (ftruncate(fd, bytes) == 0) {
        void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) {
            swap_count = static_cast<uint64_t *>(p);
            swap_size = reinterpret_cast<uint32_t *>(swap_count + 1);
            step_count = reinterpret_cast<uint64_t *>(swap_size + 2);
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

extern "C" void glMaterialfv(GLenum face, GLenum name, const GLfloat *params) {
    static auto call = next<void (*)(GLenum, GLenum, const GLfloat *)>("glMaterialfv");
    if (step_count && name == GL_DIFFUSE) __atomic_add_fetch(step_count, 1, __ATOMIC_RELAXED);
    call(face, name, params);
}

// The whole back buffer of the current surface, as it is now, into the kept picture's file.
static void write_kept(void) {
    static auto read_pixels =
        next<void (*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void *)>("glReadPixels");
    static auto get_integer = gl<void (*)(GLenum, GLint *)>("glGetIntegerv");
    static auto pixel_store = gl<void (*)(GLenum, GLint)>("glPixelStorei");
    static uint64_t copies;
    EGLint width = 0, height = 0;
    EGLDisplay dpy = eglGetCurrentDisplay();
    EGLSurface surface = eglGetCurrentSurface(EGL_READ);
    if (!eglQuerySurface(dpy, surface, EGL_WIDTH, &width) ||
        !eglQuerySurface(dpy, surface, EGL_HEIGHT, &height) || width <= 0 || height <= 0)
        return;
    std::vector<unsigned char> pixels(size_t(width) * size_t(height) * 4);
    GLint row_length = 0;
    get_integer(GL_PACK_ROW_LENGTH, &row_length);
    pixel_store(GL_PACK_ROW_LENGTH, 0);
    read_pixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    pixel_store(GL_PACK_ROW_LENGTH, row_length);
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    struct {
        uint64_t copies;
        int64_t time_ns;
        uint32_t width, height;
    } header = {++copies, int64_t(now.tv_sec) * 1000000000 + now.tv_nsec, uint32_t(width),
                uint32_t(height)};
    if (pwrite(kept_fd, pixels.data(), pixels.size(), sizeof header) == ssize_t(pixels.size()))
        if (pwrite(kept_fd, &header, sizeof header, 0) != ssize_t(sizeof header)) return;
}

// A copy of the back buffer into a buffer of the program's own: a frame shown.
extern "C" void glReadPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format,
                             GLenum type, void *pixels) {
    static auto call =
        next<void (*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void *)>("glReadPixels");
    call(x, y, width, height, format, type, pixels);
    if (eglGetCurrentContext() == EGL_NO_CONTEXT) return;
    note_size(eglGetCurrentDisplay(), eglGetCurrentSurface(EGL_READ));
    if (swap_count) __atomic_add_fetch(swap_count, 1, __ATOMIC_RELAXED);
    if (kept_fd >= 0) write_kept();
}
