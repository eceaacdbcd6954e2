// Patch files that once made the reader or the builder fail, found by
// fuzz/patch_fuzz, each written out as the patch text it stands for, with
// what must come out of it.
#include <gtest/gtest.h>

#include "patch_file.h"

using namespace sivo_tool;

namespace {

// The default duration is one second past the last event; an event late in
// a day lies more than 2^31 frames in, which must not overflow.
TEST(PatchFuzzRegressions, DurationAfterAnEventLateInADay) {
    PatchDesc patch;
    PatchError error;
    ASSERT_TRUE(ReadPatchText(R"([units.s]
type = "SquareOscillatorBL"
[[score]]
tick = 59535000
start = "s"
)",
                              "late.toml", patch, error))
        << error.Text();
    EXPECT_EQ(patch.DurationFrames(), 59535000LL * 64 + 44100);
    EXPECT_EQ(patch.DurationTicks(), 59535000 + 690);

    ASSERT_TRUE(ReadPatchText(R"([engine]
frame_rate = 768000
[units.s]
type = "Add"
[[score]]
time = 86400
stop = "s"
)",
                              "late.toml", patch, error))
        << error.Text();
    EXPECT_EQ(patch.score[0].tick, 1036800000);
    EXPECT_EQ(patch.DurationFrames(), 86401LL * 768000);
}

}  // namespace
