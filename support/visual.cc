// Turning visual requests into X visuals of a screen, and questions about visuals.
#include "support/visual.h"

#include <X11/Xutil.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/resources.h"

// An XGetVisualInfo list of the screen's visuals, released when it goes out of scope.
struct VisualList {
    XVisualInfo *v = nullptr;
    int n = 0;
    // The template is taken by value, so setting its screen leaves the caller's copy alone. Adding
    // VisualScreenMask here means no helper below can pick up a visual of another screen.
    VisualList(Screen *screen, long mask, XVisualInfo tmpl) {
        tmpl.screen = screen_number(screen);
        v = XGetVisualInfo(DisplayOfScreen(screen), mask | VisualScreenMask, &tmpl, &n);
        // With no match the count is 0, so callers need to test only n before reading v.
        if (!v) n = 0;
    }
    ~VisualList() {
        if (v) XFree(v);
    }
    // A copy would free the same list twice. The helpers below can still return a VisualList by
    // value, because returning a fresh temporary constructs it directly in the caller (C++17).
    VisualList(const VisualList &) = delete;
    VisualList &operator=(const VisualList &) = delete;
};

static VisualList visuals_of_class(Screen *screen, int cls) {
    // Xlib compares only the fields named in the mask, so the zeros left in the others do not
    // restrict the match.
    XVisualInfo t = {};
    t.c_class = cls;
    return VisualList(screen, VisualClassMask, t);
}

static VisualList visuals_of_class_and_depth(Screen *screen, int cls, int depth) {
    XVisualInfo t = {};
    t.c_class = cls;
    t.depth = depth;
    return VisualList(screen, VisualClassMask | VisualDepthMask, t);
}

static VisualList visuals_of_depth(Screen *screen, int depth) {
    XVisualInfo t = {};
    t.depth = depth;
    return VisualList(screen, VisualDepthMask, t);
}

static VisualList visuals_of_id(Screen *screen, VisualID id) {
    XVisualInfo t = {};
    t.visualid = id;
    return VisualList(screen, VisualIDMask, t);
}

XVisualInfo visual_info(Screen *screen, Visual *visual) {
    VisualList l = visuals_of_id(screen, XVisualIDFromVisual(visual));
    // An empty list means the visual is not on this screen. The depth, class and cell queries
    // below all come through here and so abort in the same way.
    if (l.n < 1) abort();
    // The record is copied out before the list's destructor frees it.
    return l.v[0];
}

static Visual *pick_best_visual_of_class(Screen *screen, int cls) {
    VisualList l = visuals_of_class(screen, cls);
    if (l.n == 0) return nullptr;
    // The search runs from the end and replaces the choice only for a strictly better entry:
    // greater depth, or equal depth with a larger colormap. Among equals, the one latest in Xlib's
    // list therefore stays.
    int best = l.n - 1;
    for (int i = l.n - 1; i >= 0; i--)
        if (l.v[i].depth > l.v[best].depth ||
            (l.v[i].depth == l.v[best].depth && l.v[i].colormap_size > l.v[best].colormap_size))
            best = i;
    return l.v[best].visual;
}

static Visual *pick_best_visual(Screen *screen, int prefer_writable_cells, int color_only) {
    Visual *v;
    // Without a wish for writable cells, a TrueColor visual of 16 bits or more beats everything
    // else. On a screen with 24-bit TrueColor and 8-bit PseudoColor, this returns TrueColor; with
    // the wish set, the class loop below finds PseudoColor first.
    if (!prefer_writable_cells) {
        v = pick_best_visual_of_class(screen, VC_TRUE_COLOR);
        if (v && visual_depth(screen, v) >= 16) return v;
    }
    // clang-format off
    // Colour classes in order of preference.
    static const int color_classes[] = {VC_PSEUDO_COLOR, VC_TRUE_COLOR, VC_DIRECT_COLOR,
                                        VC_STATIC_COLOR};
    // clang-format on
    for (int cls : color_classes) {
        v = pick_best_visual_of_class(screen, cls);
        if (v && (!color_only || visual_depth(screen, v) > 1)) return v;
    }
    if (!color_only) {
        if ((v = pick_best_visual_of_class(screen, VC_GRAY_SCALE))) return v;
        if ((v = pick_best_visual_of_class(screen, VC_STATIC_GRAY))) return v;
    }
    // The last resort is the screen's default, which is refused with null only when colour was
    // demanded and it has a single bit.
    v = DefaultVisualOfScreen(screen);
    if (color_only && visual_depth(screen, v) <= 1) return nullptr;
    return v;
}

static Visual *pick_mono_visual(Screen *screen) {
    VisualList l = visuals_of_depth(screen, 1);
    return l.n > 0 ? l.v[0].visual : nullptr;
}

static Visual *first_true_color_of_depth(Screen *screen, int depth) {
    VisualList l = visuals_of_class_and_depth(screen, VC_TRUE_COLOR, depth);
    return l.n > 0 ? l.v[0].visual : nullptr;
}

static Visual *pick_best_gl_visual(Screen *screen) {
    int n = 0, deepest = 0;
    int *depths = XListDepths(DisplayOfScreen(screen), screen_number(screen), &n);
    for (int i = 0; i < n; i++)
        if (depths[i] > deepest) deepest = depths[i];
    if (depths) XFree(depths);
    // Half the greatest depth is tried first: 12 on a 24-bit screen, 16 on a 32-bit one. The
    // explicit 12 below matters only above 24 bits, since at 24 the half is already 12.
    Visual *v = first_true_color_of_depth(screen, deepest / 2);
    if (!v && deepest > 24) v = first_true_color_of_depth(screen, 12);
    if (!v) v = pick_best_visual_of_class(screen, VC_TRUE_COLOR);
    if (!v) v = pick_best_visual(screen, 0, 0);
    return v;
}

// True when no run of hexadecimal digits in s is so long that a "%ld"/"%lx" scan could overflow.
static bool short_number_runs(const char *s) {
    int run = 0;
    for (; *s; s++) {
        // Letters a to f count as digits so that one limit serves both number forms; capitals need
        // no test because get_visual has lowered the text. Fifteen hexadecimal digits are 60 bits,
        // which fit a 64-bit long.
        bool digit = (*s >= '0' && *s <= '9') || (*s >= 'a' && *s <= 'f');
        run = digit ? run + 1 : 0;
        if (run > 15) return false;
    }
    return true;
}

// A visual identifier in decimal or after "0x" in hexadecimal, blanks around it allowed.
static bool scan_visual_id(const char *s, unsigned long *id) {
    if (!short_number_runs(s)) return false;
    long d;
    char c;
    // A result of 1 means nothing but blanks follows the number. For "0x21" the scan reads 0, then
    // "x", and gives 2, so the text goes on to the hexadecimal form below and yields 33.
    if (sscanf(s, " %ld %c", &d, &c) == 1) {
        // A negative identifier is taken as its 32-bit pattern, as a 32-bit read would have it.
        *id = (d < 0 && d >= INT32_MIN) ? (unsigned long)(uint32_t)d : (unsigned long)d;
        return true;
    }
    return sscanf(s, " 0x%lx %c", id, &c) == 1;
}

// clang-format off
// Request word, visual class it names.
static const struct { const char *word; int cls; } class_words[] = {
    {"staticgray",  VC_STATIC_GRAY},
    {"grayscale",   VC_GRAY_SCALE},
    {"greyscale",   VC_GRAY_SCALE},
    {"staticcolor", VC_STATIC_COLOR},
    {"pseudocolor", VC_PSEUDO_COLOR},
    {"truecolor",   VC_TRUE_COLOR},
    {"directcolor", VC_DIRECT_COLOR},
};
// clang-format on

Visual *get_visual(Screen *screen, const char *string, int prefer_writable_cells, int verbose_p) {
    std::string s = ascii_lower(string);
    // Points into s, so it is valid only while s is alive and unchanged.
    const char *v = s.c_str();
    Visual *result = nullptr;
    unsigned long id = 0;

    // A null request was lowered to "", so a missing resource means the same as "best".
    if (s.empty() || s == "best") return pick_best_visual(screen, prefer_writable_cells, 0);
    if (s == "default") return DefaultVisualOfScreen(screen);
    if (s == "mono" || s == "monochrome") {
        result = pick_mono_visual(screen);
        if (!result && verbose_p) fprintf(stderr, "%s: no monochrome visuals.\n", progname);
        return result;
    }
    if (s == "gray" || s == "grey") {
        // GrayScale has writable cells and StaticGray does not, so the wish decides which is tried
        // first; the other remains as the fallback.
        if (prefer_writable_cells) result = pick_best_visual_of_class(screen, VC_GRAY_SCALE);
        if (!result) result = pick_best_visual_of_class(screen, VC_STATIC_GRAY);
        if (!result) result = pick_best_visual_of_class(screen, VC_GRAY_SCALE);
        if (!result && verbose_p)
            fprintf(stderr, "%s: no GrayScale or StaticGray visuals.\n", progname);
        return result;
    }
    if (s == "color") {
        Visual *def = DefaultVisualOfScreen(screen);
        int cls = visual_class(screen, def);
        // The range test relies on the enum order, in which the four colour classes are the values
        // 2 to 5. A suitable default visual is kept in preference to a search.
        if (cls >= VC_STATIC_COLOR && cls <= VC_DIRECT_COLOR && visual_depth(screen, def) > 1)
            return def;
        result = pick_best_visual(screen, prefer_writable_cells, 1);
        if (!result && verbose_p) fprintf(stderr, "%s: no color visuals.\n", progname);
        return result;
    }
    if (s == "gl") {
        result = pick_best_gl_visual(screen);
        if (!result && verbose_p) fprintf(stderr, "%s: no visual suitable for GL.\n", progname);
        return result;
    }
    for (const auto &w : class_words)
        if (s == w.word) {
            result = pick_best_visual_of_class(screen, w.cls);
            if (!result && verbose_p) fprintf(stderr, "%s: no visual of class %s.\n", progname, v);
            return result;
        }
    // Numbers are tried after all the words, so this sees only text that no word matched.
    if (scan_visual_id(v, &id)) {
        // Visual identifiers are 32-bit; a wider number names none (rather than its low bits).
        if (id <= 0xFFFFFFFFul) result = id_to_visual(screen, int(id));
        if (!result && verbose_p) fprintf(stderr, "%s: no visual with id 0x%lx.\n", progname, id);
        return result;
    }
    // Reported even when verbose_p is 0. Unlike a known request that cannot be met, which gives
    // null, unknown text gives the default visual.
    fprintf(stderr, "%s: unrecognized visual \"%s\".\n", progname, v);
    return DefaultVisualOfScreen(screen);
}

Visual *get_visual_resource(Screen *screen, const char *name, const char *cls,
                            int prefer_writable_cells) {
    // May be null, which both get_visual and free accept.
    char *s = get_string_resource(name, cls);
    Visual *v = get_visual(screen, s, prefer_writable_cells, 1);
    free(s);
    return v ? v : DefaultVisualOfScreen(screen);
}

Visual *id_to_visual(Screen *screen, int id) {
    // The cast to unsigned comes first so that an identifier with its top bit set, negative as an
    // int, is not sign-extended when VisualID is wider than 32 bits.
    VisualList l = visuals_of_id(screen, VisualID((unsigned)id));
    return l.n > 0 ? l.v[0].visual : nullptr;
}

int visual_depth(Screen *screen, Visual *visual) {
    return visual_info(screen, visual).depth;
}

int visual_class(Screen *screen, Visual *visual) {
    return visual_info(screen, visual).c_class;
}

int visual_cells(Screen *screen, Visual *visual) {
    // For TrueColor and DirectColor, X counts the entries per channel, so this is not the number
    // of colours such a visual can show.
    return visual_info(screen, visual).colormap_size;
}

int has_writable_cells(Screen *screen, Visual *visual) {
    switch (visual_class(screen, visual)) {
    case VC_GRAY_SCALE:
    case VC_PSEUDO_COLOR:
        return 1;
    case VC_STATIC_GRAY:
    case VC_STATIC_COLOR:
    case VC_TRUE_COLOR:
    case VC_DIRECT_COLOR:
        return 0;
    default:
        abort();
    }
}

int screen_number(Screen *screen) {
    Display *dpy = DisplayOfScreen(screen);
    // Screens are compared by address, so the pointer must come from this display's own array.
    for (int i = 0; i < ScreenCount(dpy); i++)
        if (ScreenOfDisplay(dpy, i) == screen) return i;
    abort();
}

void describe_visual(FILE *f, Screen *screen, Visual *visual, int private_cmap_p) {
    // clang-format off
    // Class names padded to one width, by class value.
    static const char *const names[] = {"StaticGray, ", "GrayScale,  ", "StaticColor,",
                                        "PseudoColor,", "TrueColor,  ", "DirectColor,"};
    // clang-format on
    XVisualInfo vi = visual_info(screen, visual);
    // The class indexes the table, so it is range-checked; the substitute has the same width of 12
    // to keep the columns aligned.
    const char *name = (vi.c_class >= 0 && vi.c_class <= 5) ? names[vi.c_class] : "UNKNOWN:    ";
    char cmap[32];
    if (private_cmap_p)
        snprintf(cmap, sizeof cmap, "%3d", vi.colormap_size);
    else
        snprintf(cmap, sizeof cmap, "default");
    fprintf(f, "0x%02x (%s depth: %2d, cmap: %s)\n", (unsigned)vi.visualid, name, vi.depth, cmap);
}

Visual *find_similar_visual(Screen *screen, Visual *old_visual) {
    // Both queries abort unless old_visual belongs to this screen.
    int cls = visual_class(screen, old_visual), depth = visual_depth(screen, old_visual);
    {
        VisualList l = visuals_of_class_and_depth(screen, cls, depth);
        if (l.n > 0) return l.v[0].visual;
    }
    VisualList l = visuals_of_class(screen, cls);
    return l.n > 0 ? l.v[0].visual : DefaultVisualOfScreen(screen);
}
