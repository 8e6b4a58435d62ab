// The monitor names that "-output" lists, comma-separated, for either window system.
#pragma once

#include <string>
#include <vector>

// The names in the list, in its order, without empty ones; none for a null or empty list.
std::vector<std::string> output_names_listed(const char *list);
// True when the name is wanted: it is listed, or the list is empty (every monitor).
bool output_wanted(const std::vector<std::string> &wanted, const std::string &name);
// The first wanted name that is not among those there; empty when each is.
std::string output_missing(const std::vector<std::string> &wanted,
                           const std::vector<std::string> &there);
// The names there for a message: "A, B", or "none".
std::string output_list_text(const std::vector<std::string> &there);
