// Test fixture: the frames that a running program shows, counted from outside it.
#include "frames.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "xtest.h"

FrameCounter::FrameCounter() : dir_(temp_dir()), path_(dir_ + "/count") {}

FrameCounter::~FrameCounter() {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
}

std::vector<std::string> FrameCounter::environment() const {
    // A program built with AddressSanitizer wants its runtime first of all libraries; this
    // library needs nothing of it.
    const char *asan = getenv("ASAN_OPTIONS");
    std::string options = asan && *asan ? std::string(asan) + ":" : "";
    return {"LD_PRELOAD=" FRAMECOUNT_LIB, "FRAMECOUNT_FILE=" + path_,
            "ASAN_OPTIONS=" + options + "verify_asan_link_order=0"};
}

unsigned long long FrameCounter::shown() const {
    std::string bytes = read_file(path_);
    uint64_t n = 0;
    if (bytes.size() >= sizeof n) memcpy(&n, bytes.data(), sizeof n);
    return n;
}
