// Windows that change size: pictures that follow the new size, and storms of size changes.
#include <gtest/gtest.h> // before X: Xlib defines None

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/modetest.h"
#include "tests/support/xtest.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool under_address_sanitizer = true;
#else
constexpr bool under_address_sanitizer = false;
#endif

// A screen large enough to show a window of 4K size whole.
const char big_screen[] = "4096x3072x24";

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

// The window's top-left width x height pixels, lit or not; an empty Lit (width 0) while the
// window is not viewable or smaller than that (GetImage would fail with BadMatch, and Xlib's
// default handler end the test): just after the program has created its window, or while a
// size change is still on its way.
Lit lit_pixels(Display *dpy, Window w, int width, int height) {
    Lit lit;
    XWindowAttributes xgwa;
    if (!XGetWindowAttributes(dpy, w, &xgwa) || xgwa.map_state != IsViewable ||
        xgwa.width < width || xgwa.height < height)
        return lit;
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

// A program drawing into its own window or into a host's window.
struct Shown {
    Child child;
    Window window = 0;
    bool hosted = false;
    std::string problem; // why it is not drawing, or ""
};

// Starts the program in its own window or in a host's window of width x height (600x480 unless
// said otherwise), and waits until something in it is lit; else says why not in problem.
Shown show(Display *dpy, const XServer &x, const char *program, const char *name, bool hosted,
           std::vector<std::string> args, int width = 600, int height = 480) {
    Shown s;
    s.hosted = hosted;
    if (hosted) {
        s.window = host_window(dpy, width, height);
        args.push_back("-window-id");
        args.push_back(std::to_string(s.window));
    } else {
        args.push_back("-geometry");
        args.push_back(std::to_string(width) + "x" + std::to_string(height));
    }
    s.child = spawn_program(program, args, x.display);
    auto ended = [&] { return !child_alive(s.child.pid); };
    if (!hosted &&
        !poll_until([&] { return ended() || (s.window = window_of_class(dpy, name)) != 0; }))
        s.problem = "no window of its own";
    // Drawing: something lit in the window.
    if (s.problem.empty() && !ended() && !poll_until([&] {
            Lit lit = lit_pixels(dpy, s.window, width, height);
            return ended() || (lit.width && lit.count(0, 0, width, height) > 0);
        }))
        s.problem = "nothing drawn";
    if (ended()) {
        RunResult r = finish_program(s.child, 0);
        s.problem = "ended (status " + std::to_string(r.status) + ") before it drew: " + r.err;
    } else if (!s.problem.empty()) {
        kill(s.child.pid, SIGTERM);
        finish_program(s.child, 5);
    }
    return s;
}

// X errors on the test's connection are ignored while it lives: a program that ends takes its
// window with it, and Xlib's default handler would end the whole test program at the next
// request about that window instead of letting the case fail.
struct IgnoredXErrors {
    XErrorHandler previous = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    ~IgnoredXErrors() { XSetErrorHandler(previous); }
};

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

// The window grows from 200x150 to 1000x800 while a long screenful is under way: new pieces show
// in the enlarged part at once (typically within a tenth of a second), and once shown they stay,
// frame after frame (in both buffers when double-buffered: a swap never brings back a buffer
// without them).
TEST_P(PipesResize, NewPiecesFillTheEnlargedWindowAtOnce) {
    const GrowCase &c = GetParam();
    const XServer &x = shared_xvfb(big_screen);
    IgnoredXErrors ignored;
    Display *dpy = XOpenDisplay(x.display.c_str());
    ASSERT_NE(dpy, nullptr);
    std::vector<std::string> args = {"-cycles", "10", "-size", "1000"};
    if (c.db) args.push_back("-db");
    // From a small window to a large one: the grid spans the whole window at either size, so
    // nearly every piece drawn after the resize lies in the part that is new.
    const int w0 = 200, h0 = 150, w = 1000, h = 800;
    Shown s = show(dpy, x, PIPES_BIN, "pipes", c.hosted, args, w0, h0);
    ASSERT_EQ(s.problem, "");

    resize(dpy, s.window, w, h);
    // The part that is new: the right strip and the bottom strip.
    auto new_part = [&](const Lit &lit) {
        return lit.count(w0, 0, w, h) + lit.count(0, h0, w0, h);
    };
    Lit first;
    double resized = now_s();
    // The fault this guards against left the whole window black until the screenful ended.
    bool shown = poll_until(
        [&] {
            first = lit_pixels(dpy, s.window, w, h);
            return first.width && new_part(first) > 0;
        },
        2.0);
    printf("first new piece in the enlarged part %.0f ms after the resize\n",
           (now_s() - resized) * 1000);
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

// ---- Storms of size changes ----

struct Size {
    int width, height;
};

// Small, huge, 1x1 and back, over and over.
// clang-format off
const Size storm_sizes[] = {
    {40, 30}, {4000, 3000}, {1, 1}, {600, 480}, {1, 700}, {1500, 1}, {4096, 3072}, {2, 2},
    {320, 240}, {3000, 20},
};
// clang-format on

// 200 size changes in 2 seconds, then the final size.
void storm(Display *dpy, Window w, Size final_size) {
    double start = now_s();
    const int n = sizeof storm_sizes / sizeof storm_sizes[0];
    for (int i = 0; i < 200; i++) {
        XResizeWindow(dpy, w, unsigned(storm_sizes[i % n].width),
                      unsigned(storm_sizes[i % n].height));
        XFlush(dpy);
        double wait = start + (i + 1) * 0.01 - now_s();
        if (wait > 0) usleep(useconds_t(wait * 1e6));
    }
    resize(dpy, w, final_size.width, final_size.height);
}

// Kilobytes of a "VmRSS:" or "VmHWM:" line of /proc/PID/status, or -1.
long status_kb(pid_t pid, const char *field) {
    std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find(field);
    if (at == std::string::npos) return -1;
    return atol(status.c_str() + at + strlen(field));
}

// How a picture must fill a window: lit pixels near each of its four edges (pipes grow
// everywhere, and reach each edge within seconds), for a still engine a picture centred in
// the window and scaled to it, and for long screenfuls of pipes new pieces at once.
enum Fill { EDGES, CENTRED, GROWING };

struct StormCase {
    const char *name;
    const char *program;
    const char *res_name;
    bool hosted;
    Fill fill;
    std::vector<std::string> args;
};

void PrintTo(const StormCase &c, std::ostream *os) {
    *os << c.name;
}

// Short pipes for pipes: screenfuls follow each other quickly, and their pipes start all over
// the grid, so the edges are reached by where pipes start, not by where one random pipe wanders.
// Each new screenful clears colour and depth again, though, and so hides a size change that
// left either uncleared: long screenfuls show it, since the one under way goes on after the
// storm, and must show new pieces at once.
// clang-format off
const StormCase storm_cases[] = {
    /* name          program     res_name  hosted fill      arguments */
    {"Engine",       ENGINE_BIN, "engine", false, CENTRED,  {"-no-move", "-no-spin", "-fps"}},
    {"EngineHosted", ENGINE_BIN, "engine", true,  CENTRED,  {"-no-move", "-no-spin"}},
    {"Pipes",        PIPES_BIN,  "pipes",  false, EDGES,    {"-cycles", "10", "-size", "20"}},
    {"PipesDbFps",   PIPES_BIN,  "pipes",  false, EDGES,    {"-cycles", "10", "-size", "20",
                                                             "-db", "-fps"}},
    {"PipesHosted",  PIPES_BIN,  "pipes",  true,  EDGES,    {"-cycles", "10", "-size", "20"}},
    {"PipesLong",    PIPES_BIN,  "pipes",  false, GROWING,  {"-cycles", "10", "-size", "1000",
                                                             "-delay", "10000"}},
};
// clang-format on

// Rows at the bottom where the frame-rate overlay may stand.
const int overlay_rows = 60;

// What is wrong with the pictures seen so far (lit: every pixel lit in any of them), or "".
std::string fill_fault(const Lit &lit, Fill fill) {
    const int w = lit.width, h = lit.height - overlay_rows;
    if (fill == GROWING) return lit.count(0, 0, w, lit.height) ? "" : "no new piece";
    const struct {
        const char *name;
        int x0, y0, x1, y1;
    } bands[] = {{"left", 0, 0, w * 3 / 10, h},
                 {"right", w * 7 / 10, 0, w, h},
                 {"top", 0, 0, w, h * 3 / 10},
                 {"bottom", 0, h * 7 / 10, w, h}};
    for (auto &b : bands)
        if (lit.count(b.x0, b.y0, b.x1, b.y1) == 0)
            return std::string("nothing near the ") + b.name + " edge";
    if (fill != CENTRED) return "";
    int x0 = w, y0 = h, x1 = -1, y1 = -1;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (lit.at(x, y)) {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    std::string box = std::to_string(x0) + "," + std::to_string(y0) + " to " + std::to_string(x1) +
                      "," + std::to_string(y1);
    if (std::abs((x0 + x1) / 2 - w / 2) > w / 10 || std::abs((y0 + y1) / 2 - h / 2) > h / 5)
        return "picture off centre: " + box;
    if (x1 - x0 < w / 2 || y1 - y0 < h / 3) return "picture too small: " + box;
    return "";
}

class ResizeStorm : public ::testing::TestWithParam<StormCase> {};

// Two storms of 200 size changes in 2 seconds each, through tiny and huge sizes: the program
// lives through them without a word, fills the final size with its picture, and the second
// storm costs no more memory than the first.
TEST_P(ResizeStorm, KeepsRunningAndFillsTheFinalSize) {
    const StormCase &c = GetParam();
    const XServer &x = shared_xvfb(big_screen);
    IgnoredXErrors ignored;
    Display *dpy = XOpenDisplay(x.display.c_str());
    ASSERT_NE(dpy, nullptr);
    Shown s = show(dpy, x, c.program, c.res_name, c.hosted, c.args);
    ASSERT_EQ(s.problem, "");
    const Size final_size = {1000, 800};
    long rss[2] = {}, hwm[2] = {};
    for (int round = 0; round < 2; round++) {
        storm(dpy, s.window, final_size);
        ASSERT_TRUE(child_alive(s.child.pid)) << "ended in storm " << round + 1;
        // Within seconds (the program may still be working through a huge size; pipes grow
        // a piece or two a frame, and their short screenfuls reach the four edges within a few
        // seconds). A long screenful, at a delay of 10 ms, takes a minute or more, so that a new
        // one seldom begins within the ten seconds given to the new pieces of the one under way.
        double resized = now_s();
        Lit seen;
        std::string fault = "no picture";
        poll_until(
            [&] {
                Lit lit = lit_pixels(dpy, s.window, final_size.width, final_size.height);
                if (!lit.width) return false;
                if (!seen.width) seen = lit;
                for (size_t p = 0; p < lit.on.size(); p++)
                    seen.on[p] |= lit.on[p];
                fault = fill_fault(c.fill == CENTRED ? lit : seen, c.fill);
                return fault.empty();
            },
            c.fill == GROWING ? 10 : 20);
        printf("storm %d: filled %.0f ms after the final size\n", round + 1,
               (now_s() - resized) * 1000);
        EXPECT_EQ(fault, "") << "after storm " << round + 1;
        rss[round] = status_kb(s.child.pid, "VmRSS:");
        hwm[round] = status_kb(s.child.pid, "VmHWM:");
    }
    EXPECT_EQ(stop(dpy, s), "");
    XCloseDisplay(dpy);
    // A buffer kept from each huge size would cost tens of megabytes a time. Under
    // AddressSanitizer (the programs are built with the tests) freed memory waits in its
    // quarantine, so resident size says nothing there; the plain build checks it.
    if (under_address_sanitizer)
        GTEST_SKIP() << "memory not compared: AddressSanitizer keeps freed memory in its "
                        "quarantine, so resident size says nothing (the plain build compares it)";
    EXPECT_LT(rss[1], rss[0] + 48 * 1024) << "VmRSS " << rss[0] << " kB, then " << rss[1];
    EXPECT_LT(hwm[1], hwm[0] + 128 * 1024) << "VmHWM " << hwm[0] << " kB, then " << hwm[1];
}

INSTANTIATE_TEST_SUITE_P(Programs, ResizeStorm, ::testing::ValuesIn(storm_cases),
                         [](const ::testing::TestParamInfo<StormCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
