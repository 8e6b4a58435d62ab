// Host shell: what the command line's "-layer" asks for, and the start-up without an X display
// that it takes in a Wayland session.
#pragma once

#include <vector>

#include "support/resource-db.h"

// True when the command line gives "-layer" (or an abbreviation that the toolkit takes for it)
// as an option, not as another option's value. Needs the merged option table.
bool layer_requested(int argc, char **argv);

// What the command line asks of the layer surface.
struct LayerRequest {
    int layer;          // as the layer shell numbers them: 0 background, 1 bottom, 2 top, 3 overlay
    const char *output; // the outputs' names, comma-separated, or null for every output
};

// Reads the layer and the outputs from the resources; ends the program on a layer name it does
// not know or on one of the given options that only an X window of its own can follow.
LayerRequest layer_request(const std::vector<GivenOption> &given);

// Sets progname, db and mono_p as the toolkit would, without a display; answers arguments left
// over with the usage text, and ends the program on a layer name it does not know or an option
// that only an X window can follow.
LayerRequest layer_startup(int argc, char **argv);

// The process entry's way without a display: layer_startup, the Wayland connection, then the
// program's mode entry.
int kalimo_wayland_main(int argc, char **argv);
