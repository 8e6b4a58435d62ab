// A stand-in display program for the tests of the scripts: shows a window titled "fake display",
// then behaves by the name it is run under: "ends" ends by itself a second later, "deaf"
// ignores SIGTERM, any other name runs until a signal ends it.
#include <X11/Xlib.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

int main(int, char **argv) {
    const char *name = strrchr(argv[0], '/');
    name = name ? name + 1 : argv[0];
    if (strcmp(name, "deaf") == 0) signal(SIGTERM, SIG_IGN);
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) return 1;
    Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 100, 100, 0, 0, 0);
    XStoreName(dpy, w, "fake display");
    XMapWindow(dpy, w);
    XSync(dpy, False);
    for (int tenths = 0; strcmp(name, "ends") != 0 || tenths < 10; tenths++)
        usleep(100000);
    XCloseDisplay(dpy);
    return 0;
}
