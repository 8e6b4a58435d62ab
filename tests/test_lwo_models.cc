// The nine stored fitting models: counts, extents, known rows, normals, winding and fit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "modes/pipeobjs.h"
#include "support/xtest.h"

namespace {

using Vec = std::array<double, 3>;

Vec sub(const Vec &a, const Vec &b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
double dot(const Vec &a, const Vec &b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec cross(const Vec &a, const Vec &b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec vec(const float *p) {
    return {p[0], p[1], p[2]};
}

struct Polygon {
    std::vector<int> points;
    int surface;
};

struct Model {
    const char *name;
    const LwoObject *object;
    size_t pnts_size, normals_size, pols_size; // lengths of the stored arrays
    int num_pnts;
    std::map<int, int> sizes; // polygons by number of points
    int words;
    Vec lo, hi; // extent
};

#define DATA(name)                                                                                 \
    &LWO_##name, std::size(name##_PNTS), std::size(name##_normals), std::size(name##_POLS)
const double third = 1.0 / 3.0;
// clang-format off
//   name               object and array sizes    points  polygons by size                words  extent from                 to
const Model models[] = {
    {"BigValve",         DATA(BigValve),          716, {{4, 616}, {16, 2}, {24, 2}}, 3785, {0.42, -0.62, -0.62},     {0.8, 0.62, 0.62}},
    {"Bolts3D",          DATA(Bolts3D),           32,  {{4, 16}, {8, 2}},            117,  {-0.4, -0.4, -0.6},       {0.4, 0.4, 0.6}},
    {"GuageConnector",   DATA(GuageConnector),    152, {{4, 64}, {5, 8}, {24, 2}},   493,  {-0.2, 0.4, -0.2},        {0.2, 0.876, 0.2}},
    {"GuageDial",        DATA(GuageDial),         35,  {{3, 1}, {4, 16}, {16, 1}},   120,  {-0.05, -0.3733, 0.2},    {0.05, 0.05, 0.3}},
    {"GuageFace",        DATA(GuageFace),         32,  {{32, 1}},                    35,   {-0.45, 0.8833, 0.2},     {0.45, 1.7833, 0.2}},
    {"GuageHead",        DATA(GuageHead),         128, {{3, 64}, {4, 64}, {32, 1}},  739,  {-0.5, 0.8333, -third},   {0.5, 1.8333, third}},
    {"PipeBetweenBolts", DATA(PipeBetweenBolts),  48,  {{4, 24}, {24, 2}},           197,  {-0.5, -0.5, -0.5},       {0.5, 0.5, 0.5}},
    {"ElbowBolts",       DATA(ElbowBolts),        288, {{4, 144}, {6, 48}},          1249, {-0.4856, -0.66, -0.66},  {0.4856, 0.4381, 0.4381}},
    {"ElbowCoins",       DATA(ElbowCoins),        128, {{4, 64}, {32, 4}},           521,  {-0.5, -0.6, -0.6},       {0.5, 0.5, 0.5}},
};
// clang-format on

// Walks a stream; stops at its 0 or, on a broken stream, at its end.
std::vector<Polygon> polygons(const uint16_t *pols, size_t size, size_t *used) {
    std::vector<Polygon> out;
    size_t i = 0;
    while (i < size && pols[i] != 0) {
        int n = pols[i++];
        Polygon p;
        for (int k = 0; k < n && i < size; k++)
            p.points.push_back(pols[i++]);
        p.surface = i < size ? pols[i++] : -1;
        out.push_back(p);
    }
    *used = i + 1;
    return out;
}

void PrintTo(const Model &m, std::ostream *os) {
    *os << m.name;
}

class StoredModel : public ::testing::TestWithParam<Model> {};

TEST_P(StoredModel, CountsExtentNormalsPlanarityAndWinding) {
    const Model &m = GetParam();
    const LwoObject &o = *m.object;
    EXPECT_EQ(o.num_pnts, m.num_pnts);
    EXPECT_EQ(m.pnts_size, size_t(m.num_pnts));
    ASSERT_NE(o.pols, nullptr);
    size_t used = 0;
    std::vector<Polygon> polys = polygons(o.pols, m.pols_size, &used);
    EXPECT_EQ(used, size_t(m.words)) << "words up to and with the final 0";
    EXPECT_EQ(m.pols_size, size_t(m.words));
    EXPECT_EQ(m.normals_size, polys.size());
    std::map<int, int> sizes;
    for (const Polygon &p : polys)
        sizes[int(p.points.size())]++;
    EXPECT_EQ(sizes, m.sizes);

    Vec lo = {1e9, 1e9, 1e9}, hi = {-1e9, -1e9, -1e9};
    for (int i = 0; i < o.num_pnts; i++)
        for (int c = 0; c < 3; c++)
            lo[c] = std::min(lo[c], double(o.pnts[i][c])),
            hi[c] = std::max(hi[c], double(o.pnts[i][c]));
    for (int c = 0; c < 3; c++) {
        EXPECT_NEAR(lo[c], m.lo[c], 1e-4) << "axis " << c;
        EXPECT_NEAR(hi[c], m.hi[c], 1e-4) << "axis " << c;
    }

    for (size_t k = 0; k < polys.size() && k < m.normals_size; k++) {
        const Polygon &p = polys[k];
        SCOPED_TRACE("polygon " + std::to_string(k));
        EXPECT_EQ(p.surface, 1);
        bool in_range = true;
        for (int i : p.points)
            in_range = in_range && i < o.num_pnts;
        ASSERT_TRUE(in_range);
        Vec n = vec(o.normals[k]);
        EXPECT_NEAR(dot(n, n), 1.0, 1e-5);
        // Newell's vector points the way the points run anticlockwise.
        Vec newell = {0, 0, 0}, first = vec(o.pnts[p.points[0]]);
        for (size_t i = 0; i < p.points.size(); i++) {
            Vec a = vec(o.pnts[p.points[i]]), b = vec(o.pnts[p.points[(i + 1) % p.points.size()]]);
            Vec c = cross(a, b);
            for (int j = 0; j < 3; j++)
                newell[j] += c[j];
            EXPECT_NEAR(dot(sub(a, first), n), 0.0, 1e-5) << "point " << p.points[i];
        }
        double len = std::sqrt(dot(newell, newell));
        ASSERT_GT(len, 0);
        EXPECT_NEAR(dot(newell, n) / len, -1.0, 1e-4) << "clockwise about the normal";
    }
}

INSTANTIATE_TEST_SUITE_P(Nine, StoredModel, ::testing::ValuesIn(models),
                         [](const auto &info) { return std::string(info.param.name); });

// Where the first rows of a model lie on the shape it describes.
struct Rows {
    const LwoObject *object;
    int points;                    // how many of the first points point(k) gives
    std::function<Vec(int)> point; // point k
    std::vector<Vec> normals;      // the first normals
    std::vector<int> words;        // the first words of the stream
};

// n numbers from from on, step apart.
std::vector<int> run(int from, int n, int step) {
    std::vector<int> w;
    for (int k = 0; k < n; k++)
        w.push_back(from + k * step);
    return w;
}

std::vector<int> words(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> w;
    for (const auto &p : parts)
        w.insert(w.end(), p.begin(), p.end());
    return w;
}

double deg(double d) {
    return d * M_PI / 180;
}

TEST(Models, TellingRows) {
    // The collar's end at z = 0.5 and the needle's hub at z = 0.3 start at the top and go
    // clockwise as seen from +z, 24 and 16 points round; the dial face's rim (radius 0.45
    // about (0, 1.3333)) starts at the top and goes the other way; the valve's rim is a ring of
    // section radius 0.07 about (0.73, 0.55) in the plane z = 0, from 22.5 degrees on. The
    // normals: the collar's end cap and its first side between 0 and 15 degrees; the valve's
    // first disc facing -x and the first side of its 16-sided stem, 11.25 degrees off -z.
    // clang-format off
    const Rows rows[] = {
        {&LWO_PipeBetweenBolts, 3,
         [](int k) { return Vec{0.5 * std::sin(deg(15 * k)), 0.5 * std::cos(deg(15 * k)), 0.5}; },
         {{0, 0, 1}, {std::sin(deg(7.5)), std::cos(deg(7.5)), 0}},
         words({{24}, run(0, 24, 1), {1, 4, 24, 25, 1, 0, 1}})},
        {&LWO_GuageFace, 32,
         [](int k) { return Vec{-0.45 * std::sin(deg(11.25 * k)),
                                1.3333 + 0.45 * std::cos(deg(11.25 * k)), 0.2}; },
         {{0, 0, 1}},
         words({{32, 0}, run(31, 31, -1), {1, 0}})},
        {&LWO_GuageDial, 3,
         [](int k) { return Vec{0.05 * std::sin(deg(22.5 * k)),
                                0.05 * std::cos(deg(22.5 * k)), 0.3}; },
         {},
         {3, 11, 6, 34, 1, 16}},
        {&LWO_BigValve, 3,
         [](int k) { return Vec{0.73 + 0.07 * std::sin(deg(22.5 * (k + 1))),
                                0.55 + 0.07 * std::cos(deg(22.5 * (k + 1))), 0}; },
         {{-1, 0, 0}, {0, std::sin(deg(11.25)), -std::cos(deg(11.25))}},
         words({{16}, run(684, 16, 1), {1}})},
    };
    // clang-format on
    for (const Rows &r : rows) {
        for (int k = 0; k < r.points; k++)
            for (int c = 0; c < 3; c++)
                EXPECT_NEAR(r.object->pnts[k][c], r.point(k)[c], 1e-5) << k; // six digits
        for (size_t k = 0; k < r.normals.size(); k++)
            for (int c = 0; c < 3; c++)
                EXPECT_NEAR(r.object->normals[k][c], r.normals[k][c], 2e-6) << k;
        for (size_t k = 0; k < r.words.size(); k++)
            EXPECT_EQ(r.object->pols[k], r.words[k]) << k;
    }
    // The needle's tip, 0.3733 below its pivot on the pointer's plane.
    for (int c = 0; c < 3; c++)
        EXPECT_NEAR(LWO_GuageDial.pnts[34][c], Vec({0, -0.3733, 0.275})[c], 1e-6);
    EXPECT_EQ(std::size(GuageFace_POLS), rows[1].words.size()) << "the face is one polygon";
}

// Every edge of a closed, consistently wound surface is run once each way.
void expect_closed(const LwoObject &o, size_t words) {
    size_t used;
    std::map<std::pair<int, int>, int> edges;
    for (const Polygon &p : polygons(o.pols, words, &used))
        for (size_t i = 0; i < p.points.size(); i++)
            edges[{p.points[i], p.points[(i + 1) % p.points.size()]}]++;
    for (const auto &[edge, count] : edges) {
        EXPECT_EQ(count, 1) << edge.first << "-" << edge.second;
        EXPECT_EQ(edges.count({edge.second, edge.first}), 1u) << edge.first << "-" << edge.second;
    }
}

TEST(Models, CollarIsAClosed24SidedCylinderOfRadiusHalfAboutZ) {
    const LwoObject &o = LWO_PipeBetweenBolts;
    std::set<long> angles;
    for (int i = 0; i < o.num_pnts; i++) {
        Vec p = vec(o.pnts[i]);
        EXPECT_NEAR(std::hypot(p[0], p[1]), 0.5, 1e-6) << i;
        EXPECT_NEAR(std::fabs(p[2]), 0.5, 1e-6) << i;
        angles.insert(std::lround(std::atan2(p[1], p[0]) * 180 / M_PI / 15) % 24);
    }
    EXPECT_EQ(angles.size(), 24u);
    expect_closed(o, std::size(PipeBetweenBolts_POLS));
    size_t used;
    std::vector<Polygon> polys = polygons(o.pols, std::size(PipeBetweenBolts_POLS), &used);
    for (size_t k = 0; k < polys.size(); k++) {
        Vec n = vec(o.normals[k]), c = {0, 0, 0};
        for (int i : polys[k].points)
            for (int j = 0; j < 3; j++)
                c[j] += o.pnts[i][j] / polys[k].points.size();
        EXPECT_GT(dot(n, c), 0.4) << "normal " << k << " points out";
    }
}

TEST(Models, FlangesAndBoltHeadsAreClosed) {
    expect_closed(LWO_ElbowCoins, std::size(ElbowCoins_POLS));
    expect_closed(LWO_ElbowBolts, std::size(ElbowBolts_POLS));
}

// The bend's flange transform (rotate 90 about -z, 90 about y, translate (0, 1/3, 1/3)),
// applied to a point of the flange models.
Vec in_bend(const Vec &p) {
    Vec t = {p[0], p[1] + third, p[2] + third};
    Vec r = {t[2], t[1], -t[0]}; // 90 degrees about y
    return {r[1], -r[0], r[2]};  // 90 degrees about -z
}

TEST(Models, FlangesSitAcrossTheEndsOfTheBend) {
    // The bend's two ends: the tube along y about (1/3, 0, 0) where its sweep starts, the tube
    // along x about (0, -1/3, 0) a quarter turn later (it sweeps on to 100.8 degrees).
    const LwoObject &o = LWO_ElbowCoins;
    Vec lo[2] = {{1e9, 1e9, 1e9}, {1e9, 1e9, 1e9}},
        hi[2] = {{-1e9, -1e9, -1e9}, {-1e9, -1e9, -1e9}};
    for (int i = 0; i < o.num_pnts; i++) {
        Vec p = vec(o.pnts[i]);
        int disc = p[1] < -0.51 ? 0 : 1; // across y, across z
        if (disc == 1) {
            EXPECT_LT(p[2], -0.51) << i;
        }
        Vec b = in_bend(p);
        for (int c = 0; c < 3; c++)
            lo[disc][c] = std::min(lo[disc][c], b[c]), hi[disc][c] = std::max(hi[disc][c], b[c]);
    }
    // Across y: beyond the far end, across the tube along x.
    EXPECT_NEAR(lo[0][0], -0.6 + third, 1e-5);
    EXPECT_NEAR(hi[0][0], -0.52 + third, 1e-5);
    EXPECT_LT(hi[0][0],
              std::cos(100.8 * M_PI / 180) / 3 - third * std::fabs(std::cos(100.8 * M_PI / 180)));
    EXPECT_NEAR((lo[0][1] + hi[0][1]) / 2, -third, 1e-5);
    EXPECT_NEAR((lo[0][2] + hi[0][2]) / 2, 0, 1e-5);
    EXPECT_NEAR(hi[0][1] - lo[0][1], 1.0, 1e-5);
    // Across z: just beyond the starting end, across the tube along y.
    EXPECT_NEAR(lo[1][1], 0.52 - third, 1e-5);
    EXPECT_NEAR(hi[1][1], 0.6 - third, 1e-5);
    EXPECT_NEAR((lo[1][0] + hi[1][0]) / 2, third, 1e-5);
    EXPECT_NEAR((lo[1][2] + hi[1][2]) / 2, 0, 1e-5);
    EXPECT_NEAR(hi[1][2] - lo[1][2], 1.0, 1e-5);
}

TEST(Models, GeneratorReproducesTheStoredSource) {
    std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    std::string out = temp_dir() + "/pipeobjs.cc";
    std::string cmd = python + " " SOURCE_DIR "/tools/lwogen.py " + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::string stored = read_file(SOURCE_DIR "/modes/pipeobjs.cc");
    ASSERT_FALSE(stored.empty());
    EXPECT_TRUE(read_file(out) == stored) << "regenerate with: python3 tools/lwogen.py";
}

} // namespace
