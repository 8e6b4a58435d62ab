// Waiting in the run loop: events handled during the delay, quick quits, hidden windows, stops.
#include <gtest/gtest.h> // before X: Xlib defines None

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/fps.h"
#include "shell/kalimo.h"
#include "shell/x11-start.h"
#include "shell/vandle-gl.h"
#include "shell/vandle.h"
#include "shell/x11.h"
#include "support/frames.h"
#include "support/modetest.h"
#include "tests/support/programs.h"
#include "support/resources.h"
#include "support/xtest.h"

const char *progclass = "Waittest";
const char *app_defaults = "*delay: 0\n";
ModeOptionSet vandle_opts = {0, nullptr, 0, nullptr};
void kalimo(const Platform *) {}

namespace {

// A mapped window of its own and a test connection to the shared server, closed at the end.
struct TestDisplay {
    Display *dpy = XOpenDisplay(shared_xvfb().display.c_str());
    ~TestDisplay() {
        if (dpy) XCloseDisplay(dpy);
    }
};

// ---- The run loop in a child: one line per frame on its standard output ----

struct LoopSetup {
    const char *resources;
    bool start_mapped = true;
    bool show_rate = false; // a GL context, and the frame-rate overlay on every frame
};

int frames_drawn = 0;
bool show_rate = false;

void init_mode(ModeContext *mi) {
    dprintf(1, "init\n");
    if (!show_rate) return;
    init_GL(mi);
    glViewport(0, 0, mi->width, mi->height);
}

void draw_mode(ModeContext *mi) {
    if (show_rate) {
        glClear(GL_COLOR_BUFFER_BIT);
        do_fps(mi);
        glFinish();
    }
    dprintf(1, "frame %d %.6f %s\n", ++frames_drawn, now_s(), show_rate ? mi->fps->message : "");
}

// Starts a child that runs the loop in a new window (announced as "window <id>" on its output)
// with the test mode above; finish_program waits for it.
Child start_loop(const LoopSetup &setup) {
    const XServer &server = shared_xvfb();
    Child child;
    std::string dir = temp_dir();
    child.out_path = dir + "/stdout";
    child.err_path = dir + "/stderr";
    fflush(stdout);
    fflush(stderr);
    child.pid = fork();
    if (child.pid != 0) return child;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(open(child.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    dup2(open(child.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    Display *dpy = open_test_display("waittest", server.display);
    db = XrmGetStringDatabase(setup.resources);
    XrmSetDatabase(dpy, db);
    x11_intern_atoms(dpy);
    mono_p = 0;
    show_rate = setup.show_rate;
    XVisualInfo *vi = gl_rgba_visual(dpy);
    if (!vi) _exit(98);
    Window root = DefaultRootWindow(dpy);
    XSetWindowAttributes attrs = {};
    attrs.colormap = XCreateColormap(dpy, root, vi->visual, AllocNone);
    attrs.event_mask = StructureNotifyMask | KeyPressMask | ButtonPressMask;
    Window window = XCreateWindow(dpy, root, 0, 0, 200, 150, 0, vi->depth, InputOutput, vi->visual,
                                  CWColormap | CWEventMask, &attrs);
    if (setup.start_mapped) {
        XMapWindow(dpy, window);
        XEvent event;
        XIfEvent(dpy, &event, MapNotify_event_p, (XPointer)window);
    }
    XSync(dpy, False);
    dprintf(1, "window %lu\n", (unsigned long)window);
    vandle_kalimo(x11_platform(dpy, window), false, false, false, false, init_mode, draw_mode,
                  nullptr, nullptr);
}

struct Frame {
    int number;
    double at; // monotonic seconds
    std::string rate;
};

// What the child has written so far: its window, the times it initialised, its frames.
struct LoopLog {
    Window window = 0;
    int inits = 0;
    std::vector<Frame> frames;
    int frames_between(double from, double to) const {
        int n = 0;
        for (const Frame &f : frames)
            n += f.at >= from && f.at < to;
        return n;
    }
};

LoopLog log_of(const Child &child) {
    LoopLog log;
    std::istringstream in(read_file(child.out_path));
    std::string line;
    while (std::getline(in, line)) {
        unsigned long window;
        Frame f;
        int used = 0;
        if (sscanf(line.c_str(), "window %lu", &window) == 1) log.window = window;
        if (line == "init") log.inits++;
        if (sscanf(line.c_str(), "frame %d %lf %n", &f.number, &f.at, &used) >= 2) {
            f.rate = line.substr(used);
            log.frames.push_back(f);
        }
    }
    return log;
}

// Waits until the child has drawn n frames; the log then.
LoopLog wait_for_frames(const Child &child, size_t n, double timeout_s = 30) {
    LoopLog log;
    poll_until([&] { return (log = log_of(child)).frames.size() >= n; }, timeout_s);
    return log;
}

// ---- Events during the delay ----

TEST(WaitBetweenFrames, WithoutInputFramesComeOneDelayApart) {
    Child child = start_loop({"*delay: 50000\n"});
    LoopLog log = wait_for_frames(child, 21);
    ASSERT_GE(log.frames.size(), 21u);
    double shortest = 1e9;
    for (size_t i = 1; i < 21; i++)
        shortest = std::min(shortest, log.frames[i].at - log.frames[i - 1].at);
    double mean = (log.frames[20].at - log.frames[0].at) / 20;
    EXPECT_GE(shortest, 0.049);
    EXPECT_LT(mean, 0.2) << "frames far slower than their delay";
    kill(child.pid, SIGTERM);
    finish_program(child, 5);
}

TEST(WaitBetweenFrames, AKeyMidwayRingsTheBellAtOnceAndTheNextFrameStillComesOnTime) {
    TestDisplay test;
    ASSERT_TRUE(test.dpy);
    Display *listener = XOpenDisplay(shared_xvfb().display.c_str());
    ASSERT_TRUE(listener);
    int opcode, xkb_event, xkb_error, major = XkbMajorVersion, minor = XkbMinorVersion;
    ASSERT_TRUE(XkbQueryExtension(listener, &opcode, &xkb_event, &xkb_error, &major, &minor));
    XkbSelectEvents(listener, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask);
    XSync(listener, False);

    Child child = start_loop({"*delay: 1000000\n"});
    LoopLog log = wait_for_frames(child, 2);
    ASSERT_GE(log.frames.size(), 2u);
    const Frame last = log.frames.back();
    while (now_s() < last.at + 0.4)
        usleep(5000);
    double sent = now_s();
    send_key(test.dpy, log.window, XK_a);
    // Sent early enough that a bell rung only at the end of the wait, 1 s after the frame,
    // comes more than the 0.4 s allowed below after the key.
    ASSERT_LT(sent, last.at + 0.55) << "the key came too late to be midway";
    double rung = -1;
    struct pollfd fd = {ConnectionNumber(listener), POLLIN, 0};
    while (rung < 0 && now_s() < sent + 5) {
        while (XPending(listener)) {
            XEvent got;
            XNextEvent(listener, &got);
            if (got.type == xkb_event && rung < 0) rung = now_s();
        }
        poll(&fd, 1, 10);
    }
    log = wait_for_frames(child, last.number + 1);
    ASSERT_GT(log.frames.size(), size_t(last.number));
    const Frame next = log.frames[last.number];
    send_protocol(test.dpy, log.window, "WM_DELETE_WINDOW");
    RunResult r = finish_program(child, 5);
    XCloseDisplay(listener);

    ASSERT_GT(rung, 0) << "no bell";
    printf("bell %.1f ms after the key; frames %.3f s apart\n", (rung - sent) * 1000,
           next.at - last.at);
    EXPECT_LT(rung - sent, 0.4) << "the bell waited for the delay";
    EXPECT_GE(next.at - last.at, 0.99) << "the key brought the frame early";
    EXPECT_LT(next.at - last.at, 1.5);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

// ---- The programs quit at once, whatever the delay ----

// A running program: its window, once the program has selected keys on it (and drawn).
struct Running {
    Child child;
    Window window = 0;
};

enum Readiness { LISTENING, DRAWN };

// Starts the program and waits until it listens for keys on the given window, or else on its
// own window of that title, and with DRAWN until it has drawn there too. (The first piece of
// pipes may lie out of view, so that only the next frame lights a pixel.)
Running start_program_in(Display *dpy, const char *program, const char *title,
                         const std::vector<std::string> &args, Readiness ready, Window given = 0,
                         const std::vector<std::string> &env = {}) {
    Running run;
    run.window = given;
    run.child = spawn_program(program, args, shared_xvfb().display, env);
    poll_until([&] {
        if (!run.window) run.window = find_titled(dpy, title);
        XWindowAttributes a;
        return !child_alive(run.child.pid) ||
               (run.window && XGetWindowAttributes(dpy, run.window, &a) &&
                (a.all_event_masks & KeyPressMask) &&
                (ready == LISTENING || lit(window_pixels(dpy, run.window)) > 0));
    });
    return run;
}

struct QuitCase {
    const char *name;
    const char *program;
    const char *title;
    KeySym key; // 0 for the close request
};

void PrintTo(const QuitCase &c, std::ostream *os) {
    *os << c.name;
}

// clang-format off
const QuitCase quit_cases[] = {
    /* name              program      title          key */
    {"engine_q",         ENGINE_BIN,  engine_title,  XK_q},
    {"engine_Escape",    ENGINE_BIN,  engine_title,  XK_Escape},
    {"engine_close",     ENGINE_BIN,  engine_title,  0},
    {"pipes_q",          PIPES_BIN,   pipes_title,   XK_q},
    {"pipes_Escape",     PIPES_BIN,   pipes_title,   XK_Escape},
    {"pipes_close",      PIPES_BIN,   pipes_title,   0},
};
// clang-format on

class QuickQuit : public ::testing::TestWithParam<QuitCase> {};

TEST_P(QuickQuit, EndsAtOnceDuringTheLongestDelay) {
    const QuitCase &c = GetParam();
    TestDisplay test;
    ASSERT_TRUE(test.dpy);
    Running run =
        start_program_in(test.dpy, c.program, c.title, {"-delay", "100000000"}, LISTENING);
    ASSERT_TRUE(child_alive(run.child.pid)) << read_file(run.child.err_path);
    ASSERT_NE(run.window, 0u);
    // In the wait after the first frame: its one long sleep. A key that came before the
    // wait began would be handled before it, by a loop that sleeps without listening too.
    ASSERT_TRUE(wait_until_asleep(run.child.pid, 0.2)) << "never waited after its first frame";
    double sent = now_s();
    if (c.key)
        send_key(test.dpy, run.window, c.key);
    else
        send_protocol(test.dpy, run.window, "WM_DELETE_WINDOW");
    RunResult r = finish_program(run.child, 5);
    double latency = now_s() - sent;
    printf("%s ended %.1f ms after the request\n", c.name, latency * 1000);
    EXPECT_TRUE(r.exited);
    EXPECT_LT(latency, 1.0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Programs, QuickQuit, ::testing::ValuesIn(quit_cases),
                         [](const ::testing::TestParamInfo<QuitCase> &info) {
                             return std::string(info.param.name);
                         });

// pipes, a short screenful after the other with no delay between frames, sleeps only in the
// pause of a second between them: once it has slept a while, it is in that pause. A key sent
// early in a pause ends the program before that pause could have ended, a second after a moment
// at which the program was still awake, which a pause deaf to keys never does however busy the
// machine is. A pause found late (the test itself slowed down) is let go, and a later one taken.
TEST(QuickQuitPipes, EndsAtOnceDuringThePauseBetweenScreenfuls) {
    TestDisplay test;
    ASSERT_TRUE(test.dpy);
    Running run = start_program_in(
        test.dpy, PIPES_BIN, pipes_title,
        {"-delay", "0", "-cycles", "1", "-size", "10", "-geometry", "160x120"}, LISTENING);
    ASSERT_TRUE(child_alive(run.child.pid)) << read_file(run.child.err_path);
    double paused_after = -1, sent = -1;
    for (int pause = 0; pause < 20 && sent < 0; pause++) {
        ASSERT_TRUE(wait_until_asleep(run.child.pid, 0.1, 30, &paused_after)) << "no pause";
        if (paused_after >= 0 && now_s() < paused_after + 0.5) {
            send_key(test.dpy, run.window, XK_q);
            sent = now_s();
        } else {
            usleep(1000000); // to the end of this pause
        }
    }
    ASSERT_GE(sent, 0) << "every pause was found too late";
    RunResult r = finish_program(run.child, 5);
    double ended = now_s();
    printf("pipes ended %.1f ms after the key, %.1f ms into its pause at most\n",
           (ended - sent) * 1000, (ended - paused_after) * 1000);
    EXPECT_TRUE(r.exited);
    EXPECT_LT(ended, paused_after + 1.0) << "the key waited for the pause to end";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

// ---- Hidden windows ----

// CPU seconds per second that pid uses over the next `seconds`.
double cpu_rate(pid_t pid, double seconds) {
    double before = cpu_seconds(pid), start = now_s();
    usleep(useconds_t(seconds * 1e6));
    return (cpu_seconds(pid) - before) / (now_s() - start);
}

// The ways a window is hidden: each sign that X gives of it.
enum Hiding {
    UNMAPPED,                // the window unmapped
    UNMAPPED_FROM_THE_START, // handed over before its host shows it
    PARENT_UNMAPPED,         // in a frame of the test's, which is unmapped
    COVERED,                 // fully covered by a window of the test's
    ICONIC,                  // WM_STATE Iconic
    NET_HIDDEN,              // _NET_WM_STATE holding _NET_WM_STATE_HIDDEN
    // Unmapped, moved into an unmapped frame of the test's and mapped there, or (ANCESTOR)
    // unmapped while its frame is moved so: in either way it is viewable once the new frame is
    // mapped, which the loop hears of only if it follows its new ancestors.
    REPARENTED_WHILE_UNMAPPED,
    ANCESTOR_REPARENTED_WHILE_UNMAPPED,
};

struct HiddenCase {
    const char *name;
    Hiding how;
};

void PrintTo(const HiddenCase &c, std::ostream *os) {
    *os << c.name;
}

// clang-format off
const HiddenCase hidden_cases[] = {
    /* name                       how */
    {"unmapped_later",            UNMAPPED},
    {"unmapped_from_the_start",   UNMAPPED_FROM_THE_START},
    {"parent_unmapped",           PARENT_UNMAPPED},
    {"covered",                   COVERED},
    {"wm_state_iconic",           ICONIC},
    {"net_wm_state_hidden",       NET_HIDDEN},
    {"reparented_while_unmapped", REPARENTED_WHILE_UNMAPPED},
    {"ancestor_reparented",       ANCESTOR_REPARENTED_WHILE_UNMAPPED},
};
// clang-format on

void set_atoms(Display *dpy, Window w, const char *property, std::vector<const char *> names) {
    std::vector<Atom> atoms;
    for (const char *name : names)
        atoms.push_back(XInternAtom(dpy, name, False));
    XChangeProperty(dpy, w, XInternAtom(dpy, property, False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(atoms.data()), int(atoms.size()));
}

void set_wm_state(Display *dpy, Window w, long state) {
    Atom wm_state = XInternAtom(dpy, "WM_STATE", False);
    long data[2] = {state, None};
    XChangeProperty(dpy, w, wm_state, wm_state, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(data), 2);
}

// Hides the loop's window the case's way, or (hide false) undoes it; other is the test's
// frame around the window or the window that covers it, or the new frame that the window or its
// frame (inner) is moved into.
void set_hidden(Display *dpy, Window w, Window other, Window inner, Hiding how, bool hide) {
    switch (how) {
    case REPARENTED_WHILE_UNMAPPED:
    case ANCESTOR_REPARENTED_WHILE_UNMAPPED:
        if (!hide) {
            XMapWindow(dpy, other);
            break;
        }
        XUnmapWindow(dpy, w);
        XSync(dpy, False);
        XReparentWindow(dpy, how == REPARENTED_WHILE_UNMAPPED ? w : inner, other, 0, 0);
        XMapWindow(dpy, w);
        break;
    case UNMAPPED:
    case UNMAPPED_FROM_THE_START:
        hide ? XUnmapWindow(dpy, w) : XMapWindow(dpy, w);
        break;
    case PARENT_UNMAPPED:
        hide ? XUnmapWindow(dpy, other) : XMapWindow(dpy, other);
        break;
    case COVERED:
        hide ? XMapRaised(dpy, other) : XUnmapWindow(dpy, other);
        break;
    case ICONIC:
        set_wm_state(dpy, w, hide ? IconicState : NormalState);
        break;
    case NET_HIDDEN:
        if (hide)
            set_atoms(dpy, w, "_NET_WM_STATE", {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_HIDDEN"});
        else
            set_atoms(dpy, w, "_NET_WM_STATE", {"_NET_WM_STATE_ABOVE"});
        break;
    }
    XSync(dpy, False);
}

long all_masks(Display *dpy, Window w) {
    XWindowAttributes xgwa;
    return XGetWindowAttributes(dpy, w, &xgwa) ? xgwa.all_event_masks : 0;
}

class HiddenLoop : public ::testing::TestWithParam<HiddenCase> {};

TEST_P(HiddenLoop, DrawsNothingAndRestsWhileHiddenThenTheSameRunGoesOn) {
    const HiddenCase &c = GetParam();
    TestDisplay test;
    ASSERT_TRUE(test.dpy);
    Window root = DefaultRootWindow(test.dpy);
    // A frame or a cover, of the test's connection, which selects nothing on it.
    Window other = XCreateSimpleWindow(test.dpy, root, 0, 0, 300, 200, 0, 0, 0);
    if (c.how == PARENT_UNMAPPED) XMapWindow(test.dpy, other);
    // The frame that is moved with the window in it.
    Window inner = 0;
    if (c.how == ANCESTOR_REPARENTED_WHILE_UNMAPPED) {
        inner = XCreateSimpleWindow(test.dpy, root, 0, 0, 250, 180, 0, 0, 0);
        XMapWindow(test.dpy, inner);
    }
    XSync(test.dpy, False);
    Child child = start_loop({"*delay: 10000\n", c.how != UNMAPPED_FROM_THE_START});
    LoopLog log;
    if (c.how == UNMAPPED_FROM_THE_START) {
        ASSERT_TRUE(poll_until([&] { return (log = log_of(child)).inits == 1; }));
    } else {
        log = wait_for_frames(child, 5);
        ASSERT_GE(log.frames.size(), 5u);
        Window frame = c.how == PARENT_UNMAPPED ? other : inner;
        if (frame) {
            // Framed as a window manager frames a window; once the loop hears of the frame's
            // mapping, it draws on.
            XReparentWindow(test.dpy, log.window, frame, 0, 0);
            XSync(test.dpy, False);
            ASSERT_TRUE(poll_until([&] { return all_masks(test.dpy, frame) != 0; }, 5));
            log = wait_for_frames(child, log_of(child).frames.size() + 5, 5);
        }
        set_hidden(test.dpy, log.window, other, inner, c.how, true);
    }
    usleep(300000);
    double from = now_s();
    double rate = cpu_rate(child.pid, 1.5);
    double to = now_s();
    size_t hidden_frames = log_of(child).frames_between(from, to);
    size_t before = log_of(child).frames.size();
    set_hidden(test.dpy, log.window, other, inner, c.how, false);
    log = wait_for_frames(child, before + 5, 5);
    send_protocol(test.dpy, log.window, "WM_DELETE_WINDOW");
    RunResult r = finish_program(child, 5);
    XDestroyWindow(test.dpy, other);

    printf("%s: %zu frames and %.4f CPU s/s while hidden\n", c.name, hidden_frames, rate);
    EXPECT_EQ(hidden_frames, 0u);
    EXPECT_LT(rate, 0.05);
    EXPECT_GE(log.frames.size(), before + 5) << "no frames after the window was shown again";
    EXPECT_EQ(log.inits, 1) << "the mode was started again";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Driver, HiddenLoop, ::testing::ValuesIn(hidden_cases),
                         [](const ::testing::TestParamInfo<HiddenCase> &info) {
                             return std::string(info.param.name);
                         });

struct HiddenProgramCase {
    const char *name;
    const char *program;
    const char *title;
    bool given;   // draw into a window of the test's, handed over with -window-id
    bool growing; // the picture only grows: the same scene shows at least as much again
    std::vector<std::string> args;
};

void PrintTo(const HiddenProgramCase &c, std::ostream *os) {
    *os << c.name;
}

// clang-format off
const HiddenProgramCase hidden_program_cases[] = {
    /* name              program      title          given  growing  arguments */
    {"engine",           ENGINE_BIN,  engine_title,  false, false,    {}},
    {"engine_window_id", ENGINE_BIN,  engine_title,  true,  false,    {}},
    {"pipes",            PIPES_BIN,   pipes_title,   false, true,     {"-delay", "10000"}},
    {"pipes_window_id",  PIPES_BIN,   pipes_title,   true,  true,     {"-db", "-delay", "10000"}},
};
// clang-format on

class HiddenProgram : public ::testing::TestWithParam<HiddenProgramCase> {};

TEST_P(HiddenProgram, RestsWhileItsWindowIsUnmappedThenGoesOnWithTheSameScene) {
    const HiddenProgramCase &c = GetParam();
    TestDisplay test;
    ASSERT_TRUE(test.dpy);
    std::vector<std::string> args = c.args;
    Window given = 0;
    if (c.given) {
        given = host_window(test.dpy, 300, 200);
        ASSERT_NE(given, 0u);
        args.insert(args.end(), {"-window-id", std::to_string(given)});
    }
    FrameCounter frames;
    Running run =
        start_program_in(test.dpy, c.program, c.title, args, DRAWN, given, frames.environment());
    ASSERT_TRUE(child_alive(run.child.pid)) << read_file(run.child.err_path);
    usleep(700000);
    size_t lit_before = lit(window_pixels(test.dpy, run.window));
    XUnmapWindow(test.dpy, run.window);
    XSync(test.dpy, False);
    usleep(300000);
    unsigned long long shown_from = frames.shown();
    double rate = cpu_rate(run.child.pid, 1.5);
    unsigned long long hidden_frames = frames.shown() - shown_from;
    XMapWindow(test.dpy, run.window);
    XSync(test.dpy, False);
    // Drawn again: for pipes, the growing picture of the same screenful, kept in its buffers;
    // a new screenful would start from black.
    size_t want = c.growing ? lit_before : lit_before / 2, lit_after = 0;
    poll_until([&] { return (lit_after = lit(window_pixels(test.dpy, run.window))) >= want; }, 3);
    send_key(test.dpy, run.window, XK_q);
    RunResult r = finish_program(run.child, 5);

    printf("%s: %llu frames and %.4f CPU s/s while hidden; %zu lit pixels before, %zu after\n",
           c.name, hidden_frames, rate, lit_before, lit_after);
    EXPECT_GT(shown_from, 0u) << "no frames counted before the window was unmapped";
    EXPECT_EQ(hidden_frames, 0u);
    EXPECT_LT(rate, 0.05);
    EXPECT_GT(lit_before, 0u);
    EXPECT_GE(lit_after, want) << "not drawn again, or a new scene";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (given) XDestroyWindow(test.dpy, given);
}

INSTANTIATE_TEST_SUITE_P(Programs, HiddenProgram, ::testing::ValuesIn(hidden_program_cases),
                         [](const ::testing::TestParamInfo<HiddenProgramCase> &info) {
                             return std::string(info.param.name);
                         });

// ---- Stopped and continued ----

double rate_of(const Frame &f) {
    double rate = 0;
    return sscanf(f.rate.c_str(), "FPS: %lf", &rate) == 1 ? rate : 0;
}

TEST(StoppedAndContinued, GoesOnAtItsPaceWithoutCatchingUpAndTheRateRecovers) {
    Child child = start_loop({"*delay: 50000\n", true, true});
    LoopLog log;
    // Running long enough for the overlay to show a rate.
    ASSERT_TRUE(poll_until(
        [&] {
            log = log_of(child);
            return !log.frames.empty() && rate_of(log.frames.back()) > 0 &&
                   log.frames.back().at > log.frames.front().at + 2.5;
        },
        30));
    ASSERT_EQ(kill(child.pid, SIGSTOP), 0);
    double rate_before = rate_of(log_of(child).frames.back());
    usleep(3000000);
    ASSERT_EQ(kill(child.pid, SIGCONT), 0);
    double continued = now_s();
    usleep(2500000);
    log = log_of(child);
    kill(child.pid, SIGTERM);
    RunResult r = finish_program(child, 5);
    EXPECT_TRUE(r.exited);

    int after = log.frames_between(continued, continued + 2);
    // The rates shown after the continuation, and the last one within two seconds of it.
    double lowest = 1e9, highest = 0, rate_after = 0;
    for (const Frame &f : log.frames) {
        if (f.at < continued) continue;
        lowest = std::min(lowest, rate_of(f));
        highest = std::max(highest, rate_of(f));
        if (f.at < continued + 2) rate_after = rate_of(f);
    }
    printf("rate %.2f before the stop, %.2f two seconds after, %.2f to %.2f after it; "
           "%d frames in the 2 s after\n",
           rate_before, rate_after, lowest, highest, after);
    // About 40 frames at a 50 ms delay; a catch-up of the stopped time would add 60 more.
    EXPECT_LE(after, 48) << "a burst of frames after the stop";
    EXPECT_GE(after, 10) << "frames far slower than their delay";
    EXPECT_GT(rate_after, rate_before / 2);
    EXPECT_LT(rate_after, rate_before * 2);
    // Nor was a rate over the stopped time shown on the way.
    EXPECT_GT(lowest, rate_before / 2) << "the overlay counted the stopped time";
    EXPECT_LT(highest, rate_before * 2);
}

} // namespace
