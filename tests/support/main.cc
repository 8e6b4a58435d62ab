// The main function of every test program: GoogleTest's, but a run whose tests were all skipped
// ends with skipped_status, by which ctest counts a test as skipped (tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include "scratch.h"
#include "xtest.h"

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!GTEST_FLAG_GET(list_tests)) scratch_root(); // before any test, so first at exit too
    int status = RUN_ALL_TESTS();
    const testing::UnitTest &run = *testing::UnitTest::GetInstance();
    if (status == 0 && run.skipped_test_count() > 0 && run.successful_test_count() == 0)
        return skipped_status;
    return status;
}
