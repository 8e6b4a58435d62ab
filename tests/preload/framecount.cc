// Test fixture: a library preloaded into a program to count, from outside, the calls by which
// it shows a frame (glFlush, glFinish, glXSwapBuffers), in the file that FRAMECOUNT_FILE names.
#include <GL/gl.h>
#include <GL/glx.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

// The count, in the file's first eight bytes, mapped shared: a reader sees it at any moment,
// however the program ends.
static uint64_t *shown_count;

__attribute__((constructor)) static void map_count(void) {
    const char *path = getenv("FRAMECOUNT_FILE");
    if (!path || !*path) return;
    int fd = open(path, O_RDWR | O_CREAT, 0600);
    if (fd < 0) return;
    if (ftruncate(fd, sizeof *shown_count) == 0) {
        void *p = mmap(nullptr, sizeof *shown_count, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) shown_count = static_cast<uint64_t *>(p);
    }
    close(fd);
}

static void count_one(void) {
    if (shown_count) __atomic_add_fetch(shown_count, 1, __ATOMIC_RELAXED);
}

// The library's own function of that name, which the call goes on to.
template <class Fn> static Fn next(const char *name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

extern "C" void glFlush(void) {
    static auto call = next<void (*)(void)>("glFlush");
    count_one();
    call();
}

extern "C" void glFinish(void) {
    static auto call = next<void (*)(void)>("glFinish");
    count_one();
    call();
}

extern "C" void glXSwapBuffers(Display *dpy, GLXDrawable drawable) {
    static auto call = next<void (*)(Display *, GLXDrawable)>("glXSwapBuffers");
    count_one();
    call(dpy, drawable);
}
