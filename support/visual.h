// Turning visual requests into X visuals, and questions about visuals.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstdio>

// X protocol visual class values.
enum {
    VC_STATIC_GRAY,
    VC_GRAY_SCALE,
    VC_STATIC_COLOR,
    VC_PSEUDO_COLOR,
    VC_TRUE_COLOR,
    VC_DIRECT_COLOR
};

Visual *get_visual_resource(Screen *screen, const char *name, const char *cls,
                            int prefer_writable_cells);
Visual *get_visual(Screen *screen, const char *string, int prefer_writable_cells, int verbose_p);
Visual *id_to_visual(Screen *screen, int id);
// The visual's own record on the screen; a visual from elsewhere is a caller's bug (abort).
XVisualInfo visual_info(Screen *screen, Visual *visual);
int visual_depth(Screen *screen, Visual *visual);
int visual_class(Screen *screen, Visual *visual);
int visual_cells(Screen *screen, Visual *visual);
int has_writable_cells(Screen *screen, Visual *visual);
int screen_number(Screen *screen);
void describe_visual(FILE *f, Screen *screen, Visual *visual, int private_cmap_p);
Visual *find_similar_visual(Screen *screen, Visual *old_visual);
