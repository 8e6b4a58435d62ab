// The shell's event handler, map predicate, X error handler and virtual-root lookup, in-process.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/kalimo.h"
#include "shell/x11-start.h"
#include "shell/x11.h"
#include "shell/vroot.h"
#include "support/resources.h"
#include "tests/support/modetest.h"
#include "tests/support/xtest.h"

// The shared server, started before the first child is forked.
static const char *test_display() {
    return shared_xvfb().display.c_str();
}
struct ServerEnvironment : ::testing::Environment {
    void SetUp() override { shared_xvfb(); }
};
// The initializer runs before main, which registers the environment in time for its SetUp to come
// ahead of the first test. Googletest takes ownership of the object, so nothing here deletes it.
static auto *const server_environment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

// Called inside a forked child, so that each child has a connection of its own; one shared across
// a fork would mix up both processes' requests and replies. The name set here is the "test:"
// prefix of the expected messages, and the atoms must be interned before a test reads x11_atoms().
static Display *open_test_display() {
    Display *dpy = XOpenDisplay(test_display());
    if (!dpy) abort();
    progname = "test";
    x11_intern_atoms(dpy);
    return dpy;
}

// Hands the event to the handler in a child; "went on" tells that it returned.
static RunResult handle_in_child(const std::function<XEvent(Display *)> &make) {
    // The handler may end the process, which would take the test runner with it. The event is also
    // made in the child, since its key codes and atoms are looked up over the child's connection.
    return run_forked([&] {
        Display *dpy = open_test_display();
        XEvent ev = make(dpy);
        kalimo_handle_event(dpy, &ev);
        printf("went on\n");
    });
}

struct QuitKey {
    KeySym sym;
    unsigned state;
};

TEST(ShellEvents, QuitKeysAndCloseRequestExitZero) {
    // clang-format off
    static const QuitKey keys[] = {
        /* keysym      modifiers */
        {XK_q,         0},
        {XK_q,         ShiftMask},
        {XK_Escape,    0},
        {XK_c,         ControlMask},
    };
    // clang-format on
    for (const QuitKey &k : keys) {
        RunResult r = handle_in_child(
            [&](Display *d) { return key_event(d, DefaultRootWindow(d), k.sym, k.state); });
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0) << XKeysymToString(k.sym);
        // Status 0 alone proves little, because a child whose handler returns also ends with 0.
        // The missing "went on" shows that the handler itself ended the program.
        EXPECT_EQ(r.out, "") << XKeysymToString(k.sym);
    }
    RunResult r = handle_in_child([](Display *d) {
        return client_message(d, DefaultRootWindow(d), x11_atoms().wm_protocols,
                              x11_atoms().wm_delete_window);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

struct BellCase {
    // Serves as the label in failures, and in ButtonPress rows also gives the button number, so
    // those must keep the form "button N" with a single digit.
    const char *what;
    int type; // KeyPress or ButtonPress
    KeySym sym;
    bool bell;
};

TEST(ShellEvents, OtherKeysAndButtonsRingTheBellButModifiersDoNot) {
    // clang-format off
    static const BellCase cases[] = {
        /* what        event        keysym        bell */
        {"a",          KeyPress,    XK_a,         true},
        {"Return",     KeyPress,    XK_Return,    true},
        {"Shift_L",    KeyPress,    XK_Shift_L,   false},
        {"Control_L",  KeyPress,    XK_Control_L, false},
        {"Alt_L",      KeyPress,    XK_Alt_L,     false},
        {"button 1",   ButtonPress, 0,            true},
        {"button 3",   ButtonPress, 0,            true},
    };
    // clang-format on
    for (const BellCase &c : cases) {
        RunResult r = run_forked([&] {
            Display *dpy = open_test_display();
            // A second connection watches for bells, so its queue holds what the server announces
            // and nothing of the handler's own traffic.
            Display *listener = XOpenDisplay(test_display());
            int opcode, xkb_event, xkb_error, major = XkbMajorVersion, minor = XkbMinorVersion;
            if (!XkbQueryExtension(listener, &opcode, &xkb_event, &xkb_error, &major, &minor))
                abort();
            XkbSelectEvents(listener, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask);
            // The selection has to reach the server before the handler rings, or the bell would go
            // unannounced; the round trip makes sure of that.
            XSync(listener, False);
            XEvent ev = key_event(dpy, DefaultRootWindow(dpy), c.sym, 0);
            if (c.type == ButtonPress) {
                // Key and button events have the same layout up to the keycode or button field, so
                // the key event becomes a button event by changing the type and that one field.
                ev.xbutton.type = ButtonPress;
                // In "button 3" index 7 is the character '3', and '3' - '0' gives 3.
                ev.xbutton.button = c.what[7] - '0';
            } else if (!XKeysymToKeycode(dpy, c.sym)) {
                // Without this a keyboard map lacking Shift_L would give "bells 0" and pass for
                // the wrong reason; the odd output fails the row instead.
                printf("no key\n");
                return;
            }
            kalimo_handle_event(dpy, &ev);
            // The order matters: the first round trip makes the server carry out the bell request,
            // the second then brings the resulting notice into the listener's queue. After both,
            // an empty queue really means no bell.
            XSync(dpy, False);
            XSync(listener, False);
            int bells = 0;
            while (XPending(listener)) {
                XEvent got;
                XNextEvent(listener, &got);
                // XKB sends its events of every kind under one type code, with the kind in a
                // further field. Only bell notices were selected above, so comparing the type is
                // enough.
                if (got.type == xkb_event) bells++;
            }
            printf("bells %d\n", bells);
        });
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.out, c.bell ? "bells 1\n" : "bells 0\n") << c.what;
        EXPECT_EQ(r.err, "") << c.what;
    }
}

TEST(ShellEvents, OtherClientMessagesAreReportedAndIgnored) {
    RunResult r = handle_in_child([](Display *d) {
        return client_message(d, DefaultRootWindow(d), x11_atoms().wm_protocols,
                              XInternAtom(d, "WM_TAKE_FOCUS", False));
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "went on\n");
    EXPECT_EQ(r.err, "test: unknown ClientMessage WM_PROTOCOLS[WM_TAKE_FOCUS] received!\n");

    // The data holds the close atom, but the message type is not WM_PROTOCOLS, so it must not
    // count as a close request. The report then names the type alone, without brackets.
    r = handle_in_child([](Display *d) {
        return client_message(d, DefaultRootWindow(d), XInternAtom(d, "_DORMIVUE_PING", False),
                              x11_atoms().wm_delete_window);
    });
    EXPECT_EQ(r.out, "went on\n");
    EXPECT_EQ(r.err, "test: unknown ClientMessage _DORMIVUE_PING received!\n");

    // Atoms the server has never heard of read as "(null)", and are no X error.
    r = handle_in_child([](Display *d) {
        // With this handler a BadAtom error from looking up the name would be printed and end the
        // child, so the exact texts below also show that no such error got through.
        XSetErrorHandler(kalimo_ehandler);
        return client_message(d, DefaultRootWindow(d), x11_atoms().wm_protocols, 0x3ffffff);
    });
    EXPECT_EQ(r.out, "went on\n");
    EXPECT_EQ(r.err, "test: unknown ClientMessage WM_PROTOCOLS[(null)] received!\n");
    r = handle_in_child([](Display *d) {
        XSetErrorHandler(kalimo_ehandler);
        return client_message(d, DefaultRootWindow(d), 0x3ffffff, 0);
    });
    EXPECT_EQ(r.out, "went on\n");
    EXPECT_EQ(r.err, "test: unknown ClientMessage (null) received!\n");
}

TEST(ShellEvents, EventsOtherThanKeysButtonsAndMessagesAreIgnored) {
    RunResult r = handle_in_child([](Display *d) {
        XEvent ev = {};
        ev.xconfigure.type = ConfigureNotify;
        ev.xconfigure.window = DefaultRootWindow(d);
        return ev;
    });
    EXPECT_EQ(r.out, "went on\n");
    EXPECT_EQ(r.err, "");
}

TEST(ShellEvents, MapNotifyPredicateMatchesOnlyThatWindowsMap) {
    XEvent ev = {};
    ev.xmap.type = MapNotify;
    ev.xmap.event = 0x400001;
    ev.xmap.window = 0x400001;
    // The window ID travels as the pointer argument's value and is not an address to follow.
    EXPECT_TRUE(MapNotify_event_p(nullptr, &ev, reinterpret_cast<XPointer>(0x400001)));
    EXPECT_FALSE(MapNotify_event_p(nullptr, &ev, reinterpret_cast<XPointer>(0x400002)));
    // Map and unmap events keep the window in the same place, so only the type differs from the
    // matching case above.
    ev.xmap.type = UnmapNotify;
    EXPECT_FALSE(MapNotify_event_p(nullptr, &ev, reinterpret_cast<XPointer>(0x400001)));
}

TEST(ShellEvents, XErrorsEndTheProgramExceptBadImplementation) {
    RunResult r = run_forked([] {
        Display *dpy = open_test_display();
        XSetErrorHandler(kalimo_ehandler);
        Window gone = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
        XDestroyWindow(dpy, gone);
        XWindowAttributes xgwa;
        // This call waits for the server's reply, so the BadWindow error reaches the handler
        // before the next line can print.
        XGetWindowAttributes(dpy, gone, &xgwa);
        printf("went on\n");
    });
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    // Searching backwards from position 0 can match only at the start, which makes this a "starts
    // with" check.
    EXPECT_EQ(r.err.rfind("\nX error in test:\n", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("BadWindow"), std::string::npos) << r.err;

    r = run_forked([] {
        Display *dpy = open_test_display();
        // The error is filled in by hand and given straight to the handler; the printed return
        // value shows that it came back.
        XErrorEvent error = {};
        error.type = 0;
        error.display = dpy;
        error.error_code = BadImplementation;
        error.request_code = 1;
        printf("%d\n", kalimo_ehandler(dpy, &error));
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0\n");
    EXPECT_EQ(r.err.rfind("\nX error in test:\n", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("BadImplementation"), std::string::npos) << r.err;
    // The suffix is 13 characters long, counting the leading space and the newline.
    EXPECT_EQ(r.err.substr(r.err.size() - 13), " (nonfatal.)\n") << r.err;
}

// A top-level window that announces `target` as the virtual root (of type `type`).
static Window announcing_window(Display *dpy, Window target, Atom type) {
    Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
    // Xlib takes format 32 property data as an array of longs, even where a long has 64 bits, so a
    // 32-bit variable would not do here.
    unsigned long value = target;
    XChangeProperty(dpy, w, XInternAtom(dpy, "__SWM_VROOT", False), type, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(&value), 1);
    return w;
}

TEST(ShellVirtualRoot, RealRootWhenNothingIsAnnounced) {
    RunResult r = run_forked([] {
        Display *dpy = open_test_display();
        // An ordinary child window without the property, so that the search has something to pass
        // over.
        XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
        XSync(dpy, False);
        Window found = VirtualRootWindowOfScreen(DefaultScreenOfDisplay(dpy));
        printf("%d\n", found == DefaultRootWindow(dpy));
    });
    EXPECT_EQ(r.out, "1\n");
}

TEST(ShellVirtualRoot, FirstListedAnnouncerWinsAndIsAskedOnce) {
    RunResult r = run_forked([] {
        Display *dpy = open_test_display();
        // New windows are stacked on top, and the server lists children from the bottom up, so
        // creation order decides the winner. The mistyped property names target_b, so accepting it
        // would print 0 for the first comparison.
        Window target_a = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 5, 5, 0, 0, 0);
        Window target_b = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 5, 5, 0, 0, 0);
        // Skipped: a property of the wrong type; then the lower of two announcers wins.
        announcing_window(dpy, target_b, XA_CARDINAL);
        announcing_window(dpy, target_a, XA_WINDOW);
        announcing_window(dpy, target_b, XA_WINDOW);
        XSync(dpy, False);
        Screen *screen = DefaultScreenOfDisplay(dpy);
        Window first = VirtualRootWindowOfScreen(screen);
        // The difference of the request numbers counts what the second lookup sent; 0 means that
        // it was answered from memory.
        unsigned long before = XNextRequest(dpy);
        Window second = VirtualRootWindowOfScreen(screen);
        printf("%d %d %lu\n", first == target_a, second == target_a, XNextRequest(dpy) - before);
    });
    EXPECT_EQ(r.out, "1 1 0\n");
}
