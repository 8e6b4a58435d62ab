// The picture that pipes keeps in its back buffer and shows a rectangle at a time: after every
// rectangle the window shows the back buffer exactly, whichever pieces a step drew; and a visual
// without a back buffer draws the front-buffer way.
#include <gtest/gtest.h> // before X: Xlib defines None

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/backcheck.h"
#include "tests/support/modetest.h"
#include "tests/support/programs.h"
#include "tests/support/xtest.h"

namespace {

struct JointCase {
    const char *name;
    const char *count; // -count: the joint style of the bends
};

void PrintTo(const JointCase &c, std::ostream *os) {
    *os << c.name;
}

// clang-format off
const JointCase joint_cases[] = {
    /* name             count */
    {"balls",           "1"},
    {"bolted_elbows",   "2"},
    {"elbows",          "3"},
    {"each_in_turn",    "4"},
};
// clang-format on

class KeptPictureSteps : public ::testing::TestWithParam<JointCase> {};

// With the clock fixed, every run draws the same scene: many steps of pipes that turn often, with
// valves, gauges and the bends of the joint style, many of them across the window's edges. After
// each rectangle shown, every pixel of the window is the back buffer's; a rectangle short of what
// a step drew (the bolts of a bolted bend left out, say) leaves those pixels behind.
TEST_P(KeptPictureSteps, WindowEqualsTheBackBufferAfterEveryRectangle) {
    const JointCase &c = GetParam();
    const int steps = 1500;
    BackCheck check;
    Child child = spawn_program(PIPES_BIN,
                                {"-geometry", "600x480", "-delay", "0", "-factory", "40", "-count",
                                 c.count, "-cycles", "5", "-size", "150", "-tightturns"},
                                shared_xvfb().display, check.environment(true, true));
    bool done = poll_until(
        [&] { return !child_alive(child.pid) || check.counts().compared >= steps; }, 120);
    BackCheckCounts n = check.counts();
    kill(child.pid, SIGTERM);
    RunResult r = finish_program(child, 5);
    printf("%s: %llu rectangles compared, %llu unequal (the first: %llu), at most %llu pixels\n",
           c.name, (unsigned long long)n.compared, (unsigned long long)n.unequal,
           (unsigned long long)n.first_unequal, (unsigned long long)n.most_differing);
    EXPECT_TRUE(done) << "only " << n.compared << " rectangles shown";
    EXPECT_EQ(n.unequal, 0u) << "first after rectangle " << n.first_unequal << ", at most "
                             << n.most_differing << " pixels";
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Joints, KeptPictureSteps, ::testing::ValuesIn(joint_cases),
                         [](const ::testing::TestParamInfo<JointCase> &info) {
                             return std::string(info.param.name);
                         });

// A GL visual of the display without a back buffer; null when there is none.
XVisualInfo *single_buffered_visual(Display *dpy) {
    int attrs[] = {GLX_RGBA, GLX_RED_SIZE, 1, GLX_DEPTH_SIZE, 16, None};
    XVisualInfo *vi = glXChooseVisual(dpy, DefaultScreen(dpy), attrs);
    int doublebuffer = 1;
    if (vi && (glXGetConfig(dpy, vi, GLX_DOUBLEBUFFER, &doublebuffer) || doublebuffer)) {
        XFree(vi);
        return nullptr;
    }
    return vi;
}

// Given with -visual, or as the visual of the window given with -window-id, a visual without a
// back buffer has pipes draw the front-buffer way: each step flushed straight to the window,
// nothing shown from a back buffer that it does not have.
TEST(FrontBufferWay, AVisualWithoutABackBufferDrawsStraightToTheWindow) {
    const XServer &x = shared_xvfb();
    Display *dpy = XOpenDisplay(x.display.c_str());
    ASSERT_TRUE(dpy);
    XVisualInfo *vi = single_buffered_visual(dpy);
    ASSERT_TRUE(vi) << "no single-buffered GL visual";
    for (bool given : {false, true}) {
        SCOPED_TRACE(given ? "-window-id" : "-visual");
        char id[32];
        std::vector<std::string> args = {"-delay", "10000"};
        Window w = 0;
        if (given) {
            Window root = DefaultRootWindow(dpy);
            XSetWindowAttributes wa = {};
            wa.colormap = XCreateColormap(dpy, root, vi->visual, AllocNone);
            w = XCreateWindow(dpy, root, 0, 0, 320, 240, 0, vi->depth, InputOutput, vi->visual,
                              CWColormap | CWBackPixel | CWBorderPixel, &wa);
            XMapWindow(dpy, w);
            XSync(dpy, False);
            snprintf(id, sizeof id, "0x%lx", w);
            args.insert(args.end(), {"-window-id", id});
        } else {
            snprintf(id, sizeof id, "0x%lx", vi->visualid);
            args.insert(args.end(), {"-visual", id, "-geometry", "320x240"});
        }
        BackCheck check;
        Child child = spawn_program(PIPES_BIN, args, x.display, check.environment(false));
        bool drawn = poll_until(
            [&] {
                if (!w) w = find_titled(dpy, pipes_title);
                return !child_alive(child.pid) ||
                       (w && check.counts().flushes >= 20 && lit(window_pixels(dpy, w)) > 0);
            },
            30);
        BackCheckCounts n = check.counts();
        kill(child.pid, SIGTERM);
        RunResult r = finish_program(child, 5);
        EXPECT_TRUE(drawn) << n.flushes << " flushes";
        EXPECT_EQ(n.copies, 0u) << "rectangles shown from a back buffer";
        EXPECT_EQ(n.swaps, 0u);
        EXPECT_EQ(r.status, 128 + SIGTERM);
        EXPECT_EQ(r.err, "");
        if (given) XDestroyWindow(dpy, w);
    }
    XFree(vi);
    XCloseDisplay(dpy);
}

} // namespace
