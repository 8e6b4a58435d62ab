// Fuzz target: colour resources (trimming, parsing, allocation and the black or white fallback)
// against a real colormap of an 8-bit PseudoColor screen on a private Xvfb.
//
// Input: one byte of switches, the resource class (up to a zero byte), then the value. A fresh
// colormap is made every 300 inputs, so that it runs full in between and the allocation
// failure path is taken too. While the colormap has room, a value that the server cannot parse
// must give the fallback colour of its class.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support.h"
#include "support/resources.h"

static Display *dpy;
static Colormap cmap;
static int inputs_on_cmap;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    XrmInitialize();
    progname = "fuzz";
    dpy = fuzz_open_xvfb("640x480x8");
    return 0;
}

static void fresh_colormap() {
    if (cmap) XFreeColormap(dpy, cmap);
    Screen *screen = DefaultScreenOfDisplay(dpy);
    cmap =
        XCreateColormap(dpy, RootWindowOfScreen(screen), DefaultVisualOfScreen(screen), AllocNone);
    inputs_on_cmap = 0;
}

static bool background_class(const std::string &cls) {
    return cls.size() >= 10 && strcasecmp(cls.c_str() + cls.size() - 10, "Background") == 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!cmap || inputs_on_cmap >= 300) fresh_colormap();
    inputs_on_cmap++;
    FuzzInput in{data, size};
    uint8_t switches = in.byte();
    std::string cls = in.text(64);
    std::string value((const char *)in.data, in.size);
    if (switches & 1) value += '\0';
    fuzz_set_resource("color", value.data(), value.size());

    unsigned long pixel =
        get_pixel_resource((switches & 2) ? "absent" : "color", cls.c_str(), dpy, cmap);
    if (pixel > 255) abort();

    // The server's own reading of the trimmed text decides whether the fallback was due.
    std::string text = (switches & 2) ? std::string() : std::string(value.c_str());
    while (text.size() > 1 && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    XColor parsed;
    bool fallback = (switches & 2) || !XParseColor(dpy, cmap, text.c_str(), &parsed);
    if (fallback && inputs_on_cmap <= 100) {
        XColor got;
        got.pixel = pixel;
        XQueryColor(dpy, cmap, &got);
        unsigned short want = background_class(cls) ? 0 : 0xFFFF;
        if (got.red != want || got.green != want || got.blue != want) abort();
    }
    return 0;
}
