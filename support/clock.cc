// The monotonic clock that every wait of the programs goes by.
#include "support/clock.h"

#include <ctime>

long long monotonic_ns(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}
