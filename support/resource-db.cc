// The resource database without a display: the X Toolkit's sources in the toolkit's order.
#include "support/resource-db.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

// The toolkit's own command-line options, as it adds them to every program's.
// clang-format off
static const XrmOptionDescRec standard_options[] = {
    /* option                     specifier                     kind             value */
    {(char *)"+rv",               (char *)"*reverseVideo",      XrmoptionNoArg,  (XPointer)"off"},
    {(char *)"+synchronous",      (char *)"*synchronous",       XrmoptionNoArg,  (XPointer)"off"},
    {(char *)"-background",       (char *)"*background",        XrmoptionSepArg, nullptr},
    {(char *)"-bd",               (char *)"*borderColor",       XrmoptionSepArg, nullptr},
    {(char *)"-bg",               (char *)"*background",        XrmoptionSepArg, nullptr},
    {(char *)"-bordercolor",      (char *)"*borderColor",       XrmoptionSepArg, nullptr},
    {(char *)"-borderwidth",      (char *)".borderWidth",       XrmoptionSepArg, nullptr},
    {(char *)"-bw",               (char *)".borderWidth",       XrmoptionSepArg, nullptr},
    {(char *)"-display",          (char *)".display",           XrmoptionSepArg, nullptr},
    {(char *)"-fg",               (char *)"*foreground",        XrmoptionSepArg, nullptr},
    {(char *)"-fn",               (char *)"*font",              XrmoptionSepArg, nullptr},
    {(char *)"-font",             (char *)"*font",              XrmoptionSepArg, nullptr},
    {(char *)"-foreground",       (char *)"*foreground",        XrmoptionSepArg, nullptr},
    {(char *)"-geometry",         (char *)".geometry",          XrmoptionSepArg, nullptr},
    {(char *)"-iconic",           (char *)".iconic",            XrmoptionNoArg,  (XPointer)"on"},
    {(char *)"-name",             (char *)".name",              XrmoptionSepArg, nullptr},
    {(char *)"-reverse",          (char *)"*reverseVideo",      XrmoptionNoArg,  (XPointer)"on"},
    {(char *)"-rv",               (char *)"*reverseVideo",      XrmoptionNoArg,  (XPointer)"on"},
    {(char *)"-selectionTimeout", (char *)".selectionTimeout",  XrmoptionSepArg, nullptr},
    {(char *)"-synchronous",      (char *)"*synchronous",       XrmoptionNoArg,  (XPointer)"on"},
    {(char *)"-title",            (char *)".title",             XrmoptionSepArg, nullptr},
    {(char *)"-xnllanguage",      (char *)".xnlLanguage",       XrmoptionSepArg, nullptr},
    {(char *)"-xrm",              nullptr,                      XrmoptionResArg, nullptr},
    {(char *)"-xtsessionID",      (char *)".sessionID",         XrmoptionSepArg, nullptr},
};
// clang-format on

// The search path for application-defaults files built into the toolkit (Debian's libXt), for
// an unset XFILESEARCHPATH and for "%D" in a path.
static const char toolkit_default_path[] =
    "/usr/lib/X11/%L/%T/%N%S:/usr/lib/X11/%l/%T/%N%S:/usr/lib/X11/%T/%N%S:"
    "/etc/X11/%L/%T/%N%C%S:/etc/X11/%l/%T/%N%C%S:/etc/X11/%T/%N%C%S:"
    "/etc/X11/%L/%T/%N%S:/etc/X11/%l/%T/%N%S:/etc/X11/%T/%N%S";

std::vector<XrmOptionDescRec> toolkit_options(const XrmOptionDescRec *own, int count) {
    std::vector<XrmOptionDescRec> table(std::begin(standard_options), std::end(standard_options));
    for (int i = 0; i < count; i++) {
        bool replaced = false;
        for (XrmOptionDescRec &row : table)
            if (!strcmp(row.option, own[i].option)) {
                row = own[i];
                replaced = true;
                break;
            }
        if (!replaced) table.push_back(own[i]);
    }
    return table;
}

const XrmOptionDescRec *option_row(const std::vector<XrmOptionDescRec> &table, const char *arg) {
    const XrmOptionDescRec *found = nullptr;
    int abbreviated = 0;
    size_t length = strlen(arg);
    for (const XrmOptionDescRec &row : table) {
        size_t row_length = strlen(row.option);
        if (length == row_length && !strcmp(arg, row.option)) return &row;
        if (length < row_length && !strncmp(arg, row.option, length)) {
            found = &row;
            abbreviated++;
        }
    }
    return abbreviated == 1 ? found : nullptr;
}

std::vector<GivenOption> given_options(const std::vector<XrmOptionDescRec> &table, int argc,
                                       char **argv) {
    std::vector<GivenOption> given;
    for (int i = 1; i < argc; i++) {
        const XrmOptionDescRec *row = option_row(table, argv[i]);
        if (!row) continue;
        int at = i;
        switch (row->argKind) {
        case XrmoptionNoArg:
            given.push_back({row->option, nullptr, at});
            break;
        case XrmoptionSepArg:
        case XrmoptionResArg:
            given.push_back({row->option, i + 1 < argc ? argv[++i] : nullptr, at});
            break;
        default:
            abort(); // no table of these programs has other kinds
        }
    }
    return given;
}

bool preparsed_value(const std::vector<XrmOptionDescRec> &table, int argc, char **argv,
                     const char *resource, std::string *value) {
    if (argc < 1) return false;
    XrmInitialize();
    std::vector<char *> args(argv, argv + argc); // the parse takes the options out of its copy
    args.push_back(nullptr);
    XrmDatabase parsed = nullptr;
    XrmParseCommand(&parsed, const_cast<XrmOptionDescRec *>(table.data()), int(table.size()), ".",
                    &argc, args.data());
    XrmQuark names[] = {XrmPermStringToQuark("."), XrmStringToQuark(resource), NULLQUARK};
    XrmRepresentation type;
    XrmValue found = {0, nullptr};
    bool set = parsed && XrmQGetResource(parsed, names, names, &type, &found) &&
               type == XrmPermStringToQuark("String") && found.addr;
    if (set) *value = found.addr;
    if (parsed) XrmDestroyDatabase(parsed);
    return set;
}

std::string application_name(const std::vector<XrmOptionDescRec> &table, int argc, char **argv) {
    std::string name;
    if (preparsed_value(table, argc, argv, "name", &name)) return name;
    if (const char *resource_name = getenv("RESOURCE_NAME")) return resource_name;
    if (argc > 0 && argv[0] && *argv[0]) {
        const char *slash = strrchr(argv[0], '/');
        return slash ? slash + 1 : argv[0];
    }
    return "main";
}

// ---- Where the files are ----

// $HOME, else the home directory of $USER or of the user running the program.
static std::string home_directory(void) {
    if (const char *home = getenv("HOME")) return home;
    const char *user = getenv("USER");
    struct passwd *pw = user ? getpwnam(user) : getpwuid(getuid());
    return pw ? pw->pw_dir : "";
}

static std::string host_name(void) {
    char name[HOST_NAME_MAX + 1] = "";
    gethostname(name, sizeof name);
    name[HOST_NAME_MAX] = 0;
    return name;
}

// What "%X" in a search path stands for: the file's name (N), type (T), suffix (S), the
// customization (C), the language (L) and its language, territory and codeset parts (l, t, c).
struct PathWords {
    std::string N, T, S, C, L, l, t, c;
};

// The application's text resource in db (null for none), or "". The name and the class are one
// component each, whatever they hold, as the toolkit looks them up.
static std::string text_resource(XrmDatabase db, const char *name, const char *cls,
                                 const char *resource, const char *resource_class) {
    XrmQuark names[] = {XrmStringToQuark(name), XrmStringToQuark(resource), NULLQUARK};
    XrmQuark classes[] = {XrmStringToQuark(cls), XrmStringToQuark(resource_class), NULLQUARK};
    XrmRepresentation type;
    XrmValue value = {0, nullptr};
    if (db && XrmQGetResource(db, names, classes, &type, &value) &&
        type == XrmPermStringToQuark("String") && value.addr)
        return value.addr;
    return "";
}

// The language of the file names: "xnlLanguage" in the user's resources, else $LANG; a locale
// name of several categories counts by its LC_CTYPE.
static std::string file_language(XrmDatabase user, const char *name, const char *cls) {
    std::string language = text_resource(user, name, cls, "xnlLanguage", "XnlLanguage");
    if (language.empty() && getenv("LANG")) language = getenv("LANG");
    size_t ctype = language.find("LC_CTYPE=");
    if (ctype != std::string::npos) {
        size_t start = ctype + strlen("LC_CTYPE=");
        language = language.substr(start, language.find(';', start) - start);
    }
    return language;
}

// The language's parts: "language_territory.codeset", each part but the first optional.
static void split_language(PathWords *words, const std::string &language) {
    words->L = language;
    std::string rest = language;
    size_t underscore = rest.find('_');
    std::string *first = &words->l;
    if (underscore != std::string::npos) {
        words->l = rest.substr(0, underscore);
        rest = rest.substr(underscore + 1);
        first = &words->t;
    }
    size_t dot = rest.find('.');
    *first = rest.substr(0, dot);
    if (dot != std::string::npos) words->c = rest.substr(dot + 1);
}

// The path as the toolkit reads it: "%N%S" before a leading colon and between two adjacent
// ones, and the toolkit's default path for "%D".
static std::string completed_path(const char *path) {
    std::string full = path[0] == ':' ? "%N%S" : "";
    for (const char *p = path; *p;) {
        if (p[0] == '%' && p[1] == ':') {
            full += "%:";
            p += 2;
        } else if (p[0] == ':' && p[1] == ':') {
            full += ":%N%S:";
            p += 2;
        } else if (p[0] == '%' && p[1] == 'D') {
            full += toolkit_default_path;
            p += 2;
        } else {
            full += *p++;
        }
    }
    return full;
}

// One entry of a path with its words put in: "%%" is "%", "%:" is ":", a "%" before a letter
// that stands for nothing is left out, and so is a "%" that ends the entry.
static std::string file_name(const std::string &entry, const PathWords &words) {
    const std::pair<char, const std::string *> meanings[] = {
        {'N', &words.N}, {'T', &words.T}, {'S', &words.S}, {'C', &words.C},
        {'L', &words.L}, {'l', &words.l}, {'t', &words.t}, {'c', &words.c}};
    std::string name;
    for (size_t i = 0; i < entry.size(); i++) {
        if (entry[i] != '%') {
            name += entry[i];
            continue;
        }
        if (i + 1 == entry.size()) break;
        char letter = entry[++i];
        std::string put(1, letter);
        for (const auto &meaning : meanings)
            if (meaning.first == letter) put = *meaning.second;
        name += put;
    }
    return name;
}

static bool readable_file(const std::string &path) {
    struct stat status;
    return access(path.c_str(), R_OK) == 0 && stat(path.c_str(), &status) == 0 &&
           !S_ISDIR(status.st_mode);
}

// The first readable file that an entry of the colon-separated path names; "" for none.
static std::string find_file(const std::string &path, const PathWords &words) {
    size_t start = 0;
    for (;;) {
        size_t end = start;
        while (end < path.size() && path[end] != ':')
            end += (path[end] == '%' && end + 1 < path.size() && path[end + 1] == ':') ? 2 : 1;
        std::string name = file_name(path.substr(start, end - start), words);
        if (name.size() < PATH_MAX && readable_file(name)) return name;
        if (end >= path.size()) return "";
        start = end + 1;
    }
}

// The user's search path for the class's file: XUSERFILESEARCHPATH, or by default the
// language's and the plain file in XAPPLRESDIR and then in the home directory.
static std::string user_search_path(const std::string &home) {
    if (const char *path = getenv("XUSERFILESEARCHPATH")) return path;
    const std::string &h = home;
    if (const char *dir = getenv("XAPPLRESDIR")) {
        std::string d = dir;
        return d + "/%L/%N%C:" + d + "/%l/%N%C:" + d + "/%N%C:" + h + "/%N%C:" + d + "/%L/%N:" + d +
               "/%l/%N:" + d + "/%N:" + h + "/%N";
    }
    return h + "/%L/%N%C:" + h + "/%l/%N%C:" + h + "/%N%C:" + h + "/%L/%N:" + h + "/%l/%N:" + h +
           "/%N";
}

// ---- The database ----

XrmDatabase resource_database_without_display(const char *name, const char *cls,
                                              std::vector<XrmOptionDescRec> table,
                                              char *const *fallback, int *argc, char **argv) {
    XrmInitialize();
    XrmDatabase db = nullptr;
    XrmParseCommand(&db, table.data(), int(table.size()), name, argc, argv);

    std::string home = home_directory();
    const char *environment = getenv("XENVIRONMENT");
    std::string environment_file = environment ? environment : home + "/.Xdefaults-" + host_name();
    XrmCombineFileDatabase(environment_file.c_str(), &db, False);

    // In place of the server's resources, which the toolkit would read instead of this file.
    XrmDatabase user = XrmGetFileDatabase((home + "/.Xdefaults").c_str());
    PathWords words;
    split_language(&words, file_language(user, name, cls));
    if (user) XrmCombineDatabase(user, &db, False);
    if (!db) db = XrmGetStringDatabase("");

    words.N = cls;
    words.C = text_resource(db, name, cls, "customization", "Customization");
    std::string user_file = find_file(completed_path(user_search_path(home).c_str()), words);
    if (!user_file.empty()) XrmCombineFileDatabase(user_file.c_str(), &db, False);

    const char *system_path = getenv("XFILESEARCHPATH");
    words.T = "app-defaults";
    words.C = text_resource(db, name, cls, "customization", "Customization");
    std::string app_defaults =
        find_file(completed_path(system_path ? system_path : toolkit_default_path), words);
    if (app_defaults.empty() || !XrmCombineFileDatabase(app_defaults.c_str(), &db, False)) {
        XrmDatabase lines = nullptr;
        for (char *const *line = fallback; *line; line++)
            XrmPutLineResource(&lines, *line);
        XrmCombineDatabase(lines, &db, False);
    }
    return db;
}
