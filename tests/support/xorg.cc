// Test fixture: a private Xorg on the dummy video driver with monitors side by side.
#include "tests/support/xorg.h"

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tests/support/scratch.h"
#include "tests/support/xtest.h"

namespace {

// The constructor checks these paths before it makes a folder or a process, so a machine without
// one of them is told apart, in missing, from a server that fails, in problem. The first is also
// the path that execv runs.
const char xorg_binary[] = "/usr/lib/xorg/Xorg"; // the server itself, not Debian's wrapper
const char dummy_driver[] = "/usr/lib/xorg/modules/drivers/dummy_drv.so";
const char glx_module[] = "/usr/lib/xorg/modules/extensions/libglx.so";

// The shell's own "command -v" does the search, so the answer follows the PATH that xrandr() will
// later run under.
bool on_path(const std::string &program) {
    std::string cmd = "command -v " + shell_quote(program) + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

// A file that cannot be opened is passed over in silence; the caller gets no sign of it here.
void write_text(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "w");
    if (!f) return;
    fputs(text.c_str(), f);
    fclose(f);
}

// The server's configuration: the dummy device, a monitor that takes the one mode of the heads'
// size, no input devices, and the GLX module.
std::string configuration(const std::string &mode, int width, int height) {
    // Blanking as small as the mode lines of the timing formulas give, at 60 Hz.
    int htotal = width + 160, vtotal = height + 16;
    // For 1280x720 the totals are 1440 and 736, so the clock is 1440 * 736 * 60 / 1e6 = 63.59 MHz,
    // with horizontal sync from 1296 to 1360 and vertical from 723 to 728. The product is taken in
    // int before the division, so htotal * vtotal may not pass 35,791,394.
    char line[256];
    snprintf(line, sizeof line, "    Modeline \"%s\" %.2f %d %d %d %d %d %d %d %d\n", mode.c_str(),
             htotal * vtotal * 60 / 1e6, width, width + 16, width + 80, htotal, height, height + 3,
             height + 8, vtotal);
    // The sync ranges are wide because the server drops modes outside them: 1280x720 needs 63.59
    // MHz / 1440, about 44.2 kHz, at 60 Hz. The mode's name under "Modes" must match the
    // Modeline's, which is why both come from the same argument.
    return "Section \"ServerFlags\"\n"
           "    Option \"AutoAddDevices\" \"false\"\n"
           "    Option \"AutoAddGPU\" \"false\"\n"
           "    Option \"DontVTSwitch\" \"true\"\n"
           "EndSection\n"
           "Section \"Module\"\n"
           "    Load \"glx\"\n"
           "EndSection\n"
           "Section \"Device\"\n"
           "    Identifier \"dummy\"\n"
           "    Driver \"dummy\"\n"
           "    VideoRam 65536\n"
           "EndSection\n"
           "Section \"Monitor\"\n"
           "    Identifier \"monitor\"\n"
           "    HorizSync 5.0 - 1000.0\n"
           "    VertRefresh 5.0 - 200.0\n" +
           std::string(line) +
           "EndSection\n"
           "Section \"Screen\"\n"
           "    Identifier \"screen\"\n"
           "    Device \"dummy\"\n"
           "    Monitor \"monitor\"\n"
           "    DefaultDepth 24\n"
           "    SubSection \"Display\"\n"
           "        Depth 24\n"
           "        Modes \"" +
           mode +
           "\"\n"
           "    EndSubSection\n"
           "EndSection\n";
}

// The last lines of a text, for a message.
std::string tail_of(const std::string &text, size_t lines = 12) {
    std::vector<std::string> all = lines_of(text);
    std::string tail;
    // Of 30 lines the last 12 start at index 18; a text of 12 lines or fewer starts at 0, as the
    // unsigned subtraction would wrap below it.
    for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); i++)
        tail += all[i] + "\n";
    return tail;
}

// Xlib's default handler ends the process on an error; with this one in place a refused request
// shows up as a failed GLX call, which glx_problem can report.
int ignore_x_error(Display *, XErrorEvent *) {
    return 0;
}

// Why GL through GLX does not work on the display (a context made current on a window of it
// renders with Mesa's llvmpipe), or "" when it does.
std::string glx_problem(const std::string &display) {
    Display *dpy = XOpenDisplay(display.c_str());
    if (!dpy) return "cannot connect to " + display;
    XErrorHandler old = XSetErrorHandler(ignore_x_error);
    std::string problem;
    int error_base, event_base;
    // GLX_RGBA and GLX_DOUBLEBUFFER stand alone in this list, while GLX_DEPTH_SIZE takes the next
    // entry, at least 16 bits; None ends it.
    int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_DEPTH_SIZE, 16, None};
    XVisualInfo *visual = nullptr;
    if (!glXQueryExtension(dpy, &error_base, &event_base)) {
        problem = "no GLX extension";
    } else if (!(visual = glXChooseVisual(dpy, DefaultScreen(dpy), attributes))) {
        problem = "no double-buffered GLX visual with a depth buffer";
    } else {
        Window root = RootWindow(dpy, visual->screen);
        XSetWindowAttributes swa = {};
        // The chosen visual need not be the root's, and the X server refuses a window whose
        // colormap belongs to another visual.
        swa.colormap = XCreateColormap(dpy, root, visual->visual, AllocNone);
        Window w = XCreateWindow(dpy, root, 0, 0, 16, 16, 0, visual->depth, InputOutput,
                                 visual->visual, CWColormap, &swa);
        GLXContext context = glXCreateContext(dpy, visual, nullptr, True);
        if (!context || !glXMakeCurrent(dpy, w, context)) {
            problem = "cannot make a GLX context current";
        } else {
            // The renderer's name can be asked for only while a context is current, so this has to
            // stay between the two glXMakeCurrent calls.
            const char *renderer = (const char *)glGetString(GL_RENDERER);
            std::string name = renderer ? renderer : "(none)";
            if (name.find("llvmpipe") == std::string::npos)
                problem = "GL renderer \"" + name + "\", not Mesa's llvmpipe";
            glXMakeCurrent(dpy, None, nullptr);
        }
        if (context) glXDestroyContext(dpy, context);
        XDestroyWindow(dpy, w);
        XFreeColormap(dpy, swa.colormap);
        XFree(visual);
    }
    // Errors arrive late, so the round trip brings in those of the requests above while they are
    // still ignored. The handler belongs to the whole process, hence the old one is put back after
    // it.
    XSync(dpy, False);
    XSetErrorHandler(old);
    XCloseDisplay(dpy);
    return problem;
}

} // namespace

// Brings the server up in order: check the programs, write the configuration, fork, wait for the
// display number, place the other heads, then test monitors and GL. A failure leaves early with
// missing or problem set, and the destructor copes with whatever was reached by then, through pid
// and dir.
Xorg::Xorg(int heads, int width, int height) : width_(width), height_(height) {
    if (access(xorg_binary, X_OK) != 0) {
        missing = std::string(xorg_binary) + " (Debian package xserver-xorg-core)";
        return;
    }
    if (access(dummy_driver, R_OK) != 0) {
        missing = std::string(dummy_driver) + " (Debian package xserver-xorg-video-dummy)";
        return;
    }
    if (access(glx_module, R_OK) != 0) {
        missing = std::string(glx_module) + " (Debian package xserver-xorg-core)";
        return;
    }
    if (!on_path("xrandr")) {
        missing = "xrandr (Debian package x11-xserver-utils)";
        return;
    }
    dir = temp_dir();
    std::string config = dir + "/xorg.conf", config_dir = dir + "/xorg.conf.d";
    write_text(config, configuration(mode(), width, height));
    // A folder with no file of its own would send the server on to the system's.
    mkdir(config_dir.c_str(), 0700);
    write_text(config_dir + "/00-none.conf", "# nothing beyond " + config + "\n");

    int fds[2];
    if (pipe(fds) != 0) {
        problem = "pipe failed";
        return;
    }
    std::string log = dir + "/Xorg.log", output = dir + "/Xorg.out";
    // When fork fails, pid is -1: the parent then reads the end of the pipe at once, reports that
    // Xorg did not start, and the destructor has no process to stop.
    pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL); // the server goes with its test, however it ends
        close(fds[0]);
        int in = open("/dev/null", O_RDONLY);
        int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        // The write end stays open across execv, since pipe() sets no close-on-exec; through
        // -displayfd the server picks a free display itself and writes its number there once it is
        // ready.
        std::string fd = std::to_string(fds[1]);
        std::vector<std::string> args = {
            "Xorg",     "-displayfd", fd,         "-config",   config, "-configdir",  config_dir,
            "-logfile", log,          "-noreset", "-nolisten", "tcp",  "-novtswitch", "-sharevts"};
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(xorg_binary, argv.data());
        // _exit leaves out the exit handlers and the unflushed stdio buffers copied from the test
        // process.
        _exit(127);
    }
    // With the parent's copy closed, a server that dies early ends the pipe, and the loop below
    // stops at once instead of waiting out its 30 seconds.
    close(fds[1]);
    std::string number;
    struct pollfd from_server = {fds[0], POLLIN, 0};
    double deadline = now_s() + 30;
    char c;
    // Waits in slices of 200 ms so that the deadline is looked at even when nothing comes. "12"
    // and a newline give number "12", and so display ":12".
    while (now_s() < deadline && poll(&from_server, 1, 200) >= 0) {
        if (!(from_server.revents & (POLLIN | POLLHUP))) continue;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        problem = "Xorg did not start:\n" + tail_of(read_file(output)) + tail_of(read_file(log));
        return;
    }
    display = ":" + number;
    scratch_note_display(display); // its lock and socket go even when it is killed

    std::string err;
    // The first head, DUMMY0, has its mode from the configuration. With three heads of 1280,
    // DUMMY1 lands at x = 1280 and DUMMY2 at 2560, each placed against the one before it, so the
    // order matters.
    for (int head = 1; head < heads && problem.empty(); head++) {
        std::string output_name = "DUMMY" + std::to_string(head);
        std::string left = "DUMMY" + std::to_string(head - 1);
        // The heads after the first are disconnected, with no modes until they are given one.
        if (!xrandr({"--addmode", output_name, mode()}, &err) ||
            !xrandr({"--output", output_name, "--mode", mode(), "--right-of", left}, &err))
            problem = "xrandr could not place " + output_name + ": " + err;
    }
    // xrandr's success is not taken as proof: the server's own list of active monitors must agree
    // with the number asked for.
    if (problem.empty() && int(monitors().size()) != heads)
        problem = "RandR lists " + std::to_string(monitors().size()) + " monitors, not " +
                  std::to_string(heads);
    if (problem.empty()) {
        std::string glx = glx_problem(display);
        if (!glx.empty()) problem = "GL on the Xorg: " + glx + "\n" + tail_of(read_file(log));
    }
}

// Asks the server to end, looks every 5 ms for up to 5 seconds, then kills it. It is reaped either
// way, and the folder goes only afterwards, since the server keeps its log there.
Xorg::~Xorg() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        double kill_at = now_s() + 5;
        while (waitpid(pid, nullptr, WNOHANG) != pid) {
            if (now_s() > kill_at) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                break;
            }
            usleep(5000);
        }
    }
    if (!dir.empty()) {
        std::string cmd = "rm -rf " + shell_quote(dir);
        if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
    }
}

std::string Xorg::mode() const {
    return std::to_string(width_) + "x" + std::to_string(height_);
}

// The suffix keeps the name apart from mode()'s: "1280x720_added" can be made although the
// configuration already holds "1280x720".
std::string Xorg::mode_name(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height) + "_added";
}

// Makes the mode known to the server, then offers it on the output; it does not switch to it. If
// the first step fails the second is not run, and err keeps the first one's message. The timings
// follow configuration()'s: 800x600 gives 960 * 616 * 60 / 1e6 = 35.4816 MHz.
bool Xorg::add_mode(const std::string &output, int w, int h, std::string *err) const {
    const int htotal = w + 160, vtotal = h + 16;
    return xrandr({"--newmode", mode_name(w, h), std::to_string(htotal * vtotal * 60 / 1e6),
                   std::to_string(w), std::to_string(w + 16), std::to_string(w + 80),
                   std::to_string(htotal), std::to_string(h), std::to_string(h + 3),
                   std::to_string(h + 8), std::to_string(vtotal)},
                  err) &&
           xrandr({"--addmode", output, mode_name(w, h)}, err);
}

// Each run writes its errors to the same file in dir, so two may not overlap on one Xorg. err is
// replaced on success too, by whatever xrandr wrote, often nothing.
bool Xorg::xrandr(const std::vector<std::string> &args, std::string *err) const {
    std::string errors = dir + "/xrandr.err";
    std::string cmd = "xrandr -display " + shell_quote(display);
    for (auto &a : args)
        cmd += " " + shell_quote(a);
    cmd += " >/dev/null 2>" + shell_quote(errors);
    bool ok = system(cmd.c_str()) == 0;
    if (err) *err = read_file(errors);
    unlink(errors.c_str());
    return ok;
}

std::vector<XorgMonitor> Xorg::monitors() const {
    std::vector<XorgMonitor> list;
    Display *dpy = XOpenDisplay(display.c_str());
    if (!dpy) return list;
    int n = 0;
    // True asks for active monitors only, so a head without a mode is not counted.
    XRRMonitorInfo *info = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &n);
    for (int i = 0; i < n; i++) {
        XorgMonitor m;
        char *name = XGetAtomName(dpy, info[i].name);
        m.name = name ? name : "";
        if (name) XFree(name);
        m.x = info[i].x, m.y = info[i].y, m.width = info[i].width, m.height = info[i].height;
        list.push_back(m);
    }
    if (info) XRRFreeMonitors(info);
    XCloseDisplay(dpy);
    // Sorted from left to right, then from top to bottom, so an index follows the heads' places
    // whatever order the server lists them in.
    std::sort(list.begin(), list.end(), [](const XorgMonitor &a, const XorgMonitor &b) {
        return a.x < b.x || (a.x == b.x && a.y < b.y);
    });
    return list;
}

void Xorg::root_size(int *width, int *height) const {
    *width = *height = 0;
    // Xlib keeps the screen's size as it was when the connection opened, so a new connection is
    // made at each call to see a change made by xrandr. Both sizes stay 0 when it fails.
    Display *dpy = XOpenDisplay(display.c_str());
    if (!dpy) return;
    *width = DisplayWidth(dpy, DefaultScreen(dpy));
    *height = DisplayHeight(dpy, DefaultScreen(dpy));
    XCloseDisplay(dpy);
}
