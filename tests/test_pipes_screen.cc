// The pipes program on a screen: several pipe colours, grey in monochrome, -db keeps the picture.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/xtest.h"

namespace {

// Runs pipes with args and takes a picture of the screen every half second from the first to
// the sixth second: how far a screenful has grown at a given moment depends on the machine's
// speed, and a sanitizer build on a loaded machine starts and draws slowly.
std::vector<Image> shots(const std::vector<std::string> &args) {
    ScreenRun run = run_with_screenshots(PIPES_BIN, args,
                                         {1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0, 4.5, 5.0, 5.5, 6.0});
    EXPECT_TRUE(run.result.timed_out) << "pipes ended early: " << run.result.err;
    EXPECT_EQ(run.result.err, "");
    return run.images;
}

struct Census {
    int lit = 0;        // pixels that are not black
    int saturated = 0;  // pixels with a clear hue
    std::set<int> hues; // hue sextants (red, yellow, green, cyan, blue, magenta) seen widely
};

Census census(const Image &img) {
    Census c;
    int per_hue[6] = {};
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            const unsigned char *p = img.at(x, y);
            int r = p[0], g = p[1], b = p[2];
            int hi = std::max(r, std::max(g, b)), lo = std::min(r, std::min(g, b));
            if (hi > 24) c.lit++;
            if (hi < 60 || hi - lo < 40) continue;
            c.saturated++;
            double d = hi - lo, h;
            if (hi == r)
                h = 60 * ((g - b) / d);
            else if (hi == g)
                h = 60 * ((b - r) / d + 2);
            else
                h = 60 * ((r - g) / d + 4);
            if (h < 0) h += 360;
            per_hue[int((h + 30) / 60) % 6]++;
        }
    for (int i = 0; i < 6; i++)
        if (per_hue[i] > 300) c.hues.insert(i);
    return c;
}

// The picture showing the most pipe colours, saved under name in the build directory.
struct Best {
    Image image;
    Census census;
};
Best most_colourful(const std::vector<Image> &images, const std::string &name) {
    Best best;
    for (const Image &img : images) {
        Census c = census(img);
        if (best.image.width == 0 || c.hues.size() > best.census.hues.size() ||
            (c.hues.size() == best.census.hues.size() && c.lit > best.census.lit))
            best = {img, c};
    }
    write_png(best.image, std::string(BINARY_DIR) + "/" + name);
    return best;
}

// Short pipes and many to a screenful, so that several colours show before it ends.
const std::vector<std::string> base = {"-delay", "2000", "-cycles",  "10",
                                       "-size",  "40",   "-factory", "0"};

std::vector<std::string> with(std::vector<std::string> more) {
    std::vector<std::string> args = base;
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(PipesScreen, SeveralPipeColours) {
    Census c = most_colourful(shots(base), "pipes-colours.png").census;
    EXPECT_GT(c.lit, 5000);
    EXPECT_GE(c.hues.size(), 3u);
}

TEST(PipesScreen, MonochromeIsGrey) {
    std::vector<Image> images = shots(with({"-mono"}));
    int most_lit = 0;
    for (const Image &img : images) {
        Census c = census(img);
        EXPECT_EQ(c.saturated, 0);
        most_lit = std::max(most_lit, c.lit);
    }
    EXPECT_GT(most_lit, 5000);
    most_colourful(images, "pipes-mono.png");
}

TEST(PipesScreen, DoubleBufferedPictureAccumulates) {
    // The newest piece alone covers a few hundred pixels; many pipes cover far more.
    Census c = most_colourful(shots(with({"-db"})), "pipes-db.png").census;
    EXPECT_GT(c.lit, 5000);
    EXPECT_GE(c.hues.size(), 3u);
}

} // namespace
