// Test fixture: the ways a running program shows its frames, and whether its window shows its
// back buffer, seen from outside it.
#include "tests/support/backcheck.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "tests/support/xtest.h"

BackCheck::BackCheck() : dir_(temp_dir()), path_(dir_ + "/counts") {}

BackCheck::~BackCheck() {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
}

std::vector<std::string> BackCheck::environment(bool compare, bool fixed_clock) const {
    // A program built with AddressSanitizer wants its runtime first of all libraries; these
    // libraries need nothing of it.
    const char *asan = getenv("ASAN_OPTIONS");
    std::string options = asan && *asan ? std::string(asan) + ":" : "";
    std::string preload = BACKCHECK_LIB;
    if (fixed_clock) preload += ":" FIXEDCLOCK_LIB;
    return {"LD_PRELOAD=" + preload, "BACKCHECK_FILE=" + path_,
            std::string("BACKCHECK_COMPARE=") + (compare ? "1" : ""),
            "ASAN_OPTIONS=" + options + "verify_asan_link_order=0"};
}

BackCheckCounts BackCheck::counts() const {
    std::string bytes = read_file(path_);
    BackCheckCounts n = {};
    if (bytes.size() >= sizeof n) memcpy(&n, bytes.data(), sizeof n);
    return n;
}
