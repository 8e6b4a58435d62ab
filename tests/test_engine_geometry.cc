// Engine shapes and the firing flash as GL receives them, read back through feedback mode.
#include <gtest/gtest.h> // before X: Xlib defines None

#include <GL/gl.h>
#include <GL/glx.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "modes/engine.h"
#include "support/gltest.h"

namespace {

// The engine whose window size and flash the shapes go by.
static EngineState eng;

// The shared GL context, with the engine's tables made; false when there is no context.
bool gl_context() {
    static bool done = false;
    if (done) return true;
    if (!gl_test_context()) return false;
    make_tables();
    done = true;
    return true;
}

struct Vertex {
    float x, y, z;    // object coordinates
    float nx, ny, nz; // unit normal, as the lighting saw it
};
using Poly = std::vector<Vertex>;

// Object space one to one onto window space.
const FeedbackView view = {200, 100};

// The polygons among feedback tokens; any other token is a failure.
std::vector<Poly> polygons(const std::vector<FeedbackToken> &tokens) {
    std::vector<Poly> polys;
    for (const FeedbackToken &t : tokens) {
        if (t.kind != GL_POLYGON_TOKEN) {
            ADD_FAILURE() << "unexpected feedback token " << t.kind;
            break;
        }
        Poly p;
        for (const FeedbackVertex &v : t.v)
            p.push_back({v.pos[0], v.pos[1], v.pos[2], v.normal[0], v.normal[1], v.normal[2]});
        polys.push_back(p);
    }
    return polys;
}

// Draws once in feedback mode; see feedback_pass for the lights of sign.
std::vector<Poly> feedback(const std::function<void()> &draw, float sign) {
    return polygons(feedback_pass(draw, view, sign));
}

bool same_place(const Vertex &a, const Vertex &b) {
    return std::fabs(a.x - b.x) < 1e-4 && std::fabs(a.y - b.y) < 1e-4 &&
           std::fabs(a.z - b.z) < 1e-4;
}

// The GL hands a quad back as the triangles (a, b, d) and (b, c, d); join such pairs again.
std::vector<Poly> join_quads(const std::vector<Poly> &tris) {
    std::vector<Poly> out;
    for (size_t i = 0; i < tris.size(); i++) {
        const Poly &t = tris[i];
        if (i + 1 < tris.size() && t.size() == 3 && tris[i + 1].size() == 3) {
            const Poly &u = tris[i + 1];
            if (same_place(t[1], u[0]) && same_place(t[2], u[2])) {
                out.push_back({t[0], t[1], u[1], t[2]});
                i++;
                continue;
            }
        }
        out.push_back(t);
    }
    return out;
}

// Polygons with positions from one pass and normals from both light directions.
std::vector<Poly> capture(const std::function<void()> &draw) {
    return join_quads(polygons(feedback_capture(draw, view)));
}

// Angle of a point about the axis (cy, cz), whole degrees 0 to 359; 0 along +z, 90 along +y.
int angle_of(const Vertex &v, float cy = 0, float cz = 0) {
    double a = std::atan2(v.y - cy, v.z - cz) * 180 / M_PI;
    return (int(std::lround(a)) + 360) % 360;
}

float dist(const Vertex &v, float cy = 0, float cz = 0) {
    return std::hypot(v.y - cy, v.z - cz);
}

void expect_normal(const Vertex &v, float nx, float ny, float nz, const std::string &what) {
    float len = std::sqrt(nx * nx + ny * ny + nz * nz);
    EXPECT_NEAR(v.nx, nx / len, 2e-3) << what;
    EXPECT_NEAR(v.ny, ny / len, 2e-3) << what;
    EXPECT_NEAR(v.nz, nz / len, 2e-3) << what;
}

class EngineGeometry : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(gl_context());
        eng.win_w = eng.win_h = 0;
    }
};

TEST_F(EngineGeometry, FullCylinderHas42SideQuadsRunningTo369) {
    auto polys = capture([] { cylinder(&eng, 0, 0, 0, 2, 1, 1, 0, 0, 360); });
    ASSERT_EQ(polys.size(), 42u);
    for (size_t k = 0; k < polys.size(); k++) {
        const Poly &q = polys[k];
        ASSERT_EQ(q.size(), 4u);
        int from = k == 0 ? 0 : int(9 * (k - 1)), to = int(9 * k);
        EXPECT_EQ(q[0].x, 0);
        EXPECT_NEAR(q[1].x, 2, 1e-4);
        EXPECT_NEAR(q[2].x, 2, 1e-4);
        EXPECT_EQ(q[3].x, 0);
        EXPECT_EQ(angle_of(q[0]), from % 360) << k;
        EXPECT_EQ(angle_of(q[1]), from % 360) << k;
        EXPECT_EQ(angle_of(q[2]), to % 360) << k;
        EXPECT_EQ(angle_of(q[3]), to % 360) << k;
        for (const Vertex &v : q) {
            EXPECT_NEAR(dist(v), 1, 1e-4);
            expect_normal(v, 0, v.y, v.z, "radial normal");
        }
    }
    EXPECT_TRUE(same_place(polys[0][0], polys[0][3]) && same_place(polys[0][1], polys[0][2]))
        << "the first side quad has no area";
    EXPECT_EQ(angle_of(polys[41][3]), 9) << "the last quad ends at 369 degrees";
}

TEST_F(EngineGeometry, SectorRunsOnePastItsEndAndIsClosedByTwoFaces) {
    auto polys = capture([] { cylinder(&eng, 0, 0, 0, 1, 2, 2, 0, 240, 300); });
    // Side quad at 240 (no area), start face, side quads to 303, end face.
    ASSERT_EQ(polys.size(), 10u);
    const Poly &start = polys[1], &end = polys[9];
    for (int k : {0, 2, 3, 4, 5, 6, 7, 8}) {
        int to = 240 + 9 * (k == 0 ? 0 : k - 1);
        EXPECT_EQ(angle_of(polys[k][2]), to);
        EXPECT_NEAR(dist(polys[k][2]), 2, 1e-4);
    }
    EXPECT_EQ(angle_of(polys[8][2]), 303);

    // clang-format off
    const struct { const Poly &face; int angle; } faces[] = {
        /* face   angle */
        {start,   240},
        {end,     303},
    };
    // clang-format on
    for (const auto &f : faces) {
        ASSERT_EQ(f.face.size(), 4u);
        int axis_points = 0, rim_points = 0;
        for (const Vertex &v : f.face) {
            if (dist(v) < 1e-4)
                axis_points++;
            else if (std::fabs(dist(v) - 2) < 1e-4 && angle_of(v) == f.angle)
                rim_points++;
        }
        EXPECT_EQ(axis_points, 2) << f.angle;
        EXPECT_EQ(rim_points, 2) << f.angle;
        EXPECT_NE(f.face[0].x, f.face[2].x) << "the face spans the length";
    }
    // The start face keeps the radial normal of its edge; the end face has its own.
    float s = sin_table[240], c = cos_table[240];
    expect_normal(start[0], 0, s, c, "start face");
    float py = 2 * sin_table[303], pz = 2 * cos_table[303];
    expect_normal(end[0], 0, pz, -py, "end face");
}

TEST_F(EngineGeometry, SegmentCountFollowsTheWindowSize) {
    // clang-format off
    const struct { int w, h; float radius; size_t quads; int step; } cases[] = {
        /* w     h     radius quads step */
        {0,      0,    3,     42,   9},
        {2800,   100,  3,     47,   8},
        {100,    2800, 3,     47,   8},
        {2800,   0,    0.3f,  42,   9},
    };
    // clang-format on
    for (const auto &c : cases) {
        eng.win_w = c.w;
        eng.win_h = c.h;
        float radius = c.radius;
        auto polys = capture([radius] { cylinder(&eng, 0, 0, 0, 1, radius, radius, 0, 0, 360); });
        ASSERT_EQ(polys.size(), c.quads) << c.w << "x" << c.h;
        EXPECT_EQ(angle_of(polys[1][2]), c.step) << c.w << "x" << c.h;
    }
}

// Flat faces of a cylinder from x = 1 to 3, radius 1 (hollow: inner radius 0.5), as words:
// "disc" (reaching the axis) or "ring", the plane's x, the normal's direction.
std::map<std::string, int> flat_faces(const std::vector<Poly> &polys, int *inner_sides) {
    std::map<std::string, int> faces;
    *inner_sides = 0;
    for (const Poly &p : polys) {
        bool flat = true, axis = false, inner = true;
        for (const Vertex &v : p) {
            flat = flat && std::fabs(v.x - p[0].x) < 1e-4;
            axis = axis || dist(v) < 1e-4;
            inner = inner && std::fabs(dist(v) - 0.5f) < 1e-4;
        }
        if (!flat) {
            *inner_sides += inner;
            continue;
        }
        char word[64];
        snprintf(word, sizeof word, "%s %.2f %c", axis ? "disc" : "ring", p[0].x,
                 p[0].nx > 0.99f    ? '+'
                 : p[0].nx < -0.99f ? '-'
                                    : '?');
        faces[word]++;
    }
    return faces;
}

TEST_F(EngineGeometry, DiscsAndRingFacesByKind) {
    // clang-format off
    const struct { int kind; bool hollow; std::map<std::string, int> faces; } cases[] = {
        /* kind hollow faces (42 polygons each) */
        {0,     false,  {}},
        {0,     true,   {{"ring 1.00 -", 42}, {"ring 3.00 +", 42}}},
        {1,     false,  {{"disc 1.00 -", 42}, {"disc 3.00 +", 42}}},
        {1,     true,   {{"disc 1.00 +", 42}, {"ring 3.00 +", 42}}},
        {2,     false,  {{"disc 1.00 -", 42}, {"disc 3.00 +", 42}}},
        {2,     true,   {{"ring 1.00 -", 42}, {"disc 3.01 +", 42}}},
        {3,     false,  {{"disc 1.00 -", 42}, {"disc 3.00 +", 42}}},
        {3,     true,   {{"disc 1.00 -", 42}, {"disc 3.00 +", 42}}},
    };
    // clang-format on
    for (const auto &c : cases) {
        int kind = c.kind;
        float inner = c.hollow ? 0.5f : 1.0f;
        auto polys = capture([kind, inner] { cylinder(&eng, 1, 0, 0, 2, 1, inner, kind, 0, 360); });
        int inner_sides;
        EXPECT_EQ(flat_faces(polys, &inner_sides), c.faces) << "kind " << kind << " " << c.hollow;
        EXPECT_EQ(inner_sides, c.hollow && kind < 3 ? 42 : 0) << "kind " << kind;
    }
}

TEST_F(EngineGeometry, HollowDiscCoversTheWholeCircle) {
    auto polys = capture([] { cylinder(&eng, 1, 0, 0, 2, 1, 0.5f, 1, 0, 360); });
    int discs = 0;
    for (const Poly &p : polys)
        if (p.size() == 3) {
            discs++;
            EXPECT_LT(dist(p[0]), 1e-4);
            EXPECT_NEAR(dist(p[1]), 1, 1e-4);
            EXPECT_NEAR(dist(p[2]), 1, 1e-4);
        }
    EXPECT_EQ(discs, 42);
}

TEST_F(EngineGeometry, CallsOutsideTheTablesOrWithoutLengthStaySafe) {
    // clang-format off
    const struct { float length; int start, end; size_t polygons; } cases[] = {
        /* length start end  polygons */
        {0,       0,    360, 42 + 2 * 42},  // flat: side quads without area and both discs
        {2,       -10,  360, 0},            // starts before the tables
        {2,       400,  720, 0},            // would run past 720
        {2,       0,    -5,  0},            // never entered
    };
    // clang-format on
    for (const auto &c : cases) {
        auto polys = capture([&c] { cylinder(&eng, 0, 0, 0, c.length, 1, 1, 1, c.start, c.end); });
        EXPECT_EQ(polys.size(), c.polygons) << c.start << " to " << c.end;
    }
}

TEST(EngineNormal, CrossProductOfTheTwoEdges) {
    const float o[3] = {0, 0, 0}, up[3] = {0, 1, 0}, right[3] = {1, 0, 0};
    float nx, ny, nz;
    normal(o, up, right, &nx, &ny, &nz);
    EXPECT_EQ(nx, 0);
    EXPECT_EQ(ny, 0);
    EXPECT_EQ(nz, 1);
    normal(o, right, up, &nx, &ny, &nz);
    EXPECT_EQ(nx, 0);
    EXPECT_EQ(ny, 0);
    EXPECT_EQ(nz, -1);
}

TEST_F(EngineGeometry, RectSpansItsBoxWithSixFaces) {
    auto polys = capture([] { Rect(0, 0, 0, 1, 2, 3); });
    ASSERT_EQ(polys.size(), 6u);
    float lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
    // clang-format off
    const struct { float n[3]; int axis; float plane; } faces[] = {
        /* normal       axis plane */
        {{0, 0, 1},     2,   0},
        {{0, 0, -1},    2,   -3},
        {{0, 1, 0},     1,   2},
        {{0, -1, 0},    1,   0},
        {{-1, 0, 0},    0,   0},
        {{1, 0, 0},     0,   1},
    };
    // clang-format on
    for (int f = 0; f < 6; f++) {
        ASSERT_EQ(polys[f].size(), 4u);
        for (const Vertex &v : polys[f]) {
            const float p[3] = {v.x, v.y, v.z};
            EXPECT_NEAR(p[faces[f].axis], faces[f].plane, 1e-4) << "face " << f;
            expect_normal(v, faces[f].n[0], faces[f].n[1], faces[f].n[2], "face normal");
            for (int i = 0; i < 3; i++) {
                lo[i] = std::min(lo[i], p[i]);
                hi[i] = std::max(hi[i], p[i]);
            }
        }
    }
    const float want_lo[3] = {0, 0, -3}, want_hi[3] = {1, 2, 0};
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(lo[i], want_lo[i], 1e-4);
        EXPECT_NEAR(hi[i], want_hi[i], 1e-4);
    }
}

// The flash: what one call of boom draws and how it sets light 1 and the material.
struct FlashDraw {
    size_t polygons;
    float bottom, top, radius;
    float light[4], material[4];
    bool light_on;
};

FlashDraw boom_at(float x, float y, int fire) {
    auto polys = join_quads(feedback([=] { boom(&eng, x, y, fire); }, 0));
    FlashDraw d = {polys.size(), 1e9f, -1e9f, 0, {}, {}, glIsEnabled(GL_LIGHT1) == GL_TRUE};
    for (const Poly &p : polys)
        for (const Vertex &v : p) {
            d.bottom = std::min(d.bottom, v.y);
            d.top = std::max(d.top, v.y);
            d.radius = std::max(d.radius, std::hypot(v.x - x, v.z));
        }
    glGetLightfv(GL_LIGHT1, GL_DIFFUSE, d.light);
    glGetMaterialfv(GL_FRONT, GL_DIFFUSE, d.material);
    return d;
}

class EngineFlash : public EngineGeometry {
  protected:
    void SetUp() override {
        EngineGeometry::SetUp();
        if (HasFatalFailure()) return;
        eng.flash = flash_at_rest;
        glDisable(GL_LIGHT1);
    }
};

TEST_F(EngineFlash, FiringFrameSequenceGrowsFadesAndEnds) {
    // clang-format off
    const struct { float size, width, red; } steps[16] = {
        /* size  width  red */
        {0.05f,  0.15f, 0.0f}, {0.09f, 0.27f, 0.2f}, {0.13f, 0.39f, 0.4f}, {0.17f, 0.51f, 0.6f},
        {0.21f,  0.63f, 0.8f}, {0.25f, 0.7f,  1.0f}, {0.29f, 0.7f,  1.2f}, {0.33f, 0.7f,  1.4f},
        {0.29f,  0.7f,  1.2f}, {0.25f, 0.7f,  1.0f}, {0.21f, 0.63f, 0.8f}, {0.17f, 0.51f, 0.6f},
        {0.13f,  0.39f, 0.4f}, {0.09f, 0.27f, 0.2f}, {0.05f, 0.15f, 0.0f}, {0.01f, 0.03f, -0.2f},
    };
    // clang-format on
    // The firing frame calls with fire set and then without; every later frame without.
    for (int k = 0; k < 16; k++) {
        FlashDraw d = boom_at(6.5f, 8, k == 0);
        EXPECT_EQ(d.polygons, 42u + 2 * 42u) << "draw " << k;
        EXPECT_NEAR(d.top, 8, 1e-4) << "draw " << k;
        EXPECT_NEAR(d.top - d.bottom, steps[k].size, 1e-4) << "draw " << k;
        EXPECT_NEAR(eng.flash.size, steps[k].size, 1e-6) << "draw " << k;
        EXPECT_NEAR(d.radius, steps[k].width, 1e-4) << "draw " << k;
        EXPECT_NEAR(d.light[0], steps[k].red, 1e-5) << "draw " << k;
        EXPECT_NEAR(d.light[1], steps[k].red / 2, 1e-5) << "draw " << k;
        EXPECT_EQ(d.light[2], 0);
        EXPECT_FLOAT_EQ(d.light[3], 0.9f);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(d.material[i], d.light[i]) << "the material takes the flash colour";
        EXPECT_TRUE(d.light_on);
    }
    for (int k = 0; k < 2; k++) {
        FlashDraw d = boom_at(6.5f, 8, 0);
        EXPECT_EQ(d.polygons, 0u);
        EXPECT_FALSE(d.light_on);
        EXPECT_EQ(eng.flash.time, 0);
    }
}

TEST_F(EngineFlash, FireDuringAFlashDoesNotRestartIt) {
    boom_at(0, 8, 1);
    boom_at(0, 8, 0);
    boom_at(0, 8, 0);
    ASSERT_EQ(eng.flash.time, 3);
    FlashDraw d = boom_at(0, 8, 1);
    EXPECT_EQ(eng.flash.time, 4);
    EXPECT_NEAR(d.top - d.bottom, 0.17f, 1e-4);
    EXPECT_NEAR(d.light[0], 0.6f, 1e-5);
}

TEST_F(EngineFlash, NothingHappensWithoutAFlashOrFire) {
    FlashDraw d = boom_at(0, 8, 0);
    EXPECT_EQ(d.polygons, 0u);
    EXPECT_FALSE(d.light_on);
    EXPECT_EQ(eng.flash.time, 0);
}

} // namespace
