// The test fixture itself: a check that fails in a forked child fails the test that forked it.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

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

} // namespace
