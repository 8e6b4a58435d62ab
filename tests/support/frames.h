// Test fixture: the frames that a running program shows and the GL contexts it makes, counted
// from outside it.
#pragma once

#include <string>
#include <vector>

// A count of the calls by which a program shows a frame (glFlush, glFinish, glXSwapBuffers,
// glXCopySubBufferMESA), made by a library preloaded into it; the count's file goes with the
// counter.
class FrameCounter {
  public:
    FrameCounter();
    ~FrameCounter();
    FrameCounter(const FrameCounter &) = delete;
    FrameCounter &operator=(const FrameCounter &) = delete;

    // The "NAME=value" entries that preload the library into a program started with them.
    std::vector<std::string> environment() const;
    // The calls counted so far; 0 before the program has started.
    unsigned long long shown() const;

  private:
    std::string dir_, path_;
};

// The GL contexts a program makes, counted by a library preloaded into it. Its files go in a
// folder of its own, or in the one given (where another user's program can read them: a
// Sway's), and go with the counter.
class ContextCounter {
  public:
    explicit ContextCounter(const std::string &dir = "");
    ~ContextCounter();
    ContextCounter(const ContextCounter &) = delete;
    ContextCounter &operator=(const ContextCounter &) = delete;

    // The "NAME=value" entries that preload the library; none when it could not be put in place.
    std::vector<std::string> environment() const;
    // Contexts made in all, and the most alive at one time; 0 before the program has started.
    unsigned long long made() const { return count(0); }
    unsigned long long most_at_once() const { return count(2); }

  private:
    unsigned long long count(int i) const;
    bool own_dir_;
    std::string dir_, library_, path_;
};
