// Test fixture: private Xvfb servers, isolated resources, running programs and reading pixels.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// A private X server, started with -displayfd on a free display.
struct XServer {
    pid_t pid = -1;
    std::string display; // ":N"
};

// Starts Xvfb with one screen ("800x600x24") and extra arguments ("-extension", "GLX").
XServer start_xvfb(const std::string &screen = "800x600x24",
                   const std::vector<std::string> &extra = {});
void stop_xvfb(XServer &server);
// One server per (screen, extra) for the whole test program, stopped at exit.
const XServer &shared_xvfb(const std::string &screen = "800x600x24",
                           const std::vector<std::string> &extra = {});

// Makes this process's resource lookups independent of the user: a temporary HOME,
// XENVIRONMENT and XAPPLRESDIR unset, the search paths pointing nowhere.
void isolate_resources();
// The same settings as "NAME=value" lines, for a child's environment.
std::vector<std::string> isolated_environment(const std::string &display);

struct RunResult {
    int status = -1;        // exit status, or 128 + signal when killed by a signal
    bool exited = false;    // ended by itself (not by the timeout)
    bool timed_out = false; // still running at the deadline, then sent SIGTERM
    std::string out, err;
};

// A running program whose standard output and error go to temporary files.
struct Child {
    pid_t pid = -1;
    std::string out_path, err_path;
};

// Runs path with args on the display, environment isolated plus extra "NAME=value" entries.
Child spawn_program(const std::string &path, const std::vector<std::string> &args,
                    const std::string &display, const std::vector<std::string> &extra_env = {});
// Waits up to timeout_s seconds; a program still running then gets SIGTERM (and SIGKILL).
RunResult finish_program(Child &child, double timeout_s);
RunResult run_program(const std::string &path, const std::vector<std::string> &args,
                      const std::string &display, double timeout_s,
                      const std::vector<std::string> &extra_env = {});

// The exit status of a forked child whose fn returned after a check of its own had failed.
constexpr int forked_check_failed = 111;
// Runs fn in a forked child (stdout and stderr captured) and waits for it; when fn returns
// the child exits 0, or forked_check_failed when a check failed in it. A check that failed in
// the child, however the child ended, is a failure of the calling test.
RunResult run_forked(const std::function<void()> &fn, double timeout_s = 30);

// A picture of the whole screen of a display, read with xwd.
struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb; // width * height * 3
    const unsigned char *at(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};
// When convert's PPM cannot be read, the picture is read once more with its header stripped.
Image capture_screen(const std::string &display);
bool save_png(const std::string &display, const std::string &path);
// Reads a picture file (a PNG, say); empty when it cannot be read.
Image read_image(const std::string &path);
// Writes a picture as a PNG.
bool write_png(const Image &img, const std::string &path);

// A program's run on the shared server with pictures of the screen taken along the way.
struct ScreenRun {
    std::vector<Image> images; // one per moment asked for
    RunResult result;          // of the program, stopped after the last picture
};
// Runs path with args on the shared server, resources isolated, and takes a picture of the
// screen at each moment of at_s (seconds from the start, ascending); then ends the program.
ScreenRun run_with_screenshots(const std::string &path, const std::vector<std::string> &args,
                               const std::vector<double> &at_s);

// True while the child has not ended (it is not reaped here).
bool child_alive(pid_t pid);

// Asks done every 20 ms until it answers true (true) or timeout_s seconds have passed (false).
bool poll_until(const std::function<bool()> &done, double timeout_s = 30);

// What fn writes to standard error.
std::string stderr_of(const std::function<void()> &fn);

// The title of a program's own window, for its class ("Engine"): the class and this tail.
#define WINDOW_TITLE_TAIL ": from the Dormivue 4.02 distribution (18-Mar-2002.)"
std::string window_title(const char *progclass);

// Seconds on the monotonic clock.
double now_s();
// Seconds of CPU (user and system) that the process has used so far, as /proc counts
// them; -1 when it cannot be read.
double cpu_seconds(pid_t pid);
// Polls every 5 ms until the process's main thread has slept for still_s seconds on end:
// asleep at each look, and not run for a moment in between. True then, with *last_awake (when
// given) set to a time after which it was still awake, so that the sleep began later (-1 when
// it was asleep at the first look); false when the process ended, or timeout_s seconds passed,
// first. (The programs' long sleeps are the run loop's waits and a mode's pause: a round trip
// to the X server takes milliseconds.)
bool wait_until_asleep(pid_t pid, double still_s, double timeout_s = 30,
                       double *last_awake = nullptr);

// The exit status of a test program whose tests were all skipped, none failed
// (tests/support/main.cc): ctest's SKIP_RETURN_CODE of every test, TEST_SKIPPED_STATUS in
// tests/CMakeLists.txt (CtestCount checks that a skip is counted as one).
constexpr int skipped_status = 77;

// For a tool (or a package's file) that a test needs and does not find: the test is skipped
// with why. When CI is set (a run of continuous integration, which installs every package of
// "scripts/packages test") the test fails instead. Ends the calling SetUp or test body when
// used as `return missing_tool("lintian (Debian package lintian)");`.
void missing_tool(const std::string &why);
// The path of the program on PATH (/usr/bin:/bin when unset); "" when it is not there.
std::string find_on_path(const std::string &program);
// s in single quotes for the shell.
std::string shell_quote(const std::string &s);

std::string read_file(const std::string &path);
// Copies a file that is not empty to `to`, with that mode; false when it cannot.
bool copy_file(const std::string &from, const std::string &to, mode_t mode);
// The lines of a text, without their newlines; a last line without one counts too.
std::vector<std::string> lines_of(const std::string &text);
// A new empty directory in the test process's scratch directory, which goes at its end however
// it ends (tests/support/scratch.h).
std::string temp_dir();
