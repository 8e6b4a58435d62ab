// The window manager's close request: WM_PROTOCOLS is on the program's own window before the
// window is mapped, so that a window manager that reads it as it takes the window on (fluxbox)
// sends WM_DELETE_WINDOW instead of killing the program.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/desktop.h"
#include "tests/support/programs.h"
#include "tests/support/xtest.h"

// ---- The order the server carried the requests out in ----

// The requests of every client that map a window or set its WM_PROTOCOLS, in the server's
// order, as its RECORD extension reports them.
struct RequestLog {
    Atom wm_protocols = None;
    bool swapped = false;
    bool ended = false; // the data connection's last report: the recording has stopped
    std::vector<std::pair<char, Window>> seen; // 'm' map, 'p' WM_PROTOCOLS set
};

static void record_request(XPointer closure, XRecordInterceptData *data) {
    RequestLog &log = *reinterpret_cast<RequestLog *>(closure);
    // data_len counts 4-byte units: a MapWindow request has 2, a ChangeProperty at least 6
    if (data->category == XRecordFromClient && data->data_len >= 2) {
        const unsigned char *req = data->data;
        uint32_t window, property = 0;
        memcpy(&window, req + 4, 4);
        if (data->data_len >= 3) memcpy(&property, req + 8, 4);
        log.swapped |= data->client_swapped;
        if (req[0] == X_MapWindow) log.seen.push_back({'m', window});
        if (req[0] == X_ChangeProperty && property == log.wm_protocols)
            log.seen.push_back({'p', window});
    }
    if (data->category == XRecordEndOfData) log.ended = true;
    XRecordFreeData(data);
}

// The first position of the entry in the log; -1 for none.
static int first(const RequestLog &log, char what, Window w) {
    for (size_t i = 0; i < log.seen.size(); i++)
        if (log.seen[i].first == what && log.seen[i].second == w) return int(i);
    return -1;
}

// The window whose WM_PROTOCOLS was set, once it has been mapped too; 0 until then.
static Window protocols_window(const RequestLog &log) {
    for (const auto &entry : log.seen)
        if (entry.first == 'p' && first(log, 'm', entry.second) >= 0) return entry.second;
    return 0;
}

TEST(ShellClose, WmProtocolsIsSetBeforeTheOwnWindowIsMapped) {
    for (const Program &p : program_table) {
        SCOPED_TRACE(p.name);
        XServer x = start_xvfb();
        Display *control = XOpenDisplay(x.display.c_str());
        Display *data = XOpenDisplay(x.display.c_str());
        ASSERT_TRUE(control && data);
        int major = 0, minor = 0;
        ASSERT_TRUE(XRecordQueryVersion(control, &major, &minor)) << "Xvfb has no RECORD";
        RequestLog log;
        log.wm_protocols = XInternAtom(control, "WM_PROTOCOLS", False);
        XRecordRange *range = XRecordAllocRange();
        range->core_requests.first = X_MapWindow;
        range->core_requests.last = X_ChangeProperty;
        XRecordClientSpec clients = XRecordAllClients;
        XRecordContext context = XRecordCreateContext(control, 0, &clients, 1, &range, 1);
        XSync(control, False);
        ASSERT_TRUE(XRecordEnableContextAsync(data, context, record_request,
                                              reinterpret_cast<XPointer>(&log)));

        Child child = spawn_program(p.path, {}, x.display);
        Window w = 0;
        EXPECT_TRUE(poll_until([&] {
            XRecordProcessReplies(data);
            w = protocols_window(log);
            return w || !child_alive(child.pid);
        }));
        ASSERT_FALSE(log.swapped);
        ASSERT_NE(w, 0u) << "no own window with WM_PROTOCOLS was mapped";
        EXPECT_LT(first(log, 'p', w), first(log, 'm', w)) << "WM_PROTOCOLS set after the map";

        // And the window manager's close, sent as a window manager sends it, ends the program.
        XEvent close = {};
        close.xclient.type = ClientMessage;
        close.xclient.window = w;
        close.xclient.message_type = log.wm_protocols;
        close.xclient.format = 32;
        close.xclient.data.l[0] = long(XInternAtom(control, "WM_DELETE_WINDOW", False));
        close.xclient.data.l[1] = CurrentTime;
        XSendEvent(control, w, False, NoEventMask, &close);
        XFlush(control);
        RunResult r = finish_program(child, 10);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");

        XRecordDisableContext(control, context);
        XSync(control, False);
        EXPECT_TRUE(poll_until([&] {
            XRecordProcessReplies(data);
            return log.ended;
        }));
        XRecordFreeContext(control, context);
        XFree(range);
        XCloseDisplay(data);
        XCloseDisplay(control);
        stop_xvfb(x);
    }
}

// ---- Under fluxbox ----

// Every core kept busy while it lives: a program's start-up then takes longer between its
// requests.
class BusyCores {
  public:
    BusyCores() {
        for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); i++)
            spinners_.emplace_back([this] {
                while (!stop_) {
                }
            });
    }
    ~BusyCores() {
        stop_ = true;
        for (std::thread &t : spinners_)
            t.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> spinners_;
};

// fluxbox closes a window through the pager's request (what wmctrl -c sends): each of 30
// closes ends the program with status 0, never by the killed connection. With every core busy
// the old order (WM_PROTOCOLS after the map) lost the race in a few of them in every run; the
// RECORD test above decides the order itself.
TEST(FluxboxClose, EachCloseRequestEndsTheProgramWithStatusZero) {
    FluxboxDesktop stack;
    if (!stack.missing.empty()) return missing_tool(stack.missing + " is not installed");
    ASSERT_EQ(stack.problem, "");
    isolate_resources();
    BusyCores busy;
    enum { TRIES = 15 };
    for (const Program &p : program_table)
        for (int i = 0; i < TRIES; i++) {
            SCOPED_TRACE(std::string(p.name) + " try " + std::to_string(i + 1));
            auto program = start_program(p.path, {}, stack.display);
            Window w = wait_for_program_window(stack.dpy, p.title);
            ASSERT_NE(w, 0u) << program->err();
            char id[32];
            snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(w));
            ProcessGroup wmctrl({"wmctrl", "-i", "-c", id}, {"DISPLAY=" + stack.display});
            EXPECT_EQ(wmctrl.finish(10).status, 0);
            RunResult r = program->finish(10);
            EXPECT_TRUE(r.exited);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
        }
}
