// X11 platform: whether the drawing window can be seen, by every sign that X gives of it.
#include "shell/x11-hidden.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "support/xtrap.h"

// What is known of the followed window. Each sign is read again from the server whenever an
// event says that it may have changed, except the covering, which only its event tells.
struct Visibility {
    Display *dpy;
    Window window;
    bool followed;
    bool unviewable; // unmapped, or an ancestor is
    bool covered;    // fully obscured
    bool iconic;     // WM_STATE Iconic
    bool net_hidden; // _NET_WM_STATE holds _NET_WM_STATE_HIDDEN
    Atom wm_state, net_wm_state, net_wm_state_hidden;
};

static Visibility seen;

// Selects structure events on every ancestor below the root, so that their mapping is heard of.
static void follow_ancestors(void) {
    Window w = seen.window;
    for (;;) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(seen.dpy, w, &root, &parent, &children, &n)) return;
        if (children) XFree(children);
        if (!parent || parent == root) return;
        XWindowAttributes xgwa;
        if (!XGetWindowAttributes(seen.dpy, parent, &xgwa)) return;
        XSelectInput(seen.dpy, parent, xgwa.your_event_mask | StructureNotifyMask);
        w = parent;
    }
}

// The first 32-bit items (at most max) of the window's property, of the type asked for.
static int property_items(Atom property, Atom type, long *items, int max) {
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

static void forget_signs(void) {
    seen.unviewable = seen.covered = seen.iconic = seen.net_hidden = false;
}

// Reads the mapping and the window manager's states again. A window that is gone counts as
// shown, so that the next frame meets its loss as it would have if it had not been hidden.
static void read_signs(void) {
    bool gone = false;
    trap_x_errors(seen.dpy, ANY_X_ERROR, [&] {
        follow_ancestors();
        XWindowAttributes xgwa;
        gone = !XGetWindowAttributes(seen.dpy, seen.window, &xgwa);
        if (gone) return;
        seen.unviewable = xgwa.map_state != IsViewable;
        long items[64];
        seen.iconic =
            property_items(seen.wm_state, seen.wm_state, items, 2) >= 1 && items[0] == IconicState;
        seen.net_hidden = false;
        int n = property_items(seen.net_wm_state, XA_ATOM, items, 64);
        for (int i = 0; i < n; i++)
            if (Atom(items[i]) == seen.net_wm_state_hidden) seen.net_hidden = true;
    });
    if (gone) {
        forget_signs();
        seen.followed = false;
    }
}

void follow_visibility(Display *dpy, Window window) {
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
    read_signs();
}

void note_visibility(const XEvent &event) {
    if (!seen.followed) return;
    switch (event.xany.type) {
    case MapNotify:
    case UnmapNotify:
    case ReparentNotify:
        // Of the window or of one of its ancestors, the only windows whose structure this
        // client follows; the ancestors may have changed too.
        read_signs();
        break;
    case DestroyNotify:
        if (event.xdestroywindow.window != seen.window) break;
        forget_signs();
        seen.followed = false;
        break;
    case PropertyNotify:
        if (event.xproperty.window == seen.window &&
            (event.xproperty.atom == seen.wm_state || event.xproperty.atom == seen.net_wm_state))
            read_signs();
        break;
    case VisibilityNotify:
        if (event.xvisibility.window == seen.window)
            seen.covered = event.xvisibility.state == VisibilityFullyObscured;
        break;
    default:
        break;
    }
}

bool window_hidden_p(void) {
    return seen.unviewable || seen.covered || seen.iconic || seen.net_hidden;
}
