// Finding and checking visuals that GLX can render to.
#pragma once

#include <X11/Xlib.h>
#include <cstdio>

Visual *get_gl_visual(Screen *screen); // null when no attribute list is satisfied
int validate_gl_visual(FILE *out, Screen *screen, const char *window_desc, Visual *visual);
void describe_gl_visual(FILE *f, Screen *screen, Visual *visual, int private_cmap_p);
