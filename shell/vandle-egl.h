// The GL driver of the Wayland window system: contexts and frames through EGL, desktop OpenGL.
#pragma once

#include "shell/vandle-gl.h"

extern const GLDriver egl_driver;
// For the platform: where the scene keeps its picture, shows what it drew since its last frame
// was shown, once the compositor has called back for that frame (and has a buffer free); else
// nothing.
void egl_show_kept(ModeContext *mi);
