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
    usleep(200000); // the ring is full before the first program starts
    // Each round starts every case twice at once; each run must still be going 1.5 s later.
    for (int round = 0; round < 2; round++) {
        std::vector<std::pair<const Start *, Child>> runs;
        for (int copy = 0; copy < 2; copy++)
            for (const Start &s : starts)
                runs.push_back({&s, spawn_program(s.path, s.args, server.display)});
        usleep(1500000);
        for (auto &[s, child] : runs) {
            SCOPED_TRACE(std::string(s->name) + ", round " + std::to_string(round));
            EXPECT_TRUE(child_alive(child.pid)) << "ended during start-up";
            RunResult r = finish_program(child, 0);
            EXPECT_TRUE(r.timed_out) << "status " << r.status << ": " << r.err;
            EXPECT_EQ(r.err, "");
        }
    }
    stop_churn(churn);
}
