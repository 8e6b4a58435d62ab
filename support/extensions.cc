// Extension lists as GLX and EGL give them: names separated by blanks.
#include "support/extensions.h"

#include <cstring>

bool extension_listed(const char *list, const char *name) {
    size_t n = strlen(name);
    for (const char *p = list; p && (p = strstr(p, name)); p += n)
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
    return false;
}
