// X11 platform: windows of a layer of the desktop (below every window, or above), one per
// monitor, that take no input, made the way the window manager there needs.
//
// No one way serves every window manager:
// - An override-redirect window, lowered (raised for top and overlay) and given an empty input
//   shape, shows below every window with clicks reaching the root under openbox (with picom or
//   without), fluxbox, i3 and without a window manager. A window that gets under it later is
//   put back above it. Under mutter and xfwm4 with their compositors it is drawn above every
//   window, whatever its place in the stack: they paint override-redirect windows on top.
// - A managed window of type _NET_WM_WINDOW_TYPE_DESKTOP, below, sticky, out of the taskbar and
//   the pager, is kept below every window by mutter and xfwm4 themselves. Under openbox, xfwm4,
//   fluxbox and i3 a window of the window manager's (its frame) would take the clicks: its frame
//   gets the empty input shape too.
// So background and bottom are managed desktop windows under mutter and xfwm4, override-redirect
// elsewhere; top and overlay are override-redirect everywhere (above fullscreen windows too).
#include "shell/x11-layer.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "shell/x11-stack.h"
#include "support/xtrap.h"

// The name the window manager announces on its check window, in small letters; empty without one.
static std::string window_manager_name(Display *dpy, Window root) {
    std::string name;
    trap_x_errors(dpy, ANY_X_ERROR, [&] {
        Atom type = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char *data = nullptr;
        Window check = 0;
        if (XGetWindowProperty(dpy, root, XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False), 0, 1,
                               False, XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
            type == XA_WINDOW && format == 32 && n == 1)
            check = Window(reinterpret_cast<unsigned long *>(data)[0]);
        if (data) XFree(data);
        data = nullptr;
        if (!check) return;
        Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
        if (XGetWindowProperty(dpy, check, XInternAtom(dpy, "_NET_WM_NAME", False), 0, 64, False,
                               utf8, &type, &format, &n, &after, &data) == Success &&
            type == utf8 && format == 8 && data)
            name.assign(reinterpret_cast<char *>(data), n);
        if (data) XFree(data);
    });
    for (char &c : name)
        c = char(tolower(static_cast<unsigned char>(c)));
    return name;
}

void layer_windows_choose(LayerWindows *lw, Display *dpy, Window model, int layer,
                          unsigned long background) {
    XWindowAttributes xgwa;
    XGetWindowAttributes(dpy, model, &xgwa);
    *lw = LayerWindows{};
    lw->dpy = dpy;
    lw->root = xgwa.root;
    lw->layer = layer;
    lw->visual = xgwa.visual;
    lw->depth = xgwa.depth;
    lw->colormap = xgwa.colormap;
    lw->background = background;
    std::string wm = window_manager_name(dpy, xgwa.root);
    bool paints_unmanaged_on_top = wm.find("mutter") != std::string::npos ||
                                   wm.find("gnome shell") != std::string::npos ||
                                   wm.find("xfwm") != std::string::npos;
    lw->managed = layer <= 1 && paints_unmanaged_on_top;
}

static void set_atoms(Display *dpy, Window w, const char *property, const char *const *names,
                      int n) {
    Atom atoms[8];
    for (int i = 0; i < n; i++)
        atoms[i] = XInternAtom(dpy, names[i], False);
    XChangeProperty(dpy, w, XInternAtom(dpy, property, False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(atoms), n);
}

static void take_no_input(Display *dpy, Window w) {
    XShapeCombineRectangles(dpy, w, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
}

Window layer_window_make(const LayerWindows *lw, int x, int y, int width, int height,
                         const char *name, const char *class_name) {
    Display *dpy = lw->dpy;
    XSetWindowAttributes a = {};
    a.colormap = lw->colormap;
    a.background_pixel = lw->background;
    a.border_pixel = 0;
    a.override_redirect = !lw->managed;
    a.event_mask = StructureNotifyMask;
    Window w = XCreateWindow(
        dpy, lw->root, x, y, unsigned(width), unsigned(height), 0, lw->depth, InputOutput,
        lw->visual, CWColormap | CWBackPixel | CWBorderPixel | CWOverrideRedirect | CWEventMask,
        &a);
    take_no_input(dpy, w);

    XClassHint class_hint = {const_cast<char *>(name), const_cast<char *>(class_name)};
    XWMHints wm_hints = {};
    wm_hints.flags = InputHint;
    wm_hints.input = False;
    XSizeHints size = {};
    size.flags = USPosition | USSize | PMinSize | PMaxSize;
    size.x = x, size.y = y;
    size.width = size.min_width = size.max_width = width;
    size.height = size.min_height = size.max_height = height;
    XTextProperty title = {};
    char *title_text = const_cast<char *>(name);
    XStringListToTextProperty(&title_text, 1, &title);
    XSetWMProperties(dpy, w, &title, &title, nullptr, 0, &size, &wm_hints, &class_hint);
    if (title.value) XFree(title.value);
    Atom protocols = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(dpy, w, &protocols, 1);

    // What pagers, taskbars, switchers and compositors read: a desktop window below (a dock
    // above), on every workspace, in no list of windows.
    const bool below = lw->layer <= 1;
    const char *type[] = {below ? "_NET_WM_WINDOW_TYPE_DESKTOP" : "_NET_WM_WINDOW_TYPE_DOCK"};
    set_atoms(dpy, w, "_NET_WM_WINDOW_TYPE", type, 1);
    const char *state[] = {below ? "_NET_WM_STATE_BELOW" : "_NET_WM_STATE_ABOVE",
                           "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
                           "_NET_WM_STATE_SKIP_PAGER"};
    set_atoms(dpy, w, "_NET_WM_STATE", state, 4);
    unsigned long every_desktop = 0xFFFFFFFFUL;
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_DESKTOP", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char *>(&every_desktop), 1);
    // No decorations (the Motif hints: flags, functions, decorations, input mode, status).
    unsigned long motif[5] = {2, 0, 0, 0, 0};
    Atom motif_hints = XInternAtom(dpy, "_MOTIF_WM_HINTS", False);
    XChangeProperty(dpy, w, motif_hints, motif_hints, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(motif), 5);

    XMapWindow(dpy, w);
    if (below)
        XLowerWindow(dpy, w);
    else
        XRaiseWindow(dpy, w);
    return w;
}

void layer_window_place(const LayerWindows *lw, Window w, int x, int y, int width, int height) {
    XSizeHints size = {};
    size.flags = USPosition | USSize | PMinSize | PMaxSize;
    size.x = x, size.y = y;
    size.width = size.min_width = size.max_width = width;
    size.height = size.min_height = size.max_height = height;
    XSetWMNormalHints(lw->dpy, w, &size);
    XMoveResizeWindow(lw->dpy, w, x, y, unsigned(width), unsigned(height));
}

void layer_window_framed(const LayerWindows *lw, Window w) {
    trap_x_errors(lw->dpy, ANY_X_ERROR, [&] {
        for (;;) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int n = 0;
            if (!XQueryTree(lw->dpy, w, &root, &parent, &children, &n)) return;
            if (children) XFree(children);
            if (!parent || parent == root) return;
            take_no_input(lw->dpy, parent);
            w = parent;
        }
    });
}

void layer_windows_keep_in_place(const LayerWindows *lw, const Stack *stack,
                                 const std::vector<Window> &ours) {
    if (lw->managed || ours.empty()) return;
    const bool below = lw->layer <= 1;
    auto is_ours = [&](Window w) { return std::find(ours.begin(), ours.end(), w) != ours.end(); };
    // From the layer's side of the stack: every one of ours comes before any other mapped window.
    size_t ours_there = 0, ours_met = 0;
    for (const StackedWindow &sw : stack->windows)
        ours_there += is_ours(sw.window);
    bool out_of_place = false;
    auto visit = [&](const StackedWindow &sw) {
        if (ours_met == ours_there) return;
        if (is_ours(sw.window))
            ours_met++;
        else if (sw.mapped)
            out_of_place = true;
    };
    if (below)
        std::for_each(stack->windows.begin(), stack->windows.end(), visit);
    else
        std::for_each(stack->windows.rbegin(), stack->windows.rend(), visit);
    if (!out_of_place) return;
    for (Window w : ours)
        if (below)
            XLowerWindow(lw->dpy, w);
        else
            XRaiseWindow(lw->dpy, w);
}
