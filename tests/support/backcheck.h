// Test fixture: the ways a running program shows its frames, and whether its window shows its
// back buffer, seen from outside it.
#pragma once

#include <string>
#include <vector>

#include "tests/support/backcheck-counts.h"

// A library preloaded into a program counts its glXCopySubBufferMESA calls, swaps and flushes
// and, when asked, compares the window with the back buffer after each copy; the counts' file
// goes with the checker.
class BackCheck {
  public:
    BackCheck();
    ~BackCheck();
    BackCheck(const BackCheck &) = delete;
    BackCheck &operator=(const BackCheck &) = delete;

    // The "NAME=value" entries that preload the library into a program started with them (and
    // fixedclock's, with fixed_clock, for a scene the same on every run).
    std::vector<std::string> environment(bool compare, bool fixed_clock = false) const;
    // The counts so far; all 0 before the program has started.
    BackCheckCounts counts() const;

  private:
    std::string dir_, path_;
};
