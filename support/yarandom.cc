// The shared additive lagged-Fibonacci generator: 55 words of state, lags 55 and 35.
#include "support/yarandom.h"

#include <sys/time.h>
#include <unistd.h>

// clang-format off
// Initial state words, five to a row (words 0-4, 5-9, ...); indices 0 until seeded.
YaRandomState ya_state = {
    {0xEB80F366, 0x44068241, 0x93D35ED5, 0xA1623C12, 0x11DD8632,
     0xFDE1FA5F, 0xFA230E48, 0x72E85B10, 0x9827F166, 0x798E2CF6,
     0x67AF5F1B, 0x8EBD32DA, 0x9DAE0C62, 0x227AACF2, 0x43D712BD,
     0x393DBDC8, 0x48A57D69, 0x13C8B554, 0x0826C09B, 0x51CAB3A6,
     0x38BBE4DF, 0x36654B51, 0x61D2C494, 0xD66D3CC5, 0x9B8B807E,
     0x146C649C, 0x6ABD2A23, 0xB7C85386, 0x078AF698, 0x2BD8445A,
     0x515A1D09, 0x05427279, 0x07574CBF, 0x813AFF7E, 0xAFD7C584,
     0x3E6E77DD, 0x6EF15ABD, 0x7DB73821, 0x350CD865, 0x8DF9C8A7,
     0x65FF2FAB, 0x171EA6DB, 0xE199FDD0, 0xC0C12FDC, 0x5FD61830,
     0xF0E95360, 0x3AB5221F, 0xA3D37853, 0x3201D676, 0x4159F6D6,
     0x6ED088D0, 0x7404435D, 0x72358B50, 0xD935D20C, 0x7C2770D3},
    0, 0};
// clang-format on

constexpr int kWords = 55, kLag = 20;

void ya_rand_init(uint32_t seed) {
    if (seed == 0) {
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        // Unsigned arithmetic wraps, so overflow here and in the mixing below is well defined.
        seed =
            uint32_t(tv.tv_sec) * 999u + uint32_t(tv.tv_usec) * 1001u + uint32_t(getpid()) * 1003u;
    }
    uint32_t *a = ya_state.a;
    // The seed is added to the present words, so a given seed repeats a sequence only from the
    // same starting state.
    a[0] += seed;
    for (int i = 1; i < kWords; i++) {
        // Each step mixes in the word just changed, so the seed spreads through the whole table.
        seed = a[i - 1] * 1001u + seed * 999u;
        a[i] += seed;
    }
    ya_state.i1 = int(a[0] % kWords);
    // For example, i1 = 40 gives i2 = 60 % 55 = 5.
    ya_state.i2 = (ya_state.i1 + kLag) % kWords;
}

uint32_t ya_random(void) {
    // Word i1 was last written 55 calls ago and word i2, 20 places ahead, 35 calls ago.
    uint32_t r = ya_state.a[ya_state.i1] + ya_state.a[ya_state.i2];
    ya_state.a[ya_state.i1] = r;
    // Each index wraps separately, which keeps them 20 apart around the ring.
    if (++ya_state.i1 == kWords) ya_state.i1 = 0;
    if (++ya_state.i2 == kWords) ya_state.i2 = 0;
    return r;
}
