// The test fixture itself: a check that fails in a forked child fails the test that forked it;
// a test whose tool is missing is skipped, or fails when CI is set.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/xtest.h"

namespace {

struct ForkedCase {
    const char *name;
    void (*fn)();
    int status;          // of the child
    const char *failure; // text of the one failure the calling test gets, or null for none
};

void passes() {
    EXPECT_EQ(2 + 2, 4);
    printf("went on\n");
}
void fails_and_returns() {
    EXPECT_EQ(2 + 2, 5) << "wrong on purpose";
    printf("went on\n");
}
void fails_fatally() {
    ASSERT_EQ(2 + 2, 5) << "fatal on purpose";
    printf("went on\n");
}
void fails_then_exits() {
    ADD_FAILURE() << "failed before its exit";
    printf("went on\n");
    exit(1);
}

TEST(Fixture, FailedCheckInAForkedChildFailsTheTest) {
    // clang-format off
    static const ForkedCase cases[] = {
        /* name                 child's function     status               failure */
        {"passes",              passes,              0,                   nullptr},
        {"fails and returns",   fails_and_returns,   forked_check_failed, "wrong on purpose"},
        {"fails fatally",       fails_fatally,       forked_check_failed, "fatal on purpose"},
        {"fails, then exits 1", fails_then_exits,    1,                   "failed before its exit"},
    };
    // clang-format on
    for (const ForkedCase &c : cases) {
        SCOPED_TRACE(c.name);
        RunResult result;
        if (c.failure) {
            EXPECT_NONFATAL_FAILURE(result = run_forked(c.fn), c.failure);
        } else {
            result = run_forked(c.fn);
        }
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(result.out, c.fn == fails_fatally ? "" : "went on\n") << c.name;
    }
}

// Test programs run with a PATH that holds no tool at all: the package tests and the desktop
// tests each say what is missing, skipped, or failed when CI is set.
TEST(Fixture, MissingToolSkipsTheTestOrFailsItWhenCiIsSet) {
    struct Suite {
        const char *program, *filter, *why;
    };
    // clang-format off
    static const Suite suites[] = {
        /* program          tests          why */
        {"test_install",   "Install.Debian*",  "dpkg-shlibdeps or file missing"},
        {"test_desktops",  "*",                "Xvfb is not installed"},
    };
    // clang-format on
    for (const Suite &s : suites)
        for (bool ci : {false, true}) {
            SCOPED_TRACE(std::string(s.program) + (ci ? " with CI set" : " without CI"));
            RunResult r = run_program(std::string(BINARY_DIR) + "/tests/" + s.program,
                                      {std::string("--gtest_filter=") + s.filter}, "", 60,
                                      {"PATH=/nonexistent", ci ? "CI=true" : "CI"});
            EXPECT_TRUE(r.exited);
            EXPECT_EQ(r.status, ci ? 1 : skipped_status) << r.out;
            EXPECT_NE(r.out.find(s.why), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("CI is set") != std::string::npos, ci) << r.out;
            EXPECT_EQ(r.out.find("[  SKIPPED ]") != std::string::npos, !ci) << r.out;
        }
}

} // namespace
