// Test fixture: whether a running program's scenes keep to their own, seen from outside it by a
// preloaded library (tests/preload/scenecheck.cc) that writes into a folder of the test's.
#pragma once

#include <string>
#include <vector>

class SceneCheck {
  public:
    SceneCheck();
    ~SceneCheck();
    SceneCheck(const SceneCheck &) = delete;
    SceneCheck &operator=(const SceneCheck &) = delete;

    // The "NAME=value" entries that preload the library.
    std::vector<std::string> environment() const;
    // Display lists called so far; those among them that saw GL_LIGHT1 otherwise than their own
    // scene last set it; the scenes drawing now.
    unsigned long long lists() const { return count(0); }
    unsigned long long wrong() const { return count(1); }
    unsigned long long scenes() const { return count(2); }

    // A frame shown: when (monotonic seconds), and the rectangle in GL window coordinates (all
    // -1 for a swap of the whole window).
    struct Shown {
        double at;
        int x, y, width, height;
    };
    std::vector<Shown> shown() const;

  private:
    unsigned long long count(int i) const;
    std::string dir_;
};
