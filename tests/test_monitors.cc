// -root on an Xorg with several monitors: a scene in each monitor, following monitors that xrandr
// turns off and on, each drawn to the exact edges of its monitor with its own projection; one
// monitor as large as the root: one scene, as in a window of that size.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/desktop.h"
#include "tests/support/frames.h"
#include "tests/support/xorg.h"
#include "tests/support/xtest.h"

#include <X11/Xlib.h> // after the test headers: its macros would clash with theirs

namespace {

const int head_w = 640, head_h = 360;

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

Rect rect_of(const XorgMonitor &m) {
    return {m.x, m.y, m.width, m.height};
}

// The pixels of a rectangle lit (some channel at least 48) in any of a run of pictures, so that
// an engine's moving parts count wherever they went.
struct Mask {
    int width = 0, height = 0;
    std::vector<char> on;
    int count() const { return int(std::count(on.begin(), on.end(), 1)); }
};

Mask lit_mask(const std::vector<Image> &pictures, Rect r) {
    Mask m;
    m.width = r.width, m.height = r.height;
    m.on.assign(size_t(r.width) * r.height, 0);
    for (const Image &img : pictures) {
        if (img.width < r.x + r.width || img.height < r.y + r.height) continue;
        for (int y = 0; y < r.height; y++)
            for (int x = 0; x < r.width; x++) {
                const unsigned char *p = img.at(r.x + x, r.y + y);
                if (p[0] >= 48 || p[1] >= 48 || p[2] >= 48) m.on[size_t(y) * r.width + x] = 1;
            }
    }
    return m;
}

// The smallest box around the lit pixels of a mask (x1 < 0 when none is lit).
struct Box {
    int x0, y0, x1, y1;
    std::string text() const {
        if (x1 < 0) return "nothing lit";
        return std::to_string(x0) + "," + std::to_string(y0) + " to " + std::to_string(x1) + "," +
               std::to_string(y1);
    }
};

Box box_of(const Mask &m) {
    Box b = {m.width, m.height, -1, -1};
    for (int y = 0; y < m.height; y++)
        for (int x = 0; x < m.width; x++)
            if (m.on[size_t(y) * m.width + x]) {
                b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x);
                b.y0 = std::min(b.y0, y), b.y1 = std::max(b.y1, y);
            }
    return b;
}

// The share of pixels lit in one mask and not the other, among those lit in either (1 when
// the sizes differ or nothing is lit).
double mismatch(const Mask &a, const Mask &b) {
    if (a.width != b.width || a.height != b.height) return 1;
    size_t either = 0, one = 0;
    for (size_t i = 0; i < a.on.size(); i++) {
        either += a.on[i] || b.on[i];
        one += a.on[i] != b.on[i];
    }
    return either ? double(one) / double(either) : 1;
}

// A run of pictures of the whole screen, 0.1 s apart.
std::vector<Image> pictures(const std::string &display, int n = 5) {
    std::vector<Image> run;
    for (int i = 0; i < n; i++) {
        if (i) usleep(100000);
        run.push_back(capture_screen(display));
    }
    return run;
}

// What the engine draws in a window of its own of width x height (on Xvfb, no window manager,
// the window's border of one pixel at the top left corner): the pictures of one scene as it
// always was.
const Mask &engine_window_mask(int width, int height) {
    static std::map<std::string, Mask> made;
    std::string key = std::to_string(width) + "x" + std::to_string(height);
    auto it = made.find(key);
    if (it != made.end()) return it->second;
    const XServer &x = shared_xvfb("1024x768x24");
    std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "+0+0";
    auto run =
        start_program(ENGINE_BIN, {"-geometry", geometry, "-no-move", "-no-spin"}, x.display);
    Rect inside = {1, 1, width, height};
    EXPECT_TRUE(poll_until(
        [&] { return lit_mask({capture_screen(x.display)}, inside).count() > width * height / 10; },
        20))
        << "no engine in its own window";
    Mask m = lit_mask(pictures(x.display), inside);
    RunResult r = run->finish(0);
    EXPECT_EQ(r.err, "") << key;
    return made[key] = m;
}

// Why the engine's pictures do not show, in each rectangle, a whole engine as its own window of
// that size shows it; "" when they do. Its parts that do not move (plugs, casing, flywheel) make
// the lit box, which is the window's to the pixel; the moving ones make the lit pixels of a few
// pictures differ by some per cent.
std::string engine_fault(const std::vector<Image> &run, const std::vector<Rect> &scenes) {
    std::string fault;
    for (const Rect &r : scenes) {
        Mask seen = lit_mask(run, r);
        const Mask &own = engine_window_mask(r.width, r.height);
        Box at = box_of(seen), want = box_of(own);
        double off = mismatch(seen, own);
        if (std::abs(at.x0 - want.x0) > 2 || std::abs(at.y0 - want.y0) > 2 ||
            std::abs(at.x1 - want.x1) > 2 || std::abs(at.y1 - want.y1) > 2 || off > 0.2) {
            char line[256];
            snprintf(line, sizeof line,
                     "at %d,%d (%dx%d): lit %s, %.0f %% unlike its own window's %s\n", r.x, r.y,
                     r.width, r.height, at.text().c_str(), off * 100, want.text().c_str());
            fault += line;
        }
    }
    return fault;
}

// Why pipes' pictures do not show, in each rectangle, a picture of its own centred in it; "" when
// they do. Pipes grow from random places of a grid that fits the height: their lit box is about
// as high as the rectangle, and centred in it.
std::string pipes_fault(const std::vector<Image> &run, const std::vector<Rect> &scenes) {
    std::string fault;
    for (const Rect &r : scenes) {
        Box b = box_of(lit_mask(run, r));
        bool centred = b.x1 >= 0 && std::abs((b.x0 + b.x1) - r.width) <= r.width / 5 &&
                       b.x1 - b.x0 >= r.height * 2 / 3 && b.y1 - b.y0 >= r.height * 2 / 3;
        if (!centred)
            fault += "at " + std::to_string(r.x) + "," + std::to_string(r.y) + ": lit " + b.text() +
                     ", not centred in " + std::to_string(r.width) + "x" +
                     std::to_string(r.height) + "\n";
    }
    return fault;
}

// Why the part of the screen outside every scene's rectangle changes along the run (something
// draws there), or "".
std::string undrawn_fault(const std::vector<Image> &run, const std::vector<Rect> &scenes) {
    if (run.size() < 2) return "no pictures";
    const Image &first = run.front();
    int changed = 0;
    for (const Image &img : run) {
        if (img.width != first.width || img.height != first.height)
            return "the screen's size changed";
        for (int y = 0; y < img.height; y++)
            for (int x = 0; x < img.width; x++) {
                bool inside = false;
                for (const Rect &r : scenes)
                    inside |= x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
                if (!inside && !std::equal(img.at(x, y), img.at(x, y) + 3, first.at(x, y)))
                    changed++;
            }
    }
    return changed ? std::to_string(changed) + " pixel changes outside the monitors" : "";
}

using FaultOf = std::string (*)(const std::vector<Image> &, const std::vector<Rect> &);

// Takes pictures until fault_of finds nothing wrong with them for the monitors there are now
// (and, with the root larger than the monitors, nothing drawn outside them), or 20 seconds have
// passed; what was wrong with the last pictures, or "".
std::string wait_for_scenes(const Xorg &x, FaultOf fault_of, size_t monitors) {
    std::string fault;
    poll_until(
        [&] {
            std::vector<XorgMonitor> now = x.monitors();
            if (now.size() != monitors) {
                fault = "RandR lists " + std::to_string(now.size()) + " monitors";
                return false;
            }
            std::vector<Rect> scenes;
            for (const XorgMonitor &m : now)
                scenes.push_back(rect_of(m));
            std::vector<Image> run = pictures(x.display);
            fault = fault_of(run, scenes) + undrawn_fault(run, scenes);
            return fault.empty();
        },
        20);
    return fault;
}

struct ProgramCase {
    const char *name;
    const char *program;
    std::vector<std::string> args;
    FaultOf fault_of;
};

void PrintTo(const ProgramCase &c, std::ostream *os) {
    *os << c.name;
}

// clang-format off
const ProgramCase program_cases[] = {
    /* name      program     arguments                           what each monitor shows */
    {"Engine",   ENGINE_BIN, {"-root", "-no-move", "-no-spin"},  engine_fault},
    {"Pipes",    PIPES_BIN,  {"-root"},                          pipes_fault},
};
// clang-format on

// The three ways a scene on part of the root draws: in a framebuffer object of its own, put into
// its area of the root as an image (the GL draws in the program's memory: Mesa's software
// rasteriser); where the GL cannot read that object's rows top down, the object copied into the
// root's back buffer and shown from there; or, where the GL cannot hold one upside down, in its
// area of the root's buffers behind the scissor test.
struct DrawPath {
    const char *name;
    std::vector<std::string> env; // of the program
};

// clang-format off
const DrawPath draw_paths[] = {
    /* name           environment */
    {"Framebuffer",   {}},
    {"BackBuffer",    {"MESA_EXTENSION_OVERRIDE=-GL_MESA_pack_invert"}},
    {"Scissor",       {"MESA_EXTENSION_OVERRIDE=-GL_MESA_framebuffer_flip_y"}},
};
// clang-format on

void PrintTo(const DrawPath &p, std::ostream *os) {
    *os << p.name;
}

// The environment with the path's.
std::vector<std::string> with(std::vector<std::string> env, const DrawPath &path) {
    env.insert(env.end(), path.env.begin(), path.env.end());
    return env;
}

// A test's name: its case's and the draw path's.
template <typename Case>
std::string case_and_path(const ::testing::TestParamInfo<std::tuple<Case, DrawPath>> &info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

// The server for a test, or a skip (or failure) when it cannot be had.
#define START_XORG(x, ...)                                                                         \
    Xorg x(__VA_ARGS__);                                                                           \
    if (!x.missing.empty()) return missing_tool(x.missing);                                        \
    ASSERT_EQ(x.problem, "")

TEST(XorgMonitors, TwoHeadsSideBySideWithGL) {
    double start = now_s();
    START_XORG(x, 2, head_w, head_h);
    printf("Xorg with two heads up in %.0f ms\n", (now_s() - start) * 1000);
    std::vector<XorgMonitor> m = x.monitors();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].name, "DUMMY0");
    EXPECT_EQ(m[1].name, "DUMMY1");
    EXPECT_EQ(m[0].x, 0);
    EXPECT_EQ(m[1].x, head_w);
    for (const XorgMonitor &one : m) {
        EXPECT_EQ(one.y, 0);
        EXPECT_EQ(one.width, head_w);
        EXPECT_EQ(one.height, head_h);
    }
    int w, h;
    x.root_size(&w, &h);
    EXPECT_EQ(w, 2 * head_w);
    EXPECT_EQ(h, head_h);
}

class TwoMonitors : public ::testing::TestWithParam<std::tuple<ProgramCase, DrawPath>> {};

// A whole picture of its own in each monitor, none across the seam, each from a GL context of
// its own.
TEST_P(TwoMonitors, ASceneInEachMonitor) {
    const ProgramCase &c = std::get<0>(GetParam());
    START_XORG(x, 2, head_w, head_h);
    ContextCounter contexts;
    // Mesa says on standard error what GL call failed.
    std::vector<std::string> env = contexts.environment();
    env.push_back("MESA_DEBUG=1");
    auto run = start_program(c.program, c.args, x.display, with(env, std::get<1>(GetParam())));
    EXPECT_EQ(wait_for_scenes(x, c.fault_of, 2), "");
    ASSERT_TRUE(run->alive()) << run->err();
    EXPECT_EQ(contexts.made(), 2u);
    EXPECT_EQ(contexts.most_at_once(), 2u);
    RunResult r = run->finish(0);
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Programs, TwoMonitors,
                         ::testing::Combine(::testing::ValuesIn(program_cases),
                                            ::testing::ValuesIn(draw_paths)),
                         case_and_path<ProgramCase>);

// DUMMY1 smaller than DUMMY0: each scene draws at its own monitor's size, whichever scene drew
// before it.
TEST_P(TwoMonitors, ASceneOfItsOwnSizeInMonitorsOfTwoSizes) {
    const ProgramCase &c = std::get<0>(GetParam());
    START_XORG(x, 2, head_w, head_h);
    const int w = head_w * 3 / 4, h = head_h * 3 / 4;
    std::string err;
    ASSERT_TRUE(x.add_mode("DUMMY1", w, h, &err)) << err;
    ASSERT_TRUE(x.xrandr(
        {"--output", "DUMMY1", "--mode", Xorg::mode_name(w, h), "--right-of", "DUMMY0"}, &err))
        << err;
    std::vector<XorgMonitor> m = x.monitors();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[1].width, w);
    auto run = start_program(c.program, c.args, x.display, std::get<1>(GetParam()).env);
    EXPECT_EQ(wait_for_scenes(x, c.fault_of, 2), "");
    ASSERT_TRUE(run->alive()) << run->err();
    RunResult r = run->finish(0);
    EXPECT_EQ(r.err, "");
}

struct OffCase {
    const char *name;
    std::vector<std::string> off; // xrandr's arguments that turn DUMMY1 off
    const char *on_at;            // where xrandr puts it on again: "--right-of", "--below"
};

void PrintTo(const OffCase &c, std::ostream *os) {
    *os << c.name;
}

// clang-format off
// xrandr makes the root as small as what is left, unless --fb keeps its size. On a root that
// shrank, DUMMY1 comes back below DUMMY0, where nothing of the old layout lies: the root grows
// the other way, and DUMMY0's scene is placed anew in it.
const OffCase off_cases[] = {
    /* name         xrandr's arguments for off                                      on again */
    {"RootShrinks", {"--output", "DUMMY1", "--off"},                                "--below"},
    {"RootKept",    {"--output", "DUMMY1", "--off",
                     "--fb", std::to_string(2 * head_w) + "x" + std::to_string(head_h)},
                                                                                    "--right-of"},
};
// clang-format on

class MonitorOff : public ::testing::TestWithParam<std::tuple<OffCase, DrawPath>> {};

// DUMMY1 off: one engine on DUMMY0, nothing drawn on the rest of a root larger than it; DUMMY1
// on again: an engine in each monitor; the same process all along, DUMMY0's scene in the same GL
// context, and DUMMY1's new scene in a new one, DUMMY1's old one gone with its scene.
TEST_P(MonitorOff, TheScenesFollow) {
    const OffCase &c = std::get<0>(GetParam());
    START_XORG(x, 2, head_w, head_h);
    ContextCounter contexts;
    auto run = start_program(ENGINE_BIN, {"-root", "-no-move", "-no-spin"}, x.display,
                             with(contexts.environment(), std::get<1>(GetParam())));
    ASSERT_EQ(wait_for_scenes(x, engine_fault, 2), "") << "at the start";
    pid_t pid = run->pid();

    std::string err;
    ASSERT_TRUE(x.xrandr(c.off, &err)) << err;
    int w, h;
    x.root_size(&w, &h);
    printf("DUMMY1 off: the root %dx%d\n", w, h);
    EXPECT_EQ(wait_for_scenes(x, engine_fault, 1), "") << "DUMMY1 off";
    EXPECT_TRUE(run->alive()) << run->err();

    ASSERT_TRUE(x.xrandr({"--output", "DUMMY1", "--mode", x.mode(), c.on_at, "DUMMY0"}, &err))
        << err;
    x.root_size(&w, &h);
    printf("DUMMY1 on again %s DUMMY0: the root %dx%d\n", c.on_at, w, h);
    EXPECT_EQ(wait_for_scenes(x, engine_fault, 2), "") << "DUMMY1 on again";
    ASSERT_TRUE(run->alive()) << run->err();
    EXPECT_EQ(run->pid(), pid);
    EXPECT_EQ(contexts.made(), 3u);
    EXPECT_EQ(contexts.most_at_once(), 2u);
    RunResult r = run->finish(0);
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Xrandr, MonitorOff,
                         ::testing::Combine(::testing::ValuesIn(off_cases),
                                            ::testing::ValuesIn(draw_paths)),
                         case_and_path<OffCase>);

// A window over DUMMY1 that goes: pipes, which draws only what each step adds, shows that
// monitor's picture there again, as it was before the window came.
class CoveredMonitor : public ::testing::TestWithParam<DrawPath> {};

TEST_P(CoveredMonitor, PipesShowsItsPictureAgainWhereAWindowWent) {
    START_XORG(x, 2, head_w, head_h);
    // Two steps a second: the picture hardly changes while the window is there; and ten long
    // pipes a screenful, which does not end during the test.
    auto run = start_program(PIPES_BIN,
                             {"-root", "-delay", "500000", "-cycles", "10", "-size", "1000"},
                             x.display, GetParam().env);
    const Rect second = {head_w, 0, head_w, head_h};
    Mask before;
    ASSERT_TRUE(poll_until(
        [&] {
            before = lit_mask({capture_screen(x.display)}, second);
            return before.count() > 1000;
        },
        60))
        << "nothing drawn on DUMMY1; " << run->err();
    Display *dpy = XOpenDisplay(x.display.c_str());
    ASSERT_NE(dpy, nullptr);
    XSetWindowAttributes wa = {};
    wa.override_redirect = True;
    wa.background_pixel = BlackPixel(dpy, DefaultScreen(dpy));
    Window cover = XCreateWindow(dpy, DefaultRootWindow(dpy), head_w, 0, head_w, head_h, 0,
                                 CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWBackPixel, &wa);
    XMapRaised(dpy, cover);
    XSync(dpy, False);
    usleep(300000);
    XDestroyWindow(dpy, cover);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    // The pixels lit before are lit again. A step or two may have drawn over some of them in the
    // meantime (a piece's shaded edge is dark), and, with nothing shown again, new pieces would
    // light a few again: a quarter of them is well clear of both.
    int missing = 0;
    poll_until(
        [&] {
            Mask after = lit_mask({capture_screen(x.display)}, second);
            missing = 0;
            for (size_t i = 0; i < before.on.size(); i++)
                missing += before.on[i] && !after.on[i];
            return missing <= before.count() / 4;
        },
        5);
    EXPECT_LE(missing, before.count() / 4) << "of " << before.count() << " lit before";
    ASSERT_TRUE(run->alive()) << run->err();
    RunResult r = run->finish(0);
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Paths, CoveredMonitor, ::testing::ValuesIn(draw_paths),
                         [](const ::testing::TestParamInfo<DrawPath> &info) {
                             return std::string(info.param.name);
                         });

// DUMMY1 moved below DUMMY0 on a root that grows to hold it, each monitor covering part of the
// root before and after: each scene shows its whole picture again where its monitor now is.
class MonitorMoves : public ::testing::TestWithParam<std::tuple<ProgramCase, DrawPath>> {};

TEST_P(MonitorMoves, TheScenesFollowOnARootThatGrows) {
    const ProgramCase &c = std::get<0>(GetParam());
    START_XORG(x, 2, head_w, head_h);
    auto run = start_program(c.program, c.args, x.display, std::get<1>(GetParam()).env);
    ASSERT_EQ(wait_for_scenes(x, c.fault_of, 2), "") << "at the start";
    std::string err;
    ASSERT_TRUE(x.xrandr({"--fb", std::to_string(2 * head_w) + "x" + std::to_string(2 * head_h),
                          "--output", "DUMMY1", "--pos", "0x" + std::to_string(head_h)},
                         &err))
        << err;
    int w, h;
    x.root_size(&w, &h);
    EXPECT_EQ(h, 2 * head_h);
    EXPECT_EQ(wait_for_scenes(x, c.fault_of, 2), "")
        << "DUMMY1 below DUMMY0, the root " << w << "x" << h;
    ASSERT_TRUE(run->alive()) << run->err();
    RunResult r = run->finish(0);
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Programs, MonitorMoves,
                         ::testing::Combine(::testing::ValuesIn(program_cases),
                                            ::testing::ValuesIn(draw_paths)),
                         case_and_path<ProgramCase>);

// A 16:9 monitor beside a 4:3 one, on a root a little higher than both, with pipes: the lit
// pixels of every picture so far, in each monitor, and outside every monitor.
struct TwoShapes {
    Xorg &x;
    std::vector<Rect> areas;
    std::vector<Mask> lit; // of each area, from every picture so far
    int lit_outside = 0;   // the most pixels lit outside the areas in one picture

    void take_picture() {
        Image img = capture_screen(x.display);
        for (size_t k = 0; k < areas.size(); k++) {
            Mask one = lit_mask({img}, areas[k]);
            if (lit[k].on.empty()) lit[k] = one;
            for (size_t i = 0; i < one.on.size() && i < lit[k].on.size(); i++)
                lit[k].on[i] |= one.on[i];
        }
        int outside = 0;
        for (int y = 0; y < img.height; y++)
            for (int x = 0; x < img.width; x++) {
                bool inside = false;
                for (const Rect &r : areas)
                    inside |= x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
                const unsigned char *p = img.at(x, y);
                outside += !inside && (p[0] >= 48 || p[1] >= 48 || p[2] >= 48);
            }
        lit_outside = std::max(lit_outside, outside);
    }

    // Takes pictures of a run of pipes with these arguments until fault_of has found nothing
    // wrong (and nothing was lit outside the monitors) for 2 seconds on end; then again after
    // each change that xrandr makes (the monitors where they were); what was wrong, or "".
    std::string run(const std::vector<std::string> &args, const std::vector<std::string> &env,
                    std::string (TwoShapes::*fault_of)() const,
                    const std::vector<std::vector<std::string>> &changes = {}) {
        auto program = start_program(PIPES_BIN, args, x.display, env);
        std::string fault;
        auto judged = [&] {
            take_picture();
            fault = (this->*fault_of)();
            if (lit_outside)
                fault += std::to_string(lit_outside) + " pixels lit outside the monitors\n";
            return fault.empty();
        };
        for (size_t stage = 0; stage <= changes.size() && fault.empty(); stage++) {
            std::string err;
            if (stage && !x.xrandr(changes[stage - 1], &err)) return "xrandr: " + err;
            lit.assign(areas.size(), Mask());
            lit_outside = 0;
            // Each scene keeps its own time, so one may be ahead of the other for a while:
            // what is judged holds for 2 seconds on end.
            double good_since = -1;
            poll_until(
                [&] {
                    if (!judged()) {
                        good_since = -1;
                        return false;
                    }
                    if (good_since < 0) good_since = now_s();
                    return now_s() >= good_since + 2;
                },
                30);
            if (!fault.empty() && stage) {
                std::string change;
                for (const std::string &a : changes[stage - 1])
                    change += " " + a;
                fault = "after xrandr" + change + ": " + fault;
            }
        }
        if (!program->alive()) fault += "pipes ended: " + program->err();
        RunResult r = program->finish(0);
        if (!r.err.empty()) fault += "pipes said: " + r.err;
        return fault;
    }

    // The lit box of each area reaches its top and bottom rows.
    std::string edges_fault() const {
        std::string fault;
        for (size_t k = 0; k < areas.size(); k++) {
            Box b = box_of(lit[k]);
            if (b.y0 != 0 || b.y1 != areas[k].height - 1)
                fault += "at " + std::to_string(areas[k].x) + "," + std::to_string(areas[k].y) +
                         ": lit " + b.text() + ", not from its top row to its bottom row\n";
        }
        return fault;
    }

    // With one field of view the grid is as wide in pixels in monitors of one height, whatever
    // their widths, and centred in each, when each scene's projection is that of its viewport.
    std::string widths_fault() const {
        bool alike = true;
        std::string seen;
        Box first = box_of(lit[0]);
        for (size_t k = 0; k < areas.size(); k++) {
            Box b = box_of(lit[k]);
            // A wrong projection makes it a third wider or narrower: 5 % is pipes' randomness.
            int slack = areas[k].height / 20;
            alike = alike && b.x1 >= 0 &&
                    std::abs((b.x1 - b.x0) - (first.x1 - first.x0)) <= slack &&
                    std::abs((b.x0 + b.x1) - (areas[k].width - 1)) <= 2 * slack &&
                    b.y1 - b.y0 >= areas[k].height * 3 / 4;
            seen += "at " + std::to_string(areas[k].x) + "," + std::to_string(areas[k].y) + " (" +
                    std::to_string(areas[k].width) + "x" + std::to_string(areas[k].height) +
                    "): lit " + b.text() + "\n";
        }
        return alike ? "" : "not as wide, or not centred, in each:\n" + seen;
    }
};

class MonitorsOfTwoShapes : public ::testing::TestWithParam<DrawPath> {};

// Each scene draws to the exact edges of its monitor's area and nowhere else, and with its own
// projection, whichever scene set one last in the GL context.
TEST_P(MonitorsOfTwoShapes, PipesWithTheProjectionAndEdgesOfEachMonitor) {
    START_XORG(x, 2, head_w, head_h);
    std::string err;
    const int w = head_h * 4 / 3;
    ASSERT_TRUE(x.add_mode("DUMMY1", w, head_h, &err)) << err;
    ASSERT_TRUE(x.xrandr({"--fb", std::to_string(head_w + w) + "x" + std::to_string(head_h + 40),
                          "--output", "DUMMY1", "--mode", Xorg::mode_name(w, head_h), "--pos",
                          std::to_string(head_w) + "x0"},
                         &err))
        << err;
    std::vector<XorgMonitor> m = x.monitors();
    ASSERT_EQ(m.size(), 2u);
    TwoShapes shapes{x, {rect_of(m[0]), rect_of(m[1])}, {}, 0};
    ASSERT_EQ(shapes.areas[1].width, w);
    // Seen from further and unturned, the grid lies inside each monitor.
    EXPECT_EQ(shapes.run({"-root", "-no-fisheye", "-no-rotatepipes", "-delay", "0"}, GetParam().env,
                         &TwoShapes::widths_fault),
              "");
    // The fisheye view and turned grids of pipes reach past every edge of a monitor (what the
    // run before left lies inside them); so again once the root has grown below the monitors,
    // which moves their areas in GL's coordinates.
    EXPECT_EQ(
        shapes.run({"-root"}, GetParam().env, &TwoShapes::edges_fault,
                   {{"--fb", std::to_string(head_w + w) + "x" + std::to_string(head_h + 80)}}),
        "");
}

INSTANTIATE_TEST_SUITE_P(Paths, MonitorsOfTwoShapes, ::testing::ValuesIn(draw_paths),
                         [](const ::testing::TestParamInfo<DrawPath> &info) {
                             return std::string(info.param.name);
                         });

// One monitor as large as the root: the one scene of today, the picture of a window of the
// root's size.
TEST(OneMonitor, TheRootIsOneScene) {
    START_XORG(x, 1, head_w, head_h);
    ASSERT_EQ(x.monitors().size(), 1u);
    auto run = start_program(ENGINE_BIN, {"-root", "-no-move", "-no-spin"}, x.display);
    EXPECT_EQ(wait_for_scenes(x, engine_fault, 1), "");
    RunResult r = run->finish(0);
    EXPECT_EQ(r.err, "");
}

} // namespace
