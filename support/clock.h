// The monotonic clock that every wait of the programs goes by.
#pragma once

// Nanoseconds on CLOCK_MONOTONIC.
long long monotonic_ns(void);
