// Test fixture: the rows of the table of programs, looked up by name.
#include "programs.h"

#include <cstdlib>

const Program &program_named(const std::string &name) {
    for (const Program &p : program_table)
        if (name == p.name) return p;
    abort();
}
