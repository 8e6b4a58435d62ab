// Test fixture: the display programs in the order of programs.txt, with their classes, the built
// programs and their windows' titles.
#pragma once

#include <string>

#include "tests/support/xtest.h"

struct Program {
    const char *name;      // "engine"
    const char *progclass; // "Engine"
    const char *path;      // the program as built
    const char *title;     // the title of its own window
};

// program_table, one row of programs.txt each in its order, and <name>_title, the title of each
// one's own window ("engine_title"), as the tests' build writes them out.
#include "program_rows.h"

// The row of the program of that name; aborts when programs.txt has none.
const Program &program_named(const std::string &name);
