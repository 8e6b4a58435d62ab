// Benchmark of the mode driver alone: a mode that only clears and swaps (with -fps, the overlay).
#include <GL/gl.h>
#include <GL/glx.h>

#include "bench/support/harness.h"
#include "shell/fps.h"
#include "shell/x11.h"
#include "shell/vandle-gl.h"

const char *progclass = "Benchdriver";
const char *app_defaults = "*delay: 0\n*showFPS: False\n";
ModeOptionSet vandle_opts = {0, nullptr, 0, nullptr};
// The harness puts the callbacks it is given in place of these.
void kalimo(const Platform *platform) {
    vandle_kalimo(platform, false, false, false, false, nullptr, nullptr, nullptr, nullptr);
}

static GLContextHolder *glx_context;

static void init_clear(ModeContext *mi) {
    glx_context = init_GL(mi);
    glClearColor(0, 0, 0.5f, 1);
}

static void draw_clear(ModeContext *mi) {
    glClear(GL_COLOR_BUFFER_BIT);
    if (mi->show_fps) do_fps(mi);
    glFinish();
    glXSwapBuffers(x11_surface(mi)->display, x11_surface(mi)->window);
}

static void reshape_clear(ModeContext *, int width, int height) {
    glViewport(0, 0, width, height);
}

int main(int argc, char **argv) {
    return bench_run_mode(argc, argv, 300, init_clear, draw_clear, reshape_clear);
}
