// The pipes scene in-process: grid, start cells, colours, steering, fittings, bends, projection.
#include <gtest/gtest.h> // before X: Xlib defines None

#include <GL/gl.h>
#include <GL/glu.h>
#include <GL/glx.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "modes/pipes.h"
#include "shell/kalimo.h"
#include "support/modetest.h"
#include "support/xtest.h"
#include "support/yarandom.h"

namespace {

const YaRandomState fresh_table = ya_state;

// A fixed seed on the generator's initial table.
void seed(uint32_t value) {
    ya_state = fresh_table;
    ya_rand_init(value);
}

// Values drawn from the generator since index mark (fewer than 55).
int draws_since(int mark) {
    return (ya_state.i1 - mark + 55) % 55;
}

// The cell one step away in each direction, as the scene's own grid tells it: the neighbour
// that FindNeighbors reports free in direction d when it is the only free one.
struct Step {
    int x, y, z;
};
const Step &step_of(int d) {
    static const std::vector<Step> found = [] {
        static PipesState probe; // large: static
        const Step faces[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
        std::vector<Step> by_direction(6, Step{0, 0, 0});
        for (const Step &f : faces) {
            for (auto &plane : probe.cells)
                for (auto &row : plane)
                    for (int &cell : row)
                        cell = 1;
            probe.x = probe.y = probe.z = 5;
            probe.cells[5 + f.x][5 + f.y][5 + f.z] = 0;
            FindNeighbors(&probe);
            EXPECT_EQ(probe.free_count, 1);
            for (int k = 0; k < 6; k++)
                if (probe.neighbor_free[k]) by_direction[k] = f;
        }
        return by_direction;
    }();
    return found.at(d);
}

// Display lists standing in for the stored models: each only reports its name in feedback.
enum { VALVE = 1, BOLTS, BETWEEN, ELBOW_BOLTS, ELBOW_COINS, HEAD, FACE, DIAL, CONNECTOR };

struct V3 {
    double x, y, z;
};
V3 operator-(V3 a, V3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
double dot(V3 a, V3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
double len(V3 a) {
    return std::sqrt(dot(a, a));
}
V3 cell(int x, int y, int z) {
    float p[3];
    cell_position(x, y, z, p);
    return {p[0], p[1], p[2]};
}
V3 dir_vec(int d) {
    const Step &o = step_of(d);
    return {double(o.x), double(o.y), double(o.z)};
}

ModeContext &mode() {
    static ModeContext mi = unmapped_gl_mode(600, 480);
    return mi;
}

struct Setup {
    int count = 1, cycles = 10, size = 1000, factory = 0;
    int tight = 0, mono = 0, db = 0;
};

// Starts the scene afresh with a fixed seed, and a projection under which feedback gives
// window coordinates that map straight back to model space. Null, after a failure, when the
// scene has no state or no GL context.
PipesState *start(const Setup &s, uint32_t seed_value = 7) {
    ModeContext &mi = mode();
    if (!display_of(mi)) return nullptr;
    release_pipes(&mi); // and the context of the start before
    vandle_destroy_context(&mi);
    mi.count = s.count;
    mi.cycles = s.cycles;
    mi.size = s.size;
    mi.show_fps = 0;
    factory = 0, fisheye = 1, rotatepipes = 0, dbuf_p = s.db;
    tightturns = s.tight;
    mi.mono = s.mono;
    seed(seed_value);
    init_pipes(&mi);
    PipesState *pp = pipes_of(&mi);
    if (!pp || !pp->gl_context) {
        ADD_FAILURE() << "init_pipes made no state or no GL context";
        return nullptr;
    }
    factory = s.factory;
    GLuint *lists[] = {&pp->valve_list,       &pp->bolts_list,       &pp->pipe_between_bolts_list,
                       &pp->elbow_bolts_list, &pp->elbow_coins_list, &pp->guage_head_list,
                       &pp->guage_face_list,  &pp->guage_dial_list,  &pp->guage_connector_list};
    for (int i = 0; i < 9; i++) {
        *lists[i] = glGenLists(1);
        glNewList(*lists[i], GL_COMPILE);
        glPassThrough(float(i + 1));
        glEndList();
    }
    glViewport(0, 0, 2, 2);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-3, 3, -3, 3, 0, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    return pp;
}

// What one drawing emitted: polygons in model coordinates and the stand-in lists called.
struct Drawn {
    std::vector<std::vector<V3>> polys;
    std::vector<int> marks;
};

// What one drawing emitted, in window coordinates as feedback gives them (x and y in pixels
// from the bottom left, z the depth from 0 to 1).
Drawn window_feedback(const std::function<void()> &draw) {
    static std::vector<GLfloat> buf(1 << 22);
    glFeedbackBuffer(GLsizei(buf.size()), GL_3D, buf.data());
    glRenderMode(GL_FEEDBACK);
    draw();
    int n = glRenderMode(GL_RENDER);
    EXPECT_GE(n, 0) << "feedback buffer overflow";
    Drawn d;
    for (int i = 0; i < n;) {
        int token = int(buf[i++]);
        if (token == GL_PASS_THROUGH_TOKEN) {
            d.marks.push_back(int(buf[i++]));
        } else if (token == GL_POLYGON_TOKEN) {
            int count = int(buf[i++]);
            std::vector<V3> poly;
            for (int k = 0; k < count; k++, i += 3)
                poly.push_back({buf[i], buf[i + 1], buf[i + 2]});
            d.polys.push_back(poly);
        } else if (token == GL_LINE_TOKEN || token == GL_LINE_RESET_TOKEN) {
            i += 6;
        } else {
            i += 3; // point, bitmap, pixel tokens: one vertex
        }
    }
    return d;
}

// The same in model coordinates, under the projection that start() sets.
Drawn feedback(const std::function<void()> &draw) {
    Drawn d = window_feedback(draw);
    for (auto &poly : d.polys)
        for (V3 &v : poly) {
            V3 eye = {3.0 * (v.x - 1), 3.0 * (v.y - 1), -10.0 * v.z};
            v = {eye.x / 0.1, eye.y / 0.1, (eye.z + 3.8) / 0.1};
        }
    return d;
}

Drawn frame() {
    return feedback([] { draw_pipes(&mode()); });
}

bool on_sphere(const std::vector<V3> &poly, V3 centre, double radius) {
    for (V3 v : poly)
        if (std::fabs(len(v - centre) - radius) > 2e-3) return false;
    return true;
}

// Puts the head at (x, y, z) heading in direction d, every neighbour taken except those in
// the list of free directions.
void place_head(PipesState *pp, int x, int y, int z, int d, std::vector<int> free_dirs) {
    pp->x = x, pp->y = y, pp->z = z;
    pp->cells[x][y][z] = 1;
    for (int k = 0; k < 6; k++)
        pp->cells[x + step_of(k).x][y + step_of(k).y][z + step_of(k).z] = 1;
    for (int k : free_dirs)
        pp->cells[x + step_of(k).x][y + step_of(k).y][z + step_of(k).z] = 0;
    pp->direction = d;
    pp->last_direction = d;
}

TEST(PipesGrid, FreshScreenfulHasItsShellTaken) {
    PipesState *pp = start({});
    ASSERT_TRUE(pp);
    int shell = 0, taken_inside = 0, free_inside = 0;
    for (int x = 0; x < GRID_X; x++)
        for (int y = 0; y < GRID_Y; y++)
            for (int z = 0; z < GRID_Z; z++) {
                bool edge = x == 0 || x == 32 || y == 0 || y == 24 || z == 0 || z == 32;
                if (edge)
                    shell += pp->cells[x][y][z];
                else if (pp->cells[x][y][z])
                    taken_inside++;
                else
                    free_inside++;
            }
    EXPECT_EQ(shell, 5122);
    EXPECT_EQ(taken_inside, 1); // the first pipe's start cell
    EXPECT_EQ(free_inside + taken_inside, 22103);
}

TEST(PipesGrid, CellPositions) {
    struct Case {
        double x, y, z, px, py, pz;
    };
    const Case cases[] = {
        {16, 12, 16, 0, 0, 0},          {17, 12, 16, 4.0 / 3, 0, 0},
        {16.5, 12, 16, 2.0 / 3, 0, 0},  {1, 1, 1, -20, -44.0 / 3, -20},
        {31, 23, 31, 20, 44.0 / 3, 20}, {16, 12.5, 15.5, 0, 2.0 / 3, -2.0 / 3},
    };
    for (const Case &c : cases) {
        float p[3];
        cell_position(c.x, c.y, c.z, p);
        EXPECT_FLOAT_EQ(p[0], float(c.px)) << c.x;
        EXPECT_FLOAT_EQ(p[1], float(c.py)) << c.y;
        EXPECT_FLOAT_EQ(p[2], float(c.pz)) << c.z;
    }
}

TEST(PipesGrowth, NeighboursAndTheirChoice) {
    PipesState *pp = start({});
    ASSERT_TRUE(pp);
    place_head(pp, 5, 5, 5, DIR_LEFT, {DIR_DOWN, DIR_LEFT, DIR_NEAR});
    FindNeighbors(pipes_of(&mode()));
    EXPECT_EQ(std::vector<int>(pp->neighbor_free, pp->neighbor_free + 6),
              (std::vector<int>{0, 1, 1, 0, 1, 0}));
    EXPECT_EQ(pp->free_count, 3);
    std::set<int> chosen;
    for (int i = 0; i < 60; i++) {
        int mark = ya_state.i1;
        chosen.insert(SelectNeighbor(pipes_of(&mode())));
        EXPECT_EQ(draws_since(mark), 1);
    }
    EXPECT_EQ(chosen, (std::set<int>{DIR_DOWN, DIR_LEFT, DIR_NEAR}));
}

TEST(PipesGrowth, StartCellIsFreeWithAFreeNeighbour) {
    PipesState *pp = start({});
    ASSERT_TRUE(pp);
    for (int i = 0; i < 40; i++) {
        static int before[GRID_X][GRID_Y][GRID_Z];
        memcpy(before, pp->cells, sizeof before);
        pinit(&mode(), 0);
        int x = pp->x, y = pp->y, z = pp->z;
        ASSERT_TRUE(x >= 1 && x <= 31 && y >= 1 && y <= 23 && z >= 1 && z <= 31);
        EXPECT_EQ(before[x][y][z], 0);
        EXPECT_EQ(pp->cells[x][y][z], 1);
        int d = pp->direction;
        EXPECT_EQ(before[x + step_of(d).x][y + step_of(d).y][z + step_of(d).z], 0);
        EXPECT_EQ(pp->last_direction, -1);
        EXPECT_EQ(pp->steps, 0);
    }

    // Only one pair of neighbouring free cells is left: the pipe starts in one of them.
    for (int x = 1; x < 32; x++)
        for (int y = 1; y < 24; y++)
            for (int z = 1; z < 32; z++)
                pp->cells[x][y][z] = 1;
    pp->cells[5][5][5] = 0; // free, but boxed in
    pp->cells[20][10][20] = pp->cells[21][10][20] = 0;
    pinit(&mode(), 0);
    EXPECT_EQ(pp->y, 10);
    EXPECT_TRUE(pp->x == 20 || pp->x == 21);
    EXPECT_EQ(pp->direction, pp->x == 20 ? DIR_RIGHT : DIR_LEFT);
    EXPECT_EQ(pp->pipe_number, 1);
}

// The turn about the vertical axis, in degrees, at which the next frame is seen where the
// scene is turned: that frame drawn with the turn and without it, from the same state, vertex
// for vertex. The state is left as it was.
double seen_turn() {
    PipesState *pp = pipes_of(&mode());
    static PipesState saved;
    saved = *pp;
    const YaRandomState random = ya_state;
    glDisable(GL_CULL_FACE); // the same faces, turned or not
    rotatepipes = 0;
    Drawn flat = frame();
    *pp = saved, ya_state = random;
    rotatepipes = 1;
    Drawn turned = frame();
    *pp = saved, ya_state = random;
    rotatepipes = 0;
    glEnable(GL_CULL_FACE);
    EXPECT_EQ(flat.polys.size(), turned.polys.size());
    EXPECT_GT(flat.polys.size(), 0u);
    double cross = 0, along = 0; // about the vertical axis, from the flat vertex to the turned
    for (size_t i = 0; i < flat.polys.size() && i < turned.polys.size(); i++)
        for (size_t k = 0; k < flat.polys[i].size() && k < turned.polys[i].size(); k++) {
            V3 p = flat.polys[i][k], q = turned.polys[i][k];
            cross += p.z * q.x - p.x * q.z;
            along += p.x * q.x + p.z * q.z;
        }
    return std::atan2(cross, along) * 180 / M_PI;
}

// Each new screenful is seen turned 10 degrees further about the vertical axis than the one
// before, or by that less a quarter turn, which shows the square grid the same way.
void expect_turned_ten_degrees(double before, double after) {
    EXPECT_NEAR(std::remainder(after - before - 10, 90), 0, 0.01) << before << " -> " << after;
}

TEST(PipesGrowth, NoStartCellLeftBeginsANewScreenful) {
    PipesState *pp = start({});
    ASSERT_TRUE(pp);
    pinit(&mode(), 0);
    pp->pipe_number = 4;
    double turn = seen_turn();
    for (int x = 1; x < 32; x++)
        for (int y = 1; y < 24; y++)
            for (int z = 1; z < 32; z++)
                pp->cells[x][y][z] = 1;
    pinit(&mode(), 0);
    EXPECT_EQ(pp->pipe_number, 1);
    int taken = 0, uses = 0;
    for (int x = 1; x < 32; x++)
        for (int y = 1; y < 24; y++)
            for (int z = 1; z < 32; z++)
                taken += pp->cells[x][y][z];
    for (int u : pp->color_uses)
        uses += u;
    EXPECT_EQ(taken, 1);
    EXPECT_EQ(uses, 1);
    expect_turned_ten_degrees(turn, seen_turn());
}

TEST(PipesGrowth, ColoursOfTheFirstSevenPipes) {
    const float *palette[] = {MaterialRed,    MaterialGreen,   MaterialBlue, MaterialCyan,
                              MaterialYellow, MaterialMagenta, MaterialWhite};
    for (int mono : {0, 1}) {
        SCOPED_TRACE(mono);
        PipesState *pp = start({.mono = mono});
        ASSERT_TRUE(pp);
        std::set<const float *> seen = {pp->material};
        for (int i = 1; i < 7; i++) {
            pinit(&mode(), 0);
            seen.insert(pp->material);
        }
        if (mono) {
            EXPECT_EQ(seen, (std::set<const float *>{MaterialGray}));
        } else {
            EXPECT_EQ(seen, std::set<const float *>(palette, palette + 7));
        }
    }
    mode().mono = 0;
}

TEST(PipesGrowth, BlockedWayAheadTurns) {
    for (int d = 0; d < 6; d++) {
        SCOPED_TRACE(d);
        PipesState *pp = start({});
        ASSERT_TRUE(pp);
        int back = d ^ 1;
        std::vector<int> open;
        for (int k = 0; k < 6; k++)
            if (k != d && k != back) open.push_back(k);
        place_head(pp, 16, 12, 16, d, open);
        pp->steps = 3;
        pp->steps_since_turn = 3;
        frame();
        EXPECT_NE(pp->direction, d);
        EXPECT_NE(pp->direction, back);
        EXPECT_EQ(pp->last_direction, d);
        EXPECT_EQ(pp->steps, 4);
        EXPECT_EQ(pp->steps_since_turn, 4);
        int nd = pp->direction;
        EXPECT_EQ(pp->x, 16 + step_of(nd).x);
        EXPECT_EQ(pp->y, 12 + step_of(nd).y);
        EXPECT_EQ(pp->z, 16 + step_of(nd).z);
    }
}

TEST(PipesGrowth, BoxedInPipeEndsWithABall) {
    PipesState *pp = start({});
    ASSERT_TRUE(pp);
    place_head(pp, 16, 12, 16, DIR_UP, {});
    pp->steps = 7;
    Drawn d = frame();
    ASSERT_FALSE(d.polys.empty());
    for (const auto &poly : d.polys)
        EXPECT_TRUE(on_sphere(poly, cell(16, 12, 16), 0.6));
    EXPECT_EQ(pp->pipe_number, 2);
    EXPECT_EQ(pp->steps, 0);
    EXPECT_EQ(pp->last_direction, -1);
}

TEST(PipesGrowth, StepLimitTenGivesElevenSteps) {
    PipesState *pp = start({.size = 5});
    ASSERT_TRUE(pp);
    ASSERT_EQ(pp->max_steps, 10);
    for (int f = 1; f <= 11; f++) {
        frame();
        ASSERT_EQ(pp->steps, f);
        ASSERT_EQ(pp->pipe_number, 1);
    }
    frame();
    EXPECT_EQ(pp->pipe_number, 2);
    EXPECT_EQ(pp->steps, 0);
}

TEST(PipesGrowth, FirstStepNeverTurnsNorCarriesAFitting) {
    PipesState *pp = start({.factory = 100});
    ASSERT_TRUE(pp);
    for (int i = 0; i < 30; i++) {
        pinit(&mode(), 0);
        int d = pp->direction, mark = ya_state.i1;
        Drawn drawn = frame();
        EXPECT_EQ(draws_since(mark), 0);
        EXPECT_TRUE(drawn.marks.empty());
        EXPECT_EQ(pp->direction, d);
        EXPECT_EQ(pp->steps, 1);
    }
}

// Runs frames, calling check with the state before each frame that takes a step.
void run_steps(int frames,
               const std::function<void(const PipesState &, const Drawn &, int)> &check) {
    PipesState *pp = pipes_of(&mode());
    for (int f = 0; f < frames; f++) {
        PipesState before = *pp;
        int mark = ya_state.i1;
        Drawn d = frame();
        if (pp->pipe_number != before.pipe_number || pp->steps == 0) continue; // pipe ended
        check(before, d, draws_since(mark));
    }
}

V3 centroid(std::vector<std::vector<V3>>::const_iterator begin,
            std::vector<std::vector<V3>>::const_iterator end) {
    V3 sum = {0, 0, 0};
    int n = 0;
    for (auto poly = begin; poly != end; ++poly)
        for (V3 v : *poly)
            sum = {sum.x + v.x, sum.y + v.y, sum.z + v.z}, n++;
    return n ? V3{sum.x / n, sum.y / n, sum.z / n} : sum;
}

// The cells taken now that were free before.
std::vector<std::vector<int>> newly_taken(const PipesState &before, const PipesState &after) {
    std::vector<std::vector<int>> cells;
    for (int x = 0; x < GRID_X; x++)
        for (int y = 0; y < GRID_Y; y++)
            for (int z = 0; z < GRID_Z; z++)
                if (!before.cells[x][y][z] && after.cells[x][y][z]) cells.push_back({x, y, z});
    return cells;
}

// A step from the middle of an empty screenful, seen through the scene's own view: the head
// goes one cell, to the neighbour the grid marks taken, and keeps the direction it had; the
// tube that joins the two cells lies from the head's cell right, left, up, down, nearer or
// farther on the screen, as the direction is named, and not along the other axes.
TEST(PipesGrowth, EachDirectionGoesOneCellTheWayItIsNamedOnTheScreen) {
    // clang-format off
    /* direction  right up  nearer: how the joining tube lies from the head's cell */
    struct Case { int direction, right, up, nearer; };
    const Case cases[] = {
        {DIR_UP,     0,   1,  0},
        {DIR_DOWN,   0,  -1,  0},
        {DIR_LEFT,  -1,   0,  0},
        {DIR_RIGHT,  1,   0,  0},
        {DIR_NEAR,   0,   0,  1},
        {DIR_FAR,    0,   0, -1},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.direction);
        PipesState *pp = start({});
        ASSERT_TRUE(pp);
        for (int x = 1; x < GRID_X - 1; x++)
            for (int y = 1; y < GRID_Y - 1; y++)
                for (int z = 1; z < GRID_Z - 1; z++)
                    pp->cells[x][y][z] = 0;
        pp->x = 16, pp->y = 12, pp->z = 16;
        pp->cells[16][12][16] = 1;
        pp->direction = pp->last_direction = c.direction;
        pp->steps = pp->steps_since_turn = 0; // a first step goes straight on
        static PipesState before;
        before = *pp;
        reshape_pipes(&mode(), 600, 480);
        glDisable(GL_CULL_FACE);
        Drawn d = window_feedback([] { draw_pipes(&mode()); });

        std::vector<std::vector<int>> taken = newly_taken(before, *pp);
        ASSERT_EQ(taken.size(), 1u);
        EXPECT_EQ(taken[0], (std::vector<int>{pp->x, pp->y, pp->z}));
        EXPECT_EQ(std::abs(pp->x - 16) + std::abs(pp->y - 12) + std::abs(pp->z - 16), 1);
        EXPECT_EQ(pp->direction, c.direction);

        // Two tubes of the same size: at the head's cell, and joining it to the next.
        ASSERT_FALSE(d.polys.empty());
        size_t half = d.polys.size() / 2;
        V3 at = centroid(d.polys.begin(), d.polys.begin() + half);
        V3 joining = centroid(d.polys.begin() + half, d.polys.end());
        double right = joining.x - at.x, up = joining.y - at.y, nearer = at.z - joining.z;
        // A half cell is about 7 pixels on the screen, and 5e-4 of the depth.
        if (c.right)
            EXPECT_GT(right * c.right, 4);
        else
            EXPECT_LT(std::fabs(right), 0.5);
        if (c.up)
            EXPECT_GT(up * c.up, 4);
        else
            EXPECT_LT(std::fabs(up), 0.5);
        if (c.nearer)
            EXPECT_GT(nearer * c.nearer, 2e-4);
        else
            EXPECT_LT(std::fabs(nearer), 2e-5);
    }
}

// Step after step the head goes one cell, to the one cell newly taken in the grid, the way of
// the direction it then reports; the tube that joins the two cells lies between them, along
// the line from one to the other, and a straight piece lies at the cell it left.
TEST(PipesGrowth, PiecesLieWhereTheGridSaysTheHeadWent) {
    PipesState *pp = start({.count = 3, .factory = 0});
    ASSERT_TRUE(pp);
    glDisable(GL_CULL_FACE);
    size_t tube = feedback([] {
                      glPushMatrix();
                      glTranslatef(0, 0, -3.8f); // all of it within the view
                      MakeTube(DIR_UP);
                      glPopMatrix();
                  }).polys.size();
    ASSERT_GT(tube, 10u);
    // Every corner of a tube of radius 1/3 from -1/3 to 1/3 along the axis through centre.
    auto is_tube = [](auto begin, auto end, V3 centre, V3 axis) {
        double lowest = 1, highest = -1;
        for (auto poly = begin; poly != end; ++poly)
            for (V3 v : *poly) {
                double along = dot(v - centre, axis);
                V3 off = {v.x - centre.x - along * axis.x, v.y - centre.y - along * axis.y,
                          v.z - centre.z - along * axis.z};
                if (std::fabs(len(off) - 1.0 / 3) > 2e-3) return false;
                lowest = std::min(lowest, along), highest = std::max(highest, along);
            }
        return std::fabs(lowest + 1.0 / 3) < 2e-3 && std::fabs(highest - 1.0 / 3) < 2e-3;
    };
    static PipesState before;
    int steps = 0, straight = 0;
    for (int f = 0; f < 400; f++) {
        before = *pp;
        glDisable(GL_CULL_FACE); // each new pipe turns it on
        Drawn d = frame();
        if (pp->pipe_number != before.pipe_number || pp->steps == 0) continue; // pipe ended
        SCOPED_TRACE(f);
        std::vector<std::vector<int>> taken = newly_taken(before, *pp);
        ASSERT_EQ(taken.size(), 1u);
        ASSERT_EQ(taken[0], (std::vector<int>{pp->x, pp->y, pp->z}));
        const Step &o = step_of(pp->direction);
        ASSERT_EQ(std::vector<int>({pp->x - before.x, pp->y - before.y, pp->z - before.z}),
                  std::vector<int>({o.x, o.y, o.z}));
        ASSERT_GE(d.polys.size(), tube);
        V3 from = cell(before.x, before.y, before.z), to = cell(pp->x, pp->y, pp->z);
        V3 axis = {(to.x - from.x) * 0.75, (to.y - from.y) * 0.75, (to.z - from.z) * 0.75};
        V3 mid = {(from.x + to.x) / 2, (from.y + to.y) / 2, (from.z + to.z) / 2};
        EXPECT_TRUE(is_tube(d.polys.end() - tube, d.polys.end(), mid, axis));
        if (pp->direction == before.direction) { // after the start ball, on a first step
            ASSERT_GE(d.polys.size(), 2 * tube);
            EXPECT_TRUE(is_tube(d.polys.end() - 2 * tube, d.polys.end() - tube, from, axis));
            straight++;
        }
        steps++;
    }
    EXPECT_GT(steps, 300);
    EXPECT_GT(straight, 200);
}

TEST(PipesFittings, FactoryZeroDrawsNoFittingsNorBolts) {
    ASSERT_TRUE(start({.count = 2, .factory = 0}));
    int frames = 0;
    run_steps(500, [&](const PipesState &, const Drawn &d, int) {
        EXPECT_TRUE(d.marks.empty());
        frames++;
    });
    EXPECT_GT(frames, 400);
}

TEST(PipesFittings, FactoryHundredFitsEveryLaterStraightPiece) {
    PipesState *pp = start({.count = 3, .factory = 100});
    ASSERT_TRUE(pp);
    const std::vector<int> valve = {BETWEEN, BOLTS, VALVE};
    const std::vector<int> gauge = {BETWEEN, BOLTS, CONNECTOR, DIAL, HEAD, FACE};
    int valves = 0, gauges = 0, plain_vertical = 0;
    run_steps(800, [&](const PipesState &b, const Drawn &d, int) {
        bool straight = pp->direction == b.direction;
        if (!straight || b.steps == 0) return;
        bool vertical = b.direction == DIR_UP || b.direction == DIR_DOWN;
        bool above_free = b.cells[b.x][b.y + 1][b.z] == 0;
        if (d.marks == valve) {
            valves++;
        } else if (d.marks == gauge) {
            gauges++;
            EXPECT_FALSE(vertical);
            EXPECT_EQ(pp->cells[b.x][b.y + 1][b.z], 1); // the gauge took the cell above
        } else {
            EXPECT_TRUE(d.marks.empty());
            EXPECT_TRUE(vertical || !above_free); // a gauge that could not be placed
            plain_vertical += vertical;
        }
    });
    EXPECT_GT(valves, 20);
    EXPECT_GT(gauges, 20);
    EXPECT_GT(plain_vertical, 0);
}

TEST(PipesFittings, GaugeTakesTheCellAbove) {
    struct Case {
        int direction;
        bool above_free;
        int placed;
    };
    const Case cases[] = {{DIR_UP, true, 0},
                          {DIR_DOWN, true, 0},
                          {DIR_LEFT, true, 1},
                          {DIR_NEAR, true, 1},
                          {DIR_RIGHT, false, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.direction);
        PipesState *pp = start({.factory = 100});
        ASSERT_TRUE(pp);
        std::vector<int> open = {DIR_LEFT, DIR_RIGHT, DIR_NEAR, DIR_FAR};
        if (c.above_free) open.push_back(DIR_UP);
        place_head(pp, 16, 12, 16, c.direction, open);
        FindNeighbors(pipes_of(&mode()));
        int placed = -1;
        Drawn d = feedback([&] { placed = MakeGuage(&mode(), c.direction); });
        EXPECT_EQ(placed, c.placed);
        EXPECT_EQ(pp->cells[16][13][16], c.placed || !c.above_free ? 1 : 0);
        if (c.placed)
            EXPECT_EQ(d.marks, (std::vector<int>{BETWEEN, BOLTS, CONNECTOR, DIAL, HEAD, FACE}));
        else
            EXPECT_TRUE(d.marks.empty());
    }
}

// What the valve's wheel came out as: where its axis (+x of the stored wheel) points, and
// the colour it was lit in, told by a point that the stand-in wheel draws facing light 0.
struct Wheel {
    V3 points;
    const float *colour;
};
Wheel draw_valve(int direction) {
    PipesState *pp = pipes_of(&mode());
    glNewList(pp->valve_list, GL_COMPILE);
    glPushMatrix();
    glLoadIdentity();
    glNormal3f(1, 1, 1);
    glBegin(GL_POINTS);
    glVertex3f(0, 0, -1);
    glEnd();
    glPopMatrix();
    glBegin(GL_POINTS);
    glVertex3f(1, 0, 0);
    glEnd();
    glEndList();
    static std::vector<GLfloat> buf(1 << 12);
    glFeedbackBuffer(GLsizei(buf.size()), GL_3D_COLOR, buf.data());
    glRenderMode(GL_FEEDBACK);
    glPushMatrix();
    glTranslatef(0, 0, -3.8f);
    glScalef(0.1f, 0.1f, 0.1f);
    MakeValve(&mode(), direction);
    glPopMatrix();
    int n = glRenderMode(GL_RENDER);
    std::vector<const GLfloat *> points;
    for (int i = 0; i < n;) {
        int token = int(buf[i++]);
        if (token == GL_POINT_TOKEN)
            points.push_back(&buf[i]), i += 7;
        else if (token == GL_PASS_THROUGH_TOKEN)
            i++;
        else
            ADD_FAILURE() << "token " << token;
    }
    EXPECT_EQ(points.size(), 2u);
    if (points.size() != 2) return {{0, 0, 0}, nullptr};
    const GLfloat *c = points[0] + 3, *p = points[1];
    auto near = [](float a, float b) { return std::fabs(a - b) < 0.05; };
    const float *colour = nullptr;
    if (near(c[0], c[2]) && near(c[1], c[2]))
        colour = MaterialGray;
    else if (c[0] - c[2] > 0.3 && near(c[1], c[2]))
        colour = MaterialRed;
    else if (c[0] - c[2] > 0.3 && c[1] - c[2] > 0.3)
        colour = MaterialYellow;
    else if (c[2] - c[0] > 0.3 && near(c[0], c[1]))
        colour = MaterialBlue;
    V3 at = {std::round(3 * (p[0] - 1) / 0.1), std::round(3 * (p[1] - 1) / 0.1),
             std::round((-10 * p[2] + 3.8) / 0.1)};
    return {at, colour};
}

TEST(PipesFittings, ValveWheelFacesTheViewerInAColourNotThePipes) {
    // clang-format off
    /* pipe colour        mono  wheel colours by the colour draw */
    struct Case { const float *pipe; int mono; std::vector<const float *> wheels; };
    const Case cases[] = {
        {MaterialRed,     0,    {MaterialBlue, MaterialYellow}},
        {MaterialBlue,    0,    {MaterialYellow, MaterialRed}},
        {MaterialYellow,  0,    {MaterialRed, MaterialBlue}},
        {MaterialGreen,   0,    {MaterialRed, MaterialBlue, MaterialYellow}},
        {MaterialWhite,   0,    {MaterialRed, MaterialBlue, MaterialYellow}},
        {MaterialGray,    1,    {}},
    };
    /* wheel axes           for directions up and down, left and right, near and far */
    const std::set<std::vector<int>> axes[3] = {
        {{1, 0, 0}, {0, 0, 1}, {-1, 0, 0}},
        {{0, -1, 0}, {0, 0, 1}, {0, 1, 0}},
        {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}},
    };
    // clang-format on
    for (const Case &c : cases) {
        ASSERT_TRUE(start({.factory = 1, .mono = c.mono}));
        PipesState *pp = pipes_of(&mode());
        pp->material = c.pipe;
        for (int d = 0; d < 6; d++) {
            SCOPED_TRACE(testing::Message() << "colour " << c.wheels.size() << " direction " << d);
            std::set<std::vector<int>> seen;
            for (int i = 0; i < 40; i++) {
                YaRandomState before = ya_state;
                ya_random(); // the wheel's turn about the pipe
                unsigned draw = c.mono ? 0 : (ya_random() & 0x7fffffff) % c.wheels.size();
                ya_state = before;
                int mark = ya_state.i1;
                Wheel w = draw_valve(d);
                EXPECT_EQ(draws_since(mark), c.mono ? 2 : 3);
                EXPECT_EQ(w.colour, c.mono ? MaterialGray : c.wheels[draw]);
                seen.insert({int(w.points.x), int(w.points.y), int(w.points.z)});
            }
            EXPECT_EQ(seen, axes[d / 2]);
        }
    }
    mode().mono = 0;
}

TEST(PipesSteering, TightTurnsTryATurnOnAFifthOfSteps) {
    for (int tight : {0, 1}) {
        SCOPED_TRACE(tight);
        ASSERT_TRUE(start({.count = 1, .tight = tight}));
        int steps = 0, turns = 0;
        PipesState *pp = pipes_of(&mode());
        run_steps(1500, [&](const PipesState &b, const Drawn &, int draws) {
            int d = b.direction;
            const Step &o = step_of(d);
            bool ahead_free = b.cells[b.x + o.x][b.y + o.y][b.z + o.z] == 0;
            if (!ahead_free || b.steps == 0) return;
            // The steering draws one number (tight) or two; a tried turn draws one more, and
            // a straight piece one for the fitting chance.
            int base = tight ? 1 : 2;
            bool straight = pp->direction == d;
            bool tried = !straight || draws == base + 2;
            EXPECT_EQ(draws, base + tried + straight);
            steps++;
            turns += tried;
        });
        ASSERT_GT(steps, 1000);
        if (tight) {
            EXPECT_GT(turns, steps * 0.14);
            EXPECT_LT(turns, steps * 0.26);
        }
    }
}

// The piece drawn where the head turns: 1 ball, 2 bolted bend, 3 plain bend.
int bend_style_drawn(PipesState *pp) {
    frame(); // the pipe's first step
    int d = pp->direction;
    V3 at = cell(pp->x, pp->y, pp->z);
    pp->cells[pp->x + step_of(d).x][pp->y + step_of(d).y][pp->z + step_of(d).z] = 1;
    Drawn drawn = frame();
    EXPECT_NE(pp->direction, d);
    if (on_sphere(drawn.polys.at(0), at, 0.5)) return 1;
    for (int m : drawn.marks)
        if (m == ELBOW_COINS) return 2;
    return 3;
}

TEST(PipesSteering, JointStyleFourCyclesPerPipeAndScreenful) {
    PipesState *pp = start({.count = 4, .cycles = 4, .factory = 1});
    ASSERT_TRUE(pp);
    std::vector<int> styles;
    for (int pipe = 1; pipe <= 4; pipe++) {
        ASSERT_EQ(pp->pipe_number, pipe);
        styles.push_back(bend_style_drawn(pp));
        pp->steps = pp->max_steps + 1;
        mode().show_fps = pipe == 4; // skips the pause before the next screenful
        frame();
        mode().show_fps = 0;
    }
    EXPECT_EQ(pp->pipe_number, 1);
    styles.push_back(bend_style_drawn(pp));
    EXPECT_EQ(styles, (std::vector<int>{1, 2, 3, 1, 1}));
}

TEST(PipesEntry, CountCyclesAndSizeOutOfRange) {
    struct Case {
        int count, cycles, size, style, per_screen, max_steps;
    };
    const Case cases[] = {
        {0, 11, 5, 0, 5, 10}, {4, 10, 5000, 4, 10, 1000}, {5, 0, 500, 0, 5, 500},
        {1, 1, 10, 1, 1, 10}, {3, -2, 1000, 3, 5, 1000},  {-1, 7, 9, 0, 7, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        std::set<int> styles;
        for (uint32_t s = 1; s <= 12; s++) {
            PipesState *pp = start({.count = c.count, .cycles = c.cycles, .size = c.size}, s);
            ASSERT_TRUE(pp);
            EXPECT_EQ(pp->pipes_per_screen, c.per_screen);
            EXPECT_EQ(pp->max_steps, c.max_steps);
            styles.insert(pp->joint_style);
        }
        if (c.style) {
            EXPECT_EQ(styles, std::set<int>{c.style});
        } else {
            EXPECT_GT(styles.size(), 1u); // chosen at random
            for (int s : styles)
                EXPECT_TRUE(s >= 1 && s <= 3);
        }
    }
}

// The points where a plane through centre with normal axis cuts the polygons.
std::vector<V3> cut(const std::vector<std::vector<V3>> &polys, V3 centre, V3 axis) {
    std::vector<V3> points;
    for (const auto &poly : polys)
        for (size_t i = 0; i < poly.size(); i++) {
            V3 a = poly[i], b = poly[(i + 1) % poly.size()];
            double da = dot(a - centre, axis), db = dot(b - centre, axis);
            if (std::fabs(da) < 1e-5)
                points.push_back(a);
            else if (da * db < 0 && std::fabs(db) >= 1e-5) {
                double t = da / (da - db);
                points.push_back(
                    {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)});
            }
        }
    return points;
}

// The end of a tube piece nearest to point p: the centre and the radius of its rim.
struct Rim {
    V3 centre;
    double radius;
};
Rim nearest_rim(const std::vector<std::vector<V3>> &polys, V3 p, V3 axis) {
    double nearest = 1e9;
    for (const auto &poly : polys)
        for (V3 v : poly)
            nearest = std::min(nearest, std::fabs(dot(v - p, axis)));
    V3 sum = {0, 0, 0};
    std::vector<V3> rim;
    for (const auto &poly : polys)
        for (V3 v : poly)
            if (std::fabs(std::fabs(dot(v - p, axis)) - nearest) < 1e-4) rim.push_back(v);
    for (V3 v : rim)
        sum = {sum.x + v.x, sum.y + v.y, sum.z + v.z};
    V3 c = {sum.x / rim.size(), sum.y / rim.size(), sum.z / rim.size()};
    double r = 0;
    for (V3 v : rim)
        r += len(v - c) / rim.size();
    return {c, r};
}

// The bend's plane cut at a tube's rim is that rim, all the way round.
void expect_meets(const std::vector<std::vector<V3>> &bend, Rim rim, V3 axis) {
    std::vector<V3> points = cut(bend, rim.centre, axis);
    ASSERT_GT(points.size(), 20u);
    std::set<int> sectors;
    V3 u = std::fabs(axis.x) > 0.5 ? V3{0, 1, 0} : V3{1, 0, 0};
    V3 w = {axis.y * u.z - axis.z * u.y, axis.z * u.x - axis.x * u.z, axis.x * u.y - axis.y * u.x};
    for (V3 p : points) {
        EXPECT_NEAR(len(p - rim.centre), rim.radius, 0.012);
        double angle = std::atan2(dot(p - rim.centre, w), dot(p - rim.centre, u));
        sectors.insert(int(std::floor((angle + M_PI) / (M_PI / 4))) % 8);
    }
    EXPECT_EQ(sectors.size(), 8u);
}

TEST(PipesBends, EveryBendMeetsBothTubes) {
    for (int old_dir = 0; old_dir < 6; old_dir++)
        for (int new_dir = 0; new_dir < 6; new_dir++) {
            if (new_dir == old_dir || new_dir == (old_dir ^ 1)) continue;
            SCOPED_TRACE(testing::Message() << old_dir << " -> " << new_dir);
            PipesState *pp = start({.count = 3});
            ASSERT_TRUE(pp);
            glDisable(GL_CULL_FACE);
            int cx = 16, cy = 12, cz = 16;
            const Step &o = step_of(old_dir);
            // The cell before: its only way on is into the bend's cell.
            place_head(pp, cx - o.x, cy - o.y, cz - o.z, old_dir, {old_dir});
            pp->steps = 3;
            pp->steps_since_turn = 0;
            pp->cells[cx][cy][cz] = 0;
            Drawn in = frame();
            ASSERT_EQ(pp->x, cx);
            place_head(pp, cx, cy, cz, old_dir, {new_dir});
            pp->last_direction = old_dir;
            Drawn through = frame();
            ASSERT_EQ(pp->direction, new_dir);

            V3 c = cell(cx, cy, cz), din = dir_vec(old_dir), dout = dir_vec(new_dir);
            // Two tube pieces came before; the connector after the bend is the same size.
            size_t tube = in.polys.size() / 2;
            std::vector<std::vector<V3>> incoming(in.polys.begin() + tube, in.polys.end());
            std::vector<std::vector<V3>> outgoing(through.polys.end() - tube, through.polys.end());
            std::vector<std::vector<V3>> bend(through.polys.begin(), through.polys.end() - tube);
            ASSERT_GT(bend.size(), 170u);
            Rim rim_in = nearest_rim(incoming, c, din), rim_out = nearest_rim(outgoing, c, dout);
            EXPECT_NEAR(rim_in.radius, 1.0 / 3, 1e-3);
            expect_meets(bend, rim_in, din);
            expect_meets(bend, rim_out, dout);
        }
}

// Feedback positions whose x is the object's own x, exactly: identity matrices and a
// viewport whose mapping adds nothing (Mesa rounds y and z on the way).
std::vector<float> exact_x(const std::function<void()> &draw) {
    glViewport(-1, -1, 2, 2);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_CULL_FACE);
    static std::vector<GLfloat> buf(1 << 20);
    glFeedbackBuffer(GLsizei(buf.size()), GL_3D, buf.data());
    glRenderMode(GL_FEEDBACK);
    draw();
    int n = glRenderMode(GL_RENDER);
    std::vector<float> xs;
    for (int i = 0; i < n;) {
        int token = int(buf[i++]), count = 1;
        if (token == GL_POLYGON_TOKEN) count = int(buf[i++]);
        if (token == GL_LINE_TOKEN || token == GL_LINE_RESET_TOKEN) count = 2;
        if (token == GL_PASS_THROUGH_TOKEN) count = 0, i++;
        for (int k = 0; k < count; k++, i += 3)
            xs.push_back(buf[i]);
    }
    return xs;
}

TEST(PipesBends, BendCornersLieOnTheTorusAtStepsOfOneTwentyFifthOfATurn) {
    ASSERT_TRUE(start({.count = 3}));
    // Each of x, y and z turned onto the x axis in a pass of its own: rotations by 90 degrees
    // about z and y add nothing measurable.
    auto turned = [](float angle, float ax, float ay, float az) {
        return exact_x([=] {
            glRotatef(angle, ax, ay, az);
            myElbow(&mode(), 0);
        });
    };
    std::vector<float> xs = turned(0, 0, 0, 1), ys = turned(-90, 0, 0, 1), zs = turned(90, 0, 1, 0);
    ASSERT_GT(xs.size(), 700u);
    ASSERT_EQ(ys.size(), xs.size());
    ASSERT_EQ(zs.size(), xs.size());
    // The corner for sweep step i and tube step j: the tube circle of radius 1/3, its centre
    // 1/3 from the z axis, swept clockwise about z from +x.
    auto corner = [](int i, int j) {
        long double s = i * 2 * M_PIl / 25, t = j * 2 * M_PIl / 25, r = (cosl(t) + 1) / 3;
        return V3{double(cosl(s) * r), double(-sinl(s) * r), double(sinl(t) / 3)};
    };
    std::set<std::pair<int, int>> seen;
    for (size_t k = 0; k < xs.size(); k++) {
        V3 p = {xs[k], ys[k], zs[k]};
        double near = 1e9;
        std::pair<int, int> best;
        for (int i = 0; i <= 7; i++)
            for (int j = 0; j < 25; j++)
                if (double d = len(p - corner(i, j)); d < near) near = d, best = {i, j};
        ASSERT_LT(near, 1e-6) << k << ": " << p.x << ", " << p.y << ", " << p.z;
        seen.insert(best);
    }
    // Seven steps along the sweep (eight rings of corners, to 100.8 degrees), 25 round the
    // tube; the ring at j = 25 is the one at j = 0.
    EXPECT_EQ(seen.size(), 8u * 25);
}

// A new size sets the viewport and the projection and leaves the screenful and its grid as they
// were; without a context it only records the size. (The clears of a new size, in every buffer
// the picture lives in, and the buffers that the steps after it draw into, are tested in
// test_pipes_show.cc.)
TEST(PipesEntry, ReshapeSetsTheProjectionAndKeepsTheScreenful) {
    PipesState *pp = start({});
    ASSERT_TRUE(pp);
    for (int i = 0; i < 20; i++)
        draw_pipes(&mode());
    PipesState before = *pp;
    reshape_pipes(&mode(), 600, 480);
    EXPECT_EQ(pp->width, 600);
    EXPECT_EQ(pp->height, 480);
    EXPECT_EQ(memcmp(before.cells, pp->cells, sizeof before.cells), 0) << "the grid changed";
    EXPECT_EQ(memcmp(before.color_uses, pp->color_uses, sizeof before.color_uses), 0);
    EXPECT_EQ(std::vector<int>({pp->pipe_number, pp->steps, pp->x, pp->y, pp->z, pp->direction}),
              std::vector<int>({before.pipe_number, before.steps, before.x, before.y, before.z,
                                before.direction}));
    EXPECT_EQ(pp->view_angle, before.view_angle);
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(std::vector<int>(vp, vp + 4), (std::vector<int>{0, 0, 600, 480}));
    float m[16];
    glGetFloatv(GL_PROJECTION_MATRIX, m);
    double f = 1 / std::tan(32.5 * M_PI / 180);
    const double want[16] = {f / 1.25,     0,  0, 0, 0,         f, 0, 0, 0, 0,
                             -20.1 / 19.9, -1, 0, 0, -4 / 19.9, 0};
    for (int i = 0; i < 16; i++)
        EXPECT_NEAR(m[i], want[i], 1e-5) << i;
    GLint mode_now;
    glGetIntegerv(GL_MATRIX_MODE, &mode_now);
    EXPECT_EQ(mode_now, GL_MODELVIEW);
}

TEST(PipesEntry, CallbacksWithoutAStateDoNothing) {
    ASSERT_TRUE(start({}));
    release_pipes(&mode());
    ASSERT_EQ(pipes_of(&mode()), nullptr);
    draw_pipes(&mode());
    reshape_pipes(&mode(), 100, 100);
    change_pipes(&mode());
    release_pipes(&mode());
    EXPECT_EQ(pipes_of(&mode()), nullptr);
}

// Through ten screenfuls, each seen turned 10 degrees further than the one before.
TEST(PipesEntry, ChangeStartsAFreshScreenful) {
    PipesState *pp = start({});
    ASSERT_TRUE(pp);
    for (int screenful = 0; screenful < 10; screenful++) {
        SCOPED_TRACE(screenful);
        for (int i = 0; i < 30; i++)
            frame();
        pp->pipe_number = 3;
        double turn = seen_turn();
        change_pipes(&mode());
        EXPECT_EQ(pp->pipe_number, 1);
        EXPECT_EQ(pp->steps, 0);
        EXPECT_EQ(pp->last_direction, -1);
        expect_turned_ten_degrees(turn, seen_turn());
    }
}

} // namespace
