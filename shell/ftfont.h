// Bitmap fonts as GL display lists from FreeType and fontconfig, where there are no X fonts.
#pragma once

#include "shell/vandle-gl.h"

// Builds the font into 256 new display lists, with a GL context current. name is an X font name
// ("-*-courier-bold-r-normal-*-180-*": its family, weight, slant and size are looked for) or a
// fontconfig pattern ("DejaVu Sans Mono:bold:pixelsize=18"); null is the X11 default,
// courier bold of 18 pixels. A font that cannot be loaded gives way to monospace of the same
// size, silently; false, after a message, when neither loads. The sizes are those of a screen
// of density 1; the glyphs have density times as many pixels each way.
bool ft_build_font(const char *name, int density, GLFont *font);
