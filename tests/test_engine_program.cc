// The engine program on a screen: what it shows, with and without the frame-rate line.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/xtest.h"

namespace {

// Runs engine with args for a moment and takes a picture of the screen, saved as a PNG too.
Image shot(const std::vector<std::string> &args, const std::string &png) {
    ScreenRun run = run_with_screenshots(ENGINE_BIN, args, {1.5});
    write_png(run.images[0], std::string(BINARY_DIR) + "/" + png);
    EXPECT_TRUE(run.result.timed_out) << "engine ended early: " << run.result.err;
    EXPECT_EQ(run.result.err, "");
    return run.images[0];
}

// Pixels of the region (x0, y0)-(x1, y1) that pass the test.
int count(const Image &img, int x0, int y0, int x1, int y1,
          const std::function<bool(int, int, int)> &test) {
    int n = 0;
    for (int y = y0; y < y1 && y < img.height; y++)
        for (int x = x0; x < x1 && x < img.width; x++) {
            const unsigned char *p = img.at(x, y);
            n += test(p[0], p[1], p[2]);
        }
    return n;
}

bool black(int r, int g, int b) {
    return r < 16 && g < 16 && b < 16;
}
bool yellowish(int r, int g, int b) {
    return r > 90 && g > 90 && b < r / 2 && b < g / 2;
}
bool blue(int r, int g, int b) {
    return b > 100 && r < b / 3 && g < b / 3;
}
bool red(int r, int g, int b) {
    return r > 150 && g < r / 3 && b < r / 3;
}
bool white(int r, int g, int b) {
    return r > 200 && g > 200 && b > 200;
}

// The window is 600 by 480 at the top left corner of the screen.
TEST(EngineProgram, ShowsTheEngine) {
    Image img = shot({"-no-move", "-no-spin"}, "engine-screenshot.png");
    ASSERT_EQ(img.width, 800);
    int area = 600 * 480;
    EXPECT_GT(count(img, 0, 0, 600, 480, black), area / 3) << "black background";
    EXPECT_GT(count(img, 0, 0, 600, 480, yellowish), 5000) << "casing";
    EXPECT_GT(count(img, 0, 0, 600, 480, blue), 1000) << "rods and pins";
    EXPECT_GT(count(img, 0, 0, 600, 480, red), 300) << "spark-plug caps";
    // Without the overlay the bottom left corner is dark.
    EXPECT_EQ(count(img, 5, 440, 300, 478, white), 0);
}

TEST(EngineProgram, FpsAddsWhiteTextAtTheBottomLeft) {
    Image img = shot({"-no-move", "-no-spin", "-fps"}, "engine-screenshot-fps.png");
    ASSERT_EQ(img.width, 800);
    EXPECT_GT(count(img, 5, 440, 300, 478, white), 100);
}

TEST(EngineProgram, RotateSpeedIsAccepted) {
    Image img = shot({"-rotate-speed", "7"}, "engine-screenshot-rotate.png");
    EXPECT_GT(count(img, 0, 0, 600, 480, [](int r, int g, int b) { return !black(r, g, b); }),
              1000);
}

} // namespace
