// Tests of palette building and colour allocation on real Xvfb colormaps.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xproto.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/colors.h"
#include "support/hsv.h"
#include "support/resources.h"
#include "support/yarandom.h"
#include "tests/support/xtest.h"

namespace {

// Lets a unique_ptr own the connection. unique_ptr skips its deleter for a null pointer, so a
// failed open never reaches XCloseDisplay. Closing also makes the server drop the colormaps and
// cells that the connection held, which is why the tests free none of them.
struct DisplayCloser {
    void operator()(Display *d) const { XCloseDisplay(d); }
};
using Connection = std::unique_ptr<Display, DisplayCloser>;

// A gtest ASSERT needs a function returning void, so a failed connection is only recorded here and
// comes back null; each caller must ASSERT_TRUE the result before using it.
Connection open_server(const std::string &screen, const std::vector<std::string> &extra = {}) {
    Connection c(XOpenDisplay(shared_xvfb(screen, extra).display.c_str()));
    EXPECT_TRUE(c) << "no connection to Xvfb " << screen;
    return c;
}

// A fresh colormap of the default visual with exactly `free_cells` cells left unallocated.
Colormap crowded_colormap(Display *dpy, int free_cells) {
    // Needs a visual with writable cells, such as the PseudoColor one of an 800x600x8 screen, and
    // free_cells below its map_entries. With 256 entries and 70 to leave free, 186 cells are
    // taken.
    Visual *visual = DefaultVisual(dpy, DefaultScreen(dpy));
    Colormap cmap = XCreateColormap(dpy, DefaultRootWindow(dpy), visual, AllocNone);
    int taken = visual->map_entries - free_cells;
    std::vector<unsigned long> pixels(taken);
    // Cells taken this way are private to their owner, so a later read-only allocation cannot
    // share one of them and has to fit in the cells left over.
    EXPECT_TRUE(XAllocColorCells(dpy, cmap, False, nullptr, 0, pixels.data(), taken));
    return cmap;
}

// Compares all 16 bits of each component and ignores pixel and flags, so it suits colours computed
// on the client; what the server sends back goes through expect_cell_holds.
bool same_rgb(const XColor &a, const XColor &b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// The colours that the cells of the entries hold now.
std::vector<XColor> cell_contents(Display *dpy, Colormap cmap, const XColor *colors, int n) {
    std::vector<XColor> cells(n);
    for (int i = 0; i < n; i++)
        cells[i].pixel = colors[i].pixel;
    // The query goes by pixel alone and fills in red, green and blue, so the result shows the
    // server's state and not what the client's table claims.
    XQueryColors(dpy, cmap, cells.data(), n);
    return cells;
}

// The server keeps 8 bits of each component of a PseudoColor cell.
void expect_cell_holds(const XColor &cell, const XColor &want) {
    // Low bytes may come back changed, so just the high ones are compared: 0x80FF and 0x8000 count
    // as equal.
    EXPECT_EQ(cell.red >> 8, want.red >> 8);
    EXPECT_EQ(cell.green >> 8, want.green >> 8);
    EXPECT_EQ(cell.blue >> 8, want.blue >> 8);
}

// Gives each test the same start: resources independent of the user, the program name that the
// expected messages begin with, and a fixed seed so that randomly drawn palettes repeat from run
// to run.
class Colors : public ::testing::Test {
  protected:
    void SetUp() override {
        isolate_resources();
        progname = "colortest";
        ya_rand_init(1);
    }
};

// Follows the count down to 0. The steps get finer as it falls: 20 down to 160, 10 down to 100, 5
// down to 75, 3 down to 24, 2 down to 10, then 1. From 2 it goes straight to 0, so a palette of
// one colour is never tried.
TEST_F(Colors, ShrinkingSchedule) {
    // clang-format off
    // start  sizes tried in turn, ending at 0
    struct { int start; std::vector<int> sizes; } cases[] = {
        {200, {200, 180, 160, 150, 140, 130, 120, 110, 100, 95, 90, 85, 80, 75, 72, 69, 66, 63,
               60, 57, 54, 51, 48, 45, 42, 39, 36, 33, 30, 27, 24, 22, 20, 18, 16, 14, 12, 10,
               9, 8, 7, 6, 5, 4, 3, 2, 0}},
        {  3, {3, 2, 0}},
    };
    // clang-format on
    for (const auto &c : cases) {
        std::vector<int> sizes = {c.start};
        // Ends only because each call returns a smaller count until 0 is reached.
        while (sizes.back() > 0)
            sizes.push_back(shrink_color_count(sizes.back()));
        EXPECT_EQ(sizes, c.sizes) << "from " << c.start;
    }
}

// A shortfall of 9 (100 wanted, 91 got) stays silent and one of 10 is reported. "read-only"
// appears just when writable cells were wanted and not given; otherwise the second half of the
// message names no kind.
TEST_F(Colors, ComplainsOnlyAboutShortfallsOfTen) {
    // clang-format off
    // wanted got  wanted-writable got-writable  message
    struct { int wanted, got, ww, gw; const char *message; } cases[] = {
        {100, 91, 1, 0, ""},
        {100, 90, 1, 0, "colortest: wanted 100 writable colors; got 90 read-only colors.\n"},
        {100, 90, 0, 0, "colortest: wanted 100 colors; got 90.\n"},
        {100, 90, 1, 1, "colortest: wanted 100 writable colors; got 90.\n"},
    };
    // clang-format on
    for (const auto &c : cases)
        EXPECT_EQ(stderr_of([&] { complain(c.wanted, c.got, c.ww, c.gw); }), c.message)
            << c.wanted << " " << c.got << " " << c.ww << " " << c.gw;
}

// Sizes of the AllocColorCells requests that the connection sends while it is set.
std::vector<int> *cell_requests;

// Runs before Xlib flushes its output buffer and walks the requests in it. Byte 0 of a request is
// its opcode and bytes 2 and 3 its length in 4-byte units, so an AllocColorCells request of 3
// units moves the walk on by 12 bytes. Fields are copied out with memcpy because data carries no
// promise of alignment.
void watch_requests(Display *, XExtCodes *, const char *data, long len) {
    if (!cell_requests) return;
    for (long at = 0; at + 4 <= len;) {
        CARD16 words;
        memcpy(&words, data + at + 2, 2);
        if ((unsigned char)data[at] == X_AllocColorCells) {
            xAllocColorCellsReq req;
            memcpy(&req, data + at, sizeof req);
            cell_requests->push_back(req.colors);
        }
        if (words == 0) break; // a big request: nothing else of ours follows it
        at += words * 4;
    }
}

// Traces the batches with 70 cells free and 100 wanted. 100 is refused and 50 granted, leaving 20;
// 50 and 25 are refused and 12 granted, leaving 8; 12 is refused and 6 granted, leaving 2; 6 and 3
// are refused, 1 is granted twice, and the last 1 is refused, which ends it. A refusal halves the
// size, rounding down; a grant keeps it for the next try.
TEST_F(Colors, WritableCellsComeInHalvingBatches) {
    Connection dpy = open_server("800x600x8");
    ASSERT_TRUE(dpy);
    ASSERT_EQ(DefaultVisual(dpy.get(), 0)->c_class, PseudoColor);
    Colormap cmap = crowded_colormap(dpy.get(), 70);
    // Empties the output buffer, so that no request made while filling the colormap is left for
    // the hook to record.
    XSync(dpy.get(), False);

    // Registers a client-side extension merely to get the number under which Xlib keeps the hook;
    // the server is not involved.
    XExtCodes *codes = XAddExtension(dpy.get());
    XESetBeforeFlush(dpy.get(), codes->extension, watch_requests);
    std::vector<int> requests;
    cell_requests = &requests;
    unsigned long pixels[100];
    int n = 100;
    allocate_writable_colors(dpy.get(), cmap, pixels, &n);
    // Must be cleared before the test's own XAllocColorCells below, which would otherwise be
    // recorded too, and before requests goes out of scope.
    cell_requests = nullptr;

    // Granted: 50, 12, 6, 1, 1; the others were refused.
    EXPECT_EQ(requests, (std::vector<int>{100, 50, 50, 25, 12, 12, 6, 6, 3, 1, 1, 1}));
    ASSERT_EQ(n, 70);
    // A set drops duplicates, so 70 members mean that no cell was handed out twice.
    EXPECT_EQ(std::set<unsigned long>(pixels, pixels + n).size(), 70u);
    unsigned long more;
    EXPECT_FALSE(XAllocColorCells(dpy.get(), cmap, False, nullptr, 0, &more, 1)); // all taken
    std::vector<XColor> cells(n);
    for (int i = 0; i < n; i++) {
        cells[i].pixel = pixels[i];
        // Hues 0 to 345 in steps of 5 give each cell its own colour, so a mixed-up or shared cell
        // would show when read back.
        hsv_to_rgb(i * 5, 1.0, 1.0, &cells[i].red, &cells[i].green, &cells[i].blue);
        cells[i].flags = DoRed | DoGreen | DoBlue;
    }
    XStoreColors(dpy.get(), cmap, cells.data(), n); // they are really writable
    std::vector<XColor> held = cell_contents(dpy.get(), cmap, cells.data(), n);
    for (int i = 0; i < n; i++)
        expect_cell_holds(held[i], cells[i]);
}

// The ramp is tried whole at each size of the shrinking schedule: 100, 95, 90, 85, 80, 75 and 72
// do not fit in 70 cells, 69 does. So one cell stays free, unlike with the halving batches, which
// use all 70.
TEST_F(Colors, CrowdedColormapShrinksTheRampAndSaysSo) {
    // clang-format off
    // writable  message
    struct { int writable; const char *message; } cases[] = {
        {0, "colortest: wanted 100 colors; got 69.\n"},
        {1, "colortest: wanted 100 writable colors; got 69.\n"},
    };
    // clang-format on
    for (const auto &c : cases) {
        // A new connection and colormap for each case, so the cells taken by the first do not
        // count against the second.
        Connection dpy = open_server("800x600x8");
        ASSERT_TRUE(dpy);
        Colormap cmap = crowded_colormap(dpy.get(), 70);
        XColor colors[100];
        int n = 100;
        std::string err = stderr_of([&] {
            make_color_ramp(dpy.get(), cmap, 0, 1.0, 1.0, 359, 1.0, 1.0, colors, &n, False, True,
                            c.writable);
        });
        EXPECT_EQ(err, c.message);
        ASSERT_EQ(n, 69);
        std::vector<XColor> held = cell_contents(dpy.get(), cmap, colors, n);
        for (int i = 0; i < n; i++)
            expect_cell_holds(held[i], colors[i]);
    }
}

// A closed ramp climbs to its top step and returns without repeating step 0, which the wrap to
// entry 0 supplies. Ten entries use 10 / 2 + 1 = 6 steps, with step 5 once; nine use 5 steps, and
// the top step 4 fills two entries.
TEST_F(Colors, ClosedRampsComeBackDownTheTable) {
    // clang-format off
    // entries  ramp step of each entry
    struct { int entries; std::vector<int> steps; } cases[] = {
        {10, {0, 1, 2, 3, 4, 5, 4, 3, 2, 1}},
        { 9, {0, 1, 2, 3, 4, 4, 3, 2, 1}},
    };
    // clang-format on
    for (const auto &c : cases) {
        Connection dpy = open_server("800x600x8");
        ASSERT_TRUE(dpy);
        Colormap cmap = crowded_colormap(dpy.get(), 100);
        XColor closed[10], open[10];
        int n = c.entries;
        make_color_ramp(dpy.get(), cmap, 0, 0.9, 0.4, 300, 0.5, 1.0, closed, &n, True, True, True);
        ASSERT_EQ(n, c.entries);
        // An open ramp of the closed ramp's steps gives the colours of its first half.
        int steps = c.entries / 2 + 1;
        // With allocation off the colours are merely computed, so a null display will do.
        make_color_ramp(nullptr, 0, 0, 0.9, 0.4, 300, 0.5, 1.0, open, &steps, False, False, False);
        std::vector<XColor> held = cell_contents(dpy.get(), cmap, closed, n);
        std::set<unsigned long> pixels;
        for (int i = 0; i < n; i++) {
            EXPECT_TRUE(same_rgb(closed[i], open[c.steps[i]])) << c.entries << " entry " << i;
            EXPECT_EQ(closed[i].flags, DoRed | DoGreen | DoBlue);
            expect_cell_holds(held[i], closed[i]);
            pixels.insert(closed[i].pixel);
        }
        EXPECT_EQ(pixels.size(), size_t(n)); // one writable cell per entry
    }
}

TEST_F(Colors, UniformPaletteSweepsTheHueCircle) {
    Connection dpy = open_server("800x600x24");
    ASSERT_TRUE(dpy);
    Display *d = dpy.get();
    // The saturation and value that the next two draws will give.
    YaRandomState saved = ya_state;
    // Each draw gives 66 to 99, thus 0.66 to 0.99. Saturation must be drawn before value, in the
    // order the palette uses.
    double S = (ya_random() % 34 + 66) / 100.0, V = (ya_random() % 34 + 66) / 100.0;
    // Rewinds the generator, so that make_uniform_colormap makes the same two draws again.
    ya_state = saved;

    std::vector<XColor> colors(360);
    int n = 360, writable = 0;
    std::string err = stderr_of([&] {
        make_uniform_colormap(d, DefaultVisual(d, 0), DefaultColormap(d, 0), colors.data(), &n,
                              True, &writable, True);
    });
    EXPECT_EQ(err, "");
    ASSERT_EQ(n, 360);
    // clang-format off
    // entry  hue
    struct { int entry, hue; } cases[] = {{0, 0}, {1, 0}, {180, 179}, {359, 358}};
    // clang-format on
    for (const auto &c : cases) {
        // The expected hues fit entry * 359 / 360 rounded down: entry 1 gives 0.997 and so 0,
        // entry 180 gives 179.5 and so 179, entry 359 gives 358.
        XColor want;
        hsv_to_rgb(c.hue, S, V, &want.red, &want.green, &want.blue);
        EXPECT_TRUE(same_rgb(colors[c.entry], want)) << "entry " << c.entry;
    }
    std::vector<XColor> held = cell_contents(d, DefaultColormap(d, 0), colors.data(), n);
    for (int i = 0; i < n; i++)
        expect_cell_holds(held[i], colors[i]);
}

TEST_F(Colors, SmoothPaletteOfTwoPointsIsAClosedRamp) {
    Connection dpy = open_server("800x600x24");
    ASSERT_TRUE(dpy);
    Display *d = dpy.get();
    for (;;) { // move the generator on until the next draw asks for two points
        // The state is saved before peeking at a draw and put back when the draw is below 6 of 20,
        // so the palette call sees that very draw. Other draws stay consumed, which moves the
        // search on.
        YaRandomState saved = ya_state;
        if (ya_random() % 20 < 6) {
            ya_state = saved;
            break;
        }
    }
    XColor colors[10];
    int n = 10, writable = 0;
    make_smooth_colormap(d, DefaultVisual(d, 0), DefaultColormap(d, 0), colors, &n, True, &writable,
                         True);
    ASSERT_EQ(n, 10);
    // Entries 6, 7, 8 and 9 mirror 4, 3, 2 and 1; entries 0 and 5 have no twin. The next loop
    // makes sure that the climbing half really changes colour, since a table of one colour would
    // pass this one.
    for (int i = 6; i < 10; i++)
        EXPECT_TRUE(same_rgb(colors[i], colors[10 - i])) << i;
    for (int i = 1; i < 6; i++)
        EXPECT_FALSE(same_rgb(colors[i], colors[i - 1])) << i;
}

TEST_F(Colors, PathUsesAtMostFortyNinePoints) {
    Connection dpy = open_server("800x600x24");
    ASSERT_TRUE(dpy);
    Display *d = dpy.get();
    // The first 49 points go round the circle at full colour; the rest are grey.
    int h[60];
    double s[60], v[60];
    for (int i = 0; i < 60; i++) {
        // The last coloured point has hue 48 * 7 = 336, so a hue above 337 can come only from the
        // segment that leads back to point 0.
        h[i] = i < 49 ? i * 7 : 0;
        s[i] = i < 49 ? 1.0 : 0.0;
        v[i] = i < 49 ? 1.0 : 0.5;
    }
    std::vector<XColor> colors(490);
    int n = 490;
    make_color_path(d, DefaultColormap(d, 0), 60, h, s, v, colors.data(), &n, True, False);
    // The count may fall a little short of 490 when it is split among the segments. The lower
    // bound keeps the loop below from passing on a nearly empty table.
    ASSERT_GT(n, 400);
    ASSERT_LE(n, 490);
    bool closes_the_loop = false; // the last segment runs from point 48 back to point 0
    for (int i = 0; i < n; i++) {
        int hue;
        double sat, val;
        rgb_to_hsv(colors[i].red, colors[i].green, colors[i].blue, &hue, &sat, &val);
        // Grey points have saturation 0 and value 0.5, so even one blend towards point 49 or
        // beyond would lower these from 1.0.
        EXPECT_DOUBLE_EQ(sat, 1.0) << "entry " << i;
        EXPECT_DOUBLE_EQ(val, 1.0) << "entry " << i;
        if (hue > 337) closes_the_loop = true;
    }
    EXPECT_TRUE(closes_the_loop);
}

// All three corners are equal, so the loop has no length to spread 20 colours over; the count
// comes back as 0, without a complaint.
TEST_F(Colors, LoopOfOneColourHasNoColours) {
    XColor colors[20];
    int n = 20;
    std::string err = stderr_of([&] {
        make_color_loop(nullptr, 0, 100, 0.5, 0.5, 100, 0.5, 0.5, 100, 0.5, 0.5, colors, &n, False,
                        False);
    });
    EXPECT_EQ(n, 0);
    EXPECT_EQ(err, "");
}

// A visual that belongs to no screen of any display.
Visual stray_visual = [] {
    // Claims PseudoColor with 256 entries, so a check of the class alone would take it for
    // writable; it can be turned down only by finding that no screen has it.
    Visual v{};
    v.c_class = PseudoColor;
    v.map_entries = 256;
    return v;
}();

// Each maker is asked for writable cells and reports through the same int what it gave. The third
// row has a TrueColor screen 0 and a PseudoColor screen 1, so looking at the default screen
// instead of the visual's own would wrongly give 0.
TEST_F(Colors, WritableRequestsFollowTheVisualsOwnScreen) {
    using Maker = std::function<void(Display *, Visual *, Colormap, XColor *, int *, int *)>;
    // clang-format off
    // palette maker
    const Maker makers[] = {
        [](Display *d, Visual *vis, Colormap c, XColor *t, int *n, int *w) {
            make_uniform_colormap(d, vis, c, t, n, True, w, True); },
        [](Display *d, Visual *vis, Colormap c, XColor *t, int *n, int *w) {
            make_smooth_colormap(d, vis, c, t, n, True, w, True); },
        [](Display *d, Visual *vis, Colormap c, XColor *t, int *n, int *w) {
            make_random_colormap(d, vis, c, t, n, True, True, w, True); },
    };
    // server screen 0, extra arguments      screen  stray  writable afterwards
    struct { const char *screen; std::vector<std::string> extra; int number; bool stray; int writable; } cases[] = {
        {"800x600x24", {},                         0, false, 0}, // TrueColor: read-only
        {"800x600x8",  {},                         0, false, 1}, // PseudoColor: writable
        {"800x600x24", {"-screen", "1", "800x600x8"}, 1, false, 1}, // PseudoColor, second screen
        {"800x600x8",  {},                         0, true,  0}, // a visual of no screen
    };
    // clang-format on
    for (const auto &c : cases)
        for (const auto &make : makers) {
            // Closing the previous connection gave back its cells in the default colormap, so each
            // maker starts with the same room.
            Connection dpy = open_server(c.screen, c.extra);
            ASSERT_TRUE(dpy);
            Display *d = dpy.get();
            Visual *visual = c.stray ? &stray_visual : DefaultVisual(d, c.number);
            // Stays the real screen's colormap even for the stray visual, so the read-only result
            // there comes from the visual and not from a colormap without writable cells.
            Colormap cmap = DefaultColormap(d, c.number);
            XColor colors[50];
            int n = 50, writable = 1;
            std::string err = stderr_of([&] { make(d, visual, cmap, colors, &n, &writable); });
            std::string where = std::string(c.screen) + " screen " + std::to_string(c.number);
            EXPECT_EQ(writable, c.writable) << where;
            EXPECT_LE(n, 50) << where; // a smooth path may come out a few colours short
            EXPECT_GT(n, 45) << where;
            EXPECT_EQ(err, "") << where;
            std::vector<XColor> held = cell_contents(d, cmap, colors, n);
            for (int i = 0; i < n; i++)
                expect_cell_holds(held[i], colors[i]);
        }
}

TEST_F(Colors, RotationMovesColoursButNotCells) {
    Connection dpy = open_server("800x600x8");
    ASSERT_TRUE(dpy);
    Colormap cmap = crowded_colormap(dpy.get(), 100);
    XColor colors[6];
    int n = 6;
    // Must be writable, since rotation stores new colours in the cells. Six different hues make
    // each shift recognisable.
    make_color_ramp(dpy.get(), cmap, 0, 1.0, 1.0, 300, 1.0, 1.0, colors, &n, False, True, True);
    ASSERT_EQ(n, 6);
    XColor before[6];
    memcpy(before, colors, sizeof colors);
    // clang-format off
    // distance  entry i then shows the colour first at entry (i + shift) % 6
    struct { int distance, shift; } cases[] = {{2, 4}, {-8, 0}, {-13, 1}, {7, 0}};
    // clang-format on
    for (const auto &c : cases) {
        // Rotations add up, as the table is not reset between cases: the distances total 2, -6,
        // -19 and -12. A colour moves up by the distance, so entry i shows the one from i minus
        // the total: -19 gives i + 19, which is i + 1 modulo 6. Distances beyond the table's
        // length, in both directions, test the wrapping.
        rotate_colors(dpy.get(), cmap, colors, n, c.distance);
        std::vector<XColor> held = cell_contents(dpy.get(), cmap, colors, n);
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(colors[i].pixel, before[i].pixel);
            EXPECT_TRUE(same_rgb(colors[i], before[(i + c.shift) % 6])) << c.distance << " " << i;
            expect_cell_holds(held[i], colors[i]);
        }
    }
}

} // namespace
