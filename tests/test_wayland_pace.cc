// pipes on Wayland steps at its own pace and is shown at the compositor's: several steps a frame
// callback, each frame damaging what its steps drew, the picture on the output the one pipes
// keeps. On headless sway, the frames read from libwayland's own log of the requests.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/desktop.h"
#include "tests/support/sway.h"
#include "tests/support/xtest.h"

#define ASSERT_UP(sway)                                                                            \
    do {                                                                                           \
        if (!(sway).missing.empty()) return missing_tool((sway).missing + " is not installed");    \
        ASSERT_EQ((sway).problem, "");                                                             \
    } while (0)

// A buffer committed on the surface: when (seconds, libwayland's clock), and its damage
// (x, y, width, height in the buffer; the whole surface for wl_surface.damage).
struct Commit {
    double at;
    std::vector<std::vector<long>> damage;
};

// The commits that carry a buffer, from the log that WAYLAND_DEBUG=client writes.
static std::vector<Commit> commits_in(const std::string &log) {
    std::vector<Commit> commits;
    std::istringstream lines(log);
    std::string line;
    bool attached = false;
    std::vector<std::vector<long>> damage;
    WaylandLogClock clock;
    while (std::getline(lines, line)) {
        double at = 0;
        if (!clock.read(line, &at) || line.find(" -> wl_surface@") == std::string::npos) continue;
        size_t args = line.find('(');
        long x = 0, y = 0, w = 0, h = 0;
        if (line.find(".attach(wl_buffer@") != std::string::npos) {
            attached = true;
        } else if (line.find(".damage_buffer(") != std::string::npos &&
                   sscanf(line.c_str() + args, "(%ld, %ld, %ld, %ld)", &x, &y, &w, &h) == 4) {
            damage.push_back({x, y, w, h});
        } else if (line.find(".damage(") != std::string::npos) {
            damage.push_back({0, 0, 1L << 31, 1L << 31});
        } else if (line.find(".commit()") != std::string::npos) {
            if (attached) commits.push_back({at, damage});
            attached = false;
            damage.clear();
        }
    }
    return commits;
}

static bool whole(const Commit &c, long width, long height) {
    for (const auto &d : c.damage)
        if (d[0] <= 0 && d[1] <= 0 && d[0] + d[2] >= width && d[1] + d[3] >= height) return true;
    return false;
}

// The most commits in any second of the log.
static int most_in_a_second(const std::vector<Commit> &commits) {
    int most = 0;
    for (size_t i = 0, j = 0; j < commits.size(); j++) {
        while (commits[j].at - commits[i].at >= 1)
            i++;
        most = std::max(most, int(j - i + 1));
    }
    return most;
}

// At the default delay, with screenfuls of two pipes: more than 200 steps a second against the 60
// callbacks of the output; a frame shown a callback at most, each with the damage of its steps
// (not the whole surface), but the first after a screenful's pause, which starts again over the
// whole surface.
TEST(WaylandPace, PipesStepsBetweenCallbacksAndEachFrameDamagesWhatItsStepsDrew) {
    Sway sway;
    ASSERT_UP(sway);
    SwapCounter counter(sway);
    std::vector<std::string> env = counter.environment();
    ASSERT_NE(env.size(), 0u);
    env.push_back("WAYLAND_DEBUG=client");
    auto program = sway.start(sway.copy_of("pipes"),
                              {"-layer", "background", "-factory", "0", "-cycles", "2"}, env);
    ASSERT_TRUE(poll_until([&] { return counter.steps() > 0; }, 10)) << program->err();
    usleep(5000000);
    const unsigned long long steps = counter.steps();
    ASSERT_TRUE(program->alive()) << program->err().substr(0, 2000);
    std::vector<Commit> commits = commits_in(program->err());
    ASSERT_GT(commits.size(), 20u);

    // The steps against the time spent stepping: the pauses between screenfuls left out.
    double stepping_s = 0;
    for (size_t i = 1; i < commits.size(); i++)
        if (commits[i].at - commits[i - 1].at < 0.7)
            stepping_s += commits[i].at - commits[i - 1].at;
    EXPECT_GT(double(steps) / stepping_s, 200) << steps << " steps in " << stepping_s << " s";
    EXPECT_GE(double(steps) / double(commits.size()), 3)
        << steps << " steps in " << commits.size() << " frames";
    EXPECT_LE(most_in_a_second(commits), 66) << "frames in a second, on an output of 60 Hz";

    int steps_only = 0, steps_whole = 0, starts = 0, starts_whole = 0;
    for (size_t i = 1; i < commits.size(); i++) {
        const Commit &c = commits[i];
        EXPECT_FALSE(c.damage.empty()) << "a frame without damage at " << c.at;
        if (c.at - commits[i - 1].at >= 0.7) {
            starts++;
            starts_whole += whole(c, 1280, 720);
        } else {
            steps_only++;
            steps_whole += whole(c, 1280, 720);
        }
    }
    EXPECT_GE(starts, 2) << "screenfuls that began again after their pause";
    EXPECT_EQ(starts_whole, starts) << "screenfuls whose first frame damaged the whole surface";
    EXPECT_GT(steps_only, 20);
    EXPECT_LE(steps_whole * 10, steps_only)
        << steps_whole << " of " << steps_only << " frames of steps damaged the whole surface";
}

// The picture on the output is the one pipes keeps in its back buffer, as the library takes it at
// each frame shown: looked at in the pause after a screenful, before a new size of the output
// and after it (whose swap forgets the back buffer). sway draws the whole of every buffer
// committed, not only its damage, as a compositor may: each buffer holds the whole picture.
TEST(WaylandPace, TheOutputShowsExactlyTheKeptPicture) {
    Sway sway("1280x720", nullptr, "", {"-D", "damage=rerender"});
    ASSERT_UP(sway);
    SwapCounter counter(sway, true, true);
    ASSERT_NE(counter.environment().size(), 0u);
    auto program =
        sway.start(sway.copy_of("pipes"), {"-layer", "background", "-factory", "0", "-cycles", "2"},
                   counter.environment());
    int width = 1280, height = 720;
    for (int look = 0; look < 4; look++) {
        if (look == 2) {
            ASSERT_NE(sway.swaymsg({"output", "HEADLESS-1", "resolution", "1024x768"}), "");
            width = 1024, height = 768;
        }
        // A pause: no frame shown for a quarter of a second, while pipes steps many a second.
        SwapCounter::Kept kept;
        Image shown;
        bool looked = poll_until(
            [&] {
                SwapCounter::Kept before = counter.kept();
                if (before.copies == 0 || before.picture.width != width ||
                    now_s() - before.at_s < 0.25 || lit_pixels(before.picture) < 1000)
                    return false;
                shown = sway.capture();
                kept = counter.kept();
                return kept.copies == before.copies && now_s() - kept.at_s < 0.9;
            },
            20);
        ASSERT_TRUE(looked) << "no pause seen at " << width << "x" << height << "\n"
                            << program->err();
        ASSERT_EQ(shown.width, width);
        ASSERT_EQ(shown.height, height);
        int differ = 0;
        for (size_t i = 0; i < shown.rgb.size(); i++)
            differ += shown.rgb[i] != kept.picture.rgb[i];
        EXPECT_EQ(differ, 0) << "bytes of the output unlike the kept picture, look " << look;
        usleep(300000); // past this pause
    }
    EXPECT_TRUE(program->alive()) << program->err();
}
