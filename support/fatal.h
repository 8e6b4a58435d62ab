// Ending the program on a fatal error, and allocations that end it when memory runs out.
#pragma once

#include <cstddef>

// Writes the program's name, ": ", the formatted text and a newline to standard error, then
// exits with status.
[[noreturn]] void die(int status, const char *format, ...) __attribute__((format(printf, 2, 3)));

// malloc, calloc, strdup and strndup that never answer null: when memory runs out the program
// ends at once with "<name>: out of memory." and status 1.
void *xmalloc(size_t size);
void *xcalloc(size_t count, size_t size);
char *xstrdup(const char *text);
char *xstrndup(const char *text, size_t most);
