// What a pipes frame shows: the part of the window drawn into since the last frame showed it.
#include <GL/glu.h>

#include <cmath>

#include "modes/pipes.h"

// Clips the rectangle to the window and widens the unshown area to a single box around both. The
// upper bounds are exclusive.
static void add(PipesState *pp, int x0, int y0, int x1, int y1) {
    x0 = x0 < 0 ? 0 : x0, y0 = y0 < 0 ? 0 : y0;
    x1 = x1 > pp->width ? pp->width : x1, y1 = y1 > pp->height ? pp->height : y1;
    if (x0 >= x1 || y0 >= y1) return;
    auto &r = pp->unshown;
    // An empty area is replaced, not widened, or its zeros would stretch the box to the window's
    // corner.
    if (r.x0 >= r.x1 || r.y0 >= r.y1) {
        r = {x0, y0, x1, y1};
        return;
    }
    r = {r.x0 < x0 ? r.x0 : x0, r.y0 < y0 ? r.y0 : y0, r.x1 > x1 ? r.x1 : x1,
         r.y1 > y1 ? r.y1 : y1};
}

void pipes_mark_window(PipesState *pp) {
    add(pp, 0, 0, pp->width, pp->height);
}

void pipes_mark_rect(PipesState *pp, int x, int y, int width, int height) {
    add(pp, x, y, x + width, y + height);
}

// Projects the eight corners of a cube reaching this far each way from the current origin, and
// marks the box around them. Call it with the matrix at the piece's centre, before the piece's own
// rotations.
void pipes_mark_reach(PipesState *pp, float reach) {
    GLdouble model[16], projection[16];
    GLint viewport[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, model);
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glGetIntegerv(GL_VIEWPORT, viewport);
    double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
    for (int corner = 0; corner < 8; corner++) {
        // The bits of corner choose the signs: 5 gives +x, -y, +z.
        double r = reach, x = corner & 1 ? r : -r, y = corner & 2 ? r : -r, z = corner & 4 ? r : -r;
        double eye[4];
        for (int i = 0; i < 4; i++)
            eye[i] = model[i] * x + model[4 + i] * y + model[8 + i] * z + model[12 + i];
        double clip_w = projection[3] * eye[0] + projection[7] * eye[1] + projection[11] * eye[2] +
                        projection[15] * eye[3];
        // A corner behind the eye projects nowhere sensible: show the whole window then.
        GLdouble wx, wy, wz;
        if (!(clip_w > 0) || !gluProject(x, y, z, model, projection, viewport, &wx, &wy, &wz))
            return pipes_mark_window(pp);
        x0 = fmin(x0, wx), y0 = fmin(y0, wy), x1 = fmax(x1, wx), y1 = fmax(y1, wy);
    }
    // In the scene's own coordinates, from the corner of its viewport.
    x0 -= viewport[0], x1 -= viewport[0], y0 -= viewport[1], y1 -= viewport[1];
    // Rounded outwards with a pixel to spare: 10.4 to 20.2 becomes 9 to 22.
    add(pp, int(floor(x0)) - 1, int(floor(y0)) - 1, int(ceil(x1)) + 1, int(ceil(y1)) + 1);
}

void pipes_show(ModeContext *mi) {
    PipesState *pp = pipes_of(mi);
    auto &r = pp->unshown;
    // Without a kept back picture a partial copy will not do, so the whole frame is flushed, and
    // swapped if double buffered.
    if (!pp->back_picture_p) {
        glFlush();
        if (pp->dbuf) vandle_swap(mi);
    } else if (r.x0 < r.x1 && r.y0 < r.y1) {
        vandle_show_rect(mi, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
    }
    // Emptied so that the next frame gathers only its own changes.
    r = {0, 0, 0, 0};
}
