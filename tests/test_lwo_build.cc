// BuildLWO's display lists as GL receives them, read back through feedback mode.
#include <gtest/gtest.h> // before X: Xlib defines None

#include <GL/gl.h>
#include <GL/glx.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "modes/pipeobjs.h"
#include "support/gltest.h"

namespace {

using Vec = std::array<float, 3>;

using Vertex = FeedbackVertex;
using Token = FeedbackToken;

// The projection maps -2..2 on each axis onto the window.
std::vector<Token> capture(const std::function<void()> &draw) {
    return feedback_capture(draw, {400, 2});
}

std::string where(size_t record) {
    return "record " + std::to_string(record);
}

void expect_vertex(const Vertex &v, const float *pos, const Vec &normal, const std::string &at) {
    for (int c = 0; c < 3; c++) {
        EXPECT_NEAR(v.pos[c], pos[c], 2e-4) << at << " position axis " << c;
        EXPECT_NEAR(v.normal[c], normal[c], 2e-3) << at << " normal axis " << c;
    }
}

// Checks the tokens against what the stream says, record by record: a point for one point, a
// line for two; for more, a polygon (which Mesa's feedback reports as the triangles
// (v[i], v[i+1], v[0])) or, in wireframe, a closed loop of n lines from v[0]. `before` is the
// normal current before the list runs. Returns the number of records matched.
size_t expect_stream(const std::vector<Token> &tokens, const LwoObject &o, bool wireframe,
                     const Vec &before) {
    size_t t = 0, record = 0, next_normal = 0;
    Vec normal = before;
    for (const uint16_t *w = o.pols; *w != 0; record++) {
        int n = *w++;
        const uint16_t *idx = w;
        w += n + 1;
        std::string at = where(record);
        auto pnt = [&](int k) { return o.pnts[idx[(k + n) % n]]; };
        if (n >= 3) {
            const float *nm = o.normals[next_normal++];
            normal = {nm[0], nm[1], nm[2]};
        }
        int expected = n == 1 ? 1 : n == 2 ? 1 : wireframe ? n : n - 2;
        int kind = n == 1 ? GL_POINT_TOKEN : n == 2 || wireframe ? GL_LINE_TOKEN : GL_POLYGON_TOKEN;
        for (int k = 0; k < expected; k++, t++) {
            if (t >= tokens.size()) {
                ADD_FAILURE() << at << ": too few primitives";
                return record;
            }
            const Token &tok = tokens[t];
            EXPECT_EQ(tok.kind, kind) << at;
            if (tok.kind != kind) return record;
            if (n == 1) {
                expect_vertex(tok.v[0], pnt(0), normal, at);
            } else if (n == 2) {
                expect_vertex(tok.v[0], pnt(0), normal, at);
                expect_vertex(tok.v[1], pnt(1), normal, at);
            } else if (wireframe) {
                expect_vertex(tok.v[0], pnt(k), normal, at);
                expect_vertex(tok.v[1], pnt(k + 1), normal, at);
            } else {
                if (tok.v.size() != 3) {
                    ADD_FAILURE() << at << ": a polygon of " << tok.v.size() << " in feedback";
                    return record;
                }
                expect_vertex(tok.v[0], pnt(k + 1), normal, at);
                expect_vertex(tok.v[1], pnt(k + 2), normal, at);
                expect_vertex(tok.v[2], pnt(0), normal, at);
            }
        }
    }
    EXPECT_EQ(t, tokens.size()) << "primitives beyond the stream";
    return record;
}

// clang-format off
//                                  x     y     z
const float mixed_pnts[6][3]    = {{0,    0,    0},
                                   {1,    0,    0},
                                   {1,    1,    0},
                                   {0,    1,    0},
                                   {0.5f, 1.5f, 0.5f},
                                   {-0.5f, 0.5f, 0.25f}};
const float mixed_normals[3][3] = {{0,    0,    1},
                                   {0.6f, 0,    -0.8f},
                                   {0,    -1,   0}};
// A point, a triangle, a line (surface 7), a quadrilateral, a point and a triangle.
const uint16_t mixed_pols[]     = {1, 0, 1,
                                   3, 0, 1, 2, 1,
                                   2, 3, 4, 7,
                                   4, 0, 1, 2, 3, 1,
                                   1, 5, 1,
                                   3, 3, 4, 5, 1,
                                   0};
// clang-format on
const LwoObject mixed = {6, mixed_pnts, mixed_normals, mixed_pols};

// Builds o and captures what its list draws; false, after a failure, when it could not.
bool build_and_capture(int wireframe, const LwoObject &o, std::vector<Token> *tokens,
                       const Vec &before = {0, 0, 1}) {
    if (!gl_test_context()) return false;
    GLuint list = 0;
    std::vector<Token> compiling = capture([&] {
        if (list == 0) list = BuildLWO(wireframe, &o);
    });
    EXPECT_TRUE(compiling.empty()) << "compiling draws nothing";
    if (list == 0) {
        ADD_FAILURE() << "no display list was built";
        return false;
    }
    *tokens = capture([&] {
        glNormal3fv(before.data());
        glCallList(list);
    });
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    return true;
}

TEST(BuildLWO, StreamRecordsBecomePointsLinesAndPolygonsWithTheirNormals) {
    // The records with one or two points take no normal: the first point keeps the normal
    // current before the list, the line keeps the triangle's, the quadrilateral takes the
    // second normal and the last point keeps it.
    const Vec before = {-1, 0, 0};
    for (int wireframe : {0, 1}) {
        SCOPED_TRACE(wireframe ? "wireframe" : "filled");
        std::vector<Token> tokens;
        ASSERT_TRUE(build_and_capture(wireframe, mixed, &tokens, before));
        EXPECT_EQ(expect_stream(tokens, mixed, wireframe, before), 6u);
        // A triangle, then a line: filled 1 + 1 + 1 + 2 + 1 + 1, wireframe 1 + 3 + 1 + 4 + 1 + 3.
        EXPECT_EQ(tokens.size(), wireframe ? 13u : 7u);
    }
}

TEST(BuildLWO, ModelWithoutStreamIsACloudOfItsPoints) {
    const LwoObject cloud = {6, mixed_pnts, nullptr, nullptr};
    std::vector<Token> tokens;
    ASSERT_TRUE(build_and_capture(0, cloud, &tokens));
    ASSERT_EQ(tokens.size(), 6u);
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(tokens[i].kind, GL_POINT_TOKEN);
        expect_vertex(tokens[i].v[0], mixed_pnts[i], {0, 0, 1}, where(i));
    }
}

TEST(BuildLWO, NoListNameGivesZeroAndCompilesNothing) {
    ASSERT_TRUE(gl_test_context());
    while (glGetError() != GL_NO_ERROR) {
    }
    // Between glBegin and glEnd GL hands out no list names.
    glBegin(GL_POINTS);
    GLuint list = BuildLWO(0, &mixed);
    glEnd();
    EXPECT_EQ(list, 0u);
    EXPECT_EQ(glGetError(), GLenum(GL_INVALID_OPERATION)) << "only from asking for a name";
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    GLint compiling = -1;
    glGetIntegerv(GL_LIST_INDEX, &compiling);
    EXPECT_EQ(compiling, 0) << "no list left open";
}

struct Named {
    const char *name;
    const LwoObject *object;
};

// clang-format off
//   name                object
const Named nine[] = {
    {"BigValve",         &LWO_BigValve},
    {"Bolts3D",          &LWO_Bolts3D},
    {"GuageConnector",   &LWO_GuageConnector},
    {"GuageDial",        &LWO_GuageDial},
    {"GuageFace",        &LWO_GuageFace},
    {"GuageHead",        &LWO_GuageHead},
    {"PipeBetweenBolts", &LWO_PipeBetweenBolts},
    {"ElbowBolts",       &LWO_ElbowBolts},
    {"ElbowCoins",       &LWO_ElbowCoins},
};
// clang-format on

TEST(BuildLWO, EachStoredModelCompilesAsItsStreamSays) {
    size_t records = 0;
    for (const Named &m : nine)
        for (int wireframe : {0, 1}) {
            SCOPED_TRACE(std::string(m.name) + (wireframe ? " wireframe" : " filled"));
            std::vector<Token> tokens;
            ASSERT_TRUE(build_and_capture(wireframe, *m.object, &tokens));
            records += expect_stream(tokens, *m.object, wireframe, {0, 0, 1});
        }
    EXPECT_EQ(records, 2u * 1146) << "the nine models hold 1,146 polygons";
}

} // namespace
