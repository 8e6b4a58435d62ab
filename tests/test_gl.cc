// Tests of GL context creation and the GL error checks on real Mesa GLX.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/kalimo.h"
#include "shell/vandle-gl.h"
#include "shell/vandle-glx.h"
#include "shell/x11.h"
#include "support/resources.h"
#include "support/modetest.h"
#include "support/xtest.h"

const char *progclass = "Gltest";
const char *app_defaults = "*delay: 0\n";
ModeOptionSet vandle_opts = {0, nullptr, 0, nullptr};
void kalimo(const Platform *) {}

// A mapped 200x100 window with the given visual (the default one when null), in a context
// filled the way the run loop fills it.
static ModeContext open_window(const std::string &display, XVisualInfo *vi) {
    return open_mode_window(open_test_display("gltest", display), vi, 200, 100);
}

static ModeContext open_gl_window(const std::string &display) {
    Display *probe = XOpenDisplay(display.c_str());
    if (!probe) exit(99);
    XVisualInfo *vi = gl_rgba_visual(probe);
    if (!vi) exit(98);
    return open_window(display, vi);
}

TEST(InitGL, RefusedVisualGivesOneLineAndStatusOne) {
    // On a 15-bit Xvfb the GLX extension is present but no visual supports GL: the server
    // answers the context creation with BadValue.
    const XServer &server = shared_xvfb("800x600x15");
    RunResult r = run_forked([&] {
        ModeContext mi = open_window(server.display, nullptr);
        printf("0x%x\n", (unsigned)XVisualIDFromVisual(x11_surface(&mi)->attributes.visual));
        fflush(stdout);
        init_GL(&mi);
        printf("returned\n");
    });
    EXPECT_EQ(r.status, 1);
    ASSERT_FALSE(r.out.empty());
    std::string id = r.out.substr(0, r.out.find('\n'));
    EXPECT_EQ(r.err, "gltest: couldn't create GL context for visual " + id + ".\n");
}

TEST(InitGL, RgbaContextIsCurrentAndIndexStateUntouched) {
    const XServer &server = shared_xvfb("800x600x24");
    RunResult r = run_forked([&] {
        ModeContext mi = open_gl_window(server.display);
        GLContextHolder *holder = init_GL(&mi);
        GLint index = -1;
        GLfloat clear_index = -1;
        glGetIntegerv(GL_CURRENT_INDEX, &index);
        glGetFloatv(GL_INDEX_CLEAR_VALUE, &clear_index);
        printf("current %d index %d clear %g\n",
               glXGetCurrentContext() && holder == mi.gl && holder->driver == &glx_driver, index,
               clear_index);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "current 1 index 1 clear 0\n");
    EXPECT_EQ(r.err, "");
}

// No server that CI starts offers a colour-index GL visual (Mesa's GLX has none, and the 8-bit
// Xvfb has no GLX), so here this case always skips. It stays for the machines whose GLX has one
// (proprietary drivers still offer them on 8-bit screens), where it is the only check of the
// indices that init_GL sets; it looks on every server the suite can start.
TEST(InitGL, ColourIndexVisualGetsWhiteIndexAndBlackClearIndex) {
    // Look for a GL visual without RGBA on the servers that can have one.
    for (const char *screen : {"800x600x24", "800x600x8"}) {
        const XServer &server = shared_xvfb(screen);
        Display *dpy = XOpenDisplay(server.display.c_str());
        ASSERT_NE(dpy, nullptr);
        XVisualInfo tmpl = {};
        int n = 0;
        XVisualInfo *list = XGetVisualInfo(dpy, VisualNoMask, &tmpl, &n);
        for (int i = 0; i < n; i++) {
            int use_gl = 0, rgba = 1;
            if (glXGetConfig(dpy, &list[i], GLX_USE_GL, &use_gl) != 0 || !use_gl) continue;
            glXGetConfig(dpy, &list[i], GLX_RGBA, &rgba);
            if (rgba) continue;
            XVisualInfo vi = list[i];
            RunResult r = run_forked([&] {
                ModeContext mi = open_window(server.display, &vi);
                init_GL(&mi);
                GLint index = -1;
                GLfloat clear_index = -1;
                glGetIntegerv(GL_CURRENT_INDEX, &index);
                glGetFloatv(GL_INDEX_CLEAR_VALUE, &clear_index);
                Screen *s = x11_surface(&mi)->attributes.screen;
                printf("%d %d\n", index == (GLint)WhitePixelOfScreen(s),
                       clear_index == (GLfloat)BlackPixelOfScreen(s));
            });
            EXPECT_EQ(r.out, "1 1\n") << r.err;
            XFree(list);
            XCloseDisplay(dpy);
            return;
        }
        if (list) XFree(list);
        XCloseDisplay(dpy);
    }
    GTEST_SKIP() << "no server here offers a colour-index GL visual (Mesa's GLX has none; the "
                    "8-bit Xvfb has no GLX at all)";
}

// A buffer far larger than the GL can hold: GL_OUT_OF_MEMORY, without the memory asked for.
static void ask_for_a_terabyte() {
    auto gen = (PFNGLGENBUFFERSPROC)glXGetProcAddress((const GLubyte *)"glGenBuffers");
    auto bind = (PFNGLBINDBUFFERPROC)glXGetProcAddress((const GLubyte *)"glBindBuffer");
    auto data = (PFNGLBUFFERDATAPROC)glXGetProcAddress((const GLubyte *)"glBufferData");
    if (!gen || !bind || !data) exit(97);
    GLuint buffer = 0;
    gen(1, &buffer);
    bind(GL_ARRAY_BUFFER, buffer);
    data(GL_ARRAY_BUFFER, GLsizeiptr(1) << 40, nullptr, GL_STATIC_DRAW);
}

static void push_past_the_stack() {
    for (int i = 0; i < 1000; i++)
        glPushMatrix();
}

// A real GL error of each kind that a call can provoke, pending when check_gl_error looks,
// ends the program with its name on one line and status 1.
TEST(GLErrors, EachProvokedErrorIsNamedOnStandardError) {
    struct Case {
        const char *what;
        void (*provoke)();
        const char *err;
    };
    // clang-format off
    const Case cases[] = {
        /* what          provoke                    what the user sees */
        {"glEnable",     [] { glEnable(0x1234); },  "gltest: glEnable error: invalid enum\n"},
        {"glGenLists",   [] { glGenLists(-1); },    "gltest: glGenLists error: invalid value\n"},
        {"glEnd",        [] { glEnd(); },           "gltest: glEnd error: invalid operation\n"},
        {"glPushMatrix", push_past_the_stack,       "gltest: glPushMatrix error: stack overflow\n"},
        {"glPopMatrix",  [] { glPopMatrix(); },     "gltest: glPopMatrix error: stack underflow\n"},
        {"glBufferData", ask_for_a_terabyte,        "gltest: glBufferData error: out of memory\n"},
    };
    // clang-format on
    const XServer &server = shared_xvfb("800x600x24");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RunResult r = run_forked([&] {
            ModeContext mi = open_gl_window(server.display);
            init_GL(&mi);
            check_gl_error("init_GL");
            c.provoke();
            check_gl_error(c.what);
            printf("returned\n");
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

// A code outside the names, which no call of this GL gives, is told by its number.
TEST(GLErrors, CodeWithoutANameIsToldByItsNumber) {
    EXPECT_EQ(gl_error_text(0xFFFFFFFF), "unknown error -1");
}

TEST(GLErrors, PendingErrorIsReportedWithItsNameAndEndsTheProgram) {
    const XServer &server = shared_xvfb("800x600x24");
    RunResult r = run_forked([&] {
        ModeContext mi = open_gl_window(server.display);
        init_GL(&mi);
        // Clearing through a framebuffer object without attachments: a real error 0x506.
        auto gen =
            (PFNGLGENFRAMEBUFFERSPROC)glXGetProcAddress((const GLubyte *)"glGenFramebuffers");
        auto bind =
            (PFNGLBINDFRAMEBUFFERPROC)glXGetProcAddress((const GLubyte *)"glBindFramebuffer");
        if (!gen || !bind) exit(97);
        GLuint fbo = 0;
        gen(1, &fbo);
        bind(GL_FRAMEBUFFER, fbo);
        glClear(GL_COLOR_BUFFER_BIT);
        check_gl_error("glClear");
        printf("returned\n");
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "gltest: glClear error: unknown error 1286\n");
}

TEST(GLErrors, ClearedErrorsAreDroppedAndLaterOnesStillCaught) {
    const XServer &server = shared_xvfb("800x600x24");
    RunResult r = run_forked([&] {
        ModeContext mi = open_gl_window(server.display);
        init_GL(&mi);
        glEnable(0x1234);
        clear_gl_error();
        check_gl_error("glEnable");
        printf("cleared\n");
        fflush(stdout);
        glGenLists(-1);
        check_gl_error("glGenLists");
        printf("returned\n");
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "cleared\n");
    EXPECT_EQ(r.err, "gltest: glGenLists error: invalid value\n");
}

// A window that grew keeps its old back buffer until the next swap (Mesa's GL gives it the new
// size only then): a rectangle shown from it shows what lies in the buffer and no more, without
// an X error; after a swap the whole new size is shown.
TEST(ShowRect, WhatLiesBeyondTheBackBufferIsLeftOutUntilASwap) {
    const XServer &server = shared_xvfb("800x600x24");
    RunResult r = run_forked([&] {
        ModeContext mi = open_gl_window(server.display);
        init_GL(&mi);
        if (!(vandle_back_buffer(&mi, BACK_SHOWN_IN_PART) & BACK_SHOWN_IN_PART)) exit(96);
        Display *dpy = display_of(mi);
        auto show_in = [&](float blue, int width, int height) {
            glDrawBuffer(GL_BACK);
            glClearColor(0, 0, blue, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            vandle_show_rect(&mi, 0, 0, width, height);
            XSync(dpy, False);
        };
        auto blue_at = [&](int x, int y) { return pixel_at(dpy, window_of(mi), x, y) == 0xff; };
        show_in(0, 200, 100);
        XResizeWindow(dpy, window_of(mi), 300, 200);
        XSync(dpy, False);
        show_in(1, 300, 200);
        printf("grown: %d %d %d\n", blue_at(199, 99), blue_at(250, 50), blue_at(50, 150));
        vandle_swap(&mi);
        show_in(1, 300, 200);
        printf("swapped: %d %d %d\n", blue_at(199, 99), blue_at(250, 50), blue_at(50, 150));
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "grown: 1 0 0\nswapped: 1 1 1\n");
    EXPECT_EQ(r.err, "");
}
