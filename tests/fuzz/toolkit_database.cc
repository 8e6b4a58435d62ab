// The toolkit's own database, for fuzz_resource_db to compare with: a process of its own for
// each case, since the toolkit reads XFILESEARCHPATH once per process.
//
//   toolkit_database DISPLAY CLASS ARG0 [ARG...]   the option rows and the fallback lines on
//                                                  standard input
//
// Standard input: the number of rows, then four lines a row (option, specifier, kind as
// XrmOptionKind's number, value; "\001" for a null text), then one fallback line a line.
// Prints the application name that the toolkit chose, the arguments it left and every entry of
// XtDatabase (database_text.h) once XtOpenDisplay has run with them; exits 1 when the display
// cannot be opened.
#include <X11/Intrinsic.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "database_text.h"

static char *text_or_null(const std::string &line) {
    return line == "\001" ? nullptr : const_cast<char *>((new std::string(line))->c_str());
}

int main(int argc, char **argv) {
    if (argc < 4) return 2;
    std::string line;
    std::getline(std::cin, line);
    size_t count = std::stoul(line);
    std::vector<XrmOptionDescRec> rows(count);
    for (XrmOptionDescRec &row : rows) {
        std::string option, specifier, kind, value;
        std::getline(std::cin, option);
        std::getline(std::cin, specifier);
        std::getline(std::cin, kind);
        std::getline(std::cin, value);
        row = {text_or_null(option), text_or_null(specifier), XrmOptionKind(std::stoi(kind)),
               text_or_null(value)};
    }
    std::vector<char *> fallback;
    while (std::getline(std::cin, line))
        fallback.push_back(text_or_null(line));
    fallback.push_back(nullptr);

    XtToolkitInitialize();
    XtAppContext app = XtCreateApplicationContext();
    XtAppSetFallbackResources(app, fallback.data());
    int args = argc - 3;
    Display *dpy = XtOpenDisplay(app, argv[1], nullptr, argv[2], rows.data(), Cardinal(count),
                                 &args, argv + 3);
    if (!dpy) return 1;
    const char *name = nullptr, *cls = nullptr;
    XtGetApplicationNameAndClass(dpy, const_cast<char **>(&name), const_cast<char **>(&cls));
    std::string result = std::string("name: ") + name + "\nleft:";
    for (int i = 0; i < args; i++)
        result += std::string(" '") + argv[3 + i] + "'";
    result += "\n" + fuzz_database_text(XtDatabase(dpy));
    fwrite(result.data(), 1, result.size(), stdout);
    return 0;
}
