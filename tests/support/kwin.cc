// Test fixture: a private KWin on its virtual backend, at a fractional scale, the programs on it
// as Wayland clients, and KWin's pictures of its output.
#include "kwin.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tests/support/sway.h"

// Debian's Python, which has python3-dbus (not whichever python3 comes first on PATH).
static const char python[] = "/usr/bin/python3";
static const std::string capture_script =
    std::string(SOURCE_DIR) + "/tests/support/kwin-capture.py";

static bool exists(const std::string &path) {
    return access(path.c_str(), F_OK) == 0;
}

KWin::KWin(int width, int height, const std::string &scale) {
    std::string kwin = find_on_path("kwin_wayland");
    if (kwin.empty())
        missing = "kwin_wayland (Debian package kwin-wayland)";
    else if (find_on_path("dbus-daemon").empty())
        missing = "dbus-daemon";
    else if (!exists(python))
        missing = python;
    if (!missing.empty()) return;
    if (ProcessGroup({python, "-c", "import dbus"}, {}).finish(20).status != 0) {
        missing = "Python's dbus module (Debian package python3-dbus)";
        return;
    }
    dir = temp_dir();
    socket = "wayland-kalimo";
    // Debian's kwin_wayland carries a file capability (cap_sys_resource, to raise its limit of
    // open files): where that is outside the bounding set, as in a container, exec refuses the
    // file. A copy without it runs the same.
    std::string copy = dir + "/kwin_wayland";
    if (!copy_file(kwin, copy, 0755)) {
        problem = "cannot copy " + kwin + " into " + dir;
        return;
    }
    std::string address = "unix:path=" + dir + "/bus";
    bus = std::make_unique<ProcessGroup>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                 "--address=" + address},
        std::vector<std::string>{"HOME=" + dir, "TMPDIR=" + dir, "XDG_RUNTIME_DIR=" + dir});
    if (!poll_until([&] { return !bus->alive() || exists(dir + "/bus"); }, 20) || !bus->alive()) {
        problem = "dbus-daemon did not come up:\n" + bus->err();
        return;
    }
    // No lock screen, global shortcuts or activities: nothing that a test's run needs, and each
    // would start more. The screenshots are granted to any caller.
    compositor = std::make_unique<ProcessGroup>(
        std::vector<std::string>{copy, "--virtual", "--width", std::to_string(width), "--height",
                                 std::to_string(height), "--scale", scale, "--socket", socket,
                                 "--no-lockscreen", "--no-global-shortcuts", "--no-kactivities"},
        std::vector<std::string>{
            "HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/config", "XDG_CACHE_HOME=" + dir + "/cache",
            "XDG_DATA_HOME=" + dir + "/data", "XDG_RUNTIME_DIR=" + dir, "TMPDIR=" + dir,
            "DBUS_SESSION_BUS_ADDRESS=" + address, "KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1",
            "DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XDG_SESSION_TYPE", "QT_QPA_PLATFORM",
            "KDE_FULL_SESSION", "SESSION_MANAGER"});
    bool up = poll_until(
        [&] {
            if (!compositor->alive()) return true;
            if (!exists(dir + "/" + socket)) return false;
            ProcessGroup ready({python, capture_script, "ready"},
                               {"DBUS_SESSION_BUS_ADDRESS=" + address});
            return ready.finish(20).status == 0;
        },
        30);
    if (!up || !compositor->alive()) problem = "KWin did not come up:\n" + compositor->err();
}

KWin::~KWin() {
    compositor.reset();
    bus.reset();
    if (!dir.empty() && system(("rm -rf '" + dir + "'").c_str()) != 0) return;
}

std::unique_ptr<ProcessGroup> KWin::start(const std::string &program,
                                          const std::vector<std::string> &args,
                                          const std::vector<std::string> &env) const {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<ProcessGroup>(argv, compositor_client_environment(dir, socket, env));
}

Image KWin::capture() const {
    static int serial = 0;
    std::string path = dir + "/capture-" + std::to_string(++serial) + ".png";
    ProcessGroup shot({python, capture_script, path},
                      {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir + "/bus"});
    RunResult r = shot.finish(20);
    Image img = r.status == 0 ? read_image(path) : Image();
    unlink(path.c_str());
    return img;
}
