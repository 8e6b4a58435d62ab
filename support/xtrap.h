// Catching the X errors of one call instead of letting the program's error handler see them.
#pragma once

#include <X11/Xlib.h>

#include <functional>

enum { ANY_X_ERROR = 0 };

// Synchronises with the server (earlier errors go to the handler in place), makes the call
// with the errors of code `caught` (every error for ANY_X_ERROR) held back, synchronises
// again, so that the call's errors have arrived, and puts the previous handler back. Errors
// of other codes go on to the previous handler. Returns the code of the first error held
// back, or Success (0) when there was none. Traps do not nest.
int trap_x_errors(Display *dpy, int caught, const std::function<void()> &call);
