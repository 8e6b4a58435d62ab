// Extension lists as GLX and EGL give them: names separated by blanks.
#pragma once

// Whether the list (may be null) names the extension as a whole word.
bool extension_listed(const char *list, const char *name);
