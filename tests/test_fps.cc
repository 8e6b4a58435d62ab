// Tests of the frame-rate overlay: its line, its placement, its band and its pixels.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shell/fps.h"
#include "shell/kalimo.h"
#include "shell/vandle-gl.h"
#include "support/resources.h"
#include "support/modetest.h"
#include "support/xtest.h"

// Tests the frame-rate overlay at two levels: the text and sampling arithmetic as plain functions
// over tables, and the drawing in a real GL window on a virtual X server. Each drawing test forks
// a child that opens the window, calls the overlay and prints what it measured; the parent then
// compares the child's status and output. Positions mostly come from GL's feedback mode, which
// reports primitives without drawing them, and one test reads real pixels. A child exits with 97
// or 98 when something it needs cannot be had.
const char *progclass = "Fpstest";
const char *app_defaults = "*delay: 0\n";
ModeOptionSet vandle_opts = {0, nullptr, 0, nullptr};
void kalimo(const Platform *) {}

// A mapped GL window at the screen's origin with a current context, resources from `resources`.
static ModeContext open_gl_window(const std::string &display, const char *resources, int width,
                                  int height) {
    Display *dpy = open_test_display("fpstest", display);
    // The overlay's font and placement come from this database, so it has to be in place before
    // the first do_fps call.
    db = XrmGetStringDatabase(resources);
    XVisualInfo *vi = gl_rgba_visual(dpy);
    if (!vi) exit(98);
    ModeContext mi = open_mode_window(dpy, vi, width, height);
    init_GL(&mi);
    // Needs the current context that init_GL leaves behind.
    glViewport(0, 0, width, height);
    return mi;
}

// What one do_fps call emitted: the raster position of every glyph, and the band's corners.
struct Emitted {
    // Window coordinates in GL's sense, with y counted upwards from the bottom edge.
    std::vector<std::pair<float, float>> glyphs;
    std::vector<std::pair<float, float>> band;
};

static Emitted feedback_of_do_fps(ModeContext *mi) {
    static GLfloat buffer[8192];
    // GL refuses a new feedback buffer once feedback mode is on, so the buffer is set first. GL_2D
    // makes each vertex just x and y.
    glFeedbackBuffer(sizeof buffer / sizeof buffer[0], GL_2D, buffer);
    glRenderMode(GL_FEEDBACK);
    do_fps(mi);
    // Leaving feedback mode returns the number of floats written, or a negative number if the
    // buffer overflowed. In that case the loop does not run and the result is empty.
    int n = glRenderMode(GL_RENDER);
    Emitted e;
    for (int i = 0; i < n;) {
        int token = (int)buffer[i++];
        if (token == GL_BITMAP_TOKEN || token == GL_DRAW_PIXEL_TOKEN) {
            // A glyph takes three floats. The token followed by 10 and 176 gives the glyph (10,
            // 176) and moves i to the next token.
            e.glyphs.push_back({buffer[i], buffer[i + 1]});
            i += 2;
        } else if (token == GL_POLYGON_TOKEN) {
            // A polygon carries its vertex count before its vertices, so a four-cornered band
            // takes 1 + 1 + 8 = 10 floats.
            int count = (int)buffer[i++];
            for (int v = 0; v < count; v++, i += 2)
                e.band.push_back({buffer[i], buffer[i + 1]});
        } else if (token == GL_PASS_THROUGH_TOKEN) {
            i++;
        } else {
            i += 2; // points and line vertices are not drawn here
        }
    }
    return e;
}

TEST(FpsMessage, RateAndDelaySuffix) {
    struct Case {
        int frames;
        double t0, t1;
        int delay;
        const char *want;
    };
    // clang-format off
    const Case cases[] = {
        /* frames  t0            t1            delay     line */
        {30,       0,            1.02,         0,        "FPS: 29.41"},
        {30,       1700000000.5, 1700000001.52, 0,       "FPS: 29.41"},
        {30,       0,            1.02,         10000,    "FPS: 29.41 (including 0.01 sec/frame delay)"},
        {30,       0,            1.02,         1000000,  "FPS: 29.41 (including 1 sec/frame delay)"},
        {30,       0,            1.02,         1500000,  "FPS: 29.41 (including 1.5 sec/frame delay)"},
        {60,       0,            1,            100000000, "FPS: 60.00 (including 100 sec/frame delay)"},
    };
    // clang-format on
    for (const Case &c : cases)
        EXPECT_EQ(fps_message_text(c.frames, c.t0, c.t1, c.delay), c.want);
}

// The wait is the rate cut to a whole number: 30 / 1.02 gives 29, and 2 / 2.5 gives 0. It is also
// held to the frames just counted: 3 frames in 0.1 s make a rate of 30, yet the answer is 3.
TEST(FpsMessage, ClockIsReadAgainAfterAboutOneSecondsWorthOfFrames) {
    struct Case {
        int frames;
        double t0, t1;
        int want;
    };
    // clang-format off
    const Case cases[] = {
        /* frames  t0        t1         frames before the next reading */
        {30,       0,        1.02,      29},
        {60,       5.5,      6.5,       60},
        {2,        0,        2.5,       0},
        // Readings just either side of a second's change: not 100000 frames of waiting.
        {1,        9.99999,  10.00000,  1},
        {3,        9.9,      10.0,      3},
        // A clock set back across a second: no wait of minus 2.5e9 frames.
        {5000,     10.000001, 9.999999,  0},
    };
    // clang-format on
    for (const Case &c : cases)
        EXPECT_EQ(fps_frames_per_sample(c.frames, c.t0, c.t1), c.want) << c.frames << " " << c.t0;
}

TEST(DoFps, AccumulatesUntilTheSecondChangesThenShowsTheRate) {
    const XServer &server = shared_xvfb("800x600x24");
    RunResult r = run_forked([&] {
        ModeContext mi = open_gl_window(server.display, "", 300, 200);
        mi.delay = 10000;
        struct timeval before, after;
        // Read ahead of the first call, so the overlay's own first reading cannot fall in an
        // earlier second than this one.
        gettimeofday(&before, nullptr);
        do_fps(&mi);
        printf("first: %s\n", mi.fps->message);
        int early_changes = 0;
        for (int i = 0; i < 100000; i++) {
            do_fps(&mi);
            // Read after do_fps, so if the second changed during the call this reading shows it,
            // and a changed message within the same second is truly early.
            gettimeofday(&after, nullptr);
            bool accumulating = strcmp(mi.fps->message, "FPS: (accumulating...)") == 0;
            if (!accumulating && after.tv_sec == before.tv_sec) early_changes++;
            if (!accumulating) break;
        }
        printf("early: %d\nthen: %s\n", early_changes, mi.fps->message);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // The part up to "then: " is fixed and compared exactly. The rate depends on the machine, so
    // only its form is checked below.
    EXPECT_EQ(r.out.substr(0, r.out.find("then: ")), "first: FPS: (accumulating...)\nearly: 0\n");
    std::string then = r.out.substr(r.out.find("then: ") + 6);
    float rate = 0;
    char rest[200] = "";
    // A result of 2 means that both the number and the suffix were found. The width of 199 leaves
    // room in rest for the terminating null.
    EXPECT_EQ(sscanf(then.c_str(), "FPS: %f%199[^\n]", &rate, rest), 2) << then;
    EXPECT_STREQ(rest, " (including 0.01 sec/frame delay)");
}

TEST(DoFps, TopPlacementFollowsTheHeightAndBlanksAdvance) {
    const XServer &server = shared_xvfb("800x600x24");
    RunResult r = run_forked([&] {
        ModeContext mi = open_gl_window(server.display,
                                        "*fpsTop: true\n"
                                        "*fpsFont: -misc-fixed-medium-r-normal--18-*\n",
                                        300, 200);
        Emitted e = feedback_of_do_fps(&mi);
        // A negative text_y counts down from the top edge: the margin of 10 plus the ascent of 14
        // gives -24, so the baseline lies at 200 - 24 = 176, and at 150 - 24 = 126 after the
        // resize.
        printf("ascent %d y %d\n", mi.fps->ascent, mi.fps->text_y);
        printf("glyphs %zu at %g %g\n", e.glyphs.size(), e.glyphs[0].first, e.glyphs[0].second);
        float step = e.glyphs[1].first - e.glyphs[0].first;
        int off_grid = 0;
        // Checks each glyph against an even grid, so a blank that advanced by another width would
        // push the later glyphs off it.
        for (size_t i = 0; i < e.glyphs.size(); i++)
            if (e.glyphs[i].first != e.glyphs[0].first + step * i) off_grid++;
        printf("step %g off grid %d\n", step, off_grid);
        XResizeWindow(display_of(mi), window_of(mi), 300, 150);
        XSync(display_of(mi), False);
        // No event loop runs here, so the new size is put into the context and the viewport by
        // hand.
        mi.width = 300, mi.height = 150;
        glViewport(0, 0, 300, 150);
        e = feedback_of_do_fps(&mi);
        printf("after resize at %g %g\n", e.glyphs[0].first, e.glyphs[0].second);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // "FPS: (accumulating...)": 22 glyphs, the two blanks included, 9 pixels apart.
    EXPECT_EQ(r.out, "ascent 14 y -24\n"
                     "glyphs 22 at 10 176\n"
                     "step 9 off grid 0\n"
                     "after resize at 10 126\n");
}

TEST(DoFps, SolidBandSpansHalfTheMarginToTheRightMargin) {
    const XServer &server = shared_xvfb("800x600x24");
    RunResult r = run_forked([&] {
        ModeContext mi = open_gl_window(server.display, "*fpsSolid: true\n", 600, 480);
        Emitted e = feedback_of_do_fps(&mi);
        float x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
        for (auto &v : e.band) {
            x0 = std::min(x0, v.first), x1 = std::max(x1, v.first);
            y0 = std::min(y0, v.second), y1 = std::max(y1, v.second);
        }
        // The expected bottom edge, 10 - descent, and top edge, 10 + ascent + descent, are
        // subtracted, so a match prints 0 whatever font was loaded. Across, half the margin gives
        // 5, and 600 - 10 gives 590.
        printf("band %g %g %g %g\n", x0, x1, y0 - (10 - mi.fps->descent),
               y1 - (10 + mi.fps->ascent + mi.fps->descent));
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "band 5 590 0 0\n");
}

TEST(DoFps, WhiteTextAppearsOnTheScreen) {
    const XServer &server = shared_xvfb("800x600x24");
    RunResult r = run_forked([&] {
        ModeContext mi = open_gl_window(server.display, "", 400, 300);
        // A black background means that any white pixel found later comes from the overlay.
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        do_fps(&mi);
        glXSwapBuffers(display_of(mi), window_of(mi));
        // Drawing must be complete at the server before the image is fetched, or the text might
        // not be in it yet.
        glFinish();
        XSync(display_of(mi), False);
        // The window's pixels as the server holds them (what xwd would read).
        XImage *image =
            XGetImage(display_of(mi), window_of(mi), 0, 0, 400, 300, AllPlanes, ZPixmap);
        if (!image) exit(97);
        int white_in_line = 0, white_elsewhere = 0;
        for (int y = 0; y < 300; y++)
            for (int x = 0; x < 400; x++) {
                bool white = (XGetPixel(image, x, y) & 0xFFFFFF) == 0xFFFFFF;
                // Image rows count downwards, so the baseline is at row 300 - 10 = 290. The line
                // reaches from the ascent above it to the descent below it.
                bool in_line = y >= 300 - 10 - mi.fps->ascent && y < 300 - 10 + mi.fps->descent;
                (in_line ? white_in_line : white_elsewhere) += white;
            }
        // The exact count depends on the font, so more than 100 white pixels in the line will do,
        // but none may lie outside it.
        printf("%d %d\n", white_in_line > 100, white_elsewhere);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1 0\n");
}

// The GL state a mode may hold when it calls the overlay.
struct GLState {
    GLint matrix_mode, list_base, projection_depth, modelview_depth;
    GLfloat projection[16], modelview[16], color[4], raster[4];
    GLboolean texture, lighting, blend, depth;
    bool operator==(const GLState &o) const { return memcmp(this, &o, sizeof *this) == 0; }
};

static GLState gl_state() {
    GLState s;
    // operator== compares raw bytes, so any padding has to be zeroed for two equal states to
    // compare equal.
    memset(&s, 0, sizeof s);
    glGetIntegerv(GL_MATRIX_MODE, &s.matrix_mode);
    glGetIntegerv(GL_LIST_BASE, &s.list_base);
    glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &s.projection_depth);
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &s.modelview_depth);
    glGetFloatv(GL_PROJECTION_MATRIX, s.projection);
    glGetFloatv(GL_MODELVIEW_MATRIX, s.modelview);
    glGetFloatv(GL_CURRENT_COLOR, s.color);
    glGetFloatv(GL_CURRENT_RASTER_POSITION, s.raster);
    s.texture = glIsEnabled(GL_TEXTURE_2D);
    s.lighting = glIsEnabled(GL_LIGHTING);
    s.blend = glIsEnabled(GL_BLEND);
    s.depth = glIsEnabled(GL_DEPTH_TEST);
    return s;
}

TEST(DoFps, PrintStringGivesBackTheGLStateItChanges) {
    const XServer &server = shared_xvfb("800x600x24");
    RunResult r = run_forked([&] {
        ModeContext mi = open_gl_window(server.display, "*fpsSolid: true\n", 300, 200);
        // Sets the overlay up beforehand, so the comparison below covers the printing and not the
        // first-time setup.
        do_fps(&mi);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // The matrices, colour, raster position, list base and switches are moved off their
        // defaults, so that resetting to defaults instead of restoring would show up.
        glFrustum(-1, 1, -1, 1, 1, 10);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glTranslatef(0.25f, 0.5f, -3);
        glRotatef(30, 1, 1, 0);
        for (GLenum cap : {GL_TEXTURE_2D, GL_LIGHTING, GL_BLEND, GL_DEPTH_TEST})
            glEnable(cap);
        glColor4f(0.25f, 0.5f, 0.75f, 0.5f);
        glRasterPos3f(0.1f, 0.2f, -2);
        glListBase(7);
        glMatrixMode(GL_PROJECTION); // the mode left the projection matrix selected
        GLState before = gl_state();
        fps_print_string(&mi, 10, 10, "FPS: 12.34");
        GLState after = gl_state();
        printf("same %d error %d\n", before == after, (int)glGetError());
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "same 1 error 0\n");
}

TEST(DoFps, CodesOutsideASmallFontRunNoListsOfTheMode) {
    // "olcursor" covers the codes 0 to 27 only; the line's letters lie beyond.
    const XServer &server = shared_xvfb("800x600x24");
    RunResult r = run_forked([&] {
        ModeContext mi = open_gl_window(server.display, "*fpsFont: olcursor\n", 300, 200);
        do_fps(&mi);
        if (mi.fps->ascent == 0) exit(97); // no such font here
        // Display lists the mode makes after the overlay's, each drawing a rectangle.
        GLuint mode_lists = glGenLists(256);
        // These lists are made after the overlay's own. If a letter such as F, code 70, were added
        // to the overlay's list base without a range check, it could run one of them and leave a
        // polygon in the feedback.
        for (GLuint i = 0; i < 256; i++) {
            glNewList(mode_lists + i, GL_COMPILE);
            glRecti(0, 0, 50, 50);
            glEndList();
        }
        Emitted e = feedback_of_do_fps(&mi);
        printf("polygon vertices %zu\n", e.band.size());
    });
    // The child can only report through its status, so the parent turns 97 into the missing-font
    // message.
    if (r.status == 97)
        return missing_tool("no font olcursor on this server (Debian package xfonts-base)");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "polygon vertices 0\n");
}

TEST(DoFps, FontWhoseRowsStartAboveRowZeroGivesBlankGlyphs) {
    // "k14" holds rows 33 to 116 only: no glyph for any code below 256.
    const XServer &server = shared_xvfb("800x600x24");
    RunResult r = run_forked([&] {
        ModeContext mi = open_gl_window(server.display, "*fpsFont: k14\n", 300, 200);
        XFontStruct *font = XLoadQueryFont(display_of(mi), "k14");
        // A first row of 0 would cover codes below 256, and the case under test would not arise.
        if (!font || font->min_byte1 == 0) exit(97);
        Emitted e = feedback_of_do_fps(&mi);
        check_gl_error("do_fps");
        size_t advancing = 0;
        // Counts the steps that move right: 21 glyphs have 20 gaps, so a result of 20 means that
        // glyphs without a shape still advance.
        for (size_t i = 1; i < e.glyphs.size(); i++)
            advancing += e.glyphs[i].first > e.glyphs[i - 1].first;
        printf("glyphs %zu advancing %zu\n", e.glyphs.size(), advancing);
    });
    if (r.status == 97)
        return missing_tool("no two-byte font k14 on this server (Debian package xfonts-base)");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "glyphs 21 advancing 20\n"); // the blank lies below the font's first code
    EXPECT_EQ(r.err, "");
}

TEST(DoFps, WithoutAnyFontTheOverlayIsLeftOut) {
    // A server of its own, whose font path is narrowed to a directory without fonts.
    const XServer &server = shared_xvfb("640x480x24");
    if (!empty_font_path(server.display))
        GTEST_SKIP() << "the server still finds \"fixed\" with an empty font path";
    RunResult r = run_forked([&] {
        ModeContext mi = open_gl_window(server.display, "", 300, 200);
        Emitted e = feedback_of_do_fps(&mi);
        check_gl_error("do_fps");
        printf("glyphs %zu\n", e.glyphs.size());
        // A second call without a font must be harmless and must not repeat the warning: stderr is
        // expected to hold that line just once.
        do_fps(&mi);
        printf("still running\n");
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "glyphs 0\nstill running\n");
    EXPECT_EQ(r.err, "fpstest: couldn't load font -*-courier-bold-r-normal-*-180-* nor fixed; no "
                     "frame rate shown.\n");
}

TEST(DoFps, UnloadableFontFallsBackToFixedSilently) {
    const XServer &server = shared_xvfb("800x600x24");
    RunResult r = run_forked([&] {
        ModeContext mi = open_gl_window(server.display, "*fpsFont: -nosuch-font-*\n", 300, 200);
        Emitted e = feedback_of_do_fps(&mi);
        XFontStruct *fixed = XLoadQueryFont(display_of(mi), "fixed");
        if (!fixed) exit(97);
        // Matching ascent and descent show that "fixed" was the font taken, and 22 glyphs show
        // that the whole line was emitted with it.
        printf("%d %d %zu\n", mi.fps->ascent == fixed->ascent, mi.fps->descent == fixed->descent,
               e.glyphs.size());
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1 1 22\n");
    EXPECT_EQ(r.err, "");
}
