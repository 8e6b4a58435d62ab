// Tests of the program's option table and default lines made from a mode's options and variables.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <signal.h>

#include <string>
#include <vector>

#include "shell/vandle.h"
#include "support/resources.h"
#include "support/xtest.h"

// Exercises the two steps that turn a mode's tables into settings: pre_merge_options builds the
// global options and defaults arrays from progclass, app_defaults and vandle_opts, and
// vandle_read_resources fills the mode's variables from the database db. Each test sets the
// globals it needs first, then makes the call, then compares the resulting arrays or variables.
// Those globals keep their values between tests in one process, so no test may count on a starting
// state. Inputs that are expected to abort run in a forked child, which leaves the test process
// alive.
const char *progclass = "Drivertest";
const char *app_defaults = "*delay: 0\n";
ModeOptionSet vandle_opts = {0, nullptr, 0, nullptr};
void kalimo(const Platform *) {}

// Targets of the address column in the tables below; vandle_read_resources writes through those
// pointers, so each variable's C type has to agree with the VAR_ code of its row.
static int rotatespeed, move, spin;
static float speed;
static int flag, turns;
static char *label;

// clang-format off
static XrmOptionDescRec engine_like_opts[] = {
    /* option                   specifier                kind             value */
    {(char *)"-rotate-speed", (char *)".engine.rotatespeed", XrmoptionSepArg, nullptr},
    {(char *)"-move",         (char *)".engine.move",        XrmoptionNoArg,  (XPointer) "true"},
    {(char *)"+move",         (char *)".engine.move",        XrmoptionNoArg,  (XPointer) "false"},
    {(char *)"-spin",         (char *)".engine.spin",        XrmoptionNoArg,  (XPointer) "true"},
    {(char *)"+spin",         (char *)".engine.spin",        XrmoptionNoArg,  (XPointer) "false"},
};

static ModeVariable engine_like_vars[] = {
    /* address      name           class          default  type */
    {&rotatespeed,  "rotatespeed", "Rotatespeed", "1",     VAR_INT},
    {&move,         "move",        "Move",        "True",  VAR_BOOL},
    {&spin,         "spin",        "Spin",        "True",  VAR_BOOL},
};

// One row for each of four value types. The defaults differ from the values the reading test
// expects, so a default that slipped in would show.
static ModeVariable typed_vars[] = {
    /* address  name     class    default  type */
    {&speed,    "speed", "Speed", "1.0",   VAR_FLOAT},
    {&flag,     "flag",  "Flag",  "off",   VAR_BOOL},
    {&turns,    "turns", "Turns", "3",     VAR_INT},
    {&label,    "label", "Label", "none",  VAR_STRING},
};
// clang-format on

static std::vector<std::string> option_names() {
    std::vector<std::string> names;
    // The array carries no count: a row with a null option name ends it.
    for (int i = 0; options[i].option; i++)
        names.push_back(options[i].option);
    return names;
}

static std::vector<std::string> default_lines() {
    std::vector<std::string> lines;
    for (int i = 0; defaults[i]; i++)
        lines.push_back(defaults[i]);
    return lines;
}

// Mode rows come first, in table order, and the common rows follow. A leading plus becomes "-no-",
// and only the last part of the specifier stays, so "+move" with ".engine.move" turns into
// "-no-move" with ".move" at index 2.
TEST(PreMergeOptions, EngineLikeTableGetsModeRowsThenDelayAndFps) {
    app_defaults = "*delay:       10000       \n*showFPS:       False       \n*move:  True\n";
    vandle_opts = {5, engine_like_opts, 3, engine_like_vars};
    pre_merge_options();
    std::vector<std::string> want = {"-rotate-speed", "-move",  "-no-move", "-spin",
                                     "-no-spin",      "-delay", "-fps",     "-no-fps"};
    EXPECT_EQ(option_names(), want);
    EXPECT_STREQ(options[2].specifier, ".move");
    EXPECT_EQ(options[2].argKind, XrmoptionNoArg);
    EXPECT_STREQ((char *)options[2].value, "false");
    EXPECT_STREQ(options[5].specifier, ".delay");
    EXPECT_EQ(options[5].argKind, XrmoptionSepArg);
    EXPECT_EQ(options[5].value, nullptr);
    EXPECT_STREQ(options[6].specifier, ".showFPS");
    EXPECT_STREQ((char *)options[6].value, "True");
    EXPECT_STREQ((char *)options[7].value, "False");
}

// A common option is offered when its resource name occurs anywhere in the defaults text, case
// included: "*fontsize: 3" yields -size, and "showFPS" counts even as a value, but "*Delay" does
// not yield -delay. The order is fixed, so showFPS placed first in the text still comes last.
TEST(PreMergeOptions, CommonOptionsFollowTheirOwnOrderAndALooseSubstringTest) {
    struct Case {
        const char *defaults_text;
        std::vector<std::string> want;
    };
    // clang-format off
    const Case cases[] = {
        /* defaults text                                              offered options */
        {"*showFPS: False\n*size: 0\n*cycles: 5\n*count: 4\n*delay: 1\n",
         {"-count", "-cycles", "-delay", "-size", "-fps", "-no-fps"}},
        {"*fontsize: 3\n",                                           {"-size"}},
        {"*label: showFPS\n",                                        {"-fps", "-no-fps"}},
        {"*ncolors: 8\n*wireframe: no\n*use3d: no\n*useSHM: no\n",
         {"-ncolors", "-wireframe", "-no-wireframe", "-3d", "-no-3d", "-shm", "-no-shm"}},
        {"*Delay: 1\n",                                              {}},
    };
    // clang-format on
    vandle_opts = {0, nullptr, 0, nullptr};
    // The merge runs repeatedly in one process, and the exact comparison fails if rows from an
    // earlier case remain.
    for (const Case &c : cases) {
        app_defaults = c.defaults_text;
        pre_merge_options();
        EXPECT_EQ(option_names(), c.want) << c.defaults_text;
    }
}

TEST(PreMergeOptions, DefaultLinesAreClassLinesTextLinesThenVariables) {
    // Covers an empty line in the middle, which is kept, a tab, which is kept as it is, and a last
    // line without a newline, which still counts.
    app_defaults = "*a: 1\n\n*b:\t2\n*c: 3";
    vandle_opts = {0, nullptr, 3, engine_like_vars};
    pre_merge_options();
    std::vector<std::string> want = {"Drivertest.background: black",
                                     "Drivertest.foreground: white",
                                     "*a: 1",
                                     "",
                                     "*b:\t2",
                                     "*c: 3",
                                     "*rotatespeed: 1",
                                     "*move: True",
                                     "*spin: True"};
    EXPECT_EQ(default_lines(), want);

    // A final newline ends the last line and adds no empty one after it.
    app_defaults = "*a: 1\n";
    vandle_opts = {0, nullptr, 0, nullptr};
    pre_merge_options();
    EXPECT_EQ(default_lines(), (std::vector<std::string>{"Drivertest.background: black",
                                                         "Drivertest.foreground: white", "*a: 1"}));
}

TEST(PreMergeOptions, BrokenBuiltInTablesAbort) {
    static XrmOptionDescRec no_dot[] = {
        {(char *)"-move", (char *)"move", XrmoptionNoArg, (XPointer) "true"}};
    // One character over the longest default that is accepted; the end of this test takes the same
    // text from its second character to get exactly 1000.
    static std::string long_default(1001, '1');
    static ModeVariable empty_default[] = {{&move, "move", "Move", "", VAR_BOOL}};
    static ModeVariable absent_default[] = {{&move, "move", "Move", nullptr, VAR_BOOL}};
    static ModeVariable too_long[] = {{&move, "move", "Move", long_default.c_str(), VAR_BOOL}};
    const ModeOptionSet cases[] = {
        {1, no_dot, 0, nullptr},
        {0, nullptr, 1, empty_default},
        {0, nullptr, 1, absent_default},
        {0, nullptr, 1, too_long},
    };
    for (const ModeOptionSet &set : cases) {
        // The abort ends only the child, and the assignment to vandle_opts stays there too.
        RunResult r = run_forked([&] {
            vandle_opts = set;
            pre_merge_options();
        });
        EXPECT_EQ(r.status, 128 + SIGABRT);
        EXPECT_EQ(r.err, "");
    }
    // Static because vandle_opts still points at this table after the test returns.
    static ModeVariable one_thousand[] = {
        {&move, "move", "Move", long_default.c_str() + 1, VAR_BOOL}};
    vandle_opts = {0, nullptr, 1, one_thousand};
    pre_merge_options();
    EXPECT_EQ(default_lines().back(), "*move: " + std::string(1000, '1'));
}

TEST(ReadResources, EachTypeIsReadAndStoredInItsForm) {
    isolate_resources();
    progname = "drivertest";
    // The database is filled directly, without a merge, so only these four values can be found.
    // Integers may be hexadecimal: 0x1A is 1 * 16 + 10 = 26.
    db = XrmGetStringDatabase("*speed: 2.5\n*flag: on\n*turns: 0x1A\n*label: hello\n");
    vandle_opts = {0, nullptr, 4, typed_vars};
    vandle_read_resources();
    EXPECT_EQ(speed, 2.5f);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(turns, 26);
    ASSERT_NE(label, nullptr);
    EXPECT_STREQ(label, "hello");

    // Now three resources are absent and one is malformed. Absent ones overwrite the earlier
    // values with zero or null, not with the table's defaults, and do so silently; the bad boolean
    // gives the single message and reads as 0.
    db = XrmGetStringDatabase("*flag: maybe\n");
    testing::internal::CaptureStderr();
    vandle_read_resources();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "drivertest: flag must be boolean, not maybe.\n");
    EXPECT_EQ(speed, 0.0f);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(turns, 0);
    EXPECT_EQ(label, nullptr);
}

TEST(ReadResources, UnknownTypeCodeAborts) {
    static ModeVariable bad[] = {{&flag, "flag", "Flag", "1", 4}};
    RunResult r = run_forked([] {
        // A value is present for the flag, so the row's type code is what must stop the read.
        db = XrmGetStringDatabase("*flag: 1\n");
        vandle_opts = {0, nullptr, 1, bad};
        vandle_read_resources();
    });
    EXPECT_EQ(r.status, 128 + SIGABRT);
}
