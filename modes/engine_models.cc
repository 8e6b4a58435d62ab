// The engine's rigid parts as display lists, and the flash of a firing cylinder.
#include <GL/gl.h>

#include "modes/engine.h"

// Compiles the shaft and the piston into display lists, and draws the firing flash directly, frame
// by frame. The sine and cosine tables must be filled and a GL context current before the lists
// are built. Their vertices are fixed at that moment, so a later change of window size does not
// alter their number of sides.
static const float shaft_green[4] = {0, 1, 0, 1};

void CrankBit(float x, float y, float z) {
    Rect(x, y, z, 0.2f, 1.8f, 1.0f);
}

void makeshaft(EngineState *e) {
    // clang-format off
    static const struct { float x, length, radius, inner; int kind; } journals[] = {
        /* x     length  radius  inner  kind */
        {10.4f,  2.0f,   0.3f,   0.3f,  1},
        {7.1f,   2.0f,   0.3f,   0.3f,  0},
        {3.8f,   2.0f,   0.3f,   0.3f,  0},
        {0.5f,   2.0f,   0.3f,   0.3f,  0},
        {-1.5f,  1.0f,   0.3f,   0.3f,  1},
        {12.4f,  1.0f,   3.0f,   2.5f,  0},
    };
    // Webs reach 1.4 to one side of the axis and 0.4 to the other. The weight's arc bulges the
    // opposite way: around 270 degrees it reaches y = 0.5 - 2 = -1.5, against a web top of 1.4.
    static const struct { float x, y, cy; int start, end; } webs[] = {
        /* web x  web y   weight cy  angles */
        {0.5f,    -0.4f,  0.5f,      240, 300},
        {-0.7f,   -0.4f,  0.5f,      240, 300},
        {2.5f,    -1.4f,  -0.5f,     60,  120},
        {3.8f,    -1.4f,  -0.5f,     60,  120},
        {5.8f,    -0.4f,  0.5f,      240, 300},
        {7.1f,    -0.4f,  0.5f,      240, 300},
        {9.1f,    -1.4f,  -0.5f,     60,  120},
        {10.4f,   -1.4f,  -0.5f,     60,  120},
    };
    // clang-format on
    e->shaft_list = glGenLists(1);
    glNewList(e->shaft_list, GL_COMPILE);
    // No material is set before the journals and the two crossed bars, so they take the one
    // current when the list is called. The green set afterwards covers the webs and stays current
    // after the list.
    for (const auto &j : journals)
        cylinder(e, j.x, 0, 0, j.length, j.radius, j.inner, j.kind, 0, 365);
    Rect(12.4f, -0.3f, 2.8f, 0.5f, 0.6f, 5.6f);
    Rect(12.4f, -2.8f, 0.3f, 0.5f, 5.6f, 0.6f);
    glMaterialfv(GL_FRONT, GL_AMBIENT_AND_DIFFUSE, shaft_green);
    for (const auto &w : webs) {
        CrankBit(w.x, w.y, 0.5f);
        cylinder(e, w.x, w.cy, 0, 0.2f, 2.0f, 2.0f, 1, w.start, w.end);
    }
    glEndList();
}

void makepiston(EngineState *e) {
    static const float body[4] = {0.6f, 0.6f, 0.6f, 1}, rings[4] = {0.2f, 0.2f, 0.2f, 1};
    e->piston_list = glGenLists(1);
    glNewList(e->piston_list, GL_COMPILE);
    // Turns the x axis upward so the cylinders stand upright. The rotation is part of the list and
    // outlasts it, so a caller that needs its matrix back must save it.
    glRotatef(90, 0, 0, 1);
    glMaterialfv(GL_FRONT, GL_AMBIENT_AND_DIFFUSE, body);
    glMaterialfv(GL_FRONT, GL_SPECULAR, body);
    glMateriali(GL_FRONT, GL_SHININESS, 20);
    cylinder(e, 0, 0, 0, 2.0f, 1.0f, 0.7f, 2, 0, 360);
    glMaterialfv(GL_FRONT, GL_AMBIENT_AND_DIFFUSE, rings);
    cylinder(e, 1.6f, 0, 0, 0.1f, 1.05f, 1.05f, 0, 0, 360);
    cylinder(e, 1.8f, 0, 0, 0.1f, 1.05f, 1.05f, 0, 0, 360);
    glEndList();
}

// A flash lasts 16 drawn calls. The first sets size 0.05, seven more grow it to 0.33, and eight
// shrink it to 0.01; the next call switches the light off. While fire stays set, it keeps growing
// instead of shrinking until time reaches 16. Blue, alpha and the last two position values are not
// written here, so they must come from the initial state.
void boom(EngineState *e, float x, float y, int fire) {
    FlashState &flash = e->flash;
    if (flash.time == 0 && !fire) return;
    if (flash.time == 0) {
        flash.color[0] = flash.color[1] = 0;
        flash.size = 0.05f;
        flash.time = 1;
        glEnable(GL_LIGHT1);
    } else if (flash.time >= 8 && flash.time < 16 && !fire) {
        flash.time++;
        flash.color[0] -= 0.2;
        flash.color[1] -= 0.1;
        flash.size -= 0.04;
    } else if (flash.time >= 16) {
        flash.time = 0;
        glDisable(GL_LIGHT1);
        return;
    } else {
        flash.color[0] += 0.2;
        flash.color[1] += 0.1;
        flash.size += 0.04;
        flash.time++;
    }

    flash.pos[0] = x;
    flash.pos[1] = y - flash.size;
    // The GL transforms the position by the current matrix, so this has to precede the rotation
    // below.
    glLightfv(GL_LIGHT1, GL_POSITION, flash.pos);
    glLightfv(GL_LIGHT1, GL_DIFFUSE, flash.color);
    glLightfv(GL_LIGHT1, GL_SPECULAR, flash.color);
    glLighti(GL_LIGHT1, GL_LINEAR_ATTENUATION, 1);
    glLighti(GL_LIGHT1, GL_CONSTANT_ATTENUATION, 0);
    glMaterialfv(GL_FRONT, GL_AMBIENT_AND_DIFFUSE, flash.color);

    glPushMatrix();
    glRotatef(90, 0, 0, 1);
    flash.width = flash.size * 3;
    // 0.7 is the inner radius of the piston body.
    if (flash.width > 0.7f) flash.width = 0.7f;
    glEnable(GL_BLEND);
    // Without depth writes, the translucent flash cannot hide what is drawn behind it later. They
    // must come back on for the solid parts.
    glDepthMask(GL_FALSE);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // After the quarter turn, (y - size, -x) lands at (x, y - size), so the top stays at y while
    // the flash grows downward.
    cylinder(e, y - flash.size, -x, 0, flash.size, flash.width, flash.width, 1, 0, 360);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    glPopMatrix();
}
