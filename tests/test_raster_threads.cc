// The software rasteriser's threads: each program's own count, and a count the user set kept.
#include <gtest/gtest.h> // before X: Xlib defines None

#include <X11/Xlib.h>
#include <dirent.h>
#include <sched.h>
#include <signal.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/modetest.h"
#include "tests/support/programs.h"
#include "tests/support/xtest.h"

namespace {

// Threads of the process whose name Mesa's software rasteriser gives them ("llvmpipe-0", ...).
int rasteriser_threads(pid_t pid) {
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *tasks = opendir(dir.c_str());
    if (!tasks) return -1;
    int n = 0;
    while (dirent *entry = readdir(tasks))
        if (entry->d_name[0] != '.')
            n += read_file(dir + "/" + entry->d_name + "/comm").rfind("llvmpipe-", 0) == 0;
    closedir(tasks);
    return n;
}

struct ThreadCase {
    const char *name;
    const char *program;
    const char *title;
    const char *users_count; // LP_NUM_THREADS in the program's environment; null for none
    int threads;             // at most one per processor the test may run on, when own
};

// The processors this process (and the programs it starts) may run on.
int usable_processors() {
    cpu_set_t usable;
    return sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 1;
}

void PrintTo(const ThreadCase &c, std::ostream *os) {
    *os << c.name;
}

// clang-format off
const ThreadCase thread_cases[] = {
    /* name                program     title          user's  threads */
    {"PipesOwnCount",      PIPES_BIN,  pipes_title,   nullptr, 0},
    {"PipesUsersCount",    PIPES_BIN,  pipes_title,   "3",     3},
    {"EngineOwnCount",     ENGINE_BIN, engine_title,  nullptr, 8},
    {"EngineUsersCount",   ENGINE_BIN, engine_title,  "12",    12},
};
// clang-format on

class RasteriserThreads : public ::testing::TestWithParam<ThreadCase> {};

// Once the program draws, its GL runs as many rasteriser threads as the program chose (no more
// than there are processors for it) where the user set no LP_NUM_THREADS, and as many as the
// user set otherwise, more than the program's own count too.
TEST_P(RasteriserThreads, FollowTheProgramOrTheUser) {
    const ThreadCase &c = GetParam();
    const XServer &x = shared_xvfb();
    Display *dpy = XOpenDisplay(x.display.c_str());
    ASSERT_TRUE(dpy);
    std::string env = c.users_count ? std::string("LP_NUM_THREADS=") + c.users_count
                                    : std::string("LP_NUM_THREADS");
    Child child = spawn_program(c.program, {}, x.display, {env});
    Window w = 0;
    bool drawn = poll_until([&] {
        if (!w) w = find_titled(dpy, c.title);
        return w && lit(window_pixels(dpy, w)) > 0;
    });
    EXPECT_TRUE(drawn);
    int own = c.threads < usable_processors() ? c.threads : usable_processors();
    EXPECT_EQ(rasteriser_threads(child.pid), c.users_count ? c.threads : own);
    kill(child.pid, SIGTERM);
    RunResult r = finish_program(child, 5);
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_EQ(r.err, "");
    XCloseDisplay(dpy);
}

INSTANTIATE_TEST_SUITE_P(Programs, RasteriserThreads, ::testing::ValuesIn(thread_cases),
                         [](const ::testing::TestParamInfo<ThreadCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
