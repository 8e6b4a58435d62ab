// Scenes of their own, one per monitor of an Xorg with two heads (-root): each sees only the GL
// state it set itself, keeps its own time, and leaves nothing behind when its monitor goes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/desktop.h"
#include "tests/support/scenecheck.h"
#include "tests/support/xorg.h"
#include "tests/support/xtest.h"

namespace {

const int head_w = 640, head_h = 360;

// The server for a test, or a skip (or failure) when it cannot be had.
#define START_XORG(x, ...)                                                                         \
    Xorg x(__VA_ARGS__);                                                                           \
    if (!x.missing.empty()) return missing_tool(x.missing);                                        \
    ASSERT_EQ(x.problem, "")

// DUMMY1 off, the root keeping its size: DUMMY0's scene stays as it was.
bool monitor_off(const Xorg &x, std::string *err) {
    return x.xrandr({"--output", "DUMMY1", "--off", "--fb",
                     std::to_string(2 * head_w) + "x" + std::to_string(head_h)},
                    err);
}

bool monitor_on(const Xorg &x, std::string *err) {
    return x.xrandr({"--output", "DUMMY1", "--mode", x.mode(), "--right-of", "DUMMY0"}, err);
}

// The resident size of a process, in kilobytes (0 when it cannot be read).
long resident_kb(pid_t pid) {
    std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : atol(status.c_str() + at + 6);
}

// Two engines out of step: DUMMY1 turned off and on again, its new scene starts at another
// crank angle than DUMMY0's, and the firing light of one is on while the other's is off. Each
// display list that either draws sees GL_LIGHT1 as its own scene last set it.
TEST(OwnScenes, EachEngineSeesTheFiringLightAsItSetItself) {
    START_XORG(x, 2, head_w, head_h);
    SceneCheck check;
    auto run = start_program(ENGINE_BIN, {"-root", "-no-move", "-no-spin"}, x.display,
                             check.environment());
    ASSERT_TRUE(poll_until([&] { return check.scenes() == 2 && check.lists() > 100; }, 30))
        << check.scenes() << " scenes; " << run->err();
    std::string err;
    ASSERT_TRUE(monitor_off(x, &err)) << err;
    ASSERT_TRUE(poll_until([&] { return check.scenes() == 1; }, 30)) << check.scenes();
    usleep(300000); // DUMMY0's engine turns on alone, so that DUMMY1's comes out of step
    ASSERT_TRUE(monitor_on(x, &err)) << err;
    ASSERT_TRUE(poll_until([&] { return check.scenes() == 2; }, 30)) << check.scenes();
    // Each engine fires twice a turn of 36 frames and its light is off for 2 frames of 18:
    // some turns of both, out of step.
    unsigned long long from = check.lists();
    EXPECT_TRUE(poll_until([&] { return check.lists() >= from + 2 * 5 * 36 * 4; }, 60))
        << check.lists() - from << " lists drawn";
    EXPECT_EQ(check.wrong(), 0u) << "of " << check.lists() << " lists drawn";
    ASSERT_TRUE(run->alive()) << run->err();
    RunResult r = run->finish(0);
    EXPECT_EQ(r.err, "");
}

// Two pipes scenes with screenfuls of one short pipe, each followed by its pause of a second:
// neither scene's pictures stop for 0.7 s or more, except in its own pause, after which it
// shows a whole new screenful; and that pause is its own alone.
TEST(OwnScenes, EachPipesSceneRestsOnlyInItsOwnPause) {
    START_XORG(x, 2, head_w, head_h);
    SceneCheck check;
    auto run = start_program(PIPES_BIN, {"-root", "-cycles", "1", "-size", "10"}, x.display,
                             check.environment());
    double start = now_s();
    usleep(8000000);
    ASSERT_TRUE(run->alive()) << run->err();
    RunResult r = run->finish(0);
    EXPECT_EQ(r.err, "");
    std::vector<SceneCheck::Shown> shown = check.shown();
    for (int monitor = 0; monitor < 2; monitor++) {
        std::vector<SceneCheck::Shown> own;
        for (const SceneCheck::Shown &s : shown)
            if (s.width > 0 && s.x / head_w == monitor) own.push_back(s);
        ASSERT_GT(own.size(), 20u) << "DUMMY" << monitor << " showed little";
        EXPECT_LT(own.front().at - start, 5) << "DUMMY" << monitor << " started late";
        // From its second screenful on, once the first has compiled what the scene draws
        // with (which may take a while on a loaded machine).
        auto whole = [&](size_t i) { return own[i].width == head_w && own[i].height == head_h; };
        size_t second = 1;
        while (second < own.size() && !(whole(second) && own[second].at > own[0].at + 0.5))
            second++;
        int pauses = 0;
        for (size_t i = second + 1; i < own.size(); i++) {
            double gap = own[i].at - own[i - 1].at;
            if (gap < 0.7) continue;
            EXPECT_TRUE(whole(i) && gap < 1.6)
                << "DUMMY" << monitor << " stopped for " << gap << " s at " << own[i - 1].at - start
                << " s, then showed " << own[i].width << "x" << own[i].height;
            pauses++;
        }
        EXPECT_GE(pauses, 2) << "DUMMY" << monitor;
    }
}

// A monitor turned off and on 40 times: each time its scene goes, with everything it made (its
// context, and in it its lists, the stored models' lists, the overlay's font, its framebuffer
// object), and a new one comes. The resident size after the 40 is at most 4 MB above what it
// was after the first 3.
struct LeakCase {
    const char *name;
    const char *program;
    std::vector<std::string> args;
};

void PrintTo(const LeakCase &c, std::ostream *os) {
    *os << c.name;
}

// clang-format off
const LeakCase leak_cases[] = {
    /* name      program     arguments */
    {"Engine",   ENGINE_BIN, {"-root", "-fps"}},
    {"Pipes",    PIPES_BIN,  {"-root", "-fps", "-factory", "100"}},
};
// clang-format on

class MonitorCycles : public ::testing::TestWithParam<LeakCase> {};

// The frames shown on a monitor since a time (monotonic seconds).
size_t shown_since(const SceneCheck &check, int monitor, double since) {
    size_t n = 0;
    for (const SceneCheck::Shown &s : check.shown())
        n += s.at > since && s.width > 0 && s.x / head_w == monitor;
    return n;
}

// Whether a monitor has shown nothing for that many seconds.
bool quiet(const SceneCheck &check, int monitor, double seconds) {
    return shown_since(check, monitor, now_s() - seconds) == 0;
}

TEST_P(MonitorCycles, LeaveTheResidentSizeFlat) {
    const LeakCase &c = GetParam();
    START_XORG(x, 2, head_w, head_h);
    SceneCheck check;
    auto run = start_program(c.program, c.args, x.display, check.environment());
    ASSERT_TRUE(poll_until([&] { return check.scenes() == 2 && shown_since(check, 1, 0) > 0; }, 30))
        << run->err();
    // Measured with DUMMY1 off, just after its scene went: the least of a few readings, since
    // DUMMY0's frames take and give back memory as they go.
    auto resident_now = [&] {
        long least = 0;
        for (int i = 0; i < 5; i++, usleep(50000)) {
            long kb = resident_kb(run->pid());
            if (i == 0 || kb < least) least = kb;
        }
        return least;
    };
    long after_three = 0, after_forty = 0;
    std::string err;
    for (int cycle = 1; cycle <= 41; cycle++) {
        // Off: DUMMY1's scene goes, and shows nothing more; on: a new one shows its frames,
        // the overlay's among them.
        ASSERT_TRUE(monitor_off(x, &err)) << err;
        double off = now_s();
        ASSERT_TRUE(poll_until([&] { return now_s() > off + 0.25 && quiet(check, 1, 0.25); }, 30))
            << "cycle " << cycle;
        if (cycle == 4) after_three = resident_now();
        if (cycle == 41) {
            after_forty = resident_now();
            break;
        }
        double on = now_s();
        ASSERT_TRUE(monitor_on(x, &err)) << err;
        ASSERT_TRUE(poll_until([&] { return shown_since(check, 1, on) >= 3; }, 30))
            << "cycle " << cycle;
    }
    printf("%s: resident %ld kB after 3 cycles, %ld kB after 40\n", c.name, after_three,
           after_forty);
    EXPECT_GT(after_three, 0);
#if !defined(__SANITIZE_ADDRESS__)
    // The address sanitizer keeps what is freed in quarantine and hands nothing back, so that
    // the resident size tells nothing of the program there; the cycles still run under it.
    EXPECT_LE(after_forty - after_three, 4 * 1024);
#endif
    ASSERT_TRUE(run->alive()) << run->err();
    RunResult r = run->finish(0);
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Programs, MonitorCycles, ::testing::ValuesIn(leak_cases),
                         [](const ::testing::TestParamInfo<LeakCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
