// Visual requests and visual questions on real Xvfb screens of 24, 8 and mixed depths.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>

#include "support/resources.h"
#include "support/visual.h"
#include "tests/support/modetest.h"
#include "tests/support/xtest.h"

// Xvfb at 8 bits makes one visual of each class; Composite adds 32-bit TrueColor ones.
static const XServer &mixed_server() {
    return shared_xvfb("800x600x8", {"+extension", "Composite", "-cc", "4"});
}

// Null maps to 0, an id that X gives to no visual, so the tables can use 0 for "nothing was
// returned" and print ids rather than pointers when a check fails.
static unsigned long id_of(Visual *v) {
    return v ? XVisualIDFromVisual(v) : 0;
}

// Each test opens its own connection; what they share is the library's global state, set here
// before each one. The program name matters to the results: expected messages begin with "test: ",
// and the resource test stores its value under "test.visualID".
class Visuals : public ::testing::Test {
  protected:
    void SetUp() override {
        isolate_resources();
        progname = "test";
        progclass = "Test";
    }
};

// One row of a request table. The message is the whole of what stderr must hold when verbose is 1,
// so an empty string demands silence.
struct Request {
    const char *text;
    int writable;
    unsigned long id; // 0: null expected
    const char *message;
};

// Makes each request verbosely and compares both the complete stderr text and the id. Rows that
// expect a message and no visual are then repeated with verbose 0.
static void check_requests(Screen *screen, const Request *cases, size_t n) {
    for (size_t i = 0; i < n; i++) {
        const Request &c = cases[i];
        Visual *v = nullptr;
        // The lambda stores the result through a reference, so one call yields both the captured
        // text and the visual checked below.
        EXPECT_EQ(stderr_of([&] { v = get_visual(screen, c.text, c.writable, 1); }), c.message)
            << c.text;
        EXPECT_EQ(id_of(v), c.id) << c.text;
        // A row with a message and a nonzero id, such as " best", is one where the default visual
        // stands in for an unrecognised name. That message does not depend on verbose, so the
        // silent repeat would fail for it. "mono", with id 0, goes on to the repeat.
        if (c.message[0] == 0 || c.id != 0) continue;
        // Without verbose, nothing found is silent.
        EXPECT_EQ(stderr_of([&] { v = get_visual(screen, c.text, c.writable, 0); }), "") << c.text;
    }
}

TEST_F(Visuals, RequestsOnTrueColorScreen) {
    Connection x(shared_xvfb());
    ASSERT_NE(x.dpy, nullptr);
    Screen *s = x.screen();
    unsigned long def = id_of(DefaultVisualOfScreen(s));
    // Taken from the function under test, so the TrueColor rows check that case is ignored, not
    // which of several TrueColor visuals is right; BestOfClassPrefersTheLastOfEquals covers that.
    unsigned long tc = id_of(get_visual(s, "truecolor", 0, 1));
    ASSERT_EQ(visual_class(s, id_to_visual(s, int(tc))), VC_TRUE_COLOR);
    // The numeric rows depend on this visual existing. 34 is 0x22 in decimal. 4294967330 is 2^32 +
    // 34, or 0x100000022, whose low 32 bits are 0x22: an id cut to 32 bits would find this visual
    // where the table expects none.
    ASSERT_EQ(visual_class(s, id_to_visual(s, 0x22)), VC_DIRECT_COLOR);
    // clang-format off
    // Request, prefer writable cells, visual id expected (0: none), message.
    const Request cases[] = {
        {"TrueColor",  0, tc,   ""},
        {"TRUECOLOR",  0, tc,   ""},
        {"default",    0, def,  ""},
        {"Color",      0, def,  ""},
        {"34",         0, 0x22, ""},
        {"0x22",       0, 0x22, ""},
        {"0X22",       0, 0x22, ""},
        {" 0x22\t",    0, 0x22, ""},
        {"0x7777",     0, 0,    "test: no visual with id 0x7777.\n"},
        {"30583",      0, 0,    "test: no visual with id 0x7777.\n"},
        {"0x100000022",0, 0,    "test: no visual with id 0x100000022.\n"},
        {"4294967330", 0, 0,    "test: no visual with id 0x100000022.\n"},
        {"-5",         0, 0,    "test: no visual with id 0xfffffffb.\n"},
        {"mono",       0, 0,    "test: no monochrome visuals.\n"},
        {"Grey",       1, 0,    "test: no GrayScale or StaticGray visuals.\n"},
        {"GreyScale",  0, 0,    "test: no visual of class greyscale.\n"},
        {"pseudocolor",0, 0,    "test: no visual of class pseudocolor.\n"},
        {" best",      0, def,  "test: unrecognized visual \" best\".\n"},
        {"0x22 x",     0, def,  "test: unrecognized visual \"0x22 x\".\n"},
        {"Bogus%s%n",  0, def,  "test: unrecognized visual \"bogus%s%n\".\n"},
    };
    // clang-format on
    check_requests(s, cases, sizeof cases / sizeof cases[0]);
    // An unrecognised request is reported even when not verbose.
    EXPECT_EQ(stderr_of([&] { get_visual(s, "nonsense", 0, 0); }),
              "test: unrecognized visual \"nonsense\".\n");
    EXPECT_EQ(visual_class(s, get_visual(s, "gl", 0, 1)), VC_TRUE_COLOR);
}

TEST_F(Visuals, RequestsOnPseudoColorScreen) {
    Connection x(shared_xvfb("800x600x8"));
    ASSERT_NE(x.dpy, nullptr);
    Screen *s = x.screen();
    // The rows for "best" and "color" expect 0x21, the PseudoColor visual in the table below.
    ASSERT_EQ(visual_class(s, DefaultVisualOfScreen(s)), VC_PSEUDO_COLOR);
    // clang-format off
    // Class, its visual's id on an 8-bit Xvfb, writable cells.
    const struct { int cls; unsigned long id; int writable; } visuals[] = {
        {VC_PSEUDO_COLOR, 0x21, 1}, {VC_GRAY_SCALE,   0x22, 1}, {VC_STATIC_COLOR, 0x23, 0},
        {VC_TRUE_COLOR,   0x24, 0}, {VC_DIRECT_COLOR, 0x25, 0}, {VC_STATIC_GRAY,  0x26, 0},
    };
    // clang-format on
    for (const auto &v : visuals) {
        Visual *visual = id_to_visual(s, int(v.id));
        // Stops the test here, before a null visual reaches the questions below.
        ASSERT_NE(visual, nullptr) << v.id;
        EXPECT_EQ(visual_class(s, visual), v.cls) << v.id;
        EXPECT_EQ(visual_depth(s, visual), 8) << v.id;
        EXPECT_EQ(has_writable_cells(s, visual), v.writable) << v.id;
        // Compares pointers, not ids: with one visual of each class at this depth, the closest
        // match to a visual is that same object.
        EXPECT_EQ(find_similar_visual(s, visual), visual) << v.id;
    }
    // clang-format off
    // Request, prefer writable cells, visual id expected (0: none), message.
    const Request cases[] = {
        {"best",       0, 0x21, ""},
        {"",           1, 0x21, ""},
        {nullptr,      0, 0x21, ""},
        {"gray",       0, 0x26, ""},
        {"gray",       1, 0x22, ""},
        {"greyscale",  0, 0x22, ""},
        {"grayscale",  0, 0x22, ""},
        {"staticgray", 0, 0x26, ""},
        {"color",      0, 0x21, ""},
        {"gl",         0, 0x24, ""},
    };
    // clang-format on
    for (const auto &c : cases) {
        Visual *v = nullptr;
        EXPECT_EQ(stderr_of([&] { v = get_visual(s, c.text, c.writable, 1); }), c.message)
            << (c.text ? c.text : "(null)") << c.writable;
        // The flag decides between classes only where the request leaves a choice: "gray" gives
        // StaticGray 0x26 with 0 and GrayScale 0x22 with 1, while "grayscale" gives 0x22 even with
        // 0. The flag is in the label because "gray" appears twice.
        EXPECT_EQ(id_of(v), c.id) << (c.text ? c.text : "(null)") << c.writable;
    }
}

TEST_F(Visuals, BestOnMixedScreen) {
    Connection x(mixed_server());
    ASSERT_NE(x.dpy, nullptr);
    Screen *s = x.screen();
    Visual *pseudo = get_visual(s, "pseudocolor", 0, 1);
    ASSERT_NE(pseudo, nullptr);
    ASSERT_EQ(visual_depth(s, pseudo), 8);
    Visual *deep = get_visual(s, "best", 0, 1);
    EXPECT_EQ(visual_class(s, deep), VC_TRUE_COLOR);
    EXPECT_EQ(visual_depth(s, deep), 32);
    // Writable cells outweigh depth: the same request that gave the 32-bit TrueColor visual with 0
    // gives the 8-bit PseudoColor one with 1.
    EXPECT_EQ(get_visual(s, "best", 1, 1), pseudo);
}

// Among equally deep TrueColor visuals with equal colormaps, the one listed last wins.
TEST_F(Visuals, BestOfClassPrefersTheLastOfEquals) {
    Connection x(shared_xvfb());
    Screen *s = x.screen();
    XVisualInfo t = {};
    t.screen = screen_number(s);
    t.c_class = TrueColor;
    int n = 0;
    XVisualInfo *list = XGetVisualInfo(x.dpy, VisualScreenMask | VisualClassMask, &t, &n);
    ASSERT_NE(list, nullptr);
    int deepest = 0, count = 0;
    VisualID last = 0;
    // The greatest depth must be known before the second pass can pick among its visuals. With
    // depths 24, 24, 8 the passes give deepest 24, count 2 and the id of the second entry.
    for (int i = 0; i < n; i++)
        deepest = std::max(deepest, list[i].depth);
    for (int i = 0; i < n; i++)
        if (list[i].depth == deepest) last = list[i].visualid, count++;
    XFree(list);
    // With a single candidate the first and the last are the same, and the check below would pass
    // without showing which one is preferred.
    ASSERT_GT(count, 1) << "needs several TrueColor visuals of the greatest depth";
    EXPECT_EQ(id_of(get_visual(s, "truecolor", 0, 1)), last);
}

TEST_F(Visuals, ResourceFallsBackToDefault) {
    Connection x(shared_xvfb());
    Screen *s = x.screen();
    // Xrm must be initialised before its other functions are used.
    XrmInitialize();
    // clang-format off
    // visualID value (null: unset), visual id expected (0: the default), message.
    const struct { const char *value; unsigned long id; const char *message; } cases[] = {
        {nullptr,     0,    ""},
        {"0x22",      0x22, ""},
        {"0x7777",    0,    "test: no visual with id 0x7777.\n"},
        {"mono",      0,    "test: no monochrome visuals.\n"},
        {"Wrong",     0,    "test: unrecognized visual \"wrong\".\n"},
    };
    // clang-format on
    for (const auto &c : cases) {
        // Starting from null makes XrmPutStringResource create a new database, so no row sees the
        // value of the one before. The unset row runs with no database at all.
        db = nullptr;
        if (c.value) XrmPutStringResource(&db, "test.visualID", c.value);
        Visual *v = nullptr;
        EXPECT_EQ(stderr_of([&] { v = get_visual_resource(s, "visualID", "VisualID", 0); }),
                  c.message);
        // Here 0 in the table means the default visual, not null: "mono", for which get_visual
        // returns null, must still yield a usable visual. The unset row is the exception, and the
        // next line replaces its expectation with the choice for "best".
        unsigned long want = c.id ? c.id : id_of(DefaultVisualOfScreen(s));
        if (!c.value) want = id_of(get_visual(s, "best", 0, 0));
        EXPECT_EQ(id_of(v), want) << (c.value ? c.value : "(unset)");
        if (db) XrmDestroyDatabase(db);
        // The global would otherwise keep pointing at the destroyed database after the last row.
        db = nullptr;
    }
}

TEST_F(Visuals, Describe) {
    Connection x(shared_xvfb("800x600x8"));
    Screen *s = x.screen();
    // clang-format off
    // Visual id, private colormap, line.
    const struct { int id; int priv; const char *line; } cases[] = {
        {0x21, 0, "0x21 (PseudoColor, depth:  8, cmap: default)\n"},
        {0x21, 1, "0x21 (PseudoColor, depth:  8, cmap: 256)\n"},
        {0x22, 0, "0x22 (GrayScale,   depth:  8, cmap: default)\n"},
        {0x24, 1, "0x24 (TrueColor,   depth:  8, cmap:   8)\n"},
        {0x26, 0, "0x26 (StaticGray,  depth:  8, cmap: default)\n"},
    };
    // clang-format on
    for (const auto &c : cases) {
        char *buf = nullptr;
        size_t size = 0;
        FILE *f = open_memstream(&buf, &size);
        describe_visual(f, s, id_to_visual(s, c.id), c.priv);
        // The stream must be closed before buf and size are read, as only a flush or close brings
        // them up to date. The buffer then belongs to the caller, hence the free.
        fclose(f);
        EXPECT_EQ(std::string(buf, size), c.line);
        free(buf);
    }
    EXPECT_EQ(screen_number(s), 0);
}

// A visual of another screen is a caller's bug: the library stops at once. Each question runs in
// a child with its own connection.
TEST_F(Visuals, ForeignVisualAborts) {
    const std::string display = shared_xvfb().display;
    // clang-format off
    // What is asked about a visual that the screen lacks.
    const std::function<void(Screen *, Visual *)> questions[] = {
        [](Screen *s, Visual *v) { visual_depth(s, v); },
        [](Screen *s, Visual *v) { visual_class(s, v); },
        [](Screen *s, Visual *v) { has_writable_cells(s, v); },
        [](Screen *s, Visual *v) { describe_visual(stdout, s, v, 0); },
    };
    // clang-format on
    for (const auto &q : questions) {
        // An abort would end the whole test program, so each question gets a process of its own.
        RunResult r = run_forked([&] {
            Connection x(XServer{-1, display});
            // A copy, so that changing the id leaves Xlib's own record intact. The pointer stays
            // valid to read, and only the lookup on the screen can fail.
            Visual foreign = *DefaultVisualOfScreen(x.screen());
            foreign.visualid = 0x7777;
            q(x.screen(), &foreign);
        });
        // SIGABRT is 6 on Linux, so 134 is expected; a question that merely returned would not
        // give it.
        EXPECT_EQ(r.status, 128 + SIGABRT);
        EXPECT_EQ(r.out + r.err, "");
    }
}
