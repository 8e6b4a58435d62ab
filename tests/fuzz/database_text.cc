// The entries of a resource database as sorted text, for the fuzz targets and the toolkit's
// run that they compare with.
#include "database_text.h"

#include <algorithm>
#include <cstdio>
#include <vector>

static Bool add_entry(XrmDatabase *, XrmBindingList bindings, XrmQuarkList quarks,
                      XrmRepresentation *type, XrmValue *value, XPointer closure) {
    std::string line;
    for (int i = 0; quarks[i] != NULLQUARK; i++) {
        line += bindings[i] == XrmBindTightly ? "." : "*";
        // a name is one component, whatever it holds: "." and "*" in it are escaped
        for (const char *c = XrmQuarkToString(quarks[i]); *c; c++)
            if (*c == '.' || *c == '*' || *c == '\\' || *c == ' ')
                line += "\\x" + std::to_string(*c / 16) + "0123456789abcdef"[*c % 16];
            else
                line += *c;
    }
    line += std::string(" (") + XrmQuarkToString(*type) + "): ";
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(value->addr);
    for (unsigned i = 0; bytes && i < value->size; i++) {
        if (bytes[i] >= 0x20 && bytes[i] < 0x7f && bytes[i] != '\\') {
            line += char(bytes[i]);
        } else {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02x", bytes[i]);
            line += escaped;
        }
    }
    reinterpret_cast<std::vector<std::string> *>(closure)->push_back(line);
    return False;
}

std::string fuzz_database_text(XrmDatabase db) {
    if (!db) return "";
    std::vector<std::string> lines;
    XrmQuark none[] = {NULLQUARK};
    XrmEnumerateDatabase(db, none, none, XrmEnumAllLevels, add_entry,
                         reinterpret_cast<XPointer>(&lines));
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}
