// Benchmark of the engine scene: frames per second through the real run loop at delay 0.
#include "bench/support/harness.h"
#include "modes/engine.h"

int main(int argc, char **argv) {
    return bench_run_mode(argc, argv, 500, init_engine, draw_engine, reshape_engine);
}
