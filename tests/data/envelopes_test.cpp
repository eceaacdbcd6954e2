// Envelopes: creation limits, copies of breakpoints in both directions with
// their bounds, the Java variants, whose offset counts frames while their
// length counts doubles, and the refusal of NaN breakpoints by every write.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "support/engine_fixture.h"

namespace {

// Envelope frames are two doubles, 16 bytes; 0 frames and counts from 2^28 up are refused before
// any allocation, so the block count from Sivo_Debug request 5 stays the same.
TEST(Envelopes, CreationRefusesEmptyAndOversizedEnvelopes) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int32_t blocks = Sivo_Debug(ctx, 5, 0);
    EXPECT_EQ(Sivo_CreateEnvelope(ctx, 0), SIVO_ERR_OUT_OF_RANGE);
    EXPECT_EQ(Sivo_CreateEnvelope(ctx, 0x10000000u), SIVO_ERR_OUT_OF_RANGE) << "2^28 frames of 16 bytes";
    EXPECT_EQ(Sivo_CreateEnvelope(ctx, 0xFFFFFFFFu), SIVO_ERR_OUT_OF_RANGE);
    EXPECT_EQ(Sivo_Debug(ctx, 5, 0), blocks) << "nothing allocated";
    // Refused creations register no object either.
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 0);
    EXPECT_EQ(Sivo_CreateEnvelope(nullptr, 1), SIVO_ERR_INVALID_CONTEXT);
    EXPECT_GT(Sivo_CreateEnvelope(ctx, 1), 0);
}

TEST(Envelopes, NewEnvelopeIsZeroAndFramesRoundTrip) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    // Four frames are eight doubles.
    int32_t envelope = Sivo_CreateEnvelope(ctx, 4);
    std::vector<double> read(8, 9.0);
    ASSERT_EQ(Sivo_ReadEnvelope(ctx, envelope, 0, read.data(), 4), 0);
    // read was filled with 9.0 first, so eight zeros prove all four frames were read and start at
    // zero.
    EXPECT_EQ(read, std::vector<double>(8, 0.0));
    const double frames[4] = {0.25, -1.0, 1e-300, 7.5};
    // Copies frames[0..3] as two frames into envelope frames 2 and 3.
    ASSERT_EQ(Sivo_WriteEnvelope(ctx, envelope, 2, frames, 2), 0);
    // Reading three frames from frame 1 yields frame 1 (still zero) followed by the two written
    // frames.
    ASSERT_EQ(Sivo_ReadEnvelope(ctx, envelope, 1, read.data(), 3), 0);
    EXPECT_EQ(std::vector<double>(read.begin(), read.begin() + 6),
              (std::vector<double>{0.0, 0.0, 0.25, -1.0, 1e-300, 7.5}));
}

// One bounds case for a four-frame envelope; expected is the result of both the read and the
// write.
struct CopyCase {
    const char *what;
    uint32_t startFrame;
    uint32_t numFrames;
    int32_t expected;
};

// A 4-frame envelope.
const CopyCase kCopyCases[] = {
    {"nothing at the end", 4, 0, 0},
    {"start past the end", 5, 0, SIVO_ERR_OUT_OF_RANGE},
    {"crossing the end", 2, 3, SIVO_ERR_OUT_OF_RANGE},
    {"more than the envelope", 0, 5, SIVO_ERR_OUT_OF_RANGE},
    {"sum wraps 32 bits", 1, 0xFFFFFFFFu, SIVO_ERR_OUT_OF_RANGE},
    {"all of it", 0, 4, 0},
};

TEST(Envelopes, CopiesStayInsideAndChangeNothingOnError) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int32_t envelope = Sivo_CreateEnvelope(ctx, 4);
    std::vector<double> ones(8, 1.0);
    ASSERT_EQ(Sivo_WriteEnvelope(ctx, envelope, 0, ones.data(), 4), 0);
    std::vector<double> twos(16, 2.0);
    for (const CopyCase &c : kCopyCases) {
        SCOPED_TRACE(c.what);
        // Only failing cases are also written, because a successful write of 2.0 would spoil the
        // comparison with ones below.
        if (c.expected < 0) {
            EXPECT_EQ(Sivo_WriteEnvelope(ctx, envelope, c.startFrame, twos.data(), c.numFrames), c.expected);
        }
        std::vector<double> buffer(16);
        // Reads apply the same bounds: start 4 with 0 frames is allowed, start 5 is not, and 1 +
        // 0xFFFFFFFF wraps to 0 yet is still refused.
        EXPECT_EQ(Sivo_ReadEnvelope(ctx, envelope, c.startFrame, buffer.data(), c.numFrames), c.expected);
    }
    std::vector<double> read(8);
    ASSERT_EQ(Sivo_ReadEnvelope(ctx, envelope, 0, read.data(), 4), 0);
    // None of the refused writes changed the envelope.
    EXPECT_EQ(read, ones);
    // A null buffer with a non-zero frame count is refused with the range code.
    EXPECT_EQ(Sivo_WriteEnvelope(ctx, envelope, 0, nullptr, 1), SIVO_ERR_OUT_OF_RANGE);
    // This form takes a byte size: two frames need 32 bytes, so 31 is refused and 32 accepted.
    EXPECT_EQ(Sivo_ReadWriteEnvelope(ctx, envelope, 0, 2, read.data(), 31, 0), SIVO_ERR_OUT_OF_RANGE)
        << "the buffer holds less than two frames";
    EXPECT_EQ(Sivo_ReadWriteEnvelope(ctx, envelope, 0, 2, read.data(), 32, 0), 0);
}

TEST(Envelopes, JavaOffsetCountsFramesAndLengthCountsDoubles) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int32_t envelope = Sivo_CreateEnvelope(ctx, 4);
    std::vector<double> array(10);
    for (size_t i = 0; i < array.size(); i++) {
        array[i] = static_cast<double>(i);
    }
    // Length 10 and offset 3 frames leave 4 doubles: 2 frames fit, 3 do not.
    EXPECT_EQ(Sivo_WriteEnvelopeJava(ctx, envelope, 0, 2, array.data(), 3, 10), 0);
    EXPECT_EQ(Sivo_WriteEnvelopeJava(ctx, envelope, 0, 3, array.data(), 3, 10), SIVO_ERR_OUT_OF_RANGE);
    // Offset 6 frames is 12 doubles, already past the 10-double array even with zero frames to
    // copy.
    EXPECT_EQ(Sivo_WriteEnvelopeJava(ctx, envelope, 0, 0, array.data(), 6, 10), SIVO_ERR_OUT_OF_RANGE);
    EXPECT_EQ(Sivo_WriteEnvelopeJava(ctx, envelope, 0, 0, array.data(), 0x80000000u, 10), SIVO_ERR_OUT_OF_RANGE)
        << "an offset whose double count wraps 32 bits";
    std::vector<double> back(10, -1.0);
    // Offset 1 frame skips two doubles and length 6 leaves four; frames 0 and 1 hold array[6..9]
    // from the first write, so back[2..5] becomes 6, 7, 8, 9.
    ASSERT_EQ(Sivo_ReadEnvelopeJava(ctx, envelope, 0, 2, back.data(), 1, 6), 0);
    EXPECT_EQ(back, (std::vector<double>{-1.0, -1.0, 6.0, 7.0, 8.0, 9.0, -1.0, -1.0, -1.0, -1.0}));
}

TEST(Envelopes, TokensOfOtherKindsAndStaleTokensAreRefused) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    double frame[2] = {0.0, 0.0};
    int32_t sample = Sivo_CreateSample(ctx, 2, 1);
    int32_t table = Sivo_CreateTable(ctx, 2);
    int32_t envelope = Sivo_CreateEnvelope(ctx, 2);
    ASSERT_EQ(Sivo_Delete(ctx, envelope), 0);
    // A live token of another kind gets the type error, while the deleted envelope's token gets
    // the plain invalid-token error.
    EXPECT_EQ(Sivo_ReadEnvelope(ctx, sample, 0, frame, 1), SIVO_ERR_INVALID_TOKEN_TYPE);
    EXPECT_EQ(Sivo_WriteEnvelope(ctx, table, 0, frame, 1), SIVO_ERR_INVALID_TOKEN_TYPE);
    EXPECT_EQ(Sivo_WriteEnvelope(ctx, envelope, 0, frame, 1), SIVO_ERR_INVALID_TOKEN);
}

// A NaN duration or value would enter the player's level and never leave it,
// so every write form refuses a block holding one (-84) before copying any of
// it. Durations the player cannot use as times (negative, infinite) are
// stored: they play as jumps.
TEST(Envelopes, EveryWriteRefusesNaNAndChangesNothing) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int32_t envelope = Sivo_CreateEnvelope(ctx, 3);
    const std::vector<double> ones(6, 1.0);
    ASSERT_EQ(Sivo_WriteEnvelope(ctx, envelope, 0, ones.data(), 3), 0);

    // Each form writes the three frames at `frames` (laid out after one
    // spare frame for the Java form, whose offset counts frames).
    using Write = std::function<int32_t(std::vector<double> &)>;
    // Every form writes frames 0 to 2 from array[2..7]: C from a.data() + 2, Java through a
    // one-frame offset with length 8, the worker form with 48 bytes, three frames of 16, and last
    // argument 1.
    const struct {
        const char *what;
        Write write;
    } forms[] = {
        {"C", [&](std::vector<double> &a) { return Sivo_WriteEnvelope(ctx, envelope, 0, a.data() + 2, 3); }},
        {"Java", [&](std::vector<double> &a) { return Sivo_WriteEnvelopeJava(ctx, envelope, 0, 3, a.data(), 1, 8); }},
        {"worker", [&](std::vector<double> &a) { return Sivo_ReadWriteEnvelope(ctx, envelope, 0, 3, a.data() + 2, 48, 1); }},
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char *what;
        size_t index;  /* into the array of the form: 2 is frame 0's duration */
        double poison;
    } nans[] = {
        {"duration of the first frame", 2, nan},
        {"value of the first frame", 3, nan},
        {"value of the last frame", 7, -nan},
        {"signalling NaN duration", 6, std::numeric_limits<double>::signaling_NaN()},
    };
    for (const auto &form : forms) {
        for (const auto &bad : nans) {
            SCOPED_TRACE(std::string(form.what) + ", " + bad.what);
            // A fresh array for every case: frames (0.5, 2.0), (0.25, 3.0), (0.125, 4.0) at
            // indices 2 to 7 after the spare frame at 0 and 1.
            std::vector<double> array = {0.0, 0.0, 0.5, 2.0, 0.25, 3.0, 0.125, 4.0};
            array[bad.index] = bad.poison;
            // The read-back below shows that not even the frames before the NaN were copied.
            EXPECT_EQ(form.write(array), SIVO_ERR_OUT_OF_RANGE);
            std::vector<double> read(6);
            ASSERT_EQ(Sivo_ReadEnvelope(ctx, envelope, 0, read.data(), 3), 0);
            EXPECT_EQ(read, ones) << "nothing written";
        }
        SCOPED_TRACE(form.what);
        // A NaN outside the copied frames is none of the write's business.
        std::vector<double> usable = {nan, nan, -1.0, 2.0, HUGE_VAL, -HUGE_VAL, -HUGE_VAL, 4.0};
        EXPECT_EQ(form.write(usable), 0);
        std::vector<double> read(6);
        ASSERT_EQ(Sivo_ReadEnvelope(ctx, envelope, 0, read.data(), 3), 0);
        // The frames are stored exactly as given, infinities included.
        EXPECT_EQ(read, std::vector<double>(usable.begin() + 2, usable.end()));
        // Restores ones so the next form's NaN cases compare against the same contents.
        ASSERT_EQ(Sivo_WriteEnvelope(ctx, envelope, 0, ones.data(), 3), 0);
    }
}

}  // namespace
