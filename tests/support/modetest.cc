// Test fixture: connections, and mode windows filled the way the run loop fills them.
#include <gtest/gtest.h> // before X: Xlib defines None

#include "modetest.h"

#include <GL/glx.h>
#include <cstdio>
#include <cstdlib>

#include "shell/kalimo.h"
#include "support/resources.h"

bool has_titled_window(Display *dpy, const char *title) {
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    bool found = false;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) return false;
    for (unsigned int i = 0; i < n && !found; i++) {
        char *name = nullptr;
        if (XFetchName(dpy, children[i], &name) && name) found = std::string(name) == title;
        if (name) XFree(name);
    }
    if (children) XFree(children);
    return found;
}

bool empty_font_path(const std::string &display) {
    std::string dir = temp_dir();
    FILE *f = fopen((dir + "/fonts.dir").c_str(), "w");
    if (!f) return false;
    fputs("0\n", f);
    fclose(f);
    Display *dpy = XOpenDisplay(display.c_str());
    if (!dpy) return false;
    char *path[] = {const_cast<char *>(dir.c_str())};
    XSetFontPath(dpy, path, 1);
    XSync(dpy, False);
    XFontStruct *fixed = XLoadQueryFont(dpy, "fixed");
    if (fixed) XFreeFont(dpy, fixed);
    XCloseDisplay(dpy);
    return !fixed;
}

Display *open_test_display(const char *name, const std::string &display) {
    isolate_resources();
    progname = name;
    Display *dpy = XOpenDisplay(display.c_str());
    if (!dpy) exit(99);
    XSetErrorHandler(kalimo_ehandler);
    return dpy;
}

ModeContext open_mode_window(Display *dpy, const XVisualInfo *vi, int width, int height) {
    ModeContext mi = {};
    mi.display = dpy;
    Window root = DefaultRootWindow(dpy);
    Visual *visual = vi ? vi->visual : DefaultVisual(dpy, DefaultScreen(dpy));
    int depth = vi ? vi->depth : DefaultDepth(dpy, DefaultScreen(dpy));
    XSetWindowAttributes attrs = {};
    attrs.colormap = XCreateColormap(dpy, root, visual, AllocNone);
    attrs.event_mask = StructureNotifyMask;
    mi.window = XCreateWindow(dpy, root, 0, 0, width, height, 0, depth, InputOutput, visual,
                              CWColormap | CWEventMask, &attrs);
    XMapWindow(dpy, mi.window);
    XEvent event;
    XIfEvent(dpy, &event, MapNotify_event_p, (XPointer)mi.window);
    XGetWindowAttributes(dpy, mi.window, &mi.attributes);
    return mi;
}

ModeContext unmapped_gl_mode(int width, int height) {
    isolate_resources();
    ModeContext mi = {};
    Display *dpy = XOpenDisplay(shared_xvfb().display.c_str());
    EXPECT_NE(dpy, nullptr);
    int attrs[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_DEPTH_SIZE, 16, None};
    XVisualInfo *vi = glXChooseVisual(dpy, DefaultScreen(dpy), attrs);
    EXPECT_NE(vi, nullptr);
    XSetWindowAttributes wa = {};
    wa.colormap = XCreateColormap(dpy, RootWindow(dpy, vi->screen), vi->visual, AllocNone);
    mi.window = XCreateWindow(dpy, RootWindow(dpy, vi->screen), 0, 0, width, height, 0, vi->depth,
                              InputOutput, vi->visual, CWColormap, &wa);
    mi.display = dpy;
    XGetWindowAttributes(dpy, mi.window, &mi.attributes);
    return mi;
}

XVisualInfo *gl_rgba_visual(Display *dpy) {
    int attrs[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_DEPTH_SIZE, 1, None};
    return glXChooseVisual(dpy, DefaultScreen(dpy), attrs);
}
