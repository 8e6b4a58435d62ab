// Benchmark of pipes: a frame late in a long pipe costs what an early one does; memory stays flat.
//
// Three runs, each in a child process with its own server (the harness's): the frames of five
// 1000-step pipes without and with -db (median time of frames 10-110 against 900-1000, and the
// median of the five ratios), and the resident size over 50 short screenfuls. Wall-clock
// figures: other load on the machine shows in them.
//
//     bench_pipes [frames|memory]     those runs (both, or one)
//     bench_pipes run [OPTIONS...]    pipes with its options, timed by the harness as it is
//                                     (its speed line; the pause between screenfuls left out)
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/harness.h"
#include "modes/pipes.h"
#include "shell/x11.h"
#include "support/resources.h"

namespace {

std::string label;
std::vector<double> starts; // when each frame of the current pipe began, seconds
std::vector<double> ratios; // late over early median, per pipe timed

double now_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

long resident_bytes() {
    long pages = 0, resident = 0;
    FILE *f = fopen("/proc/self/statm", "r");
    if (f) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// Median time in milliseconds of frames first to last (1-based) of the current pipe.
double median_ms(int first, int last) {
    std::vector<double> ms;
    for (int k = first; k <= last; k++)
        ms.push_back((starts[k] - starts[k - 1]) * 1000);
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// The scene being drawn.
static ModeContext *running;

bool pipe_begins() {
    PipesState *pp = pipes_of(running);
    return pp && pp->last_direction == -1 && pp->steps == 0;
}

// One frame of pipes without the pause after a screenful, which would only add idle seconds
// here: the frame that ends the last pipe of a screenful runs as with the overlay on, which
// skips the pause, and draws no overlay since it ends a pipe.
void draw_without_pause(ModeContext *mi) {
    running = mi;
    PipesState *pp = pipes_of(mi);
    int show_fps = mi->show_fps;
    if (pp && pp->gl_context && pp->pipe_number >= pp->pipes_per_screen) {
        FindNeighbors(pp);
        if (pp->free_count == 0 || pp->steps > pp->max_steps) mi->show_fps = True;
    }
    draw_pipes(mi);
    mi->show_fps = show_fps;
}

// Times the frames of each pipe until one has run 1000 frames.
void draw_timed(ModeContext *mi) {
    running = mi;
    if (pipe_begins()) starts.clear();
    starts.push_back(now_seconds());
    if (starts.size() == 1001) {
        double early = median_ms(10, 110), late = median_ms(900, 1000);
        printf("%s: frames 10-110 median %.3f ms, frames 900-1000 median %.3f ms, ratio %.3f\n",
               label.c_str(), early, late, late / early);
        fflush(stdout);
        ratios.push_back(late / early);
        if (ratios.size() == 5) {
            std::sort(ratios.begin(), ratios.end());
            printf("%s: median ratio over 5 pipes %.3f\n", label.c_str(), ratios[2]);
            exit(0);
        }
    }
    draw_without_pause(mi);
}

// Runs screenfuls in a loop of its own (the harness's record of each frame would count as
// growth): 20 to warm up (the GL library settles its allocations), then 50 measured.
void draw_counted(ModeContext *mi) {
    long before = 0;
    for (int screenfuls = 0; screenfuls < 70;) {
        draw_without_pause(mi);
        XSync(x11_surface(mi)->display, False);
        if (pipe_begins() && pipes_of(mi)->pipe_number == 1 && ++screenfuls == 20)
            before = resident_bytes();
    }
    long grown = resident_bytes() - before;
    printf("%s: resident size grew by %ld KB over 50 screenfuls\n", label.c_str(), grown / 1024);
    fflush(stdout);
    exit(0);
}

int run(const std::string &name, std::vector<std::string> args, ModeDrawFn draw) {
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        label = name;
        std::vector<char *> argv = {(char *)"pipes"};
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        bench_run_mode(int(argv.size()) - 1, argv.data(), 100000000, init_pipes, draw,
                       reshape_pipes);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace

int main(int argc, char **argv) {
    std::string only = argc > 1 ? argv[1] : "";
    if (only == "run")
        return run("run", std::vector<std::string>(argv + 2, argv + argc), draw_without_pause);
    int failed = 0;
    if (only == "" || only == "frames")
        failed |= run("single-buffered", {"-cycles", "1", "-size", "1000"}, draw_timed);
    if (only == "" || only == "frames")
        failed |= run("double-buffered", {"-cycles", "1", "-size", "1000", "-db"}, draw_timed);
    if (only == "" || only == "memory")
        failed |= run("memory", {"-cycles", "1", "-size", "100"}, draw_counted);
    return failed;
}
