// Test fixture: private Xvfb servers, isolated resources, running programs and reading pixels.
#include "xtest.h"
#include "scratch.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <sstream>

std::string window_title(const char *progclass) {
    return std::string(progclass) + WINDOW_TITLE_TAIL;
}

double now_s() {
    timespec ts;
    // The monotonic clock does not jump when the wall-clock time is set, so deadlines worked out
    // from it stay right.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

std::string temp_dir() {
    std::string name = scratch_root() + "/XXXXXX";
    // mkdtemp overwrites the six X's inside name itself, so the string returned below is the path
    // of the new directory.
    if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
    return name;
}

// A file that cannot be opened reads as "", just like an empty one. copy_file, main_thread_state
// and run_forked rely on that. Reading until fread returns 0 needs no size up front, which suits
// the /proc files.
std::string read_file(const std::string &path) {
    std::string s;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return s;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

bool copy_file(const std::string &from, const std::string &to, mode_t mode) {
    std::string data = read_file(from);
    FILE *f = fopen(to.c_str(), "wb");
    if (!f) return false;
    bool ok = !data.empty() && fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose writes out what is still buffered, so a full disk may show only here. It stands
    // before && so that the file is closed even after a failed write.
    ok = fclose(f) == 0 && ok;
    // fopen takes no mode and leaves that of an existing file as it was, so the mode is set
    // afterwards, where the umask does not touch it.
    return ok && chmod(to.c_str(), mode) == 0;
}

std::string find_on_path(const std::string &program) {
    const char *path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t start = 0;;) {
        size_t end = dirs.find(':', start);
        // With "/usr/bin:/bin", the first round has start 0 and end 8, the second start 9 and end
        // npos. The length npos - 9 is then far too long, and substr cuts it at the end of the
        // string.
        std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) return "";
        start = end + 1;
    }
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        // Steps over the newline. "a\n\nb" gives "a", "" and "b"; "a\n" gives only "a", as the
        // position then equals the size and the loop ends.
        at = end + 1;
    }
    return lines;
}

XServer start_xvfb(const std::string &screen, const std::vector<std::string> &extra) {
    scratch_root(); // before the fork, so that the server is marked as the test's
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        // The server goes with its test, however it ends; SIGTERM lets it remove its lock file.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(fds[0]);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        // The server inherits the pipe's write end through exec and is told its number. It picks a
        // free display and writes that number and a newline there.
        std::string fd = std::to_string(fds[1]);
        // -noreset keeps the server from resetting itself when its last client disconnects, as
        // happens between programs that use one shared server in turn.
        std::vector<std::string> args = {"Xvfb", "-displayfd", fd,    "-screen", "0",
                                         screen, "-nolisten",  "tcp", "-noreset"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp("Xvfb", argv.data());
        // Reached only when exec fails. _exit skips the exit handlers and the buffered output that
        // the child has copied from its parent; 127 is the shell's status for a command not found.
        _exit(127);
    }
    // The parent must drop its own write end: otherwise, if the server died without writing, the
    // read below would wait forever instead of meeting the end of the pipe.
    close(fds[1]);
    std::string num;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        num += c;
    close(fds[0]);
    // No digit came before the pipe closed, so the server never became ready. The child is killed
    // and reaped before the throw, so that neither a process nor a zombie stays behind.
    if (num.empty()) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        throw std::runtime_error("Xvfb did not start");
    }
    scratch_note_display(":" + num);
    return XServer{pid, ":" + num};
}

void stop_xvfb(XServer &server) {
    if (server.pid > 0) {
        kill(server.pid, SIGTERM);
        waitpid(server.pid, nullptr, 0);
        // Marks the server as stopped, so that a second call does not signal a process number that
        // may by then belong to another process.
        server.pid = -1;
    }
}

// The map is created at its first use. Adding a server does not move the others in a std::map, so
// the references that shared_xvfb has handed out stay valid.
static std::map<std::string, XServer> &servers() {
    static std::map<std::string, XServer> m;
    return m;
}

static pid_t server_owner = -1;

// Runs at exit; a forked child that exits must not stop its parent's servers.
static void stop_all_servers() {
    if (getpid() != server_owner) return;
    for (auto &kv : servers())
        stop_xvfb(kv.second);
}

const XServer &shared_xvfb(const std::string &screen, const std::vector<std::string> &extra) {
    // The key is the screen and the arguments joined by blanks, as in "800x600x24 -extension GLX".
    // The same arguments in another order make another key, and so another server.
    std::string key = screen;
    for (auto &e : extra)
        key += " " + e;
    auto it = servers().find(key);
    if (it != servers().end()) return it->second;
    static bool registered = false;
    if (!registered) {
        // The lookup above has already created the map. Exit undoes things in reverse order, so a
        // handler registered now runs before the map is destroyed.
        atexit(stop_all_servers);
        server_owner = getpid();
        registered = true;
    }
    return servers()[key] = start_xvfb(screen, extra);
}

static const std::string &isolated_home() {
    // Made once per process, so this process and the programs it spawns share one HOME.
    static std::string home = temp_dir();
    return home;
}

void isolate_resources() {
    setenv("HOME", isolated_home().c_str(), 1);
    unsetenv("XENVIRONMENT");
    unsetenv("XAPPLRESDIR");
    unsetenv("RESOURCE_NAME"); // it would rename the program in its messages
    // These two are set, not unset, because without them Xt falls back on its default search paths
    // and could find the system's or the user's resource files.
    setenv("XFILESEARCHPATH", "/nonexistent/%N", 1);
    setenv("XUSERFILESEARCHPATH", "/nonexistent/%N", 1);
}

std::vector<std::string> isolated_environment(const std::string &display) {
    return {"HOME=" + isolated_home(), "XFILESEARCHPATH=/nonexistent/%N",
            "XUSERFILESEARCHPATH=/nonexistent/%N", "DISPLAY=" + display};
}

extern char **environ;

Child spawn_program(const std::string &path, const std::vector<std::string> &args,
                    const std::string &display, const std::vector<std::string> &extra_env) {
    Child child;
    std::string dir = temp_dir();
    child.out_path = dir + "/stdout";
    child.err_path = dir + "/stderr";
    std::vector<std::string> env;
    // isolated_environment puts back four of these; XENVIRONMENT, XAPPLRESDIR and RESOURCE_NAME
    // stay out unless extra_env brings them. The "=" in each entry keeps "HOME=" from matching a
    // longer name that starts with HOME.
    static const char *dropped[] = {
        "HOME=",    "XENVIRONMENT=", "XAPPLRESDIR=", "XFILESEARCHPATH=", "XUSERFILESEARCHPATH=",
        "DISPLAY=", "RESOURCE_NAME="};
    for (char **e = environ; *e; e++) {
        bool drop = false;
        for (auto d : dropped)
            if (strncmp(*e, d, strlen(d)) == 0) drop = true;
        if (!drop) env.push_back(*e);
    }
    for (auto &e : isolated_environment(display))
        env.push_back(e);
    // Applied last, so the caller's entries win over the inherited and the isolated ones, DISPLAY
    // included.
    for (auto &e : extra_env) {
        // A later "NAME=" replaces an earlier one; "NAME" alone removes it.
        std::string name = e.substr(0, e.find('='));
        for (auto it = env.begin(); it != env.end();)
            it = (it->compare(0, name.size() + 1, name + "=") == 0) ? env.erase(it) : it + 1;
        if (e.find('=') != std::string::npos) env.push_back(e);
    }
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(child.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(child.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char *> argv, envp;
        argv.push_back(const_cast<char *>(path.c_str()));
        for (auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        for (auto &e : env)
            envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    child.pid = pid;
    return child;
}

static RunResult wait_child(pid_t pid, double timeout_s) {
    RunResult r;
    double deadline = now_s() + timeout_s;
    int st = 0;
    for (;;) {
        pid_t w = waitpid(pid, &st, WNOHANG);
        if (w == pid) {
            // Set for a program that a signal killed before the deadline too; status tells the two
            // ends apart.
            r.exited = true;
            break;
        }
        // Tested after waitpid, so a program that has already ended counts as exited even with a
        // timeout of 0.
        if (now_s() >= deadline) {
            r.timed_out = true;
            kill(pid, SIGTERM);
            // SIGTERM gives the program two seconds to clean up; after that SIGKILL ends it, and
            // the blocking waitpid collects it.
            double kill_at = now_s() + 2;
            while (waitpid(pid, &st, WNOHANG) != pid) {
                if (now_s() > kill_at) {
                    kill(pid, SIGKILL);
                    waitpid(pid, &st, 0);
                    break;
                }
                usleep(10000);
            }
            break;
        }
        usleep(5000);
    }
    // An exit with 3 gives 3; death by SIGTERM (15) gives 143 and by SIGKILL (9) gives 137.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
    return r;
}

RunResult finish_program(Child &child, double timeout_s) {
    RunResult r = wait_child(child.pid, timeout_s);
    // Read only once the program has been reaped, so that everything it wrote itself is in the
    // files.
    r.out = read_file(child.out_path);
    r.err = read_file(child.err_path);
    child.pid = -1;
    return r;
}

RunResult run_program(const std::string &path, const std::vector<std::string> &args,
                      const std::string &display, double timeout_s,
                      const std::vector<std::string> &extra_env) {
    Child c = spawn_program(path, args, display, extra_env);
    return finish_program(c, timeout_s);
}

// The checks made in a forked child, kept where its exit can still read them.
static testing::TestPartResultArray *child_results = nullptr;
// Set in the child together with child_results: an exit handler takes no arguments, so both have
// to be globals.
static std::string child_failures_path;

// Writes the child's failed checks to child_failures_path; true when there were any.
static bool save_child_failures() {
    // Null in a process that run_forked did not make, and again once the results have been saved.
    if (!child_results) return false;
    std::string text;
    for (int i = 0; i < child_results->size(); i++) {
        const testing::TestPartResult &p = child_results->GetTestPartResult(i);
        if (!p.failed()) continue;
        text += std::string(p.file_name() ? p.file_name() : "(unknown file)") + ":" +
                std::to_string(p.line_number()) + ": " + p.message() + "\n";
    }
    child_results = nullptr;
    if (text.empty()) return false;
    FILE *f = fopen(child_failures_path.c_str(), "w");
    if (f) {
        fputs(text.c_str(), f);
        fclose(f);
    }
    // True even when the file could not be written, so that the child's exit status still tells of
    // the failure.
    return true;
}

// For a child that fn ends with exit().
static void save_child_failures_at_exit() {
    save_child_failures();
}

RunResult run_forked(const std::function<void()> &fn, double timeout_s) {
    std::string dir = temp_dir();
    std::string out_path = dir + "/stdout", err_path = dir + "/stderr";
    std::string failures_path = dir + "/failures";
    // Text still buffered at the fork would be copied into the child and written a second time,
    // into its captured output.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL); // not marked as the test's (no exec): it goes with it
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        testing::TestPartResultArray results;
        child_results = &results;
        child_failures_path = failures_path;
        // exit() does not unwind the stack, so results is still alive when this handler reads it
        // through child_results.
        atexit(save_child_failures_at_exit);
        bool failed;
        {
            // The calling thread may have a reporter of its own (EXPECT_NONFATAL_FAILURE).
            using Reporter = testing::ScopedFakeTestPartResultReporter;
            // This one replaces the global reporter, which receives the checks of threads that fn
            // starts; the next replaces the current thread's own. Both add to results, and a check
            // goes to one of them, so none is listed twice.
            Reporter all(Reporter::INTERCEPT_ALL_THREADS, &results);
            Reporter this_thread(Reporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            fn();
            // The _exit below flushes nothing, so buffered output would be lost without these two
            // calls.
            fflush(stdout);
            fflush(stderr);
            failed = save_child_failures();
        }
        _exit(failed ? forked_check_failed : 0);
    }
    RunResult r = wait_child(pid, timeout_s);
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    std::string failures = read_file(failures_path);
    // A missing file reads as empty and means that no failure was saved. ADD_FAILURE does not
    // return, so the caller still gets the result.
    if (!failures.empty())
        ADD_FAILURE() << "a check failed in the forked child (status " << r.status << "):\n"
                      << failures;
    return r;
}

double cpu_seconds(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The second field is the program's name in parentheses, which may itself hold blanks and
    // parentheses, so counting starts after the last ")".
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // i is the field's number in the stat line, the state being field 3. Times are in clock ticks:
    // with utime 250, stime 50 and 100 ticks a second, the result is 3 seconds.
    for (int i = 3; i <= 15 && fields >> field; i++) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// The main thread's state letter ('S' while it sleeps) and the nanoseconds it has run so far.
static bool main_thread_state(pid_t pid, char *state, unsigned long long *ran_ns) {
    // The main thread's id equals the process id, hence the same number twice.
    std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
    std::string stat = read_file(task + "/stat"), sched = read_file(task + "/schedstat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || sched.empty()) return false;
    *state = stat[close + 2];
    *ran_ns = std::stoull(sched);
    return true;
}

// asleep_from is the first look of the present sleep, and awake the look before it. Say looks at
// 0.050 and 0.055 both find the thread asleep, but its run time has grown: awake becomes 0.050 and
// the still_s count starts again at 0.055. The run time thus reveals a waking too short for any
// look to catch.
bool wait_until_asleep(pid_t pid, double still_s, double timeout_s, double *last_awake) {
    double deadline = now_s() + timeout_s, prev_at = -1, awake = -1, asleep_from = -1;
    unsigned long long last_ran = 0;
    for (;;) {
        double at = now_s();
        char state = 0;
        unsigned long long ran = 0;
        if (!child_alive(pid) || !main_thread_state(pid, &state, &ran)) return false;
        if (state != 'S') {
            awake = at;
            asleep_from = -1;
        } else if (asleep_from < 0 || ran != last_ran) {
            awake = prev_at; // it ran after the look before this one
            asleep_from = at;
        } else if (at - asleep_from >= still_s) {
            if (last_awake) *last_awake = awake;
            return true;
        }
        last_ran = ran;
        prev_at = at;
        // Tested after the state, so a look made past the deadline can still succeed.
        if (at > deadline) return false;
        usleep(5000);
    }
}

void missing_tool(const std::string &why) {
    const char *ci = getenv("CI");
    // An empty CI counts as unset. FAIL() returns from this function, so the skip below is not
    // reached.
    if (ci && *ci) FAIL() << why << " (CI is set: there every tool of the tests must be installed)";
    GTEST_SKIP() << why;
}

// Nothing can be escaped inside single quotes, so each quote in s closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string &s) {
    std::string q = "'";
    for (char c : s)
        q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Reads one number of a PPM header, skipping blanks and comment lines.
static int ppm_number(FILE *p) {
    int c = fgetc(p);
    for (;;) {
        while (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            c = fgetc(p);
        if (c != '#') break;
        while (c != EOF && c != '\n')
            c = fgetc(p);
    }
    // Stays -1 when no digit follows, which read_ppm refuses as a size or depth. "640" grows
    // through 6 and 64 to 640.
    int n = -1;
    while (c >= '0' && c <= '9') {
        n = (n < 0 ? 0 : n * 10) + (c - '0');
        c = fgetc(p);
    }
    return n; // the single blank after the last number has been read too
}

// Reads the picture that cmd writes as a binary PPM of depth 8.
static Image read_ppm(const std::string &cmd) {
    Image img;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return img;
    if (fgetc(p) == 'P' && fgetc(p) == '6') {
        img.width = ppm_number(p);
        img.height = ppm_number(p);
        int maxval = ppm_number(p);
        if (img.width > 0 && img.height > 0 && maxval == 255) {
            img.rgb.resize(size_t(img.width) * img.height * 3);
            // A picture cut short is dropped whole, so a width of 0 is all that callers need to
            // test. At 640x360 it takes 691200 bytes.
            if (fread(img.rgb.data(), 1, img.rgb.size(), p) != img.rgb.size()) img = Image();
        } else {
            img = Image();
        }
    }
    pclose(p);
    return img;
}

Image capture_screen(const std::string &display) {
    std::string xwd = "xwd -root -silent -display " + shell_quote(display);
    Image img = read_ppm(xwd + " | convert xwd:- -depth 8 ppm:- 2>/dev/null");
    if (img.width) return img;
    // xwd runs anew here, so this picture shows the screen at a slightly later moment than the
    // first attempt.
    return read_ppm(xwd + " | convert xwd:- -strip -depth 8 ppm:- 2>/dev/null");
}

Image read_image(const std::string &path) {
    return read_ppm("convert " + shell_quote(path) + " -depth 8 ppm:- 2>/dev/null");
}

bool save_png(const std::string &display, const std::string &path) {
    std::string cmd = "xwd -root -silent -display " + shell_quote(display) + " | convert xwd:- " +
                      shell_quote("png:" + path) + " 2>/dev/null";
    // The shell reports the status of the pipeline's last command, convert. The "png:" prefix
    // fixes the format whatever the path's extension.
    return system(cmd.c_str()) == 0;
}

std::string stderr_of(const std::function<void()> &fn) {
    fflush(stderr);
    std::string path = temp_dir() + "/stderr";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int saved = dup(2);
    // Redirecting the descriptor, not the stream, also catches direct writes to 2 and the output
    // of processes that fn starts.
    dup2(fd, 2);
    close(fd);
    fn();
    // Must come before descriptor 2 is put back, or buffered text would go to the real standard
    // error.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    return read_file(path);
}

bool write_png(const Image &img, const std::string &path) {
    FILE *p = popen(("convert ppm:- " + shell_quote("png:" + path) + " 2>/dev/null").c_str(), "w");
    if (!p) return false;
    fprintf(p, "P6 %d %d 255\n", img.width, img.height);
    fwrite(img.rgb.data(), 1, img.rgb.size(), p);
    // pclose waits for convert and returns its status, so the PNG is finished when this returns
    // true.
    return pclose(p) == 0;
}

ScreenRun run_with_screenshots(const std::string &path, const std::vector<std::string> &args,
                               const std::vector<double> &at_s) {
    isolate_resources();
    const XServer &server = shared_xvfb();
    Child child = spawn_program(path, args, server.display);
    double start = now_s();
    ScreenRun run;
    for (double at : at_s) {
        // Counted from the common start, so the time a picture takes does not add up: for moments
        // 1 and 2, if the first picture takes 0.3 s, the wait is 0.7 s. A moment already past is
        // taken at once.
        double wait = start + at - now_s();
        if (wait > 0) usleep(useconds_t(wait * 1e6));
        run.images.push_back(capture_screen(server.display));
    }
    // A program still running gets 0.1 s more and then SIGTERM, so timed_out is the usual result
    // for one that does not end by itself.
    run.result = finish_program(child, 0.1);
    return run;
}

bool child_alive(pid_t pid) {
    siginfo_t info = {};
    // WNOWAIT leaves an ended child to be reaped, so wait_child can still get its status. A si_pid
    // of 0 means that nothing has ended yet; a pid that is not an unreaped child makes waitid
    // fail, which gives false.
    return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

bool poll_until(const std::function<bool()> &done, double timeout_s) {
    double deadline = now_s() + timeout_s;
    for (;;) {
        if (done()) return true;
        // Tested after done, so done is asked at least once even with a timeout of 0.
        if (now_s() > deadline) return false;
        usleep(20000);
    }
}
