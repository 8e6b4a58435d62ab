// Finding and checking visuals that GLX can render to, and describing their GLX side.
#pragma once

#include <X11/Xlib.h>
#include <cstdio>
#include <string>

Visual *get_gl_visual(Screen *screen); // null when no attribute list is satisfied
// Why GLX cannot render to the visual, as a message without the program's name (the window
// described as window_desc); empty when it can.
std::string gl_visual_problem(Screen *screen, const char *window_desc, Visual *visual);
// Writes the problem under the program's name to out; true when there is none.
int validate_gl_visual(FILE *out, Screen *screen, const char *window_desc, Visual *visual);
void describe_gl_visual(FILE *f, Screen *screen, Visual *visual, int private_cmap_p);
