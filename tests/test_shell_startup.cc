// Start-up in-process: the merged tables, the resources they give, and the window handed on.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "shell/kalimo.h"
#include "shell/vandle.h"
#include "shell/x11.h"
#include "support/resources.h"
#include "tests/support/modetest.h"
#include "tests/support/xtest.h"

// The shared server, started before any child forks.
static const XServer *server;
struct ServerEnvironment : ::testing::Environment {
    void SetUp() override { server = &shared_xvfb(); }
};
static auto *const server_environment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

// What the mode entry does with the display and window it gets; then the child ends (by exit,
// so that run_forked hears of a check that failed in it).
static std::function<void(Display *, Window)> on_kalimo;
void kalimo(const Platform *) {
    Display *dpy = nullptr;
    Window window = 0;
    x11_given_window(&dpy, &window);
    if (on_kalimo) on_kalimo(dpy, window);
    exit(0);
}

// ---- A mode of the test's own ----

static int double_buffer_p, speed;
// clang-format off
// A mode of this test's own: a line relative to the program, an empty line, and a variable
// whose default line comes after the text's line for the same resource.
static ModeVariable test_vars[] = {
    /* address           name            class           default  type */
    {&double_buffer_p,   "doubleBuffer", "DoubleBuffer", "False", VAR_BOOL},
    {&speed,             "speed",        "Speed",        "7",     VAR_INT},
};
// clang-format on
static const char test_text[] = ".speed:\t3\n*doubleBuffer:\tTrue\n\n*delay: 0\n";

static void use_test_mode() {
    progclass = "Modetest";
    app_defaults = test_text;
    vandle_opts = ModeOptionSet{0, nullptr, 2, test_vars};
}

static void run_main(std::vector<std::string> args) {
    args.insert(args.begin(), "modetest");
    args.insert(args.begin() + 1, {"-display", server->display});
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    kalimo_main(static_cast<int>(args.size()), argv.data());
}

struct StartCase {
    std::vector<std::string> args;
    const char *expected; // as printed by the mode entry below
};

TEST(ShellStartup, ResourcesAndWindowReachTheModeEntry) {
    // clang-format off
    static const StartCase cases[] = {
        /* arguments                               mode entry sees */
        {{},                                       "db 0 speed 3 root 0 mono 0 own 600x480"},
        {{"-geometry", "320x200"},                 "db 0 speed 3 root 0 mono 0 own 320x200"},
        {{"-root", "-window"},                     "db 0 speed 3 root 0 mono 0 own 600x480"},
        {{"-window", "-root"},                     "db 0 speed 3 root 1 mono 0 real root"},
        {{"-mono", "-xrm", "*doubleBuffer: on"},   "db 1 speed 3 root 0 mono 1 own 600x480"},
        {{"-xrm", "modetest.speed: 12"},            "db 0 speed 12 root 0 mono 0 own 600x480"},
    };
    // clang-format on
    for (const StartCase &c : cases) {
        RunResult r = run_forked([&] {
            use_test_mode();
            on_kalimo = [](Display *dpy, Window window) {
                XWindowAttributes xgwa;
                XGetWindowAttributes(dpy, window, &xgwa);
                printf("db %d speed %d root %d mono %d ",
                       get_boolean_resource("doubleBuffer", "DoubleBuffer"),
                       get_integer_resource("speed", "Speed"),
                       get_boolean_resource("root", "Boolean"), mono_p);
                if (window == DefaultRootWindow(dpy))
                    printf("real root");
                else
                    printf("own %dx%d", xgwa.width, xgwa.height);
            };
            run_main(c.args);
        });
        std::string name = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
        EXPECT_EQ(r.out, c.expected) << name;
    }
}

// The own window is mapped before the mode starts, titled with the banner, and answers the
// window manager's close request.
TEST(ShellStartup, OwnWindowIsMappedTitledAndTakesTheCloseRequest) {
    RunResult r = run_forked([] {
        use_test_mode();
        on_kalimo = [](Display *dpy, Window window) {
            XWindowAttributes xgwa;
            XGetWindowAttributes(dpy, window, &xgwa);
            char *title = nullptr;
            XFetchName(dpy, window, &title);
            Atom *protocols = nullptr;
            int n = 0;
            XGetWMProtocols(dpy, window, &protocols, &n);
            printf(
                "%s|%s|%d %d|%d\n", progname, title ? title : "-", xgwa.map_state == IsViewable,
                n == 1 && protocols[0] == x11_atoms().wm_delete_window,
                (xgwa.your_event_mask & (KeyPressMask | ButtonPressMask | StructureNotifyMask)) ==
                    (KeyPressMask | ButtonPressMask | StructureNotifyMask));
        };
        run_main({});
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "modetest|" + window_title("Modetest") + "|1 1|1\n");
}

TEST(ShellStartup, GivenWindowIsClearedToTheBackgroundUnlessDontClearRoot) {
    for (bool dont_clear : {false, true}) {
        RunResult r = run_forked([&] {
            Display *dpy = XOpenDisplay(server->display.c_str());
            int screen = DefaultScreen(dpy);
            Window w = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, 100, 100, 0,
                                           WhitePixel(dpy, screen), WhitePixel(dpy, screen));
            XMapWindow(dpy, w);
            XSync(dpy, False);
            printf("before %d ", pixel_at(dpy, w, 5, 5) == WhitePixel(dpy, screen));
            use_test_mode();
            on_kalimo = [=](Display *, Window window) {
                unsigned long p = pixel_at(dpy, w, 5, 5);
                printf("same %d white %d black %d", window == w, p == WhitePixel(dpy, screen),
                       p == BlackPixel(dpy, screen));
            };
            char id[32];
            snprintf(id, sizeof id, "%lu", w);
            std::vector<std::string> args = {"-window-id", id};
            if (dont_clear) args.insert(args.end(), {"-xrm", "*dontClearRoot: true"});
            run_main(args);
        });
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, dont_clear ? "before 1 same 1 white 1 black 0"
                                    : "before 1 same 1 white 0 black 1");
    }
}

TEST(ShellStartup, ForeignVisualRequestsAreExplained) {
    RunResult r = run_forked([] {
        use_test_mode();
        on_kalimo = [](Display *, Window) { printf("went on"); };
        run_main({"-root", "-visual", "DirectColor"});
    });
    EXPECT_EQ(r.out, "went on");
    EXPECT_NE(r.err.find("modetest: ignoring `-visual directcolor' because of `-root'.\n"
                         "modetest: using root window's visual 0x"),
              std::string::npos)
        << r.err;
}
