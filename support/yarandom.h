// The shared additive lagged-Fibonacci random-number generator.
#pragma once

#include <cstdint>

void ya_rand_init(uint32_t seed); // 0: seed from the clock and the process id
uint32_t ya_random(void);

// The generator's state, exposed so that tests can set and inspect it.
struct YaRandomState {
    uint32_t a[55];
    int i1, i2;
};
extern YaRandomState ya_state;
