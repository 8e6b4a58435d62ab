// Host shell: the program entry, which picks the window system, option merging, the usage text.
#include "shell/kalimo.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shell/kalimo-wl.h"
#include "shell/vandle.h"
#include "shell/x11-start.h"
#include "support/fatal.h"
#include "support/resources.h"

// The identification of the distribution, and where it lives on the web.
static const char screensaver_id[] =
    "@(#)dormivue 4.02 (18-Mar-2002), by the Dormivue display-hack contributors";
static const char home_page[] = "https://dormivue.example.org/";

enum { USAGE_FIRST_COLUMN = 18, USAGE_LAST_COLUMN = 77 };

// clang-format off
const XrmOptionDescRec default_options[] = {
    /* option                 specifier                    kind             value */
    {(char *)"-root",         (char *)".root",             XrmoptionNoArg,  (XPointer) "True"},
    {(char *)"-window",       (char *)".root",             XrmoptionNoArg,  (XPointer) "False"},
    {(char *)"-mono",         (char *)".mono",             XrmoptionNoArg,  (XPointer) "True"},
    {(char *)"-install",      (char *)".installColormap",  XrmoptionNoArg,  (XPointer) "True"},
    {(char *)"-noinstall",    (char *)".installColormap",  XrmoptionNoArg,  (XPointer) "False"},
    {(char *)"-visual",       (char *)".visualID",         XrmoptionSepArg, nullptr},
    {(char *)"-window-id",    (char *)".windowID",         XrmoptionSepArg, nullptr},
    {(char *)"-layer",        (char *)".layer",            XrmoptionSepArg, nullptr},
    {(char *)"-output",       (char *)".output",           XrmoptionSepArg, nullptr},
    {nullptr,                 nullptr,                     XrmoptionNoArg,  nullptr},
};

const char *const default_defaults[] = {
    /* resource line */
    ".root:\t\tfalse",
    "*geometry:\t\t600x480",
    "*mono:\t\tfalse",
    "*installColormap:\tfalse",
    "*visualID:\t\tdefault",
    "*windowID:\t\t",
    "*desktopGrabber:\tdormivue-getimage %s",
    nullptr,
};
// clang-format on

XrmOptionDescRec *merged_options;
int merged_options_size;
char **merged_defaults;

// ---- Option and resource merging ----

void merge_options(void) {
    int ncommon = 0, nown = 0;
    while (default_options[ncommon].option)
        ncommon++;
    while (options[nown].option)
        nown++;
    merged_options_size = ncommon + nown;
    merged_options =
        static_cast<XrmOptionDescRec *>(xcalloc(merged_options_size + 1, sizeof *merged_options));
    memcpy(merged_options, default_options, ncommon * sizeof *merged_options);
    memcpy(merged_options + ncommon, options, (nown + 1) * sizeof *merged_options);

    int ldefault = 0, lown = 0;
    while (default_defaults[ldefault])
        ldefault++;
    while (defaults[lown])
        lown++;
    merged_defaults = static_cast<char **>(xcalloc(ldefault + lown + 1, sizeof *merged_defaults));
    for (int i = 0; i < ldefault; i++)
        merged_defaults[i] = const_cast<char *>(default_defaults[i]);
    for (int i = 0; i < lown; i++)
        merged_defaults[ldefault + i] = defaults[i];

    // Lines relative to the program's name are entered under its class.
    for (char **line = merged_defaults; *line; line++) {
        if (**line != '.') continue;
        size_t size = strlen(progclass) + strlen(*line) + 1;
        char *prefixed = static_cast<char *>(xmalloc(size));
        snprintf(prefixed, size, "%s%s", progclass, *line);
        *line = prefixed;
    }
}

// ---- Usage text ----

// "<class>: from the Dormivue <version> distribution (<date>.)"
std::string make_banner(void) {
    std::string tail = strchr(screensaver_id, ' ');
    std::string version = tail.substr(1, tail.find(' ', 1) - 1);
    size_t open = tail.find('(');
    size_t close = tail.find(')', open);
    std::string date = tail.substr(open + 1, close - open - 1);
    return std::string(progclass) + ": from the Dormivue " + version + " distribution (" + date +
           ".)";
}

void usage(const std::string &banner, const char *first_arg) {
    bool help = !strcmp(first_arg, "-help") || !strcmp(first_arg, "--help");
    fprintf(stderr, "%s\n", banner.c_str());
    fprintf(stderr, "%*s  %s\n\n", static_cast<int>(strlen(progclass)), "", home_page);
    if (!help) fprintf(stderr, "Unrecognised option: %s\n", first_arg);
    fprintf(stderr, "Options include: ");
    int column = USAGE_FIRST_COLUMN;
    for (int i = 0; i < merged_options_size; i++) {
        const XrmOptionDescRec &row = merged_options[i];
        bool sep = row.argKind == XrmoptionSepArg;
        int width = static_cast<int>(strlen(row.option)) + (sep ? 6 : 0) + 2;
        if (width + column > USAGE_LAST_COLUMN) {
            fprintf(stderr, "\n\t\t ");
            column = USAGE_FIRST_COLUMN;
        }
        fprintf(stderr, "%s", row.option);
        if (sep) fprintf(stderr, " <arg>");
        if (i != merged_options_size - 1) fprintf(stderr, ", ");
        column += width;
    }
    fprintf(stderr, ".\n");
    exit(help ? 0 : 1);
}

// ---- The entry ----

// A Wayland session: WAYLAND_SOCKET or WAYLAND_DISPLAY is set.
static bool wayland_session(void) {
    return getenv("WAYLAND_SOCKET") || getenv("WAYLAND_DISPLAY");
}

// A layer takes no keys, so SIGTERM and SIGINT are its way out, and a normal one: status 0.
// _exit is all that a handler may safely call; the server and the compositor let go of the
// windows, surfaces and contexts as the connection closes, as they do when a signal kills it.
static void end_layer(int) {
    _exit(0);
}

// SIGTERM and SIGINT end a layer with status 0; a signal that whoever started the program
// ignores (a shell's job in the background, for SIGINT) stays ignored.
static void end_layer_by_signals(void) {
    struct sigaction ending = {};
    ending.sa_handler = end_layer;
    sigemptyset(&ending.sa_mask);
    for (int sig : {SIGTERM, SIGINT}) {
        struct sigaction was = {};
        if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
        sigaction(sig, &ending, nullptr);
    }
}

int kalimo_main(int argc, char **argv) {
    vandle_set_raster_threads();
    // A write to a connection the server has closed then fails like a read of its end, and
    // reaches the connection's handler instead of killing the program without a word.
    signal(SIGPIPE, SIG_IGN);
    pre_merge_options();
    merge_options();
    // A layer ends by a signal with status 0; every other surface dies by it.
    bool layer = layer_requested(argc, argv);
    if (layer) end_layer_by_signals();
    // "-layer" draws on the Wayland compositor of a Wayland session, else on the X display.
    if (layer && wayland_session()) return kalimo_wayland_main(argc, argv);
    return kalimo_x11_main(argc, argv);
}
