// Test fixture: the one scratch directory of a test process, and the reaper that removes it and
// ends every process the test started, however the test ends.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// The environment variable that marks every program a test process starts (and all that those
// start): its value is the scratch directory of that test process.
extern const char scratch_variable[];

// The test process's scratch directory, "kalimo-test-XXXXXX" in $TMPDIR (or /tmp), made at the
// first call; every temporary directory of the test goes in it. The first call also starts the
// reaper, a process of its own outside the test's process tree, and puts the directory in this
// process's environment as scratch_variable and as TMPDIR, so that every program started from
// here on is marked and writes its temporary files in the directory too.
//
// When the test process exits, or dies in any way (a crash, a signal, ctest's timeout, which
// kills the test's process tree), the reaper ends every process still marked with this
// directory or one inside it (SIGTERM, then SIGKILL after 2 seconds), removes the lock files
// and sockets of the X servers named by scratch_note_display that ended without removing them,
// and removes the directory. At a normal exit the test process waits for it to be done.
const std::string &scratch_root();

// Tells the reaper of an X server (":N") that this test started: its /tmp/.XN-lock and
// /tmp/.X11-unix/XN go at the end when the server was killed before it could remove them.
void scratch_note_display(const std::string &display);

// The processes (other than this one) whose environment, as they were started, holds an entry
// for which match is true ("NAME=value").
std::vector<pid_t> processes_started_with(const std::function<bool(const std::string &)> &match);
