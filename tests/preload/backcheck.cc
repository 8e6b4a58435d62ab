// Test fixture: a library preloaded into a program to count, from outside, the ways it shows a
// frame (rectangles of the back buffer with glXCopySubBufferMESA, swaps, flushes) and, with
// BACKCHECK_COMPARE set, to compare after each rectangle shown the window's pixels with the back
// buffer's; the counts go to the file that BACKCHECK_FILE names.
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/support/backcheck-counts.h"

// The counts, in the file mapped shared: a reader sees them at any moment, however the program
// ends.
static BackCheckCounts *counts;
static bool compare_p;

__attribute__((constructor)) static void map_counts(void) {
    const char *path = getenv("BACKCHECK_FILE");
    if (!path || !*path) return;
    const char *compare = getenv("BACKCHECK_COMPARE");
    compare_p = compare && *compare;
    int fd = open(path, O_RDWR | O_CREAT, 0600);
    if (fd < 0) return;
    if (ftruncate(fd, sizeof *counts) == 0) {
        void *p = mmap(nullptr, sizeof *counts, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) counts = static_cast<BackCheckCounts *>(p);
    }
    close(fd);
}

static void add(uint64_t BackCheckCounts::*field, uint64_t n = 1) {
    if (counts) __atomic_add_fetch(&(counts->*field), n, __ATOMIC_RELAXED);
}

// The library's own function of that name, which the call goes on to.
template <class Fn> static Fn next(const char *name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

extern "C" void glFlush(void) {
    static auto call = next<void (*)(void)>("glFlush");
    add(&BackCheckCounts::flushes);
    call();
}

extern "C" void glFinish(void) {
    static auto call = next<void (*)(void)>("glFinish");
    add(&BackCheckCounts::flushes);
    call();
}

extern "C" void glXSwapBuffers(Display *dpy, GLXDrawable drawable) {
    static auto call = next<void (*)(Display *, GLXDrawable)>("glXSwapBuffers");
    add(&BackCheckCounts::swaps);
    call(dpy, drawable);
}

// How many pixels of the window differ from the back buffer of the current context; every one
// of them where the window's image is not of 32 bits a pixel, lowest byte first.
static uint64_t window_vs_back(Display *dpy, Window window) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, window, &a)) return 1;
    int width = a.width, height = a.height;
    XImage *image =
        XGetImage(dpy, window, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!image) return uint64_t(width) * height;
    uint64_t n = uint64_t(width) * height;
    if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst) {
        std::vector<GLubyte> bgra(size_t(width) * height * 4);
        GLint read_buffer = GL_BACK;
        glGetIntegerv(GL_READ_BUFFER, &read_buffer);
        glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glPixelStorei(GL_PACK_SKIP_ROWS, 0);
        glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, bgra.data());
        glReadBuffer(GLenum(read_buffer));
        glPopClientAttrib();
        n = 0;
        for (int y = 0; y < height; y++) {
            const unsigned char *shown = (unsigned char *)image->data + y * image->bytes_per_line;
            const GLubyte *kept = &bgra[size_t(height - 1 - y) * width * 4];
            for (int x = 0; x < width * 4; x += 4)
                n += memcmp(shown + x, kept + x, 3) != 0;
        }
    }
    XDestroyImage(image);
    return n;
}

// glXCopySubBufferMESA is an extension's function, found through glXGetProcAddress(ARB): the
// program gets one that counts, and compares, after each call.
typedef void (*CopySubBuffer)(Display *, GLXDrawable, int, int, int, int);
static CopySubBuffer copy_sub_buffer;

static void checked_copy_sub_buffer(Display *dpy, GLXDrawable drawable, int x, int y, int w,
                                    int h) {
    copy_sub_buffer(dpy, drawable, x, y, w, h);
    add(&BackCheckCounts::copies);
    if (!compare_p || !counts) return;
    uint64_t n = window_vs_back(dpy, drawable);
    add(&BackCheckCounts::compared);
    if (!n) return;
    if (!counts->unequal) counts->first_unequal = counts->compared;
    add(&BackCheckCounts::unequal);
    if (n > counts->most_differing) counts->most_differing = n;
}

static __GLXextFuncPtr checked(const GLubyte *name, __GLXextFuncPtr fn) {
    if (!fn || strcmp(reinterpret_cast<const char *>(name), "glXCopySubBufferMESA") != 0) return fn;
    copy_sub_buffer = reinterpret_cast<CopySubBuffer>(fn);
    return reinterpret_cast<__GLXextFuncPtr>(checked_copy_sub_buffer);
}

extern "C" __GLXextFuncPtr glXGetProcAddressARB(const GLubyte *name) {
    static auto call = next<__GLXextFuncPtr (*)(const GLubyte *)>("glXGetProcAddressARB");
    return checked(name, call(name));
}

extern "C" __GLXextFuncPtr glXGetProcAddress(const GLubyte *name) {
    static auto call = next<__GLXextFuncPtr (*)(const GLubyte *)>("glXGetProcAddress");
    return checked(name, call(name));
}
