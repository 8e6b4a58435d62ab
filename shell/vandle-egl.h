// The GL driver of the Wayland window system: contexts and frames through EGL, desktop OpenGL.
#pragma once

#include "shell/vandle-gl.h"

extern const GLDriver egl_driver;
