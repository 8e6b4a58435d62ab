// Test fixture: connections, and mode windows filled the way the run loop fills them.
#include <gtest/gtest.h> // before X: Xlib defines None

#include "modetest.h"

#include <GL/glx.h>
#include <cstdio>
#include <cstdlib>

#include "shell/kalimo.h"
#include "support/resources.h"

Window find_titled(Display *dpy, const char *title) {
    Window root, parent, *children = nullptr, found = 0;
    unsigned int n = 0;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) return 0;
    for (unsigned int i = 0; i < n && !found; i++) {
        char *name = nullptr;
        if (XFetchName(dpy, children[i], &name) && name && std::string(name) == title)
            found = children[i];
        if (name) XFree(name);
    }
    if (children) XFree(children);
    return found;
}

bool has_titled_window(Display *dpy, const char *title) {
    return find_titled(dpy, title) != 0;
}

XEvent key_event(Display *dpy, Window window, KeySym sym, unsigned state) {
    XEvent ev = {};
    ev.xkey.type = KeyPress;
    ev.xkey.display = dpy;
    ev.xkey.window = window;
    ev.xkey.root = DefaultRootWindow(dpy);
    ev.xkey.keycode = XKeysymToKeycode(dpy, sym);
    ev.xkey.state = state;
    ev.xkey.same_screen = True;
    return ev;
}

XEvent client_message(Display *dpy, Window window, Atom type, Atom first) {
    XEvent ev = {};
    ev.xclient.type = ClientMessage;
    ev.xclient.display = dpy;
    ev.xclient.window = window;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(first);
    return ev;
}

unsigned long pixel_at(Display *dpy, Window window, int x, int y) {
    XImage *image = XGetImage(dpy, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) {
        ADD_FAILURE() << "window 0x" << std::hex << window << " cannot be read at " << std::dec << x
                      << ", " << y;
        return ~0ul;
    }
    unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return pixel;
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
    const std::string &display = shared_xvfb().display;
    Display *dpy = XOpenDisplay(display.c_str());
    if (!dpy) {
        ADD_FAILURE() << "cannot open display " << display;
        return mi;
    }
    int attrs[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_DEPTH_SIZE, 16, None};
    XVisualInfo *vi = glXChooseVisual(dpy, DefaultScreen(dpy), attrs);
    if (!vi) {
        ADD_FAILURE() << "no double-buffered RGBA visual with a depth buffer on " << display;
        XCloseDisplay(dpy);
        return mi;
    }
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
