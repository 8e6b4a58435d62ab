// Fuzz target: building the program's option table and default lines from generated mode
// tables (pre_merge_options), putting the common ones in front (merge_options), then using
// the result as the toolkit does: the lines as fallback resources, a generated command line
// parsed against the rows, and the mode's variables read back.
//
// The tables have the shape that a program's own tables have (every specifier holds a ".",
// every default value is 1 to 1000 characters, type codes 0 to 3, and everything fits the
// 100-entry tables), since anything else is a broken built-in table that stops the program
// on purpose. The results are checked against the rules they are built by.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shell/kalimo.h"
#include "shell/vandle.h"
#include "support.h"
#include "support/resources.h"
#include "tests/support/xtest.h"

// The common mode options: the resource that offers them, then their rows' option texts.
// clang-format off
static const struct { const char *resource, *first, *second; } common[] = {
    /* resource    first           second */
    {"count",      "-count",      nullptr},
    {"cycles",     "-cycles",     nullptr},
    {"delay",      "-delay",      nullptr},
    {"ncolors",    "-ncolors",    nullptr},
    {"size",       "-size",       nullptr},
    {"wireframe",  "-wireframe",  "-no-wireframe"},
    {"use3d",      "-3d",         "-no-3d"},
    {"useSHM",     "-shm",        "-no-shm"},
    {"showFPS",    "-fps",        "-no-fps"},
};
// clang-format on

// A generated mode: its rows and variables, with the texts they point at.
struct Mode {
    std::vector<std::string> texts; // option, specifier, value of each row
    std::vector<XrmOptionDescRec> rows;
    std::vector<std::string> names, classes, values;
    std::vector<ModeVariable> vars;
    std::vector<double> storage;
    std::string defaults, progclass;
};

static void build_mode(FuzzInput &in, Mode &m) {
    m.progclass = in.text(20);
    size_t nrows = in.byte() % 31, nvars = in.byte() % 31;
    m.texts.reserve(3 * nrows);
    for (size_t i = 0; i < nrows; i++) {
        uint8_t how = in.byte();
        m.texts.push_back(std::string((how & 1) ? "+" : "-") + in.text(12));
        std::string specifier = in.text(16);
        size_t at = specifier.empty() ? 0 : (how >> 4) % (specifier.size() + 1);
        m.texts.push_back((how & 2) ? ".fuzz." + specifier : specifier.insert(at, "."));
        m.texts.push_back(in.text(8));
    }
    for (size_t i = 0; i < nrows; i++) {
        bool sep = m.texts[3 * i + 2].size() & 1;
        m.rows.push_back({(char *)m.texts[3 * i].c_str(), (char *)m.texts[3 * i + 1].c_str(),
                          sep ? XrmoptionSepArg : XrmoptionNoArg,
                          sep ? nullptr : (XPointer)m.texts[3 * i + 2].c_str()});
    }
    m.storage.assign(nvars, 0);
    for (size_t i = 0; i < nvars; i++) {
        m.names.push_back(in.text(12));
        m.classes.push_back(in.text(12));
        std::string value = in.text(1000);
        m.values.push_back(value.empty() ? "1" : value);
    }
    for (size_t i = 0; i < nvars; i++)
        m.vars.push_back({&m.storage[i], m.names[i].c_str(), m.classes[i].c_str(),
                          m.values[i].c_str(), in.byte() % 4});
    // The defaults text, cut so that all lines fit: 2 class lines, the text, the variables.
    std::string text = in.text(4000);
    size_t room = VANDLE_TABLE_SIZE - 1 - 2 - nvars, lines = 0;
    for (size_t i = 0; i < text.size(); i++)
        if (text[i] == '\n' && ++lines == room - 1) {
            text.resize(i + 1);
            break;
        }
    m.defaults = text;
}

static void check_tables(const Mode &m) {
    size_t n = 0;
    for (const XrmOptionDescRec &row : m.rows) {
        const XrmOptionDescRec &got = options[n++];
        std::string want = row.option[0] == '-' ? row.option : "-no-" + std::string(row.option + 1);
        if (want != got.option || strcmp(got.specifier, strrchr(row.specifier, '.')) != 0 ||
            got.argKind != row.argKind || got.value != row.value)
            abort();
    }
    for (auto &c : common) {
        if (!strstr(m.defaults.c_str(), c.resource)) continue;
        for (const char *option : {c.first, c.second}) {
            if (!option) continue;
            const XrmOptionDescRec &got = options[n++];
            if (!got.option || strcmp(got.option, option) != 0 || got.specifier[0] != '.' ||
                strcmp(got.specifier + 1, c.resource) != 0)
                abort();
        }
    }
    if (options[n].option) abort();

    std::vector<std::string> want = {m.progclass + ".background: black",
                                     m.progclass + ".foreground: white"};
    for (auto &line : lines_of(m.defaults))
        want.push_back(line);
    for (auto &v : m.vars)
        want.push_back("*" + std::string(v.name) + ": " + v.default_value);
    for (size_t i = 0; i < want.size(); i++)
        if (!defaults[i] || want[i] != defaults[i]) abort();
    if (defaults[want.size()]) abort();

    int common = 0;
    while (default_options[common].option)
        common++;
    if (merged_options_size != common + (int)n || merged_options[merged_options_size].option)
        abort();
    for (int i = 0; i < merged_options_size; i++) {
        const XrmOptionDescRec &src = i < common ? default_options[i] : options[i - common];
        if (memcmp(&merged_options[i], &src, sizeof src) != 0) abort();
    }
    for (size_t i = 0; i < 7 + want.size(); i++) {
        const char *src = i < 7 ? default_defaults[i] : defaults[i - 7];
        std::string expect = src[0] == '.' ? m.progclass + src : src;
        if (!merged_defaults[i] || expect != merged_defaults[i]) abort();
    }
    if (merged_defaults[7 + want.size()]) abort();
}

// Uses the tables as the toolkit would: lines first, then the command line over them.
static void use_tables(FuzzInput &in, Mode &m) {
    XrmDatabase database = nullptr;
    for (char **line = merged_defaults; *line; line++)
        XrmPutLineResource(&database, *line);
    std::vector<std::string> words;
    size_t nwords = in.byte() % 12;
    for (size_t i = 0; i < nwords; i++) {
        uint8_t pick = in.byte();
        if (pick & 1)
            words.push_back(in.text(16));
        else
            words.push_back(merged_options[(pick >> 1) % merged_options_size].option);
    }
    std::vector<char *> argv = {(char *)"fuzzprog"};
    for (auto &w : words)
        argv.push_back((char *)w.c_str());
    int argc = (int)argv.size();
    argv.push_back(nullptr);
    XrmParseCommand(&database, merged_options, merged_options_size, "fuzzprog", &argc, argv.data());
    if (argc < 1 || argc > (int)argv.size() - 1) abort();

    db = database;
    vandle_read_resources();
    for (size_t i = 0; i < m.vars.size(); i++) {
        const ModeVariable &v = m.vars[i];
        if (v.type == VAR_STRING) free(*(char **)v.address);
        if (v.type == VAR_BOOL && *(int *)v.address != 0 && *(int *)v.address != 1) abort();
    }
    XrmDestroyDatabase(database);
    db = nullptr;
}

// Releases what the two builders allocated: they keep it for the life of a program, but the
// fuzzer builds new tables for every input.
static void release_tables(const Mode &m) {
    size_t n = 0;
    for (const XrmOptionDescRec &row : m.rows)
        if (options[n++].option != row.option) free(options[n - 1].option);
    for (; options[n].option; n++)
        free(options[n].specifier);
    size_t nlines = 0;
    while (defaults[nlines])
        nlines++;
    for (size_t i = 0; i < 7 + nlines; i++) {
        const char *src = i < 7 ? default_defaults[i] : defaults[i - 7];
        if (merged_defaults[i] != src) free(merged_defaults[i]);
    }
    free(defaults[0]);
    free(defaults[1]);
    if (!m.defaults.empty()) free(defaults[2]); // the copy that the text lines point into
    for (size_t i = nlines - m.vars.size(); i < nlines; i++)
        free(defaults[i]);
    free(merged_options);
    free(merged_defaults);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    XrmInitialize();
    progname = "fuzzprog";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};
    Mode m;
    build_mode(in, m);
    vandle_opts = {(int)m.rows.size(), m.rows.data(), (int)m.vars.size(), m.vars.data()};
    app_defaults = m.defaults.c_str();
    progclass = m.progclass.c_str();

    pre_merge_options();
    merge_options();
    check_tables(m);
    use_tables(in, m);
    release_tables(m);
    return 0;
}
