// Growing the pipe system: start cells, colours, steering, bends, and one step per frame.
#include <GL/gl.h>

#include "modes/pipes.h"
#include "shell/fps.h"

// clang-format off
/* light data                       r     g     b     a */
static const float ambient0[]       = {0.4f, 0.4f, 0.4f, 1.0f};
static const float diffuse0[]       = {1.0f, 1.0f, 1.0f, 1.0f};
// The fourth component of 0 makes this a directional light, of which only the direction counts.
// The modelview matrix current when pinit runs turns that direction.
static const float position0[]      = {1.0f, 1.0f, 1.0f, 0.0f};
static const float ambient1[]       = {0.2f, 0.2f, 0.2f, 1.0f};
static const float diffuse1[]       = {0.5f, 0.5f, 0.5f, 1.0f};
static const float position1[]      = {-1.0f, -1.0f, 1.0f, 0.0f};
static const float lmodel_ambient[] = {0.5f, 0.5f, 0.5f, 1.0f};
static const float lmodel_twoside[] = {1.0f};
static const float front_shininess[] = {60.0f};
static const float front_specular[] = {0.7f, 0.7f, 0.7f, 1.0f};

/* step of each direction code   x   y   z */
static const int step[6][3] = {{ 0,  1,  0},  // DIR_UP
                               { 0, -1,  0},  // DIR_DOWN
                               {-1,  0,  0},  // DIR_LEFT
                               { 1,  0,  0},  // DIR_RIGHT
                               { 0,  0,  1},  // DIR_NEAR
                               { 0,  0, -1}}; // DIR_FAR

// Indexed in step with color_uses, so both need the same seven entries.
static const float *const pipe_colors[7] = {MaterialRed,    MaterialGreen,   MaterialBlue,
                                            MaterialCyan,   MaterialYellow,  MaterialMagenta,
                                            MaterialWhite};

// Where a bend goes for each pair of old and new direction: the offset from the cell in
// thirds of a unit, then up to two rotations applied in this order (axis 0 = none).
struct Bend {
    // One row serves two turns because a bend looks the same from either end: up then left (0, 2)
    // joins the cell's lower and left sides, and so does right then down (3, 1). Twelve rows thus
    // cover all 24 right-angled turns. Straight runs and reversals have no row.
    int old_a, new_a, old_b, new_b;
    int dx, dy, dz;
    float angle1;
    char axis1;
    float angle2;
    char axis2;
};
static const Bend bends[12] = {
    /* pairs        offset       rotations */
    {0, 2, 3, 1,  -1, -1,  0,  180, 'x',   0, 0},
    {0, 3, 2, 1,   1, -1,  0,  180, 'x', 180, 'y'},
    {0, 4, 5, 1,   0, -1,  1,   90, 'y', 180, 'x'},
    {0, 5, 4, 1,   0, -1, -1,   90, 'y', 180, 'z'},
    {1, 2, 3, 0,  -1,  1,  0,    0, 0,     0, 0},
    {1, 3, 2, 0,   1,  1,  0,  180, 'y',   0, 0},
    {1, 4, 5, 0,   0,  1,  1,   90, 'y',   0, 0},
    {1, 5, 4, 0,   0,  1, -1,  270, 'y',   0, 0},
    {2, 4, 5, 3,   1,  0,  1,  270, 'x', 180, 'z'},
    {2, 5, 4, 3,   1,  0, -1,  270, 'x', 180, 'y'},
    {3, 4, 5, 2,  -1,  0,  1,   90, 'x',   0, 0},
    {3, 5, 4, 2,  -1,  0, -1,  270, 'x',   0, 0},
};
// clang-format on

static void rotate_about(float angle, char axis) {
    // The comparisons give 1 for the named axis and 0 for the others, which makes the unit vector
    // glRotatef wants.
    if (axis) glRotatef(angle, axis == 'x', axis == 'y', axis == 'z');
}

static void translate_to_cell(const PipesState *pp) {
    float pos[3];
    cell_position(pp->x, pp->y, pp->z, pos);
    glTranslatef(pos[0], pos[1], pos[2]);
}

static void place_bend(const PipesState *pp, int old_dir, int new_dir) {
    for (const Bend &b : bends) {
        if (!((b.old_a == old_dir && b.new_a == new_dir) ||
              (b.old_b == old_dir && b.new_b == new_dir)))
            continue;
        // Cells lie 4/3 of a unit apart, counted from cell (16, 12, 16). For x = 19 and dx = -1
        // the sum is 4 - 1/3, about 3.67.
        glTranslatef(float(((pp->x - 16) / 3.0) * 4 + b.dx / 3.0),
                     float(((pp->y - 12) / 3.0) * 4 + b.dy / 3.0),
                     float(((pp->z - 16) / 3.0) * 4 + b.dz / 3.0));
        rotate_about(b.angle1, b.axis1);
        rotate_about(b.angle2, b.axis2);
        return;
    }
}

// Reads the six cells around the current one, so the position must lie inside the grid's outermost
// layer. The result goes stale as soon as the position or the grid changes.
void FindNeighbors(PipesState *pp) {
    pp->free_count = 0;
    for (int d = 0; d < 6; d++) {
        int free = pp->cells[pp->x + step[d][0]][pp->y + step[d][1]][pp->z + step[d][2]] == 0;
        pp->neighbor_free[d] = free;
        pp->free_count += free;
    }
}

// Picks among the directions found free by the last FindNeighbors. At least one must be free, or
// there is no entry to pick: pinit makes sure of it through startable, draw_pipes by ending the
// pipe when free_count is 0. The present direction can be picked again.
int SelectNeighbor(PipesState *pp) {
    int free_dirs[6], n = 0;
    for (int d = 0; d < 6; d++)
        if (pp->neighbor_free[d]) free_dirs[n++] = d;
    return free_dirs[pipes_random_below(unsigned(n))];
}

// An empty cell with at least one empty neighbour, so that the first SelectNeighbor has something
// to choose.
static bool startable(const PipesState *pp, int x, int y, int z) {
    if (pp->cells[x][y][z]) return false;
    return !pp->cells[x + 1][y][z] || !pp->cells[x - 1][y][z] || !pp->cells[x][y + 1][z] ||
           !pp->cells[x][y - 1][z] || !pp->cells[x][y][z + 1] || !pp->cells[x][y][z - 1];
}

// Starts a pipe: sets the GL state, picks a colour, claims a start cell and chooses the first
// direction. With new_screen it first clears the window, the grid and the colour counts.
void pinit(ModeContext *mi, int new_screen) {
    PipesState *pp = pipes_of(mi);
    glClearDepth(1.0);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glColor3f(1.0f, 1.0f, 1.0f);
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient0);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse0);
    glLightfv(GL_LIGHT0, GL_POSITION, position0);
    glLightfv(GL_LIGHT1, GL_AMBIENT, ambient1);
    glLightfv(GL_LIGHT1, GL_DIFFUSE, diffuse1);
    glLightfv(GL_LIGHT1, GL_POSITION, position1);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, lmodel_ambient);
    glLightModelfv(GL_LIGHT_MODEL_TWO_SIDE, lmodel_twoside);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_LIGHT1);
    glEnable(GL_DEPTH_TEST);
    // draw_pipes scales the scene by 0.1, which changes the length of the normals too; without
    // this the lighting would come out wrong.
    glEnable(GL_NORMALIZE);
    glEnable(GL_CULL_FACE);
    glShadeModel(GL_SMOOTH);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SHININESS, front_shininess);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, front_specular);

    if (new_screen) {
        pp->pipe_number = 1;
        // Where the swap keeps no picture, each piece goes into both buffers.
        vandle_draw_buffer(mi, pipes_draw_buffer(pp));
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        pipes_mark_window(pp);
        // The outermost layer counts as taken. Pipes therefore never enter it, and looking one
        // cell beyond any pipe cell stays within the array.
        for (int x = 0; x < GRID_X; x++)
            for (int y = 0; y < GRID_Y; y++)
                for (int z = 0; z < GRID_Z; z++)
                    pp->cells[x][y][z] = x == 0 || x == GRID_X - 1 || y == 0 || y == GRID_Y - 1 ||
                                         z == 0 || z == GRID_Z - 1;
        for (int &uses : pp->color_uses)
            uses = 0;
        // Each screenful is seen from 10 degrees further round, wrapping past 45: 40 becomes 50
        // and then -40.
        pp->view_angle += 10.0f;
        if (pp->view_angle > 45.0f) pp->view_angle -= 90.0f;
    }
    pp->steps = 0;
    pp->steps_since_turn = 0;

    if (mi->mono) {
        pp->material = MaterialGray;
    } else {
        // Only the least used colours are candidates, so all seven appear once before one comes
        // back within a screenful.
        int least = 1000, candidates[7], n = 0;
        for (int uses : pp->color_uses)
            if (uses < least) least = uses;
        for (int c = 0; c < 7; c++)
            if (pp->color_uses[c] == least) candidates[n++] = c;
        int chosen = candidates[pipes_random_below(unsigned(n))];
        pp->color_uses[chosen]++;
        pp->material = pipe_colors[chosen];
    }

    // A screenful too crowded to hold another start cell gives way to a fresh one.
    for (int tries = 0;; tries++) {
        if (tries == START_TRIES) {
            // The inner call does the whole start again on a cleared grid and resets the colour
            // counts, so nothing chosen so far may be used after it.
            pinit(mi, 1);
            return;
        }
        pp->x = 1 + pipes_random_below(32);
        pp->y = 1 + pipes_random_below(24);
        pp->z = 1 + pipes_random_below(32);
        if (startable(pp, pp->x, pp->y, pp->z)) break;
    }
    pp->cells[pp->x][pp->y][pp->z] = 1;
    // Tells draw_pipes that this pipe has not moved yet and needs its starting ball.
    pp->last_direction = -1;
    FindNeighbors(pp);
    pp->direction = SelectNeighbor(pp);
}

// The ball is wider than the tube, whose radius is 1/3, and so covers its open end.
static void end_ball(PipesState *pp) {
    glPushMatrix();
    translate_to_cell(pp);
    pipes_mark_reach(pp, 0.6f);
    mySphere(0.6f);
    glPopMatrix();
}

// The end of a pipe: its end ball, and the next pipe or, after the last, the next screenful.
static void end_pipe(ModeContext *mi, bool screenful_ends) {
    PipesState *pp = pipes_of(mi);
    end_ball(pp);
    pinit(mi, screenful_ends);
    glPopMatrix();
}

void draw_pipes(ModeContext *mi) {
    PipesState *pp = pipes_of(mi);
    if (!pp) return;
    if (pp->resting) {
        pp->resting = 0;
        return end_pipe(mi, true);
    }

    glPushMatrix();
    glTranslatef(0.0f, 0.0f, fisheye ? -3.8f : -4.8f);
    if (rotatepipes) glRotatef(pp->view_angle, 0.0f, 1.0f, 0.0f);
    glScalef(0.1f, 0.1f, 0.1f);

    FindNeighbors(pp);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, pp->material);
    if (pp->last_direction == -1) end_ball(pp);

    if (pp->free_count == 0 || pp->steps > pp->max_steps) {
        pp->pipe_number++;
        bool screenful_ends = pp->pipe_number > pp->pipes_per_screen;
        // The pause comes before the last end ball, which the new screenful clears before any
        // frame shows it: so during the pause the back buffer holds just what the window
        // shows, and a part of the window exposed then comes back as it was. The scene rests
        // with this frame's matrix pushed, and the frame after the rest ends the pipe.
        if (screenful_ends && !mi->show_fps) {
            vandle_usleep(mi, 1000000);
            pp->resting = 1;
            return;
        }
        return end_pipe(mi, screenful_ends);
    }

    pp->steps++;
    pp->steps_since_turn++;
    int new_direction = pp->direction;
    if (!pp->neighbor_free[pp->direction]) {
        new_direction = SelectNeighbor(pp);
    } else if (tightturns) {
        if (pp->steps > 1 && pipes_random_below(100) < 20) new_direction = SelectNeighbor(pp);
    } else if (pp->steps > 1) {
        unsigned a = pipes_random_below(50);
        unsigned b = pipes_random_below(unsigned(pp->steps_since_turn + 1));
        if (a < b) {
            new_direction = SelectNeighbor(pp);
            pp->steps_since_turn = 0;
        }
    }

    glPushMatrix();
    if (new_direction == pp->direction) {
        translate_to_cell(pp);
        if (pp->steps > 1 && int(pipes_random_below(100)) < factory) {
            pipes_mark_reach(pp, fitting_reach());
            MakeShape(mi, new_direction);
        } else {
            pipes_mark_reach(pp, tube_reach);
            MakeTube(new_direction);
        }
    } else {
        int style =
            pp->joint_style == JOINT_CYCLE ? (pp->pipe_number - 1) % 3 + 1 : pp->joint_style;
        if (style == JOINT_BALL) {
            translate_to_cell(pp);
            pipes_mark_reach(pp, 0.5f);
            mySphere(0.5f);
        } else {
            place_bend(pp, pp->direction, new_direction);
            pipes_mark_reach(pp, elbow_reach(style == JOINT_BOLTED_ELBOW));
            myElbow(mi, style == JOINT_BOLTED_ELBOW);
        }
    }
    glPopMatrix();

    pp->last_direction = pp->direction;
    pp->direction = new_direction;
    int ox = pp->x, oy = pp->y, oz = pp->z;
    pp->x += step[new_direction][0];
    pp->y += step[new_direction][1];
    pp->z += step[new_direction][2];
    pp->cells[pp->x][pp->y][pp->z] = 1;

    float mid[3];
    cell_position((ox + pp->x) * 0.5, (oy + pp->y) * 0.5, (oz + pp->z) * 0.5, mid);
    glTranslatef(mid[0], mid[1], mid[2]);
    pipes_mark_reach(pp, tube_reach);
    MakeTube(new_direction);

    glPopMatrix();
    pipes_show(mi);
    if (mi->show_fps) {
        // Shown with the next step, as a flush of the front buffer would show it.
        do_fps(mi);
        FpsArea area = fps_area(mi);
        pipes_mark_rect(pp, area.x, area.y, area.width, area.height);
    }
}
