// Test fixture: the preloaded scene check's folder, and what it holds.
#include "scenecheck.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "xtest.h"

SceneCheck::SceneCheck() : dir_(temp_dir()) {}

// rmdir removes only an empty directory, so both files go first; unlinking one that was never
// written does no harm.
SceneCheck::~SceneCheck() {
    unlink((dir_ + "/counts").c_str());
    unlink((dir_ + "/shown").c_str());
    rmdir(dir_.c_str());
}

std::vector<std::string> SceneCheck::environment() const {
    const char *asan = getenv("ASAN_OPTIONS");
    // Options already set are kept in front: "a=1" becomes "a=1:verify_asan_link_order=0".
    std::string options = asan && *asan ? std::string(asan) + ":" : "";
    return {"LD_PRELOAD=" SCENECHECK_LIB, "SCENECHECK_DIR=" + dir_,
            "ASAN_OPTIONS=" + options + "verify_asan_link_order=0"};
}

unsigned long long SceneCheck::count(int i) const {
    std::string bytes = read_file(dir_ + "/counts");
    // The file is three 64-bit numbers, 24 bytes; a missing or shorter one counts as zeros. i must
    // be 0 to 2.
    uint64_t n[3] = {0, 0, 0};
    if (bytes.size() >= sizeof n) memcpy(n, bytes.data(), sizeof n);
    return n[i];
}

std::vector<SceneCheck::Shown> SceneCheck::shown() const {
    std::vector<Shown> all;
    std::istringstream in(read_file(dir_ + "/shown"));
    long long ns;
    Shown s;
    // Reading stops at the first line that lacks a field.
    while (in >> ns >> s.x >> s.y >> s.width >> s.height) {
        s.at = ns * 1e-9;
        all.push_back(s);
    }
    return all;
}
