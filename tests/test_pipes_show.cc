// How pipes shows its steps: the window holds the kept picture, exposed parts come back, the
// ways without a partial show, the trial swap's choice, the buffers that each way's pieces go
// into, and the clears of a new size in every buffer the picture lives in.
#include <gtest/gtest.h> // before X: Xlib defines None

#include <GL/gl.h>
#include <GL/glx.h>
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "modes/pipes.h"
#include "shell/x11.h"
#include "shell/kalimo.h"
#include "support/modetest.h"
#include "tests/support/programs.h"
#include "support/xtest.h"
#include "support/yarandom.h"

namespace {

// What the GLX offers the scene, as a test sets it up.
bool hide_copy_sub_buffer = false; // the extension string leaves GLX_MESA_copy_sub_buffer out
bool exchanging_swap = false;      // after a swap the back buffer holds the picture shown before
int sub_buffer_copies = 0;         // glXCopySubBufferMESA calls that showed the whole window
int whole_window_copies = 0;       // ... and all of them
// While watch_swaps is set, each swap counts in unclear_swaps when the window shows afterwards
// a pixel of the red picture that the test leaves before a clear.
bool watch_swaps = false;
int unclear_swaps = 0;

// While set, called as a frame shows what it drew (a flush, a swap or a partial show), before
// the show is made.
std::function<void()> before_show;
void about_to_show() {
    if (before_show) before_show();
}

using CopySubBuffer = void (*)(Display *, GLXDrawable, int, int, int, int);
CopySubBuffer real_copy_sub_buffer;

// Counts the partial shows, and those that showed the whole window.
void counted_copy_sub_buffer(Display *dpy, GLXDrawable drawable, int x, int y, int w, int h) {
    about_to_show();
    XWindowAttributes a;
    XGetWindowAttributes(dpy, drawable, &a);
    sub_buffer_copies++;
    whole_window_copies += x == 0 && y == 0 && w == a.width && h == a.height;
    real_copy_sub_buffer(dpy, drawable, x, y, w, h);
}

template <typename Fn> Fn real(const char *name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

} // namespace

// The GL and GLX functions below stand in front of the GL library's for the whole test program.

extern "C" const char *glXQueryExtensionsString(Display *dpy, int screen) {
    static auto next = real<const char *(*)(Display *, int)>("glXQueryExtensionsString");
    const char *text = next(dpy, screen);
    if (!hide_copy_sub_buffer || !text) return text;
    static std::string cut;
    cut = std::string(" ") + text + " ";
    size_t at = cut.find(" GLX_MESA_copy_sub_buffer ");
    if (at != std::string::npos) cut.erase(at, strlen(" GLX_MESA_copy_sub_buffer"));
    return cut.c_str();
}

extern "C" __GLXextFuncPtr glXGetProcAddressARB(const GLubyte *name) {
    static auto next = real<__GLXextFuncPtr (*)(const GLubyte *)>("glXGetProcAddressARB");
    __GLXextFuncPtr fn = next(name);
    if (!fn || strcmp(reinterpret_cast<const char *>(name), "glXCopySubBufferMESA") != 0) return fn;
    real_copy_sub_buffer = reinterpret_cast<CopySubBuffer>(fn);
    return reinterpret_cast<__GLXextFuncPtr>(counted_copy_sub_buffer);
}

// With exchanging_swap, the back buffer afterwards holds what the window showed before, as
// where a swap exchanges the buffers.
static void watch_swap(Display *dpy, GLXDrawable drawable) {
    if (!watch_swaps) return;
    for (unsigned long pixel : window_pixels(dpy, drawable))
        if (pixel == 0xff0000) {
            unclear_swaps++;
            return;
        }
}

extern "C" void glFlush(void) {
    static auto next = real<void (*)(void)>("glFlush");
    about_to_show();
    next();
}

extern "C" void glXSwapBuffers(Display *dpy, GLXDrawable drawable) {
    static auto next = real<void (*)(Display *, GLXDrawable)>("glXSwapBuffers");
    about_to_show();
    if (!exchanging_swap) {
        next(dpy, drawable);
        return watch_swap(dpy, drawable);
    }
    XWindowAttributes a;
    XGetWindowAttributes(dpy, drawable, &a);
    XImage *shown = XGetImage(dpy, drawable, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    next(dpy, drawable);
    if (!shown) return;
    std::vector<GLubyte> rgb;
    for (int y = a.height - 1; y >= 0; y--)
        for (int x = 0; x < a.width; x++) {
            unsigned long p = XGetPixel(shown, x, y);
            rgb.insert(rgb.end(), {GLubyte(p >> 16), GLubyte(p >> 8), GLubyte(p)});
        }
    XDestroyImage(shown);
    watch_swap(dpy, drawable);
    GLint draw_buffer;
    glGetIntegerv(GL_DRAW_BUFFER, &draw_buffer);
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (GLenum cap : {GL_DEPTH_TEST, GL_BLEND, GL_SCISSOR_TEST, GL_ALPHA_TEST, GL_TEXTURE_2D})
        glDisable(cap);
    glDrawBuffer(GL_BACK);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glRasterPos2f(-1, -1); // the window's bottom left corner, with the scene's viewport
    glDrawPixels(a.width, a.height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glPopClientAttrib();
    glPopAttrib();
    glDrawBuffer(GLenum(draw_buffer));
}

namespace {

const YaRandomState fresh_table = ya_state;

// The scene runs with the rasteriser threads that the program gives it, set before any GL call.
const bool raster_threads_set = (vandle_set_raster_threads(), true);

// How the scene is set up: whose window, -db, -fps, and what the GLX offers.
struct Way {
    const char *name;
    bool host;             // a window of another client (the test's own connection)
    bool db;               // -db
    bool fps;              // -fps
    bool hide;             // GLX_MESA_copy_sub_buffer hidden
    bool exchange;         // a swap that exchanges the buffers
    bool fittings = false; // valves, gauges and bolted bends (else none, and plain bends)
};

void PrintTo(const Way &w, std::ostream *os) {
    *os << w.name;
}

// The scene in a mapped 600x480 window of the shared server, drawn over the scene's own
// connection; the test reads and covers it over a second one.
struct Scene {
    Display *dpy = nullptr;  // the scene's connection
    Display *test = nullptr; // the test's
    ModeContext mi = {};
    bool own_window = true;
};

const int width = 600, height = 480;

void release(Scene &s) {
    if (!s.dpy) return;
    release_pipes(&s.mi);
    vandle_destroy_context(&s.mi);
    XDestroyWindow(s.own_window ? s.dpy : s.test, window_of(s.mi));
    XSync(s.own_window ? s.dpy : s.test, False);
    hide_copy_sub_buffer = exchanging_swap = false;
}

// Starts the scene the way `way` says, with a fixed seed: short pipes, several to a
// screenful. ASSERT that display_of(s.mi) is set.
void start(Scene &s, const Way &way, uint32_t seed = 11) {
    const XServer &x = shared_xvfb();
    if (!s.dpy) s.dpy = open_test_display("pipes", x.display);
    if (!s.test) s.test = XOpenDisplay(x.display.c_str());
    ASSERT_TRUE(s.test);
    hide_copy_sub_buffer = way.hide;
    exchanging_swap = way.exchange;
    s.own_window = !way.host;
    XVisualInfo *vi = gl_rgba_visual(s.dpy);
    ASSERT_TRUE(vi);
    if (way.host) {
        ModeContext mi = {};
        x11_adopt(&mi, s.dpy, host_window(s.test, width, height));
        s.mi = mi;
    } else {
        s.mi = open_mode_window(s.dpy, vi, width, height);
    }
    XFree(vi);
    s.mi.count = way.fittings ? 2 : 3, s.mi.cycles = 4, s.mi.size = 40, s.mi.show_fps = way.fps;
    factory = way.fittings ? 30 : 0, fisheye = 1, rotatepipes = 1, tightturns = 0;
    dbuf_p = way.db, s.mi.mono = 0;
    ya_state = fresh_table;
    ya_rand_init(seed);
    init_pipes(&s.mi);
    ASSERT_TRUE(pipes_of(&s.mi) && pipes_of(&s.mi)->gl_context);
}

// One frame as the run loop draws it, without the pause after a screenful (a frame that ends
// the screenful runs as with the overlay on, which skips the pause and draws no overlay).
void frame(Scene &s) {
    PipesState *pp = pipes_of(&s.mi);
    int fps = s.mi.show_fps;
    FindNeighbors(pp);
    if (pp->pipe_number == pp->pipes_per_screen &&
        (pp->free_count == 0 || pp->steps > pp->max_steps))
        s.mi.show_fps = True;
    draw_pipes(&s.mi);
    s.mi.show_fps = fps;
    XSync(s.dpy, False);
}

// Frames until everything drawn has been shown: the last one a step, without the overlay.
void settle(Scene &s) {
    int fps = s.mi.show_fps;
    s.mi.show_fps = False;
    for (int i = 0; i < 100; i++) {
        auto &r = pipes_of(&s.mi)->unshown;
        if (r.x0 >= r.x1 || r.y0 >= r.y1) break;
        frame(s);
    }
    s.mi.show_fps = fps;
}

// A buffer's pixels as 0xRRGGBB, row by row from the top, as window_pixels gives a window's.
std::vector<unsigned long> buffer_pixels(GLenum buffer) {
    std::vector<GLubyte> rgb(size_t(width) * height * 3);
    glReadBuffer(buffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    std::vector<unsigned long> pixels;
    for (int y = height - 1; y >= 0; y--)
        for (int x = 0; x < width; x++) {
            const GLubyte *p = &rgb[(size_t(y) * width + x) * 3];
            pixels.push_back((unsigned long)p[0] << 16 | p[1] << 8 | p[2]);
        }
    return pixels;
}

// How many pixels of the window differ from the back buffer's: the image's bytes set against
// the buffer's read in the same order (blue, green, red) where the server's image has 32 bits a
// pixel with the lowest byte first, as Xvfb's 24-bit screens have; else pixel by pixel.
size_t window_vs_back(Display *dpy, Window window);

size_t differing(const std::vector<unsigned long> &a, const std::vector<unsigned long> &b) {
    size_t n = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        n += a[i] != b[i];
    return n;
}

size_t window_vs_back(Display *dpy, Window window) {
    XImage *image = XGetImage(dpy, window, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image) return size_t(width) * height;
    size_t n = 0;
    if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst) {
        std::vector<GLubyte> bgra(size_t(width) * height * 4);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, bgra.data());
        for (int y = 0; y < height; y++) {
            const unsigned char *shown = (unsigned char *)image->data + y * image->bytes_per_line;
            const GLubyte *kept = &bgra[size_t(height - 1 - y) * width * 4];
            for (int x = 0; x < width * 4; x += 4)
                n += memcmp(shown + x, kept + x, 3) != 0;
        }
    } else {
        n = differing(window_pixels(dpy, window), buffer_pixels(GL_BACK));
    }
    XDestroyImage(image);
    return n;
}

// The window's picture after `frames` frames and what they drew was shown.
std::vector<unsigned long> picture_after(Scene &s, int frames) {
    for (int i = 0; i < frames; i++)
        frame(s);
    settle(s);
    return window_pixels(s.test, window_of(s.mi));
}

// clang-format off
const Way kept_ways[] = {
    /* name               host   db     fps    hide   exchange fittings */
    {"OwnWindow",         false, false, false, false, false,   false},
    {"OwnWindowDb",       false, true,  false, false, false,   false},
    {"HostWindow",        true,  false, false, false, false,   false},
    {"OwnWindowFps",      false, false, true,  false, false,   false},
    {"OwnWindowFittings", false, false, false, false, false,   true},
};
// clang-format on

class KeptPicture : public ::testing::TestWithParam<Way> {};

// Step after step the window shows exactly what the back buffer holds, the whole picture,
// though each step shows only the part it drew: after each frame that leaves nothing unshown
// (with the overlay on, the overlay that the next step shows), and nearly every show is a small
// part of the window.
TEST_P(KeptPicture, WindowShowsTheBackBufferExactly) {
    Scene s;
    ASSERT_NO_FATAL_FAILURE(start(s, GetParam()));
    EXPECT_EQ(pipes_of(&s.mi)->back_picture_p, 1);
    sub_buffer_copies = whole_window_copies = 0;
    int compared = 0, wrong = 0;
    size_t most_lit = 0;
    for (int i = 0; i < 300; i++) {
        frame(s);
        auto &r = pipes_of(&s.mi)->unshown;
        if (s.mi.show_fps && i % 25 == 24) settle(s);
        if (r.x0 < r.x1 && r.y0 < r.y1) continue;
        if (i % 50 == 49)
            most_lit = std::max(most_lit, lit(window_pixels(s.test, window_of(s.mi))));
        compared++;
        size_t n = window_vs_back(s.test, window_of(s.mi));
        if (n && wrong++ < 3) ADD_FAILURE() << n << " pixels differ after frame " << i;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(compared, 10);
    EXPECT_GT(most_lit, 2000u);
    EXPECT_GE(sub_buffer_copies, 250);
    // The screenfuls' clears; with the overlay, a step's rectangle also takes in the line's band.
    if (!s.mi.show_fps) {
        EXPECT_LT(whole_window_copies, 10);
    }
    release(s);
}

INSTANTIATE_TEST_SUITE_P(Ways, KeptPicture, ::testing::ValuesIn(kept_ways),
                         [](const ::testing::TestParamInfo<Way> &info) {
                             return std::string(info.param.name);
                         });

struct ExposeCase {
    const char *name;
    bool host;  // in a window of the test's, given with -window-id
    bool pause; // during the pause between screenfuls, else between two steps
    bool frame; // what comes back is a frame around a smaller cover, not a rectangle
};

void PrintTo(const ExposeCase &c, std::ostream *os) {
    *os << c.name;
}

// clang-format off
const ExposeCase expose_cases[] = {
    /* name                  host   pause  frame */
    {"OwnWindowGrowing",     false, false, false},
    {"OwnWindowPausing",     false, true,  false},
    {"HostWindowGrowing",    true,  false, false},
    {"HostWindowPausing",    true,  true,  false},
    {"OwnWindowFramePause",  false, true,  true},
    {"HostWindowFramePause", true,  true,  true},
};
// clang-format on

class Exposed : public ::testing::TestWithParam<ExposeCase> {};

// Lit pixels in rows y0 to y1 (not included) of a window's pixels.
size_t lit_rows(const std::vector<unsigned long> &pixels, int y0, int y1) {
    return lit(std::vector<unsigned long>(pixels.begin() + size_t(y0) * width,
                                          pixels.begin() + size_t(y1) * width));
}

// The middle of the window, where the small cover of a frame's case lies.
struct Part {
    int x, y, width, height;
    bool holds(int px, int py) const {
        return px >= x && px < x + width && py >= y && py < y + height;
    }
};
const Part middle = {width / 3, height / 3, width / 3, height / 3};

// The window's pixels with those in the part set to black.
std::vector<unsigned long> without(std::vector<unsigned long> pixels, const Part &part) {
    for (size_t i = 0; i < pixels.size(); i++)
        if (part.holds(int(i % width), int(i / width))) pixels[i] = 0;
    return pixels;
}

// With no compositor, a window mapped over the program's window and removed leaves the part it
// covered black, as the server paints it; within 100 ms the program shows it again from the
// back buffer, as it was, and draws nothing new for it. Between two steps a second apart, the
// cover hides the whole window; in the pause after a screenful of ten short pipes, first its top
// 300 rows, of which the top 180 hold some of the picture (else the next pause is taken), then
// the whole window. In a frame's case a cover over the whole window and a smaller one over its
// middle are mapped and the large one removed, so that the part exposed is a frame, told in a
// series of rectangles; then the small one.
TEST_P(Exposed, PartsComeBackAtOnceAsTheyWere) {
    const ExposeCase &c = GetParam();
    const XServer &x = shared_xvfb();
    Display *dpy = XOpenDisplay(x.display.c_str());
    ASSERT_TRUE(dpy);
    std::vector<std::string> args = {"-cycles", "10", "-size", "10"};
    if (!c.pause) args = {"-delay", "1000000", "-cycles", "10", "-size", "1000"};
    Window w = 0;
    if (c.host) {
        w = host_window(dpy, width, height);
        args.insert(args.end(), {"-window-id", std::to_string(w)});
    }
    Child child = spawn_program(PIPES_BIN, args, x.display);
    if (!c.host) poll_until([&] { return (w = find_titled(dpy, pipes_title)) != 0; });
    ASSERT_NE(w, 0u);
    const int covered = 300; // rows of the first cover in the pause
    auto enough = [&](const std::vector<unsigned long> &pixels) {
        // Below the frame's top band, which the server tells first.
        if (c.frame) return lit_rows(without(pixels, middle), middle.y, height) > 0;
        return lit_rows(pixels, 0, c.pause ? height - covered : height) > 0;
    };

    // The moment: a step shown just now, or the picture still for 150 ms (the pause).
    std::vector<unsigned long> before;
    for (int attempt = 0; attempt < 10; attempt++) {
        std::vector<unsigned long> last = window_pixels(dpy, w);
        double changed = now_s();
        bool seen_change = false;
        bool found = poll_until(
            [&] {
                std::vector<unsigned long> now = window_pixels(dpy, w);
                if (now != last) {
                    seen_change = lit(last) > 0;
                    last = now;
                    changed = now_s();
                    return false;
                }
                return lit(now) > 0 && (c.pause ? now_s() - changed > 0.15 : seen_change);
            },
            30);
        ASSERT_TRUE(found) << "no step or no pause seen";
        usleep(20000);
        before = window_pixels(dpy, w);
        if (enough(before)) break;
        usleep(1000000); // on to the next pause
    }
    ASSERT_TRUE(enough(before)) << "too little of the picture where it is first uncovered";

    int rx = 0, ry = 0;
    Window child_window;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &rx, &ry, &child_window);
    auto cover_over = [&](const Part &part) {
        Window cover = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), rx + part.x, ry + part.y,
                                           unsigned(part.width), unsigned(part.height), 0, 0,
                                           WhitePixel(dpy, DefaultScreen(dpy)));
        XMapRaised(dpy, cover);
        XSync(dpy, False);
        return cover;
    };
    // Removes the cover; every pixel of the window outside the part still covered must be as
    // before within 100 ms.
    const Part nothing = {0, 0, 0, 0};
    auto uncover = [&](Window cover, const Part &still_covered) {
        XUnmapWindow(dpy, cover);
        XSync(dpy, False);
        double uncovered = now_s();
        std::vector<unsigned long> want = without(before, still_covered), after;
        while (now_s() - uncovered < 0.1 &&
               (after = without(window_pixels(dpy, w), still_covered)) != want)
            usleep(2000);
        double took = now_s() - uncovered;
        EXPECT_EQ(differing(after, want), 0u) << "not as before " << took * 1000 << " ms after";
        EXPECT_LT(took, 0.1);
        XDestroyWindow(dpy, cover);
    };
    if (c.frame) {
        Window large = cover_over({0, 0, width, height});
        Window small = cover_over(middle);
        ASSERT_NE(window_pixels(dpy, w), before) << "the cover did not cover the window";
        {
            SCOPED_TRACE("frame");
            uncover(large, middle);
        }
        SCOPED_TRACE("middle");
        uncover(small, nothing);
    } else {
        std::vector<int> covers = {height};
        if (c.pause) covers.insert(covers.begin(), covered);
        for (int rows : covers) {
            SCOPED_TRACE(rows);
            Window cover = cover_over({0, 0, width, rows});
            ASSERT_NE(window_pixels(dpy, w), before) << "the cover did not cover the window";
            uncover(cover, nothing);
        }
    }

    ASSERT_TRUE(child_alive(child.pid)) << "the program ended by itself";
    kill(child.pid, SIGTERM);
    RunResult r = finish_program(child, 5);
    EXPECT_EQ(r.err, "");
    if (c.host) XDestroyWindow(dpy, w);
    XCloseDisplay(dpy);
}

INSTANTIATE_TEST_SUITE_P(Cases, Exposed, ::testing::ValuesIn(expose_cases),
                         [](const ::testing::TestParamInfo<ExposeCase> &info) {
                             return std::string(info.param.name);
                         });

// Without GLX_MESA_copy_sub_buffer the scene draws as it always did: into the front buffer and
// flushing, or with -db into the back buffer and swapping (Mesa's swap keeps it), and the window
// shows the same picture, pixel for pixel, as where steps show only what they drew.
TEST(PipesShow, WithoutThePartialShowTheOldWaysDrawTheSamePicture) {
    Scene s;
    ASSERT_NO_FATAL_FAILURE(start(s, {"Partial", false, false, false, false, false}));
    std::vector<unsigned long> partial = picture_after(s, 250);
    release(s);
    const Way ways[] = {{"Front", false, false, false, true, false},
                        {"BackDb", false, true, false, true, false}};
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        sub_buffer_copies = 0;
        ASSERT_NO_FATAL_FAILURE(start(s, way));
        EXPECT_EQ(pipes_of(&s.mi)->back_picture_p, 0);
        EXPECT_FALSE(s.mi.picture_in_back);
        std::vector<unsigned long> window = picture_after(s, 250);
        EXPECT_GT(lit(window), 2000u);
        EXPECT_EQ(differing(window, partial), 0u);
        EXPECT_EQ(sub_buffer_copies, 0);
        release(s);
    }
}

// Where the GL cannot show part of the back buffer, one trial swap decides -db's buffers: where
// the swap keeps the back buffer, pieces go there alone; where it exchanges the buffers, into
// both, and the window still shows the right picture.
TEST(PipesShow, TrialSwapChoosesTheBuffersOfDb) {
    Scene s;
    ASSERT_NO_FATAL_FAILURE(start(s, {"Partial", false, false, false, false, false}));
    std::vector<unsigned long> partial = picture_after(s, 60);
    release(s);
    struct Case {
        Way way;
        int both;
    };
    const Case cases[] = {{{"KeepingSwap", false, true, false, true, false}, 0},
                          {{"ExchangingSwap", false, true, false, true, true}, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.way.name);
        ASSERT_NO_FATAL_FAILURE(start(s, c.way));
        EXPECT_EQ(pipes_of(&s.mi)->dbuf_both_p, c.both);
        EXPECT_EQ(differing(picture_after(s, 60), partial), 0u);
        release(s);
    }
}

struct LandingWay {
    Way way;
    bool front, back; // the buffers that a step's pieces go into
};

void PrintTo(const LandingWay &w, std::ostream *os) {
    *os << w.way.name;
}

// clang-format off
const LandingWay landing_ways[] = {
    /* name                host   db     fps    hide   exchange   front  back */
    {{"Partial",           false, false, false, false, false},  false, true},
    {{"PartialDb",         false, true,  false, false, false},  false, true},
    {{"Front",             false, false, false, true,  false},  true,  false},
    {{"BackDb",            false, true,  false, true,  false},  false, true},
    {{"BothDb",            false, true,  false, true,  true},   true,  true},
};
// clang-format on

class PiecesLand : public ::testing::TestWithParam<LandingWay> {};

// What a step draws goes into the buffers of its way, seen in the buffers just before the
// frame shows it: where the picture is kept in the back buffer, into that alone (the front
// buffer is never drawn into); without -db, into the front buffer; with -db, into the back
// buffer where the swap keeps it, else into both. So after the start, and after a new size.
TEST_P(PiecesLand, InTheBuffersOfTheirWay) {
    const LandingWay &c = GetParam();
    Scene s;
    ASSERT_NO_FATAL_FAILURE(start(s, c.way));
    for (int resized = 0; resized < 2; resized++) {
        SCOPED_TRACE(resized ? "after a new size" : "after the start");
        if (resized) {
            reshape_pipes(&s.mi, width, height);
            XSync(s.dpy, False);
        }
        int shows = 0;
        for (int i = 0; i < 60 && shows < 8; i++) {
            std::vector<unsigned long> front = buffer_pixels(GL_FRONT),
                                       back = buffer_pixels(GL_BACK);
            bool shown = false;
            size_t front_drawn = 0, back_drawn = 0;
            before_show = [&] {
                if (shown) return; // the swap after a flush
                shown = true;
                front_drawn = differing(buffer_pixels(GL_FRONT), front);
                back_drawn = differing(buffer_pixels(GL_BACK), back);
            };
            frame(s);
            before_show = nullptr;
            if (!shown) continue; // a frame that ends a pipe shows its ball with the next step
            SCOPED_TRACE(i);
            EXPECT_EQ(front_drawn > 0, c.front) << front_drawn << " pixels of the front buffer";
            EXPECT_EQ(back_drawn > 0, c.back) << back_drawn << " pixels of the back buffer";
            shows++;
        }
        EXPECT_EQ(shows, 8);
    }
    release(s);
}

INSTANTIATE_TEST_SUITE_P(Ways, PiecesLand, ::testing::ValuesIn(landing_ways),
                         [](const ::testing::TestParamInfo<LandingWay> &info) {
                             return std::string(info.param.way.name);
                         });

// Fills the draw buffers with red at depth 0.5 and leaves blue and 1.0 as the clear values: a
// clear that the scene makes afterwards shows as blue at depth 1, and none as red at 0.5.
void fill_red_at_half_depth() {
    glClearColor(1, 0, 0, 1);
    glClearDepth(0.5);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glClearColor(0, 0, 1, 1);
    glClearDepth(1.0);
}

struct ReshapeWay {
    Way way;
    std::vector<GLenum> buffers; // where the picture lives
};

void PrintTo(const ReshapeWay &w, std::ostream *os) {
    *os << w.way.name;
}

// clang-format off
const ReshapeWay reshape_ways[] = {
    /* name                host   db     fps    hide   exchange   buffers */
    {{"Partial",           false, false, false, false, false},  {GL_BACK}},
    {{"PartialDb",         false, true,  false, false, false},  {GL_BACK}},
    {{"Front",             false, false, false, true,  false},  {GL_FRONT}},
    {{"BackDb",            false, true,  false, true,  false},  {GL_BACK}},
    {{"BothDb",            false, true,  false, true,  true},   {GL_FRONT, GL_BACK}},
};
// clang-format on

class Reshape : public ::testing::TestWithParam<ReshapeWay> {};

// After a new size every buffer that the picture lives in is empty in colour and depth, at the
// old size and in the part the window gained; at the same size the window shows it empty too
// (a flush or swap shows the first clear; where steps show parts of the back buffer, the whole
// window is shown after the second), and a swap on the way shows nothing of the old picture.
// The GL may bring in the buffers of a new size only at the
// reshape's flush or swap, when it drew since the last one: a clear after that one is needed.
TEST_P(Reshape, ClearsEveryBufferThePictureLivesIn) {
    const ReshapeWay &c = GetParam();
    Scene s;
    ASSERT_NO_FATAL_FAILURE(start(s, c.way));
    for (int grown = 0; grown < 2; grown++) {
        SCOPED_TRACE(grown ? "grown" : "same size");
        picture_after(s, 30);
        glDrawBuffer(c.buffers.size() == 2 ? GL_FRONT_AND_BACK : c.buffers[0]);
        fill_red_at_half_depth(); // drawn since the last flush or swap
        int w = width + 100 * grown, h = height + 60 * grown;
        if (grown) {
            XResizeWindow(s.dpy, window_of(s.mi), unsigned(w), unsigned(h));
            XSync(s.dpy, False);
        }
        XWindowAttributes now;
        XGetWindowAttributes(s.dpy, window_of(s.mi), &now);
        ASSERT_EQ(now.width, w);
        s.mi.width = now.width, s.mi.height = now.height;
        watch_swaps = true, unclear_swaps = 0;
        reshape_pipes(&s.mi, w, h);
        XSync(s.dpy, False);
        watch_swaps = false;
        EXPECT_EQ(unclear_swaps, 0) << "a swap showed the picture before its clear";
        for (GLenum buffer : c.buffers) {
            SCOPED_TRACE(buffer == GL_FRONT ? "front" : "back");
            glReadBuffer(buffer);
            for (int y : {10, h - 5}) {
                unsigned char rgb[3] = {1, 1, 1};
                float depth = 0;
                glReadPixels(w - 5, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
                glReadPixels(w - 5, y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
                EXPECT_EQ(std::vector<int>(rgb, rgb + 3), (std::vector<int>{0, 0, 255})) << y;
                EXPECT_NEAR(depth, 1.0, 1e-3) << y;
            }
        }
        if (!grown || pipes_of(&s.mi)->back_picture_p) {
            std::vector<unsigned long> window = window_pixels(s.test, window_of(s.mi));
            ASSERT_EQ(window.size(), size_t(w) * h);
            EXPECT_EQ(differing(window, std::vector<unsigned long>(window.size(), 0xff)), 0u);
        }
        glClearColor(0, 0, 0, 1);
    }
    release(s);
}

INSTANTIATE_TEST_SUITE_P(Ways, Reshape, ::testing::ValuesIn(reshape_ways),
                         [](const ::testing::TestParamInfo<ReshapeWay> &info) {
                             return std::string(info.param.way.name);
                         });

} // namespace
