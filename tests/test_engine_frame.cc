// The engine's frames: crank, kinematic tables, drift, firing order, tumble and camera.
#include <gtest/gtest.h> // before X: Xlib defines None

#include <GL/gl.h>
#include <GL/glu.h>
#include <GL/glx.h>

#include <cmath>
#include <vector>

#include "modes/engine.h"
#include "support/modetest.h"
#include "support/xtest.h"
#include "support/yarandom.h"

namespace {

// The mode's window on the shared server, with a GL visual; init_engine makes its context.
ModeContext &mode() {
    static ModeContext mi;
    if (!display_of(mi)) {
        mi = unmapped_gl_mode(300, 200);
        ya_rand_init(1);
    }
    return mi;
}

// The engine of the mode.
EngineState &E() {
    return *engine_of(&mode());
}

// Starts the mode afresh at crank angle 0; false, after a failure, when it has no GL context.
bool start(bool with_move, bool with_spin) {
    if (!display_of(mode())) return false;
    move = with_move;
    spin = with_spin;
    init_engine(&mode());
    if (!engine_of(&mode()) || !engine_of(&mode())->gl_context) {
        ADD_FAILURE() << "init_engine made no state or no GL context";
        return false;
    }
    E().crank_angle = 0;
    E().firing_pair = 0;
    E().flash = flash_at_rest;
    glDisable(GL_LIGHT1);
    return true;
}

// The modelview matrix of a look from eye to target, as GLU makes it.
std::vector<float> look(const float *eye, const float *target) {
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    gluLookAt(eye[0], eye[1], eye[2], target[0], target[1], target[2], 0, 1, 0);
    std::vector<float> m(16);
    glGetFloatv(GL_MODELVIEW_MATRIX, m.data());
    glPopMatrix();
    return m;
}

void expect_near(const std::vector<float> &got, const std::vector<float> &want, const char *what) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_NEAR(got[i], want[i], 1e-4) << what << " [" << i << "]";
}

TEST(EngineFrame, CameraWithAndWithoutMove) {
    // Runs first: the camera set for move off stays for the rest of the process.
    // With move on (and still phases) the camera stays at (0, 0, 30) and the scene sits 10 back;
    // with it off the camera moves to (0, 6, 15) and the scene stays put. The E().flash light of
    // the first frame shows where the scene ended up, in eye coordinates.
    // clang-format off
    const struct { bool move; float eye[3], target[3], shift[3]; } cases[] = {
        /* move   eye           target       scene shift */
        {true,    {0, 0, 30},   {0, 0, 0},   {0, 0, -10}},
        {false,   {0, 6, 15},   {0, 4, 0},   {0, 0, 0}},
    };
    // clang-format on
    for (const auto &c : cases) {
        ASSERT_TRUE(start(c.move, false));
        if (c.move) {
            EXPECT_EQ(E().tables_done, 0) << "the kinematic tables wait for the first frame";
        }
        E().step_x = E().step_y = E().step_z = 0;
        draw_engine(&mode());
        std::vector<float> m(16), light(4);
        glGetFloatv(GL_MODELVIEW_MATRIX, m.data());
        std::vector<float> want = look(c.eye, c.target);
        expect_near(m, want, "camera");
        // Cylinder 3 fires at x 6.5 (5 left of the engine's centre), 0.09 under y = 8.
        float p[3] = {6.5f - 5 + c.shift[0], 8 - 0.09f + c.shift[1], c.shift[2]};
        std::vector<float> eye_pos(4);
        for (int r = 0; r < 4; r++)
            eye_pos[r] = want[r] * p[0] + want[4 + r] * p[1] + want[8 + r] * p[2] + want[12 + r];
        glGetLightfv(GL_LIGHT1, GL_POSITION, light.data());
        expect_near(light, eye_pos, "E().flash light");
    }
}

TEST(EngineFrame, CrankTurnsAndCylindersFireThreeFourOneTwo) {
    ASSERT_TRUE(start(false, false));
    std::vector<int> angles;
    std::vector<float> fired;
    for (int frame = 0; frame < 72; frame++) {
        angles.push_back(E().crank_angle);
        draw_engine(&mode());
        // The firing frame starts a E().flash and steps it once more.
        if (E().flash.time == 2) {
            fired.push_back(E().flash.pos[0]);
            EXPECT_EQ(glIsEnabled(GL_LIGHT1), GL_TRUE);
        }
        if (frame == 0) {
            EXPECT_EQ(E().firing_pair, 1);
        }
    }
    for (int frame = 0; frame < 72; frame++)
        EXPECT_EQ(angles[frame], frame % 36 * 10) << "frame " << frame;
    EXPECT_EQ(fired, (std::vector<float>{6.5f, 9.8f, 0, 3.2f}));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(EngineFrame, KinematicTables) {
    ASSERT_TRUE(start(false, false));
    draw_engine(&mode());
    EXPECT_EQ(E().tables_done, 721);
    // clang-format off
    const struct { int angle; float pin; } heights[] = {
        /* crank  piston pin above the axis */
        {0,       6.0f},
        {180,     4.0f},
        {90,      4.898979f},
    };
    // clang-format on
    for (const auto &h : heights)
        EXPECT_NEAR(E().height_table[h.angle], h.pin, 1e-5) << h.angle;
    EXPECT_NEAR(E().height_table[0] - 0.3f, 5.7f, 1e-5) << "base of pistons 1 and 3 at 0";
    EXPECT_NEAR(E().tilt_table[90], -11.4774f, 1e-4);
    EXPECT_NEAR(E().tilt_table[270], 11.4774f, 1e-4);
    EXPECT_NEAR(E().rodlen_table[5], 5.0f, 1e-5);
    for (int i = 0; i <= 530; i++)
        EXPECT_NEAR(E().rodlen_table[i], 5.0f, 1e-4) << i;
}

TEST(EngineFrame, KinematicTablesFollowTheCrankAndTheRod) {
    ASSERT_TRUE(start(false, false));
    draw_engine(&mode());
    ASSERT_EQ(E().tables_done, 721);
    // Worked out by hand: at 30 degrees the crank pin stands 0.5 aside and 0.866025 up, the
    // rod of 5 climbs sqrt(24.75) = 4.974937 to the piston pin and leans by arcsin(0.1) =
    // 0.1001674 radians, 5.709542 of the scene's degrees (57 to the radian).
    // clang-format off
    const struct { int angle; float pin, tilt; } rows[] = {
        /* crank  pin above the axis  rod's tilt */
        {30,      5.840962f,          -5.709542f},
        {60,      5.424429f,          -9.922730f},
        {120,     4.424429f,          -9.922730f},
        {150,     4.108912f,          -5.709542f},
        {210,     4.108912f,          5.709542f},
        {330,     5.840962f,          5.709542f},
        {390,     5.840962f,          -5.709542f}, // the tables run on to 720
    };
    // clang-format on
    for (const auto &r : rows) {
        EXPECT_NEAR(E().height_table[r.angle], r.pin, 2e-6) << r.angle;
        EXPECT_NEAR(E().tilt_table[r.angle], r.tilt, 2e-5) << r.angle;
    }
    // Every entry from the geometry: the crank pin at (sin a, cos a) and the piston pin straight
    // above the axis at the height of the table are one rod's length apart, and the rod leans
    // from the vertical by the angle of the line between them.
    for (int i = 0; i <= 720; i++) {
        long double a = i * (M_PIl / 180), x = sinl(a), y = cosl(a), h = E().height_table[i];
        EXPECT_GT(h, y) << i;
        EXPECT_NEAR(double(hypotl(x, h - y)), 5, 4e-6) << i;
        EXPECT_NEAR(E().tilt_table[i], double(-atan2l(x, h - y) * 57), 2e-5) << i;
    }
}

TEST(EngineFrame, DriftFollowsTheSineOfEachPhaseAndWraps) {
    ASSERT_TRUE(start(true, false));
    E().phase_x = 0.5f, E().phase_y = 2.9f, E().phase_z = 6.28f;
    E().step_x = 0.01f, E().step_y = 0.02f, E().step_z = 0.01f;
    draw_engine(&mode());
    // 15 sin 0.5, 15 sin 2.9 and 10 sin 6.28 - 10; the last phase passes 2 pi and starts over.
    EXPECT_NEAR(E().pos_x, 7.191383, 2e-6);
    EXPECT_NEAR(E().pos_y, 3.588740, 2e-6);
    EXPECT_NEAR(E().pos_z, -10.031853, 1e-5); // 6.28 held in single precision
    EXPECT_NEAR(E().phase_x, 0.51, 1e-6);
    EXPECT_NEAR(E().phase_y, 2.92, 1e-6);
    EXPECT_NEAR(E().phase_z, 0.006815, 2e-6);
}

TEST(EngineFrame, TumbleAngleWrapsPastOneTurn) {
    // clang-format off
    const struct { float before, speed, after; } cases[] = {
        /* before  speed  after */
        {361.0f,   0.5f,  1.5f},
        {-361.0f,  0.5f,  -0.5f},
        {359.5f,   0.5f,  360.0f},
        {10.0f,    -4.0f, 6.0f},
    };
    // clang-format on
    ASSERT_TRUE(start(false, true));
    for (const auto &c : cases) {
        E().spin_angle = c.before;
        E().spin_speed = c.speed;
        draw_engine(&mode());
        EXPECT_FLOAT_EQ(E().spin_angle, c.after) << c.before << " + " << c.speed;
    }
}

} // namespace
