// On X11 the programs make, call for call, the GL and GLX calls they made before the Wayland
// driver came: apitrace records their start-up and first frames, with the clock fixed so that
// every run draws the same scene, and the record is checked against the one of that build.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/desktop.h"
#include "tests/support/frames.h"
#include "tests/support/modetest.h"
#include "tests/support/xtest.h"

static const char glxtrace_lib[] = "/usr/lib/x86_64-linux-gnu/apitrace/wrappers/glxtrace.so";

struct CallRecord {
    const char *name;
    const char *program; // in the build directory
    const char *progclass;
    std::vector<std::string> args;
    const char *frame_end; // the call that ends a frame
    int frames;            // recorded up to the end of this frame
    size_t calls;          // how many calls that makes
    uint64_t hash;         // FNV-1a of the calls' lines
};

// The records of the build before the Wayland driver (main at bb1401c) for engine, and for pipes
// of the build where its steps show only the rectangles they drew (alike with and without -db)
// and its reshape clears before its swap, made with KALIMO_GL_CALLS_FROM=<its build directory>,
// which prints these rows instead of checking.
// clang-format off
static const CallRecord records[] = {
    /* name        program   class     options          frame end          frames calls  FNV-1a of the lines */
    {"EngineFps",  "engine", "Engine", {"-fps"},        "glXSwapBuffers(", 5,     69868, 0xa1c63e042b0923f6ull},
    {"PipesDbFps", "pipes",  "Pipes",  {"-db", "-fps"}, "glXCopySubBufferMESA(", 30, 19364, 0x9e2f226ba169e77full},
    {"PipesFps",   "pipes",  "Pipes",  {"-fps"},        "glXCopySubBufferMESA(", 30, 19364, 0x9e2f226ba169e77full},
};
// clang-format on

static void PrintTo(const CallRecord &r, std::ostream *os) {
    *os << r.name;
}

static uint64_t fnv1a(const std::string &text, uint64_t hash = 0xcbf29ce484222325ull) {
    for (unsigned char c : text)
        hash = (hash ^ c) * 0x100000001b3ull;
    return hash;
}

// The calls of a dump up to the end of the frame-th frame, one a line, without what differs
// from run to run: addresses, and the values the calls returned.
static std::vector<std::string> calls_of(const std::string &dump, const CallRecord &r) {
    std::vector<std::string> calls;
    int frames = 0;
    for (std::string line : lines_of(dump)) {
        if (line.empty() || line.compare(0, 2, "//") == 0) continue;
        size_t result = line.rfind(") = ");
        if (result != std::string::npos) line.erase(result + 1);
        std::string plain;
        for (size_t i = 0; i < line.size(); i++) {
            plain += line[i];
            if (line.compare(i, 2, "0x") != 0) continue;
            plain += 'x';
            for (i += 2; i < line.size() && isxdigit(static_cast<unsigned char>(line[i])); i++) {
            }
            i--;
        }
        calls.push_back(plain);
        if (plain.compare(0, strlen(r.frame_end), r.frame_end) == 0 && ++frames == r.frames) break;
    }
    return calls;
}

class GlxCalls : public ::testing::TestWithParam<CallRecord> {};

TEST_P(GlxCalls, AreTheCallsOfTheBuildBefore) {
    const CallRecord &r = GetParam();
    if (access(glxtrace_lib, R_OK) != 0 || system("command -v apitrace >/dev/null") != 0) {
        return missing_tool("apitrace is not installed");
    }
    const char *from = getenv("KALIMO_GL_CALLS_FROM");
    std::string program = std::string(from ? from : BINARY_DIR) + "/" + r.program;
    XServer server = start_xvfb("800x600x24"); // of its own: the same window and font numbers
    std::string dir = temp_dir(), trace = dir + "/calls.trace";
    FrameCounter counter;
    std::vector<std::string> env;
    for (const std::string &e : counter.environment())
        env.push_back(
            e.compare(0, 11, "LD_PRELOAD=") == 0 ? e + " " + glxtrace_lib + " " FIXEDCLOCK_LIB : e);
    env.push_back("TRACE_FILE=" + trace);
    for (const std::string &e : isolated_environment(server.display))
        env.push_back(e);
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    ProcessGroup run(argv, env);
    // Each frame ends with one or two of the calls counted; a few more frames than recorded.
    bool enough = poll_until(
        [&] { return counter.shown() >= (unsigned long long)(2 * r.frames + 10) || !run.alive(); },
        60);
    // The close request ends the program through exit(), where the tracer writes out the rest
    // of the record; a signal may end it with the record cut short.
    Display *dpy = XOpenDisplay(server.display.c_str());
    Window window = dpy ? find_titled(dpy, window_title(r.progclass).c_str()) : 0;
    if (window) send_protocol(dpy, window, "WM_DELETE_WINDOW");
    if (dpy) XCloseDisplay(dpy);
    if (!window) kill(run.pid(), SIGTERM);
    RunResult ended = run.finish(30);
    stop_xvfb(server);
    ASSERT_TRUE(enough && window && ended.status == 0) << ended.err;

    std::string dump;
    FILE *p = popen(("apitrace dump --call-nos=no --color=never " + trace).c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;)
        dump.append(buffer, n);
    pclose(p);
    std::vector<std::string> calls = calls_of(dump, r);
    uint64_t hash = 0xcbf29ce484222325ull;
    std::string text;
    for (const std::string &call : calls) {
        hash = fnv1a(call + "\n", hash);
        text += call + "\n";
    }
    if (from) {
        printf("    {\"%s\", ... %zu, 0x%016llxull},\n", r.name, calls.size(),
               (unsigned long long)hash);
    } else if (calls.size() != r.calls || hash != r.hash) {
        std::string kept = BINARY_DIR "/tests/gl-calls-" + std::string(r.name) + ".txt";
        FILE *f = fopen(kept.c_str(), "w");
        if (f) {
            fputs(text.c_str(), f);
            fclose(f);
        }
        ADD_FAILURE() << calls.size() << " calls (recorded: " << r.calls << "), FNV-1a 0x"
                      << std::hex << hash << " (recorded: 0x" << r.hash << "); the calls are in "
                      << kept;
    }
    unlink(trace.c_str());
    rmdir(dir.c_str());
}

INSTANTIATE_TEST_SUITE_P(Programs, GlxCalls, ::testing::ValuesIn(records),
                         [](const ::testing::TestParamInfo<CallRecord> &info) {
                             return std::string(info.param.name);
                         });
