// Helpers shared by the fuzz targets: a private X server, a fresh resource database, input bytes.
#include "support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "shell/vandle.h"
#include "support/resources.h"

// The program globals that the shared library reads; the option fuzzer rewrites the last two.
const char *progclass = "Fuzz";
const char *app_defaults = "*delay: 0\n";
ModeOptionSet vandle_opts = {0, nullptr, 0, nullptr, nullptr};
void kalimo(Display *, Window) {}

Display *fuzz_open_xvfb(const char *screen, const char *extra) {
    int fds[2];
    if (pipe(fds) != 0) abort();
    pid_t pid = fork();
    if (pid < 0) abort();
    if (pid == 0) {
        // The server goes when the fuzzer goes, however it ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(fds[0]);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        std::vector<std::string> args = {"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                         "-screen",   "0",          screen,
                                         "-nolisten", "tcp"};
        std::istringstream more(extra);
        for (std::string word; more >> word;)
            args.push_back(word);
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp("Xvfb", argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string display = ":";
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        display += c;
    close(fds[0]);
    Display *dpy = display.size() > 1 ? XOpenDisplay(display.c_str()) : nullptr;
    if (!dpy) abort();
    return dpy;
}

void fuzz_set_resource(const char *name, const char *value, size_t size) {
    if (db) XrmDestroyDatabase(db);
    db = nullptr;
    std::string specifier = std::string(progname) + "." + name;
    XrmValue v;
    v.size = (unsigned)size;
    v.addr = (XPointer)value;
    XrmPutResource(&db, specifier.c_str(), "String", &v);
}

std::string FuzzInput::text(size_t max) {
    std::string s;
    while (size && s.size() < max) {
        uint8_t c = byte();
        if (!c) break;
        s += char(c);
    }
    return s;
}
