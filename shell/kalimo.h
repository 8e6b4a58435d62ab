// Host shell: program entry, option merging, window-system events and X errors.
#pragma once

#include <X11/Intrinsic.h>
#include <X11/Xlib.h>

#include <string>

// The longest program name in messages; a longer one is cut.
enum { PROGNAME_MAX = 100 };

// Set by the entry at start-up.
extern XtAppContext app;
extern Atom XA_WM_PROTOCOLS, XA_WM_DELETE_WINDOW;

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

// The process entry (main() calls it); never returns.
int kalimo_main(int argc, char **argv);

Visual *pick_visual(Screen *screen);
void visual_warning(Screen *screen, Window window, Visual *visual, Colormap cmap,
                    int from_window_id_p);

void kalimo_handle_event(Display *dpy, XEvent *event);
void kalimo_handle_events(Display *dpy);
Bool MapNotify_event_p(Display *dpy, XEvent *event, XPointer window);
int kalimo_ehandler(Display *dpy, XErrorEvent *error);
