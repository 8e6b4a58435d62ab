// The engine's kinematic tables and drift, rounded the way the scene rounds them.
#include <gtest/gtest.h> // before X: Xlib defines None

#include <cmath>

#include "modes/engine.h"
#include "support/modetest.h"

namespace {

// Both tests share this one window, made on first use; each calls init_engine on it again.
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
    // The tables are read only after a frame has been drawn, since drawing fills them.
    draw_engine(&mode());
    ASSERT_EQ(tables_done, 721);
    for (int i = 0; i <= 720; i++) {
        float si = sin_table[i], ci = cos_table[i];
        // Held in single precision before the root is taken in double; exact equality depends on
        // this rounding. At 90 degrees it is 24, giving a height of about 4.898979.
        float radicand = 25 - si * si;
        EXPECT_EQ(height_table[i], float(std::sqrt(double(radicand)) + double(ci))) << i;
        // The division by 5 is still single precision, and a radian counts as 57 degrees, so 90
        // gives about -11.4774.
        EXPECT_EQ(tilt_table[i], float(-(std::asin(double(si / 5)) * 57.0))) << i;
    }
}

TEST(EngineRounding, DriftTakesTheDoublePrecisionSine) {
    move = 1;
    spin = 0;
    init_engine(&mode());
    ASSERT_NE(engine, nullptr);
    // Phases whose single-precision sine would round the offsets differently.
    const float phase[3] = {0.5f, 2.9f, 1.0f}, step[3] = {0.01f, 0.02f, 0.03f};
    // Set after init_engine and before the draw, so the frame starts from these phases.
    engine->phase_x = phase[0], engine->phase_y = phase[1], engine->phase_z = phase[2];
    engine->step_x = step[0], engine->step_y = step[1], engine->step_z = step[2];
    draw_engine(&mode());
    // Positions come from the phases before they advance; z gives 10 sin 1 - 10, about -1.5853.
    EXPECT_EQ(engine->pos_x, float(std::sin(double(phase[0])) * 15));
    EXPECT_EQ(engine->pos_y, float(std::sin(double(phase[1])) * 15));
    EXPECT_EQ(engine->pos_z, float(std::sin(double(phase[2])) * 10 - 10));
    // No sum reaches 2 pi, so none wraps.
    EXPECT_EQ(engine->phase_x, phase[0] + step[0]);
    EXPECT_EQ(engine->phase_y, phase[1] + step[1]);
    EXPECT_EQ(engine->phase_z, phase[2] + step[2]);
}

} // namespace
