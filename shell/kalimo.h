// Host shell: the program entry, which picks the window system, option merging, the usage text.
#pragma once

#include <X11/Xresource.h>

#include <string>

// The longest program name in messages; a longer one is cut.
enum { PROGNAME_MAX = 100 };

// Common option rows and default lines, and what merge_options makes of them.
extern const XrmOptionDescRec default_options[];
extern const char *const default_defaults[];
extern XrmOptionDescRec *merged_options;
extern int merged_options_size;
extern char **merged_defaults;
void merge_options(void);

// The banner, first line of the usage text and title of the own window.
std::string make_banner(void);
// Writes the usage text, naming first_arg unless it asks for help, and exits: 0 after "-help"
// or "--help", else 1.
[[noreturn]] void usage(const std::string &banner, const char *first_arg);

// The process entry (main() calls it): a command line with "-layer" in a Wayland session goes to
// the Wayland start-up, every other to the X11 one. Never returns.
int kalimo_main(int argc, char **argv);
