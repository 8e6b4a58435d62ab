// Test fixture: private headless sway compositors, the programs on them as Wayland clients, and
// grim's pictures of their outputs.
#include "sway.h"
#include "programs.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

const char wayland_test_user[] = "kalimo-test";

// The test user's ids, the user made first when it is missing; under a lock (on the password
// file, which useradd replaces: a test that waited on the old one finds the user made), since
// the tests run side by side. Not root: this process's own.
static bool test_user(uid_t *uid, gid_t *gid, std::string *problem) {
    if (geteuid() != 0) {
        *uid = getuid();
        *gid = getgid();
        return true;
    }
    int lock = open("/etc/passwd", O_RDONLY | O_CLOEXEC);
    if (lock >= 0) flock(lock, LOCK_EX);
    const passwd *pw = getpwnam(wayland_test_user);
    if (!pw) {
        std::string cmd = std::string("useradd --system --no-create-home --home-dir /nonexistent "
                                      "--shell /usr/sbin/nologin ") +
                          wayland_test_user + " 2>&1";
        if (system(cmd.c_str()) != 0) *problem = "useradd " + std::string(wayland_test_user);
        pw = getpwnam(wayland_test_user);
    }
    if (pw) *uid = pw->pw_uid, *gid = pw->pw_gid;
    // Closing the descriptor releases the lock; O_CLOEXEC kept useradd from inheriting it.
    if (lock >= 0) close(lock);
    if (!pw && problem->empty()) *problem = "no user " + std::string(wayland_test_user);
    return pw != nullptr;
}

// A name in dir that begins with prefix and does not end in suffix_not (when that is not empty);
// "" if none.
static std::string entry_named(const std::string &dir, const std::string &prefix,
                               const std::string &suffix_not) {
    // When several names match, the last one readdir gives is returned, in no set order.
    std::string found;
    DIR *d = opendir(dir.c_str());
    if (!d) return found;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        // The length is compared before the subtraction, which would wrap around for a name
        // shorter than the suffix. With ".lock" excluded, "wayland-1" is found and
        // "wayland-1.lock" is not.
        bool excluded =
            !suffix_not.empty() && name.size() >= suffix_not.size() &&
            name.compare(name.size() - suffix_not.size(), suffix_not.size(), suffix_not) == 0;
        if (name.compare(0, prefix.size(), prefix) == 0 && !excluded) found = name;
    }
    closedir(d);
    return found;
}

// A file the user may read in dir, for each file that the sanitizers' options name; the options
// with those paths put in.
static std::string options_for_user(const std::string &dir, const char *variable) {
    const char *value = getenv(variable);
    std::string options = value ? value : "";
    const std::string key = "suppressions=";
    size_t at = options.find(key);
    if (at == std::string::npos) return options;
    // For "suppressions=/a/b.supp:x=1", from is 13 and to is 22, which gives "/a/b.supp". Without
    // a colon after it, the path runs to the end of the options.
    size_t from = at + key.size(), to = options.find(':', from);
    std::string path = options.substr(from, to == std::string::npos ? to : to - from);
    // The variable's name is part of the file's name, so the copies for ASAN_OPTIONS and
    // UBSAN_OPTIONS do not overwrite each other.
    std::string copy = dir + "/" + variable + ".supp";
    if (!copy_file(path, copy, 0644)) return options;
    return options.replace(from, path.size(), copy);
}

Sway::Sway(const std::string &size, const Sway *parent, const std::string &config_lines,
           const std::vector<std::string> &options) {
    for (const char *program : {"sway", "swaymsg", "grim"})
        if (missing.empty() && find_on_path(program).empty()) missing = program;
    // An early return leaves compositor null and says why in missing or problem, so a test looks
    // at both before it uses the rest.
    if (!missing.empty()) return;
    if (!test_user(&uid, &gid, &problem)) return;
    dir = temp_dir();
    // The compositor runs as uid and makes its sockets in this directory, so it must own it.
    if (chown(dir.c_str(), uid, gid) != 0) {
        problem = "cannot give " + dir + " to the test user";
        return;
    }
    std::string config = dir + "/config";
    FILE *f = fopen(config.c_str(), "w");
    if (f) {
        // size applies only to a headless compositor. A nested one has outputs of other names,
        // WL-1 and WL-2, and its size is not used here.
        if (!parent) fprintf(f, "output HEADLESS-1 resolution %s\n", size.c_str());
        fprintf(f, "xwayland disable\n%s", config_lines.c_str());
        fclose(f);
    }
    bool copied = f;
    // Each program is copied to where the test user can run it. After one failure, or when the
    // config could not be opened, the && skips the remaining copies.
    for (const Program &p : program_table)
        copied = copied && copy_file(p.path, copy_of(p.name), 0755);
    if (!copied) {
        problem = "cannot write into " + dir;
        return;
    }
    // Pixman renders in software, so no GPU is needed, and WLR_LIBINPUT_NO_DEVICES lets wlroots
    // start without input devices. A bare name stands for a variable the compositor is to run
    // without, so that nothing of the caller's own session reaches it.
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + dir,
                                    "HOME=" + dir,
                                    "XDG_CONFIG_HOME=" + dir,
                                    "WLR_LIBINPUT_NO_DEVICES=1",
                                    "WLR_RENDERER=pixman",
                                    "TMPDIR=" + dir,
                                    "DISPLAY",
                                    "WAYLAND_SOCKET",
                                    "SWAYSOCK",
                                    "I3SOCK"};
    if (parent) {
        env.push_back("WLR_BACKENDS=wayland");
        env.push_back("WLR_WL_OUTPUTS=2");
        // The full path is needed: a bare socket name would be looked up in XDG_RUNTIME_DIR, which
        // is this compositor's directory and not the parent's. The parent must be up already, with
        // its socket known.
        env.push_back("WAYLAND_DISPLAY=" + parent->dir + "/" + parent->socket);
    } else {
        env.push_back("WLR_BACKENDS=headless");
        env.push_back("WAYLAND_DISPLAY");
    }
    std::vector<std::string> argv = {"sway", "-c", config};
    argv.insert(argv.end(), options.begin(), options.end());
    compositor = std::make_unique<ProcessGroup>(argv, env, uid, gid);
    std::string outputs;
    // A compositor that has died ends the wait at once with true, which is why alive is asked
    // again below. Otherwise both sockets must exist before swaymsg can ask for the outputs, and
    // up means that the output is listed: for a nested one WL-2, the second of its two.
    bool up = poll_until(
        [&] {
            if (!compositor->alive()) return true;
            socket = entry_named(dir, "wayland-", ".lock");
            if (socket.empty() || entry_named(dir, "sway-ipc.", "").empty()) return false;
            outputs = swaymsg({"-t", "get_outputs"});
            return outputs.find(parent ? "\"WL-2\"" : "\"HEADLESS-1\"") != std::string::npos;
        },
        20);
    if (!up || !compositor->alive()) problem = "sway did not come up:\n" + compositor->err();
}

Sway::~Sway() {
    // The compositor is stopped before its directory, which holds its sockets, is removed. dir is
    // empty when the constructor returned before making it.
    compositor.reset();
    if (!dir.empty() && system(("rm -rf '" + dir + "'").c_str()) != 0) return;
}

std::vector<std::string> compositor_client_environment(const std::string &dir,
                                                       const std::string &socket,
                                                       const std::vector<std::string> &env) {
    std::vector<std::string> all = {"HOME=" + dir,
                                    "XFILESEARCHPATH=/nonexistent/%N",
                                    "XUSERFILESEARCHPATH=/nonexistent/%N",
                                    "XENVIRONMENT",
                                    "XAPPLRESDIR",
                                    "RESOURCE_NAME",
                                    "DISPLAY",
                                    "WAYLAND_SOCKET",
                                    "DBUS_SESSION_BUS_ADDRESS",
                                    "XDG_RUNTIME_DIR=" + dir,
                                    "TMPDIR=" + dir,
                                    "WAYLAND_DISPLAY=" + socket};
    // A program built with AddressSanitizer wants its runtime first of all libraries; a
    // preloaded test library needs nothing of it.
    bool preloads = std::any_of(env.begin(), env.end(), [](const std::string &e) {
        // 11 is the length of "LD_PRELOAD=".
        return e.compare(0, 11, "LD_PRELOAD=") == 0;
    });
    // A variable the test does not have is left out, except ASAN_OPTIONS when a library is
    // preloaded: the link order check must then be let go even if no other option is set.
    for (const char *variable : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (getenv(variable) || (preloads && variable == std::string("ASAN_OPTIONS"))) {
            // The suppressions file is copied into dir and the option pointed at the copy, since
            // the program runs as a user who may not be able to read the original.
            std::string options = options_for_user(dir, variable);
            if (preloads && variable == std::string("ASAN_OPTIONS"))
                options += std::string(options.empty() ? "" : ":") + "verify_asan_link_order=0";
            all.push_back(std::string(variable) + "=" + options);
        }
    // A preload's own ASAN_OPTIONS (the test's, with the link order let go) would name the
    // sanitizers' files where the user may not read them: the one above stands for it.
    for (const std::string &e : env)
        if (e.compare(0, 13, "ASAN_OPTIONS=") != 0) all.push_back(e);
    return all;
}

std::unique_ptr<ProcessGroup> Sway::start(const std::string &program,
                                          const std::vector<std::string> &args,
                                          const std::vector<std::string> &env) const {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    // Runs under the same ids as the compositor, whose socket and directory it uses.
    return std::make_unique<ProcessGroup>(argv, compositor_client_environment(dir, socket, env),
                                          uid, gid);
}

Image Sway::capture(const std::string &output) const {
    // The counter is shared by all compositors of the process, so no two captures in it use the
    // same file name.
    static int serial = 0;
    std::string path = dir + "/capture-" + std::to_string(++serial) + ".png";
    std::vector<std::string> argv = {"grim"};
    // Without -o, grim takes all outputs in one picture.
    if (!output.empty()) argv.insert(argv.end(), {"-o", output});
    argv.push_back(path);
    ProcessGroup grim(argv, {"XDG_RUNTIME_DIR=" + dir, "WAYLAND_DISPLAY=" + socket}, uid, gid);
    RunResult r = grim.finish(20);
    // The picture is read before its file is removed; when grim fails the result is an empty
    // Image.
    Image img = r.status == 0 ? read_image(path) : Image();
    unlink(path.c_str());
    return img;
}

// Returns "" when there is no IPC socket, when swaymsg fails and when it prints nothing. Callers
// such as add_output take all three as failure.
std::string Sway::swaymsg(const std::vector<std::string> &args) const {
    std::string ipc = entry_named(dir, "sway-ipc.", "");
    if (ipc.empty()) return "";
    // The socket is named outright with -s, so the command reaches this compositor whatever
    // SWAYSOCK says.
    std::vector<std::string> argv = {"swaymsg", "-s", dir + "/" + ipc};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessGroup run(argv, {}, uid, gid);
    RunResult r = run.finish(20);
    return r.status == 0 ? r.out : "";
}

// The names of the outputs in sway's list of them.
static std::vector<std::string> output_names(const std::string &outputs) {
    std::vector<std::string> names;
    // The text is searched, not parsed as JSON, so the key must be spelled just so, with one space
    // after the colon. A name that is null has no opening quote and is passed over.
    const std::string key = "\"name\": \"";
    for (size_t at = outputs.find(key); at != std::string::npos; at = outputs.find(key, at)) {
        // Moves past the key to the first letter of the name. This also makes the next search
        // begin further on, without which the loop would find the same key for ever.
        at += key.size();
        names.push_back(outputs.substr(at, outputs.find('"', at) - at));
    }
    return names;
}

std::string Sway::add_output(const std::string &size) const {
    // The new output is recognised as the name that was not listed before, so this list must be
    // taken before create_output.
    std::vector<std::string> before = output_names(swaymsg({"-t", "get_outputs"}));
    if (swaymsg({"create_output"}).empty()) return "";
    std::string name;
    poll_until(
        [&] {
            for (const std::string &n : output_names(swaymsg({"-t", "get_outputs"})))
                if (std::find(before.begin(), before.end(), n) == before.end()) name = n;
            return !name.empty();
        },
        10);
    // The resolution is set only once the output is listed, because the command addresses it by
    // name.
    if (name.empty() || swaymsg({"output", name, "resolution", size}).empty()) return "";
    return name;
}

SwapCounter::SwapCounter(const Sway &sway, bool forget, bool keep)
    : SwapCounter(sway.dir, forget, keep) {}

SwapCounter::SwapCounter(const std::string &dir, bool forget, bool keep)
    : library_(dir + "/libeglswap.so"), path_(dir + "/swaps"), kept_path_(dir + "/kept"),
      forget_(forget), keep_(keep) {
    // An empty library_ marks a counter that cannot work: dir was never made, or the copy failed.
    // environment then returns nothing, so the program runs without the library.
    if (dir.empty() || !copy_file(EGLSWAP_LIB, library_, 0755)) library_.clear();
}

std::vector<std::string> SwapCounter::environment() const {
    if (library_.empty()) return {};
    std::vector<std::string> env = {"LD_PRELOAD=" + library_, "EGLSWAP_FILE=" + path_};
    // Both settings are named in either case, with a value or bare, so that one left in the test's
    // own environment does not decide.
    env.push_back(forget_ ? "EGLSWAP_FORGET=1" : "EGLSWAP_FORGET");
    env.push_back(keep_ ? "EGLSWAP_KEPT_FILE=" + kept_path_ : "EGLSWAP_KEPT_FILE");
    return env;
}

unsigned long long SwapCounter::swaps() const {
    // The file holds the number of swaps in bytes 0 to 7, width and height as 32-bit numbers in 8
    // to 15, and the steps in 16 to 23, in the machine's byte order. A missing or short file reads
    // as 0.
    std::string bytes = read_file(path_);
    uint64_t n = 0;
    if (bytes.size() >= sizeof n) memcpy(&n, bytes.data(), sizeof n);
    return n;
}

std::string SwapCounter::last_size() const {
    std::string bytes = read_file(path_);
    uint64_t n = 0;
    uint32_t size[2] = {0, 0};
    if (bytes.size() < sizeof n + sizeof size) return "";
    memcpy(&n, bytes.data(), sizeof n);
    memcpy(size, bytes.data() + sizeof n, sizeof size);
    // Before the first swap there is no size to report. After it, 640 and 480 give "640x480".
    if (n == 0) return "";
    return std::to_string(size[0]) + "x" + std::to_string(size[1]);
}

unsigned long long SwapCounter::steps() const {
    std::string bytes = read_file(path_);
    // The 16 bytes skipped are the swap count (8) and the two sizes (4 each).
    uint64_t n = 0;
    if (bytes.size() >= 16 + sizeof n) memcpy(&n, bytes.data() + 16, sizeof n);
    return n;
}

SwapCounter::Kept SwapCounter::kept() const {
    Kept kept;
    std::string bytes = read_file(kept_path_);
    // Must match the head of the file byte for byte: 8 + 8 + 4 + 4 = 24 bytes, which leaves no
    // padding.
    struct {
        uint64_t copies;
        int64_t time_ns;
        uint32_t width, height;
    } header;
    if (bytes.size() < sizeof header) return kept;
    memcpy(&header, bytes.data(), sizeof header);
    // Widened to size_t before multiplying, so that the product is not cut to 32 bits.
    const size_t row = size_t(header.width) * 4;
    // A picture not there in full is not used: one of 2 x 2 needs 24 + 16 = 40 bytes. The fields
    // of kept are set only after this check, so a caller sees either a whole picture or a default
    // Kept.
    if (bytes.size() < sizeof header + row * header.height) return kept;
    kept.copies = header.copies;
    kept.at_s = double(header.time_ns) * 1e-9;
    Image &img = kept.picture;
    img.width = int(header.width);
    img.height = int(header.height);
    img.rgb.resize(size_t(img.width) * size_t(img.height) * 3);
    // Rows from the bottom, blue, green, red, alpha.
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            // y counts from the top, so it picks the stored row height - 1 - y: in a picture 480
            // high, y = 0 reads row 479.
            const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data()) +
                                     sizeof header + row * size_t(img.height - 1 - y) +
                                     size_t(x) * 4;
            unsigned char *q = &img.rgb[(size_t(y) * img.width + x) * 3];
            // Turns blue, green, red into red, green, blue, and drops the alpha.
            q[0] = p[2], q[1] = p[1], q[2] = p[0];
        }
    return kept;
}

int lit_pixels(const Image &img) {
    int lit = 0;
    // A pixel is lit when its brightest channel is at least 64. That is one above the grey of 63
    // that covers_output knows as sway's empty output, so bare background counts as unlit while
    // (0, 0, 64) counts as lit.
    for (size_t i = 0; i + 2 < img.rgb.size(); i += 3)
        lit += std::max(img.rgb[i], std::max(img.rgb[i + 1], img.rgb[i + 2])) >= 64;
    return lit;
}

bool covers_output(const Image &img, int width, int height, int lit) {
    // The size must match exactly. Zero is refused first, since the corners read below would not
    // exist.
    if (width <= 0 || height <= 0 || img.width != width || img.height != height) return false;
    // The four corners are enough to catch a window that falls short of an edge: bare background
    // then shows in at least one of them.
    for (int y : {0, height - 1})
        for (int x : {0, width - 1}) {
            const unsigned char *p = img.at(x, y);
            if (p[0] == 63 && p[1] == 63 && p[2] == 63) return false; // sway's empty output
        }
    return lit_pixels(img) >= lit;
}

bool WaylandLogClock::read(const std::string &line, double *seconds) {
    double ms = 0;
    // A line without a timestamp changes neither the clock nor *seconds.
    if (sscanf(line.c_str(), "[%lf]", &ms) != 1) return false;
    const double wrap_ms = 4294967.296; // 2^32 microseconds
    // Only a fall of more than half the range counts as a wrap, so a line slightly out of order
    // does not add one. After 4294960 ms, a stamp of 5 ms is a wrap and becomes 4294972.296 ms, or
    // about 4294.97 seconds.
    if (last_ms_ >= 0 && ms + wrapped_ms_ < last_ms_ - wrap_ms / 2) wrapped_ms_ += wrap_ms;
    // Kept with the wraps added in, so the comparison above still holds after several of them.
    last_ms_ = ms + wrapped_ms_;
    *seconds = last_ms_ / 1000;
    return true;
}
