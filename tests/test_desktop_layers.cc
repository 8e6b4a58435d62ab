// -layer on X11 desktops: a window of the layer on each monitor, below (or above) every window,
// taking no input, resting while opaque windows cover it, on each window manager and compositor.
// Each stack starts once for its test, which runs every check on it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/desktop.h"
#include "tests/support/frames.h"
#include "tests/support/modetest.h"
#include "tests/support/xtest.h"

namespace {

using K = DesktopKind;

struct StackCase {
    const char *name;
    DesktopKind kind;
    bool managed; // the window manager takes the background layer's windows in
};

void PrintTo(const StackCase &c, std::ostream *os) {
    *os << c.name;
}

// clang-format off
const StackCase stack_cases[] = {
    /* name                     stack                     managed */
    {"Openbox",                 K::OPENBOX,               false},
    {"OpenboxPicomXrender",     K::OPENBOX_PICOM_XRENDER, false},
    {"OpenboxPicomGlx",         K::OPENBOX_PICOM_GLX,     false},
    {"Mutter",                  K::MUTTER,                true},
    {"Xfwm4",                   K::XFWM4,                 true},
    {"Fluxbox",                 K::FLUXBOX,               false},
    {"I3",                      K::I3,                    false},
    {"NoWindowManager",         K::NO_WM,                 false},
    {"TwoHeadXorgOpenboxPicom", K::XORG_OPENBOX_PICOM,    false},
};
// clang-format on

struct Rect {
    int x, y, width, height;
};

Rect rect_of(const XorgMonitor &m) {
    return {m.x, m.y, m.width, m.height};
}

// The pixels of a part of the screen, as the root shows them (the compositor's picture too).
std::vector<unsigned long> screen_pixels(Display *dpy, const Rect &r) {
    std::vector<unsigned long> pixels;
    XSync(dpy, False);
    XImage *image = XGetImage(dpy, DefaultRootWindow(dpy), r.x, r.y, unsigned(r.width),
                              unsigned(r.height), AllPlanes, ZPixmap);
    if (!image) return pixels;
    for (int j = 0; j < r.height; j++)
        for (int i = 0; i < r.width; i++)
            pixels.push_back(XGetPixel(image, i, j) & 0xffffff);
    XDestroyImage(image);
    return pixels;
}

// Whether a point of r lies outside the rectangle `hole` (when given).
bool outside(const Rect &r, int i, const Rect *hole) {
    if (!hole) return true;
    int x = r.x + i % r.width, y = r.y + i / r.width;
    return x < hole->x || x >= hole->x + hole->width || y < hole->y || y >= hole->y + hole->height;
}

// A picture moves in r (outside hole): drawn, and changed between two looks a moment apart.
bool moving(Display *dpy, const Rect &r, const Rect *hole = nullptr, double timeout_s = 15) {
    return poll_until(
        [&] {
            std::vector<unsigned long> a = screen_pixels(dpy, r);
            usleep(300000);
            std::vector<unsigned long> b = screen_pixels(dpy, r);
            if (a.empty() || a.size() != b.size()) return false;
            int lit = 0, changed = 0;
            for (size_t i = 0; i < a.size(); i++) {
                if (!outside(r, int(i), hole)) continue;
                lit += b[i] != 0;
                changed += a[i] != b[i];
            }
            return lit >= 100 && changed >= 20;
        },
        timeout_s);
}

// Where the window lies on the root now.
Rect place_of(Display *dpy, Window w) {
    XWindowAttributes xgwa;
    Window child;
    int x = 0, y = 0;
    if (!XGetWindowAttributes(dpy, w, &xgwa)) return {0, 0, 0, 0};
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    return {x, y, xgwa.width, xgwa.height};
}

// The picture in a window moves: drawn, and changed between two looks a moment apart.
bool moving_inside(Display *dpy, Window w) {
    return poll_until(
        [&] {
            Rect r = place_of(dpy, w);
            PixelCount a = count_pixels(dpy, w, 0, 0, r.width, r.height);
            XImage *one =
                XGetImage(dpy, w, 0, 0, unsigned(r.width), unsigned(r.height), AllPlanes, ZPixmap);
            usleep(300000);
            XImage *two =
                XGetImage(dpy, w, 0, 0, unsigned(r.width), unsigned(r.height), AllPlanes, ZPixmap);
            bool changed =
                one && two && memcmp(one->data, two->data, size_t(one->bytes_per_line) * r.height);
            if (one) XDestroyImage(one);
            if (two) XDestroyImage(two);
            return a.lit >= 100 && changed;
        },
        15);
}

// The deepest window under the pointer once it is at (x, y), as the server finds it (input
// shapes included).
Window window_under_pointer(Display *dpy, int x, int y) {
    Window root = DefaultRootWindow(dpy);
    XWarpPointer(dpy, None, root, 0, 0, 0, 0, x, y);
    XSync(dpy, False);
    Window w = root;
    for (;;) {
        Window r = 0, child = 0;
        int rx, ry, wx, wy;
        unsigned int mask;
        if (!XQueryPointer(dpy, w, &r, &child, &rx, &ry, &wx, &wy, &mask) || !child) return w;
        w = child;
    }
}

void set_atoms(Display *dpy, Window w, const char *property, const std::vector<const char *> &v) {
    std::vector<Atom> atoms;
    for (const char *name : v)
        atoms.push_back(XInternAtom(dpy, name, False));
    XChangeProperty(dpy, w, XInternAtom(dpy, property, False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(atoms.data()), int(atoms.size()));
}

// A window of the test's own over r, white, mapped: a fullscreen one (opaque, or at opacity
// 0x80000000 for a compositor to show half through), or a dialog (which i3 floats too).
enum WindowKind { FULLSCREEN, HALF_SEEN_FULLSCREEN, DIALOG };

Window map_window(Display *dpy, const Rect &r, WindowKind kind) {
    XSetWindowAttributes a = {};
    a.background_pixel = WhitePixel(dpy, DefaultScreen(dpy));
    a.event_mask = StructureNotifyMask;
    Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), r.x, r.y, unsigned(r.width),
                             unsigned(r.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWBackPixel | CWEventMask, &a);
    XSizeHints size = {};
    size.flags = USPosition | USSize;
    size.x = r.x, size.y = r.y, size.width = r.width, size.height = r.height;
    XSetWMNormalHints(dpy, w, &size);
    XStoreName(dpy, w, kind == DIALOG ? "later" : "cover");
    if (kind == DIALOG)
        set_atoms(dpy, w, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DIALOG"});
    else
        set_atoms(dpy, w, "_NET_WM_STATE", {"_NET_WM_STATE_FULLSCREEN"});
    if (kind == HALF_SEEN_FULLSCREEN) {
        unsigned long half = 0x80000000UL;
        XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_WINDOW_OPACITY", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<unsigned char *>(&half), 1);
    }
    XMapWindow(dpy, w);
    XSync(dpy, False);
    poll_until([&] { return window_map_state(dpy, w) == IsViewable; }, 10);
    return w;
}

// Every window of the tree titled `title`.
void windows_titled(Display *dpy, Window w, const std::string &title, std::vector<Window> *found) {
    char *name = nullptr;
    if (XFetchName(dpy, w, &name) && name && title == name) found->push_back(w);
    if (name) XFree(name);
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return;
    for (unsigned int i = 0; i < n; i++)
        windows_titled(dpy, children[i], title, found);
    if (children) XFree(children);
}

// The 32-bit items of a window's property (atoms, windows, cardinals); empty when it has none.
std::vector<unsigned long> property_items(Display *dpy, Window w, const char *property) {
    std::vector<unsigned long> items;
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, property, False), 0, 1024, False,
                           AnyPropertyType, &type, &format, &n, &after, &data) == Success &&
        format == 32)
        // Xlib hands 32-bit items over in longs, sign-extended.
        for (unsigned long i = 0; i < n; i++)
            items.push_back(reinterpret_cast<unsigned long *>(data)[i] & 0xFFFFFFFFUL);
    if (data) XFree(data);
    return items;
}

bool has_item(const std::vector<unsigned long> &items, unsigned long item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

// What taskbars, pagers and window switchers are told of a layer window, as the window manager
// left it: "" when it is out of all of them, else what is wrong. A managed one is in the window
// manager's list of clients, on every workspace, and skips the taskbar and the pager (which
// the window manager's own switcher skips too); one that no window manager manages is in no
// list of clients at all.
std::string listed_fault(Display *dpy, Window layer, bool managed) {
    Window root = DefaultRootWindow(dpy);
    std::string fault;
    bool in_list = false;
    for (const char *list : {"_NET_CLIENT_LIST", "_NET_CLIENT_LIST_STACKING"})
        if (has_item(property_items(dpy, root, list), layer)) {
            in_list = true;
            if (!managed) fault += std::string("in the window manager's ") + list + "; ";
        }
    if (!managed) return fault;
    if (wm_state(dpy, layer) != NormalState) fault += "not taken in by the window manager; ";
    if (!in_list) fault += "not in _NET_CLIENT_LIST; ";
    std::vector<unsigned long> state = property_items(dpy, layer, "_NET_WM_STATE");
    for (const char *atom : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        if (!has_item(state, XInternAtom(dpy, atom, False)))
            fault += std::string("_NET_WM_STATE without ") + atom + "; ";
    std::vector<unsigned long> desktop = property_items(dpy, layer, "_NET_WM_DESKTOP");
    if (desktop.size() != 1 || desktop[0] != 0xFFFFFFFFUL)
        fault += "_NET_WM_DESKTOP " + (desktop.empty() ? "none" : std::to_string(desktop[0])) +
                 ", not on every workspace; ";
    if (has_item(property_items(dpy, root, "_NET_ACTIVE_WINDOW"), layer))
        fault += "the active window; ";
    return fault;
}

// Frames shown over a second and a half once the program has had a moment to hear of a change,
// and the CPU seconds a second it used meanwhile.
void rest_of(const ProcessGroup &program, const FrameCounter &frames, unsigned long long *shown,
             double *cpu_per_s) {
    usleep(700000);
    unsigned long long from = frames.shown();
    double cpu = cpu_seconds(program.pid()), start = now_s();
    usleep(1500000);
    *shown = frames.shown() - from;
    *cpu_per_s = (cpu_seconds(program.pid()) - cpu) / (now_s() - start);
}

class LayerOnDesktop : public ::testing::TestWithParam<StackCase> {};

TEST_P(LayerOnDesktop, BelowEveryWindowWithoutInputRestingWhileCovered) {
    AnyDesktop stack(GetParam().kind);
    if (!stack.missing.empty()) return missing_tool(stack.missing + " is not installed");
    if (GetParam().kind == K::OPENBOX_PICOM_GLX && !stack.problem.empty())
        GTEST_SKIP() << "picom's glx backend does not start here: " << stack.problem;
    ASSERT_EQ(stack.problem, "");
    isolate_resources();
    Display *dpy = stack.dpy;
    const std::vector<XorgMonitor> &monitors = stack.monitors;
    ASSERT_FALSE(monitors.empty());

    // A point of the wallpaper on each monitor, away from the later window's corner.
    std::vector<Window> before;
    for (const XorgMonitor &m : monitors)
        before.push_back(window_under_pointer(dpy, m.x + m.width * 3 / 4, m.y + m.height * 3 / 4));

    FrameCounter frames;
    auto program =
        start_program(PIPES_BIN, {"-layer", "background"}, stack.display, frames.environment());
    for (const XorgMonitor &m : monitors)
        EXPECT_TRUE(moving(dpy, rect_of(m))) << m.name << ": no moving picture; " << program->err();

    // Out of taskbars, pagers and window switchers.
    std::vector<Window> layers;
    windows_titled(dpy, DefaultRootWindow(dpy), "pipes", &layers);
    ASSERT_EQ(layers.size(), monitors.size());
    for (Window w : layers)
        EXPECT_EQ(listed_fault(dpy, w, GetParam().managed), "") << "window 0x" << std::hex << w;

    // Clicks and keys reach what was there before.
    for (size_t i = 0; i < monitors.size(); i++) {
        const XorgMonitor &m = monitors[i];
        EXPECT_EQ(window_under_pointer(dpy, m.x + m.width * 3 / 4, m.y + m.height * 3 / 4),
                  before[i])
            << m.name;
    }

    // A window mapped later stays above it, unchanged inside, while the picture moves around.
    const XorgMonitor &first = monitors[0];
    Window later = map_window(dpy, {first.x + 40, first.y + 40, 200, 150}, DIALOG);
    ASSERT_TRUE(poll_until([&] { return place_of(dpy, later).width > 0; }, 10));
    // A compositor puts the window on the screen a while after the server has mapped it.
    Rect inside = {};
    std::vector<unsigned long> seen;
    EXPECT_TRUE(poll_until(
        [&] {
            inside = place_of(dpy, later);
            seen = screen_pixels(dpy, inside);
            return std::all_of(seen.begin(), seen.end(),
                               [](unsigned long p) { return p == 0xffffff; });
        },
        10))
        << "the later window is not shown all above the wallpaper";
    EXPECT_TRUE(moving(dpy, rect_of(first), &inside)) << "nothing moves around the later window";
    std::vector<unsigned long> seen_after = screen_pixels(dpy, inside);
    EXPECT_EQ(seen, seen_after) << "the later window's inside changed";
    size_t white = 0;
    for (unsigned long p : seen_after)
        white += p == 0xffffff;
    EXPECT_EQ(white, seen_after.size()) << "the later window is not all above the wallpaper";
    XDestroyWindow(dpy, later);

    // Every monitor covered by an opaque fullscreen window: it rests; uncovered: it moves again.
    std::vector<Window> covers;
    for (const XorgMonitor &m : monitors)
        covers.push_back(map_window(dpy, rect_of(m), FULLSCREEN));
    unsigned long long shown = 0;
    double cpu = 0;
    rest_of(*program, frames, &shown, &cpu);
    printf("%s covered: %llu frames, %.3f CPU s/s\n", GetParam().name, shown, cpu);
    EXPECT_EQ(shown, 0u);
    EXPECT_LT(cpu, 0.03);
    for (Window w : covers)
        XDestroyWindow(dpy, w);
    XSync(dpy, False);
    for (const XorgMonitor &m : monitors)
        EXPECT_TRUE(moving(dpy, rect_of(m))) << m.name << ": not moving once uncovered";

    // Under a compositor a half-transparent window covers nothing: the picture moves behind.
    if (stack.composited) {
        covers.clear();
        for (const XorgMonitor &m : monitors)
            covers.push_back(map_window(dpy, rect_of(m), HALF_SEEN_FULLSCREEN));
        rest_of(*program, frames, &shown, &cpu);
        printf("%s behind half-transparent windows: %llu frames\n", GetParam().name, shown);
        EXPECT_GE(shown, 10u) << "no frames behind half-transparent windows";
        for (Window w : covers)
            XDestroyWindow(dpy, w);
    }

    // A window manager's close request ends the scene of that window; the last one, the program.
    layers.clear();
    windows_titled(dpy, DefaultRootWindow(dpy), "pipes", &layers);
    ASSERT_EQ(layers.size(), monitors.size());
    for (size_t i = 0; i + 1 < layers.size(); i++) {
        send_protocol(dpy, layers[i], "WM_DELETE_WINDOW");
        ASSERT_TRUE(poll_until([&] { return window_map_state(dpy, layers[i]) < 0; }, 10))
            << program->err();
        EXPECT_TRUE(program->alive());
    }
    send_protocol(dpy, layers.back(), "WM_DELETE_WINDOW");
    RunResult r = program->finish(10);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");

    // The overlay over a fullscreen window: it moves, and the pointer still reaches the window;
    // SIGTERM or SIGINT, its way out, ends it with status 0.
    Window full = map_window(dpy, rect_of(first), FULLSCREEN);
    usleep(500000);
    int px = first.x + first.width / 2, py = first.y + first.height / 2;
    Window under = window_under_pointer(dpy, px, py);
    for (int sig : {SIGTERM, SIGINT}) {
        auto overlay = start_program(ENGINE_BIN, {"-layer", "overlay"}, stack.display);
        EXPECT_TRUE(moving(dpy, rect_of(first))) << "the overlay does not move; " << overlay->err();
        EXPECT_EQ(window_under_pointer(dpy, px, py), under);
        kill(overlay->pid(), sig);
        r = overlay->finish(10);
        EXPECT_TRUE(r.exited) << "signal " << sig;
        EXPECT_EQ(r.status, 0) << "signal " << sig;
        EXPECT_EQ(r.err, "") << "signal " << sig;
    }
    XDestroyWindow(dpy, full);
    XSync(dpy, False);

    // Under a compositor an own window and a window given with -window-id rest behind an opaque
    // window too, and draw again once it has gone.
    if (stack.composited) {
        struct SurfaceCase {
            const char *name;
            bool given;
        };
        for (const SurfaceCase &c : {SurfaceCase{"own window", false}, {"-window-id", true}}) {
            Window host =
                c.given ? map_window(dpy, {first.x + 20, first.y + 20, 320, 240}, DIALOG) : 0;
            std::vector<std::string> args = {"-geometry", "320x240"};
            if (c.given) args = {"-window-id", std::to_string(host)};
            FrameCounter counted;
            auto windowed = start_program(PIPES_BIN, args, stack.display, counted.environment());
            EXPECT_TRUE(poll_until([&] { return counted.shown() >= 10; }, 15))
                << c.name << ": no frames; " << windowed->err();
            Window over = map_window(dpy, rect_of(first), FULLSCREEN);
            rest_of(*windowed, counted, &shown, &cpu);
            printf("%s %s covered: %llu frames, %.3f CPU s/s\n", GetParam().name, c.name, shown,
                   cpu);
            EXPECT_EQ(shown, 0u) << c.name;
            EXPECT_LT(cpu, 0.03) << c.name;
            XDestroyWindow(dpy, over);
            XSync(dpy, False);
            unsigned long long from = counted.shown();
            EXPECT_TRUE(poll_until([&] { return counted.shown() >= from + 10; }, 15))
                << c.name << ": no frames once uncovered";
            // Not a layer: it dies by the signal, as it always has.
            kill(windowed->pid(), SIGTERM);
            r = windowed->finish(10);
            EXPECT_EQ(r.status, 128 + SIGTERM) << c.name;
            EXPECT_EQ(r.err, "") << c.name;
            if (host) XDestroyWindow(dpy, host);
        }
    }

    if (monitors.size() < 2) return;
    // What the compositor shows of the windows gone settles before the pictures are judged.
    const Rect all = {0, 0, monitors[1].x + monitors[1].width, monitors[0].height};
    poll_until(
        [&] {
            std::vector<unsigned long> a = screen_pixels(dpy, all);
            usleep(500000);
            return screen_pixels(dpy, all) == a;
        },
        10);
    // Monitors by name: one of two, then both; a name that is none of them.
    struct OutputCase {
        const char *list;
        std::vector<bool> drawn;
    };
    const OutputCase output_cases[] = {
        {"DUMMY1", {false, true}},
        {"DUMMY0,DUMMY1", {true, true}},
    };
    for (const OutputCase &c : output_cases) {
        auto named =
            start_program(PIPES_BIN, {"-layer", "background", "-output", c.list}, stack.display);
        // A window on each monitor named, exactly over it, whose picture moves; none elsewhere.
        std::vector<Window> windows;
        size_t wanted = size_t(std::count(c.drawn.begin(), c.drawn.end(), true));
        EXPECT_TRUE(poll_until(
            [&] {
                windows.clear();
                windows_titled(dpy, DefaultRootWindow(dpy), "pipes", &windows);
                return windows.size() == wanted;
            },
            15))
            << c.list << ": " << windows.size() << " windows; " << named->err();
        for (size_t i = 0; i < monitors.size(); i++) {
            Rect m = rect_of(monitors[i]);
            Window on = 0;
            for (Window w : windows) {
                Rect r = place_of(dpy, w);
                if (r.x == m.x && r.y == m.y && r.width == m.width && r.height == m.height) on = w;
            }
            EXPECT_EQ(on != 0, c.drawn[i]) << c.list << ": " << monitors[i].name;
            if (on) {
                EXPECT_TRUE(moving_inside(dpy, on)) << c.list << ": " << monitors[i].name;
            }
        }
        kill(named->pid(), SIGTERM);
        r = named->finish(10);
        EXPECT_EQ(r.status, 0) << c.list;
        EXPECT_EQ(r.err, "") << c.list;
    }
    auto unknown = start_program(PIPES_BIN, {"-layer", "background", "-output", "DUMMY0,HDMI-7"},
                                 stack.display);
    r = unknown->finish(10);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pipes: no output named \"HDMI-7\"; the outputs are: DUMMY0, DUMMY1.\n");

    // Monitors that come and go: DUMMY1 off takes its window and scene with it, on again brings
    // them back; a program for DUMMY1 alone ("wall") waits for it meanwhile.
    auto every = start_program(PIPES_BIN, {"-layer", "background"}, stack.display);
    auto waiting = start_program(
        PIPES_BIN, {"-name", "wall", "-layer", "background", "-output", "DUMMY1"}, stack.display);
    auto count_of = [&](const char *title) {
        std::vector<Window> windows;
        windows_titled(dpy, DefaultRootWindow(dpy), title, &windows);
        return windows.size();
    };
    EXPECT_TRUE(poll_until([&] { return count_of("pipes") == 2 && count_of("wall") == 1; }, 15));
    std::string err;
    const int root_width = monitors[0].width + monitors[1].width;
    ASSERT_TRUE(
        stack.xorg->xrandr({"--output", "DUMMY1", "--off", "--fb",
                            std::to_string(root_width) + "x" + std::to_string(monitors[0].height)},
                           &err))
        << err;
    EXPECT_TRUE(poll_until([&] { return count_of("pipes") == 1 && count_of("wall") == 0; }, 15))
        << count_of("pipes") << " and " << count_of("wall") << " windows with DUMMY1 off";
    EXPECT_TRUE(moving(dpy, rect_of(monitors[0]))) << "DUMMY1 off";
    EXPECT_TRUE(waiting->alive()) << waiting->err();
    ASSERT_TRUE(stack.xorg->xrandr(
        {"--output", "DUMMY1", "--mode", stack.xorg->mode(), "--right-of", "DUMMY0"}, &err))
        << err;
    EXPECT_TRUE(poll_until([&] { return count_of("pipes") == 2 && count_of("wall") == 1; }, 15))
        << count_of("pipes") << " and " << count_of("wall") << " windows with DUMMY1 on again";
    EXPECT_TRUE(moving(dpy, rect_of(monitors[1]))) << "DUMMY1 on again";

    // DUMMY1 grows: its windows follow, exactly over it, and the picture fills the new size
    // (pieces drawn in the strips past the old size, right, top and bottom).
    const int grown_w = monitors[1].width * 5 / 4, grown_h = monitors[1].height * 5 / 4;
    ASSERT_TRUE(stack.xorg->add_mode("DUMMY1", grown_w, grown_h, &err)) << err;
    ASSERT_TRUE(stack.xorg->xrandr(
        {"--fb", std::to_string(monitors[0].width + grown_w) + "x" + std::to_string(grown_h),
         "--output", "DUMMY1", "--mode", Xorg::mode_name(grown_w, grown_h), "--pos",
         std::to_string(monitors[0].width) + "x0"},
        &err))
        << err;
    std::vector<XorgMonitor> grown = stack.xorg->monitors();
    ASSERT_EQ(grown.size(), 2u);
    ASSERT_EQ(grown[1].width, grown_w);
    const Rect was = rect_of(monitors[1]), now = rect_of(grown[1]);
    for (const char *title : {"pipes", "wall"}) {
        Window on = 0;
        EXPECT_TRUE(poll_until(
            [&] {
                std::vector<Window> windows;
                windows_titled(dpy, DefaultRootWindow(dpy), title, &windows);
                on = 0;
                for (Window w : windows) {
                    Rect r = place_of(dpy, w);
                    if (r.x == now.x && r.y == now.y && r.width == now.width &&
                        r.height == now.height)
                        on = w;
                }
                return on != 0;
            },
            15))
            << title << ": no window exactly over the grown DUMMY1";
        if (!on) continue;
        EXPECT_TRUE(moving_inside(dpy, on)) << title << " on the grown DUMMY1";
        const Rect strips[] = {{was.width, 0, now.width - was.width, now.height},
                               {0, 0, now.width, now.height - was.height},
                               {0, was.height, now.width, now.height - was.height}};
        for (const Rect &strip : strips)
            EXPECT_TRUE(poll_until(
                [&] {
                    return count_pixels(dpy, on, strip.x, strip.y, strip.width, strip.height).lit >=
                           20;
                },
                20))
                << title << ": nothing drawn in " << strip.width << "x" << strip.height << "+"
                << strip.x << "+" << strip.y << " of the grown DUMMY1";
    }
    for (auto *program : {every.get(), waiting.get()}) {
        kill(program->pid(), SIGINT);
        r = program->finish(10);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Stacks, LayerOnDesktop, ::testing::ValuesIn(stack_cases),
                         [](const ::testing::TestParamInfo<StackCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
