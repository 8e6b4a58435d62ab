// Test fixture: private headless sway compositors, the programs on them as Wayland clients, and
// grim's pictures of their outputs.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/desktop.h"
#include "tests/support/xtest.h"

// sway refuses to run as root; run as root, the tests run it, grim and the programs as this user,
// which they make when it is not there.
extern const char wayland_test_user[];

// The environment of a program as a client of the compositor of that folder (its home and
// runtime folder, readable by the program's user) and socket: resources isolated, no DISPLAY, no
// session bus, the sanitizers' options; then env ("NAME" removes a variable, "NAME=value" sets
// one).
std::vector<std::string> compositor_client_environment(const std::string &dir,
                                                       const std::string &socket,
                                                       const std::vector<std::string> &env);

// sway 1.7 with one output of its own, torn down with everything it started when it goes:
// on the headless backend, HEADLESS-1 of `size`; or, nested, on the Wayland backend as windows
// of another sway (`parent`), with two outputs, WL-1 and WL-2, that its parent can close.
// `config` is more lines for its configuration ("output HEADLESS-1 scale 2\n"); `options`, more
// arguments of sway's ({"-D", "damage=rerender"}: every frame drawn over the whole output).
struct Sway {
    explicit Sway(const std::string &size = "1280x720", const Sway *parent = nullptr,
                  const std::string &config = "", const std::vector<std::string> &options = {});
    ~Sway();
    Sway(const Sway &) = delete;
    Sway &operator=(const Sway &) = delete;

    std::string missing; // a program the stack needs that is not installed; empty when all are
    std::string problem; // why it did not come up; empty when it runs
    uid_t uid = uid_t(-1);
    gid_t gid = gid_t(-1);
    std::string dir;    // its XDG_RUNTIME_DIR, the user's, mode 0700
    std::string socket; // the Wayland socket's name in dir ("wayland-1")
    std::unique_ptr<ProcessGroup> compositor;

    // The copy in dir, which the user can run, of the program of programs.txt of that name.
    std::string copy_of(const std::string &name) const { return dir + "/" + name; }
    // Starts a program (a path: a copy from above) with args, as the user, resources
    // isolated and no DISPLAY; connected by WAYLAND_DISPLAY unless env says otherwise ("NAME"
    // removes a variable, "NAME=value" sets one).
    std::unique_ptr<ProcessGroup> start(const std::string &program,
                                        const std::vector<std::string> &args,
                                        const std::vector<std::string> &env = {}) const;
    // The picture of an output (the only one when empty), by grim; empty when grim fails.
    Image capture(const std::string &output = "") const;
    // Runs swaymsg with args against this sway; its output, or "" when it fails.
    std::string swaymsg(const std::vector<std::string> &args) const;
    // Adds a headless output of that size (create_output): its name, "" when sway did not.
    std::string add_output(const std::string &size) const;
};

// The frames a program on a sway shows (its EGL swaps, and its copies of the back buffer into
// buffers of its own), counted by a library preloaded into it, with the size of the surface last
// shown, and the steps of pipes run with -factory 0; with forget, each swap also fills the back
// buffer with a colour of its own, as a swap that does not keep the back buffer may, and grants
// no preserved swap; with keep, the whole back buffer is kept aside at each copy, as it was then.
// Its files live in the sway's folder, and go with it.
class SwapCounter {
  public:
    explicit SwapCounter(const Sway &sway, bool forget = false, bool keep = false);
    // The same for a program on another compositor, its files in dir (which the program's user
    // can write).
    explicit SwapCounter(const std::string &dir, bool forget = false, bool keep = false);
    SwapCounter(const SwapCounter &) = delete;
    SwapCounter &operator=(const SwapCounter &) = delete;

    // The "NAME=value" entries for Sway::start that preload the library; none when it could not
    // be put where the test user can read it.
    std::vector<std::string> environment() const;
    // The swaps counted so far; 0 before the program has started.
    unsigned long long swaps() const;
    // The size in pixels of the surface last swapped, as "WIDTHxHEIGHT"; "" before a swap.
    std::string last_size() const;
    // The steps of pipes (with -factory 0: a colour set a step) so far.
    unsigned long long steps() const;
    // With keep: the back buffer at the last copy, the copies so far, and when the last was made
    // (the monotonic clock, as now_s reads it); no copies before the first.
    struct Kept {
        unsigned long long copies = 0;
        double at_s = 0;
        Image picture;
    };
    Kept kept() const;

  private:
    std::string library_, path_, kept_path_;
    bool forget_, keep_;
};

// A picture of the program's own: the output's size, its four corner pixels not sway's grey of an
// output with nothing on it (the layer surface covers the whole output), and at least `lit`
// pixels drawn on the black background.
bool covers_output(const Image &img, int width, int height, int lit = 100);
// Lit pixels (any colour of at least 64 in one channel) in the picture.
int lit_pixels(const Image &img);

// The time, in seconds, of the lines that WAYLAND_DEBUG writes, read in their order: libwayland
// stamps each with a 32-bit count of microseconds, which wraps every 71 minutes or so; the times
// read here go on rising across the wrap.
class WaylandLogClock {
  public:
    // The time of the line; false when it has no stamp.
    bool read(const std::string &line, double *seconds);

  private:
    double last_ms_ = -1, wrapped_ms_ = 0;
};
