// The shared random-number generator's seeding and draws, and the plain sleep.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <vector>

#include "support/usleep.h"
#include "support/yarandom.h"

// The state before any seeding (constant-initialised, so copied before any test runs).
static const YaRandomState initial_state = ya_state;

class Random : public ::testing::Test {
  protected:
    void SetUp() override { ya_state = initial_state; }
};

TEST_F(Random, SeedOneFromInitialTable) {
    ya_rand_init(1);
    EXPECT_EQ(ya_state.a[0], 0xEB80F367u);
    EXPECT_EQ(ya_state.i1, 24);
    EXPECT_EQ(ya_state.i2, 44);
    // clang-format off
    // The first draws after seeding.
    const uint32_t first[] = {0x0C675577, 0xF2C69AAA, 0x8389A3FE};
    // clang-format on
    for (uint32_t want : first)
        EXPECT_EQ(ya_random(), want);
}

TEST_F(Random, SeedingMixesIntoTheState) {
    ya_rand_init(1);
    ya_rand_init(1);
    EXPECT_EQ(ya_state.a[0], 0xEB80F368u);
    EXPECT_EQ(ya_state.i2, (ya_state.i1 + 20) % 55);
    ya_rand_init(0);
    EXPECT_EQ(ya_state.i2, (ya_state.i1 + 20) % 55);
}

TEST_F(Random, IndicesWrapIndependently) {
    ya_state.i1 = 54;
    ya_state.i2 = 19;
    uint32_t want = ya_state.a[54] + ya_state.a[19];
    EXPECT_EQ(ya_random(), want);
    EXPECT_EQ(ya_state.a[54], want);
    EXPECT_EQ(ya_state.i1, 0);
    EXPECT_EQ(ya_state.i2, 20);
}

// After the first 55 draws each value is the sum of those drawn 55 and 35 draws earlier.
TEST_F(Random, LaggedFibonacci) {
    ya_rand_init(12345);
    std::vector<uint32_t> drawn;
    for (int i = 0; i < 300; i++)
        drawn.push_back(ya_random());
    for (size_t i = 55; i < drawn.size(); i++)
        ASSERT_EQ(drawn[i], uint32_t(drawn[i - 55] + drawn[i - 35])) << i;
}

static double seconds_now() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec + tv.tv_usec * 1e-6;
}

// The wait is split into seconds and microseconds; a microsecond field of a million or more
// would make select() fail at once, so waiting the whole time shows the split is right.
TEST(Sleep, WaitsAtLeastTheTimeGiven) {
    kalimo_usleep(0);
    // clang-format off
    // Microseconds to wait.
    const unsigned long waits[] = {250000, 1200000};
    // clang-format on
    for (unsigned long usecs : waits) {
        double start = seconds_now();
        kalimo_usleep(usecs);
        EXPECT_GE(seconds_now() - start, usecs * 1e-6 - 0.002) << usecs;
    }
}
