// Fuzz target: the boolean, integer, real and time texts of resources.
//
// The input's first byte picks a few switches; the rest is the resource's value, bytes as they
// come (zeros included). Besides the sanitizers' checks, plain texts of each kind are checked
// against the C library's own reading of them.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support.h"
#include "support/resources.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    XrmInitialize();
    progname = "fuzz";
    return 0;
}

// True when s is: blanks, an optional sign (when allowed), an optional "0x"/"0X" prefix (when
// hex), 1 to max_digits digits of the base, then only blanks and newlines.
static bool plain_number(const std::string &s, bool sign, bool hex, size_t max_digits) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        i++;
    if (sign && i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
    if (hex) {
        if (s.compare(i, 2, "0x") != 0 && s.compare(i, 2, "0X") != 0) return false;
        i += 2;
    }
    size_t digits = 0;
    while (i < s.size() && (hex ? isxdigit((unsigned char)s[i]) : isdigit((unsigned char)s[i])))
        i++, digits++;
    if (digits < 1 || digits > max_digits) return false;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n'))
        i++;
    return i == s.size();
}

// True when s is exactly H:MM:SS with 1 to 3 digits of hours and minutes, seconds below 60.
static bool plain_clock(const std::string &s) {
    size_t a = s.find(':'), b = s.rfind(':');
    if (a == std::string::npos || a == b || a < 1 || a > 3 || b != a + 3 || s.size() != b + 3)
        return false;
    for (size_t i = 0; i < s.size(); i++)
        if (i != a && i != b && !isdigit((unsigned char)s[i])) return false;
    return s[a + 1] < '6' && s[b + 1] < '6';
}

static void check_boolean(const std::string &text) {
    int value = get_boolean_resource("value", "Value");
    if (value != 0 && value != 1) abort();
    std::string word = text;
    for (char &c : word)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    while (!word.empty() && (word.back() == ' ' || word.back() == '\t'))
        word.pop_back();
    bool yes = word == "on" || word == "true" || word == "yes";
    if (value != (yes ? 1 : 0)) abort();
}

static void check_integer(const std::string &text) {
    int value = get_integer_resource("value", "Value");
    if (plain_number(text, true, false, 9))
        if (value != (int)strtol(text.c_str(), nullptr, 10)) abort();
    if (plain_number(text, false, true, 8))
        if (value != (int)strtoul(text.c_str(), nullptr, 16)) abort();
    if (text.find_first_of("0123456789") == std::string::npos && value != 0) abort();
}

static void check_float(const std::string &text) {
    double value = get_float_resource("value", "Value");
    char *end = nullptr;
    double expected = strtod(text.c_str(), &end);
    if (end == text.c_str()) return;
    while (*end == ' ' || *end == '\t' || *end == '\n')
        end++;
    if (*end) return; // not one number alone: the result is 0 or what scanf made of it
    if (std::isnan(expected) ? !std::isnan(value) : value != expected) abort();
}

static void check_time(const std::string &text, bool silent) {
    int in_seconds = parse_time(text.c_str(), 1, silent);
    int in_minutes = parse_time(text.c_str(), 0, 1);
    if (in_seconds < -1 || in_minutes < -1) abort();
    // Only a bare number reads differently under the two defaults, by a factor of 60.
    if (in_seconds != in_minutes && !(in_seconds >= 0 && in_minutes == 60LL * in_seconds) &&
        !(in_seconds >= 0 && in_minutes == -1))
        abort();
    if (plain_number(text, false, false, 6)) {
        long n = strtol(text.c_str(), nullptr, 10);
        if (in_seconds != n || in_minutes != 60 * n) abort();
    }
    if (plain_clock(text)) {
        int h = atoi(text.c_str()), m = atoi(text.c_str() + text.find(':') + 1),
            s = atoi(text.c_str() + text.rfind(':') + 1);
        if (in_seconds != h * 3600 + m * 60 + s) abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};
    uint8_t switches = in.byte();
    // The value as the database holds it: with or without a terminating zero of its own.
    std::string value((const char *)in.data, in.size);
    if (switches & 1) value += '\0';
    fuzz_set_resource("value", value.data(), value.size());
    std::string text = value.c_str(); // what a reader sees: up to the first zero

    check_boolean(text);
    check_integer(text);
    check_float(text);
    check_time(text, !(switches & 2));
    if (get_seconds_resource("value", "Value") < 0) abort();
    if (get_minutes_resource("value", "Value") < 0) abort();
    char *copy = get_string_resource("value", "Value");
    if (!copy || strcmp(copy, text.c_str()) != 0) abort();
    free(copy);
    return 0;
}
