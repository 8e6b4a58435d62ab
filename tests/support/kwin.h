// Test fixture: a private KWin on its virtual backend, at a fractional scale, the programs on it
// as Wayland clients, and KWin's pictures of its output.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/desktop.h"
#include "tests/support/xtest.h"

// KWin 5.27 (kwin_wayland --virtual) on a session bus of its own, with one output, Virtual-0,
// of width x height in the compositor's units at scale ("1.5"): its size in pixels is that times
// the scale, rounded. It offers the layer shell, fractional scales and viewports, and sends the
// integer scale above a fractional one as wl_output's scale. Torn down with everything it
// started when it goes. Run as this process's user.
struct KWin {
    KWin(int width, int height, const std::string &scale);
    ~KWin();
    KWin(const KWin &) = delete;
    KWin &operator=(const KWin &) = delete;

    std::string missing; // a program the stack needs that is not installed; empty when all are
    std::string problem; // why it did not come up; empty when it runs
    std::string dir;     // its HOME, XDG_RUNTIME_DIR (mode 0700) and TMPDIR
    std::string socket;  // the Wayland socket's name in dir
    std::unique_ptr<ProcessGroup> bus, compositor;

    // Starts engine or pipes (a path) with args, resources isolated and no DISPLAY, connected
    // by WAYLAND_DISPLAY; env as for Sway::start.
    std::unique_ptr<ProcessGroup> start(const std::string &program,
                                        const std::vector<std::string> &args,
                                        const std::vector<std::string> &env = {}) const;
    // The picture of the whole output at its size in pixels, asked of KWin over D-Bus; empty
    // when it fails.
    Image capture() const;
};
