// Default program globals for tests that link the shared library without a scene.
#include "shell/vandle.h"

__attribute__((weak)) const char *progclass = "Test";
__attribute__((weak)) const char *app_defaults = "*delay: 0\n";
__attribute__((weak)) ModeOptionSet vandle_opts = {0, nullptr, 0, nullptr};
__attribute__((weak)) void kalimo(const Platform *) {}
