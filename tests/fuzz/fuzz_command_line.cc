// Fuzz target: the command-line decision made before the toolkit starts: which options of the
// table a command line gives and in what order (given_options, option_row: exact names and
// abbreviations), whether it asks for the layer (layer_requested), and the application name
// and display that the toolkit reads from it first (preparsed_value, application_name).
//
// The table is the programs' merged one with up to four generated rows of the same shape
// (printable option texts, one of the three kinds the programs use); the command line mixes
// the table's options, abbreviations of them, "-xrm" lines and any bytes. The toolkit is the
// reference, with no display: its own pre-parse (_XtPreparseCommandLine, which merges its
// options with the table as XtOpenDisplay does and parses with XrmParseCommand), and
// XrmParseCommand over the same rows, each given a resource of its own, for which rows it takes
// and which arguments it leaves. Any difference aborts, after the case is printed.
#include <X11/Intrinsic.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shell/kalimo-wl.h"
#include "shell/kalimo.h"
#include "shell/vandle.h"
#include "support.h"
#include "support/resource-db.h"
#include "support/resources.h"

// libXt's reading of the command line before it opens a display; exported, not declared.
extern "C" XrmDatabase _XtPreparseCommandLine(XrmOptionDescRec *urlist, Cardinal num_urs, int argc,
                                              char **argv, char **applName, char **displayName,
                                              char **language);

static std::vector<XrmOptionDescRec> programs_rows;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    XtToolkitInitialize(); // the toolkit's quarks, which its pre-parse compares types with
    progname = "fuzzprog";
    pre_merge_options();
    merge_options();
    programs_rows.assign(merged_options, merged_options + merged_options_size);
    return 0;
}

static std::string shown(const std::vector<char *> &argv) {
    std::string s;
    for (char *a : argv)
        if (a) s += std::string(" '") + a + "'";
    return s;
}

[[noreturn]] static void differs(const char *what, const std::vector<char *> &argv,
                                 const std::string &ours, const std::string &toolkit) {
    printf("fuzz_command_line: %s differs for%s\n--- ours:\n%s\n--- toolkit's:\n%s\n", what,
           shown(argv).c_str(), ours.c_str(), toolkit.c_str());
    fflush(stdout);
    abort();
}

// Printable text (the programs' option texts are plain ASCII).
static std::string printable(std::string s) {
    for (char &c : s)
        c = char(0x21 + static_cast<unsigned char>(c) % 0x5e);
    return s;
}

// The table with the resource ".r<row>" for each row, so that a parse says which rows it took:
// "on" for an option without argument, the argument for the others ("-xrm" included).
struct MarkedTable {
    std::vector<std::string> specifiers;
    std::vector<XrmOptionDescRec> rows;
    explicit MarkedTable(const std::vector<XrmOptionDescRec> &table) {
        for (size_t i = 0; i < table.size(); i++)
            specifiers.push_back(".r" + std::to_string(i));
        for (size_t i = 0; i < table.size(); i++) {
            XrmOptionDescRec row = table[i];
            row.specifier = const_cast<char *>(specifiers[i].c_str());
            if (row.argKind == XrmoptionResArg) row.argKind = XrmoptionSepArg;
            if (row.argKind == XrmoptionNoArg) row.value = (XPointer) "on";
            rows.push_back(row);
        }
    }
    // What the toolkit stored for row i, or null.
    static const char *stored(XrmDatabase db, size_t i) {
        std::string name = "p.r" + std::to_string(i);
        char *type = nullptr;
        XrmValue value = {0, nullptr};
        return db && XrmGetResource(db, name.c_str(), name.c_str(), &type, &value) ? value.addr
                                                                                   : nullptr;
    }
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};

    // The rows: the programs' own and a few generated ones.
    std::vector<XrmOptionDescRec> own = programs_rows;
    std::vector<std::string> texts;
    size_t extra = in.byte() % 5;
    texts.reserve(2 * extra);
    for (size_t i = 0; i < extra; i++) {
        uint8_t kind = in.byte();
        texts.push_back("-" + printable(in.text(10)));
        texts.push_back(".fz" + std::to_string(i));
        XrmOptionKind kinds[] = {XrmoptionNoArg, XrmoptionSepArg, XrmoptionResArg};
        XrmOptionKind k = kinds[kind % 3];
        own.push_back(
            {const_cast<char *>(texts[2 * i].c_str()),
             k == XrmoptionResArg ? nullptr : const_cast<char *>(texts[2 * i + 1].c_str()), k,
             k == XrmoptionNoArg ? (XPointer) "yes" : nullptr});
    }
    std::vector<XrmOptionDescRec> table = toolkit_options(own.data(), int(own.size()));

    // The command line.
    std::vector<std::string> words = fuzz_command_words(in, table, 14, 40);
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(const_cast<char *>(w.c_str()));
    int argc = int(argv.size());
    argv.push_back(nullptr);

    // The toolkit's pre-parse: the name, the display, and the whole database it makes.
    char *appl = nullptr, *display = nullptr;
    std::vector<char *> copy = argv;
    XrmDatabase toolkit = _XtPreparseCommandLine(own.data(), Cardinal(own.size()), argc,
                                                 copy.data(), &appl, &display, nullptr);
    std::string name, display_name;
    bool has_name = preparsed_value(table, argc, argv.data(), "name", &name);
    bool has_display = preparsed_value(table, argc, argv.data(), "display", &display_name);
    if (has_name != (appl != nullptr) || (appl && name != appl))
        differs("the name", argv, has_name ? name : "(none)", appl ? appl : "(none)");
    if (has_display != (display != nullptr) || (display && display_name != display))
        differs("the display", argv, has_display ? display_name : "(none)",
                display ? display : "(none)");
    if (has_name && application_name(table, argc, argv.data()) != name)
        differs("the application name", argv, application_name(table, argc, argv.data()), name);

    // The same database from the options as given_options lists them.
    std::vector<GivenOption> given = given_options(table, argc, argv.data());
    XrmDatabase ours = nullptr;
    XrmBinding bindings[100];
    XrmQuark quarks[100];
    for (const GivenOption &g : given) {
        const XrmOptionDescRec *row = nullptr;
        for (const XrmOptionDescRec &r : table)
            if (g.option == r.option) row = &r;
        if (!row) differs("a row's option text", argv, g.option, "(no row)");
        if (row->argKind == XrmoptionResArg) {
            if (g.value) XrmPutLineResource(&ours, g.value);
            continue;
        }
        const char *value = row->argKind == XrmoptionNoArg ? (const char *)row->value : g.value;
        if (!value) continue;
        bindings[0] = XrmBindTightly;
        quarks[0] = XrmStringToQuark(".");
        XrmStringToBindingQuarkList(row->specifier, bindings + 1, quarks + 1);
        XrmQPutStringResource(&ours, bindings, quarks, value);
    }
    std::string ours_text = fuzz_database_text(ours), toolkit_text = fuzz_database_text(toolkit);
    if (ours_text != toolkit_text) differs("the options given", argv, ours_text, toolkit_text);
    if (ours) XrmDestroyDatabase(ours);
    if (toolkit) XrmDestroyDatabase(toolkit);

    // Which rows the toolkit takes, with which arguments, and which arguments it leaves.
    MarkedTable marked(table);
    XrmDatabase parsed = nullptr;
    copy = argv;
    int left = argc;
    XrmParseCommand(&parsed, marked.rows.data(), int(marked.rows.size()), "p", &left, copy.data());
    std::vector<char *> expected_left = {argv[0]};
    std::vector<bool> taken(argc, false);
    for (const GivenOption &g : given) {
        const XrmOptionDescRec *row = option_row(table, argv[g.at]);
        if (!row || g.option != row->option) differs("option_row", argv, g.option, "(other)");
        // a last option without its argument stays in argv
        if (row->argKind == XrmoptionNoArg || g.value) taken[g.at] = true;
        if (g.value) taken[g.at + 1] = true;
    }
    for (int i = 1; i < argc; i++)
        if (!taken[i]) expected_left.push_back(argv[i]);
    std::vector<char *> left_args(copy.begin(), copy.begin() + left);
    if (left_args != expected_left)
        differs("the arguments left", argv, shown(expected_left), shown(left_args));
    for (size_t i = 0; i < table.size(); i++) {
        const char *want = nullptr;
        for (const GivenOption &g : given)
            if (g.option == table[i].option && (g.value || table[i].argKind == XrmoptionNoArg))
                want = table[i].argKind == XrmoptionNoArg ? "on" : g.value;
        const char *got = MarkedTable::stored(parsed, i);
        if ((want == nullptr) != (got == nullptr) || (want && strcmp(want, got)))
            differs(table[i].option, argv, want ? want : "(not given)", got ? got : "(not given)");
    }
    if (parsed) XrmDestroyDatabase(parsed);

    // The -layer decision: the toolkit takes a "-layer" row, or the last argument is one that
    // lacks its argument (the usage text then names it).
    bool layer = false;
    {
        XrmDatabase again = nullptr;
        copy = argv;
        left = argc;
        XrmParseCommand(&again, marked.rows.data(), int(marked.rows.size()), "p", &left,
                        copy.data());
        for (size_t i = 0; i < table.size(); i++)
            if (!strcmp(table[i].option, "-layer") && MarkedTable::stored(again, i)) layer = true;
        if (again) XrmDestroyDatabase(again);
        if (left > 1 && copy[left - 1] == argv[argc - 1]) {
            // the last argument, left: would the toolkit take it for -layer with a value after it?
            char value[] = "x";
            char *alone[] = {argv[0], argv[argc - 1], value, nullptr};
            int n = 3;
            XrmDatabase last = nullptr;
            XrmParseCommand(&last, marked.rows.data(), int(marked.rows.size()), "p", &n, alone);
            for (size_t i = 0; i < table.size(); i++)
                if (!strcmp(table[i].option, "-layer") && MarkedTable::stored(last, i) &&
                    table[i].argKind != XrmoptionNoArg)
                    layer = true;
            if (last) XrmDestroyDatabase(last);
        }
    }
    XrmOptionDescRec *saved_rows = merged_options;
    int saved_size = merged_options_size;
    merged_options = own.data();
    merged_options_size = int(own.size());
    bool requested = layer_requested(argc, argv.data());
    merged_options = saved_rows;
    merged_options_size = saved_size;
    if (requested != layer)
        differs("the -layer decision", argv, requested ? "yes" : "no", layer ? "yes" : "no");
    return 0;
}
