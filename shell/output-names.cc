// The monitor names that "-output" lists, comma-separated, for either window system.
#include "shell/output-names.h"

#include <algorithm>

std::vector<std::string> output_names_listed(const char *list) {
    std::vector<std::string> names;
    if (!list) return names;
    std::string name;
    // No end condition here, so that the terminating null closes the last name just as a comma
    // does: "A,,B" gives A and B, while in "A, B" the space stays part of the second name.
    for (const char *c = list;; c++) {
        if (*c && *c != ',') {
            name += *c;
            continue;
        }
        if (!name.empty()) names.push_back(name);
        name.clear();
        if (!*c) break;
    }
    return names;
}

bool output_wanted(const std::vector<std::string> &wanted, const std::string &name) {
    return wanted.empty() || std::find(wanted.begin(), wanted.end(), name) != wanted.end();
}

std::string output_missing(const std::vector<std::string> &wanted,
                           const std::vector<std::string> &there) {
    for (const std::string &name : wanted)
        if (std::find(there.begin(), there.end(), name) == there.end()) return name;
    // Cannot be mistaken for a missing name, as output_names_listed yields no empty ones.
    return "";
}

std::string output_list_text(const std::vector<std::string> &there) {
    std::string text;
    // An empty name still adds text, so the separator test holds from the second name on and
    // "none" is left for an empty list.
    for (const std::string &name : there)
        text += (text.empty() ? "" : ", ") + (name.empty() ? std::string("(unnamed)") : name);
    return text.empty() ? "none" : text;
}
