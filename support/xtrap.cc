// Catching the X errors of one call instead of letting the program's error handler see them.
#include "support/xtrap.h"

#include <cstdlib>

// The trap in place: the code it holds back, the first code it held, the handler before it
// (null while no trap is set).
static int trap_caught;
static int trap_held;
static XErrorHandler trap_previous;

static int trap_handler(Display *dpy, XErrorEvent *error) {
    if (trap_caught != ANY_X_ERROR && error->error_code != trap_caught)
        return trap_previous(dpy, error);
    if (trap_held == Success) trap_held = error->error_code;
    return 0;
}

int trap_x_errors(Display *dpy, int caught, const std::function<void()> &call) {
    if (trap_previous) abort(); // traps do not nest
    XSync(dpy, False);
    trap_caught = caught;
    trap_held = Success;
    trap_previous = XSetErrorHandler(trap_handler);
    call();
    XSync(dpy, False);
    XSetErrorHandler(trap_previous);
    trap_previous = nullptr;
    return trap_held;
}
