// Fuzz target: visual requests, on private Xvfb screens of three kinds.
//
// Input: one byte of switches (which screen, prefer-writable, verbose), then the request text.
// The result must be null or a visual of that screen, and the resource path must always give
// a visual of the screen.
#include <cstdlib>
#include <string>

#include "support.h"
#include "support/resources.h"
#include "support/visual.h"

static Display *displays[3];
static Screen *screens[3];

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    XrmInitialize();
    progname = "fuzz";
    displays[0] = fuzz_open_xvfb("640x480x24");
    displays[1] = fuzz_open_xvfb("640x480x8");
    displays[2] = fuzz_open_xvfb("640x480x16", "-extension GLX");
    for (int i = 0; i < 3; i++)
        screens[i] = DefaultScreenOfDisplay(displays[i]);
    return 0;
}

static bool on_screen(Screen *screen, Visual *visual) {
    return id_to_visual(screen, (int)XVisualIDFromVisual(visual)) == visual;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};
    uint8_t switches = in.byte();
    Screen *screen = screens[(switches & 3) % 3];
    int prefer_writable = (switches >> 2) & 1;
    int verbose = (switches >> 3) & 1;
    std::string request = in.rest();

    Visual *visual =
        get_visual(screen, (switches & 16) ? nullptr : request.c_str(), prefer_writable, verbose);
    if (visual && !on_screen(screen, visual)) abort();
    if (visual) {
        int depth = visual_depth(screen, visual), cls = visual_class(screen, visual);
        if (depth < 1 || depth > 32 || cls < 0 || cls > 5) abort();
        has_writable_cells(screen, visual);
        if (!on_screen(screen, find_similar_visual(screen, visual))) abort();
    }

    fuzz_set_resource("visualID", request.c_str(), request.size() + 1);
    Visual *from_resource = get_visual_resource(screen, "visualID", "VisualID", prefer_writable);
    if (!from_resource || !on_screen(screen, from_resource)) abort();
    return 0;
}
