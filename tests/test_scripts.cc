// The scripts: the memcheck step of scripts/check-extra, what scripts/run says is missing, and
// scripts/run on a machine that lacks a package only the tests need.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/scratch.h"
#include "tests/support/xtest.h"

namespace {

// Runs a shell command; true when it succeeds.
bool shell_ok(const std::string &command) {
    return system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

// ---- The memcheck step, fed programs that misbehave ----

struct MemcheckCase {
    const char *name; // the fake program's name, which picks how it behaves
    int status;       // of scripts/check-extra
    const char *said; // a line of its output
};

void PrintTo(const MemcheckCase &c, std::ostream *os) {
    *os << c.name;
}

// clang-format off
const MemcheckCase memcheck_cases[] = {
    /* name    status  said */
    {"ends",   1,      "memcheck ends: the program ended by itself (status 0) during the run\n"},
    {"deaf",   1,      "memcheck deaf: SIGTERM did not end the program within 3 s\n"},
    {"well",   0,      "memcheck well: clean ("},
};
// clang-format on

class MemcheckStep : public ::testing::TestWithParam<MemcheckCase> {};

// The step ends in its own time with the verdict, whatever the program does.
TEST_P(MemcheckStep, FailsAProgramThatEndsEarlyOrIgnoresSigterm) {
    const MemcheckCase &c = GetParam();
    for (const char *tool : {"valgrind", "Xvfb", "xwininfo"})
        if (!shell_ok(std::string("command -v ") + tool))
            return missing_tool(std::string(tool) + " missing (Debian packages valgrind, xvfb, " +
                                "x11-utils)");
    std::string dir = temp_dir(), program = dir + "/" + c.name;
    ASSERT_EQ(symlink(FAKE_DISPLAY_BIN, program.c_str()), 0);
    RunResult r = run_program(
        std::string(SOURCE_DIR) + "/scripts/check-extra", {"memcheck"}, "", 120,
        {"BUILD_DIR=" + dir, "MEMCHECK_PROGRAM=" + program, "MEMCHECK_TITLE=fake display",
         "MEMCHECK_SECONDS=2", "MEMCHECK_END_SECONDS=3"});
    EXPECT_TRUE(r.exited) << "the step did not end";
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.said), std::string::npos) << r.out << r.err;
    if (c.status) {
        EXPECT_NE(r.err.find(std::string("check-extra: FAILED: memcheck ") + c.name + "\n"),
                  std::string::npos)
            << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, MemcheckStep, ::testing::ValuesIn(memcheck_cases),
                         [](const ::testing::TestParamInfo<MemcheckCase> &info) {
                             return std::string(info.param.name);
                         });

// ---- scripts/check-extra ended from outside ----

class CheckExtraEnded : public ::testing::TestWithParam<int> {};

// Ended by the signal while valgrind runs a program on the step's Xvfb, the script ends them
// and all else it started, removes its temporary files and dies of the signal.
TEST_P(CheckExtraEnded, LeavesNothingRunningAndDiesOfTheSignal) {
    int signal = GetParam();
    for (const char *tool : {"valgrind", "Xvfb", "xwininfo"})
        if (!shell_ok(std::string("command -v ") + tool))
            return missing_tool(std::string(tool) + " missing (Debian packages valgrind, xvfb, " +
                                "x11-utils)");
    std::string dir = temp_dir(), tmp = temp_dir(), program = dir + "/well";
    ASSERT_EQ(symlink(FAKE_DISPLAY_BIN, program.c_str()), 0);
    // Every process of the run, the script's descendants all, holds this in its environment.
    std::string mark = "KALIMO_CHECK_EXTRA_RUN=" + dir;
    auto marked = [&] {
        return processes_started_with([&](const std::string &e) { return e == mark; });
    };
    auto running = [&](const std::string &name) {
        for (pid_t pid : marked())
            if (read_file("/proc/" + std::to_string(pid) + "/comm").rfind(name, 0) == 0)
                return true;
        return false;
    };
    Child script = spawn_program(std::string(SOURCE_DIR) + "/scripts/check-extra", {"memcheck"}, "",
                                 {"BUILD_DIR=" + dir, "MEMCHECK_PROGRAM=" + program,
                                  "MEMCHECK_TITLE=fake display", "MEMCHECK_SECONDS=600",
                                  "TMPDIR=" + tmp, mark});
    // The step sleeps once the program's window is up, valgrind's tool running it.
    bool up =
        poll_until([&] { return running("Xvfb") && running("memcheck-") && running("sleep"); }, 60);
    if (!up) finish_program(script, 0);
    ASSERT_TRUE(up) << read_file(script.err_path);
    kill(script.pid, signal);
    RunResult r = finish_program(script, 30);
    EXPECT_TRUE(r.exited) << "the script did not end";
    EXPECT_EQ(r.status, 128 + signal) << r.out << r.err;
    EXPECT_TRUE(poll_until([&] { return marked().empty(); }, 10));
    for (pid_t pid : marked())
        ADD_FAILURE() << "left running: " << pid << " "
                      << read_file("/proc/" + std::to_string(pid) + "/comm");
    if (DIR *d = opendir(tmp.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                ADD_FAILURE() << "left in TMPDIR: " << e->d_name;
        closedir(d);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, CheckExtraEnded, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(sigabbrev_np(info.param));
                         });

// ---- scripts/run, not as root, with a package or a development file missing ----

// A directory that the user nobody can read.
std::string shared_dir() {
    std::string dir = temp_dir();
    chmod(dir.c_str(), 0755);
    return dir;
}

// A copy of dpkg's database that lacks the named packages.
std::string dpkg_database_without(const std::vector<std::string> &packages) {
    const char *admindir = getenv("DPKG_ADMINDIR");
    std::string status = read_file(std::string(admindir ? admindir : "/var/lib/dpkg") + "/status");
    std::string dir = shared_dir(), kept;
    for (size_t at = 0; at < status.size();) {
        size_t end = status.find("\n\n", at);
        end = end == std::string::npos ? status.size() : end + 2;
        std::string entry = status.substr(at, end - at);
        bool dropped = false;
        for (const std::string &p : packages)
            dropped |= entry.rfind("Package: " + p + "\n", 0) == 0;
        if (!dropped) kept += entry;
        at = end;
    }
    FILE *f = fopen((dir + "/status").c_str(), "w");
    if (f) {
        fputs(kept.c_str(), f);
        fclose(f);
    }
    chmod((dir + "/status").c_str(), 0644);
    return dir;
}

// A pkg-config directory holding every module that pkg-config finds, but one.
std::string pkg_config_without(const std::string &module) {
    std::string dir = shared_dir(), path;
    FILE *p = popen("pkg-config --variable pc_path pkg-config", "r");
    char buf[4096];
    while (p && fgets(buf, sizeof buf, p))
        path += buf;
    if (p) pclose(p);
    std::istringstream dirs(path.substr(0, path.find('\n')));
    std::string d;
    while (std::getline(dirs, d, ':'))
        shell_ok("ln -sf " + shell_quote(d) + "/*.pc " + shell_quote(dir));
    unlink((dir + "/" + module + ".pc").c_str());
    return dir;
}

struct RunCase {
    const char *name;
    std::vector<std::string> missing_packages;
    const char *missing_module;
    const char *said;
};

void PrintTo(const RunCase &c, std::ostream *os) {
    *os << c.name;
}

const RunCase run_cases[] = {
    {"runtime_packages",
     {"libgl1-mesa-dri", "libglx-mesa0", "xfonts-base"},
     nullptr,
     "scripts/run: missing the Debian packages libgl1-mesa-dri libglx-mesa0 xfonts-base, which "
     "the programs need to run (scripts/run installs them when run as root)\n"
     "scripts/run: all that building and running need and is missing: apt-get install "
     "--no-install-recommends libgl1-mesa-dri libglx-mesa0 xfonts-base\n"},
    {"development_files",
     {},
     "xrandr",
     "scripts/run: missing the development files of xrandr; install the Debian packages "
     "libxrandr-dev (scripts/run installs them when run as root)\n"},
};

class RunNotAsRoot : public ::testing::TestWithParam<RunCase> {};

// With the tests' own build directory, configured and built: the missing part is named by its
// package, and nothing is built or run.
TEST_P(RunNotAsRoot, NamesEveryMissingPackageOfItsSet) {
    const RunCase &c = GetParam();
    if (!shell_ok("command -v dpkg-query && command -v pkg-config && command -v setpriv"))
        return missing_tool("dpkg-query, pkg-config or setpriv missing (Debian packages dpkg, "
                            "pkg-config, util-linux)");
    std::vector<std::string> env = {"BUILD_DIR=" BINARY_DIR};
    if (!c.missing_packages.empty())
        env.push_back("DPKG_ADMINDIR=" + dpkg_database_without(c.missing_packages));
    if (c.missing_module)
        env.push_back("PKG_CONFIG_LIBDIR=" + pkg_config_without(c.missing_module));
    // As root scripts/run would install what is missing: it runs as the user nobody then, from
    // a copy and a directory that nobody can read wherever the source tree is.
    std::string copy = shared_dir(), script = copy + "/scripts/run";
    ASSERT_TRUE(shell_ok(
        "mkdir -m 755 " + shell_quote(copy + "/scripts") + " && cp " +
        shell_quote(SOURCE_DIR "/scripts/run") + " " + shell_quote(SOURCE_DIR "/scripts/packages") +
        " " + shell_quote(copy + "/scripts") + " && chmod 755 " + shell_quote(copy + "/scripts") +
        "/* && cp " + shell_quote(SOURCE_DIR "/programs.txt") + " " + shell_quote(copy) +
        " && chmod 644 " + shell_quote(copy + "/programs.txt")));
    std::vector<std::string> args = {"engine", "-help"};
    if (geteuid() == 0) {
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh",
                                   "-c", "cd / && exec \"$0\" \"$@\"", script});
        script = "/usr/bin/setpriv";
    }
    RunResult r = run_program(script, args, "", 60, env);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, c.said);
}

INSTANTIATE_TEST_SUITE_P(Missing, RunNotAsRoot, ::testing::ValuesIn(run_cases),
                         [](const ::testing::TestParamInfo<RunCase> &info) {
                             return std::string(info.param.name);
                         });

// ---- scripts/run where a package that only the tests need is missing ----

struct FreshRunCase {
    const char *name;
    // What the build lacks: a pkg-config module hidden (a test-only one), or GoogleTest made
    // unfindable by a CMake toolchain file that the environment names.
    const char *missing_module;
    bool without_gtest;
    bool tests_configured;
};

void PrintTo(const FreshRunCase &c, std::ostream *os) {
    *os << c.name;
}

// clang-format off
const FreshRunCase fresh_run_cases[] = {
    /* name          module  no GoogleTest  tests configured */
    {"Xtst",         "xtst", false,         true},
    {"GoogleTest",   nullptr, true,         false},
};
// clang-format on

class RunWithoutATestPackage : public ::testing::TestWithParam<FreshRunCase> {};

// A fresh build directory: the programs are built and run, and a picture of pipes is saved, in
// the middle of the screen; the tests are configured where GoogleTest is there (without what
// needs the missing module), else left out with one line.
TEST_P(RunWithoutATestPackage, BuildsAndSavesAPicture) {
    const FreshRunCase &c = GetParam();
    for (const char *tool : {"pkg-config", "Xvfb", "xwd", "convert"})
        if (!shell_ok(std::string("command -v ") + tool))
            return missing_tool(std::string(tool) + " missing (Debian packages pkg-config, xvfb, " +
                                "x11-apps, imagemagick)");
    std::string dir = temp_dir(), build = dir + "/build", out = dir + "/pipes.png";
    std::vector<std::string> env = {"BUILD_DIR=" + build};
    if (c.missing_module)
        env.push_back("PKG_CONFIG_LIBDIR=" + pkg_config_without(c.missing_module));
    if (c.without_gtest) {
        FILE *f = fopen((dir + "/no-gtest.cmake").c_str(), "w");
        ASSERT_TRUE(f);
        fputs("set(CMAKE_DISABLE_FIND_PACKAGE_GTest TRUE)\n", f);
        fclose(f);
        env.push_back("CMAKE_TOOLCHAIN_FILE=" + dir + "/no-gtest.cmake");
    }
    RunResult r = run_program(SOURCE_DIR "/scripts/run", {"--seconds", "4", "--out", out, "pipes"},
                              "", 280, env);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err << read_file(build + "/run-build.log");
    std::string said = "scripts/run: configuring " + build + "\n";
    if (!c.tests_configured)
        said += "scripts/run: the tests could not be configured: configured without the tests "
                "(why in " +
                build + "/run-configure-with-tests.log)\n";
    EXPECT_EQ(r.err, said);
    EXPECT_EQ(r.out, out + "\n");
    std::string testing = c.tests_configured ? "ON" : "OFF";
    EXPECT_NE(read_file(build + "/CMakeCache.txt").find("\nBUILD_TESTING:BOOL=" + testing + "\n"),
              std::string::npos)
        << "BUILD_TESTING not " << testing;
    Image picture = read_image(out);
    ASSERT_EQ(picture.width, 600);
    ASSERT_EQ(picture.height, 480);
    int lit = 0, lit_x = 0, lit_y = 0;
    for (int y = 0; y < picture.height; y++)
        for (int x = 0; x < picture.width; x++) {
            const unsigned char *p = picture.at(x, y);
            if (p[0] < 48 && p[1] < 48 && p[2] < 48) continue;
            lit++, lit_x += x, lit_y += y;
        }
    ASSERT_GT(lit, 600 * 480 / 100) << "hardly anything drawn";
    EXPECT_NEAR(double(lit_x) / lit, 300, 150);
    EXPECT_NEAR(double(lit_y) / lit, 240, 120);
}

INSTANTIATE_TEST_SUITE_P(Missing, RunWithoutATestPackage, ::testing::ValuesIn(fresh_run_cases),
                         [](const ::testing::TestParamInfo<FreshRunCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
