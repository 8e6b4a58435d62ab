// Finding the virtual root window that a window manager announces with "__SWM_VROOT".
#include "shell/vroot.h"

#include <X11/Xatom.h>

#include "support/xtrap.h"

// One remembered answer: the screen last asked about, and its root.
static Screen *cached_screen;
static Window cached_root;

// The window named by a child's "__SWM_VROOT" property, or None; also None when the read
// fails, as it does for a child that has closed since it was listed.
static Window announced_root(Display *dpy, Window child, Atom vroot_atom) {
    Atom type = None;
    int format = 0;
    unsigned long nitems = 0, after = 0;
    unsigned char *data = nullptr;
    Window answer = None;
    if (XGetWindowProperty(dpy, child, vroot_atom, 0, 1, False, XA_WINDOW, &type, &format, &nitems,
                           &after, &data) == Success &&
        data && type == XA_WINDOW && format == 32 && nitems >= 1)
        answer = reinterpret_cast<unsigned long *>(data)[0];
    if (data) XFree(data);
    return answer;
}

Window VirtualRootWindowOfScreen(Screen *screen) {
    if (screen == cached_screen) return cached_root;
    Display *dpy = DisplayOfScreen(screen);
    Window root = RootWindowOfScreen(screen);
    Window answer = root;
    Atom vroot_atom = XInternAtom(dpy, "__SWM_VROOT", False);
    Window root_return, parent;
    Window *children = nullptr;
    unsigned int nchildren = 0;
    if (XQueryTree(dpy, root, &root_return, &parent, &children, &nchildren)) {
        // The children belong to other clients and may close at any moment: a child gone
        // since the listing answers BadWindow, which is no error of ours.
        trap_x_errors(dpy, BadWindow, [&] {
            for (unsigned int i = 0; i < nchildren; i++) {
                Window found = announced_root(dpy, children[i], vroot_atom);
                if (found != None) {
                    answer = found;
                    break;
                }
            }
        });
        if (children) XFree(children);
    }
    cached_screen = screen;
    cached_root = answer;
    return answer;
}
