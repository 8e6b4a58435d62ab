// Typed resource getters driven through a real resource database, with their exact messages.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "support/resources.h"
#include "tests/support/xtest.h"

// Replaces the database with one holding only specifier = value (nothing for a null value).
static void set_resource(const char *specifier, const char *value) {
    // The old database goes first because XrmPutStringResource adds to whatever database it is
    // handed, so a value from an earlier case would otherwise still be found.
    if (db) XrmDestroyDatabase(db);
    // Null does two jobs: XrmPutStringResource creates a new database when it finds a null
    // pointer, and with a null value the getters are left with no database at all, which is how
    // the tests model an unset resource.
    db = nullptr;
    if (value) XrmPutStringResource(&db, specifier, value);
}

// The program name and class set here are the first components of the lookups, so "value" is found
// under "test.value", and the name also opens the expected messages ("test: ...").
class Resources : public ::testing::Test {
  protected:
    void SetUp() override {
        isolate_resources();
        XrmInitialize();
        progname = "test";
        progclass = "Test";
    }
    // With a null value set_resource returns after the destroy step, so the specifier passed here
    // is not read.
    void TearDown() override { set_resource("", nullptr); }
};

// One row for the boolean and integer tables. A null text leaves the resource unset, and message
// is the whole expected standard error, newline included, or "" where the getter must stay silent.
struct IntCase {
    const char *text;
    int value;
    const char *message;
};

// Trailing blanks and tabs are dropped but leading ones count, so "on  \t " is true while " yes"
// is refused. Letters are folded to lower case before the comparison, which is why "Maybe%s%n" is
// reported as "maybe%s%n"; its percent signs must come out as plain text. Unset and refused values
// both give 0, so the message alone tells them apart.
TEST_F(Resources, Booleans) {
    // clang-format off
    // Value text, result, message.
    const IntCase cases[] = {
        {nullptr,      0, ""},
        {"Yes",        1, ""},
        {"TRUE\t",     1, ""},
        {"on  \t ",    1, ""},
        {"OFF",        0, ""},
        {"false",      0, ""},
        {"no",         0, ""},
        {" yes",       0, "test: value must be boolean, not  yes.\n"},
        {"",           0, "test: value must be boolean, not .\n"},
        {"Maybe%s%n",  0, "test: value must be boolean, not maybe%s%n.\n"},
    };
    // clang-format on
    for (const auto &c : cases) {
        set_resource("test.value", c.text);
        // No row expects -1, so a result that was not stored cannot pass as a right one.
        int got = -1;
        // The lambda stores the result through its reference capture, so a single call yields both
        // the message and the value.
        EXPECT_EQ(stderr_of([&] { got = get_boolean_resource("value", "Value"); }), c.message)
            << (c.text ? c.text : "(unset)");
        EXPECT_EQ(got, c.value) << (c.text ? c.text : "(unset)");
    }
}

// Hexadecimal text is read as a 32-bit pattern: 0xFFFFFFFF becomes -1, while 0x100000000 needs one
// bit more and is refused. A sign may follow the prefix, so 0x-1A is -(16 + 10) = -26. Padding
// around the number is skipped, including the bytes 0x01 and 0xA0, but anything left after the
// digits refuses the whole value, as in "42abc" and "4 2".
TEST_F(Resources, Integers) {
    // clang-format off
    // Value text, result, message.
    const IntCase cases[] = {
        {nullptr,        0,   ""},
        {"0x1A",         26,  ""},
        {"0XfF",         255, ""},
        {"  42  ",       42,  ""},
        {"\t\x01\xa0-17", -17, ""},
        {"0xFFFFFFFF",   -1,  ""},
        {"0x-1A",        -26, ""},
        {"42abc",        0,   "test: value must be an integer, not 42abc.\n"},
        {" 0X",          0,   "test: value must be an integer, not  0X.\n"},
        {"",             0,   "test: value must be an integer, not .\n"},
        {"4 2",          0,   "test: value must be an integer, not 4 2.\n"},
        {"99999999999",  0,   "test: value must be an integer, not 99999999999.\n"},
        {"0x100000000",  0,   "test: value must be an integer, not 0x100000000.\n"},
        {"%s%n",         0,   "test: value must be an integer, not %s%n.\n"},
    };
    // clang-format on
    for (const auto &c : cases) {
        set_resource("test.value", c.text);
        int got = -1;
        EXPECT_EQ(stderr_of([&] { got = get_integer_resource("value", "Value"); }), c.message)
            << (c.text ? c.text : "(unset)");
        EXPECT_EQ(got, c.value) << (c.text ? c.text : "(unset)");
    }
}

// The expected numbers (150, 2.25, -3) are exact in binary, so comparing with EXPECT_EQ needs no
// tolerance.
TEST_F(Resources, Floats) {
    // clang-format off
    // Value text, result, message.
    const struct { const char *text; double value; const char *message; } cases[] = {
        {nullptr,   0.0,   ""},
        {"1.5e2",   150.0, ""},
        {" 2.25 ",  2.25,  ""},
        {"-3",      -3.0,  ""},
        {"1.5 x",   0.0,   "test: value must be a float, not 1.5 x.\n"},
        {"fast",    0.0,   "test: value must be a float, not fast.\n"},
    };
    // clang-format on
    for (const auto &c : cases) {
        set_resource("test.value", c.text);
        double got = -1;
        EXPECT_EQ(stderr_of([&] { got = get_float_resource("value", "Value"); }), c.message)
            << (c.text ? c.text : "(unset)");
        EXPECT_EQ(got, c.value) << (c.text ? c.text : "(unset)");
    }
}

TEST_F(Resources, LookupUsesProgramNameAndClass) {
    // The database is built directly because set_resource holds a single entry, and this test
    // needs several to compete; TearDown still destroys it.
    db = XrmGetStringDatabase("Test.Delay: 7\n"
                              "*wireframe: TRUE\t\n"
                              "other.ncolors: 9\n");
    EXPECT_EQ(get_integer_resource("delay", "Usecs"), 0); // class given under a name
    // No entry is called "speed", so the match comes from the class pair Test and Delay.
    EXPECT_EQ(get_integer_resource("speed", "Delay"), 7);
    EXPECT_EQ(get_boolean_resource("wireframe", "Boolean"), 1);
    EXPECT_EQ(get_integer_resource("ncolors", "Integer"), 0); // another program's
    // The string belongs to the caller, who releases it with free(); an absent resource gives null
    // instead.
    char *s = get_string_resource("speed", "Delay");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "7");
    free(s);
    EXPECT_EQ(get_string_resource("missing", "Missing"), nullptr);
}

// A name of n letters in no short repeating pattern (Xlib hashes only a name's last letters).
static std::string long_word(size_t n, char first) {
    // Since 7 and 26 share no factor, 26 letters in a row are all different, and i / 26 shifts the
    // next run by one. From 'a' the word starts a, h, o, v, c, and letter 26 is 'b' (183 % 26 =
    // 1). The sequence repeats only after 26 * 26 = 676 letters.
    std::string w;
    for (size_t i = 0; i < n; i++)
        w += char(first + (i * 7 + i / 26) % 26);
    return w;
}

// Full names and classes are composed in 1024-character buffers, "test." or "Test." taking five.
// A lookup that cut them short would find the resource stored under the cut text.
TEST_F(Resources, NamesThatDoNotFitAreRefused) {
    // clang-format off
    // Length of the name part, whether the lookup fits.
    const struct { size_t length; bool fits; } cases[] = {
        {1018, true}, {1019, false}, {5000, false},
    };
    // clang-format on
    for (const auto &c : cases) {
        // With the five-character prefix, 1018 letters make 1023 characters, which just leaves
        // room for the terminating null in 1024; 1019 letters are one too many.
        std::string name = "test." + long_word(c.length, 'a');
        set_resource(name.c_str(), "yes");
        // This plants the bait: the first 1023 characters are what a truncated name would look
        // like, so a lookup that cut the name would find "yes" instead of nothing. At length 1018
        // the cut text equals the full name, and the second put only replaces the first.
        XrmPutStringResource(&db, name.substr(0, 1023).c_str(), "yes");
        std::string err = stderr_of([&] {
            // The getter adds "test." itself, so the prefix is skipped here.
            char *s = get_string_resource(name.c_str() + 5, "Value");
            EXPECT_EQ(s != nullptr, c.fits) << c.length;
            free(s);
            EXPECT_EQ(get_boolean_resource(name.c_str() + 5, "Value"), c.fits ? 1 : 0) << c.length;
        });
        // A name that is too long is refused silently, and looks to the caller like an unset
        // resource.
        EXPECT_EQ(err, "");
        // Now the name is short and the class is the long part, so the class buffer's limit is
        // tested by itself.
        std::string cls = "Test." + long_word(c.length, 'A');
        set_resource(cls.c_str(), "12");
        XrmPutStringResource(&db, cls.substr(0, 1023).c_str(), "12");
        EXPECT_EQ(get_integer_resource("value", cls.c_str() + 5), c.fits ? 12 : 0) << c.length;
    }
}

// The flag matters only for a bare number: "5" is 5 seconds or 5 * 60 = 300, while " 1 : 02 : 03 "
// is 3600 + 120 + 3 = 3723 even with the flag at 0. Fields after a non-zero leading field may not
// exceed 59, so "0:90" is 90 but "1:75" fails. The seconds check reports first, as "1000000:00:75"
// shows. "999999:00:00" would be 3,599,996,400 seconds, more than an int holds, and is refused.
TEST_F(Resources, Times) {
    // clang-format off
    // Text, seconds-default flag, result, message.
    const struct { const char *text; int secs; int value; const char *message; } cases[] = {
        {"5",           1, 5,    ""},
        {"5",           0, 300,  ""},
        {"1:30",        1, 90,   ""},
        {"90:00",       1, 5400, ""},
        {":75",         1, 75,   ""},
        {"0:90",        1, 90,   ""},
        {" 1 : 02 : 03 ", 0, 3723, ""},
        {": 1 : 2",     1, 62,   ""},
        {"1:75",        1, -1,   "test: seconds > 59 in \"1:75\".\n"},
        {"1:00:60",     1, -1,   "test: seconds > 59 in \"1:00:60\".\n"},
        {"1:75:00",     1, -1,   "test: minutes > 59 in \"1:75:00\".\n"},
        {"1000000:00:75", 1, -1, "test: seconds > 59 in \"1000000:00:75\".\n"},
        {"999999:00:00", 1, -1,  "test: invalid time interval specification \"999999:00:00\".\n"},
        {"1:234",       1, -1,   "test: invalid time interval specification \"1:234\".\n"},
        {"soon",        1, -1,   "test: invalid time interval specification \"soon\".\n"},
        {"99999999999", 1, -1,   "test: invalid time interval specification \"99999999999\".\n"},
        {"%s%n",        1, -1,   "test: invalid time interval specification \"%s%n\".\n"},
    };
    // clang-format on
    for (const auto &c : cases) {
        int got = 0;
        EXPECT_EQ(stderr_of([&] { got = parse_time(c.text, c.secs, 0); }), c.message) << c.text;
        EXPECT_EQ(got, c.value) << c.text;
        // A non-zero third argument suppresses the message but leaves the result alone, -1 for bad
        // text included.
        EXPECT_EQ(stderr_of([&] { got = parse_time(c.text, c.secs, 1); }), "") << c.text;
        EXPECT_EQ(got, c.value) << c.text;
    }
    set_resource("test.timeout", "5");
    EXPECT_EQ(get_seconds_resource("timeout", "Time"), 5);
    // The minutes getter differs only in how it reads a bare number; its result is still in
    // seconds.
    EXPECT_EQ(get_minutes_resource("timeout", "Time"), 300);
    set_resource("test.timeout", "1:75");
    int got = -1;
    EXPECT_EQ(stderr_of([&] { got = get_seconds_resource("timeout", "Time"); }),
              "test: seconds > 59 in \"1:75\".\n");
    // The getter turns the -1 that parse_time gives for this text into 0, so callers cannot tell a
    // bad time from zero by the value.
    EXPECT_EQ(got, 0);
}

struct PixelCase {
    const char *text, *cls;
    unsigned long pixel;
    const char *message;
};

// The class picks the fallback: black when it ends in "background" in either case, white
// otherwise, even for the shorter "ground". An unset resource takes the fallback silently.
// Trailing blanks are cut before parsing, though a value of blanks alone keeps one, hence the two
// spaces in the last message.
TEST_F(Resources, PixelsOnTrueColor) {
    Display *dpy = XOpenDisplay(shared_xvfb().display.c_str());
    ASSERT_NE(dpy, nullptr);
    Colormap cmap = DefaultColormap(dpy, DefaultScreen(dpy));
    // clang-format off
    // Value text, class, pixel on a 24-bit TrueColor screen, message.
    const PixelCase cases[] = {
        {nullptr,          "Background",       0x000000, ""},
        {nullptr,          "Foreground",       0xFFFFFF, ""},
        {"red",            "Foreground",       0xFF0000, ""},
        {"#00ff00 \t ",    "Background",       0x00FF00, ""},
        {"nosuchcolour",   "BorderBackground", 0x000000, "test: can't parse color nosuchcolour: using black.\n"},
        {"nosuchcolour\t", "Foreground",       0xFFFFFF, "test: can't parse color nosuchcolour: using white.\n"},
        {"nosuchcolour",   "Color",            0xFFFFFF, "test: can't parse color nosuchcolour: using white.\n"},
        {"nosuchcolour",   "ground",           0xFFFFFF, "test: can't parse color nosuchcolour: using white.\n"},
        {"%s%n",           "xBACKGROUND",      0x000000, "test: can't parse color %s%n: using black.\n"},
        {"   ",            "Foreground",       0xFFFFFF, "test: can't parse color  : using white.\n"},
    };
    // clang-format on
    for (const auto &c : cases) {
        set_resource("test.value", c.text);
        unsigned long got = 1;
        EXPECT_EQ(stderr_of([&] { got = get_pixel_resource("value", c.cls, dpy, cmap); }),
                  c.message)
            << (c.text ? c.text : "(unset)") << " " << c.cls;
        EXPECT_EQ(got, c.pixel) << (c.text ? c.text : "(unset)") << " " << c.cls;
    }
    XCloseDisplay(dpy);
}

// A PseudoColor colormap whose every cell is taken refuses read-only colours, fallbacks too.
TEST_F(Resources, PixelsInAFullColormap) {
    Display *dpy = XOpenDisplay(shared_xvfb("800x600x8").display.c_str());
    ASSERT_NE(dpy, nullptr);
    int scr = DefaultScreen(dpy);
    // AllocAll is valid only for visuals with writable colormaps, and on another class
    // XCreateColormap would raise an X error.
    ASSERT_EQ(DefaultVisual(dpy, scr)->c_class, PseudoColor);
    // AllocAll hands every cell to this client as writable, leaving none for the shared read-only
    // cells that XAllocColor needs.
    Colormap full = XCreateColormap(dpy, RootWindow(dpy, scr), DefaultVisual(dpy, scr), AllocAll);
    // clang-format off
    // Value text, class, pixel, message.
    const PixelCase cases[] = {
        {"red",   "Foreground", 0, "test: couldn't allocate color red: using white.\n"
                                   "test: couldn't allocate white either!\n"},
        {"blue",  "Background", 0, "test: couldn't allocate color blue: using black.\n"
                                   "test: couldn't allocate black either!\n"},
        {nullptr, "Background", 0, "test: couldn't allocate black either!\n"},
        {"bad",   "Foreground", 0, "test: can't parse color bad: using white.\n"
                                   "test: couldn't allocate white either!\n"},
    };
    // clang-format on
    for (const auto &c : cases) {
        set_resource("test.value", c.text);
        unsigned long got = 1;
        // The requested colour and then the fallback are tried, with a message for each failure,
        // and the result is pixel 0 even where white was wanted. The unset row has no colour to
        // try first, so it prints only the second message.
        EXPECT_EQ(stderr_of([&] { got = get_pixel_resource("value", c.cls, dpy, full); }),
                  c.message)
            << (c.text ? c.text : "(unset)");
        EXPECT_EQ(got, c.pixel);
    }
    XFreeColormap(dpy, full);
    XCloseDisplay(dpy);
}
