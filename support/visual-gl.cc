// Finding visuals that GLX can render to, checking a given visual, and describing its GLX side.
#include "support/visual-gl.h"

#include <GL/glx.h>
#include <X11/Xutil.h>

#include <cstdio>

#include "support/resources.h"
#include "support/visual.h"

// clang-format off
// glXChooseVisual attribute lists in the order tried; each ends at its first 0.
static const int gl_attribute_lists[11][20] = {
    {GLX_RGBA, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_DEPTH_SIZE, 8, GLX_DOUBLEBUFFER, 0},
    {GLX_RGBA, GLX_RED_SIZE, 4, GLX_GREEN_SIZE, 4, GLX_BLUE_SIZE, 4, GLX_DEPTH_SIZE, 4, GLX_DOUBLEBUFFER, 0},
    {GLX_RGBA, GLX_RED_SIZE, 2, GLX_GREEN_SIZE, 2, GLX_BLUE_SIZE, 2, GLX_DEPTH_SIZE, 2, GLX_DOUBLEBUFFER, 0},
    {GLX_RGBA, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_DEPTH_SIZE, 8, 0},
    {GLX_RGBA, GLX_RED_SIZE, 4, GLX_GREEN_SIZE, 4, GLX_BLUE_SIZE, 4, GLX_DEPTH_SIZE, 4, 0},
    {GLX_RGBA, GLX_RED_SIZE, 2, GLX_GREEN_SIZE, 2, GLX_BLUE_SIZE, 2, GLX_DEPTH_SIZE, 2, 0},
    {GLX_BUFFER_SIZE, 8, GLX_DEPTH_SIZE, 8, GLX_DOUBLEBUFFER, 0},
    {GLX_BUFFER_SIZE, 4, GLX_DEPTH_SIZE, 4, GLX_DOUBLEBUFFER, 0},
    {GLX_BUFFER_SIZE, 8, GLX_DEPTH_SIZE, 8, 0},
    {GLX_BUFFER_SIZE, 4, GLX_DEPTH_SIZE, 4, 0},
    {GLX_RGBA, GLX_RED_SIZE, 1, GLX_GREEN_SIZE, 1, GLX_BLUE_SIZE, 1, GLX_DEPTH_SIZE, 1, 0},
};
// clang-format on

Visual *get_gl_visual(Screen *screen) {
    // GLX takes a screen by number, so the pointer is first turned back into its index;
    // screen_number aborts if the display has no such screen.
    Display *dpy = DisplayOfScreen(screen);
    int screen_num = screen_number(screen);
    // The first row that GLX can satisfy wins, and sizes are minimums, so order is preference. A
    // double-buffered RGBA visual with 4 bits a channel is taken before a single-buffered one with
    // 8; colour-index visuals come after both, and the 1-bit RGBA row is the last resort.
    for (const auto &row : gl_attribute_lists) {
        // glXChooseVisual takes a non-const list, so each constant row is copied into a writable
        // array first.
        int list[20];
        for (int i = 0; i < 20; i++)
            list[i] = row[i];
        XVisualInfo *vi = glXChooseVisual(dpy, screen_num, list);
        if (vi) {
            // The Visual belongs to the display, not to the XVisualInfo record, so the pointer is
            // still good after XFree.
            Visual *v = vi->visual;
            XFree(vi);
            return v;
        }
    }
    return nullptr;
}

std::string gl_visual_problem(Screen *screen, const char *window_desc, Visual *visual) {
    Display *dpy = DisplayOfScreen(screen);
    // This lookup comes before any GLX call and aborts when the visual is not one of the screen's,
    // so such a visual never yields a message.
    XVisualInfo vi = visual_info(screen, visual);
    int use_gl = 0;
    int error_base, event_base;
    // glXGetConfig is called only when the server has the extension. It returns 0 on success, so
    // GLX_NO_EXTENSION can share the same status variable for the other case.
    int status = glXQueryExtension(dpy, &error_base, &event_base)
                     ? glXGetConfig(dpy, &vi, GLX_USE_GL, &use_gl)
                     : GLX_NO_EXTENSION;
    // A longer message is cut to 1023 characters by snprintf; the return converts the buffer to a
    // std::string, which outlives it.
    char text[1024];
    if (status == GLX_NO_EXTENSION)
        snprintf(text, sizeof text, "display \"%s\" does not support the GLX extension.",
                 DisplayString(dpy));
    else if (status != 0 || !use_gl)
        snprintf(text, sizeof text, "%s's visual 0x%x does not support the GLX extension.",
                 window_desc, unsigned(vi.visualid));
    else
        return "";
    return text;
}

int validate_gl_visual(FILE *out, Screen *screen, const char *window_desc, Visual *visual) {
    std::string problem = gl_visual_problem(screen, window_desc, visual);
    if (problem.empty()) return 1;
    fprintf(out, "%s: %s\n", progname, problem.c_str());
    return 0;
}

void describe_gl_visual(FILE *f, Screen *screen, Visual *visual, int private_cmap_p) {
    Display *dpy = DisplayOfScreen(screen);
    describe_visual(f, screen, visual, private_cmap_p);
    XVisualInfo vi = visual_info(screen, visual);
    // True when the query succeeded. Callers test it before trusting the value, or start from 0 so
    // that a failed query prints as 0.
    auto get = [&](int attribute, int *value) {
        return glXGetConfig(dpy, &vi, attribute, value) == 0;
    };
    int value = 0;
    // The general line from describe_visual is already written, so a visual without GL support
    // ends up with that line alone.
    if (!get(GLX_USE_GL, &value) || !value) return;
    // Level 0 is the ordinary frame buffer; overlays are positive and underlays negative, so only
    // those are worth a line.
    if (get(GLX_LEVEL, &value) && value != 0) fprintf(f, "    GLX level:         %d\n", value);
    if (get(GLX_RGBA, &value) && value) {
        int r = 0, g = 0, b = 0, a = 0;
        get(GLX_RED_SIZE, &r), get(GLX_GREEN_SIZE, &g), get(GLX_BLUE_SIZE, &b);
        get(GLX_ALPHA_SIZE, &a);
        fprintf(f, "    GLX type:          RGBA (%2d, %2d, %2d, %2d)\n", r, g, b, a);
        // Cleared so that a failed accumulation query cannot show the colour sizes read just
        // before.
        r = g = b = a = 0;
        get(GLX_ACCUM_RED_SIZE, &r), get(GLX_ACCUM_GREEN_SIZE, &g);
        get(GLX_ACCUM_BLUE_SIZE, &b), get(GLX_ACCUM_ALPHA_SIZE, &a);
        fprintf(f, "    GLX accum:         RGBA (%2d, %2d, %2d, %2d)\n", r, g, b, a);
    } else {
        int size = 0;
        get(GLX_BUFFER_SIZE, &size);
        fprintf(f, "    GLX type:          indexed (%d)\n", size);
    }
    // Printed for yes and no alike, whereas stereo, auxiliary buffers and stencil are mentioned
    // only when present.
    if (get(GLX_DOUBLEBUFFER, &value))
        fprintf(f, "    GLX double-buffer: %s\n", value ? "yes" : "no");
    if (get(GLX_STEREO, &value) && value) fprintf(f, "    GLX stereo:        %s\n", "yes");
    if (get(GLX_AUX_BUFFERS, &value) && value != 0)
        fprintf(f, "    GLX aux buffers:   %d\n", value);
    if (get(GLX_DEPTH_SIZE, &value)) fprintf(f, "    GLX depth size:    %d\n", value);
    if (get(GLX_STENCIL_SIZE, &value) && value != 0)
        fprintf(f, "    GLX stencil size:  %d\n", value);
    // The transparency attributes come from a GLX extension; where the query fails, the section is
    // left out. A type that is neither RGB nor indexed prints nothing either.
    if (get(GLX_TRANSPARENT_TYPE_EXT, &value)) {
        if (value == GLX_TRANSPARENT_RGB_EXT) {
            int r = 0, g = 0, b = 0, a = 0;
            get(GLX_TRANSPARENT_RED_VALUE_EXT, &r), get(GLX_TRANSPARENT_GREEN_VALUE_EXT, &g);
            get(GLX_TRANSPARENT_BLUE_VALUE_EXT, &b), get(GLX_TRANSPARENT_ALPHA_VALUE_EXT, &a);
            fprintf(f, "    GLX transparency:  RGBA (%2d, %2d, %2d, %2d)\n", r, g, b, a);
        } else if (value == GLX_TRANSPARENT_INDEX_EXT) {
            int index = 0;
            if (get(GLX_TRANSPARENT_INDEX_VALUE_EXT, &index))
                fprintf(f, "    GLX transparency:  indexed (%d)\n", index);
        }
    }
}
