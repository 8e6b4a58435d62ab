// The programs' usage text, unrecognised options, long program names and unopenable displays.
#include <gtest/gtest.h>
#include <unistd.h>

#include <iterator>
#include <string>
#include <vector>

#include "tests/support/programs.h"
#include "tests/support/xtest.h"

static const std::string address_line = "  https://dormivue.example.org/\n\n";

static const std::string engine_head = std::string(engine_title) + "\n      " + address_line;
static const std::string engine_options =
    "Options include: -root, -window, -mono, -install, -noinstall, \n"
    "\t\t -visual <arg>, -window-id <arg>, -layer <arg>, \n"
    "\t\t -output <arg>, -rotate-speed <arg>, -move, -no-move, \n"
    "\t\t -spin, -no-spin, -delay <arg>, -fps, -no-fps.\n";

static const std::string pipes_head = std::string(pipes_title) + "\n     " + address_line;
static const std::string pipes_options =
    "Options include: -root, -window, -mono, -install, -noinstall, \n"
    "\t\t -visual <arg>, -window-id <arg>, -layer <arg>, \n"
    "\t\t -output <arg>, -factory <arg>, -fisheye, -no-fisheye, \n"
    "\t\t -tightturns, -no-tightturns, -rotatepipes, \n"
    "\t\t -no-rotatepipes, -db, -no-db, -count <arg>, -cycles <arg>, \n"
    "\t\t -delay <arg>, -size <arg>, -fps, -no-fps.\n";

struct UsageCase {
    const char *program;
    std::vector<std::string> args;
    const char *unrecognised; // null: asked for help
};

// clang-format off
static const UsageCase usage_cases[] = {
    /* program    arguments                              unrecognised */
    {ENGINE_BIN,  {"-help"},                             nullptr},
    {ENGINE_BIN,  {"--help"},                            nullptr},
    {PIPES_BIN,   {"-help"},                             nullptr},
    {PIPES_BIN,   {"--help"},                            nullptr},
    {ENGINE_BIN,  {"-bogus"},                            "-bogus"},
    {ENGINE_BIN,  {"-bogus", "-other"},                  "-bogus"},
    {ENGINE_BIN,  {"-help", "-bogus"},                   nullptr},
    {ENGINE_BIN,  {"-count", "3"},                       "-count"},
    {PIPES_BIN,   {"-ncolors", "5"},                     "-ncolors"},
    {PIPES_BIN,   {"-wireframe"},                        "-wireframe"},
    {PIPES_BIN,   {"-3d"},                               "-3d"},
    {PIPES_BIN,   {"-shm"},                              "-shm"},
    {PIPES_BIN,   {"-root", "-fisheye", "x"},            "x"},
};
// The same text with -layer, where no display is needed: these run without one.
static const UsageCase layer_usage_cases[] = {
    /* program    arguments                              unrecognised */
    {ENGINE_BIN,  {"-layer", "top", "-help"},            nullptr},
    {PIPES_BIN,   {"--help", "-layer", "background"},    nullptr},
    {PIPES_BIN,   {"-layer", "top", "foo", "-bar"},      "foo"},
    {ENGINE_BIN,  {"-count", "3", "-layer", "overlay"},  "-count"},
    {PIPES_BIN,   {"-lay", "bottom", "-output"},         "-output"},
    {PIPES_BIN,   {"-layer"},                            "-layer"},
    // An abbreviation of several options is none of them: -b takes no argument from -layer.
    {ENGINE_BIN,  {"-b", "-layer", "background"},        "-b"},
};
// clang-format on

// Runs each case on display, or with no display and no compositor when display is empty.
static void check_usage(const UsageCase *cases, size_t count, const std::string &display) {
    std::vector<std::string> env;
    if (display.empty()) env = {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"};
    for (size_t i = 0; i < count; i++) {
        const UsageCase &c = cases[i];
        std::string name = std::string(c.program) + " " + c.args[0];
        bool engine = std::string(c.program) == ENGINE_BIN;
        std::string expected = engine ? engine_head : pipes_head;
        if (c.unrecognised)
            expected += std::string("Unrecognised option: ") + c.unrecognised + "\n";
        expected += engine ? engine_options : pipes_options;
        RunResult r = run_program(c.program, c.args, display, 20, env);
        ASSERT_TRUE(r.exited) << name;
        EXPECT_EQ(r.status, c.unrecognised ? 1 : 0) << name;
        EXPECT_EQ(r.err, expected) << name;
        EXPECT_EQ(r.out, "") << name;
    }
}

TEST(ShellUsage, HelpAndUnrecognisedOptionsGiveTheUsageText) {
    check_usage(usage_cases, std::size(usage_cases), shared_xvfb().display);
}

TEST(ShellUsage, WithLayerTheUsageTextNeedsNoDisplay) {
    check_usage(layer_usage_cases, std::size(layer_usage_cases), "");
}

// A name of 150 characters appears in messages as its first 100.
TEST(ShellUsage, LongProgramNameIsCutInMessages) {
    const XServer &x = shared_xvfb();
    std::string dir = temp_dir();
    std::string name(150, 'e');
    for (size_t i = 0; i < name.size(); i += 10)
        name[i] = '0' + i / 10 % 10;
    std::string link = dir + "/" + name;
    ASSERT_EQ(symlink(ENGINE_BIN, link.c_str()), 0);
    // The option reaches the program under its cut name: a window identifier that names
    // nothing ends in the X error report.
    RunResult r = run_program(link, {"-window-id", "0x3fffff7"}, x.display, 20);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err.rfind("\nX error in " + name.substr(0, 100) + ":\n", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find(name.substr(0, 101)), std::string::npos);
}

// The name comes from "-name" (or its abbreviation), else $RESOURCE_NAME, else argv[0]; a
// long one is cut for the options too, so the window identifier still reaches the program.
TEST(ShellUsage, NameFromOptionOrEnvironmentCarriesTheOptions) {
    const XServer &x = shared_xvfb();
    std::string long_name(150, 'n');
    struct NameCase {
        std::vector<std::string> args, env;
        std::string name;
    };
    // clang-format off
    const NameCase cases[] = {
        /* arguments                  environment                      name in messages */
        {{},                          {"RESOURCE_NAME"},               "engine"},
        {{},                          {"RESOURCE_NAME=foo"},           "foo"},
        {{"-name", "bar"},            {"RESOURCE_NAME=foo"},           "bar"},
        {{},                          {"RESOURCE_NAME=" + long_name},  long_name.substr(0, 100)},
        {{"-nam", long_name},         {"RESOURCE_NAME"},               long_name.substr(0, 100)},
    };
    // clang-format on
    for (const NameCase &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-window-id", "0x3fffff7"});
        RunResult r = run_program(ENGINE_BIN, args, x.display, 20, c.env);
        ASSERT_TRUE(r.exited) << c.name;
        EXPECT_EQ(r.status, 255) << c.name;
        EXPECT_EQ(r.err.rfind("\nX error in " + c.name + ":\n", 0), 0u) << r.err;
    }
}

TEST(ShellUsage, DisplayThatCannotBeOpenedIsOneClearLine) {
    RunResult r = run_program(ENGINE_BIN, {}, ":4242", 20);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "engine: can't open display :4242\n");
    r = run_program(PIPES_BIN, {"-display", ":4343"}, ":4242", 20);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pipes: can't open display :4343\n");
    r = run_program(ENGINE_BIN, {"-di", ":4444"}, ":4242", 20);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "engine: can't open display :4444\n");
}
