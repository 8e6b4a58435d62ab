// The one way to fail (die, allocations that end the program) and the one way to trap X errors.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdint>
#include <cstdlib>

#include "support/fatal.h"
#include "support/resources.h"
#include "support/xtrap.h"
#include "tests/support/xtest.h"

TEST(Fatal, DieWritesOneLineUnderTheProgramsNameAndExitsWithTheStatus) {
    RunResult r = run_forked([] {
        progname = "modetest";
        die(3, "lost %d of %s.", 7, "them");
    });
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "modetest: lost 7 of them.\n");
}

TEST(Fatal, AnAllocationThatFailsEndsTheProgram) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reports an impossible allocation itself";
#endif
    RunResult r = run_forked([] {
        progname = "modetest";
        // More than any machine has: refused without being tried.
        void *p = xcalloc(SIZE_MAX / 8, 4);
        printf("%p\n", p);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "modetest: out of memory.\n");
    EXPECT_EQ(r.out, "");
}

static int handler_calls;
static int count_error(Display *, XErrorEvent *) {
    handler_calls++;
    return 0;
}

// clang-format off
static const struct TrapCase {
    const char *name;
    int caught;       // the code the trap holds back
    bool before;      // a failing request is queued before the trap is set
    bool inside;      // the call makes a failing request (BadWindow)
    int returned;     // what the trap answers
    int handler_sees; // errors that reach the handler in place
} trap_cases[] = {
    /* name                          caught       before inside returned   handler_sees */
    {"any error is held back",       ANY_X_ERROR, false, true,  BadWindow, 0},
    {"the caught code is held back", BadWindow,   false, true,  BadWindow, 0},
    {"other codes pass on",          BadValue,    false, true,  Success,   1},
    {"earlier errors pass on",       ANY_X_ERROR, true,  false, Success,   1},
    {"no error, nothing held",       ANY_X_ERROR, false, false, Success,   0},
};
// clang-format on

TEST(XTrap, HoldsBackTheCallsErrorsOfItsCodeAndPutsTheHandlerBack) {
    const XServer &server = shared_xvfb();
    Display *dpy = XOpenDisplay(server.display.c_str());
    ASSERT_NE(dpy, nullptr);
    // A window that no longer exists.
    Window gone = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(dpy, gone);
    XSync(dpy, False);
    for (const TrapCase &c : trap_cases) {
        SCOPED_TRACE(c.name);
        handler_calls = 0;
        XSetErrorHandler(count_error);
        if (c.before) XMapWindow(dpy, gone);
        int returned = trap_x_errors(dpy, c.caught, [&] {
            if (c.inside) XMapWindow(dpy, gone);
        });
        EXPECT_EQ(returned, c.returned);
        EXPECT_EQ(handler_calls, c.handler_sees);
        EXPECT_EQ(XSetErrorHandler(nullptr), count_error);
    }
    XCloseDisplay(dpy);
}
