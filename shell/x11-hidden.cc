// X11 platform: whether a drawing window can be seen, by every sign that X gives of it and by
// the windows stacked above it.
#include "shell/x11-hidden.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>

#include "shell/x11-stack.h"
#include "support/xtrap.h"

// Selects structure events on every ancestor below the root, so that their mapping is heard of.
static void follow_ancestors(Visibility &seen) {
    Window w = seen.window;
    seen.ancestors.clear();
    seen.place_read_at = 0;
    for (;;) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(seen.dpy, w, &root, &parent, &children, &n)) return;
        if (children) XFree(children);
        if (!parent) return;
        seen.ancestors.push_back(parent == root ? w : parent);
        if (parent == root) return;
        XWindowAttributes xgwa;
        if (!XGetWindowAttributes(seen.dpy, parent, &xgwa)) return;
        XSelectInput(seen.dpy, parent, xgwa.your_event_mask | StructureNotifyMask);
        w = parent;
    }
}

// The first 32-bit items (at most max) of the window's property, of the type asked for.
static int property_items(const Visibility &seen, Atom property, Atom type, long *items, int max) {
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(seen.dpy, seen.window, property, 0, max, False, type, &actual, &format,
                           &n, &after, &data) != Success)
        n = 0;
    if (actual != type || format != 32) n = 0;
    for (unsigned long i = 0; i < n; i++)
        items[i] = reinterpret_cast<long *>(data)[i];
    if (data) XFree(data);
    return int(n);
}

static void forget_signs(Visibility &seen) {
    seen.unviewable = seen.covered = seen.iconic = seen.net_hidden = false;
}

// Reads the mapping and the window manager's states again. A window that is gone counts as
// shown, so that the next frame meets its loss as it would have if it had not been hidden.
static void read_signs(Visibility &seen) {
    bool gone = false;
    trap_x_errors(seen.dpy, ANY_X_ERROR, [&] {
        follow_ancestors(seen);
        XWindowAttributes xgwa;
        gone = !XGetWindowAttributes(seen.dpy, seen.window, &xgwa);
        if (gone) return;
        seen.unviewable = xgwa.map_state != IsViewable;
        long items[64];
        seen.iconic = property_items(seen, seen.wm_state, seen.wm_state, items, 2) >= 1 &&
                      items[0] == IconicState;
        seen.net_hidden = false;
        int n = property_items(seen, seen.net_wm_state, XA_ATOM, items, 64);
        for (int i = 0; i < n; i++)
            if (Atom(items[i]) == seen.net_wm_state_hidden) seen.net_hidden = true;
    });
    if (gone) {
        forget_signs(seen);
        seen.followed = false;
    }
}

void follow_visibility(Visibility *v, Display *dpy, Window window) {
    Visibility &seen = *v;
    seen = Visibility{};
    seen.dpy = dpy;
    seen.window = window;
    XWindowAttributes xgwa;
    XGetWindowAttributes(dpy, window, &xgwa);
    seen.followed = xgwa.your_event_mask & StructureNotifyMask;
    if (!seen.followed) return;
    seen.wm_state = XInternAtom(dpy, "WM_STATE", False);
    seen.net_wm_state = XInternAtom(dpy, "_NET_WM_STATE", False);
    seen.net_wm_state_hidden = XInternAtom(dpy, "_NET_WM_STATE_HIDDEN", False);
    // Selected before anything is read, so that every change after the reading is heard of.
    XSelectInput(dpy, window, xgwa.your_event_mask | PropertyChangeMask | VisibilityChangeMask);
    read_signs(seen);
}

// True for an event about the window or one of its ancestors (the root's substructure events
// tell of every other child of the root too).
static bool about_ours(const Visibility &seen, Window w) {
    return w == seen.window ||
           std::find(seen.ancestors.begin(), seen.ancestors.end(), w) != seen.ancestors.end();
}

void note_visibility(Visibility *v, const XEvent &event) {
    Visibility &seen = *v;
    if (!seen.followed) return;
    switch (event.xany.type) {
    case MapNotify:
    case UnmapNotify:
    case ReparentNotify: {
        Window w = event.type == MapNotify     ? event.xmap.window
                   : event.type == UnmapNotify ? event.xunmap.window
                                               : event.xreparent.window;
        // Of the window or of one of its ancestors; the ancestors may have changed too.
        if (about_ours(seen, w)) read_signs(seen);
        break;
    }
    case ConfigureNotify:
        if (about_ours(seen, event.xconfigure.window)) seen.place_read_at = 0;
        break;
    case DestroyNotify:
        if (event.xdestroywindow.window != seen.window) break;
        forget_signs(seen);
        seen.followed = false;
        break;
    case PropertyNotify:
        if (event.xproperty.window == seen.window &&
            (event.xproperty.atom == seen.wm_state || event.xproperty.atom == seen.net_wm_state))
            read_signs(seen);
        break;
    case VisibilityNotify:
        if (event.xvisibility.window == seen.window)
            seen.covered = event.xvisibility.state == VisibilityFullyObscured;
        break;
    default:
        break;
    }
}

// Reads where the window lies on the root again when the stack has changed since.
static void read_place(Visibility &seen, const Stack *stack) {
    seen.place_read_at = stack->changes + 1;
    trap_x_errors(seen.dpy, ANY_X_ERROR, [&] {
        XWindowAttributes xgwa;
        Window child = 0;
        seen.width = seen.height = 0;
        if (!XGetWindowAttributes(seen.dpy, seen.window, &xgwa) ||
            !XTranslateCoordinates(seen.dpy, seen.window, xgwa.root, 0, 0, &seen.x, &seen.y,
                                   &child))
            return;
        seen.width = xgwa.width, seen.height = xgwa.height;
    });
}

bool window_hidden_p(Visibility *v, const Stack *stack) {
    Visibility &seen = *v;
    if (seen.unviewable || seen.covered || seen.iconic || seen.net_hidden) return true;
    if (!seen.followed || !stack || seen.ancestors.empty()) return false;
    if (seen.place_read_at != stack->changes + 1) {
        read_place(seen, stack);
        seen.stack_covered =
            stack_covers(stack, seen.ancestors.back(), seen.x, seen.y, seen.width, seen.height);
    }
    return seen.stack_covered;
}
