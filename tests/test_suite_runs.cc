// The suite's own bookkeeping, seen from ctest runs of the fixture programs (tests/fixtures/): a
// failed test counts as failed whatever it prints.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

} // namespace
