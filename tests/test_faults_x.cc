// Faults from the X side while a program runs: the server dies or the connection is cut, the
// window given by identifier is destroyed, the process is signalled, the frame-rate font is
// missing.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/modetest.h"
#include "tests/support/programs.h"
#include "tests/support/xtest.h"

// Starts the program and waits until its own window is up and a few frames have passed.
static Child start_running(const Program &p, const std::string &display,
                           const std::vector<std::string> &args = {}) {
    Display *dpy = XOpenDisplay(display.c_str());
    Child c = spawn_program(p.path, args, display);
    if (!dpy) {
        ADD_FAILURE() << "cannot open display " << display;
        return c;
    }
    EXPECT_TRUE(
        poll_until([&] { return !child_alive(c.pid) || has_titled_window(dpy, p.title); }, 60))
        << p.name << " never showed its window";
    XCloseDisplay(dpy);
    usleep(700000);
    return c;
}

static bool sanitizer_report(const std::string &err) {
    return err.find("Sanitizer") != std::string::npos ||
           err.find("runtime error") != std::string::npos;
}

TEST(FaultsX, ServerDeathEndsTheProgramWithTheLostConnectionNamed) {
    for (const Program &p : program_table) {
        SCOPED_TRACE(p.name);
        XServer server = start_xvfb();
        Child c = start_running(p, server.display);
        stop_xvfb(server);
        RunResult r = finish_program(c, 5);
        EXPECT_TRUE(r.exited) << "still running after its server died";
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err,
                  std::string(p.name) + ": connection to X display " + server.display + " lost.\n");
        EXPECT_FALSE(sanitizer_report(r.err)) << r.err;
    }
}

// Destroyed while the program waits out a long delay: the program hears of it before it draws
// again, and its next frame meets the loss, as a frame meets it when the window goes mid-frame.
TEST(FaultsX, WindowIdDestroyedByItsOwnerIsAnXError) {
    const XServer &server = shared_xvfb();
    Display *dpy = XOpenDisplay(server.display.c_str());
    ASSERT_NE(dpy, nullptr);
    for (const Program &p : program_table) {
        SCOPED_TRACE(p.name);
        Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 320, 240, 0, 0, 0);
        XMapWindow(dpy, w);
        XSync(dpy, False);
        char id[32];
        snprintf(id, sizeof id, "0x%lx", w);
        Child c = spawn_program(p.path, {"-window-id", id, "-delay", "3000000"}, server.display);
        auto holds_keys = [&] {
            XWindowAttributes a;
            return XGetWindowAttributes(dpy, w, &a) && (a.all_event_masks & KeyPressMask);
        };
        ASSERT_TRUE(poll_until([&] { return !child_alive(c.pid) || holds_keys(); }, 60));
        // In the wait after the first frame, which has 2.7 s or more to go.
        ASSERT_TRUE(wait_until_asleep(c.pid, 0.3)) << "never waited after its first frame";
        XDestroyWindow(dpy, w);
        XSync(dpy, False);
        RunResult r = finish_program(c, 10);
        EXPECT_TRUE(r.exited) << "still running after its window was destroyed";
        EXPECT_EQ(r.status, 255) << r.err;
        EXPECT_EQ(r.err.rfind(std::string("\nX error in ") + p.name + ":\n", 0), 0u) << r.err;
    }
    XCloseDisplay(dpy);
}

TEST(FaultsX, TermAndInterruptEndTheProgramAtOnce) {
    const XServer &server = shared_xvfb();
    for (const Program &p : program_table)
        for (int sig : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(std::string(p.name) + " signal " + std::to_string(sig));
            Child c = start_running(p, server.display);
            ASSERT_TRUE(child_alive(c.pid));
            kill(c.pid, sig);
            RunResult r = finish_program(c, 5);
            EXPECT_TRUE(r.exited);
            EXPECT_EQ(r.status, 128 + sig);
        }
}

TEST(FaultsX, FrameRateWithAFontThatDoesNotExistFallsBackSilently) {
    const XServer &server = shared_xvfb();
    for (const Program &p : program_table) {
        SCOPED_TRACE(p.name);
        Child c = start_running(p, server.display, {"-fps", "-xrm", "*fpsFont: -nosuch-font-*"});
        usleep(500000);
        RunResult r = finish_program(c, 0);
        EXPECT_TRUE(r.timed_out) << "status " << r.status << ": " << r.err;
        EXPECT_EQ(r.err, "");
    }
}

TEST(FaultsX, FrameRateWithoutAnyFontLeavesTheOverlayOut) {
    XServer server = start_xvfb();
    if (!empty_font_path(server.display)) {
        stop_xvfb(server);
        GTEST_SKIP() << "the server still finds \"fixed\" with an empty font path";
    }
    for (const Program &p : program_table) {
        SCOPED_TRACE(p.name);
        Child c = start_running(p, server.display, {"-fps"});
        usleep(500000);
        RunResult r = finish_program(c, 0);
        EXPECT_TRUE(r.timed_out) << "status " << r.status << ": " << r.err;
        EXPECT_EQ(r.err, std::string(p.name) +
                             ": couldn't load font -*-courier-bold-r-normal-*-180-* nor fixed; "
                             "no frame rate shown.\n");
    }
    stop_xvfb(server);
}

// A relay between a client and the server, which cuts the client off on request: the
// server end of the connection closes, as when the server goes away, while the client may be
// in the middle of a write. The relay listens on the local abstract socket of a free display
// number, where Xlib looks first.
static sockaddr_un abstract_x_socket(int number, socklen_t *len) {
    sockaddr_un u{};
    u.sun_family = AF_UNIX;
    int n = snprintf(u.sun_path + 1, sizeof u.sun_path - 1, "/tmp/.X11-unix/X%d", number);
    *len = offsetof(sockaddr_un, sun_path) + 1 + n;
    return u;
}

struct CuttableRelay {
    int listener = -1;
    std::string display; // ":N"
    std::atomic<bool> cut{false};
    std::thread thread;

    explicit CuttableRelay(const std::string &server_display) {
        listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        for (int n = 100; n < 1000 && display.empty(); n++) {
            socklen_t len;
            sockaddr_un a = abstract_x_socket(n, &len);
            if (bind(listener, reinterpret_cast<sockaddr *>(&a), len) == 0)
                display = ":" + std::to_string(n);
        }
        listen(listener, 4);
        int number = std::stoi(server_display.substr(1));
        thread = std::thread([this, number] { relay(number); });
    }
    ~CuttableRelay() {
        cut = true;
        thread.join();
        close(listener);
    }

    void relay(int number) {
        // Every connection the client makes (a program may open more than one), each relayed
        // to a connection of its own to the server.
        std::vector<std::pair<int, int>> pairs; // client, server
        char buf[65536];
        // Both ways until the cut; then the client's way is shut, so that its next write fails,
        // while replies still reach it for a moment, so that it is not left waiting in a read.
        // A client gone already must not take the test with it by SIGPIPE.
        auto forward = [&](int from, int to) {
            ssize_t n = read(from, buf, sizeof buf);
            return n > 0 && send(to, buf, n, MSG_NOSIGNAL) == n;
        };
        std::vector<bool> open;
        while (!cut) {
            std::vector<pollfd> p = {{listener, POLLIN, 0}};
            for (auto &pair : pairs) {
                p.push_back({pair.first, POLLIN, 0});
                p.push_back({pair.second, POLLIN, 0});
            }
            if (poll(p.data(), p.size(), 50) <= 0) continue;
            for (size_t i = 0; i < pairs.size(); i++) {
                if (!open[i]) continue;
                if (p[1 + 2 * i].revents) open[i] = forward(pairs[i].first, pairs[i].second);
                if (open[i] && p[2 + 2 * i].revents)
                    open[i] = forward(pairs[i].second, pairs[i].first);
            }
            if (!p[0].revents) continue;
            int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            socklen_t len;
            sockaddr_un u = abstract_x_socket(number, &len);
            if (connect(server, reinterpret_cast<sockaddr *>(&u), len) != 0) cut = true;
            pairs.push_back({client, server});
            open.push_back(true);
        }
        for (auto &pair : pairs)
            shutdown(pair.first, SHUT_RD);
        for (auto &pair : pairs) {
            pollfd p{pair.second, POLLIN, 0};
            for (int ms = 0; ms < 300 && poll(&p, 1, 10) >= 0; ms += 10)
                if (p.revents && !forward(pair.second, pair.first)) break;
            close(pair.first);
            close(pair.second);
        }
    }
};

// A program whose next write meets a closed connection ends with the lost connection named,
// as when it reads the end of it, not with a silent death by SIGPIPE.
TEST(FaultsX, ConnectionCutOffWhileDrawingIsNamedToo) {
    const XServer &server = shared_xvfb();
    for (const Program &p : program_table) {
        SCOPED_TRACE(p.name);
        CuttableRelay relay(server.display);
        ASSERT_FALSE(relay.display.empty()) << "no free display number for the relay";
        Child c = start_running(p, server.display, {"-display", relay.display, "-delay", "0"});
        relay.cut = true;
        RunResult r = finish_program(c, 5);
        EXPECT_TRUE(r.exited) << "still running after its connection was cut";
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err,
                  std::string(p.name) + ": connection to X display " + relay.display + " lost.\n");
    }
}
