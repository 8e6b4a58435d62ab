// The engine's kinematic tables, rounded the way the scene rounds them.
#include <gtest/gtest.h> // before X: Xlib defines None

#include <cmath>

#include "modes/engine.h"
#include "support/modetest.h"

namespace {

ModeContext &mode() {
    static ModeContext mi;
    if (!mi.display) mi = unmapped_gl_mode(300, 200);
    return mi;
}

TEST(EngineRounding, KinematicTablesTakeRootAndArcsineInDoublePrecision) {
    move = spin = 0;
    init_engine(&mode());
    ASSERT_NE(engine, nullptr);
    ASSERT_NE(engine->gl_context, nullptr);
    draw_engine(&mode());
    ASSERT_EQ(tables_done, 721);
    for (int i = 0; i <= 720; i++) {
        float si = sin_table[i], ci = cos_table[i];
        float radicand = 25 - si * si;
        EXPECT_EQ(height_table[i], float(std::sqrt(double(radicand)) + double(ci))) << i;
        EXPECT_EQ(tilt_table[i], float(-(std::asin(double(si / 5)) * 57.0))) << i;
    }
}

} // namespace
