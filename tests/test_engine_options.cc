// The engine's own option rows, variables and default lines, as the shell merges them.
#include <gtest/gtest.h>

#include <cstdio>

#include "shell/kalimo.h"
#include "shell/vandle.h"
#include "support/xtest.h"

namespace {

// Pins the exact text and order of the merged tables, so a changed space, tab or row order fails
// just as a missing row does. The merge runs in a forked child, which keeps its changes to the
// global tables out of this process, and its printed output is what gets compared.
TEST(ShellMerge, EngineTablesMergeIntoSeventeenLinesAndSeventeenRows) {
    RunResult r = run_forked([] {
        pre_merge_options();
        merge_options();
        printf("%d\n", merged_options_size);
        // Runs one past the count on purpose: entry 17 must have a null option, which prints as
        // "(end)".
        for (int i = 0; i <= merged_options_size; i++)
            printf("%s\n", merged_options[i].option ? merged_options[i].option : "(end)");
        // The default lines have no count here, so the walk relies on the closing null pointer.
        for (char **line = merged_defaults; *line; line++)
            printf("[%s]\n", *line);
    });
    EXPECT_EQ(r.status, 0);
    // Move, spin and rotatespeed each appear twice among the defaults, because merging keeps both
    // lines.
    EXPECT_EQ(r.out, "17\n-root\n-window\n-mono\n-install\n-noinstall\n-visual\n-window-id\n"
                     "-layer\n-output\n-rotate-speed\n-move\n-no-move\n-spin\n-no-spin\n-delay\n"
                     "-fps\n-no-fps\n"
                     "(end)\n"
                     "[Engine.root:\t\tfalse]\n"
                     "[*geometry:\t\t600x480]\n"
                     "[*mono:\t\tfalse]\n"
                     "[*installColormap:\tfalse]\n"
                     "[*visualID:\t\tdefault]\n"
                     "[*windowID:\t\t]\n"
                     "[*desktopGrabber:\tdormivue-getimage %s]\n"
                     "[Engine.background: black]\n"
                     "[Engine.foreground: white]\n"
                     "[*delay:       10000       ]\n"
                     "[*showFPS:       False       ]\n"
                     "[*move:       True       ]\n"
                     "[*spin:       True       ]\n"
                     "[*rotatespeed:      1]\n"
                     "[*rotatespeed: 1]\n"
                     "[*move: True]\n"
                     "[*spin: True]\n");
}

} // namespace
