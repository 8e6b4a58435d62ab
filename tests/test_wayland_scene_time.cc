// Each scene on Wayland draws as soon as its frame is called back and due, also while the run
// loop waits for another scene's next frame: read from libwayland's own log of one process on two
// outputs of headless sway.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/desktop.h"
#include "tests/support/sway.h"

// How late each frame of each surface came (seconds): from the moment it could be drawn (the
// later of its last frame's callback and its delay after its last commit) until its commit.
static std::map<std::string, std::vector<double>> lateness_in(const std::string &log,
                                                              double delay_s) {
    std::map<std::string, std::string> surface_of; // a frame's callback -> its surface
    std::map<std::string, double> called_back, committed;
    std::map<std::string, std::vector<double>> late;
    std::istringstream lines(log);
    std::string line;
    char a[64], b[64];
    WaylandLogClock clock;
    while (std::getline(lines, line)) {
        double at = 0;
        if (!clock.read(line, &at)) continue;
        size_t text = line.find(']') + 1;
        if (sscanf(line.c_str() + text,
                   " -> wl_surface@%63[0-9].frame(new id wl_callback@%63[0-9])", a, b) == 2) {
            surface_of[b] = a;
        } else if (sscanf(line.c_str() + text, " wl_callback@%63[0-9].done", a) == 1 &&
                   surface_of.count(a)) {
            called_back[surface_of[a]] = at;
            surface_of.erase(a);
        } else if (sscanf(line.c_str() + text, " -> wl_surface@%63[0-9].commit", a) == 1) {
            std::string s = a;
            if (committed.count(s) && called_back.count(s) && called_back[s] > committed[s])
                late[s].push_back(at - std::max(called_back[s], committed[s] + delay_s));
            committed[s] = at;
        }
    }
    return late;
}

static double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[size_t(p * double(v.size() - 1))];
}

// The engine on two outputs: HEADLESS-1 calls back 60 times a second, well within the delay of
// 50 ms, so its scene waits for its due time most of the time; HEADLESS-2 calls back 4 times a
// second, mostly after its scene's frame is due. The slow output's frames come as promptly after
// their callbacks as the fast one's after their due times, not when the other's wait ends.
TEST(WaylandSceneTime, EachSceneDrawsOnceItsCallbackCameAndItIsDue) {
    Sway sway("640x360");
    if (!sway.missing.empty()) return missing_tool(sway.missing + " is not installed");
    ASSERT_EQ(sway.problem, "");
    std::string slow = sway.add_output("640x360");
    ASSERT_EQ(slow, "HEADLESS-2");
    ASSERT_NE(sway.swaymsg({"--", "output", slow, "mode", "--custom", "640x360@4Hz"}), "");
    const double delay_s = 0.05;
    auto program = sway.start(sway.copy_of("engine"), {"-layer", "background", "-delay", "50000"},
                              {"WAYLAND_DEBUG=client"});
    usleep(7000000);
    ASSERT_TRUE(program->alive()) << program->err().substr(0, 2000);
    std::map<std::string, std::vector<double>> late = lateness_in(program->err(), delay_s);
    ASSERT_EQ(late.size(), 2u) << "surfaces that drew several frames";
    // The fast output's scene has many more frames than the slow one's.
    std::vector<std::pair<size_t, std::string>> by_frames;
    for (const auto &surface : late)
        by_frames.push_back({surface.second.size(), surface.first});
    std::sort(by_frames.begin(), by_frames.end());
    const std::vector<double> &slow_late = late[by_frames[0].second];
    const std::vector<double> &fast_late = late[by_frames[1].second];
    ASSERT_GE(slow_late.size(), 12u);
    ASSERT_GE(fast_late.size(), 3 * slow_late.size());
    // A frame's own drawing, and the machine's load, are in both.
    const double slow_p80 = percentile(slow_late, 0.8), fast_p80 = percentile(fast_late, 0.8);
    EXPECT_LE(slow_p80, fast_p80 + 0.012)
        << "80th percentile of the slow output's lateness " << slow_p80 * 1000
        << " ms against the fast output's " << fast_p80 * 1000 << " ms";
}
