// The own window holds WM_DELETE_WINDOW in WM_PROTOCOLS before a window manager takes it on.
#include <gtest/gtest.h> // before X: Xlib defines None

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <string>

#include "support/xtest.h"

namespace {

// What WM_PROTOCOLS holds on the window at this moment: true when WM_DELETE_WINDOW is there.
bool holds_delete_window(Display *dpy, Window window) {
    Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    Atom delete_window = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char *data = nullptr;
    bool found = false;
    if (XGetWindowProperty(dpy, window, protocols, 0, 16, False, XA_ATOM, &type, &format, &n,
                           &after, &data) == Success &&
        type == XA_ATOM && format == 32)
        for (unsigned long i = 0; i < n; i++)
            found = found || reinterpret_cast<Atom *>(data)[i] == delete_window;
    if (data) XFree(data);
    return found;
}

// The test acts as a window manager: it redirects the maps of top-level windows, hears of
// every change of a new window's properties, in the server's order, and looks at each
// program's window when it asks to be mapped, as a window manager takes it on. WM_PROTOCOLS
// must be there then, and must not be set after that.
TEST(WindowManagerProtocols, AreSetBeforeTheOwnWindowAsksToBeMapped) {
    XServer server = start_xvfb();
    Display *wm = XOpenDisplay(server.display.c_str());
    ASSERT_TRUE(wm);
    Atom protocols = XInternAtom(wm, "WM_PROTOCOLS", False);
    XSelectInput(wm, DefaultRootWindow(wm), SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(wm, False);
    struct pollfd connection = {ConnectionNumber(wm), POLLIN, 0};
    for (const char *program : {ENGINE_BIN, PIPES_BIN}) {
        SCOPED_TRACE(program);
        Child child = spawn_program(program, {}, server.display);
        Window asked = 0;
        bool held = false, set_after = false;
        double deadline = now_s() + 30, settled = 0;
        while (now_s() < (asked ? settled : deadline)) {
            while (XPending(wm)) {
                XEvent event;
                XNextEvent(wm, &event);
                if (event.type == CreateNotify) {
                    XSelectInput(wm, event.xcreatewindow.window, PropertyChangeMask);
                } else if (event.type == MapRequest && !asked) {
                    asked = event.xmaprequest.window;
                    held = holds_delete_window(wm, asked);
                    XMapWindow(wm, asked);
                    settled = now_s() + 0.5;
                } else if (event.type == PropertyNotify && event.xproperty.window == asked &&
                           event.xproperty.atom == protocols) {
                    set_after = true;
                }
            }
            poll(&connection, 1, 20);
        }
        EXPECT_TRUE(asked) << "the program never asked for its window to be mapped";
        EXPECT_TRUE(held)
            << "no WM_DELETE_WINDOW in WM_PROTOCOLS when the window asked to be mapped";
        EXPECT_FALSE(set_after) << "WM_PROTOCOLS was set after the window asked to be mapped";
        RunResult r = finish_program(child, 0.1);
        EXPECT_EQ(r.err, "");
    }
    XCloseDisplay(wm);
    stop_xvfb(server);
}

} // namespace
