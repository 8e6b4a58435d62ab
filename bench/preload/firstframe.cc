// Benchmark support: a library preloaded into a program that writes, into the file FIRSTFRAME_FILE
// names, when the program first hands a frame to its window system: on Wayland its first
// wl_surface.commit that carries a buffer (its own, or EGL's in a swap), on X11 the return of its
// first glXSwapBuffers or glXCopySubBufferMESA; nanoseconds of the monotonic clock, as text.
#include <GL/glx.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client-core.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The library's own function of that name, which the call goes on to.
template <class Fn> static Fn next(const char *name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

static bool written;

static void first_frame(void) {
    if (written) return;
    written = true;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const char *path = getenv("FIRSTFRAME_FILE");
    if (!path || !*path) return;
    char text[32];
    int n = snprintf(text, sizeof text, "%lld\n", (long long)now.tv_sec * 1000000000 + now.tv_nsec);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (write(fd, text, size_t(n)) != n) unlink(path);
    close(fd);
}

// Every request of a Wayland client goes through this one (wl_proxy_marshal_flags, which the
// generated requests call, calls it): wl_surface.attach is request 1, wl_surface.commit 6.
extern "C" wl_proxy *wl_proxy_marshal_array_flags(wl_proxy *proxy, uint32_t opcode,
                                                  const wl_interface *interface, uint32_t version,
                                                  uint32_t flags, wl_argument *args) {
    static auto call = next<wl_proxy *(*)(wl_proxy *, uint32_t, const wl_interface *, uint32_t,
                                          uint32_t, wl_argument *)>("wl_proxy_marshal_array_flags");
    static bool attached;
    bool surface = !written && strcmp(wl_proxy_get_class(proxy), "wl_surface") == 0;
    if (surface && opcode == 1) attached = args[0].o != nullptr;
    wl_proxy *made = call(proxy, opcode, interface, version, flags, args);
    if (surface && opcode == 6 && attached) first_frame();
    return made;
}

extern "C" void glXSwapBuffers(Display *dpy, GLXDrawable drawable) {
    static auto call = next<void (*)(Display *, GLXDrawable)>("glXSwapBuffers");
    call(dpy, drawable);
    first_frame();
}

// glXCopySubBufferMESA is an extension's function, found through glXGetProcAddress(ARB).
typedef void (*CopySubBuffer)(Display *, GLXDrawable, int, int, int, int);
static CopySubBuffer copy_sub_buffer;

static void timed_copy_sub_buffer(Display *dpy, GLXDrawable drawable, int x, int y, int w, int h) {
    copy_sub_buffer(dpy, drawable, x, y, w, h);
    first_frame();
}

static __GLXextFuncPtr timed(const GLubyte *name, __GLXextFuncPtr fn) {
    if (!fn || strcmp(reinterpret_cast<const char *>(name), "glXCopySubBufferMESA") != 0) return fn;
    copy_sub_buffer = reinterpret_cast<CopySubBuffer>(fn);
    return reinterpret_cast<__GLXextFuncPtr>(timed_copy_sub_buffer);
}

extern "C" __GLXextFuncPtr glXGetProcAddressARB(const GLubyte *name) {
    static auto call = next<__GLXextFuncPtr (*)(const GLubyte *)>("glXGetProcAddressARB");
    return timed(name, call(name));
}

extern "C" __GLXextFuncPtr glXGetProcAddress(const GLubyte *name) {
    static auto call = next<__GLXextFuncPtr (*)(const GLubyte *)>("glXGetProcAddress");
    return timed(name, call(name));
}
