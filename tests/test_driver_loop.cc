// Tests of the run loop: colours, common mode resources, delay, restarts and event dispatch.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "shell/kalimo.h"
#include "shell/x11-start.h"
#include "shell/vandle.h"
#include "shell/x11.h"
#include "support/resources.h"
#include "support/modetest.h"
#include "support/xtest.h"

const char *progclass = "Drivertest";
const char *app_defaults = "*delay: 0\n";
ModeOptionSet vandle_opts = {0, nullptr, 0, nullptr};
void kalimo(const Platform *) {}

// What a test asks of the run: the server, the resources and the mode's callbacks.
struct LoopRun {
    std::string screen = "800x600x24";
    std::string resources;
    int mono = 0;
    bool full_colormap = false; // a private colormap with every cell taken
    ModeInitFn init_fn = nullptr;
    ModeDrawFn draw_fn = nullptr;
    ModeReshapeFn reshape_fn = nullptr;
    ModeReleaseFn release_fn = nullptr;
};

// Frame number within the current run of the mode, and the clock at its initialisation.
static int frame = 0;
static time_t init_time = 0;
static int runs_left = 0;

static Window make_window(Display *dpy, bool full_colormap) {
    Screen *screen = DefaultScreenOfDisplay(dpy);
    XSetWindowAttributes attrs = {};
    unsigned long mask = CWEventMask;
    attrs.event_mask = StructureNotifyMask | KeyPressMask;
    if (full_colormap) {
        attrs.colormap = XCreateColormap(dpy, RootWindowOfScreen(screen),
                                         DefaultVisualOfScreen(screen), AllocAll);
        mask |= CWColormap;
    }
    Window window = XCreateWindow(dpy, RootWindowOfScreen(screen), 0, 0, 400, 300, 0,
                                  CopyFromParent, InputOutput, CopyFromParent, mask, &attrs);
    XMapWindow(dpy, window);
    XEvent event;
    XIfEvent(dpy, &event, MapNotify_event_p, (XPointer)window);
    return window;
}

static RunResult run_loop(const LoopRun &run, double timeout_s = 30) {
    const XServer &server = shared_xvfb(run.screen);
    return run_forked(
        [&] {
            Display *dpy = open_test_display("drivertest", server.display);
            db = XrmGetStringDatabase(run.resources.c_str());
            XrmSetDatabase(dpy, db);
            x11_intern_atoms(dpy);
            mono_p = run.mono;
            Window window = make_window(dpy, run.full_colormap);
            vandle_kalimo(x11_platform(dpy, window), false, false, false, false, run.init_fn,
                          run.draw_fn, run.reshape_fn, run.release_fn);
        },
        timeout_s);
}

static void send_protocol_message(ModeContext *mi, const char *atom_name) {
    X11Surface *x = x11_surface(mi);
    XEvent event = client_message(x->display, x->window, x11_atoms().wm_protocols,
                                  XInternAtom(x->display, atom_name, False));
    XSendEvent(x->display, x->window, False, 0, &event);
}

// ---- Colours and common resources: the mode reports at initialisation and stops ----

static void report_colors_init(ModeContext *mi) {
    const X11Surface *x = x11_surface(mi);
    bool pixels_match = true;
    for (int i = 0; i < x->ncolors; i++)
        if (x->pixels[i] != x->colors[i].pixel) pixels_match = false;
    printf("ncolors %d writable %d match %d\n", x->ncolors, x->writable, pixels_match);
    printf("count %d cycles %d size %d delta3d %d wireframe %d fps %d root %d\n", mi->count,
           mi->cycles, mi->size, mi->delta3d, mi->wireframe, mi->show_fps, x->on_root);
    if (x->ncolors == 2)
        printf("bw %d %d white %u\n", x->pixels[0] == x->black_pixel,
               x->pixels[1] == x->white_pixel, x->colors[1].red);
    exit(0);
}
static void unused_draw(ModeContext *) {
    exit(3);
}

TEST(RunLoop, NcolorsIsClampedAndTheColoursFillTheRecord) {
    struct Case {
        const char *resources;
        int want;
    };
    // clang-format off
    const Case cases[] = {
        /* resources            requested colours */
        {"",                    64},
        {"*ncolors: -3\n",      64},
        {"*ncolors: 10000\n",   8192},
        {"*ncolors: 16\n",      16},
    };
    // clang-format on
    for (const Case &c : cases) {
        LoopRun run;
        run.resources = c.resources;
        run.init_fn = report_colors_init;
        run.draw_fn = unused_draw;
        RunResult r = run_loop(run);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
                  "ncolors " + std::to_string(c.want) + " writable 0 match 1")
            << c.resources;
    }
}

TEST(RunLoop, CommonModeResourcesAreRead) {
    LoopRun run;
    run.resources = "*count: 5\n*cycles: 6\n*size: 7\n*delta3d: -2.9\n*wireframe: on\n"
                    "*showFPS: true\n";
    run.init_fn = report_colors_init;
    run.draw_fn = unused_draw;
    RunResult r = run_loop(run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("count 5 cycles 6 size 7 delta3d -2 wireframe 1 fps 1 root 0\n"),
              std::string::npos)
        << r.out;
}

TEST(RunLoop, Delta3dKeepsItsWholePartWithinAnInt) {
    struct Case {
        const char *resources;
        const char *want;
    };
    // clang-format off
    const Case cases[] = {
        /* resources            delta3d */
        {"*delta3d: 7.99\n",    "delta3d 7 "},
        {"*delta3d: 1e99\n",    "delta3d 2147483647 "},
        {"*delta3d: -1e99\n",   "delta3d -2147483648 "},
        {"*delta3d: nan\n",     "delta3d 0 "},
    };
    // clang-format on
    for (const Case &c : cases) {
        LoopRun run;
        run.resources = c.resources;
        run.init_fn = report_colors_init;
        run.draw_fn = unused_draw;
        RunResult r = run_loop(run);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.want), std::string::npos) << c.resources << r.out;
    }
}

TEST(RunLoop, MonoGivesBlackAndWhiteWithoutReadingNcolors) {
    LoopRun run;
    run.mono = 1;
    run.resources = "*ncolors: lots\n";
    run.init_fn = report_colors_init;
    run.draw_fn = unused_draw;
    RunResult r = run_loop(run);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "ncolors 2 writable 0 match 1\n"
                     "count 0 cycles 0 size 0 delta3d 0 wireframe 0 fps 0 root 0\n"
                     "bw 1 1 white 65535\n");
}

static void never_init(ModeContext *) {
    printf("init\n");
}

TEST(RunLoop, BlackOrWhiteThatCannotBeAllocatedEndsTheProgram) {
    LoopRun run;
    run.screen = "800x600x8";
    run.full_colormap = true;
    run.init_fn = never_init;
    run.draw_fn = unused_draw;
    RunResult r = run_loop(run);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "drivertest: couldn't allocate black in the window's colormap.\n");
}

// ---- Delay: clamped once, and restored after a frame that changed it ----

static void init_frames(ModeContext *) {
    frame = 0;
}

static void draw_delay(ModeContext *mi) {
    printf("frame %d delay %d\n", frame, mi->delay);
    if (frame++ == 1) exit(0);
    mi->delay = 7; // this frame's sleep only
}

TEST(RunLoop, DelayIsClampedAndRestoredAfterEachFrame) {
    struct Case {
        const char *resources;
        int want;
    };
    // clang-format off
    const Case cases[] = {
        /* resources              configured delay */
        {"*delay: -5\n",          0},
        {"*delay: 200000000\n",   100000000},
        {"*delay: 1000\n",        1000},
    };
    // clang-format on
    for (const Case &c : cases) {
        LoopRun run;
        run.resources = c.resources;
        run.init_fn = init_frames;
        run.draw_fn = draw_delay;
        RunResult r = run_loop(run);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string want = std::to_string(c.want);
        EXPECT_EQ(r.out, "frame 0 delay " + want + "\nframe 1 delay " + want + "\n");
    }
}

// ---- Restart rule: the mode holds its first frame until the clock allows a restart, so
// the restart then comes at the first frame at which the counter rule allows it ----

static void init_restart(ModeContext *) {
    frame = 0;
    init_time = time(nullptr);
    printf("init\n");
}

static void draw_restart(ModeContext *) {
    if (frame == 0)
        while (time(nullptr) < init_time + 6)
            usleep(20000);
    frame++;
}

static void release_restart(ModeContext *) {
    printf("release after %d\n", frame);
    if (--runs_left == 0) exit(0);
}

struct RestartCase {
    const char *resources;
    int runs;
    const char *want;
};

// clang-format off
static const RestartCase restart_cases[] = {
    /* resources        runs  output */
    {"*count: 40\n",    2,    "init\nrelease after 12\ninit\nrelease after 12\n"},
    {"*count: 0\n",     1,    "init\nrelease after 2\n"},
    {"*count: -7\n",    1,    "init\nrelease after 1\n"},
};
// clang-format on

// One case per test, so that the cases, each a few seconds of waiting, can run side by side.
struct Restart : testing::TestWithParam<RestartCase> {};

TEST_P(Restart, ComesAfterFiveSecondsAtTheFirstFrameBeyondAQuarterOfCount) {
    const RestartCase &c = GetParam();
    LoopRun run;
    run.resources = c.resources;
    run.init_fn = init_restart;
    run.draw_fn = draw_restart;
    run.release_fn = release_restart;
    runs_left = c.runs;
    RunResult r = run_loop(run, 40);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.want) << c.resources;
}

INSTANTIATE_TEST_SUITE_P(RunLoop, Restart, testing::ValuesIn(restart_cases));

// ---- Events: ConfigureNotify to the reshape callback with the size of the moment, when the
// size is not the one that the scene last had (its init took the first) ----

// Each frame changes the window as its line says; the last ends the program.
static void draw_move_and_resize(ModeContext *mi) {
    printf("frame %d size %d %d\n", frame, mi->width, mi->height);
    Display *dpy = x11_surface(mi)->display;
    Window window = x11_surface(mi)->window;
    switch (frame++) {
    case 0: // a move, the first ConfigureNotify, with the size the scene started with: nothing
        XMoveWindow(dpy, window, 10, 10);
        break;
    case 1: // a move alone: nothing
        XMoveWindow(dpy, window, 20, 20);
        break;
    case 2: // two sizes, read when handled: the last size once
        XResizeWindow(dpy, window, 300, 200);
        XResizeWindow(dpy, window, 320, 240);
        break;
    case 3: // a move with the size it has: nothing
        XMoveResizeWindow(dpy, window, 30, 30, 320, 240);
        break;
    default:
        send_protocol_message(mi, "WM_DELETE_WINDOW");
    }
}

static void reshape_report(ModeContext *, int width, int height) {
    printf("reshape %d %d\n", width, height);
}

TEST(RunLoop, ReshapeGetsTheSizeReadWhenTheEventIsHandledOnlyWhenItChanged) {
    LoopRun run;
    run.init_fn = init_frames;
    run.draw_fn = draw_move_and_resize;
    run.reshape_fn = reshape_report;
    RunResult r = run_loop(run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "frame 0 size 400 300\n"
                     "frame 1 size 400 300\n"
                     "frame 2 size 400 300\n"
                     "reshape 320 240\n"
                     "frame 3 size 320 240\n"
                     "frame 4 size 320 240\n");
}

static void draw_resize_without_reshape(ModeContext *mi) {
    printf("frame %d size %d %d\n", frame, mi->width, mi->height);
    if (frame++ == 1) exit(0);
    XResizeWindow(x11_surface(mi)->display, x11_surface(mi)->window, 300, 200);
    send_protocol_message(mi, "WM_TAKE_FOCUS");
}

TEST(RunLoop, WithoutReshapeEveryEventGoesToTheShell) {
    LoopRun run;
    run.init_fn = init_frames;
    run.draw_fn = draw_resize_without_reshape;
    RunResult r = run_loop(run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "frame 0 size 400 300\nframe 1 size 400 300\n");
    EXPECT_EQ(r.err, "drivertest: unknown ClientMessage WM_PROTOCOLS[WM_TAKE_FOCUS] received!\n");
}
