// Benchmark harness: runs a mode in-process for a fixed number of frames and prints its speed.
//
// Usage, from a bench/bench_*.cc program:
//
//     int main(int argc, char **argv) {
//         return bench_run_mode(argc, argv, 500, init_pipes, draw_pipes, reshape_pipes);
//     }
//
// bench_run_mode starts a private Xvfb with GLX (800x600x24, or the screen that the environment
// variable BENCH_SCREEN names, such as "3840x2160x24"; its display found with -displayfd),
// points DISPLAY at it, isolates the X resources from the user's files, and runs the program's
// own start-up (kalimo_main) with the arguments of argv (mode options such as "-fps" or
// "-count 5" work, plus "-geometry WxH"): a 600x480 window of its own with the GL visual. The
// program's mode entry reaches the run loop (vandle_kalimo) through the harness (the bench
// programs are linked with --wrap=vandle_kalimo), which runs the callbacks given here in the
// place of the program's, with "-delay 0" (unless BENCH_DELAY says otherwise), so each frame
// includes the server synchronisation and event handling.
//
// The first frame (set-up, warm caches) is not counted; after `frames` further frames it prints
//
//     fps: <frames per second> median_ms: <median time of one frame in milliseconds>
//         frames: <frames counted> cpu_ms: <CPU milliseconds of this process per frame>
//         server_cpu_ms: <CPU milliseconds of the X server per frame>
//         threads: <LP_NUM_THREADS as the GL found it, or "default">
//         rss_kb: <resident size of this process at the end, in kilobytes>
//         scene_fps: <frames per second of each scene, by commas, in the order they first drew>
//
// on one line of standard output, stops the server and exits with status 0. A frame's time runs
// from the start of one draw call to the start of the next; the CPU times are those of all
// threads, over the counted frames. An unusable server or visual ends the program with a
// message and status 1. It never returns. Environment variables, when set: BENCH_FRAMES
// replaces `frames` (handy under valgrind, which is slow); BENCH_WARMUP is the number of frames
// left uncounted (default 1); BENCH_SECONDS ends the run at the first frame that starts that
// many seconds after the counted frames began, if `frames` have not ended it before;
// BENCH_DELAY is the frame delay in microseconds instead of 0 ("default": the program's own);
// BENCH_MESA_THREADS (any value) leaves Mesa's software rasteriser its own count of threads
// instead of the program's (vandle_set_raster_threads; an LP_NUM_THREADS that is set wins).
//
// With BENCH_WAYLAND set it starts no server: the program starts with "-layer background" added,
// on the Wayland compositor that WAYLAND_DISPLAY (or WAYLAND_SOCKET) names, where the
// compositor's frame callbacks pace the frames, and BENCH_COMPOSITOR_PID names the process whose
// CPU is the server's. With BENCH_DISPLAY set (and BENCH_WAYLAND not) it starts no server either:
// the program runs on that X display, and BENCH_SERVER_PID names the X server.
//
// A program that draws several scenes (one per output or monitor) calls the draw callback once
// for each scene's frame: the frames counted, and the CPU per frame, are then per scene, and
// scene_fps gives each scene's own rate.
#pragma once

#include "shell/vandle.h"

int bench_run_mode(int argc, char **argv, int frames, ModeInitFn init_fn, ModeDrawFn draw_fn,
                   ModeReshapeFn reshape_fn);
