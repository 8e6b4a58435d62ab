// Both programs on real desktops: a window manager with a compositor on Xvfb, and a Wayland
// compositor through XWayland. Each test has its stack to itself, torn down whatever happens.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/desktop.h"
#include "tests/support/frames.h"
#include "tests/support/modetest.h"
#include "tests/support/programs.h"
#include "tests/support/xtest.h"

static const Program &pipes_program = program_table[1];

static void PrintTo(const Program &p, std::ostream *os) {
    *os << p.name;
}

// A picture is there: enough pixels drawn on enough of the black background.
enum { PICTURE_PIXELS = 100 };

static bool picture_p(const PixelCount &n) {
    return n.lit >= PICTURE_PIXELS && n.dark >= PICTURE_PIXELS;
}

// One stack for a whole suite; a test whose stack lacks a component is skipped (fails when CI
// is set), one whose stack does not come up fails.
template <class Stack> class OnDesktop : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { stack = std::make_unique<Stack>(); }
    static void TearDownTestSuite() { stack.reset(); }
    void SetUp() override {
        if (!stack->missing.empty()) return missing_tool(stack->missing + " is not installed");
        ASSERT_EQ(stack->problem, "");
        isolate_resources();
    }
    static std::unique_ptr<Stack> stack;
};
template <class Stack> std::unique_ptr<Stack> OnDesktop<Stack>::stack;

static std::string program_name(const ::testing::TestParamInfo<Program> &info) {
    return info.param.name;
}

// The program, told to end, ends by itself within 10 seconds with status 0 and says nothing.
static void ends_cleanly(ProcessGroup &program) {
    RunResult r = program.finish(10);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// ---- A window manager and a compositor ----

class WindowManagerDesktop : public OnDesktop<WmDesktop>,
                             public ::testing::WithParamInterface<Program> {};
class WindowManagerResize : public OnDesktop<WmDesktop> {};

static int window_width(Display *dpy, Window w) {
    XWindowAttributes xgwa;
    return XGetWindowAttributes(dpy, w, &xgwa) ? xgwa.width : 0;
}

static int window_height(Display *dpy, Window w) {
    XWindowAttributes xgwa;
    return XGetWindowAttributes(dpy, w, &xgwa) ? xgwa.height : 0;
}

static bool shows_picture(Display *dpy, Window w) {
    return poll_until(
        [&] {
            return picture_p(
                count_pixels(dpy, w, 0, 0, window_width(dpy, w), window_height(dpy, w)));
        },
        10);
}

// Polls a picture of the screen until the window's part of it shows a picture.
static bool screen_shows_picture(const Desktop &stack, Window w) {
    Display *dpy = stack.dpy;
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    return poll_until(
        [&] {
            Image screen = capture_screen(stack.display);
            int width = std::min(window_width(dpy, w), screen.width - x);
            int height = std::min(window_height(dpy, w), screen.height - y);
            return picture_p(count_pixels(screen, x, y, width, height));
        },
        10);
}

// ---- Hidden windows: iconified, minimized and left mapped, in a scratchpad ----

// How a window manager hides the program's window and shows it again, what X shows once it has
// done either, and how the user quits (null: the "q" key sent to the window).
struct Hiding {
    std::function<void(Window)> hide;
    std::function<bool(Window)> hidden;
    std::function<void(Window)> show;
    std::function<bool(Window)> shown;
    std::function<void(Window)> quit = nullptr;
};

// The program shows its picture, on the screen too, draws no frame while its window is hidden,
// draws on once it is shown, and quits.
static void rests_while_hidden(const Desktop &stack, const Program &p, const Hiding &how) {
    Display *dpy = stack.dpy;
    FrameCounter frames;
    auto program = start_program(p.path, {}, stack.display, frames.environment());
    Window w = wait_for_program_window(dpy, p.title);
    ASSERT_NE(w, 0u) << program->err();
    // The window manager sets WM_STATE once it has reparented and mapped the window, which
    // may be a moment after the window is seen viewable.
    ASSERT_TRUE(poll_until([&] { return wm_state(dpy, w) == NormalState; }, 10))
        << "WM_STATE " << wm_state(dpy, w);
    EXPECT_TRUE(shows_picture(dpy, w));
    // The compositor, where there is one, puts it on the screen too.
    EXPECT_TRUE(screen_shows_picture(stack, w));

    how.hide(w);
    ASSERT_TRUE(poll_until([&] { return how.hidden(w); }, 10)) << "not hidden";
    usleep(300000);
    unsigned long long from = frames.shown();
    usleep(1500000);
    unsigned long long while_hidden = frames.shown() - from;
    ASSERT_TRUE(program->alive()) << program->err();
    how.show(w);
    ASSERT_TRUE(poll_until([&] { return how.shown(w); }, 10)) << "not shown again";
    unsigned long long shown = frames.shown();
    EXPECT_TRUE(poll_until([&] { return frames.shown() >= shown + 10; }, 10))
        << "no frames after the window was shown again";
    EXPECT_TRUE(shows_picture(dpy, w));
    if (how.quit)
        how.quit(w);
    else
        send_key(dpy, w, XK_q);
    RunResult r = program->finish(10);
    printf("%s: %llu frames while hidden\n", p.name, while_hidden);
    EXPECT_EQ(while_hidden, 0u);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// openbox unmaps an iconified window, with WM_STATE Iconic; the user quits with "q" from the
// keyboard (XTEST), in the window that the window manager gave the focus.
TEST_P(WindowManagerDesktop, ShowsItsPictureRestsWhileIconifiedAndQuitsOnQ) {
    Display *dpy = stack->dpy;
    rests_while_hidden(
        *stack, GetParam(),
        {[&](Window w) { send_root_message(dpy, w, "WM_CHANGE_STATE", {IconicState}); },
         [&](Window w) {
             return wm_state(dpy, w) == IconicState && window_map_state(dpy, w) == IsUnmapped;
         },
         [&](Window w) {
             send_root_message(dpy, w, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0});
         },
         [&](Window w) {
             return wm_state(dpy, w) == NormalState && window_map_state(dpy, w) == IsViewable;
         },
         [&](Window w) {
             ASSERT_TRUE(poll_until([&] {
                 Window focus = 0;
                 int revert = 0;
                 XGetInputFocus(dpy, &focus, &revert);
                 return focus == w;
             }));
             std::string key = "DISPLAY=" + stack->display + " xdotool key q";
             ASSERT_EQ(system(key.c_str()), 0);
         }});
}

TEST_P(WindowManagerDesktop, EndsOnTheWindowManagersClose) {
    Display *dpy = stack->dpy;
    auto program = start_program(GetParam().path, {}, stack->display);
    Window w = wait_for_program_window(dpy, GetParam().title);
    ASSERT_NE(w, 0u) << program->err();
    // What a pager or a title-bar button asks for; the window manager sends WM_DELETE_WINDOW.
    send_root_message(dpy, w, "_NET_CLOSE_WINDOW", {CurrentTime, 2});
    ends_cleanly(*program);
}

INSTANTIATE_TEST_SUITE_P(Programs, WindowManagerDesktop, ::testing::ValuesIn(program_table),
                         program_name);

// pipes in a 320x240 window with long screenfuls (ten long pipes, a hundred pieces a second at
// most), so that the next one, which starts on a fresh picture, is far off.
static std::unique_ptr<ProcessGroup> start_long_pipes(const std::string &display) {
    return start_program(
        pipes_program.path,
        {"-geometry", "320x240", "-cycles", "10", "-size", "1000", "-delay", "10000"}, display);
}

TEST_F(WindowManagerResize, PipesFillsTheWindowTheWindowManagerEnlarged) {
    enum { WIDTH = 900, HEIGHT = 640 };
    Display *dpy = stack->dpy;
    auto program = start_long_pipes(stack->display);
    Window w = wait_for_program_window(dpy, pipes_program.title);
    ASSERT_NE(w, 0u) << program->err();
    ASSERT_TRUE(shows_picture(dpy, w));
    // Frame at (10, 10), client WIDTH x HEIGHT, asked for as a pager would.
    long flags = NorthWestGravity | 0xF << 8 | 2 << 12;
    send_root_message(dpy, w, "_NET_MOVERESIZE_WINDOW", {flags, 10, 10, WIDTH, HEIGHT});
    ASSERT_TRUE(poll_until(
        [&] { return window_width(dpy, w) == WIDTH && window_height(dpy, w) == HEIGHT; }, 10));
    // New pieces in the part that was added: the strip on the right and the one below.
    EXPECT_TRUE(poll_until(
        [&] {
            return count_pixels(dpy, w, 320, 0, WIDTH - 320, HEIGHT).lit +
                       count_pixels(dpy, w, 0, 240, 320, HEIGHT - 240).lit >=
                   PICTURE_PIXELS;
        },
        5));
    send_root_message(dpy, w, "_NET_CLOSE_WINDOW", {CurrentTime, 2});
    RunResult r = program->finish(10);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST_F(WindowManagerResize, PipesKeepsItsPictureWhenMoved) {
    Display *dpy = stack->dpy;
    auto program = start_long_pipes(stack->display);
    Window w = wait_for_program_window(dpy, pipes_program.title);
    ASSERT_NE(w, 0u) << program->err();
    // Enough of a picture that a clear would show.
    ASSERT_TRUE(poll_until([&] { return lit(window_pixels(dpy, w)) >= 3000; }, 20));
    auto origin = [&] {
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
        return std::make_pair(x, y);
    };
    auto start = origin();
    std::vector<unsigned long> before = window_pixels(dpy, w);
    std::string move = "DISPLAY=" + stack->display + " xdotool windowmove " + std::to_string(w) +
                       " " + std::to_string(start.first + 200) + " " +
                       std::to_string(start.second + 150);
    ASSERT_EQ(system(move.c_str()), 0);
    ASSERT_TRUE(poll_until([&] { return origin() != start; }, 10));
    usleep(300000);
    std::vector<unsigned long> after = window_pixels(dpy, w);
    ASSERT_EQ(after.size(), before.size());
    // The picture grows on; none of what it showed is lost.
    size_t lost = 0;
    for (size_t i = 0; i < before.size(); i++)
        lost += before[i] != 0 && after[i] == 0;
    EXPECT_LT(lost, lit(before) / 20) << lost << " of " << lit(before) << " lit pixels lost";
    send_key(dpy, w, XK_q);
    RunResult r = program->finish(10);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// ---- A compositing manager that starts after the program ----

// picom makes the overlay that it paints the screen on, a window over the whole screen, once
// the program follows the windows above its own: the overlay hides nothing from the compositor,
// and the program draws on.
class CompositorLater : public OnDesktop<LateCompositorDesktop>,
                        public ::testing::WithParamInterface<Program> {};

TEST_P(CompositorLater, DrawsOnWhenTheCompositorStartsAfterIt) {
    const Program &p = GetParam();
    Display *dpy = stack->dpy;
    FrameCounter frames;
    auto program = start_program(p.path, {}, stack->display, frames.environment());
    Window w = wait_for_program_window(dpy, p.title);
    ASSERT_NE(w, 0u) << program->err();
    ASSERT_TRUE(poll_until([&] { return frames.shown() >= 10; }, 10)) << "no frames at all";
    ASSERT_TRUE(stack->start_compositor()) << stack->problem;
    ASSERT_TRUE(screen_shows_picture(*stack, w));
    unsigned long long shown = frames.shown();
    EXPECT_TRUE(poll_until([&] { return frames.shown() >= shown + 10; }, 10))
        << "no frames once the compositor painted the screen";
    send_key(dpy, w, XK_q);
    ends_cleanly(*program);
}

INSTANTIATE_TEST_SUITE_P(Programs, CompositorLater, ::testing::ValuesIn(program_table),
                         program_name);

// ---- The notice that nobody sees the root ----

// Where the program draws: on the root (-root) or in a window of the test's (-window-id).
enum Target { ROOT, GIVEN_WINDOW };

struct NoticeCase {
    const char *name;
    Program program;
    Target target;
    const char *notice; // what follows "NAME: " on the one line said; null for nothing
};

static void PrintTo(const NoticeCase &c, std::ostream *os) {
    *os << c.name;
}

static std::string notice_case_name(const ::testing::TestParamInfo<NoticeCase> &info) {
    return info.param.name;
}

static const char composited_root[] = "the root window is not shown under a compositing manager.",
                  xwayland_root[] = "the root window of an XWayland server is not shown by the "
                                    "Wayland compositor.";

// The program starts, says its notice or nothing, and goes on drawing.
static void says_only_its_notice(const Desktop &stack, const NoticeCase &c) {
    const Program &p = c.program;
    std::vector<std::string> args = {"-root"};
    Window given = 0;
    if (c.target == GIVEN_WINDOW) {
        given = host_window(stack.dpy, 320, 240);
        ASSERT_NE(given, 0u);
        args = {"-window-id", std::to_string(given)};
    }
    auto program = start_program(p.path, args, stack.display);
    std::string notice = c.notice ? std::string(p.name) + ": " + c.notice + "\n" : "";
    // Under way: the notice said, or a picture in the window given.
    EXPECT_TRUE(poll_until(
        [&] {
            return !program->alive() ||
                   (c.notice ? program->err() == notice
                             : picture_p(count_pixels(stack.dpy, given, 0, 0, 320, 240)));
        },
        20));
    usleep(1500000);
    RunResult r = program->finish(0);
    EXPECT_TRUE(r.timed_out) << "status " << r.status;
    EXPECT_EQ(r.err, notice);
    if (given) XDestroyWindow(stack.dpy, given);
}

// clang-format off
static const NoticeCase composited_cases[] = {
    /* name                program      target         notice */
    {"engine_root",        program_table[0], ROOT,          composited_root},
    {"pipes_root",         program_table[1], ROOT,          composited_root},
    {"engine_window_id",   program_table[0], GIVEN_WINDOW,  nullptr},
    {"pipes_window_id",    program_table[1], GIVEN_WINDOW,  nullptr},
};
static const NoticeCase xwayland_cases_of_notice[] = {
    /* name                program      target         notice */
    {"engine_root",        program_table[0], ROOT,          xwayland_root},
    {"pipes_root",         program_table[1], ROOT,          xwayland_root},
};
// clang-format on

class CompositedNotice : public OnDesktop<WmDesktop>,
                         public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(CompositedNotice, OnlyTheRootIsSaidToBeUnseen) {
    says_only_its_notice(*stack, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, CompositedNotice, ::testing::ValuesIn(composited_cases),
                         notice_case_name);

// ---- Window managers that hide a window and leave it mapped ----

// mutter keeps a minimized window mapped (and viewable), with WM_STATE Iconic.
class MutterHiding : public OnDesktop<MutterDesktop>,
                     public ::testing::WithParamInterface<Program> {};

TEST_P(MutterHiding, MinimizedWindowDrawsNothingUntilRestored) {
    Display *dpy = stack->dpy;
    rests_while_hidden(
        *stack, GetParam(),
        {[&](Window w) { send_root_message(dpy, w, "WM_CHANGE_STATE", {IconicState}); },
         [&](Window w) { return wm_state(dpy, w) == IconicState; },
         [&](Window w) {
             send_root_message(dpy, w, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0});
         },
         [&](Window w) { return wm_state(dpy, w) == NormalState; }});
}

INSTANTIATE_TEST_SUITE_P(Programs, MutterHiding, ::testing::ValuesIn(program_table),
                         program_name);

// i3 unmaps the frame of a window in its scratchpad and leaves the window mapped: unviewable.
class I3Hiding : public OnDesktop<I3Desktop>, public ::testing::WithParamInterface<Program> {};

TEST_P(I3Hiding, ScratchpadWindowDrawsNothingUntilShown) {
    Display *dpy = stack->dpy;
    auto on = [](Window w) { return "[id=" + std::to_string(w) + "] "; };
    rests_while_hidden(*stack, GetParam(),
                       {[&](Window w) { EXPECT_TRUE(stack->command(on(w) + "move scratchpad")); },
                        [&](Window w) { return window_map_state(dpy, w) == IsUnviewable; },
                        [&](Window w) { EXPECT_TRUE(stack->command(on(w) + "scratchpad show")); },
                        [&](Window w) { return window_map_state(dpy, w) == IsViewable; }});
}

INSTANTIATE_TEST_SUITE_P(Programs, I3Hiding, ::testing::ValuesIn(program_table), program_name);

// ---- XWayland ----

enum Ending { CLOSE_REQUEST, KEY_Q };

struct XWaylandCase {
    Program program;
    Ending ending;
};

// clang-format off
static const XWaylandCase xwayland_cases[] = {
    /* program      ending */
    {program_table[0],   CLOSE_REQUEST},
    {program_table[0],   KEY_Q},
    {program_table[1],   CLOSE_REQUEST},
    {program_table[1],   KEY_Q},
};
// clang-format on

static void PrintTo(const XWaylandCase &c, std::ostream *os) {
    *os << c.program.name << (c.ending == CLOSE_REQUEST ? ", close request" : ", q");
}

class XWaylandWindow : public OnDesktop<XWaylandDesktop>,
                       public ::testing::WithParamInterface<XWaylandCase> {};
class XWaylandNotice : public OnDesktop<XWaylandDesktop>,
                       public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(XWaylandWindow, ShowsItsPictureAndEnds) {
    const Program &p = GetParam().program;
    Display *dpy = stack->dpy;
    auto program = start_program(p.path, {}, stack->display);
    Window w = wait_for_program_window(dpy, p.title);
    ASSERT_NE(w, 0u) << program->err();
    EXPECT_TRUE(shows_picture(dpy, w));
    // The compositor's close becomes WM_DELETE_WINDOW from its X window manager. Keys come
    // as events sent to the window: the headless compositor has no keyboard to focus.
    if (GetParam().ending == CLOSE_REQUEST)
        send_protocol(dpy, w, "WM_DELETE_WINDOW");
    else
        send_key(dpy, w, XK_q);
    ends_cleanly(*program);
}

INSTANTIATE_TEST_SUITE_P(Programs, XWaylandWindow, ::testing::ValuesIn(xwayland_cases),
                         [](const ::testing::TestParamInfo<XWaylandCase> &info) {
                             return std::string(info.param.program.name) +
                                    (info.param.ending == CLOSE_REQUEST ? "_close" : "_q");
                         });

TEST_P(XWaylandNotice, OnlyTheRootIsSaidToBeUnseen) {
    says_only_its_notice(*stack, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, XWaylandNotice, ::testing::ValuesIn(xwayland_cases_of_notice),
                         notice_case_name);
