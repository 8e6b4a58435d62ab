// X11 platform: windows of a layer of the desktop (below every window, or above), one per
// monitor, that take no input, made the way the window manager there needs.
#pragma once

#include <X11/Xlib.h>

#include <vector>

struct Stack;

// How the layer's windows are made on this display.
struct LayerWindows {
    Display *dpy;
    Window root;
    int layer;    // 0 background, 1 bottom, 2 top, 3 overlay
    bool managed; // given to the window manager as desktop windows; else override-redirect
    Visual *visual;
    int depth;
    Colormap colormap;
    unsigned long background;
};

// Chooses the way for the window manager there is now, for windows of model's visual and colour
// map.
void layer_windows_choose(LayerWindows *lw, Display *dpy, Window model, int layer,
                          unsigned long background);
// A mapped window of the layer over the rectangle of the root, named for the window manager.
Window layer_window_make(const LayerWindows *lw, int x, int y, int width, int height,
                         const char *name, const char *class_name);
// Takes its window to a monitor's new place.
void layer_window_place(const LayerWindows *lw, Window w, int x, int y, int width, int height);
// A window manager has taken the window into a frame: the frame takes no input either.
void layer_window_framed(const LayerWindows *lw, Window w);
// Restacks the windows (the root's children) back below every other window (above, for top and
// overlay) when some other window has come under (over) them since; only windows that no window
// manager stacks.
void layer_windows_keep_in_place(const LayerWindows *lw, const Stack *stack,
                                 const std::vector<Window> &ours);
