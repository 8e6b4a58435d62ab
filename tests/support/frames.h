// Test fixture: the frames that a running program shows, counted from outside it.
#pragma once

#include <string>
#include <vector>

// A count of the calls by which a program shows a frame (glFlush, glFinish, glXSwapBuffers),
// made by a library preloaded into it; the count's file goes with the counter.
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
