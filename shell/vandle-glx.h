// The GL driver of the X11 window system: contexts and frames through GLX.
#pragma once

#include "shell/vandle-gl.h"

extern const GLDriver glx_driver;
