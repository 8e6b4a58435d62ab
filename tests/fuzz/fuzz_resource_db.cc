// Fuzz target: the resource database built without a display (resource_database_without_display
// and application_name), against the database that the toolkit itself builds for the same
// command line, files and environment on a private Xvfb that holds no resources of its own.
//
// Each input writes up to six files into a private directory (the home's .Xdefaults and
// .Xdefaults-<host>, an XENVIRONMENT file, user and application-defaults files in the places the
// search paths name, or anywhere below the directory), sets HOME, XENVIRONMENT,
// XUSERFILESEARCHPATH, XAPPLRESDIR, XFILESEARCHPATH, LANG and RESOURCE_NAME (each unset, a usual
// value or generated text, "@" standing for the directory), and makes a command line of the
// programs' options, abbreviations, "-xrm" lines and any bytes. The toolkit runs in a child
// process (it reads XFILESEARCHPATH once per process; tests/fuzz/toolkit_database.cc):
// XtOpenDisplay with the same table and fallback lines, then XtDatabase. The name, the arguments
// left and every entry of the two databases must be the same; a difference aborts, after the case
// is printed.
#include <X11/Intrinsic.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shell/kalimo.h"
#include "shell/vandle.h"
#include "support.h"
#include "support/resource-db.h"
#include "support/resources.h"
#include "tests/support/xtest.h"

static const char fuzz_class[] = "Fuzz";
static std::string top, display_name, host;
static std::vector<XrmOptionDescRec> programs_rows;
static Display *held; // kept open, so that the server never resets

static int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
    return remove(path);
}

static void remove_top() {
    nftw(top.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    XrmInitialize();
    progname = "fuzzprog";
    pre_merge_options();
    merge_options();
    programs_rows.assign(merged_options, merged_options + merged_options_size);
    held = fuzz_open_xvfb("320x240x24");
    display_name = DisplayString(held);
    // The files live beside the target in the build directory, where an input that ends the
    // fuzzer leaves them for a look.
    char self[PATH_MAX] = "";
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) abort();
    std::string dir = std::string(self, size_t(length));
    dir = dir.substr(0, dir.rfind('/')) + "/resource-db-files-XXXXXX";
    if (!mkdtemp(&dir[0])) abort();
    top = dir;
    atexit(remove_top);
    char name[HOST_NAME_MAX + 1] = "";
    gethostname(name, sizeof name);
    host = name;
    return 0;
}

static std::string replace_all(std::string s, const std::string &from, const std::string &to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// Writes the file at the path below the directory, making its folders; no ".." leaves it.
static void write_below(const std::string &relative, const std::string &text) {
    if (relative.empty() || relative.find("..") != std::string::npos) return;
    std::string path = top + "/" + relative;
    for (size_t slash = path.find('/', top.size() + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0700);
    if (FILE *f = fopen(path.c_str(), "w")) {
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
}

// Unsets the variable (choice 0 of 4), or sets it to one of the usual values or to generated
// text (choice 3), with the directory for "@".
static void set_or_unset(const char *variable, uint8_t choice,
                         const std::vector<std::string> &usual, FuzzInput &in) {
    if (choice % 4 == 0) {
        unsetenv(variable);
        return;
    }
    std::string value =
        choice % 4 == 3 || usual.empty() ? in.text(60) : usual[(choice >> 2) % usual.size()];
    setenv(variable, replace_all(value, "@", top).c_str(), 1);
}

static void put_text(std::string &out, const char *text) {
    out += text ? text : "\001";
    out += "\n";
}

// What a run of the toolkit gives: the name, the arguments left, the database's entries
// (toolkit_database, in a process of its own with this environment).
static std::string toolkit_result(const std::vector<XrmOptionDescRec> &own, char **fallback,
                                  int argc, char **argv) {
    std::string input = std::to_string(own.size()) + "\n";
    for (const XrmOptionDescRec &row : own) {
        put_text(input, row.option);
        put_text(input, row.specifier);
        input += std::to_string(int(row.argKind)) + "\n";
        put_text(input, (const char *)row.value);
    }
    for (char **line = fallback; *line; line++)
        put_text(input, *line);

    int to[2], from[2];
    if (pipe(to) != 0 || pipe(from) != 0) abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from[1], 1);
    for (int fd : {to[0], to[1], from[0], from[1]})
        posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<char *> args = {const_cast<char *>(TOOLKIT_DATABASE),
                                const_cast<char *>(display_name.c_str()),
                                const_cast<char *>(fuzz_class)};
    args.insert(args.end(), argv, argv + argc);
    args.push_back(nullptr);
    pid_t child = -1;
    if (posix_spawn(&child, TOOLKIT_DATABASE, &actions, nullptr, args.data(), environ) != 0)
        abort();
    posix_spawn_file_actions_destroy(&actions);
    close(to[0]);
    close(from[1]);
    // libFuzzer's timer interrupts the calls below now and then: each is tried again then.
    for (size_t done = 0; done < input.size();) {
        ssize_t n = write(to[1], input.data() + done, input.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    close(to[1]);
    std::string result;
    char buffer[4096];
    for (ssize_t n; (n = read(from[0], buffer, sizeof buffer)) != 0;)
        if (n > 0)
            result.append(buffer, size_t(n));
        else if (errno != EINTR)
            break;
    close(from[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        printf("fuzz_resource_db: the toolkit's run ended with status %d\n", status);
        fflush(stdout);
        abort();
    }
    return result;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};
    remove_top();
    mkdir(top.c_str(), 0700);
    mkdir((top + "/home").c_str(), 0700);

    // The environment.
    uint8_t how = in.byte();
    setenv("HOME", (top + ((how & 1) ? "/home/" : "/home")).c_str(), 1);
    set_or_unset("LANG", in.byte(), {"de_DE.UTF-8", "de", "C", "LC_CTYPE=fr_FR;LC_NUMERIC=C"}, in);
    // The files are named by the language that the search paths put in: of a locale name of
    // several categories, its LC_CTYPE part.
    std::string language = getenv("LANG") ? getenv("LANG") : "";
    size_t ctype = language.find("LC_CTYPE=");
    if (ctype != std::string::npos) {
        size_t start = ctype + strlen("LC_CTYPE=");
        language = language.substr(start, language.find(';', start) - start);
    }
    set_or_unset("XENVIRONMENT", in.byte(), {"@/env", "@/none", ""}, in);
    set_or_unset(
        "XUSERFILESEARCHPATH", in.byte(),
        {"@/user/%L/%N%C:@/user/%N", ":@/user/%l_%t.%c/%N::@/user/%N%C%S%T", "@/user/%N%%:%D"}, in);
    set_or_unset("XAPPLRESDIR", in.byte(), {"@/dir", "@/dir/"}, in);
    set_or_unset("XFILESEARCHPATH", in.byte(),
                 {"@/sys/%T/%N%C%S", "@/sys/%L/%T/%N:@/sys/%l/%T/%N%C", "@/sys/%T/%N:%D"}, in);
    set_or_unset("RESOURCE_NAME", (how & 2) ? in.byte() : 0, {"other"}, in);

    // The files.
    const char *places[] = {"home/.Xdefaults",
                            "home/.Xdefaults-{host}",
                            "env",
                            "home/{N}",
                            "home/{L}/{N}",
                            "dir/{N}",
                            "dir/{L}/{N}",
                            "user/{N}",
                            "user/{L}/{N}",
                            "sys/app-defaults/{N}",
                            "sys/{L}/app-defaults/{N}",
                            ""};
    size_t files = in.byte() % 7;
    for (size_t i = 0; i < files; i++) {
        uint8_t where = in.byte();
        std::string place = places[where % std::size(places)];
        place = replace_all(place, "{host}", host);
        place = replace_all(place, "{N}", fuzz_class);
        std::string lang = (where & 0x80) ? language.substr(0, language.find('_')) : language;
        place = replace_all(place, "{L}", lang.empty() ? "C" : lang);
        place += in.text(40); // a customization ("-color"), or the whole name
        write_below(place, in.text(400));
    }

    // The options and the command line.
    std::vector<XrmOptionDescRec> own = programs_rows;
    std::vector<XrmOptionDescRec> table = toolkit_options(own.data(), int(own.size()));
    std::vector<std::string> words = fuzz_command_words(in, table, 10, 60);
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(const_cast<char *>(w.c_str()));
    int argc = int(argv.size());
    argv.push_back(nullptr);

    std::string toolkit = toolkit_result(own, merged_defaults, argc, argv.data());

    std::vector<char *> args = argv;
    std::string name = application_name(table, argc, args.data());
    XrmDatabase db = resource_database_without_display(name.c_str(), fuzz_class, table,
                                                       merged_defaults, &argc, args.data());
    std::string ours = "name: " + name + "\nleft:";
    for (int i = 0; i < argc; i++)
        ours += std::string(" '") + args[i] + "'";
    ours += "\n" + fuzz_database_text(db);
    XrmDestroyDatabase(db);

    if (ours != toolkit || getenv("FUZZ_SHOW")) {
        printf("fuzz_resource_db: the databases %s\n", ours != toolkit ? "differ" : "agree");
        for (const char *v : {"HOME", "LANG", "XENVIRONMENT", "XUSERFILESEARCHPATH", "XAPPLRESDIR",
                              "XFILESEARCHPATH", "RESOURCE_NAME"})
            printf("  %s=%s\n", v, getenv(v) ? getenv(v) : "(unset)");
        printf("  files:\n");
        nftw(
            top.c_str(),
            [](const char *path, const struct stat *st, int, struct FTW *) {
                if (S_ISREG(st->st_mode)) printf("    %s: %s\n", path, read_file(path).c_str());
                return 0;
            },
            16, FTW_PHYS);
        printf("--- ours:\n%s--- toolkit's:\n%s", ours.c_str(), toolkit.c_str());
        fflush(stdout);
        if (ours != toolkit) abort();
    }
    return 0;
}
