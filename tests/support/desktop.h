// Test fixture: private desktop stacks (openbox and picom, mutter, i3 or fluxbox on Xvfb;
// weston with XWayland) whose processes go with the guard that owns them, and what a test
// asks of their windows.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/xorg.h"
#include "tests/support/xtest.h"

// A command run in a process group of its own, standard output and error in files. The guard
// kills the whole group (SIGTERM, then SIGKILL) when it goes; the leader also dies with this
// process.
class ProcessGroup {
  public:
    // env: "NAME=value" entries replacing this process's, or "NAME" alone to remove one. With a
    // user (uid and gid) other than this process's, run as root, the command runs as that user.
    ProcessGroup(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                 uid_t uid = uid_t(-1), gid_t gid = gid_t(-1));
    ~ProcessGroup();
    ProcessGroup(const ProcessGroup &) = delete;
    ProcessGroup &operator=(const ProcessGroup &) = delete;

    pid_t pid() const { return pid_; }
    bool alive();
    // Waits up to timeout_s for the leader to end (then SIGTERM, SIGKILL), kills the rest of
    // the group and reads the output.
    RunResult finish(double timeout_s);
    std::string err() const { return read_file(err_path_); }

  private:
    void reap(int status);
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::string dir_, out_path_, err_path_;
};

// Runs a program (engine, pipes) on the display, resources isolated as for every test (env: more
// "NAME=value" entries).
std::unique_ptr<ProcessGroup> start_program(const std::string &path,
                                            const std::vector<std::string> &args,
                                            const std::string &display,
                                            const std::vector<std::string> &env = {});

// A desktop: an X server that a window manager manages, the test's own connection to it.
struct Desktop {
    std::string display;    // ":N"
    Display *dpy = nullptr; // the test's connection; X errors on it are ignored
    std::string problem;    // why it could not start; empty when it runs
    std::string missing;    // a component that is not installed; empty when all are
    virtual ~Desktop();

  protected:
    std::string dir_; // private HOME and runtime directory, removed at the end
};

// Xvfb (1024x768x24) with a window manager, and maybe a compositor, of its own.
struct XvfbDesktop : Desktop {
    ~XvfbDesktop() override;
    XServer server;
    std::unique_ptr<ProcessGroup> wm, compositor;

  protected:
    // Starts the server (when the programs that the stack needs are all installed) and
    // connects to it; false, with missing or problem set, when it cannot.
    bool start_server(const std::vector<std::string> &needed);
    // Connects to the server on that display and makes the stack's environment; false, with
    // problem set, when it cannot.
    bool connect(const std::string &display, const char *server_name);
    // Starts argv on the server with the private HOME and runtime directory (extra: more
    // "NAME=value" entries); null, with problem set, unless ready holds within 20 seconds
    // while it runs.
    std::unique_ptr<ProcessGroup> start_part(const std::vector<std::string> &argv,
                                             const std::function<bool()> &ready,
                                             const std::vector<std::string> &extra = {});
    // True once a window manager announces itself on the root.
    bool wm_announced();
    // True once a compositing manager holds the screen's selection.
    bool compositing();
    // Starts i3, without a bar, on the server; wm null, with problem set, when it does not
    // come up.
    void start_i3();
    // The command line that runs a program on a session bus of its own, whose socket lies in the
    // desktop's private folder (the standard session bus puts it in /tmp, where a bus that a
    // test's end kills leaves it behind).
    std::vector<std::string> session_bus();
    // Starts picom with that backend ("xrender", "glx") as the compositor; compositor null, with
    // problem set, unless it paints the screen within 20 seconds.
    void start_picom(const char *backend);
    std::vector<std::string> env_; // the environment of the stack's programs
};

// openbox, composited by picom with its xrender backend.
struct WmDesktop : XvfbDesktop {
    WmDesktop();
};

// openbox, whose compositor a test starts once its program runs.
struct LateCompositorDesktop : XvfbDesktop {
    LateCompositorDesktop();
    // Starts picom with its xrender backend; false, with problem set, unless it paints the
    // screen within 20 seconds.
    bool start_compositor();
};

// mutter as the X11 window and compositing manager, in a session bus of its own.
struct MutterDesktop : XvfbDesktop {
    MutterDesktop();
};

// i3, without a bar.
struct I3Desktop : XvfbDesktop {
    I3Desktop();
    // Runs an i3 command ("[id=123] move scratchpad"); true when i3 says it succeeded.
    bool command(const std::string &cmd);
};

// fluxbox, which kills a client whose window lacks WM_DELETE_WINDOW when it takes the window on.
struct FluxboxDesktop : XvfbDesktop {
    FluxboxDesktop();
};

// The stacks that the layer windows are tried on.
enum class DesktopKind {
    OPENBOX,
    OPENBOX_PICOM_XRENDER,
    OPENBOX_PICOM_GLX,
    MUTTER,
    XFWM4,
    FLUXBOX,
    I3,
    NO_WM,
    XORG_OPENBOX_PICOM, // the two-head Xorg of the dummy driver, two monitors of 640x360
};

// One of those stacks on Xvfb (1024x768, one monitor "screen") or on the two-head Xorg.
struct AnyDesktop : XvfbDesktop {
    explicit AnyDesktop(DesktopKind kind);
    ~AnyDesktop() override;
    DesktopKind kind;
    bool composited = false;           // a compositing manager runs
    std::vector<XorgMonitor> monitors; // as RandR lists them once the stack is up
    std::unique_ptr<Xorg> xorg;        // the two-head kind's server

  private:
    bool start_xorg(const std::vector<std::string> &needed);
};

// weston on its headless backend with XWayland; display is XWayland's.
struct XWaylandDesktop : Desktop {
    XWaylandDesktop();
    ~XWaylandDesktop() override;
    std::unique_ptr<ProcessGroup> compositor;
};

// The client window (not the window manager's frame) titled `title`, searched through the
// whole tree; 0 when there is none.
Window client_window_titled(Display *dpy, const std::string &title);
// Polls until the program's window is shown and takes keys (its set-up is done); 0 if not in
// timeout_s seconds.
Window wait_for_program_window(Display *dpy, const std::string &title, double timeout_s = 30);

// Lit pixels (something drawn, in any colour or grey) and dark ones (the black background) in
// a part of the window, as a capture of it (XGetImage, what xwd -id and import -window read)
// shows them.
struct PixelCount {
    int lit = 0, dark = 0;
};
PixelCount count_pixels(Display *dpy, Window w, int x, int y, int width, int height);
// The same in a part of a picture of the screen.
PixelCount count_pixels(const Image &img, int x, int y, int width, int height);

// The ICCCM state (WM_STATE) that the window manager gave the window; -1 when none.
long wm_state(Display *dpy, Window w);
int window_map_state(Display *dpy, Window w);

// A ClientMessage of format 32 with up to five items, sent to the root for the window
// manager (substructure redirect and notify), about window w.
void send_root_message(Display *dpy, Window w, const char *type, std::vector<long> data);
