// GL visual choice, validation and description on Xvfb servers with and without GLX.
#include <gtest/gtest.h>

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/resources.h"
#include "support/visual-gl.h"
#include "support/visual.h"
#include "tests/support/modetest.h"
#include "tests/support/xtest.h"

// What fn writes to the stream it is given.
template <class F> static std::string written_by(F fn) {
    char *buf = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&buf, &size);
    fn(f);
    fclose(f);
    std::string s(buf, size);
    free(buf);
    return s;
}

// One GLX attribute of a visual of the default screen (-1 when it cannot be queried).
static int glx_attribute(Display *dpy, Visual *visual, int attribute) {
    XVisualInfo t = {};
    t.visualid = XVisualIDFromVisual(visual);
    int n = 0, value = -1;
    XVisualInfo *vi = XGetVisualInfo(dpy, VisualIDMask, &t, &n);
    if (!vi) return -1;
    if (glXGetConfig(dpy, vi, attribute, &value) != 0) value = -1;
    XFree(vi);
    return value;
}

class GLVisuals : public ::testing::Test {
  protected:
    void SetUp() override {
        isolate_resources();
        progname = "test";
    }
};

// 24 bits: the first list (8-bit RGB, depth buffer, double-buffered) is satisfied.
// 16 bits without Composite (whose 32-bit visuals would satisfy the first list): only 5-6-5
// colour exists, so the first list fails and the second is taken.
TEST_F(GLVisuals, ChoosesFirstSatisfiedList) {
    // clang-format off
    // Server screen, red, green, blue bits of the choice, least depth-buffer bits of its list.
    const struct { const char *screen; std::vector<std::string> extra; int red, green, blue, depth; } cases[] = {
        {"800x600x24", {},                         8, 8, 8, 8},
        {"800x600x16", {"-extension", "Composite"}, 5, 6, 5, 4},
    };
    // clang-format on
    for (const auto &c : cases) {
        Connection x(shared_xvfb(c.screen, c.extra));
        ASSERT_NE(x.dpy, nullptr) << c.screen;
        Visual *v = get_gl_visual(x.screen());
        ASSERT_NE(v, nullptr) << c.screen;
        EXPECT_EQ(glx_attribute(x.dpy, v, GLX_USE_GL), 1) << c.screen;
        EXPECT_EQ(glx_attribute(x.dpy, v, GLX_RGBA), 1) << c.screen;
        EXPECT_EQ(glx_attribute(x.dpy, v, GLX_DOUBLEBUFFER), 1) << c.screen;
        EXPECT_EQ(glx_attribute(x.dpy, v, GLX_RED_SIZE), c.red) << c.screen;
        EXPECT_EQ(glx_attribute(x.dpy, v, GLX_GREEN_SIZE), c.green) << c.screen;
        EXPECT_EQ(glx_attribute(x.dpy, v, GLX_BLUE_SIZE), c.blue) << c.screen;
        EXPECT_GE(glx_attribute(x.dpy, v, GLX_DEPTH_SIZE), c.depth) << c.screen;
        EXPECT_EQ(
            written_by([&](FILE *f) { return validate_gl_visual(f, x.screen(), "window", v); }), "")
            << c.screen;
        EXPECT_TRUE(validate_gl_visual(stderr, x.screen(), "window", v)) << c.screen;
    }
}

// Without GLX nothing is chosen and validation names the display.
TEST_F(GLVisuals, DisplayWithoutGLX) {
    // clang-format off
    // Server screen, extra server arguments.
    const struct { const char *screen; std::vector<std::string> extra; } cases[] = {
        {"800x600x24", {"-extension", "GLX"}},
        {"800x600x8",  {}},
    };
    // clang-format on
    for (const auto &c : cases) {
        const XServer &server = shared_xvfb(c.screen, c.extra);
        Connection x(server);
        ASSERT_NE(x.dpy, nullptr);
        EXPECT_EQ(get_gl_visual(x.screen()), nullptr) << c.screen;
        Visual *def = DefaultVisualOfScreen(x.screen());
        int ok = -1;
        EXPECT_EQ(
            written_by([&](FILE *f) { ok = validate_gl_visual(f, x.screen(), "window", def); }),
            "test: display \"" + server.display + "\" does not support the GLX extension.\n");
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(written_by([&](FILE *f) { describe_gl_visual(f, x.screen(), def, 0); }),
                  written_by([&](FILE *f) { describe_visual(f, x.screen(), def, 0); }));
    }
}

// With GLX present, an 8-bit PseudoColor visual is known to GLX but has no GL configuration.
TEST_F(GLVisuals, VisualWithoutGL) {
    Connection x(shared_xvfb("800x600x8", {"+extension", "Composite", "-cc", "4"}));
    ASSERT_NE(x.dpy, nullptr);
    Screen *s = x.screen();
    int major = 0, minor = 0;
    if (!glXQueryVersion(x.dpy, &major, &minor))
        GTEST_SKIP() << "this Xvfb offers no GLX at 8 bits";
    Visual *pseudo = get_visual(s, "pseudocolor", 0, 1);
    ASSERT_NE(pseudo, nullptr);
    // clang-format off
    // Window description, message.
    const struct { const char *desc; const char *message; } cases[] = {
        {"window",          "test: window's visual 0x%x does not support the GLX extension.\n"},
        {"root window",     "test: root window's visual 0x%x does not support the GLX extension.\n"},
        {"window 0x200001", "test: window 0x200001's visual 0x%x does not support the GLX extension.\n"},
    };
    // clang-format on
    for (const auto &c : cases) {
        char want[200];
        snprintf(want, sizeof want, c.message, unsigned(XVisualIDFromVisual(pseudo)));
        int ok = -1;
        EXPECT_EQ(written_by([&](FILE *f) { ok = validate_gl_visual(f, s, c.desc, pseudo); }),
                  want);
        EXPECT_EQ(ok, 0);
    }
    Visual *gl = get_gl_visual(s);
    ASSERT_NE(gl, nullptr);
    EXPECT_EQ(visual_depth(s, gl), 32);
    EXPECT_TRUE(validate_gl_visual(stderr, s, "window", gl));
}

TEST_F(GLVisuals, DescribeReportsGLXCapabilities) {
    Connection x(shared_xvfb());
    Screen *s = x.screen();
    Visual *v = get_gl_visual(s);
    ASSERT_NE(v, nullptr);
    std::string report = written_by([&](FILE *f) { describe_gl_visual(f, s, v, 0); });
    std::string first = written_by([&](FILE *f) { describe_visual(f, s, v, 0); });
    EXPECT_EQ(report.substr(0, first.size()), first);
    char depth[64];
    snprintf(depth, sizeof depth, "    GLX depth size:    %d\n",
             glx_attribute(x.dpy, v, GLX_DEPTH_SIZE));
    // clang-format off
    // Lines the report must hold for a double-buffered 8-bit RGB visual.
    const std::string lines[] = {
        "    GLX type:          RGBA ( 8,  8,  8, ",
        "    GLX accum:         RGBA (",
        "    GLX double-buffer: yes\n",
        depth,
    };
    // clang-format on
    for (const auto &line : lines)
        EXPECT_NE(report.find(line), std::string::npos) << line;
    EXPECT_EQ(report.find("GLX level"), std::string::npos);
    EXPECT_EQ(report.find("GLX stereo"), std::string::npos);
}
