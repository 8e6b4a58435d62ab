// Both programs as a wallpaper on a Wayland compositor with fractional scales (KWin's virtual
// backend): buffers of the output's exact pixel size, and the overlay's text at the scale
// rounded up. Each test starts its own compositor, torn down whatever happens.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/kwin.h"
#include "tests/support/sway.h"
#include "tests/support/xtest.h"

#define ASSERT_UP(kwin)                                                                            \
    do {                                                                                           \
        if (!(kwin).missing.empty()) return missing_tool((kwin).missing + " is not installed");    \
        ASSERT_EQ((kwin).problem, "");                                                             \
    } while (0)

struct LayerProgram {
    const char *name;
    const char *path;
    std::vector<std::string> args; // after "-layer background"
};

// clang-format off
static const LayerProgram programs[] = {
    /* name     program     options */
    {"engine",  ENGINE_BIN, {}},
    {"pipes",   PIPES_BIN,  {"-db", "-cycles", "10"}},
};
// clang-format on

static void PrintTo(const LayerProgram &p, std::ostream *os) {
    *os << p.name;
}

static std::unique_ptr<ProcessGroup> start_layer(const KWin &kwin, const LayerProgram &p,
                                                 const std::vector<std::string> &more = {},
                                                 const std::vector<std::string> &env = {}) {
    std::vector<std::string> args = {"-layer", "background"};
    args.insert(args.end(), p.args.begin(), p.args.end());
    args.insert(args.end(), more.begin(), more.end());
    return kwin.start(p.path, args, env);
}

// ---- The buffer's size ----

struct FractionalCase {
    const char *name;
    int width, height; // the output's, in the compositor's units
    const char *scale;
    const char *pixels; // the output's size in pixels, and so the buffer's
};

// 853 units at 1.5 are 1279.5 pixels: rounded half up, as the protocol says, to the 1280 that
// the output has. The integer scale above (2, wl_output's scale) would draw 1706x960 and
// 2048x1152.
// clang-format off
static const FractionalCase fractions[] = {
    /* name              size        scale   pixels */
    {"OneAndAHalf",      853,  480,  "1.5",  "1280x720"},
    {"OneAndAQuarter",   1024, 576,  "1.25", "1280x720"},
};
// clang-format on

static void PrintTo(const FractionalCase &c, std::ostream *os) {
    *os << c.name;
}

class WaylandFractional
    : public ::testing::TestWithParam<std::tuple<LayerProgram, FractionalCase>> {};

// The program draws its frames in a buffer of the output's size in pixels, at the scale that the
// compositor prefers for the surface, and its picture is what the output shows.
TEST_P(WaylandFractional, DrawsABufferOfTheOutputsExactPixelSize) {
    const LayerProgram &p = std::get<0>(GetParam());
    const FractionalCase &c = std::get<1>(GetParam());
    KWin kwin(c.width, c.height, c.scale);
    ASSERT_UP(kwin);
    SwapCounter counter(kwin.dir);
    ASSERT_NE(counter.environment().size(), 0u);
    auto program = start_layer(kwin, p, {}, counter.environment());
    // The first frames may be drawn before the compositor has said the surface's scale.
    EXPECT_TRUE(poll_until([&] { return counter.last_size() == c.pixels; }, 10))
        << counter.swaps() << " swaps, the last of " << counter.last_size() << "; "
        << program->err();
    unsigned long long swaps = counter.swaps();
    EXPECT_TRUE(poll_until([&] { return counter.swaps() >= swaps + 10; }, 10))
        << counter.swaps() - swaps << " more swaps";
    EXPECT_EQ(counter.last_size(), c.pixels);

    Image img;
    EXPECT_TRUE(poll_until(
        [&] {
            img = kwin.capture();
            return lit_pixels(img) >= 100;
        },
        5))
        << lit_pixels(img) << " lit pixels";
    EXPECT_EQ(std::to_string(img.width) + "x" + std::to_string(img.height), c.pixels);

    kill(program->pid(), SIGTERM);
    RunResult r = program->finish(5);
    EXPECT_TRUE(r.exited) << "still running 5 s after SIGTERM";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// Named as "EngineOneAndAHalf".
INSTANTIATE_TEST_SUITE_P(
    Cases, WaylandFractional,
    ::testing::Combine(::testing::ValuesIn(programs), ::testing::ValuesIn(fractions)),
    [](const ::testing::TestParamInfo<std::tuple<LayerProgram, FractionalCase>> &info) {
        std::string name = std::get<0>(info.param).name;
        name[0] = char(toupper(name[0]));
        return name + std::get<1>(info.param).name;
    });

// ---- The overlay's text ----

static bool white(const unsigned char *p) {
    return p[0] >= 250 && p[1] >= 250 && p[2] >= 250;
}

// The rows of the frame-rate line in the lower left corner: from its lowest white pixel up to
// the first row above without one (the line's band is black above its glyphs); -1 without one.
struct TextRows {
    int top = -1, bottom = -1;
    int height() const { return bottom < 0 ? 0 : bottom - top + 1; }
};

static TextRows text_rows(const Image &img) {
    TextRows t;
    auto white_in_row = [&](int y) {
        for (int x = 0; x < img.width / 2; x++)
            if (white(img.at(x, y))) return true;
        return false;
    };
    int y = img.height - 1;
    while (y >= img.height - 100 && y >= 0 && !white_in_row(y))
        y--;
    if (y < img.height - 100 || y < 0) return t;
    t.bottom = y;
    while (y > 0 && white_in_row(y - 1))
        y--;
    t.top = y;
    return t;
}

// At 1.5 the scene's density is 2: the line's glyphs have twice as many pixels each way as at
// scale 1, its baseline twice as far above the output's bottom edge, which the buffer reaches.
TEST(WaylandFractionalText, TheFrameRateLineIsDrawnAtTheScaleRoundedUp) {
    struct {
        int width, height;
        const char *scale;
    } outputs[] = {{1280, 720, "1"}, {853, 480, "1.5"}};
    TextRows rows[2];
    for (int i = 0; i < 2; i++) {
        KWin kwin(outputs[i].width, outputs[i].height, outputs[i].scale);
        ASSERT_UP(kwin);
        auto program = start_layer(kwin, programs[1], {"-fps"});
        Image img;
        EXPECT_TRUE(poll_until(
            [&] {
                img = kwin.capture();
                rows[i] = text_rows(img);
                return img.width == 1280 && img.height == 720 && rows[i].height() >= 8 * (i + 1);
            },
            10))
            << "scale " << outputs[i].scale << ": " << img.width << "x" << img.height << ", "
            << rows[i].height() << " rows of text; " << program->err();
        EXPECT_TRUE(program->alive()) << program->err();
    }
    EXPECT_GE(rows[1].height(), rows[0].height() * 16 / 10)
        << rows[0].height() << " rows at scale 1, " << rows[1].height() << " at 1.5";
    EXPECT_LE(rows[1].height(), rows[0].height() * 25 / 10)
        << rows[0].height() << " rows at scale 1, " << rows[1].height() << " at 1.5";
    EXPECT_GE(rows[0].bottom, 720 - 1 - 10);
    EXPECT_LE(rows[0].bottom, 720 - 1 - 10 + 6);
    EXPECT_GE(rows[1].bottom, 720 - 1 - 20);
    EXPECT_LE(rows[1].bottom, 720 - 1 - 20 + 12);
}
