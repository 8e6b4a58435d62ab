// Test fixture: a GL context of the test's own, and what drawing calls emit in feedback mode.
#include "gltest.h"

#include <gtest/gtest.h> // before X: Xlib defines None

#include <GL/gl.h>
#include <GL/glx.h>

#include "xtest.h"

// Makes one GL context current on the shared Xvfb and records, through feedback mode, the points,
// lines and polygons that a draw function emits. gl_test_context has to succeed first, as the
// other functions act on the current context; later calls then return true at once, while a failed
// try is repeated. feedback_capture draws twice, lit from the positive and then the negative axes,
// and adds the two results into signed normals.
bool gl_test_context() {
    static bool done = false;
    if (done) return true;
    isolate_resources();
    const std::string &display = shared_xvfb().display;
    Display *dpy = XOpenDisplay(display.c_str());
    if (!dpy) {
        ADD_FAILURE() << "cannot open display " << display;
        return false;
    }
    int attrs[] = {GLX_RGBA, GLX_DEPTH_SIZE, 16, None};
    XVisualInfo *vi = glXChooseVisual(dpy, DefaultScreen(dpy), attrs);
    if (!vi) {
        ADD_FAILURE() << "no RGBA visual with a depth buffer on " << display;
        return false;
    }
    XSetWindowAttributes wa = {};
    wa.colormap = XCreateColormap(dpy, RootWindow(dpy, vi->screen), vi->visual, AllocNone);
    Window w = XCreateWindow(dpy, RootWindow(dpy, vi->screen), 0, 0, 64, 64, 0, vi->depth,
                             InputOutput, vi->visual, CWColormap, &wa);
    GLXContext ctx = glXCreateContext(dpy, vi, nullptr, True);
    if (!ctx || !glXMakeCurrent(dpy, w, ctx)) {
        ADD_FAILURE() << "no GL context made current on " << display;
        return false;
    }
    done = true;
    return true;
}

// Lights of unit colour along the axes, all pointing the way of sign.
static void normal_lights(float sign) {
    const float black[4] = {0, 0, 0, 1}, white[4] = {1, 1, 1, 1};
    glEnable(GL_LIGHTING);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, black);
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, black);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, white);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, black);
    for (int i = 0; i < 3; i++) {
        // The fourth component stays 0, which makes the light directional. Channel i then holds
        // the normal's part along sign on axis i, cut off at 0. The position goes through the
        // modelview matrix, so that must be identity here.
        float dir[4] = {0, 0, 0, 0}, col[4] = {0, 0, 0, 1};
        dir[i] = sign;
        col[i] = 1;
        glEnable(GL_LIGHT0 + i);
        glLightfv(GL_LIGHT0 + i, GL_POSITION, dir);
        glLightfv(GL_LIGHT0 + i, GL_DIFFUSE, col);
        glLightfv(GL_LIGHT0 + i, GL_SPECULAR, black);
        glLightfv(GL_LIGHT0 + i, GL_AMBIENT, black);
    }
}

std::vector<FeedbackToken> feedback_pass(const std::function<void()> &draw,
                                         const FeedbackView &view, float sign) {
    const float h = view.half, scale = view.size / (2 * h);
    glViewport(0, 0, view.size, view.size);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-h, h, -h, h, -h, h);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glShadeModel(GL_SMOOTH);
    glDisable(GL_CULL_FACE);
    // Keeps normals at unit length when draw scales, so that colours still equal their components.
    glEnable(GL_NORMALIZE);
    if (sign == 0)
        glDisable(GL_LIGHTING);
    else
        normal_lights(sign);
    static std::vector<float> buf(1 << 22);
    glFeedbackBuffer(buf.size(), GL_3D_COLOR, buf.data());
    glRenderMode(GL_FEEDBACK);
    draw();
    // Gives the number of values written, or -1 on overflow, which leaves the token list empty.
    int n = glRenderMode(GL_RENDER);
    EXPECT_GE(n, 0) << "feedback buffer overflow";
    auto vertex = [&](int &i) {
        // Undoes viewport and projection: with half 2 and size 400, scale is 100 and pixel 300
        // becomes 1; depth 0.25 becomes z = 1. Each vertex takes 7 values, the last being alpha.
        FeedbackVertex v = {
            {buf[i] / scale - h, buf[i + 1] / scale - h, (0.5f - buf[i + 2]) * 2 * h},
            {sign * buf[i + 3], sign * buf[i + 4], sign * buf[i + 5]}};
        i += 7;
        return v;
    };
    std::vector<FeedbackToken> tokens;
    for (int i = 0; i < n;) {
        FeedbackToken t = {int(buf[i++]), {}};
        int count = t.kind == GL_POINT_TOKEN                                   ? 1
                    : t.kind == GL_POLYGON_TOKEN                               ? int(buf[i++])
                    : t.kind == GL_LINE_TOKEN || t.kind == GL_LINE_RESET_TOKEN ? 2
                                                                               : -1;
        // The length of an unknown token is not known, so reading cannot go on after it.
        if (count < 0) {
            ADD_FAILURE() << "unexpected feedback token " << t.kind;
            break;
        }
        if (t.kind == GL_LINE_RESET_TOKEN) t.kind = GL_LINE_TOKEN;
        for (int k = 0; k < count; k++)
            t.v.push_back(vertex(i));
        tokens.push_back(t);
    }
    return tokens;
}

std::vector<FeedbackToken> feedback_capture(const std::function<void()> &draw,
                                            const FeedbackView &view) {
    std::vector<FeedbackToken> plus = feedback_pass(draw, view, 1),
                               minus = feedback_pass(draw, view, -1);
    EXPECT_EQ(plus.size(), minus.size());
    // Draw must emit the same both times for vertices to pair up. A normal (0.6, 0, -0.8) gives
    // (0.6, 0, 0) plus (0, 0, -0.8).
    for (size_t i = 0; i < plus.size() && i < minus.size(); i++)
        for (size_t k = 0; k < plus[i].v.size() && k < minus[i].v.size(); k++)
            for (int c = 0; c < 3; c++)
                plus[i].v[k].normal[c] += minus[i].v[k].normal[c];
    return plus;
}
