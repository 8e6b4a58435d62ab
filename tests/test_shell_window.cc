// The running programs' windows: their own, the (virtual) root, a window named by identifier,
// and the keys and window-manager messages that end them.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/xtest.h"

static const char engine_title[] = "Engine: from the Dormivue 4.02 distribution (18-Mar-2002.)";
static const char pipes_title[] = "Pipes: from the Dormivue 4.02 distribution (18-Mar-2002.)";

// A top-level window titled `title`, or 0.
static Window find_titled(Display *dpy, const char *title) {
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

static long all_masks(Display *dpy, Window w) {
    XWindowAttributes xgwa;
    XGetWindowAttributes(dpy, w, &xgwa);
    return xgwa.all_event_masks;
}

// The program has selected keys on its window: it is about to run its frames.
static bool wait_for_keys(Display *dpy, Window w) {
    return poll_until([&] { return (all_masks(dpy, w) & KeyPressMask) != 0; });
}

static void send_key(Display *dpy, Window w, KeySym sym, unsigned state) {
    XEvent ev = {};
    ev.xkey.type = KeyPress;
    ev.xkey.window = w;
    ev.xkey.root = DefaultRootWindow(dpy);
    ev.xkey.keycode = XKeysymToKeycode(dpy, sym);
    ev.xkey.state = state;
    ev.xkey.same_screen = True;
    XSendEvent(dpy, w, False, KeyPressMask, &ev);
    XFlush(dpy);
}

static void send_protocol(Display *dpy, Window w, const char *protocol) {
    XEvent ev = {};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, protocol, False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, w, False, NoEventMask, &ev);
    XFlush(dpy);
}

static unsigned long pixel_at(Display *dpy, Window w, int x, int y) {
    XImage *image = XGetImage(dpy, w, x, y, 1, 1, AllPlanes, ZPixmap);
    unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return p;
}

struct OwnCase {
    const char *program;
    const char *title;
    std::vector<std::string> args;
    int width, height;
};

TEST(ShellWindow, OwnWindowHasItsSizeAndEndsOnTheCloseRequest) {
    // clang-format off
    static const OwnCase cases[] = {
        /* program    title          arguments                   width height */
        {ENGINE_BIN,  engine_title,  {},                         600,  480},
        {ENGINE_BIN,  engine_title,  {"-geometry", "320x200"},   320,  200},
        {PIPES_BIN,   pipes_title,   {},                         600,  480},
    };
    // clang-format on
    const XServer &x = shared_xvfb();
    Display *dpy = XOpenDisplay(x.display.c_str());
    ASSERT_TRUE(dpy);
    Atom delete_window = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    for (const OwnCase &c : cases) {
        Child child = spawn_program(c.program, c.args, x.display);
        Window w = 0;
        ASSERT_TRUE(poll_until([&] { return (w = find_titled(dpy, c.title)) != 0; }));
        ASSERT_TRUE(wait_for_keys(dpy, w));
        XWindowAttributes xgwa;
        XGetWindowAttributes(dpy, w, &xgwa);
        EXPECT_EQ(xgwa.width, c.width);
        EXPECT_EQ(xgwa.height, c.height);
        EXPECT_EQ(xgwa.map_state, IsViewable);
        EXPECT_EQ(xgwa.all_event_masks & (KeyPressMask | ButtonPressMask),
                  KeyPressMask | ButtonPressMask);
        Atom *protocols = nullptr;
        int n = 0;
        ASSERT_TRUE(XGetWMProtocols(dpy, w, &protocols, &n));
        ASSERT_EQ(n, 1);
        EXPECT_EQ(protocols[0], delete_window);
        XFree(protocols);
        send_protocol(dpy, w, "WM_DELETE_WINDOW");
        RunResult r = finish_program(child, 30);
        EXPECT_TRUE(r.exited) << c.program;
        EXPECT_EQ(r.status, 0) << c.program << "\n" << r.err;
        EXPECT_EQ(r.err, "") << c.program;
    }
    XCloseDisplay(dpy);
}

struct KeyCase {
    const char *name;
    KeySym sym;
    unsigned state;
};

TEST(ShellWindow, QuitKeysEndTheProgramAndOtherMessagesAreReported) {
    // clang-format off
    static const KeyCase keys[] = {
        /* name         keysym     modifiers */
        {"q",           XK_q,      0},
        {"Q",           XK_q,      ShiftMask},
        {"Escape",      XK_Escape, 0},
        {"Control-C",   XK_c,      ControlMask},
    };
    // clang-format on
    const XServer &x = shared_xvfb();
    Display *dpy = XOpenDisplay(x.display.c_str());
    ASSERT_TRUE(dpy);
    for (const KeyCase &k : keys) {
        Child child = spawn_program(ENGINE_BIN, {}, x.display);
        Window w = 0;
        ASSERT_TRUE(poll_until([&] { return (w = find_titled(dpy, engine_title)) != 0; }));
        ASSERT_TRUE(wait_for_keys(dpy, w));
        // A modifier alone and a focus message come first; the program goes on past them.
        send_key(dpy, w, XK_Shift_L, 0);
        send_protocol(dpy, w, "WM_TAKE_FOCUS");
        send_key(dpy, w, k.sym, k.state);
        RunResult r = finish_program(child, 30);
        EXPECT_TRUE(r.exited) << k.name;
        EXPECT_EQ(r.status, 0) << k.name;
        EXPECT_EQ(r.err, "engine: unknown ClientMessage WM_PROTOCOLS[WM_TAKE_FOCUS] received!\n")
            << k.name;
    }
    XCloseDisplay(dpy);
}

// A top-level window, white, mapped, that announces itself as the virtual root.
static Window white_window(Display *dpy, int x, bool announce) {
    int s = DefaultScreen(dpy);
    Window w = XCreateSimpleWindow(dpy, RootWindow(dpy, s), x, 0, 100, 100, 0, WhitePixel(dpy, s),
                                   WhitePixel(dpy, s));
    if (announce) {
        unsigned long self = w;
        XChangeProperty(dpy, w, XInternAtom(dpy, "__SWM_VROOT", False), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<unsigned char *>(&self), 1);
    }
    XMapWindow(dpy, w);
    XSync(dpy, False);
    return w;
}

TEST(ShellWindow, RootDrawsOnTheFirstAnnouncedVirtualRoot) {
    XServer x = start_xvfb();
    Display *dpy = XOpenDisplay(x.display.c_str());
    ASSERT_TRUE(dpy);
    unsigned long white = WhitePixel(dpy, DefaultScreen(dpy));
    Window first = white_window(dpy, 0, true);
    Window second = white_window(dpy, 200, true);
    long first_masks = all_masks(dpy, first);
    Child child = spawn_program(ENGINE_BIN, {"-root"}, x.display);
    EXPECT_TRUE(poll_until([&] { return pixel_at(dpy, first, 2, 2) != white; }));
    EXPECT_EQ(pixel_at(dpy, second, 2, 2), white);
    EXPECT_EQ(all_masks(dpy, first), first_masks); // no input selected
    EXPECT_EQ(find_titled(dpy, engine_title), 0u);
    RunResult r = finish_program(child, 0.5);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.err, "");
    XCloseDisplay(dpy);
    stop_xvfb(x);
}

TEST(ShellWindow, RootWithoutAnnouncementIsTheRealRoot) {
    XServer x = start_xvfb();
    Display *dpy = XOpenDisplay(x.display.c_str());
    ASSERT_TRUE(dpy);
    Window root = DefaultRootWindow(dpy);
    unsigned long black = BlackPixel(dpy, DefaultScreen(dpy));
    Window plain = white_window(dpy, 0, false);
    Child child = spawn_program(ENGINE_BIN, {"-root"}, x.display);
    EXPECT_TRUE(poll_until([&] {
        return pixel_at(dpy, root, 790, 590) == black && pixel_at(dpy, root, 791, 590) == black;
    }));
    EXPECT_EQ(pixel_at(dpy, plain, 2, 2), WhitePixel(dpy, DefaultScreen(dpy)));
    RunResult r = finish_program(child, 0.5);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.err, "");
    XCloseDisplay(dpy);
    stop_xvfb(x);
}

struct WindowIdCase {
    bool hex;
    long test_mask;     // what the test itself selects on the window
    long program_masks; // all clients' masks expected once the program runs
};

TEST(ShellWindow, WindowIdTakesKeysAndButtonsWhenNobodyHoldsThem) {
    // clang-format off
    static const WindowIdCase cases[] = {
        /* hex    test's mask        all clients' masks */
        {true,    ExposureMask,      ExposureMask | KeyPressMask | StructureNotifyMask | ButtonPressMask},
        {false,   ExposureMask,      ExposureMask | KeyPressMask | StructureNotifyMask | ButtonPressMask},
        {true,    ButtonPressMask,   ButtonPressMask | KeyPressMask | StructureNotifyMask},
    };
    // clang-format on
    const XServer &x = shared_xvfb();
    Display *dpy = XOpenDisplay(x.display.c_str());
    ASSERT_TRUE(dpy);
    for (const WindowIdCase &c : cases) {
        Window w = white_window(dpy, 0, false);
        XSelectInput(dpy, w, c.test_mask);
        XSync(dpy, False);
        char id[32];
        snprintf(id, sizeof id, c.hex ? "0x%lx" : "%lu", w);
        Child child = spawn_program(ENGINE_BIN, {"-window-id", id}, x.display);
        ASSERT_TRUE(wait_for_keys(dpy, w)) << id;
        EXPECT_EQ(all_masks(dpy, w), c.program_masks) << id;
        EXPECT_EQ(find_titled(dpy, engine_title), 0u) << id;
        send_key(dpy, w, XK_q, 0);
        RunResult r = finish_program(child, 30);
        EXPECT_EQ(r.status, 0) << id;
        EXPECT_EQ(r.err, "") << id;
        XDestroyWindow(dpy, w);
    }
    XCloseDisplay(dpy);
}

TEST(ShellWindow, WindowIdNamingNoWindowIsAnXError) {
    const XServer &x = shared_xvfb();
    Display *dpy = XOpenDisplay(x.display.c_str());
    ASSERT_TRUE(dpy);
    Window gone = white_window(dpy, 0, false);
    XDestroyWindow(dpy, gone);
    XSync(dpy, False);
    char id[32];
    snprintf(id, sizeof id, "0x%lx", gone);
    RunResult r = run_program(ENGINE_BIN, {"-window-id", id}, x.display, 30);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err.rfind("\nX error in engine:\n", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("BadWindow"), std::string::npos) << r.err;
    XCloseDisplay(dpy);
}

struct RefusedCase {
    std::vector<std::string> args;
    const char *notices; // what comes before the GL visual's own explanation
};

// A PseudoColor screen without GL: the notices about a foreign window come first, then the
// program stops, for a window of its own as well.
TEST(ShellWindow, VisualsThatGLCannotUseStopTheProgram) {
    // clang-format off
    static const RefusedCase cases[] = {
        /* arguments                          notices */
        {{},                                  ""},
        {{"-root"},                           ""},
        {{"-root", "-install"},               "engine: ignoring `-install' because of `-root'.\n"
                                              "engine: using root window's colormap 0x"},
    };
    // clang-format on
    const XServer &x = shared_xvfb("800x600x8");
    for (const RefusedCase &c : cases) {
        RunResult r = run_program(ENGINE_BIN, c.args, x.display, 30);
        std::string name = c.args.empty() ? "(own window)" : c.args.back();
        EXPECT_EQ(r.status, 1) << name << "\n" << r.err;
        EXPECT_EQ(r.err.rfind(c.notices, 0), 0u) << name << "\n" << r.err;
        EXPECT_NE(r.err.find("engine: "), std::string::npos) << name;
        if (!*c.notices) {
            EXPECT_EQ(r.err.find("ignoring"), std::string::npos) << name;
        }
    }
}
