// Test fixture: connections, and mode windows filled the way the run loop fills them.
#include <gtest/gtest.h> // before X: Xlib defines None

#include "modetest.h"

#include <GL/glx.h>
#include <cstdio>
#include <cstdlib>

#include "shell/kalimo.h"
#include "shell/x11-start.h"
#include "shell/x11.h"
#include "support/resources.h"

// XQueryTree lists the root's direct children from the bottom of the stack up and the loop stops
// at the first match, so of two windows with one title the lower is returned. A title deeper in
// the tree is not found.
Window find_titled(Display *dpy, const char *title) {
    Window root, parent, *children = nullptr, found = 0;
    unsigned int n = 0;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) return 0;
    for (unsigned int i = 0; i < n && !found; i++) {
        char *name = nullptr;
        // A window without a title leaves name null, so it is tested before a string is built from
        // it.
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
    // Both levels of a key give the same keycode: XK_a and XK_A differ only by ShiftMask, which
    // the caller must put in state. A keysym that no key carries gives keycode 0.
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
    // Format 32 makes Xlib read data as five longs and send the low 32 bits of each, even where a
    // long has 64.
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(first);
    return ev;
}

void send_key(Display *dpy, Window window, KeySym sym, unsigned state) {
    XEvent ev = key_event(dpy, window, sym, state);
    // The event reaches clients that selected KeyPress on this very window; with propagate False
    // it does not climb to its ancestors. XSendEvent only queues the request, hence the flush.
    XSendEvent(dpy, window, False, KeyPressMask, &ev);
    XFlush(dpy);
}

void send_protocol(Display *dpy, Window window, const char *protocol) {
    XEvent ev = client_message(dpy, window, XInternAtom(dpy, "WM_PROTOCOLS", False),
                               XInternAtom(dpy, protocol, False));
    // With an empty mask the event goes to the client that created the window, whatever events it
    // selected.
    XSendEvent(dpy, window, False, NoEventMask, &ev);
    XFlush(dpy);
}

Window host_window(Display *dpy, int width, int height, long event_mask) {
    int attrs[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_DEPTH_SIZE, 16, None};
    XVisualInfo *vi = glXChooseVisual(dpy, DefaultScreen(dpy), attrs);
    if (!vi) return 0;
    Window root = RootWindow(dpy, vi->screen);
    XSetWindowAttributes wa = {};
    wa.colormap = XCreateColormap(dpy, root, vi->visual, AllocNone);
    // StructureNotifyMask is added for the wait below, whatever the caller asked for, and taken
    // away again after it.
    wa.event_mask = event_mask | StructureNotifyMask;
    // The chosen visual may differ from the root's in kind or depth. A colormap of that visual and
    // an explicit border pixel are then required: the defaults are copied from the parent and
    // would end in BadMatch.
    Window w = XCreateWindow(dpy, root, 0, 0, width, height, 0, vi->depth, InputOutput, vi->visual,
                             CWColormap | CWBackPixel | CWBorderPixel | CWEventMask, &wa);
    XFree(vi);
    XMapWindow(dpy, w);
    XEvent ev;
    // Blocks until the window is mapped, and drops the other structure events of this window that
    // come before that.
    do
        XWindowEvent(dpy, w, StructureNotifyMask, &ev);
    while (ev.type != MapNotify);
    if (!(event_mask & StructureNotifyMask)) XSelectInput(dpy, w, event_mask);
    XSync(dpy, False);
    return w;
}

std::vector<unsigned long> window_pixels(Display *dpy, Window window) {
    std::vector<unsigned long> pixels;
    XWindowAttributes a;
    // XGetImage on a window that is not viewable is a BadMatch error, so the map state is checked
    // first.
    if (!XGetWindowAttributes(dpy, window, &a) || a.map_state != IsViewable) return pixels;
    XImage *img = XGetImage(dpy, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img) return pixels;
    pixels.reserve(size_t(a.width) * a.height);
    // Pixel (x, y) ends up at index y * width + x: in a window 320 wide, (5, 2) is element 645.
    // The mask drops the bits above the colour, so that black is 0 for lit even with an alpha
    // byte.
    for (int y = 0; y < a.height; y++)
        for (int x = 0; x < a.width; x++)
            pixels.push_back(XGetPixel(img, x, y) & 0xffffff);
    XDestroyImage(img);
    return pixels;
}

size_t lit(const std::vector<unsigned long> &pixels) {
    size_t n = 0;
    for (unsigned long p : pixels)
        n += p != 0;
    return n;
}

unsigned long pixel_at(Display *dpy, Window window, int x, int y) {
    XImage *image = XGetImage(dpy, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) {
        ADD_FAILURE() << "window 0x" << std::hex << window << " cannot be read at " << std::dec << x
                      << ", " << y;
        // All bits set lies outside the range of a 24-bit pixel, so a failed read does not pass
        // for a colour there.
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
    // A fonts.dir begins with the number of its entries, so this is a valid font directory with
    // none; the server refuses a path element that lacks the file.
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
    // Xlib keeps one error handler per process, not per connection, so this one serves every
    // display the test opens.
    XSetErrorHandler(kalimo_ehandler);
    return dpy;
}

ModeContext open_mode_window(Display *dpy, const XVisualInfo *vi, int width, int height) {
    ModeContext mi = {};
    Window root = DefaultRootWindow(dpy);
    // Visual and depth come from the same source, vi or the screen's defaults, because
    // XCreateWindow rejects a pair that does not match.
    Visual *visual = vi ? vi->visual : DefaultVisual(dpy, DefaultScreen(dpy));
    int depth = vi ? vi->depth : DefaultDepth(dpy, DefaultScreen(dpy));
    XSetWindowAttributes attrs = {};
    attrs.colormap = XCreateColormap(dpy, root, visual, AllocNone);
    attrs.event_mask = StructureNotifyMask;
    Window window = XCreateWindow(dpy, root, 0, 0, width, height, 0, depth, InputOutput, visual,
                                  CWColormap | CWEventMask, &attrs);
    XMapWindow(dpy, window);
    XEvent event;
    // Waits for the map like host_window, but XIfEvent leaves the events its predicate refuses in
    // the queue.
    XIfEvent(dpy, &event, MapNotify_event_p, (XPointer)window);
    x11_adopt(&mi, dpy, window);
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
        // The context is still all zero here, so display_of gives null and the caller's ASSERT
        // stops the test.
        XCloseDisplay(dpy);
        return mi;
    }
    XSetWindowAttributes wa = {};
    wa.colormap = XCreateColormap(dpy, RootWindow(dpy, vi->screen), vi->visual, AllocNone);
    Window window = XCreateWindow(dpy, RootWindow(dpy, vi->screen), 0, 0, width, height, 0,
                                  vi->depth, InputOutput, vi->visual, CWColormap, &wa);
    x11_adopt(&mi, dpy, window);
    return mi;
}

XVisualInfo *gl_rgba_visual(Display *dpy) {
    // GLX_DEPTH_SIZE 1 accepts a depth buffer of at least one bit, and GLX prefers the deepest on
    // offer. The caller frees the result with XFree.
    int attrs[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_DEPTH_SIZE, 1, None};
    return glXChooseVisual(dpy, DefaultScreen(dpy), attrs);
}

Display *display_of(ModeContext &mi) {
    return mi.surface ? x11_surface(&mi)->display : nullptr;
}

Window window_of(ModeContext &mi) {
    // Needs a context that has a surface; ask display_of first, which tests for one.
    return x11_surface(&mi)->window;
}
