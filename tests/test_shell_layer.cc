// Start-up with -layer, without an X display: the checks of the command line (made before any
// display is opened, in a Wayland session or not), and resources that mean what they mean on X11.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "shell/kalimo-wl.h"
#include "shell/kalimo.h"
#include "shell/vandle.h"
#include "support/resources.h"
#include "tests/support/xtest.h"

// ---- Refusals, from the programs ----

struct RefusalCase {
    // Compared with nothing; it goes to run_program and into the failure label, so it stays the
    // full path of a built program.
    const char *program;
    std::vector<std::string> args;
    // Compared with the whole of stderr, final newline included, so one extra warning fails the
    // case. The prefix is the name the program settles on, which "-name saver" turns from "pipes"
    // into "saver".
    const char *message;
};

TEST(ShellLayer, BadLayerNamesAndXWindowOptionsAreOneLineAndStatusOne) {
    // clang-format off
    static const RefusalCase cases[] = {
        /* program    arguments                                message */
        {PIPES_BIN,   {"-layer", "xyz"},                       "pipes: unknown layer \"xyz\": use background, bottom, top or overlay.\n"},
        {ENGINE_BIN,  {"-layer", "Top"},                       "engine: unknown layer \"Top\": use background, bottom, top or overlay.\n"},
        {PIPES_BIN,   {"-layer", ""},                          "pipes: unknown layer \"\": use background, bottom, top or overlay.\n"},
        {PIPES_BIN,   {"-layer", "top", "-root"},              "pipes: -root cannot be combined with -layer.\n"},
        {ENGINE_BIN,  {"-window-id", "0x200001", "-layer", "bottom"},
                                                               "engine: -window-id cannot be combined with -layer.\n"},
        {PIPES_BIN,   {"-layer", "overlay", "-visual", "gl"},  "pipes: -visual cannot be combined with -layer.\n"},
        {PIPES_BIN,   {"-install", "-layer", "background"},    "pipes: -install cannot be combined with -layer.\n"},
        {ENGINE_BIN,  {"-layer", "background", "-window"},     "engine: -window cannot be combined with -layer.\n"},
        // abbreviations that the toolkit takes count as their options
        {PIPES_BIN,   {"-la", "top", "-roo"},                  "pipes: -root cannot be combined with -layer.\n"},
        {PIPES_BIN,   {"-name", "saver", "-layer", "top", "-window-", "5"},
                                                               "saver: -window-id cannot be combined with -layer.\n"},
        // without a Wayland session the layer goes on the X display, which must be there
        {PIPES_BIN,   {"-layer", "background", "-output", "A,B"},
                                                               "pipes: can't open display (DISPLAY is not set)\n"},
        // an option's value is no option: this is the X11 start-up, which needs a display
        {PIPES_BIN,   {"-xrm", "-layer", "top"},               "pipes: can't open display (DISPLAY is not set)\n"},
        // the application name and the display as the toolkit reads them before it opens one:
        // an option's value is no "-name" or "-display", and an -xrm line can set either
        {PIPES_BIN,   {"-title", "-name", "saver"},            "pipes: can't open display (DISPLAY is not set)\n"},
        {ENGINE_BIN,  {"-title", "-display", ":65000"},        "engine: can't open display (DISPLAY is not set)\n"},
        {ENGINE_BIN,  {"-xrm", "*name: saver"},                "saver: can't open display (DISPLAY is not set)\n"},
        {PIPES_BIN,   {"-xrm", "?.display: :65000"},           "pipes: can't open display :65000\n"},
        {PIPES_BIN,   {"-xrm", "*name: saver", "-layer", "top", "-root"},
                                                               "saver: -root cannot be combined with -layer.\n"},
    };
    // clang-format on
    for (const RefusalCase &c : cases) {
        std::string name = std::string(c.program) + " " + c.args[0] + " " + c.args[1];
        RunResult r = run_program(c.program, c.args, "", 20,
                                  {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"});
        ASSERT_TRUE(r.exited) << name;
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.err, c.message) << name;
        EXPECT_EQ(r.out, "") << name;
    }
}

// ---- Resources, in-process: the database without a display against the toolkit's ----

// The shared server, started before any child forks.
static const XServer *server;
// GoogleTest calls SetUp once before the first test, in the parent process. The children forked by
// run_case inherit the pointer and read the display name through it.
struct ServerEnvironment : ::testing::Environment {
    void SetUp() override { server = &shared_xvfb(); }
};
// The variable exists so that the registration runs during static initialisation, before the tests
// start. GoogleTest owns the object from then on, so nothing here may delete it.
static auto *const server_environment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

// The test mode: a line relative to the program, the "-delay" option, a mode variable.
static int speed;
// clang-format off
static ModeVariable test_vars[] = {
    /* address  name     class    default  type */
    {&speed,    "speed", "Speed", "7",     VAR_INT},
};
// clang-format on
static void use_test_mode() {
    // The class is also the file name that the cases use, as in "sys/app-defaults/Modetest" and
    // "user/Modetest", so the two must change together.
    progclass = "Modetest";
    // The text's speed of 3 wins over the default of 7 in test_vars, so a plain start prints
    // speed=3. No case expects 7; seeing it would mean that the text's line was lost.
    app_defaults = ".speed:\t3\n*delay: 0\n";
    // The 1 is the number of entries in test_vars and has to grow with the table.
    vandle_opts = ModeOptionSet{0, nullptr, 1, test_vars};
}

// What the tests read: the program's name, three resources and the monochrome flag.
static void print_resources() {
    // Pairs of resource name and class. Their order is the order of the fields in each expected
    // string of source_cases.
    static const char *const shown[][2] = {
        {"speed", "Speed"}, {"delay", "Usecs"}, {"geometry", "Geometry"}};
    // Printed first so that the cases with "-name" and RESOURCE_NAME can see "other" in place of
    // "modetest".
    printf("%s", progname);
    for (const auto &r : shown) {
        // The caller owns the returned string. A null pointer prints as "(unset)", which keeps a
        // missing resource apart from an empty one.
        char *value = get_string_resource(r[0], r[1]);
        printf(" %s=%s", r[0], value ? value : "(unset)");
        free(value);
    }
    printf(" mono=%d\n", mono_p);
}

// On X11 the mode entry reads them, once the toolkit has built the database.
void kalimo(const Platform *) {
    // Stands in for a real mode: exit flushes the printed line and ends the child with the status
    // 0 that the test expects, so no frames are ever run.
    print_resources();
    exit(0);
}

// Starts the test mode with the arguments: on the layer without a display, up to the
// Wayland connection; else on X11.
static void start(std::vector<std::string> args, bool layer) {
    // This becomes argv[0], from which the name "modetest" comes when neither "-name" nor
    // RESOURCE_NAME gives another.
    args.insert(args.begin(), "modetest");
    // The pointers refer to the strings inside args, so args must not change after this point: an
    // insertion could move the strings and leave argv dangling.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    // The closing null pointer that argv needs is not an argument, which is why the count passed
    // below is args.size() and not argv.size().
    argv.push_back(nullptr);
    if (layer) {
        // The layer path is driven step by step, because the test has to stop before a compositor
        // is needed. The option tables are merged before layer_startup gets the command line.
        pre_merge_options();
        merge_options();
        layer_startup(int(args.size()), argv.data());
        // kalimo() is not reached on this path, so the values are printed here.
        print_resources();
    } else {
        // Here the printing is left to kalimo(), which exits, so a successful start-up does not
        // return from this call.
        kalimo_main(int(args.size()), argv.data());
    }
}

// The search resumes behind the inserted text, so a replacement that itself contains the searched
// text is not expanded again. The searched text must not be empty, or the loop would find a match
// at every step and never end.
static std::string replace_all(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Creates the parent directories one by one, then the file. The search starts at 1 to skip the
// leading slash: "/t/sys/Modetest" makes "/t" and then "/t/sys". The results of mkdir are ignored
// because most of these directories may exist already; a real failure shows when the file is
// opened.
static void write_file(const std::string &path, const std::string &text) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0700);
    FILE *f = fopen(path.c_str(), "w");
    // Leaves only this function, not the calling test: the failure is recorded and run_case goes
    // on.
    ASSERT_TRUE(f) << path;
    fputs(text.c_str(), f);
    fclose(f);
}

struct SourceCase {
    const char *source;
    // Names may contain "{host}", which run_case replaces with the machine's host name. The
    // contents are written as they stand.
    std::vector<std::pair<std::string, std::string>> files; // under the case's directory
    std::vector<std::string> env;  // "NAME=value", "@" for the case's directory; "NAME" unsets
    std::vector<std::string> args; // "@" for the case's directory
    // Without the final newline, which the test adds. One string serves both start-ups.
    const char *expected;
};

// clang-format off
static const SourceCase source_cases[] = {
    {"fallback lines", {}, {}, {},
     "modetest speed=3 delay=0 geometry=600x480 mono=0"},
    {"an application-defaults file on XFILESEARCHPATH replaces the fallback lines",
     {{"sys/app-defaults/Modetest", "*delay: 5\n"}},
     {"XFILESEARCHPATH=@/none/%T/%N:@/sys/%T/%N%S"}, {},
     "modetest speed=(unset) delay=5 geometry=(unset) mono=0"},
    {"the language of $LANG in the search path",
     {{"sys/de_DE.UTF-8/Modetest", "*delay: 6\n"}, {"sys/de-DE-UTF-8/Modetest", "*delay: 7\n"}},
     {"LANG=de_DE.UTF-8", "XFILESEARCHPATH=@/sys/%L/%N:@/sys/%l-%t-%c/%N"}, {},
     "modetest speed=(unset) delay=6 geometry=(unset) mono=0"},
    {"its language, territory and codeset",
     {{"sys/de-DE-UTF-8/Modetest", "*delay: 7\n"}},
     {"LANG=de_DE.UTF-8", "XFILESEARCHPATH=@/sys/%L/%N:@/sys/%l-%t-%c/%N"}, {},
     "modetest speed=(unset) delay=7 geometry=(unset) mono=0"},
    {"a $LANG of several categories by its LC_CTYPE",
     {{"sys/fr_FR/Modetest", "*delay: 26\n"}, {"sys/C/Modetest", "*delay: 27\n"}},
     {"LANG=LC_CTYPE=fr_FR;LC_NUMERIC=C", "XFILESEARCHPATH=@/sys/%L/%N:@/sys/C/%N"}, {},
     "modetest speed=(unset) delay=26 geometry=(unset) mono=0"},
    {"the language of xnlLanguage in $HOME/.Xdefaults, before $LANG",
     {{"home/.Xdefaults", "*xnlLanguage: fr_CA\n"}, {"sys/fr_CA/Modetest", "*delay: 8\n"},
      {"sys/de_DE/Modetest", "*delay: 6\n"}},
     {"LANG=de_DE", "XFILESEARCHPATH=@/sys/%L/%N"}, {},
     "modetest speed=(unset) delay=8 geometry=(unset) mono=0"},
    {"the customization in both search paths",
     {{"sys/Modetest-color", "*delay: 9\n*speed: 5\n"}, {"user/Modetest-color", "*delay: 21\n"}},
     {"XFILESEARCHPATH=@/sys/%N%C", "XUSERFILESEARCHPATH=@/user/%N%C"},
     {"-xrm", "*customization: -color"},
     "modetest speed=5 delay=21 geometry=(unset) mono=0"},
    {"a \"%\" that ends an entry of a search path is left out",
     {{"user/Modetest%", "*delay: 24\n"}, {"user/Modetest", "*delay: 25\n"}},
     {"XUSERFILESEARCHPATH=@/user/%N%"}, {},
     "modetest speed=3 delay=25 geometry=600x480 mono=0"},
    {"the user's file on XUSERFILESEARCHPATH, over the application defaults",
     {{"user/Modetest", "*delay: 10\n"}, {"sys/app-defaults/Modetest", "*delay: 5\n*speed: 4\n"}},
     {"XUSERFILESEARCHPATH=@/user/%N", "XFILESEARCHPATH=@/sys/%T/%N"}, {},
     "modetest speed=4 delay=10 geometry=(unset) mono=0"},
    {"the user's file leaves the fallback lines",
     {{"user/Modetest", "*delay: 10\n"}},
     {"XUSERFILESEARCHPATH=@/user/%N"}, {},
     "modetest speed=3 delay=10 geometry=600x480 mono=0"},
    {"the user's file in XAPPLRESDIR, before $HOME",
     {{"dir/Modetest", "*delay: 11\n"}, {"home/Modetest", "*delay: 12\n"}},
     {"XUSERFILESEARCHPATH", "XAPPLRESDIR=@/dir"}, {},
     "modetest speed=3 delay=11 geometry=600x480 mono=0"},
    {"the user's file in $HOME",
     {{"home/Modetest", "*delay: 12\n"}},
     {"XUSERFILESEARCHPATH"}, {},
     "modetest speed=3 delay=12 geometry=600x480 mono=0"},
    {"$HOME/.Xdefaults, over the user's file",
     {{"home/.Xdefaults", "*delay: 14\n"}, {"user/Modetest", "*delay: 10\n"}},
     {"XUSERFILESEARCHPATH=@/user/%N"}, {},
     "modetest speed=3 delay=14 geometry=600x480 mono=0"},
    {"XENVIRONMENT, over $HOME/.Xdefaults and instead of $HOME/.Xdefaults-<host>",
     {{"env", "*delay: 15\n"}, {"home/.Xdefaults", "*delay: 14\nmodetest.speed: 2\n"},
      {"home/.Xdefaults-{host}", "modetest.speed: 1\n"}},
     {"XENVIRONMENT=@/env"}, {},
     "modetest speed=2 delay=15 geometry=600x480 mono=0"},
    {"$HOME/.Xdefaults-<host> without XENVIRONMENT",
     {{"home/.Xdefaults-{host}", "*delay: 16\n"}, {"home/.Xdefaults", "*delay: 14\n"}},
     {}, {},
     "modetest speed=3 delay=16 geometry=600x480 mono=0"},
    {"the command line, over XENVIRONMENT; a later option over an earlier one",
     {{"env", "modetest.delay: 15\n"}},
     {"XENVIRONMENT=@/env"}, {"-xrm", "modetest.delay: 18", "-delay", "17", "-mono"},
     "modetest speed=3 delay=17 geometry=600x480 mono=1"},
    {"-xrm and the toolkit's options",
     {},
     {}, {"-delay", "17", "-xrm", "modetest.delay: 18", "-geometry", "320x200", "-bg", "red"},
     "modetest speed=3 delay=18 geometry=320x200 mono=0"},
    {"-name: the resources of that name",
     {{"home/.Xdefaults", "other.delay: 19\nmodetest.delay: 20\n"}},
     {}, {"-name", "other"},
     "other speed=3 delay=19 geometry=600x480 mono=0"},
    {"RESOURCE_NAME",
     {{"home/.Xdefaults", "other.delay: 19\nmodetest.delay: 20\n"}},
     {"RESOURCE_NAME=other"}, {},
     "other speed=3 delay=19 geometry=600x480 mono=0"},
    {"-name, over RESOURCE_NAME",
     {{"home/.Xdefaults", "other.delay: 19\nthird.delay: 22\nmodetest.delay: 20\n"}},
     {"RESOURCE_NAME=other"}, {"-name", "third"},
     "third speed=3 delay=22 geometry=600x480 mono=0"},
};
// clang-format on

// Runs the case in a child of its own, on X11 with a display or on the layer without one.
static RunResult run_case(const SourceCase &c, bool layer) {
    std::string dir = temp_dir();
    // The buffer has room for the longest host name and its terminator, and starts out as an empty
    // string in case the call fails.
    char host[HOST_NAME_MAX + 1] = "";
    gethostname(host, sizeof host);
    for (auto &file : c.files)
        write_file(dir + "/" + replace_all(file.first, "{host}", host), file.second);
    // HOME has to name an existing directory even when the case puts no file there. If write_file
    // has made it already, this call fails without harm.
    mkdir((dir + "/home").c_str(), 0700);
    // The environment, the option tables and the exit in kalimo() all belong to the child, so no
    // case leaks into the next or ends the test program.
    return run_forked([&] {
        // Comes before the settings below, so that HOME and the case's own variables have the last
        // word.
        isolate_resources();
        setenv("HOME", (dir + "/home").c_str(), 1);
        for (const std::string &e : c.env) {
            // Only the first equals sign separates name from value; later ones stay in the value.
            size_t equals = e.find('=');
            // The cases for XAPPLRESDIR and for the user's file in $HOME depend on this: the
            // toolkit looks in those places only when XUSERFILESEARCHPATH is not set.
            if (equals == std::string::npos)
                unsetenv(e.c_str());
            else
                setenv(e.substr(0, equals).c_str(),
                       replace_all(e.substr(equals + 1), "@", dir).c_str(), 1);
        }
        std::vector<std::string> args;
        for (const std::string &a : c.args)
            args.push_back(replace_all(a, "@", dir));
        // The added options go to the ends, so the case's arguments keep their order, which
        // decides the result: "-xrm" with 18 and then "-delay 17" gives 17, the reverse gives 18.
        // A case must not end in an option that still wants a value, or it would take "-layer" as
        // that value.
        if (layer)
            args.insert(args.end(), {"-layer", "background"});
        else
            args.insert(args.begin(), {"-display", server->display});
        use_test_mode();
        start(args, layer);
    });
}

// Both results are compared with a written-out string and not with each other, so a mistake that
// the two start-ups share is noticed too.
TEST(ShellLayer, EachSourceOfResourcesMeansWhatItMeansOnX11) {
    for (const SourceCase &c : source_cases) {
        RunResult x11 = run_case(c, false), layer = run_case(c, true);
        // These checks do not stop the loop, so one run reports every source that differs. The
        // child's stderr is shown to explain a bad status.
        EXPECT_EQ(x11.status, 0) << c.source << "\n" << x11.err;
        EXPECT_EQ(layer.status, 0) << c.source << "\n" << layer.err;
        EXPECT_EQ(x11.out, std::string(c.expected) + "\n") << c.source << " (X11)";
        EXPECT_EQ(layer.out, std::string(c.expected) + "\n") << c.source << " (layer)";
    }
}

// ---- -output without -layer ----

// On X11 there is no layer surface to place: one line says that -output is ignored, and the
// program goes on.
TEST(ShellLayer, OutputWithoutLayerIsIgnoredWithOneLine) {
    const XServer &x = shared_xvfb();
    // clang-format off
    static const struct { const char *program; std::vector<std::string> args; } cases[] = {
        /* program    arguments */
        {PIPES_BIN,   {"-output", "HDMI-A-1"}},
        {ENGINE_BIN,  {"-delay", "0", "-out", "DP-1"}},
        {PIPES_BIN,   {"-root", "-output", ""}},
    };
    // clang-format on
    for (const auto &c : cases) {
        std::string name = std::string(c.program) + " " + c.args[0] + " " + c.args[1];
        // Started without waiting for its end, because the program is expected to keep running
        // after its message.
        Child child = spawn_program(c.program, c.args, x.display);
        // Waiting for output or for the child's death means that a program which dies silently
        // ends the wait at once; the checks below then report it.
        EXPECT_TRUE(poll_until([&] {
            return !read_file(child.err_path).empty() || !child_alive(child.pid);
        })) << name;
        RunResult r = finish_program(child, 1);
        // Being timed out is the success here: it shows that the program was still running after
        // the notice.
        EXPECT_TRUE(r.timed_out) << name << ": status " << r.status;
        // The part after the last slash. Without a slash, rfind gives npos, adding 1 wraps to 0,
        // and the whole string is kept.
        std::string program = std::string(c.program).substr(std::string(c.program).rfind('/') + 1);
        // The notice names the option in full even when "-out" was typed, and it also appears for
        // an empty output name. The exact comparison rules out a second line.
        EXPECT_EQ(r.err, program + ": -output is only used with -layer; ignored.\n") << name;
    }
}
