// Test fixture: the counts that the preloaded back-buffer check keeps in its file.
#pragma once

#include <cstdint>

struct BackCheckCounts {
    uint64_t copies;         // glXCopySubBufferMESA calls: rectangles of the back buffer shown
    uint64_t swaps;          // glXSwapBuffers calls
    uint64_t flushes;        // glFlush and glFinish calls
    uint64_t compared;       // copies after which the window was compared with the back buffer
    uint64_t unequal;        // ... and found to differ
    uint64_t first_unequal;  // the number of the first such comparison, from 1
    uint64_t most_differing; // the most pixels that differed after one copy
};
