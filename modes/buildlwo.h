// Stored polygon models and their compilation into GL display lists.
#pragma once

#include <GL/gl.h>
#include <cstdint>

struct LwoObject {
    int32_t num_pnts;
    const float (*pnts)[3];
    const float (*normals)[3];
    const uint16_t *pols;
};

GLuint BuildLWO(int wireframe, const LwoObject *object);
