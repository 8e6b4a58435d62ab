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

#include "tests/support/modetest.h"
#include "tests/support/programs.h"
#include "tests/support/xtest.h"

static long all_masks(Display *dpy, Window w) {
    XWindowAttributes xgwa;
    XGetWindowAttributes(dpy, w, &xgwa);
    return xgwa.all_event_masks;
}

// The program has selected keys on its window: it is about to run its frames.
static bool wait_for_keys(Display *dpy, Window w) {
    return poll_until([&] { return (all_masks(dpy, w) & KeyPressMask) != 0; });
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

// What the program selects on a window it draws in, besides keys and buttons: its size and
// mapping, and the signs that it is hidden (covered, or given a hidden state).
static const long followed = StructureNotifyMask | VisibilityChangeMask | PropertyChangeMask;

TEST(ShellWindow, WindowIdTakesKeysAndButtonsWhenNobodyHoldsThem) {
    // clang-format off
    static const WindowIdCase cases[] = {
        /* hex  test's mask      all clients' masks */
        {true,  ExposureMask,    ExposureMask | KeyPressMask | ButtonPressMask | followed},
        {false, ExposureMask,    ExposureMask | KeyPressMask | ButtonPressMask | followed},
        {true,  ButtonPressMask, ButtonPressMask | KeyPressMask | followed},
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
        // The signs of hiding are selected a moment after the keys, as the frames begin.
        poll_until([&] { return all_masks(dpy, w) == c.program_masks; }, 10);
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
    const char *screen;
    std::vector<std::string> args;
    bool notices; // the two notices about -install come first
    bool no_glx;  // the display has no GLX at all, else the root's visual has no GL
};

// A PseudoColor screen without GLX, and a 15-bit screen whose GLX has no GL for the root's
// visual: the notices about a foreign window come first, then the program stops with the
// reason, for a window of its own as well.
TEST(ShellWindow, VisualsThatGLCannotUseStopTheProgram) {
    // clang-format off
    static const RefusedCase cases[] = {
        /* screen         arguments              notices  no GLX */
        {"800x600x8",     {},                    false,   true},
        {"800x600x8",     {"-root"},             false,   true},
        {"800x600x8",     {"-root", "-install"}, true,    true},
        {"800x600x15",    {"-root"},             false,   false},
    };
    // clang-format on
    for (const RefusedCase &c : cases) {
        const XServer &x = shared_xvfb(c.screen);
        Display *dpy = XOpenDisplay(x.display.c_str());
        ASSERT_TRUE(dpy);
        char line[200];
        std::string want;
        if (c.notices) {
            snprintf(line, sizeof line,
                     "engine: ignoring `-install' because of `-root'.\n"
                     "engine: using root window's colormap 0x%lx.\n",
                     DefaultColormap(dpy, DefaultScreen(dpy)));
            want += line;
        }
        if (c.no_glx)
            snprintf(line, sizeof line,
                     "engine: display \"%s\" does not support the GLX extension.\n",
                     x.display.c_str());
        else
            snprintf(line, sizeof line,
                     "engine: root window's visual 0x%lx does not support the GLX extension.\n",
                     XVisualIDFromVisual(DefaultVisual(dpy, DefaultScreen(dpy))));
        want += line;
        XCloseDisplay(dpy);
        RunResult r = run_program(ENGINE_BIN, c.args, x.display, 30);
        std::string name =
            std::string(c.screen) + (c.args.empty() ? " (own window)" : " " + c.args.back());
        EXPECT_EQ(r.status, 1) << name << "\n" << r.err;
        EXPECT_EQ(r.err, want) << name;
    }
}
