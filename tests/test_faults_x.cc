// Faults from the X side while a program runs: the server dies, the window given by identifier
// is destroyed, the process is signalled, and the frame-rate font is missing.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/modetest.h"
#include "tests/support/xtest.h"

// The two programs, with the title of their own window.
// clang-format off
static const struct Program { const char *name, *path, *title; } programs[] = {
    /* name      path        title */
    {"engine",   ENGINE_BIN, "Engine: from the Dormivue 4.02 distribution (18-Mar-2002.)"},
    {"pipes",    PIPES_BIN,  "Pipes: from the Dormivue 4.02 distribution (18-Mar-2002.)"},
};
// clang-format on

// Starts the program and waits until its own window is up and a few frames have passed.
static Child start_running(const Program &p, const std::string &display,
                           const std::vector<std::string> &args = {}) {
    Display *dpy = XOpenDisplay(display.c_str());
    EXPECT_NE(dpy, nullptr);
    Child c = spawn_program(p.path, args, display);
    EXPECT_TRUE(
        poll_until([&] { return !child_alive(c.pid) || has_titled_window(dpy, p.title); }, 60))
        << p.name << " never showed its window";
    XCloseDisplay(dpy);
    usleep(700000);
    return c;
}

static bool sanitizer_report(const std::string &err) {
    return err.find("Sanitizer") != std::string::npos ||
           err.find("runtime error") != std::string::npos;
}

TEST(FaultsX, ServerDeathEndsTheProgramWithTheLostConnectionNamed) {
    for (const Program &p : programs) {
        SCOPED_TRACE(p.name);
        XServer server = start_xvfb();
        Child c = start_running(p, server.display);
        stop_xvfb(server);
        RunResult r = finish_program(c, 5);
        EXPECT_TRUE(r.exited) << "still running after its server died";
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err,
                  std::string(p.name) + ": connection to X display " + server.display + " lost.\n");
        EXPECT_FALSE(sanitizer_report(r.err)) << r.err;
    }
}

TEST(FaultsX, WindowIdDestroyedByItsOwnerIsAnXError) {
    const XServer &server = shared_xvfb();
    Display *dpy = XOpenDisplay(server.display.c_str());
    ASSERT_NE(dpy, nullptr);
    for (const Program &p : programs) {
        SCOPED_TRACE(p.name);
        Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 320, 240, 0, 0, 0);
        XMapWindow(dpy, w);
        XSync(dpy, False);
        char id[32];
        snprintf(id, sizeof id, "0x%lx", w);
        Child c = spawn_program(p.path, {"-window-id", id}, server.display);
        auto holds_keys = [&] {
            XWindowAttributes a;
            return XGetWindowAttributes(dpy, w, &a) && (a.all_event_masks & KeyPressMask);
        };
        ASSERT_TRUE(poll_until([&] { return !child_alive(c.pid) || holds_keys(); }, 60));
        usleep(700000);
        XDestroyWindow(dpy, w);
        XSync(dpy, False);
        RunResult r = finish_program(c, 5);
        EXPECT_TRUE(r.exited) << "still running after its window was destroyed";
        EXPECT_EQ(r.status, 255) << r.err;
        EXPECT_EQ(r.err.rfind(std::string("\nX error in ") + p.name + ":\n", 0), 0u) << r.err;
    }
    XCloseDisplay(dpy);
}

TEST(FaultsX, TermAndInterruptEndTheProgramAtOnce) {
    const XServer &server = shared_xvfb();
    for (const Program &p : programs)
        for (int sig : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(std::string(p.name) + " signal " + std::to_string(sig));
            Child c = start_running(p, server.display);
            ASSERT_TRUE(child_alive(c.pid));
            kill(c.pid, sig);
            RunResult r = finish_program(c, 5);
            EXPECT_TRUE(r.exited);
            EXPECT_EQ(r.status, 128 + sig);
        }
}

TEST(FaultsX, FrameRateWithAFontThatDoesNotExistFallsBackSilently) {
    const XServer &server = shared_xvfb();
    for (const Program &p : programs) {
        SCOPED_TRACE(p.name);
        Child c = start_running(p, server.display, {"-fps", "-xrm", "*fpsFont: -nosuch-font-*"});
        usleep(500000);
        RunResult r = finish_program(c, 0);
        EXPECT_TRUE(r.timed_out) << "status " << r.status << ": " << r.err;
        EXPECT_EQ(r.err, "");
    }
}

TEST(FaultsX, FrameRateWithoutAnyFontLeavesTheOverlayOut) {
    XServer server = start_xvfb();
    if (!empty_font_path(server.display)) {
        stop_xvfb(server);
        GTEST_SKIP() << "the server still finds \"fixed\" with an empty font path";
    }
    for (const Program &p : programs) {
        SCOPED_TRACE(p.name);
        Child c = start_running(p, server.display, {"-fps"});
        usleep(500000);
        RunResult r = finish_program(c, 0);
        EXPECT_TRUE(r.timed_out) << "status " << r.status << ": " << r.err;
        EXPECT_EQ(r.err, std::string(p.name) +
                             ": couldn't load font -*-courier-bold-r-normal-*-180-* nor fixed; "
                             "no frame rate shown.\n");
    }
    stop_xvfb(server);
}
