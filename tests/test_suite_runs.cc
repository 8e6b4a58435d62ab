// The suite's own bookkeeping, seen from ctest runs of the fixture programs (tests/fixtures/): a
// failed test counts as failed whatever it prints, and a test leaves no directory, server or
// process behind, however it ends.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/scratch.h"
#include "tests/support/xtest.h"

namespace {

// Runs ctest on dir, whose CTestTestfile.cmake it writes first with testfile.
RunResult run_ctest(const std::string &dir, const std::string &testfile,
                    const std::vector<std::string> &args, const std::vector<std::string> &env,
                    double timeout_s) {
    FILE *f = fopen((dir + "/CTestTestfile.cmake").c_str(), "w");
    if (!f) {
        ADD_FAILURE() << "cannot write in " << dir;
        return RunResult();
    }
    fputs(testfile.c_str(), f);
    fclose(f);
    std::vector<std::string> all = {"--test-dir", dir, "--output-on-failure"};
    all.insert(all.end(), args.begin(), args.end());
    return run_program(CTEST_BIN, all, "", timeout_s, env);
}

// What ctest said of a test after its name's dots and before its time ("Passed", "***Failed",
// "***Skipped", "***Timeout", "Subprocess aborted***Exception:"); "" when it did not run it.
std::string verdict(const std::string &out, const std::string &name) {
    for (const std::string &line : lines_of(out)) {
        size_t at = line.find(" Test #"), colon = line.find(": ", at);
        if (at == std::string::npos || colon == std::string::npos ||
            line.compare(colon + 2, name.size() + 1, name + " ") != 0)
            continue;
        size_t from = line.find_first_not_of(". ", colon + 2 + name.size());
        size_t to = line.rfind(" sec");
        if (from == std::string::npos || to == std::string::npos || to < from) return line;
        std::string said = line.substr(from, to - from);
        said.erase(said.find_last_not_of("0123456789. ") + 1);
        return said;
    }
    return "";
}

std::string regex_of(const std::string &name) {
    std::string r = "^";
    for (char c : name)
        r += c == '.' ? std::string("\\.") : std::string(1, c);
    return r + "$";
}

// ---- What counts as skipped ----

struct CountCase {
    const char *test; // of tests/fixtures/counted.cc
    const char *said; // by ctest of it
    int status;       // of ctest
};

// clang-format off
const CountCase count_cases[] = {
    /* test                                     said           status */
    {"Counted.Skips",                           "***Skipped",  0},
    {"Counted.PassesPrintingASkipLine",         "Passed",      0},
    {"Counted.FailsPrintingASkipLine",          "***Failed",   8},
    {"Counted.FailsQuotingAChildThatSkipped",   "***Failed",   8},
    {"Counted.FailsThenSkips",                  "***Failed",   8},
};
// clang-format on

// The fixture's tests as every test program's are registered: a test that fails is a failure
// of the run, whatever it prints; one is skipped only when it was.
TEST(CtestCount, AFailedTestFailsTheRunWhateverItPrints) {
    std::string dir = temp_dir();
    for (const CountCase &c : count_cases) {
        SCOPED_TRACE(c.test);
        RunResult r = run_ctest(dir, "include(\"" COUNTED_TESTS "\")\n", {"-R", regex_of(c.test)},
                                {"CI"}, 120);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(verdict(r.out, c.test), c.said) << r.out;
        EXPECT_EQ(r.status, c.status) << r.out;
    }
}

// ---- Cleaning up ----

struct EndCase {
    const char *test; // of tests/fixtures/leaves.cc
    int timeout_s;    // ctest's
    const char *said; // by ctest of it
};

// clang-format off
const EndCase end_cases[] = {
    /* test                 timeout  said */
    {"Leaves.AndPasses",    120,     "Passed"},
    {"Leaves.AndFails",     120,     "***Failed"},
    {"Leaves.AndCrashes",   120,     "Subprocess aborted***Exception:"},
    {"Leaves.AndHangs",     15,      "***Timeout"},
};
// clang-format on

std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

bool listened_on(const std::string &socket_path) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool up = fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (fd >= 0) close(fd);
    return up;
}

std::string command_line(pid_t pid) {
    std::string cmd = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    for (char &c : cmd)
        if (c == '\0') c = ' ';
    return cmd;
}

// Each fixture test, run by ctest with TMPDIR pointing at a directory of its own and every
// process of the run marked, leaves directories, X servers, weston with XWayland, sway, a
// process group one of whose processes left it, and a child never waited for; then it passes,
// fails, crashes, or hangs until ctest's timeout kills its process tree. Soon after, nothing of
// it is left: no file in that directory, no process marked, no lock file or socket of its X
// servers.
TEST(Cleanup, ATestLeavesNothingHoweverItEnds) {
    for (const char *tool : {"Xvfb", "weston", "Xwayland", "sway", "swaymsg", "grim"})
        if (system((std::string("command -v ") + tool + " >/dev/null").c_str()) != 0)
            return missing_tool(std::string(tool) + " missing (Debian packages xvfb, weston, " +
                                "xwayland, sway, grim)");
    std::string tmp = temp_dir(), dir = temp_dir();
    chmod(tmp.c_str(), 0755); // sway's user has its runtime directory in there
    std::string mark = "KALIMO_LEAVES_CHECK=" + tmp;
    auto marked = [&] {
        return processes_started_with([&](const std::string &e) { return e == mark; });
    };
    ASSERT_TRUE(marked().empty());
    ASSERT_TRUE(entries(tmp).empty());

    std::string testfile;
    for (const EndCase &c : end_cases)
        testfile += std::string("add_test(") + c.test +
                    " " FIXTURE_LEAVES_BIN " --gtest_filter=" + c.test +
                    ")\nset_tests_properties(" + c.test + " PROPERTIES TIMEOUT " +
                    std::to_string(c.timeout_s) + " ENVIRONMENT LEAVES_REPORT=" + dir + "/" +
                    c.test + ".report)\n";
    RunResult r = run_ctest(dir, testfile, {"-j4"}, {"TMPDIR=" + tmp, mark}, 300);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 8) << r.out;
    std::vector<std::string> displays, dirs;
    for (const EndCase &c : end_cases) {
        SCOPED_TRACE(c.test);
        EXPECT_EQ(verdict(r.out, c.test), c.said) << r.out;
        std::vector<std::string> said = lines_of(read_file(dir + "/" + c.test + ".report"));
        ASSERT_FALSE(said.empty()) << r.out;
        EXPECT_EQ(said[0].rfind("root " + tmp + "/kalimo-test-", 0), 0u) << said[0];
        if (c.timeout_s > 60) {
            EXPECT_EQ(said.back(), "done") << r.out;
        }
        for (const std::string &line : said) {
            if (line.rfind("display :", 0) == 0) displays.push_back(line.substr(9));
            if (line.rfind("dir ", 0) == 0) dirs.push_back(line.substr(4));
        }
    }
    EXPECT_GE(displays.size(), 3u * 3);
    EXPECT_GE(dirs.size(), 3u * 2);

    // What the run's X servers left: a lock file that names a process gone, a socket that no
    // server listens on. (Another server may have taken a display since: its files are live.)
    auto left_by_servers = [&] {
        std::vector<std::string> left;
        for (const std::string &n : displays) {
            std::string lock = "/tmp/.X" + n + "-lock", socket = "/tmp/.X11-unix/X" + n;
            pid_t pid = pid_t(atoi(read_file(lock).c_str()));
            if (pid > 0 && kill(pid, 0) != 0) left.push_back(lock);
            if (access(socket.c_str(), F_OK) == 0 && !listened_on(socket)) left.push_back(socket);
        }
        return left;
    };
    // The reaper of a test that died cleans up after its end: a few seconds.
    auto left_dirs = [&] {
        std::vector<std::string> left;
        for (const std::string &d : dirs)
            if (access(d.c_str(), F_OK) == 0) left.push_back(d);
        return left;
    };
    poll_until(
        [&] {
            return entries(tmp).empty() && left_dirs().empty() && marked().empty() &&
                   left_by_servers().empty();
        },
        30);
    for (const std::string &name : entries(tmp))
        ADD_FAILURE() << "left in TMPDIR: " << name;
    for (const std::string &d : left_dirs())
        ADD_FAILURE() << "left: " << d;
    for (pid_t pid : marked())
        ADD_FAILURE() << "left running: " << pid << " " << command_line(pid);
    for (const std::string &path : left_by_servers())
        ADD_FAILURE() << "left: " << path;
}

} // namespace
