// Windows of other clients that come and go while a program starts: menus, tooltips and
// notifications close at any moment, and a program must not take one closing for its own error.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/xtest.h"

// Another client that keeps a ring of small mapped top-level windows, destroying the oldest
// and creating a new one as fast as the server takes them, until it is killed.
static pid_t start_churn(const std::string &display) {
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    Display *dpy = XOpenDisplay(display.c_str());
    if (!dpy) _exit(1);
    Window root = DefaultRootWindow(dpy);
    enum { RING = 32 };
    Window ring[RING] = {};
    for (unsigned i = 0;; i++) {
        Window &w = ring[i % RING];
        if (w) XDestroyWindow(dpy, w);
        w = XCreateSimpleWindow(dpy, root, int(i % 200), int(i % 150), 8, 8, 0, 0, 0);
        XMapWindow(dpy, w);
        if (i % RING == 0) XSync(dpy, False);
    }
}

static void stop_churn(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// The top-level windows of the programs' size (the churn's are 8 by 8) on the display; the
// churn's windows may close while they are counted.
static int ignore_error(Display *, XErrorEvent *) {
    return 0;
}
static int program_windows(Display *dpy) {
    XErrorHandler previous = XSetErrorHandler(ignore_error);
    Window root, parent, *children = nullptr;
    unsigned n = 0, found = 0;
    XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n);
    for (unsigned i = 0; i < n; i++) {
        XWindowAttributes a;
        if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable &&
            a.width == 600 && a.height == 480)
            found++;
    }
    if (children) XFree(children);
    XSync(dpy, False);
    XSetErrorHandler(previous);
    return int(found);
}

// clang-format off
static const struct Start { const char *name, *path; std::vector<std::string> args; } starts[] = {
    /* name             path        arguments */
    {"engine -root",    ENGINE_BIN, {"-root"}},
    {"engine",          ENGINE_BIN, {}},
    {"pipes -root",     PIPES_BIN,  {"-root"}},
    {"pipes",           PIPES_BIN,  {}},
};
// clang-format on

TEST(WindowChurn, ProgramsStartAndKeepRunningWhileOtherWindowsComeAndGo) {
    const XServer &server = shared_xvfb();
    pid_t churn = start_churn(server.display);
    Display *dpy = XOpenDisplay(server.display.c_str());
    ASSERT_NE(dpy, nullptr);
    usleep(200000); // the ring is full before the first program starts
    // Each round starts every case twice at once. Once the programs' own windows are up (they
    // have read the root's children by then, as the -root runs have, which do so first), and
    // 1.5 s after the start at the least, each run must still be going.
    for (int round = 0; round < 2; round++) {
        std::vector<std::pair<const Start *, Child>> runs;
        int own_windows = 0;
        for (int copy = 0; copy < 2; copy++)
            for (const Start &s : starts) {
                runs.push_back({&s, spawn_program(s.path, s.args, server.display)});
                own_windows += s.args.empty();
            }
        auto any_ended = [&] {
            for (auto &run : runs)
                if (!child_alive(run.second.pid)) return true;
            return false;
        };
        usleep(1500000);
        EXPECT_TRUE(
            poll_until([&] { return any_ended() || program_windows(dpy) >= own_windows; }, 30))
            << "the programs' own windows never all showed";
        for (auto &[s, child] : runs) {
            SCOPED_TRACE(std::string(s->name) + ", round " + std::to_string(round));
            EXPECT_TRUE(child_alive(child.pid)) << "ended during start-up";
            RunResult r = finish_program(child, 0);
            EXPECT_TRUE(r.timed_out) << "status " << r.status << ": " << r.err;
            EXPECT_EQ(r.err, "");
        }
    }
    XCloseDisplay(dpy);
    stop_churn(churn);
}
