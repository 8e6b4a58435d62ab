// Compiles a stored polygon model into a GL display list.
#include "modes/buildlwo.h"

GLuint BuildLWO(int wireframe, const LwoObject *object) {
    GLuint list = glGenLists(1);
    if (list == 0) return 0;
    glNewList(list, GL_COMPILE);
    if (!object->pols) {
        glBegin(GL_POINTS);
        for (int i = 0; i < object->num_pnts; i++)
            glVertex3fv(object->pnts[i]);
        glEnd();
    } else {
        const float(*normal)[3] = object->normals;
        for (const uint16_t *word = object->pols; *word != 0;) {
            int n = *word++;
            // Mesa merges a point or line primitive into the one before it when no vertex
            // attribute changes in between, and loses it; a call of list 0, which draws
            // nothing, keeps the two apart.
            if (n <= 2) glCallList(0);
            if (n == 1) {
                glBegin(GL_POINTS);
            } else if (n == 2) {
                glBegin(GL_LINES);
            } else {
                glNormal3fv(*normal++);
                glBegin(wireframe ? GL_LINE_LOOP : GL_POLYGON);
            }
            for (int i = 0; i < n; i++)
                glVertex3fv(object->pnts[*word++]);
            word++; // the surface number
            glEnd();
        }
    }
    glEndList();
    return list;
}
