// Samples: creation limits, copies in both directions with their bounds
// (the plain calls check only the sample, the Java calls also the array,
// counted in 16-bit values), and what a failure leaves behind.
#include <gtest/gtest.h>

#include <vector>

#include "support/engine_fixture.h"

namespace {

struct CreateCase {
    const char *what;
    uint32_t numFrames;
    int32_t channels;
    int32_t expected;  /* 1: a token */
};

// Each frame holds one 16-bit value per channel, so 0x80000000 mono frames need 2^32 bytes and
// 0x40000000 stereo frames need 2 × 2 × 2^30 = 2^32 bytes; both are one past what 32 bits can
// hold, and the all-ones row is far beyond it.
const CreateCase kCreateCases[] = {
    {"mono", 10, 1, 1},
    {"stereo", 10, 2, 1},
    {"zero frames", 0, 1, SIVO_ERR_OUT_OF_RANGE},
    {"zero channels", 10, 0, SIVO_ERR_OUT_OF_RANGE},
    {"three channels", 10, 3, SIVO_ERR_OUT_OF_RANGE},
    {"negative channels", 10, -1, SIVO_ERR_OUT_OF_RANGE},
    {"mono of 2^31 frames overflows 32-bit bytes", 0x80000000u, 1, SIVO_ERR_OUT_OF_RANGE},
    {"stereo of 2^30 frames overflows 32-bit bytes", 0x40000000u, 2, SIVO_ERR_OUT_OF_RANGE},
    {"all ones", 0xFFFFFFFFu, 2, SIVO_ERR_OUT_OF_RANGE},
};

// Before each call the test records the value Sivo_Debug returns and the object count, so a
// refused creation can be shown to leave both unchanged; a successful one must add exactly one
// object.
TEST(Samples, CreationChecksFramesAndChannelsAndAllocatesNothingOnFailure) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    for (const CreateCase &c : kCreateCases) {
        SCOPED_TRACE(c.what);
        int32_t blocks = Sivo_Debug(ctx, 5, 0);
        int32_t objects = Sivo_GetObjectCount(ctx);
        int32_t result = Sivo_CreateSample(ctx, c.numFrames, c.channels);
        if (c.expected == 1) {
            EXPECT_GT(result, 0);
            EXPECT_EQ(Sivo_GetObjectCount(ctx), objects + 1);
        } else {
            EXPECT_EQ(result, c.expected);
            EXPECT_EQ(Sivo_Debug(ctx, 5, 0), blocks) << "nothing allocated";
            EXPECT_EQ(Sivo_GetObjectCount(ctx), objects);
        }
    }
    // The null-context check is made after the table, since it needs no engine state.
    EXPECT_EQ(Sivo_CreateSample(nullptr, 10, 1), SIVO_ERR_INVALID_CONTEXT);
}

TEST(Samples, NewSampleIsSilentAndCopiesRoundTrip) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    // 10 stereo frames are 20 values; the read buffer starts at 99 so the zeros prove the new
    // sample was cleared rather than the buffer left alone.
    int32_t sample = Sivo_CreateSample(ctx, 10, 2);
    std::vector<int16_t> read(20, 99);
    ASSERT_EQ(Sivo_ReadSample(ctx, sample, 0, read.data(), 10), 0);
    EXPECT_EQ(read, std::vector<int16_t>(20, 0));
    const int16_t frames[4] = {-32768, 32767, 1, -1};
    // Two stereo frames written at frame 8 fill values 16 to 19; reading 3 frames from frame 7
    // returns values 14 to 19: the two zeros of frame 7, then the four values written.
    ASSERT_EQ(Sivo_WriteSample(ctx, sample, 8, frames, 2), 0);
    ASSERT_EQ(Sivo_ReadSample(ctx, sample, 7, read.data(), 3), 0);
    EXPECT_EQ(std::vector<int16_t>(read.begin(), read.begin() + 6), (std::vector<int16_t>{0, 0, -32768, 32767, 1, -1}));
}

struct CopyCase {
    const char *what;
    uint32_t startFrame;
    uint32_t numFrames;
    int32_t expected;
};

// A stereo sample of 10 frames (40 bytes).
const CopyCase kCopyCases[] = {
    {"all frames", 0, 10, 0},
    {"one frame at the end", 10, 1, SIVO_ERR_OUT_OF_RANGE},
    {"no frame at the end", 10, 0, 0},
    {"start past the end", 11, 0, SIVO_ERR_OUT_OF_RANGE},
    {"crossing the end", 9, 2, SIVO_ERR_OUT_OF_RANGE},
    {"more frames than the sample", 0, 11, SIVO_ERR_OUT_OF_RANGE},
    {"sum wraps 32 bits", 5, 0xFFFFFFFFu, SIVO_ERR_OUT_OF_RANGE},
    {"huge start", 0xFFFFFFF0u, 0x20u, SIVO_ERR_OUT_OF_RANGE},
};

// Every case is read first; each one that fails is also tried as a write of sevens, and the final
// read must still find all ones, so a refused write copies nothing.
TEST(Samples, CopiesStayInsideTheSampleAndChangeNothingOnError) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int32_t sample = Sivo_CreateSample(ctx, 10, 2);
    std::vector<int16_t> ones(20, 1);
    ASSERT_EQ(Sivo_WriteSample(ctx, sample, 0, ones.data(), 10), 0);
    // The 64-value buffer is larger than any accepted read, which copies at most 20 values.
    std::vector<int16_t> buffer(64, 7);
    for (const CopyCase &c : kCopyCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Sivo_ReadSample(ctx, sample, c.startFrame, buffer.data(), c.numFrames), c.expected);
        if (c.expected < 0) {
            std::vector<int16_t> sevens(64, 7);
            EXPECT_EQ(Sivo_WriteSample(ctx, sample, c.startFrame, sevens.data(), c.numFrames), c.expected);
        }
    }
    std::vector<int16_t> read(20);
    ASSERT_EQ(Sivo_ReadSample(ctx, sample, 0, read.data(), 10), 0);
    EXPECT_EQ(read, ones) << "failed writes copied nothing";
    // A null array is refused when frames are asked for, but a zero-frame copy is accepted without
    // touching it.
    EXPECT_EQ(Sivo_ReadSample(ctx, sample, 0, nullptr, 1), SIVO_ERR_OUT_OF_RANGE) << "a null array";
    EXPECT_EQ(Sivo_ReadSample(ctx, sample, 0, nullptr, 0), 0);
}

// The arguments after the sample are the start frame, the frame count, the array, and the offset
// and length within that array in 16-bit values.
TEST(Samples, JavaVariantsCountTheArrayInValues) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int32_t sample = Sivo_CreateSample(ctx, 10, 2);
    std::vector<int16_t> array(8);
    for (int16_t i = 0; i < 8; i++) {
        array[static_cast<size_t>(i)] = static_cast<int16_t>(100 + i);
    }
    // Offset 2 of length 8 leaves 6 values: 3 stereo frames fit, 4 do not.
    EXPECT_EQ(Sivo_WriteSampleJava(ctx, sample, 1, 3, array.data(), 2, 8), 0);
    EXPECT_EQ(Sivo_WriteSampleJava(ctx, sample, 1, 4, array.data(), 2, 8), SIVO_ERR_OUT_OF_RANGE);
    // An offset past the array's length is refused even when no frame is copied; an offset equal
    // to the length with zero frames is accepted.
    EXPECT_EQ(Sivo_WriteSampleJava(ctx, sample, 0, 0, array.data(), 9, 8), SIVO_ERR_OUT_OF_RANGE);
    EXPECT_EQ(Sivo_WriteSampleJava(ctx, sample, 0, 0, array.data(), 8, 8), 0);
    std::vector<int16_t> back(8, 0);
    // Offset 1 of length 7 leaves 6 values, which is 3 stereo frames; frames 1 to 3 hold array[2]
    // to array[7], that is 102 to 107, and back[0] and back[7] stay 0.
    EXPECT_EQ(Sivo_ReadSampleJava(ctx, sample, 1, 3, back.data(), 1, 7), 0);
    EXPECT_EQ(std::vector<int16_t>(back.begin() + 1, back.end() - 1),
              (std::vector<int16_t>{102, 103, 104, 105, 106, 107}));
    // Four frames need 8 values, but only 6 remain after offset 1.
    EXPECT_EQ(Sivo_ReadSampleJava(ctx, sample, 1, 4, back.data(), 1, 7), SIVO_ERR_OUT_OF_RANGE);
}

TEST(Samples, TokensOfOtherKindsAndStaleTokensAreRefused) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int16_t value = 0;
    int32_t envelope = Sivo_CreateEnvelope(ctx, 2);
    int32_t sample = Sivo_CreateSample(ctx, 2, 1);
    ASSERT_EQ(Sivo_Delete(ctx, sample), 0);
    // An envelope token names live data of the wrong kind, while a deleted sample and token 0 are
    // refused as invalid tokens.
    EXPECT_EQ(Sivo_ReadSample(ctx, envelope, 0, &value, 1), SIVO_ERR_INVALID_TOKEN_TYPE);
    EXPECT_EQ(Sivo_WriteSample(ctx, sample, 0, &value, 1), SIVO_ERR_INVALID_TOKEN);
    EXPECT_EQ(Sivo_WriteSample(ctx, 0, 0, &value, 1), SIVO_ERR_INVALID_TOKEN);
    EXPECT_EQ(Sivo_WriteSample(nullptr, envelope, 0, &value, 1), SIVO_ERR_INVALID_CONTEXT);
}

}  // namespace
