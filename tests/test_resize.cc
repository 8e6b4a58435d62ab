// Windows that change size: pictures that follow the new size, and storms of size changes.
#include <gtest/gtest.h> // before X: Xlib defines None

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/xtest.h"

namespace {

// A screen large enough to show a window of 4K size whole.
const char big_screen[] = "4096x3072x24";

double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// A region of a window's pixels as the server holds them; true when each pixel is not black.
struct Lit {
    int width = 0, height = 0;
    std::vector<char> on;
    bool at(int x, int y) const { return on[size_t(y) * width + x]; }
    size_t count(int x0, int y0, int x1, int y1) const {
        size_t n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                n += at(x, y);
        return n;
    }
};

Lit lit_pixels(Display *dpy, Window w, int width, int height) {
    Lit lit;
    XImage *img = XGetImage(dpy, w, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!img) return lit;
    lit.width = width;
    lit.height = height;
    lit.on.resize(size_t(width) * height);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            lit.on[size_t(y) * width + x] = (XGetPixel(img, x, y) & 0xffffff) != 0;
    XDestroyImage(img);
    return lit;
}

// The top-level window whose WM_CLASS names the program, or 0.
Window window_of_class(Display *dpy, const char *res_name) {
    Window root, parent, *children = nullptr, found = 0;
    unsigned int n = 0;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) return 0;
    for (unsigned int i = 0; i < n && !found; i++) {
        XClassHint hint = {};
        if (XGetClassHint(dpy, children[i], &hint)) {
            if (hint.res_name && strcmp(hint.res_name, res_name) == 0) found = children[i];
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
    }
    if (children) XFree(children);
    return found;
}

// A mapped window of a GL-capable visual at the screen's origin, as a host makes one.
Window host_window(Display *dpy, int width, int height) {
    int attrs[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_DEPTH_SIZE, 16, None};
    XVisualInfo *vi = glXChooseVisual(dpy, DefaultScreen(dpy), attrs);
    if (!vi) return 0;
    Window root = RootWindow(dpy, vi->screen);
    XSetWindowAttributes wa = {};
    wa.colormap = XCreateColormap(dpy, root, vi->visual, AllocNone);
    wa.event_mask = StructureNotifyMask;
    Window w = XCreateWindow(dpy, root, 0, 0, width, height, 0, vi->depth, InputOutput, vi->visual,
                             CWColormap | CWBackPixel | CWBorderPixel | CWEventMask, &wa);
    XFree(vi);
    XMapWindow(dpy, w);
    XEvent ev;
    do
        XWindowEvent(dpy, w, StructureNotifyMask, &ev);
    while (ev.type != MapNotify);
    return w;
}

// A program drawing into its own window or into a host's window.
struct Shown {
    Child child;
    Window window = 0;
    bool hosted = false;
};

Shown show(Display *dpy, const XServer &x, const char *program, const char *name, bool hosted,
           std::vector<std::string> args) {
    Shown s;
    s.hosted = hosted;
    if (hosted) {
        s.window = host_window(dpy, 600, 480);
        args.push_back("-window-id");
        args.push_back(std::to_string(s.window));
    }
    s.child = spawn_program(program, args, x.display);
    if (!hosted) poll_until([&] { return (s.window = window_of_class(dpy, name)) != 0; });
    // Drawing: something lit in the window.
    if (s.window)
        poll_until([&] {
            Lit lit = lit_pixels(dpy, s.window, 600, 480);
            return lit.width && lit.count(0, 0, 600, 480) > 0;
        });
    return s;
}

void resize(Display *dpy, Window w, int width, int height) {
    XResizeWindow(dpy, w, unsigned(width), unsigned(height));
    XSync(dpy, False);
}

// Ends a program that must still be running, and returns what it wrote to standard error.
std::string stop(Display *dpy, Shown &s) {
    bool alive = child_alive(s.child.pid);
    EXPECT_TRUE(alive) << "the program ended by itself";
    if (alive) kill(s.child.pid, SIGTERM);
    RunResult r = finish_program(s.child, 5);
    if (alive) {
        EXPECT_EQ(r.status, 128 + SIGTERM);
    }
    if (s.hosted) XDestroyWindow(dpy, s.window);
    XSync(dpy, False);
    return r.err;
}

// ---- Pipes after a resize ----

struct GrowCase {
    const char *name;
    bool hosted;
    bool db;
};

void PrintTo(const GrowCase &c, std::ostream *os) {
    *os << c.name;
}

// clang-format off
const GrowCase grow_cases[] = {
    /* name                hosted  db */
    {"OwnWindow",          false,  false},
    {"OwnWindowDb",        false,  true},
    {"HostWindow",         true,   false},
    {"HostWindowDb",       true,   true},
};
// clang-format on

class PipesResize : public ::testing::TestWithParam<GrowCase> {};

// The window grows from 600x480 to 1000x800 while a long screenful is under way: pieces show in
// the new part within a second, and once shown they stay, frame after frame (in both buffers
// when double-buffered: a swap never brings back a buffer without them).
TEST_P(PipesResize, NewPiecesFillTheEnlargedWindowAtOnce) {
    const GrowCase &c = GetParam();
    const XServer &x = shared_xvfb(big_screen);
    Display *dpy = XOpenDisplay(x.display.c_str());
    ASSERT_NE(dpy, nullptr);
    std::vector<std::string> args = {"-cycles", "10", "-size", "1000"};
    if (c.db) args.push_back("-db");
    Shown s = show(dpy, x, PIPES_BIN, "pipes", c.hosted, args);
    ASSERT_NE(s.window, 0u);

    const int w = 1000, h = 800;
    resize(dpy, s.window, w, h);
    // The part that is new: the right strip and the bottom strip.
    auto new_part = [&](const Lit &lit) {
        return lit.count(600, 0, w, h) + lit.count(0, 480, 600, h);
    };
    Lit first;
    double resized = now_s();
    bool shown = poll_until(
        [&] {
            first = lit_pixels(dpy, s.window, w, h);
            return first.width && new_part(first) > 0;
        },
        1.0);
    EXPECT_TRUE(shown) << "no new piece in the enlarged part " << now_s() - resized
                       << " s after the resize";

    // Lit pixels stay lit: pieces are only ever added within a screenful.
    if (shown) {
        Lit before = first;
        for (int i = 0; i < 10; i++) {
            usleep(50000);
            Lit after = lit_pixels(dpy, s.window, w, h);
            ASSERT_EQ(after.width, w);
            size_t lost = 0, kept = 0;
            for (size_t p = 0; p < after.on.size(); p++) {
                lost += before.on[p] && !after.on[p];
                kept += before.on[p] && after.on[p];
            }
            // A new screenful clears nearly everything; anything else is a picture lost.
            if (lost > kept) break;
            EXPECT_EQ(lost, 0u) << "capture " << i;
            before = after;
        }
    }
    EXPECT_EQ(stop(dpy, s), "");
    XCloseDisplay(dpy);
}

INSTANTIATE_TEST_SUITE_P(Windows, PipesResize, ::testing::ValuesIn(grow_cases),
                         [](const ::testing::TestParamInfo<GrowCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
