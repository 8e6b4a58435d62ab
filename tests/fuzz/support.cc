// Helpers shared by the fuzz targets: a private X server, a fresh resource database, input bytes.
#include "support.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "shell/vandle.h"
#include "support/resources.h"
#include "tests/support/xtest.h"

// The program globals that the shared library reads; the option fuzzer rewrites the last two.
const char *progclass = "Fuzz";
const char *app_defaults = "*delay: 0\n";
ModeOptionSet vandle_opts = {0, nullptr, 0, nullptr};
void kalimo(const Platform *) {}

Display *fuzz_open_xvfb(const char *screen, const char *extra) {
    std::vector<std::string> args;
    std::istringstream more(extra);
    // Splitting on blanks leaves args empty when extra is "", so the server then gets no
    // additional arguments.
    for (std::string word; more >> word;)
        args.push_back(word);
    Display *dpy = XOpenDisplay(start_xvfb(screen, args).display.c_str());
    if (!dpy) abort();
    return dpy;
}

void fuzz_set_resource(const char *name, const char *value, size_t size) {
    if (db) XrmDestroyDatabase(db);
    // XrmPutResource creates a database when it finds a null pointer here; without this reset it
    // would write into the one just destroyed.
    db = nullptr;
    std::string specifier = std::string(progname) + "." + name;
    XrmValue v;
    // The explicit size keeps zero bytes inside the value, which a string call would cut off.
    v.size = (unsigned)size;
    v.addr = (XPointer)value;
    XrmPutResource(&db, specifier.c_str(), "String", &v);
}

std::string FuzzInput::text(size_t max) {
    std::string s;
    while (size && s.size() < max) {
        uint8_t c = byte();
        // The ending zero is already consumed, so the next read starts after it; stopping at max
        // consumes nothing further.
        if (!c) break;
        s += char(c);
    }
    return s;
}

std::vector<std::string> fuzz_command_words(FuzzInput &in,
                                            const std::vector<XrmOptionDescRec> &table,
                                            size_t most_words, size_t xrm_length) {
    std::vector<std::string> words;
    uint8_t first = in.byte();
    const char *names[] = {"fuzzprog", "", "/usr/bin/", "/usr/bin/fz"};
    words.push_back(first < 4 ? names[first] : in.text(20));
    size_t count = in.byte() % most_words;
    for (size_t i = 0; i < count; i++) {
        uint8_t pick = in.byte();
        // The low two bits of pick choose the kind of word and the upper six the row: 13 gives
        // kind 1 and row 3 in a table of ten. The table must not be empty.
        const char *option = table[(pick >> 2) % table.size()].option;
        switch (pick & 3) {
        case 0:
            words.push_back(option);
            break;
        case 1:
            // The prefix keeps at least one character and may be the whole option: for "-delay", a
            // byte of 8 gives length 1 + 8 % 6 = 3, so "-de".
            words.push_back(std::string(option).substr(0, 1 + in.byte() % strlen(option)));
            break;
        case 2:
            words.push_back(in.text(24));
            break;
        default:
            words.push_back("-xrm");
            words.push_back(in.text(xrm_length));
        }
    }
    return words;
}
