// Ending the program on a fatal error, and allocations that end it when memory runs out.
#include "support/fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/resources.h"

// Each allocator passes its result through checked, which turns a null into a die call that leaves
// through exit, so atexit handlers still run.
void die(int status, const char *format, ...) {
    va_list args;
    va_start(args, format);
    fprintf(stderr, "%s: ", progname);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    exit(status);
}

static void *checked(void *p) {
    if (!p) die(1, "out of memory.");
    return p;
}

void *xmalloc(size_t size) {
    // malloc(0) may return null without memory having run out, which checked would take for a
    // failure.
    return checked(malloc(size ? size : 1));
}

void *xcalloc(size_t count, size_t size) {
    // Zeros are raised separately: xcalloc(0, 8) asks for 8 bytes.
    return checked(calloc(count ? count : 1, size ? size : 1));
}

char *xstrdup(const char *text) {
    return static_cast<char *>(checked(strdup(text)));
}

char *xstrndup(const char *text, size_t most) {
    return static_cast<char *>(checked(strndup(text, most)));
}
