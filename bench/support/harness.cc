// Benchmark harness: a private Xvfb, the program's start-up, and timed frames of a mode.
#include "bench/support/harness.h"

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#endif

#include "shell/kalimo.h"
#include "support/resources.h"

static pid_t xvfb_pid = -1;
static pid_t server_pid = -1; // the X server, or the Wayland compositor, whose CPU is counted
static ModeDrawFn mode_draw = nullptr;
static int frames_wanted = 0;
static std::vector<double> frame_ms;
static double last_start = -1;
static double first_counted = -1;
static int warmup_frames = 1;     // frames drawn before the counted ones
static int frames_drawn = 0;      // all frames, warm-up included
static double seconds_wanted = 0; // when above 0, the counted frames end after this long
static double cpu_at_first = 0, server_cpu_at_first = 0;
// The counted frames of each scene, in the order the scenes first drew.
static std::vector<std::pair<const ModeContext *, int>> scene_frames;

static void count_scene_frame(const ModeContext *mi) {
    for (auto &scene : scene_frames)
        if (scene.first == mi) return void(scene.second++);
    scene_frames.push_back({mi, 1});
}

static double now_seconds() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec + tv.tv_usec * 1e-6;
}

static void stop_xvfb() {
    if (xvfb_pid <= 0) return;
    kill(xvfb_pid, SIGTERM);
    waitpid(xvfb_pid, nullptr, 0);
    xvfb_pid = -1;
}

[[noreturn]] static void fail(const char *what) {
    fprintf(stderr, "%s: %s\n", progname ? progname : "bench", what);
    stop_xvfb();
    exit(1);
}

// CPU seconds of this process, all its threads (llvmpipe renders on several).
static double own_cpu_seconds() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
           (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

// CPU seconds of the server, summed over its threads from their nanosecond run times.
static double server_cpu_seconds() {
    if (server_pid <= 0) return 0;
    std::string dir = "/proc/" + std::to_string(server_pid) + "/task";
    DIR *tasks = opendir(dir.c_str());
    if (!tasks) return 0;
    double total = 0;
    while (struct dirent *entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        FILE *f = fopen((dir + "/" + entry->d_name + "/schedstat").c_str(), "r");
        if (!f) continue;
        unsigned long long ns = 0;
        if (fscanf(f, "%llu", &ns) == 1) total += ns * 1e-9;
        fclose(f);
    }
    closedir(tasks);
    return total;
}

// Starts Xvfb on a display of its own choosing and returns ":N".
static std::string start_xvfb() {
    const char *screen = getenv("BENCH_SCREEN");
    if (!screen || !*screen) screen = "800x600x24";
    int fds[2];
    if (pipe(fds) != 0) fail("pipe failed");
    xvfb_pid = fork();
    if (xvfb_pid < 0) fail("fork failed");
    if (xvfb_pid == 0) {
        close(fds[0]);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
               "-noreset", (char *)nullptr);
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty()) fail("Xvfb did not start");
    server_pid = xvfb_pid;
    return ":" + number;
}

static char home_dir[] = "/tmp/bench-home-XXXXXX";
static pid_t home_owner = -1;

static int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
    remove(path);
    return 0;
}

// The private home goes with the process that made it (not with the server's child).
static void remove_home() {
    if (home_owner == getpid()) nftw(home_dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// The user's resource files stay out of the measurement.
static void isolate_resources() {
    if (mkdtemp(home_dir)) {
        setenv("HOME", home_dir, 1);
        home_owner = getpid();
        atexit(remove_home);
    }
    unsetenv("XENVIRONMENT");
    unsetenv("XAPPLRESDIR");
    setenv("XUSERFILESEARCHPATH", "/nonexistent/%N", 1);
    setenv("XFILESEARCHPATH", "/nonexistent/%N", 1);
}

// The resident size of this process in kilobytes (VmRSS), 0 if unknown.
static long resident_kb() {
    long kb = 0;
    FILE *f = fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "VmRSS: %ld", &kb) == 1) break;
    fclose(f);
    return kb;
}

static void report_and_exit(double end) {
    double total = end - first_counted;
    double cpu = own_cpu_seconds() - cpu_at_first;
    double server_cpu = server_cpu_seconds() - server_cpu_at_first;
    std::vector<double> sorted = frame_ms;
    std::sort(sorted.begin(), sorted.end());
    size_t n = sorted.size();
    double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    const char *threads = getenv("LP_NUM_THREADS");
    std::string per_scene;
    for (const auto &scene : scene_frames) {
        char rate[32];
        snprintf(rate, sizeof rate, "%s%.2f", per_scene.empty() ? "" : ",", scene.second / total);
        per_scene += rate;
    }
    printf("fps: %.2f median_ms: %.3f frames: %zu cpu_ms: %.4f server_cpu_ms: %.4f threads: %s "
           "rss_kb: %ld scene_fps: %s\n",
           n / total, median, n, cpu * 1000 / n, server_cpu * 1000 / n,
           threads && *threads ? threads : "default", resident_kb(),
           per_scene.empty() ? "0" : per_scene.c_str());
    fflush(stdout);
    stop_xvfb();
    exit(0);
}

// Wraps the mode's draw callback: the first frames are the warm-up; each later frame lasts
// from the start of its draw call to the start of the next.
static void timed_draw(ModeContext *mi) {
    double start = now_seconds();
    if (first_counted >= 0) {
        frame_ms.push_back((start - last_start) * 1000);
        count_scene_frame(mi);
    } else if (frames_drawn == warmup_frames) {
        // Under callgrind, count the measured frames only (start-up and warm-up left out).
        CALLGRIND_ZERO_STATS;
        first_counted = start;
        cpu_at_first = own_cpu_seconds();
        server_cpu_at_first = server_cpu_seconds();
    }
    if ((int)frame_ms.size() >= frames_wanted ||
        (seconds_wanted > 0 && !frame_ms.empty() && start - first_counted >= seconds_wanted))
        report_and_exit(start);
    last_start = start;
    frames_drawn++;
    mode_draw(mi);
}

// The mode's callbacks that bench_run_mode was given, run by the program's own start-up: the
// bench programs are linked with --wrap=vandle_kalimo, so that the program's mode entry reaches
// this one, which puts them (the draw callback timed) in place of the program's own.
static ModeInitFn mode_init = nullptr;
static ModeReshapeFn mode_reshape = nullptr;

extern "C" [[noreturn]] void __real_vandle_kalimo(const Platform *, bool, bool, bool, bool,
                                                  ModeInitFn, ModeDrawFn, ModeReshapeFn,
                                                  ModeReleaseFn);

extern "C" [[noreturn]] void __wrap_vandle_kalimo(const Platform *platform, bool writable,
                                                  bool uniform, bool smooth, bool bright,
                                                  ModeInitFn, ModeDrawFn, ModeReshapeFn,
                                                  ModeReleaseFn) {
    __real_vandle_kalimo(platform, writable, uniform, smooth, bright, mode_init, timed_draw,
                         mode_reshape, nullptr);
}

int bench_run_mode(int argc, char **argv, int frames, ModeInitFn init_fn, ModeDrawFn draw_fn,
                   ModeReshapeFn reshape_fn) {
    if (const char *env = getenv("BENCH_FRAMES")) frames = atoi(env);
    if (frames < 1) frames = 1;
    frames_wanted = frames;
    if (const char *env = getenv("BENCH_WARMUP")) warmup_frames = std::max(1, atoi(env));
    if (const char *env = getenv("BENCH_SECONDS")) seconds_wanted = atof(env);
    frame_ms.reserve(frames);
    mode_init = init_fn;
    mode_draw = draw_fn;
    mode_reshape = reshape_fn;

    // The program's own count of rasteriser threads, as its start-up gives it, unless Mesa's.
    if (getenv("BENCH_MESA_THREADS")) vandle_opts.raster_threads = -1;
    isolate_resources();

    // The program's arguments, with the frame delay forced to 0 unless BENCH_DELAY says
    // otherwise; on Wayland, on the background layer of the compositor that the environment
    // names.
    std::vector<char *> args(argv, argv + argc);
    const char *delay = getenv("BENCH_DELAY");
    if (!delay || strcmp(delay, "default") != 0) {
        args.push_back((char *)"-delay");
        args.push_back((char *)(delay && *delay ? delay : "0"));
    }
    if (getenv("BENCH_WAYLAND")) {
        if (const char *pid = getenv("BENCH_COMPOSITOR_PID")) server_pid = atoi(pid);
        args.push_back((char *)"-layer");
        args.push_back((char *)"background");
    } else if (const char *display = getenv("BENCH_DISPLAY")) {
        if (const char *pid = getenv("BENCH_SERVER_PID")) server_pid = atoi(pid);
        setenv("DISPLAY", display, 1);
    } else {
        setenv("DISPLAY", start_xvfb().c_str(), 1);
        atexit(stop_xvfb);
    }
    int args_count = (int)args.size();
    args.push_back(nullptr);
    exit(kalimo_main(args_count, args.data()));
}
