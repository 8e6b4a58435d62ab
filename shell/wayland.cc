// Wayland driver of a build without Wayland: asking for a layer ends the program.
#include "shell/wayland.h"

#include "support/fatal.h"

void wayland_open(int, const char *) {
    die(1, "no Wayland support in this build.");
}
