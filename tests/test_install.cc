// The install tree, its manual pages, and the Debian package of cpack with its documents and lint.
#include <gtest/gtest.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/programs.h"
#include "tests/support/xtest.h"

namespace {

// The sanitizer build is made without Debian's build flags (cmake/install.cmake): its programs
// are not hardened, and the plain build checks that its programs are.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitizer_build = true;
#else
constexpr bool sanitizer_build = false;
#endif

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

// One package for the whole test program, made by cpack into a directory of its own; empty
// when cpack made none.
const std::string &debian_package() {
    static std::string deb;
    static bool tried = false;
    if (tried) return deb;
    tried = true;
    std::string dir = temp_dir(), out;
    int st = shell("cd " + shell_quote(dir) + " && cpack --config " +
                       shell_quote(std::string(BINARY_DIR) + "/CPackConfig.cmake") + " -B " +
                       shell_quote(dir),
                   out);
    EXPECT_EQ(st, 0) << out;
    glob_t g;
    if (glob((dir + "/dormivue-gl-displays_*.deb").c_str(), 0, nullptr, &g) == 0) {
        deb = g.gl_pathv[0];
        globfree(&g);
    }
    EXPECT_NE(deb, "") << out;
    return deb;
}

// cpack finds the libraries' packages with dpkg-shlibdeps, and needs file(1) to do so.
bool have_package_tools() {
    std::string out;
    return shell("command -v dpkg-shlibdeps && command -v dpkg-deb && command -v file", out) == 0;
}

// A gzip-compressed file, uncompressed.
std::string gunzip(const std::string &path) {
    std::string out;
    EXPECT_EQ(shell("gzip -dc " + shell_quote(path), out), 0) << path << "\n" << out;
    return out;
}

// The words of a roff line, split at blanks, quotes and commas.
std::vector<std::string> words_of(const std::string &line) {
    std::vector<std::string> words;
    std::string word;
    for (size_t i = 0; i <= line.size(); i++) {
        char c = i < line.size() ? line[i] : ' ';
        if (c == ' ' || c == '"' || c == ',') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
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

TEST(Install, TreeHoldsTheProgramsAndTheirManualPages) {
    const std::string &prefix = install_prefix();
    for (const Program &p : program_table) {
        std::string bin = prefix + "/bin/" + p.name;
        std::string man = prefix + "/share/man/man1/" + p.name + ".1.gz";
        EXPECT_TRUE(is_file(bin, true)) << bin;
        EXPECT_TRUE(is_file(man, false)) << man;
        RunResult r = run_program(bin, {"-help"}, shared_xvfb().display, 30);
        EXPECT_TRUE(r.exited) << bin;
        EXPECT_EQ(r.status, 0) << bin << "\n" << r.err;
        EXPECT_EQ(r.err.rfind(std::string(p.title) + "\n", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("Options include: "), std::string::npos) << r.err;
    }
}

// Each installed page is its source compressed, renders without a warning, describes every
// option the usage text lists and names every environment variable the programs read.
TEST(Install, ManualPagesRenderCleanlyAndNameEveryOption) {
    const std::string &prefix = install_prefix();
    for (const Program &p : program_table) {
        std::string man = prefix + "/share/man/man1/" + p.name + ".1.gz", out;
        EXPECT_EQ(shell("gzip -dc " + shell_quote(man) + " | groff -man -ww -z", out), 0) << out;
        EXPECT_EQ(out, "") << man;

        std::string page = gunzip(man);
        EXPECT_TRUE(page == read_file(std::string(SOURCE_DIR) + "/man/" + p.name + ".1"))
            << man << " is not its source man/" << p.name << ".1";
        RunResult r = run_program(prefix + "/bin/" + p.name, {"-help"}, shared_xvfb().display, 30);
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
                                    "ENVIRONMENT", "FILES", "DIAGNOSTICS"})
            EXPECT_NE(page.find("\n.SH " + std::string(section) + "\n"), std::string::npos)
                << man << " lacks " << section;
        // What Xlib, Xau and Xt read from the environment, each a word of a bold tag line there.
        size_t env = page.find("\n.SH ENVIRONMENT\n");
        std::vector<std::string> tag_words;
        for (const std::string &line :
             lines_of(page.substr(env + 1, page.find("\n.SH ", env + 1) - env)))
            if (line.rfind(".B ", 0) == 0 || line.rfind(".BR ", 0) == 0)
                for (const std::string &w : words_of(line))
                    tag_words.push_back(w);
        for (const char *variable :
             {"DISPLAY", "XAUTHORITY", "HOME", "XENVIRONMENT", "XAPPLRESDIR", "XUSERFILESEARCHPATH",
              "XFILESEARCHPATH", "RESOURCE_NAME", "LANG", "XCMSDB", "XLIB_SKIP_ARGB_VISUALS"})
            EXPECT_TRUE(std::find(tag_words.begin(), tag_words.end(), variable) != tag_words.end())
                << man << ": ENVIRONMENT does not name " << variable;
    }
}

TEST(Install, DebianPackageHoldsTheProgramsAndNamesTheirLibraries) {
    if (!have_package_tools())
        return missing_tool("dpkg-shlibdeps or file missing (Debian packages dpkg-dev, file)");
    const std::string &deb = debian_package();
    ASSERT_NE(deb, "");
    std::string out;
    ASSERT_EQ(shell("dpkg-deb -f " + shell_quote(deb) + " Package Maintainer Depends", out), 0)
        << out;
    EXPECT_NE(out.find("Package: dormivue-gl-displays"), std::string::npos) << out;
    EXPECT_NE(out.find("Maintainer: "), std::string::npos) << out;
    for (const char *library : {"libx11-6", "libxt6", "libxmu6", "libglu1-mesa", "libc6"})
        EXPECT_NE(out.find(library), std::string::npos) << "Depends lacks " << library << "\n"
                                                        << out;

    ASSERT_EQ(shell("dpkg-deb -c " + shell_quote(deb), out), 0) << out;
    std::vector<std::string> paths = {"./usr/share/doc/dormivue-gl-displays/copyright",
                                      "./usr/share/doc/dormivue-gl-displays/changelog.gz"};
    for (const Program &p : program_table) {
        paths.push_back("./usr/bin/" + std::string(p.name));
        paths.push_back("./usr/share/man/man1/" + std::string(p.name) + ".1.gz");
    }
    for (const std::string &path : paths)
        EXPECT_NE(out.find(path), std::string::npos) << path << " missing from the package\n"
                                                     << out;
}

// The copyright file carries LICENSE word for word, and the changelog every version of NEWS.md,
// the newest first and as the package's own version.
TEST(Install, DebianPackageCopyrightIsTheLicenceAndChangelogTheNews) {
    if (!have_package_tools())
        return missing_tool("dpkg-shlibdeps or file missing (Debian packages dpkg-dev, file)");
    const std::string &deb = debian_package();
    ASSERT_NE(deb, "");
    std::string dir = temp_dir(), out;
    ASSERT_EQ(shell("dpkg-deb -x " + shell_quote(deb) + " " + shell_quote(dir), out), 0) << out;
    const std::string doc = dir + "/usr/share/doc/dormivue-gl-displays/";

    std::string copyright = read_file(doc + "copyright");
    EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/"
                              "copyright-format/1.0/\n",
                              0),
              0u)
        << copyright;
    EXPECT_NE(copyright.find("\nCopyright: 2026 the Dormivue GL displays authors\n"),
              std::string::npos)
        << copyright;
    EXPECT_NE(copyright.find("the file LICENSE at the root"), std::string::npos) << copyright;
    std::string license = read_file(std::string(SOURCE_DIR) + "/LICENSE"), text;
    for (const std::string &line : lines_of(license.substr(license.find("\n\nPermission") + 2)))
        text += line.empty() ? " .\n" : " " + line + "\n";
    EXPECT_NE(copyright.find("\nLicense: Expat\n" + text), std::string::npos) << copyright;

    std::string changelog = gunzip(doc + "changelog.gz");
    size_t at = 0;
    for (const std::string &line : lines_of(read_file(std::string(SOURCE_DIR) + "/NEWS.md"))) {
        if (line.rfind("## ", 0) != 0) continue;
        std::string version = line.substr(3, line.find(' ', 3) - 3);
        at = changelog.find("dormivue-gl-displays (" + version + ") ", at);
        EXPECT_NE(at, std::string::npos) << "changelog lacks " << version << "\n" << changelog;
    }
    // Read as Debian's tools read it, the newest entry is the package's version.
    ASSERT_EQ(shell("dpkg-deb -f " + shell_quote(deb) + " Version", out), 0) << out;
    std::string version = out;
    EXPECT_EQ(shell("gzip -dc " + shell_quote(doc + "changelog.gz") + " >" +
                        shell_quote(dir + "/changelog") + " && dpkg-parsechangelog -l " +
                        shell_quote(dir + "/changelog") + " -S Version",
                    out),
              0);
    EXPECT_EQ(out, version);
}

// Debian's own checker finds no error and no warning in the package, and, at -I, no sign of
// a program built without Debian's hardening.
TEST(Install, DebianPackagePassesLintian) {
    if (!have_package_tools())
        return missing_tool("dpkg-shlibdeps or file missing (Debian packages dpkg-dev, file)");
    std::string out;
    if (shell("command -v lintian", out) != 0)
        return missing_tool("lintian missing (Debian package lintian; scripts/test installs it)");
    const std::string &deb = debian_package();
    ASSERT_NE(deb, "");
    int st = shell("lintian -I --fail-on error,warning " + shell_quote(deb), out);
    std::string faults;
    for (const std::string &line : lines_of(out))
        if (line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0 ||
            (!sanitizer_build && line.find(": hardening-") != std::string::npos))
            faults += line + "\n";
    EXPECT_EQ(faults, "");
    EXPECT_EQ(st, 0) << out;
}

// Each packaged program has what Debian's build flags give: position-independent code, the
// stack protector, fortified functions, read-only relocations and immediate binding.
TEST(Install, DebianPackageProgramsAreHardened) {
    if (!have_package_tools())
        return missing_tool("dpkg-shlibdeps or file missing (Debian packages dpkg-dev, file)");
    std::string out;
    if (shell("command -v hardening-check", out) != 0)
        return missing_tool("hardening-check missing (Debian package devscripts)");
    if (sanitizer_build)
        GTEST_SKIP() << "the sanitizer build is made without Debian's build flags (the plain "
                        "build checks them)";
    const std::string &deb = debian_package();
    ASSERT_NE(deb, "");
    std::string dir = temp_dir();
    ASSERT_EQ(shell("dpkg-deb -x " + shell_quote(deb) + " " + shell_quote(dir), out), 0) << out;
    for (const Program &p : program_table) {
        std::string bin = dir + "/usr/bin/" + p.name;
        shell("hardening-check " + shell_quote(bin), out);
        for (const char *feature :
             {"Position Independent Executable", "Stack protected", "Fortify Source functions",
              "Read-only relocations", "Immediate binding"})
            EXPECT_NE(out.find(std::string(" ") + feature + ": yes"), std::string::npos)
                << p.name << ": " << feature << "\n"
                << out;
    }
}

} // namespace
