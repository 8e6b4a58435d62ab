// Host shell: what the command line's "-layer" asks for, and the start-up without an X display
// that it takes in a Wayland session.
#include "shell/kalimo-wl.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "shell/kalimo.h"
#include "shell/wayland.h"
#include "support/fatal.h"
#include "support/resource-db.h"
#include "support/resources.h"
#include "support/yarandom.h"

// The layer names, in the layer shell's numbering.
static const char *const layer_names[] = {"background", "bottom", "top", "overlay"};

// Options about an X window (where it is, its visual and colormap), which a layer surface has not.
static const char *const x_window_options[] = {"-root", "-window-id", "-visual", "-install",
                                               "-window"};

bool layer_requested(int argc, char **argv) {
    std::vector<XrmOptionDescRec> table = toolkit_options(merged_options, merged_options_size);
    for (const GivenOption &given : given_options(table, argc, argv))
        if (given.option == "-layer") return true;
    return false;
}

LayerRequest layer_request(const std::vector<GivenOption> &given) {
    LayerRequest request = {-1, nullptr};
    char *layer = get_string_resource("layer", "Layer");
    for (int i = 0; i < int(std::size(layer_names)); i++)
        if (layer && !strcmp(layer, layer_names[i])) request.layer = i;
    if (request.layer < 0)
        die(1, "unknown layer \"%s\": use background, bottom, top or overlay.", layer ? layer : "");
    free(layer);

    for (const GivenOption &option : given)
        for (const char *x_option : x_window_options)
            if (option.option == x_option) die(1, "%s cannot be combined with -layer.", x_option);

    request.output = get_string_resource("output", "Output");
    return request;
}

LayerRequest layer_startup(int argc, char **argv) {
    std::vector<XrmOptionDescRec> table = toolkit_options(merged_options, merged_options_size);
    std::vector<GivenOption> given = given_options(table, argc, argv);
    static std::string name;
    name = application_name(table, argc, argv).substr(0, PROGNAME_MAX); // cut for messages too
    progname = name.c_str();
    db =
        resource_database_without_display(progname, progclass, table, merged_defaults, &argc, argv);
    if (argc > 1) usage(make_banner(), argv[1]);

    mono_p = get_boolean_resource("mono", "Boolean");
    return layer_request(given);
}

int kalimo_wayland_main(int argc, char **argv) {
    LayerRequest request = layer_startup(argc, argv);
    wayland_open(request.layer, request.output);
    ya_rand_init(0);
    kalimo(wayland_platform());
    return 0;
}
