// -output with several names on Wayland: a headless sway with three outputs, the program on two
// of them; the third shows nothing of it, and a name that is no output's is refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/sway.h"
#include "tests/support/xtest.h"

TEST(LayerOutputs, TwoOfThreeWaylandOutputsByName) {
    Sway sway("640x360");
    if (!sway.missing.empty()) return missing_tool(sway.missing + " is not installed");
    ASSERT_EQ(sway.problem, "");
    ASSERT_EQ(sway.add_output("640x360"), "HEADLESS-2");
    ASSERT_EQ(sway.add_output("640x360"), "HEADLESS-3");

    auto program = sway.start(sway.copy_of("pipes"), {"-layer", "background", "-db", "-cycles",
                                                      "10", "-output", "HEADLESS-1,HEADLESS-3"});
    Image first, third;
    EXPECT_TRUE(poll_until(
        [&] {
            first = sway.capture("HEADLESS-1");
            third = sway.capture("HEADLESS-3");
            return covers_output(first, 640, 360) && covers_output(third, 640, 360);
        },
        10))
        << program->err();
    // Both move on; the second output has nothing of the program.
    usleep(1000000);
    EXPECT_NE(sway.capture("HEADLESS-1").rgb, first.rgb);
    EXPECT_NE(sway.capture("HEADLESS-3").rgb, third.rgb);
    Image second = sway.capture("HEADLESS-2");
    EXPECT_FALSE(covers_output(second, 640, 360));
    EXPECT_EQ(lit_pixels(second), 0);
    EXPECT_TRUE(program->alive());
    EXPECT_EQ(program->err(), "");

    auto refused =
        sway.start(sway.copy_of("pipes"), {"-layer", "top", "-output", "HEADLESS-3,HDMI-A-1"});
    RunResult r = refused->finish(10);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pipes: no output named \"HDMI-A-1\"; the outputs are: HEADLESS-1, "
                     "HEADLESS-2, HEADLESS-3.\n");
}
