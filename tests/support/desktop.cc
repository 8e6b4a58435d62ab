// Test fixture: private desktop stacks (openbox and picom, mutter, i3 or fluxbox on Xvfb;
// weston with XWayland) whose processes go with the guard that owns them, and what a test
// asks of their windows.
#include "desktop.h"
#include "scratch.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

// Starts programs as leaders of process groups of their own and builds private desktops from them,
// then asks the X server about the windows on it. A desktop's constructor brings its parts up in
// order, the server before the window manager and that before a separate compositor, and polls for
// signs of readiness before it goes on. A constructor that cannot go on leaves the reason in
// missing or problem and returns, so these are to be read before the desktop is used. Teardown
// runs the other way: the connection closes first, then compositor and window manager go, then the
// server, and the private directory last.
extern char **environ;

// This process's environment with the changes made: "NAME=value" replaces, "NAME" removes.
static std::vector<std::string> environment_with(const std::vector<std::string> &changes) {
    // Changes apply in order, so of two for one name the later wins: {"A=1", "A"} ends with A
    // unset.
    std::vector<std::string> env;
    for (char **e = environ; *e; e++)
        env.push_back(*e);
    for (const std::string &c : changes) {
        std::string name = c.substr(0, c.find('='));
        // The "=" is part of the comparison, so a change to HOME leaves HOMEPAGE alone. The loop
        // goes on after a match, so that a name listed twice loses both entries.
        for (auto it = env.begin(); it != env.end();)
            it = it->compare(0, name.size() + 1, name + "=") == 0 ? env.erase(it) : it + 1;
        if (c.find('=') != std::string::npos) env.push_back(c);
    }
    return env;
}

// The pointers lead into v's own strings: v must outlive the result and stay unchanged. The null
// at the end is what exec takes as the end of the list.
static std::vector<char *> c_strings(const std::vector<std::string> &v) {
    std::vector<char *> p;
    for (const std::string &s : v)
        p.push_back(const_cast<char *>(s.c_str()));
    p.push_back(nullptr);
    return p;
}

// Waits up to timeout_s for the process to end without reaping it: until it is reaped, its
// number (and so its process group's) cannot go to another process.
static bool ended_unreaped(pid_t pid, double timeout_s) {
    return poll_until(
        [&] {
            // With WNOHANG, waitid also returns 0 when the process still runs, and si_pid then
            // stays 0; only a matching si_pid means that it has ended. WNOWAIT is what leaves it
            // unreaped.
            siginfo_t info = {};
            return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                   info.si_pid == pid;
        },
        timeout_s);
}

// Starts argv[0] with its output going to two files in a directory of its own. An exec that fails
// does not throw: the child ends with status 127, or with 126 if it could not change user, and
// finish() reports that.
ProcessGroup::ProcessGroup(const std::vector<std::string> &argv,
                           const std::vector<std::string> &env, uid_t uid, gid_t gid) {
    dir_ = temp_dir();
    out_path_ = dir_ + "/stdout";
    err_path_ = dir_ + "/stderr";
    std::vector<std::string> envs = environment_with(env);
    // Built before the fork, so that the child allocates no memory between fork and exec, where
    // another thread's lock on the heap could be held for ever. The pointers lead into argv and
    // envs, hence the named envs.
    std::vector<char *> args = c_strings(argv), envp = c_strings(envs);
    // Kept for the child's check below: a parent that died before prctl() would send no death
    // signal, and the child, seeing another parent by then, ends itself.
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        setpgid(0, 0);
        int in = open("/dev/null", O_RDONLY);
        // Opened before the change of user: the directory and the files belong to the user who
        // runs the tests, and descriptors already open go on working after setuid(). The groups
        // change before the user, since setuid() gives up the right to change them.
        int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // The parent-death signal is cleared by a change of user, so it is asked for after.
        if (uid != uid_t(-1) && uid != getuid() &&
            (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
            _exit(126);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        // The program is looked up on this process's PATH, not on the one in envp.
        execvpe(args[0], args.data(), envp.data());
        // _exit, not exit: the child must not run the parent's exit handlers or write out its copy
        // of the parent's buffered output.
        _exit(127);
    }
    setpgid(pid_, pid_); // also here, so that the group exists before anyone signals it
}

bool ProcessGroup::alive() {
    // Once reaped, the number may be another process's, so reaped_ is asked first.
    return !reaped_ && !ended_unreaped(pid_, 0);
}

// Waits for the leader to end, then stops the whole group: SIGTERM when the time is up, SIGKILL if
// 3 more seconds do not suffice. A later call skips all this and returns the kept status with the
// output files read again.
RunResult ProcessGroup::finish(double timeout_s) {
    RunResult r;
    if (!reaped_) {
        r.exited = ended_unreaped(pid_, timeout_s);
        if (!r.exited) {
            r.timed_out = true;
            kill(-pid_, SIGTERM);
            if (!ended_unreaped(pid_, 3)) kill(-pid_, SIGKILL);
        }
        // Sent even when the leader ended by itself, and before waitpid(): while the leader is
        // unreaped, the group's number cannot have passed to other processes.
        kill(-pid_, SIGKILL); // what is left of the group: the leader's children
        int st = 0;
        waitpid(pid_, &st, 0);
        reaped_ = true;
        // A signal's death is given as shells give it: SIGKILL, 9, becomes 137 and SIGTERM, 15,
        // becomes 143.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
    }
    r.status = status_;
    r.out = read_file(out_path_);
    r.err = read_file(err_path_);
    return r;
}

ProcessGroup::~ProcessGroup() {
    // A program still running is stopped here, which can take the 3 seconds of grace. The files
    // must go before rmdir(), which removes only an empty directory.
    finish(0);
    unlink(out_path_.c_str());
    unlink(err_path_.c_str());
    rmdir(dir_.c_str());
}

std::unique_ptr<ProcessGroup> start_program(const std::string &path,
                                            const std::vector<std::string> &args,
                                            const std::string &display,
                                            const std::vector<std::string> &extra) {
    std::vector<std::string> argv = {path};
    argv.insert(argv.end(), args.begin(), args.end());
    // Bare names, so removed: each of these would let the user's X resources change how the
    // program looks or behaves.
    std::vector<std::string> env = {"XENVIRONMENT", "XAPPLRESDIR", "RESOURCE_NAME"};
    for (const std::string &e : isolated_environment(display))
        env.push_back(e);
    // Last, so that the caller's entries win over the isolated ones.
    env.insert(env.end(), extra.begin(), extra.end());
    return std::make_unique<ProcessGroup>(argv, env);
}

// ---- Stacks ----

static std::string first_missing(const std::vector<std::string> &programs) {
    for (const std::string &p : programs)
        if (find_on_path(p).empty()) return p;
    return "";
}

// Xlib's own handler ends the process on any protocol error, and a window asked about may vanish
// at any moment. With this one the failed request just returns its failure. The handler holds for
// every connection of the process.
static int ignore_errors(Display *, XErrorEvent *) {
    return 0;
}

static bool root_has(Display *dpy, const char *property) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char *data = nullptr;
    // One 32-bit unit is enough to tell whether there is a value. A property that does not exist
    // leaves type None, and an empty one gives n as 0.
    XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, property, False), 0, 1, False,
                       AnyPropertyType, &type, &format, &n, &after, &data);
    if (data) XFree(data);
    return type != None && n > 0;
}

static void remove_tree(const std::string &dir) {
    // An empty name means that the desktop failed before it made its directory.
    if (dir.empty()) return;
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) return;
}

Desktop::~Desktop() {
    // Derived destructors have run by now, so the processes that used the directory are gone.
    // Those that closed dpy themselves set it to null, which keeps it from being closed twice.
    if (dpy) XCloseDisplay(dpy);
    remove_tree(dir_);
}

// False means that the constructor must stop: missing names a program that is not installed,
// problem tells of a server that failed to start or to answer.
bool XvfbDesktop::start_server(const std::vector<std::string> &needed) {
    std::vector<std::string> programs = {"Xvfb"};
    programs.insert(programs.end(), needed.begin(), needed.end());
    missing = first_missing(programs);
    if (!missing.empty()) return false;
    dir_ = temp_dir(); // mode 0700, as a runtime directory must be
    try {
        server = start_xvfb("1024x768x24");
    } catch (const std::exception &e) {
        problem = e.what();
        return false;
    }
    return connect(server.display, "Xvfb");
}

bool XvfbDesktop::connect(const std::string &on, const char *server_name) {
    display = on;
    XSetErrorHandler(ignore_errors);
    dpy = XOpenDisplay(display.c_str());
    if (!dpy) {
        problem = std::string("cannot connect to ") + server_name + " on " + display;
        return false;
    }
    // The parts get the private directory as their home, configuration and runtime directory. The
    // last two names are bare, so removed: with them a part could join the Wayland session or the
    // session bus of whoever runs the tests.
    env_ = {"DISPLAY=" + display,      "HOME=" + dir_,    "XDG_CONFIG_HOME=" + dir_ + "/config",
            "XDG_RUNTIME_DIR=" + dir_, "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"};
    return true;
}

std::unique_ptr<ProcessGroup> XvfbDesktop::start_part(const std::vector<std::string> &argv,
                                                      const std::function<bool()> &ready,
                                                      const std::vector<std::string> &extra) {
    std::vector<std::string> env = env_;
    env.insert(env.end(), extra.begin(), extra.end());
    auto part = std::make_unique<ProcessGroup>(argv, env);
    // A part that dies ends the wait at once instead of after 20 seconds. It must also be alive at
    // the end, since ready() looks at the display and not at this process.
    if (poll_until([&] { return ready() || !part->alive(); }, 20) && part->alive()) return part;
    // The message is made before the return, which destroys the part and its output files.
    problem = argv[0] + " did not start: " + part->err();
    return nullptr;
}

bool XvfbDesktop::wm_announced() {
    // A window manager that follows the EWMH sets this property on the root.
    return root_has(dpy, "_NET_SUPPORTING_WM_CHECK");
}

bool XvfbDesktop::compositing() {
    // A compositing manager owns this selection while it runs; S0 stands for screen 0.
    return XGetSelectionOwner(dpy, XInternAtom(dpy, "_NET_WM_CM_S0", False)) != None;
}

XvfbDesktop::~XvfbDesktop() {
    // The parts are clients of the server, so they are ended by hand before stop_xvfb(); left to
    // the members' own destruction they would outlive it.
    if (dpy) XCloseDisplay(dpy);
    dpy = nullptr;
    compositor.reset();
    wm.reset();
    stop_xvfb(server);
}

WmDesktop::WmDesktop() {
    if (!start_server({"openbox", "picom"})) return;
    wm = start_part({"openbox", "--sm-disable"}, [&] { return wm_announced(); });
    if (!wm) return;
    start_picom("xrender");
}

// Whether the server lists the window among the root's children.
static bool listed_on_root(Display *dpy, Window w) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    bool listed = false;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n))
        listed = std::find(children, children + n, w) != children + n;
    if (children) XFree(children);
    return listed;
}

// picom holds the compositing manager's selection before it has made the overlay that it paints
// the screen on, and before it redirects the windows: it is up once it shows that overlay, a
// child of the root over the whole screen that the server tells of but leaves out of the root's
// children. Mapped in two looks in a row: picom takes down the one that the server maps as it
// makes it, and maps it again as it starts painting.
void XvfbDesktop::start_picom(const char *backend) {
    // A connection of its own, so that the root's events do not mix with those that a test reads
    // from dpy.
    Display *watch = XOpenDisplay(display.c_str());
    if (!watch) {
        problem = "cannot connect to " + display + " to follow picom's start";
        return;
    }
    XWindowAttributes root;
    XGetWindowAttributes(watch, DefaultRootWindow(watch), &root);
    // Selected, and confirmed by the XSync, before picom starts: a window made earlier than the
    // selection took effect would send no CreateNotify here.
    XSelectInput(watch, DefaultRootWindow(watch), SubstructureNotifyMask);
    XSync(watch, False);
    std::vector<Window> overlays;
    int mapped_looks = 0;
    auto overlay_shown = [&] {
        // Takes only the events already there, so a look never blocks. Windows found stay in
        // overlays for the later looks.
        while (XPending(watch)) {
            XEvent e;
            XNextEvent(watch, &e);
            const XCreateWindowEvent &c = e.xcreatewindow;
            if (e.type == CreateNotify && c.override_redirect && c.width == root.width &&
                c.height == root.height && !listed_on_root(watch, c.window))
                overlays.push_back(c.window);
        }
        bool mapped = std::any_of(overlays.begin(), overlays.end(), [&](Window w) {
            return window_map_state(watch, w) == IsViewable;
        });
        // One look without a mapped overlay starts the count again: mapped, gone, mapped, mapped
        // counts 1, 0, 1, 2, and only the fourth look succeeds.
        mapped_looks = mapped ? mapped_looks + 1 : 0;
        return mapped_looks >= 2;
    };
    // An empty configuration keeps the user's picom settings out. Until the selection is held,
    // overlay_shown() is not called and the events wait in the queue.
    compositor = start_part({"picom", "--backend", backend, "--config", "/dev/null"},
                            [&] { return compositing() && overlay_shown(); });
    XCloseDisplay(watch);
}

LateCompositorDesktop::LateCompositorDesktop() {
    if (!start_server({"openbox", "picom"})) return;
    wm = start_part({"openbox", "--sm-disable"}, [&] { return wm_announced(); });
}

// The second half of the start, when the test wants it: until then windows live on a desktop
// without a compositor.
bool LateCompositorDesktop::start_compositor() {
    start_picom("xrender");
    return compositor != nullptr;
}

// Returns the command line that runs a program on a bus of its own, to be completed by on_bus().
// The bus's socket lies in the private directory, and the standard service directories let it
// start services on demand.
std::vector<std::string> XvfbDesktop::session_bus() {
    std::string config = dir_ + "/session-bus.conf";
    FILE *f = fopen(config.c_str(), "w");
    if (f) {
        fprintf(f,
                "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig>\n"
                "  <type>session</type>\n"
                "  <keep_umask/>\n"
                "  <listen>unix:dir=%s</listen>\n"
                "  <auth>EXTERNAL</auth>\n"
                "  <standard_session_servicedirs/>\n"
                "  <policy context=\"default\">\n"
                "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                "    <allow eavesdrop=\"true\"/>\n"
                "    <allow own=\"*\"/>\n"
                "  </policy>\n"
                "</busconfig>\n",
                dir_.c_str());
        fclose(f);
    }
    return {"dbus-run-session", "--config-file=" + config, "--"};
}

// The program's command line after the session bus's.
static std::vector<std::string> on_bus(std::vector<std::string> bus,
                                       const std::vector<std::string> &argv) {
    bus.insert(bus.end(), argv.begin(), argv.end());
    return bus;
}

MutterDesktop::MutterDesktop() {
    // mutter is window manager and compositor in one, so both signs are awaited and compositor
    // stays null. The process held in wm is dbus-run-session, with mutter beneath it.
    if (!start_server({"dbus-run-session", "mutter"})) return;
    // Its settings in memory, not in a dconf database of the private HOME.
    wm = start_part(on_bus(session_bus(), {"mutter", "--x11", "--replace", "--sm-disable"}),
                    [&] { return wm_announced() && compositing(); },
                    {"GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1"});
}

void XvfbDesktop::start_i3() {
    std::string config = dir_ + "/i3.config";
    FILE *f = fopen(config.c_str(), "w");
    if (!f) {
        problem = "cannot write " + config;
        return;
    }
    // The first line marks the syntax as version 4, which i3 would otherwise have to infer from
    // the contents.
    fputs("# i3 config file (v4)\nfont fixed\n", f); // no bar
    fclose(f);
    // i3-msg finds i3's socket through this root property, so commands can be sent only once it is
    // there.
    wm = start_part({"i3", "-c", config},
                    [&] { return wm_announced() && root_has(dpy, "I3_SOCKET_PATH"); });
}

I3Desktop::I3Desktop() {
    if (!start_server({"i3", "i3-msg"})) return;
    start_i3();
}

FluxboxDesktop::FluxboxDesktop() {
    if (!start_server({"fluxbox", "wmctrl"})) return;
    wm = start_part({"fluxbox"}, [&] { return wm_announced(); });
}

// Does for Xorg what start_server() does for Xvfb, with the same meaning of false, and passes on
// what the Xorg object found missing or wrong.
bool AnyDesktop::start_xorg(const std::vector<std::string> &needed) {
    missing = first_missing(needed);
    if (!missing.empty()) return false;
    xorg = std::make_unique<Xorg>(2, 640, 360);
    if (!xorg->missing.empty()) {
        missing = xorg->missing;
        return false;
    }
    if (!xorg->problem.empty()) {
        problem = xorg->problem;
        return false;
    }
    dir_ = temp_dir();
    return connect(xorg->display, "Xorg");
}

AnyDesktop::AnyDesktop(DesktopKind which) : kind(which) {
    using K = DesktopKind;
    const bool picom = kind == K::OPENBOX_PICOM_XRENDER || kind == K::OPENBOX_PICOM_GLX ||
                       kind == K::XORG_OPENBOX_PICOM;
    std::vector<std::string> needed;
    switch (kind) {
    case K::OPENBOX:
        needed = {"openbox"};
        break;
    case K::OPENBOX_PICOM_XRENDER:
    case K::OPENBOX_PICOM_GLX:
    case K::XORG_OPENBOX_PICOM:
        needed = {"openbox", "picom"};
        break;
    case K::MUTTER:
        needed = {"dbus-run-session", "mutter"};
        break;
    case K::XFWM4:
        needed = {"dbus-run-session", "xfwm4"};
        break;
    case K::FLUXBOX:
        needed = {"fluxbox"};
        break;
    case K::I3:
        needed = {"i3"};
        break;
    case K::NO_WM:
        break;
    }
    // Both ways leave dpy, dir_ and env_ set, so that the window managers below start alike on
    // either server.
    if (!(kind == K::XORG_OPENBOX_PICOM ? start_xorg(needed) : start_server(needed))) return;
    switch (kind) {
    case K::OPENBOX:
    case K::OPENBOX_PICOM_XRENDER:
    case K::OPENBOX_PICOM_GLX:
    case K::XORG_OPENBOX_PICOM:
        wm = start_part({"openbox", "--sm-disable"}, [&] { return wm_announced(); });
        break;
    case K::MUTTER:
        wm = start_part(on_bus(session_bus(), {"mutter", "--x11", "--replace", "--sm-disable"}),
                        [&] { return wm_announced() && compositing(); },
                        {"GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1"});
        break;
    case K::XFWM4:
        // Its settings daemon (xfconfd) comes up on the session bus of its own.
        wm = start_part(
            on_bus(session_bus(), {"xfwm4", "--compositor=on", "--sm-client-disable"}),
            [&] { return wm_announced() && compositing(); }, {"NO_AT_BRIDGE=1"});
        break;
    case K::FLUXBOX:
        wm = start_part({"fluxbox"}, [&] { return wm_announced(); });
        break;
    case K::I3:
        start_i3();
        break;
    case K::NO_WM:
        break;
    }
    // Without a window manager by choice, a null wm is no failure.
    if (kind != K::NO_WM && !wm) return;
    if (picom) {
        start_picom(kind == K::OPENBOX_PICOM_GLX ? "glx" : "xrender");
        if (!compositor) return;
    }
    // Asked of the server, not worked out from kind: mutter and xfwm4 composite too, though
    // compositor is null for them.
    composited = compositing();
    if (xorg) {
        monitors = xorg->monitors();
    } else {
        // Without Xorg the whole root counts as one monitor; on this Xvfb that is 1024 by 768 at
        // 0, 0.
        XWindowAttributes root;
        XGetWindowAttributes(dpy, DefaultRootWindow(dpy), &root);
        monitors = {{"screen", 0, 0, root.width, root.height}};
    }
}

AnyDesktop::~AnyDesktop() {
    // The server goes with xorg, after the parts that use it.
    if (dpy) XCloseDisplay(dpy);
    // xorg is a member of this class and goes before the base destructor runs, so the parts must
    // be ended here. The base then finds nothing left to close or stop among them.
    dpy = nullptr;
    compositor.reset();
    wm.reset();
}

bool I3Desktop::command(const std::string &cmd) {
    // cmd travels as one argument, with no shell between, so its quotes and semicolons reach i3 as
    // they are.
    ProcessGroup msg({"i3-msg", cmd}, env_);
    RunResult r = msg.finish(10);
    return r.status == 0 && r.out.find("\"success\":true") != std::string::npos;
}

// The display (":N") that weston's log names in "xserver listening on display :N", or "".
static std::string listening_display(const std::string &log) {
    const std::string said = "xserver listening on display :";
    size_t at = log.find(said);
    if (at == std::string::npos) return "";
    // said ends in the colon, so from is the colon's place and to the first digit's: "display :12"
    // gives ":12". A line written only as far as the colon gives "", and the caller looks again.
    size_t from = at + said.size() - 1, to = from + 1;
    while (to < log.size() && isdigit(static_cast<unsigned char>(log[to])))
        to++;
    return to > from + 1 ? log.substr(from, to - from) : "";
}

XWaylandDesktop::XWaylandDesktop() {
    missing = first_missing({"weston", "Xwayland"});
    if (!missing.empty()) return;
    dir_ = temp_dir(); // mode 0700, as weston wants its runtime directory
    std::string log = dir_ + "/weston.log";
    // The process number keeps tests that run side by side from sharing a socket name.
    std::string socket = "kalimo-test-" + std::to_string(getpid());
    // The three bare names are removed, so that weston and what it starts have no way to the
    // desktop around the test.
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + dir_, "HOME=" + dir_, "DISPLAY",
                                    "WAYLAND_DISPLAY", "WAYLAND_SOCKET"};
    compositor = std::make_unique<ProcessGroup>(
        std::vector<std::string>{"weston", "--backend=headless-backend.so", "--xwayland",
                                 "--socket=" + socket, "--idle-time=0", "--no-config",
                                 "--log=" + log},
        env);
    std::string text;
    if (!poll_until(
            [&] {
                text = read_file(log);
                // The assignment keeps the name found for use after the wait. A weston that has
                // ended stops the wait early, and its log goes into problem.
                return !(display = listening_display(text)).empty() || !compositor->alive();
            },
            20) ||
        !compositor->alive()) {
        problem = "weston did not offer XWayland:\n" + text + compositor->err();
        return;
    }
    XSetErrorHandler(ignore_errors);
    dpy = XOpenDisplay(display.c_str()); // weston starts XWayland for this first client
    if (!dpy) {
        problem = "cannot connect to XWayland on " + display + ":\n" + read_file(log);
        return;
    }
    scratch_note_display(display);
    // Waited for only after XOpenDisplay(): XWayland, and with it weston's window manager for X,
    // starts on that first connection.
    if (!poll_until([&] { return root_has(dpy, "_NET_SUPPORTING_WM_CHECK"); }, 20))
        problem = "weston's X window manager did not start:\n" + read_file(log);
}

XWaylandDesktop::~XWaylandDesktop() {
    if (dpy) XCloseDisplay(dpy);
    dpy = nullptr;
    compositor.reset();
}

// ---- Windows ----

static Window search_titled(Display *dpy, Window w, const std::string &title) {
    char *name = nullptr;
    // The window itself is tried before its children, and the title must match whole. Going down
    // the tree finds clients inside a window manager's frame, which are not children of the root.
    bool match = XFetchName(dpy, w, &name) && name && title == name;
    if (name) XFree(name);
    if (match) return w;
    Window root, parent, *children = nullptr, found = 0;
    unsigned int n = 0;
    // A window destroyed during the search fails here and counts as no match.
    if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return 0;
    for (unsigned int i = 0; i < n && !found; i++)
        found = search_titled(dpy, children[i], title);
    if (children) XFree(children);
    return found;
}

Window client_window_titled(Display *dpy, const std::string &title) {
    return search_titled(dpy, DefaultRootWindow(dpy), title);
}

int window_map_state(Display *dpy, Window w) {
    XWindowAttributes xgwa;
    // -1 for a window that is gone, which differs from all of X's map states, 0 to 2.
    if (!XGetWindowAttributes(dpy, w, &xgwa)) return -1;
    return xgwa.map_state;
}

Window wait_for_program_window(Display *dpy, const std::string &title, double timeout_s) {
    Window w = 0;
    bool ready = poll_until(
        [&] {
            // Once found, the window is kept and not searched for again. It counts as ready when
            // it is on screen and some client has asked for its key presses, so that keys sent
            // from then on are not lost.
            if (!w) w = client_window_titled(dpy, title);
            XWindowAttributes xgwa;
            return w && XGetWindowAttributes(dpy, w, &xgwa) && xgwa.map_state == IsViewable &&
                   (xgwa.all_event_masks & KeyPressMask);
        },
        timeout_s);
    return ready ? w : 0;
}

static void count(PixelCount &n, unsigned r, unsigned g, unsigned b) {
    // The brightest channel decides: (10, 70, 0) is lit and (20, 0, 5) dark. Values from 32 to 63
    // are neither, so the two counts need not add up to the area.
    unsigned hi = std::max(r, std::max(g, b));
    n.lit += hi >= 64;
    n.dark += hi < 32;
}

// The 8-bit value of the channel that mask selects.
static unsigned channel(unsigned long pixel, unsigned long mask) {
    // Without this the loop below would never find a set bit.
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1))
        shift++;
    // The largest value of the channel, which scales to 255: for a mask of 0xF800 shift is 11 and
    // top is 31, so 31 gives 255 and 16 gives 131. An 8-bit channel comes through unchanged.
    unsigned long top = mask >> shift;
    return static_cast<unsigned>(((pixel & mask) >> shift) * 255 / top);
}

PixelCount count_pixels(Display *dpy, Window w, int x, int y, int width, int height) {
    PixelCount n;
    XSync(dpy, False);
    // The rectangle must lie inside the window, and the window must be viewable; otherwise the
    // server refuses, image is null and nothing is counted.
    XImage *image = XGetImage(dpy, w, x, y, width, height, AllPlanes, ZPixmap);
    XSync(dpy, False);
    if (!image) return n;
    for (int j = 0; j < height; j++)
        for (int i = 0; i < width; i++) {
            unsigned long p = XGetPixel(image, i, j);
            count(n, channel(p, image->red_mask), channel(p, image->green_mask),
                  channel(p, image->blue_mask));
        }
    XDestroyImage(image);
    return n;
}

PixelCount count_pixels(const Image &img, int x, int y, int width, int height) {
    PixelCount n;
    // Here the rectangle is cut to the image instead: x = -5 with width 10 counts columns 0 to 4.
    for (int j = std::max(y, 0); j < std::min(y + height, img.height); j++)
        for (int i = std::max(x, 0); i < std::min(x + width, img.width); i++) {
            const unsigned char *p = img.at(i, j);
            count(n, p[0], p[1], p[2]);
        }
    return n;
}

long wm_state(Display *dpy, Window w) {
    Atom property = XInternAtom(dpy, "WM_STATE", False), type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char *data = nullptr;
    // WM_STATE is also the name of the property's type, so property is passed for both.
    XGetWindowProperty(dpy, w, property, 0, 2, False, property, &type, &format, &n, &after, &data);
    // Xlib hands over format 32 data as an array of long, even where long has 64 bits. The result
    // is 0 for withdrawn, 1 for normal, 3 for iconic, and -1 if the property is not there.
    long state =
        (type == property && format == 32 && n >= 1) ? reinterpret_cast<long *>(data)[0] : -1;
    if (data) XFree(data);
    return state;
}

void send_root_message(Display *dpy, Window w, const char *type, std::vector<long> data) {
    XEvent ev = {};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy, type, False);
    ev.xclient.format = 32;
    // A client message carries five longs: further ones are dropped, and those not given stay 0
    // from the initialiser.
    for (size_t i = 0; i < data.size() && i < 5; i++)
        ev.xclient.data.l[i] = data[i];
    // Sent to the root with these masks, the message reaches the window manager, which listens
    // there, while w only names the window meant. XFlush does not wait for an effect, so a caller
    // has to poll for it.
    XSendEvent(dpy, DefaultRootWindow(dpy), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(dpy);
}
