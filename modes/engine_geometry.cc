// The engine's geometry kit: whole-degree tables, cylinders along x, boxes and face normals.
#include <GL/gl.h>

#include <cmath>

#include "modes/engine.h"

// Turns shape sizes into immediate-mode OpenGL quads and triangles. The two tables are the shared
// state: make_tables must fill them before any round shape is drawn, because until then they hold
// zeros and every circle collapses onto its centre. A cylinder picks its angular step from the
// window size, lists the degrees it will visit, looks up the points for them and then emits walls,
// cut faces and ends. Boxes need no table.
float sin_table[721], cos_table[721];

// r is degrees per radian, about 57.3, so entry 90 is the sine or cosine of 90 / 57.3 = 1.571. The
// tables run on to 720 so that a sweep may pass 360 without wrapping its index.
void make_tables(void) {
    const float r = 360 / (2 * M_PI);
    for (int i = 0; i <= 720; i++) {
        sin_table[i] = std::sin(double((long double)i / r));
        cos_table[i] = std::cos(double((long double)i / r));
    }
}

// Points of one circle, for every whole degree the sweep visits.
struct Ring {
    // Indexed by degree, not by position in the sweep. Only the visited degrees are written, so
    // reading another entry gives an indeterminate value.
    float y[721], z[721];
};

// Degree 0 lies on the +z side of the centre and degree 90 on the +y side, since y takes the sine
// and z the cosine.
static void fill_ring(Ring &ring, float cy, float cz, float radius, const int *angles, int count) {
    for (int k = 0; k < count; k++) {
        int a = angles[k];
        ring.y[a] = cy + radius * sin_table[a];
        ring.z[a] = cz + radius * cos_table[a];
    }
}

// Number of sides for a cylinder of this radius on the current window.
static int segment_step(const EngineState *e, float radius) {
    // The division is between integers, so the detail grows in steps of 200 pixels. A side of 3000
    // and a radius of 3 give 15 * 3 = 45, made even as 46, and a step of 360 / 46 = 7 degrees.
    // Below 40 the count is held at 40, a step of 9; the cap of 360 keeps the step from reaching
    // 0, which would stall the sweep.
    int s = e->win_w > e->win_h ? e->win_w : e->win_h;
    float product = (s / 200) * radius;
    int n = !(product >= 40) ? 40 : product >= 360 ? 360 : int(product);
    if (n % 2) n++;
    return 360 / n;
}

// One flat fan from the axis across the outer points, in the plane at px.
static void disc(const Ring &outer, float px, float cy, float cz, float sign, int start,
                 const int *angles, int count) {
    // The previous point starts on the first angle itself, so the first triangle has no area and
    // each later one spans one step.
    float prev_y = outer.y[start], prev_z = outer.z[start];
    glBegin(GL_TRIANGLES);
    for (int k = 0; k < count; k++) {
        int a = angles[k];
        glNormal3f(sign, 0, 0);
        glVertex3f(px, cy, cz);
        glVertex3f(px, prev_y, prev_z);
        glVertex3f(px, outer.y[a], outer.z[a]);
        prev_y = outer.y[a];
        prev_z = outer.z[a];
    }
    glEnd();
}

void cylinder(const EngineState *e, float x, float cy, float cz, float length, float radius,
              float inner_radius, int kind, int start_angle, int end_angle) {
    int step = segment_step(e, radius);
    // The sweep ends on the first angle past end_angle; angles outside the tables draw nothing.
    if (start_angle < 0 || start_angle > 720 || !(start_angle <= end_angle || end_angle >= 0))
        return;
    int angles[721];
    int count = 0;
    // With a step of 9, a sweep from 0 to 360 visits 0, 9, ... 360, 369. The overshoot closes the
    // circle even when the step does not divide 360. Angles rise from at least 0 to at most 720,
    // so 721 entries are enough.
    for (int a = start_angle;; a += step) {
        if (a > 720) return;
        angles[count++] = a;
        if (a > end_angle) break;
    }
    // An inner radius equal to the outer one means solid, which is how callers ask for a plain
    // rod. For a hollow shape, kind 0 leaves both ends as open rims, 1 closes the end at x and 2
    // the end at x + length. For a solid one, 0 draws no ends and other kinds draw both.
    bool hollow = inner_radius < radius && kind < 3;
    bool partial = end_angle - start_angle < 360;
    float x2 = x + length;
    Ring outer, inner;
    fill_ring(outer, cy, cz, radius, angles, count);
    if (hollow) fill_ring(inner, cy, cz, inner_radius, angles, count);

    glPushMatrix();
    glBegin(GL_QUADS);
    int prev = start_angle;
    for (int k = 0; k < count; k++) {
        int a = angles[k];
        float py = outer.y[prev], pz = outer.z[prev], ay = outer.y[a], az = outer.z[a];
        glNormal3f(0, py, pz);
        glVertex3f(x, py, pz);
        glVertex3f(x2, py, pz);
        glNormal3f(0, ay, az);
        glVertex3f(x2, ay, az);
        glVertex3f(x, ay, az);
        // A sweep of less than a full turn leaves its inside visible, so the first pass also adds
        // the flat face at the starting angle. The wall quad of that pass has no width, because
        // prev equals a.
        if (k == 0 && partial) {
            float ky = hollow ? inner.y[start_angle] : cy, kz = hollow ? inner.z[start_angle] : cz;
            glVertex3f(x, ky, kz);
            glVertex3f(x, outer.y[start_angle], outer.z[start_angle]);
            glVertex3f(x2, outer.y[start_angle], outer.z[start_angle]);
            glVertex3f(x2, ky, kz);
        }
        if (hollow) {
            float qpy = inner.y[prev], qpz = inner.z[prev], qay = inner.y[a], qaz = inner.z[a];
            // The flat rim is left out at the end that a disc will close: at x for kind 1, at x2
            // for kind 2.
            if (kind != 1) {
                glNormal3f(-1, 0, 0);
                glVertex3f(x, py, pz);
                glVertex3f(x, ay, az);
                glVertex3f(x, qay, qaz);
                glVertex3f(x, qpy, qpz);
            }
            glNormal3f(0, -qpy, -qpz);
            glVertex3f(x, qpy, qpz);
            glVertex3f(x2, qpy, qpz);
            glNormal3f(0, -qay, -qaz);
            glVertex3f(x2, qay, qaz);
            glVertex3f(x, qay, qaz);
            if (kind != 2) {
                glNormal3f(1, 0, 0);
                glVertex3f(x2, py, pz);
                glVertex3f(x2, ay, az);
                glVertex3f(x2, qay, qaz);
                glVertex3f(x2, qpy, qpz);
            }
        }
        prev = a;
    }
    glEnd();

    // The other cut face, at the last angle visited, which may lie a little past end_angle. The
    // point order given to normal makes the result point away from the swept wedge.
    if (partial) {
        int last = angles[count - 1];
        float p1[3] = {x, outer.y[last], outer.z[last]}, p2[3] = {x, cy, cz};
        float p3[3] = {x2, outer.y[last], outer.z[last]};
        float nx, ny, nz;
        normal(p1, p2, p3, &nx, &ny, &nz);
        glBegin(GL_QUADS);
        glNormal3f(nx, ny, nz);
        glVertex3f(x, cy, cz);
        glVertex3f(x, p1[1], p1[2]);
        glVertex3f(x2, p3[1], p3[2]);
        glVertex3f(x2, cy, cz);
        glEnd();
    }

    if (kind != 0) {
        if (!hollow) {
            disc(outer, x, cy, cz, -1, start_angle, angles, count);
            disc(outer, x2, cy, cz, 1, start_angle, angles, count);
        } else if (kind == 1) {
            disc(outer, x, cy, cz, 1, start_angle, angles, count);
        } else {
            // The closing disc sits 0.01 beyond the walls, so a length of 2 puts it at x + 2.01.
            disc(outer, x + float(length + 0.01), cy, cz, 1, start_angle, angles, count);
        }
    }
    glPopMatrix();
}

// Cross product of (p3 - p1) with (p2 - p1), so swapping p2 and p3 turns the normal round. The
// result is not scaled to length 1, and three points on one line give zero.
void normal(const float *p1, const float *p2, const float *p3, float *nx, float *ny, float *nz) {
    float ax = p2[0] - p1[0], ay = p2[1] - p1[1], az = p2[2] - p1[2];
    float bx = p3[0] - p1[0], by = p3[1] - p1[1], bz = p3[2] - p1[2];
    float t1 = by * az, t2 = bz * ay, t3 = bz * ax, t4 = bx * az, t5 = bx * ay, t6 = by * ax;
    *nx = t1 - t2;
    *ny = t3 - t4;
    *nz = t5 - t6;
}

void Rect(float x, float y, float z, float w, float h, float d) {
    float x2 = x + w, y2 = y + h, z2 = z - d;
    // clang-format off
    static const float faces[6][3] = {
        /* normal x, y, z */
        {0, 0, 1}, {0, 0, -1}, {0, 1, 0}, {0, -1, 0}, {-1, 0, 0}, {1, 0, 0},
    };
    // clang-format on
    const float corners[6][4][3] = {
        {{x, y, z}, {x, y2, z}, {x2, y2, z}, {x2, y, z}},
        {{x, y, z2}, {x, y2, z2}, {x2, y2, z2}, {x2, y, z2}},
        {{x, y2, z}, {x, y2, z2}, {x2, y2, z2}, {x2, y2, z}},
        {{x, y, z}, {x, y, z2}, {x2, y, z2}, {x2, y, z}},
        {{x, y, z}, {x, y, z2}, {x, y2, z2}, {x, y2, z}},
        {{x2, y, z}, {x2, y, z2}, {x2, y2, z2}, {x2, y2, z}},
    };
    glBegin(GL_QUADS);
    for (int f = 0; f < 6; f++) {
        glNormal3fv(faces[f]);
        for (int v = 0; v < 4; v++)
            glVertex3fv(corners[f][v]);
    }
    glEnd();
}

void circle(float radius, int, int half) {
    int from = half ? 90 : 0, to = half ? 270 : 360;
    float prev_x = radius, prev_y = 0;
    glBegin(GL_TRIANGLES);
    glNormal3f(1, 0, 0);
    // For a full circle this visits 37 angles; the first triangle has no area, which leaves 36 of
    // 10 degrees each.
    for (int a = from; a <= to; a += 10) {
        float cx = radius * cos_table[a], cy = radius * sin_table[a];
        glVertex3f(0, 0, 0);
        glVertex3f(prev_x, prev_y, 0);
        glVertex3f(cx, cy, 0);
        prev_x = cx;
        prev_y = cy;
    }
    glEnd();
}

void ring(float radius_a, float radius_b, int segments) {
    if (segments <= 0) return;
    // Steps are whole degrees, so the count is approximate: 100 segments give a step of 3 and thus
    // 120 pieces. Above 360 the quotient would be 0 and the loop endless, hence the minimum of 1.
    int step = 360 / segments > 0 ? 360 / segments : 1;
    float ay = 0, az = radius_a, by = 0, bz = radius_b;
    glBegin(GL_QUADS);
    glNormal3f(1, 0, 0);
    for (int a = 0; a <= 360; a += step) {
        float cay = radius_a * cos_table[a], caz = radius_a * sin_table[a];
        float cby = radius_b * cos_table[a], cbz = radius_b * sin_table[a];
        glVertex3f(0, ay, az);
        glVertex3f(0, by, bz);
        glVertex3f(0, cby, cbz);
        glVertex3f(0, cay, caz);
        ay = cay, az = caz, by = cby, bz = cbz;
    }
    glEnd();
}
