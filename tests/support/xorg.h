// Test fixture: a private Xorg on the dummy video driver with monitors side by side, which xrandr
// turns off and on, and GL through Xorg's own GLX module.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// One monitor as RandR 1.5 lists it (XRRGetMonitors).
struct XorgMonitor {
    std::string name; // the output's, "DUMMY0"
    int x = 0, y = 0, width = 0, height = 0;
};

// Xorg on the dummy driver, with `heads` monitors of width x height, DUMMY0 at the left and each
// next one right of the one before, in a folder of its own (a generated configuration, an
// otherwise empty configuration folder, the log), torn down with it when it goes: the server gets
// SIGTERM (then SIGKILL), and dies with this process too. Runs as whoever runs the tests; the dummy
// driver needs neither a console nor a device.
struct Xorg {
    explicit Xorg(int heads = 2, int width = 640, int height = 360);
    ~Xorg();
    Xorg(const Xorg &) = delete;
    Xorg &operator=(const Xorg &) = delete;

    std::string missing; // a program or module that is not installed; empty when all are
    std::string problem; // why it did not come up (with the end of its log); empty when it runs
    std::string display; // ":N"
    pid_t pid = -1;
    std::string dir; // the server's folder

    // Runs xrandr with args on the server; true when it succeeds (its error output in *err).
    bool xrandr(const std::vector<std::string> &args, std::string *err = nullptr) const;
    // The monitors that the server lists now, from left to right (and top to bottom); empty when
    // it cannot be asked.
    std::vector<XorgMonitor> monitors() const;
    // The root window's size now.
    void root_size(int *width, int *height) const;
    // The mode name of a head's size ("640x360").
    std::string mode() const;
    // The name of a mode of that size that add_mode makes ("800x450_added").
    static std::string mode_name(int width, int height);
    // Makes a mode of that size at 60 Hz and lets the output take it; false, with xrandr's
    // error output in *err, when it cannot.
    bool add_mode(const std::string &output, int width, int height, std::string *err) const;

  private:
    int width_, height_;
};
