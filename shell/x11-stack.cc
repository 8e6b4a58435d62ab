// X11 platform: the root's children in stacking order, with their places and whether they hide
// what lies under them, followed by events alone; whether a window is covered by those above it.
#include "shell/x11-stack.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <memory>
#include <string>

#include "support/xtrap.h"

// Adds the mask to what this client selects on a window, which may be another client's (and may
// be gone by now).
static void select_also(Display *dpy, Window w, long mask) {
    trap_x_errors(dpy, ANY_X_ERROR, [&] {
        XWindowAttributes xgwa;
        if (XGetWindowAttributes(dpy, w, &xgwa)) XSelectInput(dpy, w, xgwa.your_event_mask | mask);
    });
}

// Whether the window's _NET_WM_WINDOW_OPACITY is below opaque.
static bool translucent_p(const Stack *stack, Window w) {
    bool below = false;
    trap_x_errors(stack->dpy, ANY_X_ERROR, [&] {
        Atom type = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(stack->dpy, w, stack->opacity, 0, 1, False, XA_CARDINAL, &type,
                               &format, &n, &after, &data) == Success &&
            type == XA_CARDINAL && format == 32 && n == 1)
            below = (reinterpret_cast<unsigned long *>(data)[0] & 0xffffffffUL) != 0xffffffffUL;
        if (data) XFree(data);
    });
    return below;
}

// Whether the window or one of the clients it holds is translucent.
static void read_translucency(const Stack *stack, StackedWindow &sw) {
    sw.translucent = translucent_p(stack, sw.window);
    for (Window held : sw.held)
        sw.translucent = sw.translucent || translucent_p(stack, held);
}

// A child of the root as the server has it now; false when it is gone already.
static bool read_window(Stack *stack, Window w, StackedWindow *sw) {
    *sw = StackedWindow{};
    sw->window = w;
    bool there = false;
    std::vector<Window> children;
    trap_x_errors(stack->dpy, ANY_X_ERROR, [&] {
        XWindowAttributes xgwa;
        if (!XGetWindowAttributes(stack->dpy, w, &xgwa)) return;
        there = true;
        sw->x = xgwa.x, sw->y = xgwa.y;
        sw->width = xgwa.width + 2 * xgwa.border_width;
        sw->height = xgwa.height + 2 * xgwa.border_width;
        sw->mapped = xgwa.map_state != IsUnmapped;
        sw->input_only = xgwa.c_class == InputOnly;
        sw->alpha = xgwa.depth == 32;
        XSelectInput(stack->dpy, w, xgwa.your_event_mask | PropertyChangeMask);
        // A frame that a window manager made before this program started holds its client
        // one level down.
        Window root = 0, parent = 0, *kids = nullptr;
        unsigned int n = 0;
        if (XQueryTree(stack->dpy, w, &root, &parent, &kids, &n)) children.assign(kids, kids + n);
        if (kids) XFree(kids);
    });
    if (!there) return false;
    for (Window child : children) {
        select_also(stack->dpy, child, PropertyChangeMask);
        sw->held.push_back(child);
    }
    read_translucency(stack, *sw);
    return true;
}

static std::vector<StackedWindow>::iterator find_window(Stack *stack, Window w) {
    return std::find_if(stack->windows.begin(), stack->windows.end(),
                        [&](const StackedWindow &sw) { return sw.window == w; });
}

static void read_compositing(Stack *stack) {
    stack->compositing = XGetSelectionOwner(stack->dpy, stack->cm_selection) != None;
}

// Whether the server lists the window among the root's children. It leaves out the overlay
// that it makes for a compositing manager to paint the screen on (a window over the whole
// screen, whose creation and mapping it tells of as of any other child): what the compositor
// paints there is what lies under it.
static bool listed_child(Stack *stack, Window w) {
    Window r = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    bool listed = false;
    if (XQueryTree(stack->dpy, stack->root, &r, &parent, &children, &n))
        listed = std::find(children, children + n, w) != children + n;
    if (children) XFree(children);
    return listed;
}

// A window that has just become the root's child, on top; not when the server does not list it
// there (the compositing manager's overlay, or a window gone by now).
static void add_on_top(Stack *stack, Window w) {
    auto old = find_window(stack, w);
    if (old != stack->windows.end()) stack->windows.erase(old);
    if (!listed_child(stack, w)) return;
    StackedWindow sw;
    if (read_window(stack, w, &sw)) stack->windows.push_back(sw);
}

void follow_stack(Stack *stack, const char *display_name, Window root) {
    *stack = Stack{};
    Display *dpy = XOpenDisplay(display_name);
    if (!dpy) return;
    stack->dpy = dpy;
    stack->root = root;
    stack->followed = true;
    stack->opacity = XInternAtom(dpy, "_NET_WM_WINDOW_OPACITY", False);
    XWindowAttributes xgwa;
    XGetWindowAttributes(dpy, root, &xgwa);
    std::string selection = "_NET_WM_CM_S" + std::to_string(XScreenNumberOfScreen(xgwa.screen));
    stack->cm_selection = XInternAtom(dpy, selection.c_str(), False);
    stack->root_width = xgwa.width, stack->root_height = xgwa.height;
    // Selected before the stack is read, so that every change after the reading is heard of.
    XSelectInput(dpy, root, xgwa.your_event_mask | SubstructureNotifyMask | StructureNotifyMask);
    read_compositing(stack);
    Window r = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(dpy, root, &r, &parent, &children, &n))
        for (unsigned int i = 0; i < n; i++) {
            StackedWindow sw;
            if (read_window(stack, children[i], &sw)) stack->windows.push_back(sw);
        }
    if (children) XFree(children);
    stack->changes++;
}

// Puts the window right above the sibling (at the bottom for None).
static void restack(Stack *stack, Window w, Window above) {
    auto it = find_window(stack, w);
    if (it == stack->windows.end()) return;
    StackedWindow sw = *it;
    stack->windows.erase(it);
    auto sibling = above == None ? stack->windows.end() : find_window(stack, above);
    if (sibling == stack->windows.end())
        stack->windows.insert(above == None ? stack->windows.begin() : stack->windows.end(), sw);
    else
        stack->windows.insert(sibling + 1, sw);
}

int stack_connection(const Stack *stack) {
    return stack->followed ? ConnectionNumber(stack->dpy) : -1;
}

static void note_stack(Stack *stack, const XEvent &event);

void read_stack_events(Stack *stack) {
    if (!stack->followed) return;
    while (XPending(stack->dpy)) {
        XEvent event;
        XNextEvent(stack->dpy, &event);
        note_stack(stack, event);
    }
}

static void note_stack(Stack *stack, const XEvent &event) {
    const Window root = stack->root;
    switch (event.type) {
    case CreateNotify:
        if (event.xcreatewindow.parent != root) return;
        add_on_top(stack, event.xcreatewindow.window);
        read_compositing(stack);
        break;
    case DestroyNotify: {
        if (event.xdestroywindow.event != root) return;
        auto it = find_window(stack, event.xdestroywindow.window);
        if (it != stack->windows.end()) stack->windows.erase(it);
        read_compositing(stack);
        break;
    }
    case MapNotify:
    case UnmapNotify: {
        Window w = event.type == MapNotify ? event.xmap.window : event.xunmap.window;
        if ((event.type == MapNotify ? event.xmap.event : event.xunmap.event) != root) return;
        auto it = find_window(stack, w);
        if (it != stack->windows.end()) it->mapped = event.type == MapNotify;
        break;
    }
    case ConfigureNotify: {
        const XConfigureEvent &c = event.xconfigure;
        if (c.window == root) {
            stack->root_width = c.width, stack->root_height = c.height;
            break;
        }
        if (c.event != root) return;
        auto it = find_window(stack, c.window);
        if (it == stack->windows.end()) return;
        it->x = c.x, it->y = c.y;
        it->width = c.width + 2 * c.border_width, it->height = c.height + 2 * c.border_width;
        restack(stack, c.window, c.above);
        break;
    }
    case GravityNotify: {
        if (event.xgravity.event != root) return;
        auto it = find_window(stack, event.xgravity.window);
        if (it == stack->windows.end()) return;
        it->x = event.xgravity.x, it->y = event.xgravity.y;
        break;
    }
    case CirculateNotify: {
        if (event.xcirculate.event != root) return;
        auto it = find_window(stack, event.xcirculate.window);
        if (it == stack->windows.end()) return;
        StackedWindow sw = *it;
        stack->windows.erase(it);
        stack->windows.insert(event.xcirculate.place == PlaceOnTop ? stack->windows.end()
                                                                   : stack->windows.begin(),
                              sw);
        break;
    }
    case ReparentNotify: {
        const XReparentEvent &r = event.xreparent;
        if (r.event != root) return;
        if (r.parent == root) {
            add_on_top(stack, r.window);
            break;
        }
        // A client that a window manager takes into its frame: the frame is seen through when
        // the client asks to be.
        auto it = find_window(stack, r.window);
        if (it != stack->windows.end()) stack->windows.erase(it);
        auto frame = find_window(stack, r.parent);
        if (frame != stack->windows.end()) {
            select_also(stack->dpy, r.window, PropertyChangeMask);
            frame->held.push_back(r.window);
            read_translucency(stack, *frame);
        }
        break;
    }
    case PropertyNotify: {
        if (event.xproperty.atom != stack->opacity) return;
        Window w = event.xproperty.window;
        for (StackedWindow &sw : stack->windows)
            if (sw.window == w || std::find(sw.held.begin(), sw.held.end(), w) != sw.held.end())
                read_translucency(stack, sw);
        break;
    }
    default:
        return;
    }
    stack->changes++;
}

bool stack_covers(const Stack *stack, Window top, int x, int y, int width, int height) {
    if (!stack->followed) return false;
    auto it = std::find_if(stack->windows.begin(), stack->windows.end(),
                           [&](const StackedWindow &sw) { return sw.window == top; });
    if (it == stack->windows.end()) return false;
    std::unique_ptr<_XRegion, int (*)(Region)> left(XCreateRegion(), XDestroyRegion);
    int x0 = std::max(x, 0), y0 = std::max(y, 0);
    int x1 = std::min(x + width, stack->root_width), y1 = std::min(y + height, stack->root_height);
    if (x1 <= x0 || y1 <= y0) return false; // off the screen: nothing to judge by
    XRectangle seen = {short(x0), short(y0), (unsigned short)(x1 - x0), (unsigned short)(y1 - y0)};
    XUnionRectWithRegion(&seen, left.get(), left.get());
    for (++it; it != stack->windows.end(); ++it) {
        if (!it->mapped || it->input_only || it->width <= 0 || it->height <= 0) continue;
        if (stack->compositing && (it->alpha || it->translucent)) continue;
        XRectangle r = {short(it->x), short(it->y), (unsigned short)it->width,
                        (unsigned short)it->height};
        std::unique_ptr<_XRegion, int (*)(Region)> part(XCreateRegion(), XDestroyRegion);
        XUnionRectWithRegion(&r, part.get(), part.get());
        XSubtractRegion(left.get(), part.get(), left.get());
        if (XEmptyRegion(left.get())) return true;
    }
    return false;
}

Window stack_lowest_mapped(const Stack *stack) {
    for (const StackedWindow &sw : stack->windows)
        if (sw.mapped) return sw.window;
    return 0;
}

Window stack_highest_mapped(const Stack *stack) {
    for (auto it = stack->windows.rbegin(); it != stack->windows.rend(); ++it)
        if (it->mapped) return it->window;
    return 0;
}
