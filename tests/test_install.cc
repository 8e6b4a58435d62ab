// The install tree of `cmake --install`, the manual pages in it, and the Debian package of cpack.
#include <gtest/gtest.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/xtest.h"

namespace {

struct Installed {
    const char *program;
    const char *banner;
};

// clang-format off
const Installed installed[] = {
    /* program   banner */
    {"engine",   engine_title},
    {"pipes",    pipes_title},
};
// clang-format on

// Runs a shell command; returns its exit status and leaves its output (both streams) in out.
int shell(const std::string &command, std::string &out) {
    std::string log = temp_dir() + "/log";
    int st = system(("(" + command + ") >" + shell_quote(log) + " 2>&1").c_str());
    out = read_file(log);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// One prefix for the whole test program: the install is made once.
const std::string &install_prefix() {
    static std::string prefix;
    if (prefix.empty()) {
        std::string dir = temp_dir(), out;
        int st = shell(
            "cmake --install " + shell_quote(BINARY_DIR) + " --prefix " + shell_quote(dir), out);
        EXPECT_EQ(st, 0) << out;
        prefix = dir;
    }
    return prefix;
}

bool is_file(const std::string &path, bool executable) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return !executable || access(path.c_str(), X_OK) == 0;
}

// The option words of a usage text: "Options include: -root, -visual <arg>, ... -no-fps."
std::vector<std::string> usage_options(const std::string &usage) {
    std::vector<std::string> words;
    size_t at = usage.find("Options include: ");
    if (at == std::string::npos) return words;
    std::string word;
    for (size_t i = at + 17; i <= usage.size(); i++) {
        char c = i < usage.size() ? usage[i] : ' ';
        if (c == ',' || c == ' ' || c == '\n' || c == '\t' || c == '.') {
            if (word.size() > 1 && word[0] == '-') words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

// The roff spelling of an option: every "-" escaped as "\-".
std::string roff(const std::string &option) {
    std::string r;
    for (char c : option)
        r += (c == '-') ? std::string("\\-") : std::string(1, c);
    return r;
}

TEST(Install, TreeHoldsBothProgramsAndTheirManualPages) {
    const std::string &prefix = install_prefix();
    for (const Installed &p : installed) {
        std::string bin = prefix + "/bin/" + p.program;
        std::string man = prefix + "/share/man/man1/" + p.program + ".1";
        EXPECT_TRUE(is_file(bin, true)) << bin;
        EXPECT_TRUE(is_file(man, false)) << man;
        RunResult r = run_program(bin, {"-help"}, shared_xvfb().display, 30);
        EXPECT_TRUE(r.exited) << bin;
        EXPECT_EQ(r.status, 0) << bin << "\n" << r.err;
        EXPECT_EQ(r.err.rfind(std::string(p.banner) + "\n", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("Options include: "), std::string::npos) << r.err;
    }
}

// Each installed page renders without a warning and describes every option the usage text lists.
TEST(Install, ManualPagesRenderCleanlyAndNameEveryOption) {
    const std::string &prefix = install_prefix();
    for (const Installed &p : installed) {
        std::string man = prefix + "/share/man/man1/" + p.program + ".1", out;
        EXPECT_EQ(shell("groff -man -ww -z " + shell_quote(man), out), 0) << out;
        EXPECT_EQ(out, "") << man;

        std::string page = read_file(man);
        RunResult r =
            run_program(prefix + "/bin/" + p.program, {"-help"}, shared_xvfb().display, 30);
        std::vector<std::string> options = usage_options(r.err);
        EXPECT_GT(options.size(), 10u) << r.err;
        options.push_back("-help");
        for (const std::string &o : options) {
            std::string r = roff(o);
            bool tagged = page.find("\n.B " + r + "\n") != std::string::npos ||
                          page.find("\n.BI " + r + " ") != std::string::npos ||
                          page.find("\n.BR " + r + " ") != std::string::npos;
            EXPECT_TRUE(tagged) << man << " does not describe " << o;
        }
        for (const char *section : {"SYNOPSIS", "OPTIONS", "RESOURCES", "KEYS", "EXIT STATUS",
                                    "ENVIRONMENT", "DISPLAY", "XENVIRONMENT"})
            EXPECT_NE(page.find(section), std::string::npos) << man << " lacks " << section;
    }
}

TEST(Install, DebianPackageHoldsTheProgramsAndNamesTheirLibraries) {
    std::string out;
    // cpack finds the libraries' packages with dpkg-shlibdeps, and needs file(1) to do so.
    if (shell("command -v dpkg-shlibdeps && command -v dpkg-deb && command -v file", out) != 0)
        GTEST_SKIP() << "dpkg-shlibdeps or file missing (Debian packages dpkg-dev, file)";
    std::string dir = temp_dir();
    ASSERT_EQ(shell("cd " + shell_quote(dir) + " && cpack --config " +
                        shell_quote(std::string(BINARY_DIR) + "/CPackConfig.cmake") + " -B " +
                        shell_quote(dir),
                    out),
              0)
        << out;
    glob_t g;
    ASSERT_EQ(glob((dir + "/dormivue-gl-displays_*.deb").c_str(), 0, nullptr, &g), 0) << out;
    std::string deb = g.gl_pathv[0];
    globfree(&g);

    ASSERT_EQ(shell("dpkg-deb -f " + shell_quote(deb) + " Package Maintainer Depends", out), 0)
        << out;
    EXPECT_NE(out.find("Package: dormivue-gl-displays"), std::string::npos) << out;
    EXPECT_NE(out.find("Maintainer: "), std::string::npos) << out;
    for (const char *library : {"libx11-6", "libxt6", "libxmu6", "libglu1-mesa", "libc6"})
        EXPECT_NE(out.find(library), std::string::npos) << "Depends lacks " << library << "\n"
                                                        << out;

    ASSERT_EQ(shell("dpkg-deb -c " + shell_quote(deb), out), 0) << out;
    for (const char *path : {"./usr/bin/engine", "./usr/bin/pipes", "./usr/share/man/man1/engine.1",
                             "./usr/share/man/man1/pipes.1"})
        EXPECT_NE(out.find(path), std::string::npos) << path << " missing from the package\n"
                                                     << out;
}

} // namespace
