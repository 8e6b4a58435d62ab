// Helpers shared by the fuzz targets: a private X server, a fresh resource database, input bytes.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "database_text.h"

// Starts Xvfb with one screen ("800x600x24") and extra arguments separated by blanks, and opens
// it; the server ends with the fuzzer. Aborts when no server can be had.
Display *fuzz_open_xvfb(const char *screen, const char *extra = "");

// Makes db a new database holding one resource, fuzz.<name>, whose value is the given bytes
// (size bytes; the lookup hands back exactly these). The previous database is destroyed.
void fuzz_set_resource(const char *name, const char *value, size_t size);

// Reads the fuzzer's bytes from the front: small numbers first, the rest as text.
struct FuzzInput {
    const uint8_t *data;
    size_t size;
    uint8_t byte() { return size ? (size--, *data++) : 0; }
    bool flag() { return byte() & 1; }
    // A text of at most max bytes, ended by a zero byte in the input or by max.
    std::string text(size_t max);
    std::string rest() { return text(size); }
};

// A command line from the bytes: a program name, then up to most_words - 1 words, each an option
// of the table, an abbreviation of one, text, or "-xrm" with a line of at most xrm_length bytes.
std::vector<std::string> fuzz_command_words(FuzzInput &in,
                                            const std::vector<XrmOptionDescRec> &table,
                                            size_t most_words, size_t xrm_length);
