// Typed access to X resources: lookup under the program's name and class, and lenient conversions.
#include "support/resources.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "support/fatal.h"

const char *progname = "kalimo";
XrmDatabase db = nullptr;
int mono_p;

// Size of the buffers in which the full resource name and class are composed.
constexpr int kFullNameSize = 1024;

std::string ascii_lower(const char *text) {
    std::string lower = text ? text : "";
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return lower;
}

// Writes prefix "." suffix into buf; false when it would not fit (the lookup is then refused).
static bool compose(char *buf, const char *prefix, const char *suffix) {
    if (!prefix || !suffix) return false;
    int n = snprintf(buf, kFullNameSize, "%s.%s", prefix, suffix);
    return n >= 0 && n < kFullNameSize;
}

char *get_string_resource(const char *name, const char *cls) {
    char full_name[kFullNameSize], full_class[kFullNameSize];
    if (!db || !compose(full_name, progname, name) || !compose(full_class, progclass, cls))
        return nullptr;
    char *type = nullptr;
    XrmValue value = {0, nullptr};
    if (!XrmGetResource(db, full_name, full_class, &type, &value) || !value.addr) return nullptr;
    char *copy = static_cast<char *>(xmalloc(value.size + 1));
    memcpy(copy, value.addr, value.size);
    copy[value.size] = 0;
    return copy;
}

int get_boolean_resource(const char *name, const char *cls) {
    char *s = get_string_resource(name, cls);
    if (!s) return 0;
    std::string word = ascii_lower(s);
    free(s);
    while (!word.empty() && (word.back() == ' ' || word.back() == '\t'))
        word.pop_back();
    if (word == "on" || word == "true" || word == "yes") return 1;
    if (word == "off" || word == "false" || word == "no") return 0;
    fprintf(stderr, "%s: %s must be boolean, not %s.\n", progname, name, word.c_str());
    return 0;
}

// True when s is one integer (decimal with optional sign, or hexadecimal) followed only by
// blanks, and the number fits in 32 bits; sscanf's " %c" catches anything after the number.
// The range is checked first because sscanf's behaviour on overflow is undefined.
static bool scan_integer(const char *s, bool hex, int *out) {
    char *end = nullptr;
    errno = 0;
    char c;
    if (hex) {
        // A sign is allowed, as "%x" takes one; the magnitude must fit 32 bits.
        long long v = strtoll(s, &end, 16);
        if (errno == ERANGE || v > (long long)UINT_MAX || v < -(long long)UINT_MAX) return false;
        unsigned int x;
        if (sscanf(s, "%x %c", &x, &c) != 1) return false;
        *out = int(x);
    } else {
        long long v = strtoll(s, &end, 10);
        if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
        if (sscanf(s, "%d %c", out, &c) != 1) return false;
    }
    return true;
}

int get_integer_resource(const char *name, const char *cls) {
    char *s = get_string_resource(name, cls);
    if (!s) return 0;
    const char *p = s;
    while (*p && (static_cast<signed char>(*p) <= ' '))
        p++;
    int value = 0;
    bool ok = (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) ? scan_integer(p + 2, true, &value)
                                                            : scan_integer(p, false, &value);
    if (!ok) {
        fprintf(stderr, "%s: %s must be an integer, not %s.\n", progname, name, s);
        value = 0;
    }
    free(s);
    return value;
}

double get_float_resource(const char *name, const char *cls) {
    char *s = get_string_resource(name, cls);
    if (!s) return 0.0;
    double value = 0.0;
    char c;
    if (sscanf(s, " %lf %c", &value, &c) != 1) {
        fprintf(stderr, "%s: %s must be a float, not %s.\n", progname, name, s);
        value = 0.0;
    }
    free(s);
    return value;
}

// Black for classes ending in "Background" (any case), white otherwise.
static bool background_class_p(const char *cls) {
    size_t n = cls ? strlen(cls) : 0;
    return n >= 10 && strcasecmp(cls + n - 10, "Background") == 0;
}

unsigned long get_pixel_resource(const char *name, const char *cls, Display *dpy, Colormap cmap) {
    char *s = get_string_resource(name, cls);
    bool pending = false;
    if (s) {
        size_t n = strlen(s);
        while (n > 1 && (s[n - 1] == ' ' || s[n - 1] == '\t'))
            s[--n] = 0;
        XColor color;
        if (!XParseColor(dpy, cmap, s, &color)) {
            fprintf(stderr, "%s: can't parse color %s", progname, s);
            pending = true;
        } else if (!XAllocColor(dpy, cmap, &color)) {
            fprintf(stderr, "%s: couldn't allocate color %s", progname, s);
            pending = true;
        } else {
            free(s);
            return color.pixel;
        }
        free(s);
    }
    bool black = background_class_p(cls);
    const char *fallback = black ? "black" : "white";
    if (pending) fprintf(stderr, ": using %s.\n", fallback);
    XColor color;
    color.flags = DoRed | DoGreen | DoBlue;
    color.red = color.green = color.blue = black ? 0 : 0xFFFF;
    if (XAllocColor(dpy, cmap, &color)) return color.pixel;
    fprintf(stderr, "%s: couldn't allocate %s either!\n", progname, fallback);
    return 0;
}

// True when no run of digits in s is longer than 9, so that no "%u" field can overflow.
static bool short_digit_runs(const char *s) {
    int run = 0;
    for (; *s; s++) {
        run = (*s >= '0' && *s <= '9') ? run + 1 : 0;
        if (run > 9) return false;
    }
    return true;
}

// Reads the first of the time forms that the text fills exactly; the fields not in it stay 0.
static bool scan_time(const char *t, int seconds_default_p, unsigned *h, unsigned *m, unsigned *s) {
    char c;
    *h = *m = *s = 0;
    if (sscanf(t, " %u : %2u : %2u %c", h, m, s, &c) == 3) return true;
    *h = *m = *s = 0;
    if (sscanf(t, " : %2u : %2u %c", m, s, &c) == 2) return true;
    *m = *s = 0;
    if (sscanf(t, " %u : %2u %c", m, s, &c) == 2) return true;
    *m = *s = 0;
    if (sscanf(t, " : %2u %c", s, &c) == 1) return true;
    *s = 0;
    if (sscanf(t, " %u %c", s, &c) != 1) return false;
    if (!seconds_default_p) *m = *s, *s = 0;
    return true;
}

int parse_time(const char *string, int seconds_default_p, int silent_p) {
    unsigned h = 0, m = 0, s = 0;
    bool ok =
        string && short_digit_runs(string) && scan_time(string, seconds_default_p, &h, &m, &s);
    if (!ok) {
        if (!silent_p)
            fprintf(stderr, "%s: invalid time interval specification \"%s\".\n", progname,
                    string ? string : "");
        return -1;
    }
    if (s >= 60 && (h != 0 || m != 0)) {
        if (!silent_p) fprintf(stderr, "%s: seconds > 59 in \"%s\".\n", progname, string);
        return -1;
    }
    if (m >= 60 && h != 0) {
        if (!silent_p) fprintf(stderr, "%s: minutes > 59 in \"%s\".\n", progname, string);
        return -1;
    }
    // An interval too long for the result is as unusable as a malformed one.
    long long total = h * 3600LL + m * 60LL + s;
    if (total > INT_MAX) {
        if (!silent_p)
            fprintf(stderr, "%s: invalid time interval specification \"%s\".\n", progname, string);
        return -1;
    }
    return int(total);
}

static int get_time_resource(const char *name, const char *cls, int seconds_default_p) {
    char *s = get_string_resource(name, cls);
    if (!s) return 0;
    int value = parse_time(s, seconds_default_p, 0);
    free(s);
    return value < 0 ? 0 : value;
}

int get_seconds_resource(const char *name, const char *cls) {
    return get_time_resource(name, cls, 1);
}

int get_minutes_resource(const char *name, const char *cls) {
    return get_time_resource(name, cls, 0);
}
