// Wayland driver: the connection to the compositor, on which the mode draws a layer surface.
#pragma once

// Connects to the compositor (WAYLAND_SOCKET or WAYLAND_DISPLAY) for a surface on the layer
// (0 background, 1 bottom, 2 top, 3 overlay) of the named output, or of the compositor's choice
// when output_name is null; ends the program with a message when it cannot.
void wayland_open(int layer, const char *output_name);
