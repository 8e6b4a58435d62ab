// Host shell on X11: the start-up that opens the display and finds, adopts or makes the windows
// to draw in, the visual checks, and the program's X error handler.
#include "shell/x11-start.h"

#include <X11/Intrinsic.h>
#include <X11/Shell.h>
#include <X11/StringDefs.h>
#include <X11/Xatom.h>
#include <X11/Xmu/Error.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shell/kalimo-wl.h"
#include "shell/kalimo.h"
#include "shell/vandle.h"
#include "shell/vroot.h"
#include "shell/x11.h"
#include "support/fatal.h"
#include "support/resource-db.h"
#include "support/resources.h"
#include "support/visual-gl.h"
#include "support/visual.h"
#include "support/xtrap.h"
#include "support/yarandom.h"

// The toolkit's application context, made once at start-up.
static XtAppContext app;

// ---- Visuals ----

// The "visualID" resource in small letters; "" when it is not set.
static std::string visual_request(void) {
    char *string = get_string_resource("visualID", "VisualID");
    std::string request = ascii_lower(string);
    free(string);
    return request;
}

// Ends the program when GLX cannot render to the visual of the window described.
static void require_gl_visual(Screen *screen, const char *window_desc, Visual *visual) {
    std::string problem = gl_visual_problem(screen, window_desc, visual);
    if (!problem.empty()) die(1, "%s", problem.c_str());
}

Visual *pick_visual(Screen *screen) {
    std::string request = visual_request();
    Visual *candidate = nullptr;
    if (request.empty() || request == "gl" || request == "best" || request == "color" ||
        request == "default")
        candidate = get_gl_visual(screen);
    if (candidate) return candidate;
    return get_visual_resource(screen, "visualID", "VisualID", False);
}

void visual_warning(Screen *screen, Window window, Visual *visual, Colormap cmap,
                    int from_window_id_p) {
    std::string request = visual_request();
    Visual *desired = pick_visual(screen);
    char window_desc[100], option_desc[100];
    if (window == VirtualRootWindowOfScreen(screen))
        snprintf(window_desc, sizeof window_desc, "root window");
    else
        snprintf(window_desc, sizeof window_desc, "window 0x%x", static_cast<unsigned>(window));
    if (from_window_id_p)
        snprintf(option_desc, sizeof option_desc, "-window-id 0x%x", static_cast<unsigned>(window));
    else
        snprintf(option_desc, sizeof option_desc, "-root");

    if (!request.empty() && request != "default" && request != "best" && visual != desired) {
        fprintf(stderr, "%s: ignoring `-visual %s' because of `%s'.\n", progname, request.c_str(),
                option_desc);
        fprintf(stderr, "%s: using %s's visual 0x%x.\n", progname, window_desc,
                static_cast<unsigned>(XVisualIDFromVisual(visual)));
    }

    if (visual == DefaultVisualOfScreen(screen) && has_writable_cells(screen, visual) &&
        get_boolean_resource("installColormap", "InstallColormap")) {
        fprintf(stderr, "%s: ignoring `-install' because of `%s'.\n", progname, option_desc);
        fprintf(stderr, "%s: using %s's colormap 0x%x.\n", progname, window_desc,
                static_cast<unsigned>(cmap));
    }

    require_gl_visual(screen, window_desc, visual);
}

// ---- Start-up ----

// The server went away or closed the connection: say so under the program's name.
static int connection_lost(Display *dpy) {
    die(1, "connection to X display %s lost.", DisplayString(dpy));
}

// Cuts the value of every "-name" that the toolkit takes to the length progname will have, so
// that the toolkit stores the options under the name that progname's lookups use. The cut
// copies live for the run.
static void cut_name_arguments(const std::vector<XrmOptionDescRec> &table, int argc, char **argv) {
    for (const GivenOption &given : given_options(table, argc, argv))
        if (given.option == "-name" && given.value && strlen(given.value) > PROGNAME_MAX)
            for (int i = 1; i < argc; i++)
                if (argv[i] == given.value) argv[i] = xstrndup(argv[i], PROGNAME_MAX);
}

// The display the toolkit tries: the command line's "-display", else $DISPLAY.
static const char *display_name_from_argv(const std::vector<XrmOptionDescRec> &table, int argc,
                                          char **argv) {
    static std::string given;
    return XDisplayName(preparsed_value(table, argc, argv, "display", &given) ? given.c_str()
                                                                              : nullptr);
}

// True when the command line gives "-output" with its name: without "-layer" it has no surface
// to place, and nothing reads it.
static bool output_given(int argc, char **argv) {
    std::vector<XrmOptionDescRec> table = toolkit_options(merged_options, merged_options_size);
    for (const GivenOption &given : given_options(table, argc, argv))
        if (given.option == "-output" && given.value) return true;
    return false;
}

// Initialises the toolkit with the merged options and fallback lines, as XtAppInitialize
// would, but reports a display that cannot be opened under the program's name.
static Widget initialize_toolkit(int *argc, char **argv) {
    std::vector<XrmOptionDescRec> table = toolkit_options(merged_options, merged_options_size);
    std::string full_name = application_name(table, *argc, argv);
    bool too_long = full_name.size() > PROGNAME_MAX;
    // progname until the toolkit says which name it took (kept, for messages, to the end)
    static std::string early_name;
    early_name = full_name.substr(0, PROGNAME_MAX);
    progname = early_name.c_str();
    cut_name_arguments(table, *argc, argv);
    const char *display_name = display_name_from_argv(table, *argc, argv);
    std::string tried = display_name && *display_name ? display_name : "(DISPLAY is not set)";
    int saved_argc = *argc;
    std::vector<char *> saved_argv(argv, argv + saved_argc); // the shell keeps its own copy
    saved_argv.push_back(nullptr);

    XtToolkitInitialize();
    app = XtCreateApplicationContext();
    XtAppSetFallbackResources(app, merged_defaults);
    // A name too long for progname is cut for the toolkit too, so that the options it stores
    // under that name are the ones that progname's lookups find; else the toolkit chooses.
    Display *dpy = XtOpenDisplay(app, nullptr, too_long ? early_name.c_str() : nullptr, progclass,
                                 merged_options, merged_options_size, argc, argv);
    if (!dpy) die(1, "can't open display %s", tried.c_str());
    Arg args[3];
    XtSetArg(args[0], XtNscreen, DefaultScreenOfDisplay(dpy));
    XtSetArg(args[1], XtNargc, saved_argc);
    XtSetArg(args[2], XtNargv, saved_argv.data());
    return XtAppCreateShell(nullptr, progclass, applicationShellWidgetClass, dpy, args, 3);
}

// Takes the name and class the toolkit settled on; names are cut for messages.
static void take_name_and_class(Display *dpy) {
    const char *name = nullptr, *cls = nullptr;
    XtGetApplicationNameAndClass(dpy, const_cast<char **>(&name), const_cast<char **>(&cls));
    progname = xstrndup(name, PROGNAME_MAX);
    progclass = cls;
}

static Window window_id_resource(void) {
    char *string = get_string_resource("windowID", "WindowID");
    Window id = 0;
    if (string && *string) id = static_cast<unsigned>(get_integer_resource("windowID", "WindowID"));
    free(string);
    return id;
}

// Adopts a window made by another program: keys and size changes always, buttons when nobody
// holds them.
static Window adopt_given_window(Widget toplevel, Screen *screen, Window window, Colormap *cmap) {
    Display *dpy = DisplayOfScreen(screen);
    XtDestroyWidget(toplevel);
    XWindowAttributes xgwa;
    XGetWindowAttributes(dpy, window, &xgwa);
    visual_warning(screen, window, xgwa.visual, xgwa.colormap, True);
    *cmap = xgwa.colormap;
    XSelectInput(dpy, window, xgwa.your_event_mask | KeyPressMask | StructureNotifyMask);
    if (!(xgwa.all_event_masks & ButtonPressMask))
        XSelectInput(dpy, window,
                     xgwa.your_event_mask | KeyPressMask | StructureNotifyMask | ButtonPressMask);
    return window;
}

// True for an XWayland server: newer ones announce the "XWAYLAND" extension, older ones show
// only in the names of their RandR outputs ("XWAYLAND0", ...).
static bool xwayland_p(Screen *screen) {
    Display *dpy = DisplayOfScreen(screen);
    int opcode, event, error, major = 0, minor = 0;
    if (XQueryExtension(dpy, "XWAYLAND", &opcode, &event, &error)) return true;
    if (!XRRQueryExtension(dpy, &event, &error) || !XRRQueryVersion(dpy, &major, &minor) ||
        major * 100 + minor < 103)
        return false;
    bool found = false;
    XRRScreenResources *res = XRRGetScreenResourcesCurrent(dpy, RootWindowOfScreen(screen));
    for (int i = 0; res && i < res->noutput && !found; i++) {
        XRROutputInfo *info = XRRGetOutputInfo(dpy, res, res->outputs[i]);
        found = info && !strncmp(info->name, "XWAYLAND", 8);
        if (info) XRRFreeOutputInfo(info);
    }
    if (res) XRRFreeScreenResources(res);
    return found;
}

// True when a compositing manager holds the screen's selection _NET_WM_CM_S<screen>: it then
// shows a picture of its own over the root window.
static bool compositing_manager_p(Screen *screen) {
    Display *dpy = DisplayOfScreen(screen);
    std::string selection = "_NET_WM_CM_S" + std::to_string(XScreenNumberOfScreen(screen));
    return XGetSelectionOwner(dpy, XInternAtom(dpy, selection.c_str(), False)) != None;
}

static Window adopt_root_window(Widget toplevel, Screen *screen, Colormap *cmap) {
    Display *dpy = DisplayOfScreen(screen);
    Window window = VirtualRootWindowOfScreen(screen);
    XtDestroyWidget(toplevel);
    XWindowAttributes xgwa;
    XGetWindowAttributes(dpy, window, &xgwa);
    visual_warning(screen, window, xgwa.visual, xgwa.colormap, False);
    *cmap = xgwa.colormap;
    // The program still draws there; only say that nobody will see it.
    if (window != RootWindowOfScreen(screen)) return window;
    if (xwayland_p(screen))
        fprintf(stderr,
                "%s: the root window of an XWayland server is not shown by the Wayland "
                "compositor.\n",
                progname);
    else if (compositing_manager_p(screen))
        fprintf(stderr, "%s: the root window is not shown under a compositing manager.\n",
                progname);
    return window;
}

static Window make_own_window(Widget toplevel, Screen *screen, const std::string &banner,
                              Colormap *cmap) {
    Display *dpy = DisplayOfScreen(screen);
    Visual *visual = pick_visual(screen);
    require_gl_visual(screen, "window", visual);

    Dimension width = 0, height = 0;
    XtVaGetValues(toplevel, XtNwidth, &width, XtNheight, &height, nullptr);
    if (width == 0) width = 600;
    if (height == 0) height = 480;
    XtVaSetValues(toplevel, XtNwidth, width, XtNheight, height, nullptr);

    if (visual == DefaultVisualOfScreen(screen)) {
        XtVaSetValues(toplevel, XtNmappedWhenManaged, False, XtNinput, True, nullptr);
        XtRealizeWidget(toplevel);
        if (get_boolean_resource("installColormap", "InstallColormap")) {
            *cmap =
                XCreateColormap(dpy, XtWindow(toplevel), DefaultVisualOfScreen(screen), AllocNone);
            XSetWindowColormap(dpy, XtWindow(toplevel), *cmap);
        } else {
            *cmap = DefaultColormap(dpy, DefaultScreen(dpy));
        }
    } else {
        *cmap = XCreateColormap(dpy, VirtualRootWindowOfScreen(screen), visual, AllocNone);
        Pixel bg = get_pixel_resource("background", "Background", dpy, *cmap);
        Pixel bd = get_pixel_resource("borderColor", "Foreground", dpy, *cmap);
        Widget shell = XtVaAppCreateShell(progname, progclass, topLevelShellWidgetClass, dpy,
                                          XtNmappedWhenManaged, False, XtNvisual, visual, XtNdepth,
                                          visual_depth(screen, visual), XtNwidth, width, XtNheight,
                                          height, XtNcolormap, *cmap, XtNbackground, bg,
                                          XtNborderColor, bd, XtNinput, True, nullptr);
        XtDestroyWidget(toplevel);
        toplevel = shell;
        XtRealizeWidget(toplevel);
    }
    Window window = XtWindow(toplevel);
    // Before the map: a window manager reads WM_PROTOCOLS when it takes the window on, and one
    // that finds no WM_DELETE_WINDOW there (fluxbox) kills the client on a close request.
    Atom delete_window = x11_atoms().wm_delete_window;
    XChangeProperty(dpy, window, x11_atoms().wm_protocols, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(&delete_window), 1);

    XtPopup(toplevel, XtGrabNone);
    XtVaSetValues(toplevel, XtNtitle, banner.c_str(), nullptr);

    XWindowAttributes xgwa;
    XGetWindowAttributes(dpy, window, &xgwa);
    XSelectInput(dpy, window, xgwa.your_event_mask | KeyPressMask | ButtonPressMask);
    return window;
}

// The window the layer windows' colours and GL visual are taken from: never mapped, of the GL
// visual and its colour map, as the layer windows will be.
static Window make_layer_model(Widget toplevel, Screen *screen, Colormap *cmap) {
    Display *dpy = DisplayOfScreen(screen);
    Visual *visual = pick_visual(screen);
    require_gl_visual(screen, "window", visual);
    XtDestroyWidget(toplevel);
    *cmap = visual == DefaultVisualOfScreen(screen)
                ? DefaultColormapOfScreen(screen)
                : XCreateColormap(dpy, RootWindowOfScreen(screen), visual, AllocNone);
    XSetWindowAttributes attributes = {};
    attributes.colormap = *cmap;
    attributes.border_pixel = 0;
    return XCreateWindow(dpy, RootWindowOfScreen(screen), 0, 0, 1, 1, 0,
                         visual_depth(screen, visual), InputOutput, visual,
                         CWColormap | CWBorderPixel, &attributes);
}

int kalimo_x11_main(int argc, char **argv) {
    bool layer = layer_requested(argc, argv);
    bool ignored_output = !layer && output_given(argc, argv);
    std::vector<GivenOption> given_layer_options =
        given_options(toolkit_options(merged_options, merged_options_size), argc, argv);
    // The layer's options are judged as in a Wayland session, before any display is opened.
    if (layer) {
        std::vector<char *> copy(argv, argv + argc); // which that parse takes apart
        copy.push_back(nullptr);
        layer_startup(argc, copy.data());
    }
    Widget toplevel = initialize_toolkit(&argc, argv);
    Display *dpy = XtDisplay(toplevel);
    Screen *screen = XtScreen(toplevel);
    db = XtDatabase(dpy);
    take_name_and_class(dpy);
    XSetErrorHandler(kalimo_ehandler);
    XSetIOErrorHandler(connection_lost);
    x11_intern_atoms(dpy);

    std::string banner = make_banner();
    if (argc > 1) usage(banner, argv[1]);
    if (ignored_output)
        fprintf(stderr, "%s: -output is only used with -layer; ignored.\n", progname);

    int dont_clear = get_boolean_resource("dontClearRoot", "Boolean");
    mono_p = get_boolean_resource("mono", "Boolean");
    if (DefaultVisual(dpy, DefaultScreen(dpy))->map_entries <= 2) mono_p = True;
    if (layer) {
        LayerRequest request = layer_request(given_layer_options);
        Colormap cmap;
        Window model = make_layer_model(toplevel, screen, &cmap);
        const Platform *platform = x11_layer_platform(dpy, model, request.layer, request.output);
        XSync(dpy, False);
        ya_rand_init(0);
        kalimo(platform);
        return 0;
    }
    int root_p = get_boolean_resource("root", "Boolean");
    Window given = window_id_resource();

    Window window;
    Colormap cmap;
    if (given)
        window = adopt_given_window(toplevel, screen, given, &cmap);
    else if (root_p)
        window = adopt_root_window(toplevel, screen, &cmap);
    else
        window = make_own_window(toplevel, screen, banner, &cmap);

    if (!dont_clear) {
        XSetWindowBackground(dpy, window,
                             get_pixel_resource("background", "Background", dpy, cmap));
        XClearWindow(dpy, window);
    }
    if (!given && !root_p) {
        XEvent event;
        XIfEvent(dpy, &event, MapNotify_event_p, reinterpret_cast<XPointer>(window));
    }
    XSync(dpy, False);
    ya_rand_init(0);
    kalimo(x11_platform(dpy, window));
    return 0;
}

Bool MapNotify_event_p(Display *, XEvent *event, XPointer window) {
    return event->xany.type == MapNotify &&
           event->xany.window == static_cast<Window>(reinterpret_cast<uintptr_t>(window));
}

// ---- X errors ----

int kalimo_ehandler(Display *dpy, XErrorEvent *error) {
    fprintf(stderr, "\nX error in %s:\n", progname);
    if (XmuPrintDefaultErrorMessage(dpy, error, stderr)) exit(-1);
    fprintf(stderr, " (nonfatal.)\n");
    return 0;
}
