// Test fixture: a GL context of the test's own, and what drawing calls emit in feedback mode.
#pragma once

#include <array>
#include <functional>
#include <vector>

// Makes a GL context current on a small unmapped window of the shared server, once per
// program (resources isolated first). False, after a failure of the calling test that says
// why, when there is none: callers ASSERT_TRUE it.
bool gl_test_context();

struct FeedbackVertex {
    std::array<float, 3> pos;    // object coordinates
    std::array<float, 3> normal; // unit normal, as the lighting saw it
};
// One feedback token: GL_POINT_TOKEN, GL_LINE_TOKEN (also for GL_LINE_RESET_TOKEN) or
// GL_POLYGON_TOKEN, with its vertices.
struct FeedbackToken {
    int kind;
    std::vector<FeedbackVertex> v;
};

// How feedback sees object space: -half..half on each axis projected onto a window of
// size x size pixels.
struct FeedbackView {
    int size;
    float half;
};

// Runs draw once in feedback mode. Lights of unit colour along +x, +y, +z (sign 1) or
// -x, -y, -z (sign -1) make each vertex's colour the positive part of its normal along those
// axes; sign 0 turns lighting off and leaves the normals zero.
std::vector<FeedbackToken> feedback_pass(const std::function<void()> &draw,
                                         const FeedbackView &view, float sign);
// Tokens with positions from one pass and normals from both light directions.
std::vector<FeedbackToken> feedback_capture(const std::function<void()> &draw,
                                            const FeedbackView &view);
