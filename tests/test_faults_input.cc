// Faults from the user's side: every option with a missing, empty, huge or negative argument,
// a 100,000-character visual request, and unreadable or garbage resource files.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/modetest.h"
#include "tests/support/programs.h"
#include "tests/support/xtest.h"

// Starts the programs as child processes with bad command lines or resource files, and judges each
// run by whether it is still alive, its exit status and its stderr. The tests go through
// run_briefly, which returns an Outcome; expect_sound then holds that Outcome to the rules common
// to every fault, and the test adds what its own case demands. Options come from one table, which
// feeds the parameterised test and is itself compared with the programs' usage text. The server is
// shared between runs, so each child is finished before the next one starts.
static const Program &engine = program_named("engine");
// Both references must stand above option_rows, which takes their addresses: within one file,
// initialisation follows the order of definition.
static const Program &pipes = program_named("pipes");

// Every option of both programs, and whether it takes an argument.
struct OptionRow {
    // Compared by address with the elements of program_table, so it must point at the element
    // itself and not at a copy.
    const Program *program;
    const char *option;
    bool takes_arg;
};
// clang-format off
static const OptionRow option_rows[] = {
    /* program  option             takes_arg */
    {&engine,   "-root",           false},
    {&engine,   "-window",         false},
    {&engine,   "-mono",           false},
    {&engine,   "-install",        false},
    {&engine,   "-noinstall",      false},
    {&engine,   "-visual",         true},
    {&engine,   "-window-id",      true},
    {&engine,   "-layer",          true},
    {&engine,   "-output",         true},
    {&engine,   "-rotate-speed",   true},
    {&engine,   "-move",           false},
    {&engine,   "-no-move",        false},
    {&engine,   "-spin",           false},
    {&engine,   "-no-spin",        false},
    {&engine,   "-delay",          true},
    {&engine,   "-fps",            false},
    {&engine,   "-no-fps",         false},
    {&pipes,    "-root",           false},
    {&pipes,    "-window",         false},
    {&pipes,    "-mono",           false},
    {&pipes,    "-install",        false},
    {&pipes,    "-noinstall",      false},
    {&pipes,    "-visual",         true},
    {&pipes,    "-window-id",      true},
    {&pipes,    "-layer",          true},
    {&pipes,    "-output",         true},
    {&pipes,    "-factory",        true},
    {&pipes,    "-fisheye",        false},
    {&pipes,    "-no-fisheye",     false},
    {&pipes,    "-tightturns",     false},
    {&pipes,    "-no-tightturns",  false},
    {&pipes,    "-rotatepipes",    false},
    {&pipes,    "-no-rotatepipes", false},
    {&pipes,    "-db",             false},
    {&pipes,    "-no-db",          false},
    {&pipes,    "-count",          true},
    {&pipes,    "-cycles",         true},
    {&pipes,    "-delay",          true},
    {&pipes,    "-size",           true},
    {&pipes,    "-fps",            false},
    {&pipes,    "-no-fps",         false},
};
// clang-format on

static void PrintTo(const OptionRow &row, std::ostream *os) {
    *os << row.program->name << " " << row.option;
}

// How a run went: still drawing after its window came up (then stopped), or ended by itself.
struct Outcome {
    // Decides how to read result: when true, the test stopped the program, and the exit status is
    // not the program's own verdict.
    bool running = false;
    RunResult result;
};

// Runs the program on a server of its own until its window has been up for a moment, or
// until it ends.
static Outcome run_briefly(const Program &p, const std::vector<std::string> &args,
                           const std::vector<std::string> &env = {}) {
    const XServer &server = shared_xvfb();
    Display *dpy = XOpenDisplay(server.display.c_str());
    Child c = spawn_program(p.path, args, server.display, env);
    // Child death is tested first, so a program that refuses its arguments ends the wait at once.
    // Without a display connection, only that death can end it early.
    EXPECT_TRUE(poll_until(
        [&] { return !child_alive(c.pid) || (dpy && has_titled_window(dpy, p.title)); }, 60))
        << p.name << " neither showed its window nor ended within a minute";
    if (dpy) XCloseDisplay(dpy);
    // Leaves a live program 0.7 s to draw, so that a failure shortly after the window appears
    // still counts.
    if (child_alive(c.pid)) usleep(700000);
    Outcome o;
    // Must be sampled before finish_program, which ends the child.
    o.running = child_alive(c.pid);
    o.result = finish_program(c, 0);
    return o;
}

// A run that ended by itself did so on purpose: status 1 or 255, with its reasons on stderr.
static void expect_sound(const Program &p, const Outcome &o) {
    const std::string &err = o.result.err;
    // Checked for running programs too, since a sanitizer can report a runtime error and let the
    // process carry on.
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
    if (o.running) return;
    EXPECT_TRUE(o.result.status == 1 || o.result.status == 255)
        << "status " << o.result.status << ": " << err;
    // Searching backwards from position 0 can match only at the very start, so each rfind is a
    // prefix test. The accepted openings are the program's own message, an X error report and a
    // text headed by the window title.
    bool introduced = err.rfind(std::string(p.name) + ": ", 0) == 0 ||
                      err.rfind("\nX error in " + std::string(p.name) + ":\n", 0) == 0 ||
                      err.rfind(p.title, 0) == 0;
    EXPECT_TRUE(introduced) << err;
}

class OptionFaults : public ::testing::TestWithParam<OptionRow> {};

TEST_P(OptionFaults, MissingEmptyHugeOrNegativeArgument) {
    const OptionRow &row = GetParam();
    const Program &p = *row.program;
    std::string option = row.option;
    if (!row.takes_arg) {
        // A stray argument after an option without one is not an option at all.
        Outcome o = run_briefly(p, {option, ""});
        EXPECT_FALSE(o.running);
        EXPECT_EQ(o.result.status, 1);
        // A refused option would be named here itself, so the match also shows that row.option was
        // recognised.
        EXPECT_NE(o.result.err.find("\nUnrecognised option: \n"), std::string::npos)
            << o.result.err;
        return;
    }
    Outcome missing = run_briefly(p, {option});
    EXPECT_FALSE(missing.running);
    EXPECT_EQ(missing.result.status, 1);
    // The newlines on both sides pin the whole line: "-window" would not match a complaint about
    // "-window-id".
    EXPECT_NE(missing.result.err.find("\nUnrecognised option: " + option + "\n"), std::string::npos)
        << missing.result.err;

    // The second value is beyond 64 bits, and the last is the lowest 32-bit integer. The negative
    // ones also begin with a dash, yet must be taken as arguments and not as options.
    for (std::string arg : {"", "99999999999999999999", "-1", "-2147483648"}) {
        SCOPED_TRACE(option + " '" + arg + "'");
        Outcome o = run_briefly(p, {option, arg});
        expect_sound(p, o);
        if (option == "-window-id" && arg[0] == '-') {
            // A negative identifier names no window of anyone's.
            EXPECT_FALSE(o.running);
            EXPECT_EQ(o.result.status, 255);
        } else if (option == "-layer") {
            // None of these is a layer's name.
            EXPECT_FALSE(o.running);
            EXPECT_EQ(o.result.err, std::string(p.name) + ": unknown layer \"" + arg +
                                        "\": use background, bottom, top or overlay.\n");
        } else if (option != "-window-id" || arg.empty()) {
            // Any other option must survive all four values. The huge -window-id is the one case
            // that reaches no branch, so only expect_sound judges it.
            EXPECT_TRUE(o.running) << "status " << o.result.status << ": " << o.result.err;
        }
    }
}

// Test names may hold only letters, digits and underscores, and must be unique. The program's name
// comes first because both share options: "-no-fps" gives engine_no_fps and pipes_no_fps.
static std::string row_name(const ::testing::TestParamInfo<OptionRow> &info) {
    std::string name = std::string(info.param.program->name) + info.param.option;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}
INSTANTIATE_TEST_SUITE_P(EveryOption, OptionFaults, ::testing::ValuesIn(option_rows), row_name);

// Equality works both ways: an option added to the usage text without a row fails, and so does a
// row that the text leaves out.
TEST(OptionFaultsTable, NamesEveryOptionThatTheUsageTextNames) {
    for (const Program &p : program_table) {
        RunResult r = run_program(p.path, {"-help"}, shared_xvfb().display, 30);
        std::set<std::string> listed, tabled;
        std::string text = r.err.substr(r.err.find("Options include: ") + 17);
        // Each round cuts from a dash to the next delimiter and resumes there, so the inner dash
        // of "-no-move" starts no second option. At the end of the text, end is npos, substr takes
        // the rest and the next find stops the loop.
        for (size_t at = 0; (at = text.find('-', at)) != std::string::npos;) {
            size_t end = text.find_first_of(" ,.\n", at);
            listed.insert(text.substr(at, end - at));
            at = end;
        }
        for (const OptionRow &row : option_rows)
            if (row.program == &p) tabled.insert(row.option);
        EXPECT_EQ(listed, tabled) << p.name;
    }
}

TEST(VisualFaults, HundredThousandCharacterRequest) {
    // A word and a number are both tried. The word must be quoted back in full, which would expose
    // a message cut short; for the digits only the prefix is fixed.
    for (const Program &p : program_table)
        for (char c : {'x', '9'}) {
            SCOPED_TRACE(std::string(p.name) + " " + c);
            std::string request(100000, c);
            Outcome o = run_briefly(p, {"-visual", request});
            expect_sound(p, o);
            EXPECT_TRUE(o.running) << o.result.err.substr(0, 300);
            if (c == 'x')
                EXPECT_EQ(o.result.err,
                          std::string(p.name) + ": unrecognized visual \"" + request + "\".\n");
            else
                EXPECT_EQ(o.result.err.rfind(std::string(p.name) + ": ", 0), 0u);
        }
}

// Resource files that cannot be read or hold garbage; the name says what is in them.
static std::string resource_file(const std::string &kind) {
    // "empty" matches no branch below and so gets a file of zero length. An unknown kind would
    // silently do the same.
    std::string dir = temp_dir(), path = dir + "/resources";
    if (kind == "missing") return dir + "/nothing-here";
    if (kind == "directory") return dir;
    std::string text;
    if (kind == "random bytes") {
        // The fixed seed gives the same 65536 bytes on every run, so a failure can be repeated.
        std::mt19937 random(7);
        for (int i = 0; i < 65536; i++)
            text += char(random() & 0xFF);
    } else if (kind == "one long line") {
        // 1 << 20 makes a value of 1,048,576 digits on a single line.
        text = "*delay: " + std::string(1 << 20, '1') + "\n";
    } else if (kind == "bad values") {
        text = "*delay: banana\n*ncolors: -99999999999\n*visualID: \x01\x02\n*showFPS: maybe\n"
               "*windowID: 0xZZ\n*mono: perhaps\n*background: nosuchcolour\n*fpsFont:\n"
               "*rotatespeed: 1e999\n*count: -7\n*size: 0x\n*factory: 2147483647\n\\\n*\n:\n";
    } else if (kind == "many lines") {
        for (int i = 0; i < 20000; i++)
            text += "*resource" + std::to_string(i) + ": value\n";
    }
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return path;
    // Written by length, because random bytes may include NULs that would end a C string early.
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    return path;
}

class ResourceFileFaults : public ::testing::TestWithParam<const char *> {};

TEST_P(ResourceFileFaults, ProgramStillRuns) {
    std::string path = resource_file(GetParam());
    for (const Program &p : program_table) {
        SCOPED_TRACE(p.name);
        // XENVIRONMENT names a resource file for X clients to load. With no arguments given, the
        // file is the only thing out of the ordinary.
        Outcome o = run_briefly(p, {}, {"XENVIRONMENT=" + path});
        expect_sound(p, o);
        // Stricter than expect_sound, which would also accept a clean refusal: a bad resource file
        // must never stop a program.
        EXPECT_TRUE(o.running) << "status " << o.result.status << ": " << o.result.err;
    }
}

static std::string kind_name(const ::testing::TestParamInfo<const char *> &info) {
    std::string name = info.param;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
}
// These strings are also the keys that resource_file compares, so a kind must be spelled alike in
// both places; kind_name turns "random bytes" into random_bytes for the test's name.
INSTANTIATE_TEST_SUITE_P(Kinds, ResourceFileFaults,
                         ::testing::Values("missing", "directory", "empty", "random bytes",
                                           "one long line", "bad values", "many lines"),
                         kind_name);
