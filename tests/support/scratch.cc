// Test fixture: the one scratch directory of a test process, and the reaper that removes it and
// ends every process the test started, however the test ends.
#include "scratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

const char scratch_variable[] = "KALIMO_TEST_SCRATCH";

namespace {

std::string root; // empty until made
int channel = -1; // this process's end of the reaper's socket
pid_t owner = -1; // the process that made root and waits for the reaper at its exit

double seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

std::string contents(const std::string &path) {
    std::string s;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return s;
    char buf[8192];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, size_t(n));
    close(fd);
    return s;
}

// True for an entry of scratch_variable that names dir or a directory in it.
bool marks_under(const std::string &entry, const std::string &dir) {
    std::string key = std::string(scratch_variable) + "=" + dir;
    return entry.compare(0, key.size(), key) == 0 &&
           (entry.size() == key.size() || entry[key.size()] == '/');
}

// The pid in an X server's lock file, or -1.
pid_t lock_pid(int display) {
    std::string text = contents("/tmp/.X" + std::to_string(display) + "-lock");
    long pid = strtol(text.c_str(), nullptr, 10);
    return pid > 0 ? pid_t(pid) : -1;
}

// Whether something listens on the X server socket of a display.
bool served(int display) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "/tmp/.X11-unix/X%d", display);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    bool up = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return up;
}

// Whether a process is gone (a zombie counts as gone: it runs nothing and holds no file).
bool gone(pid_t pid) {
    std::string stat = contents("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return stat.empty() ||
           (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

int remove_entry(const char *path, const struct stat *, int, FTW *) {
    remove(path);
    return 0;
}

// A directory this process may not list or change is made so first (when it owns it).
int open_up(const char *path, const struct stat *st, int type, FTW *) {
    if (type == FTW_D || type == FTW_DNR) chmod(path, (st->st_mode & 07777) | S_IRWXU);
    return 0;
}

void remove_tree(const std::string &dir) {
    for (int attempt = 0; attempt < 5 && access(dir.c_str(), F_OK) == 0; attempt++) {
        if (attempt) usleep(100000);
        nftw(dir.c_str(), open_up, 32, FTW_PHYS | FTW_MOUNT);
        nftw(dir.c_str(), remove_entry, 32, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
    }
}

// The reaper: waits for "end" from the test, or for the end of the socket (every process that
// held the test's end of it has died), then cleans up after the test and exits, which closes
// the socket for a test waiting at its exit.
[[noreturn]] void reap(const std::string &dir, int fd) {
    prctl(PR_SET_NAME, "kalimo-reaper");
    std::set<int> displays;
    std::map<int, pid_t> servers;
    for (;;) {
        char buf[128];
        ssize_t n = recv(fd, buf, sizeof buf - 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buf[n] = 0;
        int display = -1;
        if (strcmp(buf, "end") == 0) break;
        if (sscanf(buf, "display %d", &display) == 1 && display >= 0) {
            displays.insert(display);
            servers[display] = lock_pid(display); // the test's server, when it made a lock
        }
    }

    // SIGTERM first, so that servers remove their lock files and sockets; SIGKILL to what is
    // still there 2 seconds later. (SIGCONT too, for a process that is stopped.)
    std::map<pid_t, double> asked;
    double start = seconds();
    for (;;) {
        std::vector<pid_t> left =
            processes_started_with([&](const std::string &e) { return marks_under(e, dir); });
        if (left.empty() || seconds() - start > 30) break;
        for (pid_t pid : left) {
            auto it = asked.find(pid);
            if (it == asked.end()) {
                kill(pid, SIGTERM);
                kill(pid, SIGCONT);
                asked[pid] = seconds();
            } else if (seconds() - it->second > 2) {
                kill(pid, SIGKILL);
            }
        }
        usleep(20000);
    }

    // A server killed with SIGKILL (ctest's timeout does that) leaves its socket, and its lock
    // file when it makes one. Either is left only when it is stale: a lock file that names a
    // process gone, a socket that no server listens on (a server that takes the display later
    // makes its own).
    // A server of the test's that was not marked (one a compositor starts with an environment
    // of its own) ends once its compositor has gone: a few seconds are given for that, and for
    // its files to go with it.
    for (double deadline = seconds() + 5; seconds() < deadline;) {
        bool waiting = false;
        for (const auto &[display, server] : servers) {
            pid_t pid = lock_pid(display);
            if (pid > 0 && pid != server && !gone(pid)) continue; // another server's now
            waiting = waiting || (pid > 0 && !gone(pid)) || served(display);
        }
        if (!waiting) break;
        usleep(50000);
    }
    for (int display : displays) {
        std::string n = std::to_string(display);
        pid_t pid = lock_pid(display);
        if (pid > 0 && gone(pid)) unlink(("/tmp/.X" + n + "-lock").c_str());
        std::string socket = "/tmp/.X11-unix/X" + n;
        if (access(socket.c_str(), F_OK) == 0 && !served(display)) unlink(socket.c_str());
    }

    remove_tree(dir);
    _exit(0);
}

// At the exit of the test process (not of a child forked from it): the reaper's work, awaited.
void end_scratch() {
    if (getpid() != owner || channel < 0) return;
    send(channel, "end", 3, MSG_NOSIGNAL);
    double deadline = seconds() + 60;
    while (seconds() < deadline) {
        pollfd p = {channel, POLLIN, 0};
        int ready = poll(&p, 1, 1000);
        if (ready < 0 && errno != EINTR) break;
        char buf[16];
        if (ready > 0 && recv(channel, buf, sizeof buf, 0) <= 0) break; // the reaper is done
    }
    close(channel);
    channel = -1;
}

} // namespace

std::vector<pid_t> processes_started_with(const std::function<bool(const std::string &)> &match) {
    std::vector<pid_t> found;
    DIR *proc = opendir("/proc");
    if (!proc) return found;
    pid_t self = getpid();
    while (dirent *e = readdir(proc)) {
        char *end = nullptr;
        long pid = strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end || pid == self) continue;
        std::string env = contents(std::string("/proc/") + e->d_name + "/environ");
        for (size_t at = 0; at < env.size();) {
            size_t stop = env.find('\0', at);
            if (stop == std::string::npos) stop = env.size();
            if (match(env.substr(at, stop - at))) {
                found.push_back(pid_t(pid));
                break;
            }
            at = stop + 1;
        }
    }
    closedir(proc);
    return found;
}

const std::string &scratch_root() {
    if (!root.empty()) return root;
    const char *tmp = getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/kalimo-test-XXXXXX";
    if (!mkdtemp(name.data())) throw std::runtime_error("cannot make a directory like " + name);
    // Open to every user, as /tmp is: tests run programs as other users, with TMPDIR here.
    chmod(name.c_str(), 01777);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
        throw std::runtime_error("socketpair failed");
    fflush(stdout);
    fflush(stderr);
    pid_t middle = fork();
    if (middle < 0) throw std::runtime_error("fork failed");
    if (middle == 0) {
        // Twice forked, in a session of its own: out of the test's process tree, which ctest
        // kills at a timeout, and out of its terminal's process group.
        setsid();
        if (fork() != 0) _exit(0);
        // Nothing of the test's open: ctest reads the test's output until no process holds it.
        int fd = fds[1] >= 3 ? fds[1] : fcntl(fds[1], F_DUPFD, 3);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        if (fd > 3) close_range(3, unsigned(fd) - 1, 0);
        close_range(unsigned(fd) + 1, ~0u, 0);
        reap(name, fd);
    }
    close(fds[1]);
    waitpid(middle, nullptr, 0);
    channel = fds[0];
    owner = getpid();
    root = name;
    setenv(scratch_variable, root.c_str(), 1);
    setenv("TMPDIR", root.c_str(), 1);
    atexit(end_scratch);
    return root;
}

void scratch_note_display(const std::string &display) {
    scratch_root();
    std::string message = "display " + display.substr(display.find(':') + 1);
    send(channel, message.data(), message.size(), MSG_NOSIGNAL);
}
