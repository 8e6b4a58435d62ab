// Building colour palettes and allocating them in colormaps.
#pragma once

#include <X11/Xlib.h>

void free_colors(Display *dpy, Colormap cmap, XColor *colors, int ncolors);
void allocate_writable_colors(Display *dpy, Colormap cmap, unsigned long *pixels, int *ncolorsP);
void make_color_ramp(Display *dpy, Colormap cmap, int h1, double s1, double v1, int h2, double s2,
                     double v2, XColor *colors, int *ncolorsP, int closed_p, int allocate_p,
                     int writable_p);
void make_color_loop(Display *dpy, Colormap cmap, int h0, double s0, double v0, int h1, double s1,
                     double v1, int h2, double s2, double v2, XColor *colors, int *ncolorsP,
                     int allocate_p, int writable_p);
void make_smooth_colormap(Display *dpy, Visual *visual, Colormap cmap, XColor *colors,
                          int *ncolorsP, int allocate_p, int *writable_pP, int verbose_p);
void make_uniform_colormap(Display *dpy, Visual *visual, Colormap cmap, XColor *colors,
                           int *ncolorsP, int allocate_p, int *writable_pP, int verbose_p);
void make_random_colormap(Display *dpy, Visual *visual, Colormap cmap, XColor *colors,
                          int *ncolorsP, int bright_p, int allocate_p, int *writable_pP,
                          int verbose_p);
void rotate_colors(Display *dpy, Colormap cmap, XColor *colors, int ncolors, int distance);

// The palette size after a failed allocation of n colours.
int shrink_color_count(int n);

// Used only by the palette makers; declared here so that tests can reach them directly.
// The closed path through up to 49 points (hue, saturation, value).
void make_color_path(Display *dpy, Colormap cmap, int npoints, const int *h, const double *s,
                     const double *v, XColor *colors, int *ncolorsP, int allocate_p,
                     int writable_p);
// One message on stderr when got falls 10 or more short of wanted.
void complain(int wanted, int got, int wanted_writable, int got_writable);
