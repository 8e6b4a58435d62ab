// The programs as a screen-saver host uses them: draw into the host's window, end on SIGTERM.
#include <gtest/gtest.h> // before X: Xlib defines None

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/modetest.h"
#include "tests/support/xtest.h"

namespace {

struct HostCase {
    const char *name;
    const char *program;
    bool hex_id; // pass the window as 0x... or in decimal
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const HostCase &c, std::ostream *os) {
    *os << c.name;
}

// clang-format off
const HostCase host_cases[] = {
    /* name      program     hex_id */
    {"engine",   ENGINE_BIN, true},
    {"pipes",    PIPES_BIN,  false},
};
// clang-format on

int x_errors = 0;
int count_error(Display *, XErrorEvent *) {
    x_errors++;
    return 0;
}

size_t differing(const std::vector<unsigned long> &a, const std::vector<unsigned long> &b) {
    size_t n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        n += a[i] != b[i];
    return n;
}

class Host : public ::testing::TestWithParam<HostCase> {};

// The host makes a black window with a GL visual, as a screen saver does for a GL display,
// hands it over by identifier, watches it being drawn and animated, and ends the program.
TEST_P(Host, DrawsIntoTheHandedWindowAndEndsOnSigterm) {
    const HostCase &c = GetParam();
    const XServer &x = shared_xvfb();
    Display *dpy = XOpenDisplay(x.display.c_str());
    ASSERT_NE(dpy, nullptr);
    XSetErrorHandler(count_error);
    const int width = 320, height = 240;

    Window w = host_window(dpy, width, height, StructureNotifyMask | ExposureMask);
    ASSERT_NE(w, 0u);
    XSync(dpy, False);
    std::vector<unsigned long> blank = window_pixels(dpy, w);
    ASSERT_EQ(blank.size(), size_t(width) * height);
    ASSERT_EQ(lit(blank), 0u);

    char id[32];
    snprintf(id, sizeof id, c.hex_id ? "0x%lx" : "%lu", (unsigned long)w);
    Child child = spawn_program(c.program, {"-window-id", id}, x.display);

    // Drawn: a good part of the window lit; animated: a later picture differs from that one.
    std::vector<unsigned long> drawn, later;
    bool running = true;
    double deadline = now_s() + 60;
    while (now_s() < deadline && (running = kill(child.pid, 0) == 0)) {
        std::vector<unsigned long> now = window_pixels(dpy, w);
        if (drawn.empty()) {
            if (lit(now) > size_t(width) * height / 100) drawn = now;
        } else if (differing(drawn, now) > 200) {
            later = now;
            break;
        }
        usleep(100000);
    }
    EXPECT_TRUE(running) << "the program ended by itself";
    EXPECT_FALSE(drawn.empty()) << c.name << " drew nothing into the window";
    EXPECT_FALSE(later.empty()) << c.name << " did not animate";

    ASSERT_EQ(kill(child.pid, SIGTERM), 0);
    RunResult r = finish_program(child, 1.0);
    EXPECT_TRUE(r.exited) << c.name << " still ran a second after SIGTERM";
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_EQ(r.err, "");

    // The host's window outlives the program, unchanged in size and still mapped.
    XWindowAttributes after;
    ASSERT_NE(XGetWindowAttributes(dpy, w, &after), 0);
    XSync(dpy, False);
    EXPECT_EQ(x_errors, 0);
    EXPECT_EQ(after.width, width);
    EXPECT_EQ(after.height, height);
    EXPECT_EQ(after.map_state, IsViewable);
    XDestroyWindow(dpy, w);
    XCloseDisplay(dpy);
}

INSTANTIATE_TEST_SUITE_P(Programs, Host, ::testing::ValuesIn(host_cases),
                         [](const ::testing::TestParamInfo<HostCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
