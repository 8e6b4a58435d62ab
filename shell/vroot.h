// Finding the virtual root window that a window manager announces.
#pragma once

#include <X11/Xlib.h>

Window VirtualRootWindowOfScreen(Screen *screen);
