// Test fixture: the frames that a running program shows and the GL contexts it makes, counted
// from outside it.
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

ContextCounter::ContextCounter(const std::string &dir)
    : own_dir_(dir.empty()), dir_(own_dir_ ? temp_dir() : dir), library_(GLCONTEXTS_LIB),
      path_(dir_ + "/contexts") {
    if (own_dir_) return;
    // A copy where the program's user can read it.
    std::string copy = dir_ + "/libglcontexts.so";
    library_ = copy_file(library_, copy, 0755) ? copy : "";
}

ContextCounter::~ContextCounter() {
    unlink(path_.c_str());
    if (own_dir_) rmdir(dir_.c_str());
}

std::vector<std::string> ContextCounter::environment() const {
    if (library_.empty()) return {};
    const char *asan = getenv("ASAN_OPTIONS");
    std::string options = asan && *asan ? std::string(asan) + ":" : "";
    return {"LD_PRELOAD=" + library_, "GLCONTEXTS_FILE=" + path_,
            "ASAN_OPTIONS=" + options + "verify_asan_link_order=0"};
}

unsigned long long ContextCounter::count(int i) const {
    std::string bytes = read_file(path_);
    uint64_t n[3] = {0, 0, 0};
    if (bytes.size() >= sizeof n) memcpy(n, bytes.data(), sizeof n);
    return n[i];
}
