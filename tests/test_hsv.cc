// Tests of the HSV and RGB conversions.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/hsv.h"

struct Rgb {
    unsigned short r, g, b;
};

static Rgb to_rgb(int h, double s, double v) {
    Rgb c;
    hsv_to_rgb(h, s, v, &c.r, &c.g, &c.b);
    return c;
}

TEST(HsvToRgb, EdgeCases) {
    // clang-format off
    // hue  saturation  value   red    green  blue
    struct { int h; double s, v; Rgb want; } cases[] = {
        {   0, 1.0,  1.0,  {65535,     0,     0}}, // pure red
        {  30, 1.0,  1.0,  {65535, 32767,     0}}, // halfway to yellow: 0.5 truncates
        { 360, 1.0,  1.0,  {65535,     0,     0}}, // the circle wraps
        { 120, 1.5,  1.0,  {    0, 65535,     0}}, // saturation above 1 counts as 1
        { 200, 1.5, -0.2,  {    0,     0,     0}}, // value below 0 counts as 0: black
        { 240, 0.0,  0.5,  {32767, 32767, 32767}}, // no saturation: grey
        { -30, 1.0,  1.0,  {65535,     0, 32767}}, // a negative hue counts backwards (330)
    };
    // clang-format on
    for (const auto &c : cases) {
        Rgb got = to_rgb(c.h, c.s, c.v);
        EXPECT_EQ(got.r, c.want.r) << "hue " << c.h;
        EXPECT_EQ(got.g, c.want.g) << "hue " << c.h;
        EXPECT_EQ(got.b, c.want.b) << "hue " << c.h;
    }
}

TEST(RgbToHsv, EdgeCases) {
    // clang-format off
    // red    green  blue    hue  saturation  value
    struct { unsigned short r, g, b; int h; double s, v; } cases[] = {
        {65535, 65535,     0,  60, 1.0, 1.0},             // yellow
        {30000, 30000, 30000,   0, 0.0, 30000 / 65535.0}, // equal components: no hue
        {    0,     0,     0,   0, 0.0, 0.0},             // black
        {65535,     0, 65535, 300, 1.0, 1.0},             // magenta: negative H wraps
        {    0,     0, 65535, 240, 1.0, 1.0},             // blue
    };
    // clang-format on
    for (const auto &c : cases) {
        int h;
        double s, v;
        rgb_to_hsv(c.r, c.g, c.b, &h, &s, &v);
        EXPECT_EQ(h, c.h) << c.r << " " << c.g << " " << c.b;
        EXPECT_DOUBLE_EQ(s, c.s);
        EXPECT_DOUBLE_EQ(v, c.v);
    }
}

TEST(HsvRoundTrip, HueSurvivesWithinOneDegree) {
    for (int h = 0; h < 360; h++) {
        Rgb c = to_rgb(h, 1.0, 1.0);
        int back;
        double s, v;
        rgb_to_hsv(c.r, c.g, c.b, &back, &s, &v);
        EXPECT_LE(std::abs(back - h), 1) << "hue " << h;
        EXPECT_DOUBLE_EQ(s, 1.0);
        EXPECT_DOUBLE_EQ(v, 1.0);
    }
}
