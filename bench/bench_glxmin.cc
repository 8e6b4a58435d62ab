// The smallest GLX program: a window, a context, one frame drawn and swapped; then it waits.
//
// bench/report measures its time to first frame against the two programs', the same way: from
// the start of the process to the first picture on the screen that is not one plain colour (a
// newly mapped window is plain). The frame is black with a grey square drawn as one quad with
// the depth test on: like the programs' first frames it draws a primitive, and so pays for the
// GL driver's first shader compilation (llvmpipe compiles on first use).
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>

#include "shell/vandle.h"

// The program globals of the shared library, which the benchmark support links in.
const char *progclass = "Benchglxmin";
const char *app_defaults = "";
ModeOptionSet vandle_opts = {0, nullptr, 0, nullptr};
void kalimo(const Platform *) {}

int main() {
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        fprintf(stderr, "bench_glxmin: can't open display\n");
        return 1;
    }
    int screen = DefaultScreen(dpy);
    int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_DEPTH_SIZE, 1, None};
    XVisualInfo *vi = glXChooseVisual(dpy, screen, attributes);
    if (!vi) {
        fprintf(stderr, "bench_glxmin: no GL visual\n");
        return 1;
    }
    Window root = RootWindow(dpy, screen);
    XSetWindowAttributes wa = {};
    wa.colormap = XCreateColormap(dpy, root, vi->visual, AllocNone);
    wa.event_mask = StructureNotifyMask;
    Window window = XCreateWindow(dpy, root, 0, 0, 600, 480, 0, vi->depth, InputOutput, vi->visual,
                                  CWColormap | CWEventMask, &wa);
    XMapWindow(dpy, window);
    for (XEvent event;;) {
        XNextEvent(dpy, &event);
        if (event.type == MapNotify && event.xmap.window == window) break;
    }
    GLXContext context = glXCreateContext(dpy, vi, nullptr, True);
    glXMakeCurrent(dpy, window, context);
    glViewport(0, 0, 600, 480);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glColor3f(0.5f, 0.5f, 0.5f);
    glBegin(GL_QUADS);
    glVertex2f(-0.3f, -0.4f);
    glVertex2f(0.3f, -0.4f);
    glVertex2f(0.3f, 0.4f);
    glVertex2f(-0.3f, 0.4f);
    glEnd();
    glXSwapBuffers(dpy, window);
    XSync(dpy, False);
    for (;;)
        pause();
}
