// Both programs as a layer of a Wayland desktop: on headless sway, as a wallpaper (the background
// layer), seen through grim; layer surfaces that the compositor closes, and a compositor without
// xdg-output. Each test starts its own compositor, torn down whatever happens.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/desktop.h"
#include "tests/support/frames.h"
#include "tests/support/sway.h"
#include "tests/support/wlproxy.h"
#include "tests/support/xtest.h"

struct LayerProgram {
    const char *name;              // of the program, whose copy in the sway's folder runs
    std::vector<std::string> args; // after "-layer background"
};

// pipes in long screenfuls of slow steps, so that a second between two looks stays within one.
// clang-format off
static const LayerProgram programs[] = {
    /* name     options */
    {"engine",  {}},
    {"pipes",   {"-db", "-cycles", "10", "-delay", "2000"}},
};
// clang-format on

static void PrintTo(const LayerProgram &p, std::ostream *os) {
    *os << p.name;
}

static std::string program_name(const ::testing::TestParamInfo<LayerProgram> &info) {
    return info.param.name;
}

#define ASSERT_UP(sway)                                                                            \
    do {                                                                                           \
        if (!(sway).missing.empty()) return missing_tool((sway).missing + " is not installed");    \
        ASSERT_EQ((sway).problem, "");                                                             \
    } while (0)

static std::unique_ptr<ProcessGroup> start_layer(const Sway &sway, const LayerProgram &p,
                                                 std::vector<std::string> more = {},
                                                 const std::vector<std::string> &env = {}) {
    std::vector<std::string> args = {"-layer", "background"};
    args.insert(args.end(), p.args.begin(), p.args.end());
    args.insert(args.end(), more.begin(), more.end());
    return sway.start(sway.copy_of(p.name), args, env);
}

// Polls grim's picture of the output until it is the program's over the whole width x height.
static bool shows_picture(const Sway &sway, int width, int height, double timeout_s, Image *img,
                          const std::string &output = "") {
    return poll_until(
        [&] {
            *img = sway.capture(output);
            return covers_output(*img, width, height);
        },
        timeout_s);
}

// ---- The picture ----

class WaylandLayer : public ::testing::TestWithParam<LayerProgram> {};

TEST_P(WaylandLayer, FillsTheOutputChangesKeepsItsPictureAndFollowsANewSize) {
    Sway sway;
    ASSERT_UP(sway);
    const LayerProgram &p = GetParam();
    auto program = start_layer(sway, p);
    Image first, second, resized;
    ASSERT_TRUE(shows_picture(sway, 1280, 720, 5, &first)) << program->err();
    usleep(1000000);
    second = sway.capture();
    EXPECT_TRUE(covers_output(second, 1280, 720));
    EXPECT_TRUE(first.rgb != second.rgb) << "the picture did not move in a second";
    if (std::string(p.name) == "pipes") {
        // One piece a frame adds to what is there: the lit pixels grow and stay lit.
        int kept = 0, was_lit = 0;
        for (int y = 0; y < 720; y++)
            for (int x = 0; x < 1280; x++) {
                const unsigned char *a = first.at(x, y), *b = second.at(x, y);
                bool lit_a = std::max(a[0], std::max(a[1], a[2])) >= 64;
                bool lit_b = std::max(b[0], std::max(b[1], b[2])) >= 64;
                was_lit += lit_a;
                kept += lit_a && lit_b;
            }
        EXPECT_GT(lit_pixels(second), lit_pixels(first));
        EXPECT_GE(kept, was_lit * 95 / 100) << kept << " of " << was_lit << " pixels stayed lit";
    }

    ASSERT_NE(sway.swaymsg({"output", "HEADLESS-1", "resolution", "1024x768"}), "");
    EXPECT_TRUE(shows_picture(sway, 1024, 768, 5, &resized))
        << resized.width << "x" << resized.height;
    EXPECT_TRUE(program->alive()) << program->err();
}

INSTANTIATE_TEST_SUITE_P(Programs, WaylandLayer, ::testing::ValuesIn(programs), program_name);

// ---- Pacing by the compositor ----

// The refresh rate of the output in Hz, from the current mode in sway's list of outputs; 0 when
// that does not say.
static double refresh_hz(const Sway &sway) {
    std::string outputs = sway.swaymsg({"-t", "get_outputs"});
    size_t mode = outputs.find("\"current_mode\"");
    size_t at = outputs.find("\"refresh\":", mode);
    if (mode == std::string::npos || at == std::string::npos) return 0;
    return atof(outputs.c_str() + at + strlen("\"refresh\":")) / 1000;
}

class WaylandPacing : public ::testing::TestWithParam<LayerProgram> {};

// With no delay the program shows a frame each time the compositor has called back for the last
// one: one a refresh of the output at most, on a small output where it could draw many more.
TEST_P(WaylandPacing, ShowsAFrameARefreshAtMostWithNoDelay) {
    Sway sway("320x240@30Hz");
    ASSERT_UP(sway);
    const double hz = refresh_hz(sway);
    ASSERT_GT(hz, 0) << sway.swaymsg({"-t", "get_outputs"});
    SwapCounter counter(sway);
    ASSERT_NE(counter.environment().size(), 0u);
    auto program = start_layer(sway, GetParam(), {"-delay", "0"}, counter.environment());
    Image img;
    ASSERT_TRUE(shows_picture(sway, 320, 240, 5, &img)) << program->err();

    // The swaps counted every tenth of a second for three seconds, each count read between two
    // times; the most in any second or so, over the longest time that each span can have taken.
    struct Sample {
        double before, swaps, after;
    };
    std::vector<Sample> samples;
    for (const double start = now_s(); now_s() - start < 3; usleep(100000)) {
        Sample s;
        s.before = now_s();
        s.swaps = double(counter.swaps());
        s.after = now_s();
        samples.push_back(s);
    }
    double most = 0;
    for (size_t i = 0; i < samples.size(); i++)
        for (size_t j = i + 1; j < samples.size(); j++)
            if (samples[j].before - samples[i].after >= 1) {
                most = std::max(most, (samples[j].swaps - samples[i].swaps) /
                                          (samples[j].after - samples[i].before));
                break;
            }
    const double shown = samples.back().swaps - samples.front().swaps;
    EXPECT_GE(shown, 10) << "it hardly drew in three seconds";
    EXPECT_LE(most, hz * 1.1 + 1) << "frames a second on an output of " << hz << " Hz";
    EXPECT_TRUE(program->alive()) << program->err();
}

INSTANTIATE_TEST_SUITE_P(Programs, WaylandPacing, ::testing::ValuesIn(programs), program_name);

// ---- The kept picture, where a swap forgets the back buffer ----

// After each swap the back buffer holds a colour of its own, not the picture: pipes still keeps
// its picture, which grows, each piece staying as it was drawn unless a later one passes in front.
TEST(WaylandKeptPicture, PipesKeepsItsPictureWhereASwapForgetsTheBackBuffer) {
    Sway sway;
    ASSERT_UP(sway);
    SwapCounter forgetting(sway, true);
    ASSERT_NE(forgetting.environment().size(), 0u);
    auto program = start_layer(sway, programs[1], {}, forgetting.environment());
    // A picture of some pieces: the head of a pipe, drawn again at each step, is a small part.
    Image first, second;
    ASSERT_TRUE(poll_until(
        [&] {
            first = sway.capture();
            return covers_output(first, 1280, 720, 5000);
        },
        10))
        << program->err();
    usleep(1000000);
    second = sway.capture();
    ASSERT_TRUE(covers_output(second, 1280, 720));
    // Of the pixels lit in the first picture: those lit in the second, and those of the same
    // colour there (the rest had a piece drawn in front).
    int was_lit = 0, lit = 0, same = 0;
    for (int y = 0; y < 720; y++)
        for (int x = 0; x < 1280; x++) {
            const unsigned char *a = first.at(x, y), *b = second.at(x, y);
            if (std::max(a[0], std::max(a[1], a[2])) < 64) continue;
            was_lit++;
            lit += std::max(b[0], std::max(b[1], b[2])) >= 64;
            same += std::abs(a[0] - b[0]) <= 8 && std::abs(a[1] - b[1]) <= 8 &&
                    std::abs(a[2] - b[2]) <= 8;
        }
    EXPECT_GT(lit_pixels(second), lit_pixels(first));
    EXPECT_GE(lit, was_lit * 95 / 100) << lit << " of " << was_lit << " pixels stayed lit";
    EXPECT_GE(same, was_lit / 2) << same << " of " << was_lit << " pixels kept their colour";
    EXPECT_GT(forgetting.swaps(), 10u) << "the swaps did not go through the forgetting library";
    EXPECT_TRUE(program->alive()) << program->err();
}

// ---- Ending ----

enum Ending { COMPOSITOR_KILLED, TERMINATED, INTERRUPTED };

struct EndingCase {
    const char *name;
    Ending how;
    int status;
    const char *err; // after "<program>: "; null for none at all
};

// (An output that goes does not end the program: see WaylandOutputGoes.)
// clang-format off
static const EndingCase endings[] = {
    /* name               how                status         message */
    {"CompositorKilled",  COMPOSITOR_KILLED, 1,             "connection to the Wayland compositor lost.\n"},
    {"Terminated",        TERMINATED,        0,             nullptr},
    {"Interrupted",       INTERRUPTED,       0,             nullptr},
};
// clang-format on

static void PrintTo(const EndingCase &c, std::ostream *os) {
    *os << c.name;
}

// Each program with each ending.
class WaylandEnding : public ::testing::TestWithParam<std::tuple<LayerProgram, EndingCase>> {};

TEST_P(WaylandEnding, EndsAsTheCaseSays) {
    const LayerProgram &p = std::get<0>(GetParam());
    const EndingCase &c = std::get<1>(GetParam());
    Sway sway;
    ASSERT_UP(sway);
    auto program = start_layer(sway, p, {"-output", "HEADLESS-1"});
    Image img;
    ASSERT_TRUE(shows_picture(sway, 1280, 720, 5, &img, "HEADLESS-1")) << program->err();

    switch (c.how) {
    case COMPOSITOR_KILLED:
        kill(-sway.compositor->pid(), SIGKILL);
        break;
    case TERMINATED:
        kill(program->pid(), SIGTERM);
        break;
    case INTERRUPTED:
        kill(program->pid(), SIGINT);
        break;
    }
    RunResult r = program->finish(5);
    EXPECT_TRUE(r.exited) << "still running 5 s after";
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err ? std::string(p.name) + ": " + c.err : "");
}

// Named as "EngineTerminated".
INSTANTIATE_TEST_SUITE_P(
    Cases, WaylandEnding,
    ::testing::Combine(::testing::ValuesIn(programs), ::testing::ValuesIn(endings)),
    [](const ::testing::TestParamInfo<std::tuple<LayerProgram, EndingCase>> &info) {
        std::string name = std::get<0>(info.param).name;
        name[0] = char(toupper(name[0]));
        return name + std::get<1>(info.param).name;
    });

// ---- Every output ----

struct OutputPlace {
    std::string name;
    int width, height;
};

// Polls grim's pictures until each output shows the program's picture at its own size; the
// pictures in *imgs, one per output.
static bool shows_on_each(const Sway &sway, const std::vector<OutputPlace> &places,
                          double timeout_s, std::vector<Image> *imgs) {
    imgs->assign(places.size(), Image());
    return poll_until(
        [&] {
            bool all = true;
            for (size_t i = 0; i < places.size(); i++) {
                (*imgs)[i] = sway.capture(places[i].name);
                all = covers_output((*imgs)[i], places[i].width, places[i].height) && all;
            }
            return all;
        },
        timeout_s);
}

// What each output shows, and whether it has changed a second later.
static void expect_moving_on_each(const Sway &sway, const std::vector<OutputPlace> &places,
                                  const std::vector<Image> &before) {
    usleep(1000000);
    for (size_t i = 0; i < places.size(); i++) {
        Image now = sway.capture(places[i].name);
        EXPECT_TRUE(covers_output(now, places[i].width, places[i].height))
            << places[i].name << ": " << now.width << "x" << now.height;
        EXPECT_TRUE(now.rgb != before[i].rgb)
            << places[i].name << ": the picture did not move in a second";
    }
}

class WaylandOutputs : public ::testing::TestWithParam<LayerProgram> {};

// One process, a layer surface and a scene on each of two outputs of different sizes, each from
// a GL context of its own.
TEST_P(WaylandOutputs, OneProcessFillsEveryOutputAtItsOwnSize) {
    Sway sway;
    ASSERT_UP(sway);
    ASSERT_EQ(sway.add_output("1024x768"), "HEADLESS-2");
    const std::vector<OutputPlace> places = {{"HEADLESS-1", 1280, 720}, {"HEADLESS-2", 1024, 768}};
    ContextCounter contexts(sway.dir);
    // Mesa says on standard error what GL call failed.
    std::vector<std::string> env = contexts.environment();
    env.push_back("MESA_DEBUG=1");
    auto program = start_layer(sway, GetParam(), {}, env);
    std::vector<Image> imgs;
    EXPECT_TRUE(shows_on_each(sway, places, 5, &imgs))
        << imgs[0].width << "x" << imgs[0].height << ", " << imgs[1].width << "x" << imgs[1].height
        << "; " << program->err();
    expect_moving_on_each(sway, places, imgs);
    EXPECT_TRUE(program->alive()) << program->err();
    EXPECT_EQ(contexts.made(), 2u);
    EXPECT_EQ(contexts.most_at_once(), 2u);
    EXPECT_EQ(program->err(), "");
}

// An output made while the program runs gets the picture from the same process, in a GL context
// of its own, and the first output goes on moving.
TEST_P(WaylandOutputs, AnOutputThatComesGetsThePictureFromTheSameProcess) {
    Sway sway;
    ASSERT_UP(sway);
    ContextCounter contexts(sway.dir);
    auto program = start_layer(sway, GetParam(), {}, contexts.environment());
    Image img;
    ASSERT_TRUE(shows_picture(sway, 1280, 720, 5, &img, "HEADLESS-1")) << program->err();
    const pid_t pid = program->pid();
    ASSERT_EQ(sway.add_output("1024x768"), "HEADLESS-2");
    const std::vector<OutputPlace> places = {{"HEADLESS-1", 1280, 720}, {"HEADLESS-2", 1024, 768}};
    std::vector<Image> imgs;
    EXPECT_TRUE(shows_on_each(sway, places, 5, &imgs))
        << imgs[1].width << "x" << imgs[1].height << "; " << program->err();
    expect_moving_on_each(sway, places, imgs);
    EXPECT_TRUE(program->alive()) << program->err();
    EXPECT_EQ(program->pid(), pid);
    EXPECT_EQ(contexts.made(), 2u);
    EXPECT_EQ(contexts.most_at_once(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Programs, WaylandOutputs, ::testing::ValuesIn(programs), program_name);

// The box around an output's lit pixels (some channel at least 48): x0, y0, x1, y1, from the top
// left; x1 < 0 when nothing is lit.
static std::vector<int> lit_box(const Image &img) {
    std::vector<int> b = {img.width, img.height, -1, -1};
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            const unsigned char *p = img.at(x, y);
            if (p[0] < 48 && p[1] < 48 && p[2] < 48) continue;
            b[0] = std::min(b[0], x), b[1] = std::min(b[1], y);
            b[2] = std::max(b[2], x), b[3] = std::max(b[3], y);
        }
    return b;
}

// Each scene draws in its own output's view, whichever drew before it: an engine that stands
// still fills the same share of each of two outputs of different sizes (its projection is the
// same whatever the size).
TEST(WaylandOutputViews, AStillEngineTakesTheSameShareOfEachOutput) {
    Sway sway;
    ASSERT_UP(sway);
    ASSERT_EQ(sway.add_output("1024x768"), "HEADLESS-2");
    const std::vector<OutputPlace> places = {{"HEADLESS-1", 1280, 720}, {"HEADLESS-2", 1024, 768}};
    auto program = start_layer(sway, programs[0], {"-no-move", "-no-spin"});
    std::vector<Image> imgs;
    ASSERT_TRUE(shows_on_each(sway, places, 5, &imgs)) << program->err();
    std::vector<int> a = lit_box(imgs[0]), b = lit_box(imgs[1]);
    for (int i = 0; i < 4; i++) {
        const int side_a = i % 2 ? places[0].height : places[0].width;
        const int side_b = i % 2 ? places[1].height : places[1].width;
        EXPECT_NEAR(double(a[i]) / side_a, double(b[i]) / side_b, 0.02)
            << "lit box " << a[0] << "," << a[1] << " to " << a[2] << "," << a[3] << " of "
            << places[0].name << ", " << b[0] << "," << b[1] << " to " << b[2] << "," << b[3]
            << " of " << places[1].name;
    }
    EXPECT_TRUE(program->alive()) << program->err();
}

// ---- An output that goes ----

// A sway nested in another shows its outputs, WL-1 and WL-2, as the outer one's windows; the
// outer one closes WL-2's window, and WL-2 goes.
struct GoneCase {
    const char *name;
    std::vector<std::string> args;
};

// clang-format off
static const GoneCase gone_cases[] = {
    /* name            options */
    {"EveryOutput",    {}},
    {"TheOutputNamed", {"-output", "WL-2"}},
};
// clang-format on

static void PrintTo(const GoneCase &c, std::ostream *os) {
    *os << c.name;
}

class WaylandOutputGoes : public ::testing::TestWithParam<std::tuple<LayerProgram, GoneCase>> {};

// Without -output, the scene of the other output goes on; with -output, the program waits for an
// output of that name, drawing nothing, and costs next to no CPU meanwhile.
// (That the program draws again when an output of that name comes back is not shown here: sway
// 1.7 can disable neither a headless output nor a nested one, and names a new one WL-3.)
TEST_P(WaylandOutputGoes, TheProgramGoesOn) {
    const LayerProgram &p = std::get<0>(GetParam());
    const GoneCase &c = std::get<1>(GetParam());
    const bool every = c.args.empty();
    Sway outer;
    ASSERT_UP(outer);
    Sway nested("", &outer);
    ASSERT_EQ(nested.problem, "");
    auto program = start_layer(nested, p, c.args);
    std::vector<std::string> shown = {"WL-2"};
    if (every) shown.push_back("WL-1");
    for (const std::string &output : shown) {
        Image img;
        ASSERT_TRUE(poll_until(
            [&] {
                img = nested.capture(output);
                return covers_output(img, img.width, img.height);
            },
            5))
            << output << ": " << program->err();
    }

    ASSERT_NE(outer.swaymsg({"[title=\"wlroots - WL-2\"]", "kill"}), "");
    ASSERT_TRUE(poll_until(
        [&] {
            std::string outputs = nested.swaymsg({"-t", "get_outputs"});
            return !outputs.empty() && outputs.find("\"WL-2\"") == std::string::npos;
        },
        5))
        << "WL-2 did not go";
    if (every) {
        // WL-1 now fills the outer output: a picture at its new size, that moves.
        Image first, second;
        EXPECT_TRUE(poll_until(
            [&] {
                first = nested.capture("WL-1");
                return covers_output(first, first.width, first.height) && first.width > 1000;
            },
            5))
            << first.width << "x" << first.height << "; " << program->err();
        usleep(1000000);
        second = nested.capture("WL-1");
        EXPECT_TRUE(covers_output(second, first.width, first.height));
        EXPECT_TRUE(first.rgb != second.rgb) << "WL-1's picture did not move in a second";
    } else {
        // Once its scene is let go of, the program sleeps until the compositor says something.
        EXPECT_TRUE(wait_until_asleep(program->pid(), 0.5, 10)) << program->err();
        const double t0 = now_s(), cpu0 = cpu_seconds(program->pid());
        usleep(3000000);
        const double t1 = now_s(), cpu1 = cpu_seconds(program->pid());
        ASSERT_GE(cpu0, 0);
        ASSERT_GE(cpu1, 0);
        EXPECT_LT((cpu1 - cpu0) / (t1 - t0), 0.02)
            << cpu1 - cpu0 << " s of CPU in " << t1 - t0 << " s without its output";
    }
    EXPECT_TRUE(program->alive()) << program->err();
    RunResult r = program->finish(0);
    EXPECT_EQ(r.err, "");
}

// Named as "EngineTheOutputNamed".
INSTANTIATE_TEST_SUITE_P(
    Cases, WaylandOutputGoes,
    ::testing::Combine(::testing::ValuesIn(programs), ::testing::ValuesIn(gone_cases)),
    [](const ::testing::TestParamInfo<std::tuple<LayerProgram, GoneCase>> &info) {
        std::string name = std::get<0>(info.param).name;
        name[0] = char(toupper(name[0]));
        return name + std::get<1>(info.param).name;
    });

// ---- A connection handed over ----

// A connected socket of the compositor's, as a locker hands it to the command it starts; the
// program has neither WAYLAND_DISPLAY nor XDG_RUNTIME_DIR to find another.
static int connect_to(const Sway &sway) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::string path = sway.dir + "/" + sway.socket;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

TEST(WaylandSocket, BothProgramsShowTheirPictureOnAHandedOverConnection) {
    Sway sway;
    ASSERT_UP(sway);
    for (const LayerProgram &p : programs) {
        int fd = connect_to(sway);
        ASSERT_GE(fd, 0);
        auto program = start_layer(
            sway, p, {},
            {"WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "WAYLAND_SOCKET=" + std::to_string(fd)});
        close(fd);
        Image img;
        EXPECT_TRUE(shows_picture(sway, 1280, 720, 5, &img)) << p.name << ": " << program->err();
        RunResult r = program->finish(0);
        EXPECT_EQ(r.err, "") << p.name;
    }
}

// ---- Surfaces that the compositor closes ----

// Whether each of two outputs shows the program's picture, and whether it moved in a second.
static std::vector<bool> moving_on(const Sway &sway, const std::vector<OutputPlace> &places) {
    std::vector<Image> before;
    for (const OutputPlace &o : places)
        before.push_back(sway.capture(o.name));
    usleep(1000000);
    std::vector<bool> moving;
    for (size_t i = 0; i < places.size(); i++) {
        Image now = sway.capture(places[i].name);
        moving.push_back(covers_output(now, places[i].width, places[i].height) &&
                         now.rgb != before[i].rgb);
    }
    return moving;
}

class WaylandClosed : public ::testing::TestWithParam<LayerProgram> {};

// The compositor closes one layer surface while its output stays (here a connection between the
// program and sway does, as sway would): the program goes on drawing on the other output; it
// ends with status 0, saying nothing, once the last one is closed.
TEST_P(WaylandClosed, TheProgramEndsWithTheLastSurface) {
    Sway sway;
    ASSERT_UP(sway);
    ASSERT_EQ(sway.add_output("1024x768"), "HEADLESS-2");
    const std::vector<OutputPlace> places = {{"HEADLESS-1", 1280, 720}, {"HEADLESS-2", 1024, 768}};
    WaylandProxy proxy(connect_to(sway));
    ASSERT_GE(proxy.client_fd(), 0) << proxy.problem();
    auto program = start_layer(sway, GetParam(), {},
                               {"WAYLAND_DISPLAY", "XDG_RUNTIME_DIR",
                                "WAYLAND_SOCKET=" + std::to_string(proxy.client_fd())});
    proxy.close_client_fd();
    std::vector<Image> imgs;
    ASSERT_TRUE(shows_on_each(sway, places, 5, &imgs)) << program->err() << proxy.problem();
    ASSERT_EQ(proxy.layer_surfaces(), 2u);

    proxy.close_layer_surface(0);
    std::vector<bool> moving;
    EXPECT_TRUE(poll_until(
        [&] {
            moving = moving_on(sway, places);
            return moving[0] != moving[1];
        },
        5))
        << "moving on HEADLESS-1: " << moving[0] << ", on HEADLESS-2: " << moving[1] << "; "
        << program->err() << proxy.problem();
    EXPECT_TRUE(program->alive()) << "ended with its first surface; " << program->err();

    proxy.close_layer_surface(1);
    RunResult r = program->finish(5);
    EXPECT_TRUE(r.exited) << "still running 5 s after its last surface was closed";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(proxy.problem(), "");
}

INSTANTIATE_TEST_SUITE_P(Programs, WaylandClosed, ::testing::ValuesIn(programs), program_name);

// ---- A compositor without xdg-output ----

// Where the compositor offers no zxdg_output_manager_v1 (a library preloaded into the program
// hides it), outputs are known by wl_output alone: the first output and one made while the
// program runs both get the picture.
TEST(WaylandWithoutXdgOutput, EveryOutputIsCovered) {
    Sway sway;
    ASSERT_UP(sway);
    const std::string library = sway.dir + "/libhideglobal.so";
    ASSERT_TRUE(copy_file(HIDEGLOBAL_LIB, library, 0755));
    auto program =
        start_layer(sway, programs[0], {},
                    {"LD_PRELOAD=" + library, "HIDEGLOBAL_INTERFACE=zxdg_output_manager_v1"});
    Image img;
    ASSERT_TRUE(shows_picture(sway, 1280, 720, 5, &img, "HEADLESS-1")) << program->err();
    ASSERT_EQ(sway.add_output("1024x768"), "HEADLESS-2");
    const std::vector<OutputPlace> places = {{"HEADLESS-1", 1280, 720}, {"HEADLESS-2", 1024, 768}};
    std::vector<Image> imgs;
    EXPECT_TRUE(shows_on_each(sway, places, 5, &imgs))
        << imgs[1].width << "x" << imgs[1].height << "; " << program->err();
    EXPECT_TRUE(program->alive()) << program->err();
    RunResult r = program->finish(0);
    EXPECT_EQ(r.err, "");
}

// ---- The frame-rate line ----

// The pure white of the overlay's line in the lower left corner (the bottom 45 rows, the left
// half): how much of it there is, and where it begins.
struct WhiteText {
    int pixels = 0, left = 1 << 30, bottom = -1;
};

static WhiteText corner_text(const Image &img) {
    WhiteText t;
    for (int y = std::max(img.height - 45, 0); y < img.height; y++)
        for (int x = 0; x < img.width / 2; x++) {
            const unsigned char *p = img.at(x, y);
            if (p[0] < 250 || p[1] < 250 || p[2] < 250) continue;
            t.pixels++;
            t.left = std::min(t.left, x);
            t.bottom = std::max(t.bottom, y);
        }
    return t;
}

TEST(WaylandFps, TheLineShowsInTheLowerLeftCorner) {
    Sway sway;
    ASSERT_UP(sway);
    // engine keeps still above the corner (-no-move, -no-spin); pipes' line has its black band.
    const std::vector<std::string> extra[] = {{"-no-move", "-no-spin", "-fps"}, {"-fps"}};
    for (int i = 0; i < 2; i++) {
        auto program = start_layer(sway, programs[i], extra[i]);
        Image img;
        WhiteText t;
        bool shown = poll_until(
            [&] {
                img = sway.capture();
                t = corner_text(img);
                return covers_output(img, 1280, 720) && t.pixels >= 150;
            },
            5);
        EXPECT_TRUE(shown) << programs[i].name << ": " << t.pixels << " white pixels; "
                           << program->err();
        // The line begins 10 pixels from the left edge, its baseline 10 above the bottom one,
        // and only the tails of letters such as "p" reach below it.
        EXPECT_GE(t.left, 8) << programs[i].name;
        EXPECT_LE(t.left, 16) << programs[i].name;
        EXPECT_GE(t.bottom, 720 - 1 - 10) << programs[i].name;
        EXPECT_LE(t.bottom, 720 - 1 - 10 + 6) << programs[i].name;
        program->finish(0);
    }
}

// ---- Scale ----

static bool lit(const unsigned char *p) {
    return std::max(p[0], std::max(p[1], p[2])) >= 64;
}

static bool white(const unsigned char *p) {
    return p[0] >= 250 && p[1] >= 250 && p[2] >= 250;
}

// The aligned 2x2 blocks of the picture's part from row y0 (even) and left of column x1 that hold
// a pixel of the kind (*blocks), and the share of those that are of one colour: all of them where
// the compositor doubled each pixel of a picture of half the size.
static double one_colour_share(const Image &img, int y0, int x1,
                               bool (*kind)(const unsigned char *), int *blocks) {
    int of_kind = 0, one_colour = 0;
    for (int y = std::max(y0, 0) & ~1; y + 1 < img.height; y += 2)
        for (int x = 0; x + 1 < std::min(x1, img.width); x += 2) {
            const unsigned char *p[4] = {img.at(x, y), img.at(x + 1, y), img.at(x, y + 1),
                                         img.at(x + 1, y + 1)};
            bool any = false, same = true;
            for (const unsigned char *q : p) {
                any = any || kind(q);
                same = same && memcmp(q, p[0], 3) == 0;
            }
            of_kind += any;
            one_colour += any && same;
        }
    *blocks = of_kind;
    return of_kind ? double(one_colour) / of_kind : 1;
}

// The lit pixels of the picture in the columns `period` apart from column phase, for the phase
// that has the largest share of them of the same colour as the pixel to their right (*pixels),
// and that share: 1 where the compositor enlarged a narrower picture, each column into two (period
// 2: a picture of half the width doubled) or every other into two (period 3: two thirds of the
// width made 1.5 times as wide).
static double most_like_their_right(const Image &img, int period, int *pixels) {
    double most = 0;
    for (int phase = 0; phase < period; phase++) {
        int n = 0, same = 0;
        for (int y = 0; y < img.height; y++)
            for (int x = phase; x + 1 < img.width; x += period) {
                const unsigned char *p = img.at(x, y);
                if (!lit(p)) continue;
                n++;
                same += memcmp(p, img.at(x + 1, y), 3) == 0;
            }
        double share = n ? double(same) / n : 1;
        if (share >= most) most = share, *pixels = n;
    }
    return most;
}

struct ScaleCase {
    const char *name;
    const char *config; // for sway's configuration
    const char *later;  // the scale set once the program shows its picture; null for none
    int period;         // of the columns doubled where a picture of the logical size is enlarged
};

// sway 1.7 sends the integer scale 2 for 1.5 too, and scales the buffer down.
// clang-format off
static const ScaleCase scales[] = {
    /* name           configuration                  later    period */
    {"Two",           "output HEADLESS-1 scale 2\n",   nullptr, 2},
    {"OneAndAHalf",   "output HEADLESS-1 scale 1.5\n", nullptr, 3},
    {"TwoSetLater",   "",                             "2",     2},
};
// clang-format on

static void PrintTo(const ScaleCase &c, std::ostream *os) {
    *os << c.name;
}

class WaylandScale : public ::testing::TestWithParam<std::tuple<LayerProgram, ScaleCase>> {};

// On an output of 1280x720 pixels at scale 2 (640x360 of the compositor's units), the program
// draws 1280x720 pixels with a buffer scale of 2; at 1.5 (853x480 units), 1706x960 that the
// compositor makes smaller. At scale 1, about a quarter of the lit aligned 2x2 blocks of engine's
// picture are of one colour, and a few of pipes', and about half of engine's lit pixels in a
// column are like their right neighbour; a picture of the logical size that the compositor
// enlarges has all its blocks so at scale 2, and at 1.5 every third column like its right one.
TEST_P(WaylandScale, ThePictureIsDrawnAtTheOutputsPixelDensity) {
    const LayerProgram &p = std::get<0>(GetParam());
    const ScaleCase &c = std::get<1>(GetParam());
    Sway sway("1280x720", nullptr, c.config);
    ASSERT_UP(sway);
    auto program = start_layer(sway, p);
    Image img;
    ASSERT_TRUE(shows_picture(sway, 1280, 720, 5, &img)) << program->err();
    if (c.later) {
        ASSERT_NE(sway.swaymsg({"output", "HEADLESS-1", "scale", c.later}), "");
    }
    // Until the scene has drawn enough at its new density; a frame of the old one, doubled by
    // the compositor, may show meanwhile.
    int blocks = 0, pixels = 0;
    double share = 1, like_right = 1;
    poll_until(
        [&] {
            img = sway.capture();
            share = one_colour_share(img, 0, img.width, lit, &blocks);
            like_right = most_like_their_right(img, c.period, &pixels);
            return covers_output(img, 1280, 720) && blocks >= 1000 && share < 0.6 &&
                   like_right < 0.9;
        },
        10);
    EXPECT_TRUE(covers_output(img, 1280, 720)) << img.width << "x" << img.height;
    EXPECT_GE(blocks, 1000);
    EXPECT_LT(share, 0.6) << blocks << " lit blocks";
    EXPECT_LT(like_right, 0.9) << pixels << " lit pixels";
    EXPECT_TRUE(program->alive()) << program->err();
}

// Named as "EngineOneAndAHalf".
INSTANTIATE_TEST_SUITE_P(
    Cases, WaylandScale,
    ::testing::Combine(::testing::ValuesIn(programs), ::testing::ValuesIn(scales)),
    [](const ::testing::TestParamInfo<std::tuple<LayerProgram, ScaleCase>> &info) {
        std::string name = std::get<0>(info.param).name;
        name[0] = char(toupper(name[0]));
        return name + std::get<1>(info.param).name;
    });

// The frame-rate line in the lower left corner: the rows from its lowest white pixel up to the
// first row above without one (the line's band is black above its glyphs), and the share of
// the aligned 2x2 blocks with white in them that are of one colour.
struct TextRows {
    int top = -1, bottom = -1, left = 1 << 30, blocks = 0;
    double one_colour = 1;
    int height() const { return bottom < 0 ? 0 : bottom - top + 1; }
};

static TextRows text_rows(const Image &img) {
    TextRows t;
    auto white_in_row = [&](int y) {
        bool any = false;
        for (int x = 0; x < img.width / 2; x++)
            if (white(img.at(x, y))) {
                any = true;
                t.left = std::min(t.left, x);
            }
        return any;
    };
    int y = img.height - 1;
    while (y >= img.height - 100 && y >= 0 && !white_in_row(y))
        y--;
    if (y < img.height - 100) return t;
    t.bottom = y;
    while (y > 0 && white_in_row(y - 1))
        y--;
    t.top = y;
    t.one_colour = one_colour_share(img, t.top, img.width / 2, white, &t.blocks);
    return t;
}

// At scale 2 the line's glyphs have twice as many pixels each way as at scale 1, and are not
// the same glyphs doubled; the line begins twice as far from the corner.
TEST(WaylandScale, TheFrameRateLineIsDrawnAtFullDensity) {
    TextRows rows[2];
    for (int scale : {1, 2}) {
        Sway sway("1280x720", nullptr, "output HEADLESS-1 scale " + std::to_string(scale) + "\n");
        ASSERT_UP(sway);
        auto program = start_layer(sway, programs[1], {"-fps"});
        Image img;
        TextRows &t = rows[scale - 1];
        EXPECT_TRUE(poll_until(
            [&] {
                img = sway.capture();
                t = text_rows(img);
                return covers_output(img, 1280, 720) && t.height() >= 8;
            },
            15))
            << "scale " << scale << ": " << program->err();
        EXPECT_TRUE(program->alive()) << program->err();
    }
    EXPECT_GE(rows[1].height(), rows[0].height() * 16 / 10)
        << rows[0].height() << " rows at scale 1, " << rows[1].height() << " at scale 2";
    EXPECT_LE(rows[1].height(), rows[0].height() * 25 / 10)
        << rows[0].height() << " rows at scale 1, " << rows[1].height() << " at scale 2";
    EXPECT_LT(rows[1].one_colour, 0.8) << rows[1].blocks << " blocks with white";
    EXPECT_GE(rows[1].left, 2 * rows[0].left - 4);
    EXPECT_LE(rows[1].left, 2 * rows[0].left + 6);
    EXPECT_LE(rows[1].bottom, 720 - 1 - 20 + 12);
    EXPECT_GE(rows[1].bottom, 720 - 1 - 20);

    // A scale set while the line shows: the line is made anew at the new density.
    Sway sway("1280x720");
    ASSERT_UP(sway);
    auto program = start_layer(sway, programs[1], {"-fps"});
    Image img;
    TextRows later;
    ASSERT_TRUE(poll_until(
        [&] {
            img = sway.capture();
            later = text_rows(img);
            return covers_output(img, 1280, 720) && later.height() >= 8;
        },
        15))
        << program->err();
    ASSERT_NE(sway.swaymsg({"output", "HEADLESS-1", "scale", "2"}), "");
    EXPECT_TRUE(poll_until(
        [&] {
            img = sway.capture();
            later = text_rows(img);
            return later.height() >= rows[0].height() * 16 / 10;
        },
        15))
        << later.height() << " rows after scale 2 was set, " << rows[0].height() << " at scale 1";
    EXPECT_LT(later.one_colour, 0.8) << later.blocks << " blocks with white";
    EXPECT_TRUE(program->alive()) << program->err();
}

// ---- Bad input ----

// weston: a Wayland compositor without the layer shell, as GNOME's is.
struct Weston {
    std::string dir = temp_dir(), socket = "kalimo-weston-" + std::to_string(getpid());
    std::unique_ptr<ProcessGroup> compositor;
    bool up = false;
    Weston() {
        compositor = std::make_unique<ProcessGroup>(
            std::vector<std::string>{"weston", "--backend=headless-backend.so",
                                     "--socket=" + socket, "--idle-time=0", "--no-config"},
            std::vector<std::string>{"XDG_RUNTIME_DIR=" + dir, "HOME=" + dir, "DISPLAY",
                                     "WAYLAND_DISPLAY", "WAYLAND_SOCKET"});
        up = poll_until([&] { return access((dir + "/" + socket).c_str(), F_OK) == 0; }, 20);
    }
    ~Weston() {
        compositor.reset();
        if (system(("rm -rf '" + dir + "'").c_str()) != 0) return;
    }
};

TEST(WaylandBadInput, EachGivesItsMessageAndStatusOneAtOnce) {
    Sway sway;
    ASSERT_UP(sway);
    Weston weston;
    ASSERT_TRUE(weston.up) << weston.compositor->err();
    std::string nowhere = sway.dir + "/wayland-nowhere";
    struct Case {
        const char *what;
        std::vector<std::string> args, env;
        std::string err;
    };
    const Case cases[] = {
        {"no compositor",
         {"-layer", "background"},
         {"WAYLAND_DISPLAY=wayland-nowhere"},
         "can't connect to a Wayland compositor (" + nowhere + ").\n"},
        {"unknown output",
         {"-layer", "top", "-output", "HEADLESS-9"},
         {},
         "no output named \"HEADLESS-9\"; the outputs are: HEADLESS-1.\n"},
        {"no layer shell",
         {"-layer", "background"},
         {"WAYLAND_DISPLAY=" + weston.dir + "/" + weston.socket},
         "the Wayland compositor offers no layer shell (zwlr_layer_shell_v1).\n"},
    };
    for (const Case &c : cases)
        for (const LayerProgram &p : programs) {
            // weston's socket is root's: the program runs as root there.
            std::unique_ptr<ProcessGroup> program;
            if (c.what == std::string("no layer shell")) {
                std::vector<std::string> argv = {p.name == std::string("engine") ? ENGINE_BIN
                                                                                 : PIPES_BIN};
                argv.insert(argv.end(), c.args.begin(), c.args.end());
                std::vector<std::string> env = c.env;
                for (const std::string &e : isolated_environment(""))
                    env.push_back(e);
                env.push_back("DISPLAY");
                program = std::make_unique<ProcessGroup>(argv, env);
            } else {
                program = sway.start(sway.copy_of(p.name), c.args, c.env);
            }
            RunResult r = program->finish(5);
            EXPECT_TRUE(r.exited) << c.what << ": " << p.name << " still running after 5 s";
            EXPECT_EQ(r.status, 1) << c.what << ": " << p.name;
            EXPECT_EQ(r.err, std::string(p.name) + ": " + c.err) << c.what;
        }
}
