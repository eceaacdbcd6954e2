// The batch: block order by priority, the stop sweep, device block pointers,
// the load check, running until a tick, and the sample display.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "engine/batch.h"
#include "core/context.h"
#include "support/engine_fixture.h"
#include "support/test_unit.h"

namespace {

class Batch : public ::testing::Test {
protected:
    void SetUp() override {
        InstallRecorderType(engine.ctx());
        RecorderLog().clear();
        RecorderLog().reserve(4096);
    }
    int32_t Recorder(int32_t priority = 1) {
        int32_t token = engine.Create(kTypeRecorder);
        EXPECT_EQ(Sivo_SetPriority(engine.ctx(), token, priority), 0);
        return token;
    }
    TestEngine engine{2, 2};
};

TEST_F(Batch, RunsPriorityTwoThenOneThenZeroInStartOrder) {
    int32_t low = Recorder(0);
    int32_t midA = Recorder(1);
    int32_t high = Recorder(2);
    int32_t midB = Recorder(1);
    for (int32_t unit : {low, midA, high, midB}) {
        engine.Start(unit);
    }
    engine.Render(1);
    ASSERT_EQ(RecorderLog().size(), 32u);
    const int32_t expected[] = {high, midA, midB, low};
    for (size_t i = 0; i < RecorderLog().size(); i++) {
        EXPECT_EQ(RecorderLog()[i].token, expected[i % 4]) << "call " << i;
        EXPECT_EQ(RecorderLog()[i].frameCount, static_cast<int32_t>(i / 4) * 8);
    }
}

TEST_F(Batch, PriorityDecidesWhetherAReaderHearsTheSameBlock) {
    // A sawtooth read by a probe after it (priority 0) and before it (priority 2).
    int32_t saw = engine.Create(kTypeSawtoothOscillator);
    engine.Start(saw);
    engine.Probe(saw, kPortOutput, 0);
    int32_t early = engine.Probe(saw, kPortOutput, 1);
    // The start event reads the priority when it executes, at the first batch.
    ASSERT_EQ(Sivo_SetPriority(engine.ctx(), early, 2), 0);
    std::vector<float> frames = engine.Render(2);
    std::vector<float> same = engine.Channel(frames, 0);
    std::vector<float> late = engine.Channel(frames, 1);
    for (size_t i = 8; i < same.size(); i++) {
        ASSERT_EQ(late[i], same[i - 8]) << "frame " << i;
    }
    EXPECT_NE(same[0], 0.0f);
}

TEST_F(Batch, StopRequestedInBlockThreeRunsToBlockSeven) {
    int32_t unit = Recorder();
    RecorderOf(engine.ctx(), unit)->stopAtCall = 4;  // the fourth call is block 3
    engine.Start(unit);
    engine.Render(3);
    EXPECT_EQ(RecorderOf(engine.ctx(), unit)->calls, 8);
    EXPECT_EQ(RecorderOf(engine.ctx(), unit)->unit.svu_State, kUnitStopped);
    EXPECT_EQ(RecorderOf(engine.ctx(), unit)->unit.svu_Flags, 0);
}

// The sweep runs only after some unit asked to stop; a request in one
// context must still stop its unit when other contexts render in between,
// on this thread and on another, and their own requests must not be lost.
TEST_F(Batch, StopRequestsOfSeveralContextsAreNeverLost) {
    TestEngine other{2, 2};
    InstallRecorderType(other.ctx());
    int32_t here = Recorder();
    int32_t there = other.Create(kTypeRecorder);
    RecorderOf(engine.ctx(), here)->stopAtCall = 12;   // block 3 of the second batch
    RecorderOf(other.ctx(), there)->stopAtCall = 20;   // block 3 of the third batch
    engine.Start(here);
    other.Start(there);
    engine.Render(1);
    other.Render(1);
    engine.Render(1);  // asks to stop: swept at the end of this batch
    std::thread([&other]() { other.Render(1); }).join();
    EXPECT_EQ(RecorderOf(engine.ctx(), here)->calls, 16);
    EXPECT_EQ(RecorderOf(engine.ctx(), here)->unit.svu_State, kUnitStopped);
    EXPECT_EQ(RecorderOf(other.ctx(), there)->unit.svu_State, kUnitRunning);
    other.Render(1);  // asks to stop on this thread, after a sweep of the first context
    engine.Render(1);
    EXPECT_EQ(RecorderOf(other.ctx(), there)->calls, 24);
    EXPECT_EQ(RecorderOf(other.ctx(), there)->unit.svu_State, kUnitStopped);
    EXPECT_EQ(RecorderOf(engine.ctx(), here)->calls, 16);
}

TEST_F(Batch, BlockPointersAdvanceThroughTheBuffersOrStayNull) {
    int32_t unit = Recorder();
    engine.Start(unit);
    std::vector<float> input(2 * 64, 0.25f);
    std::vector<float> output(2 * 64, 9.0f);
    ASSERT_EQ(Sivo_RenderTicks(engine.ctx(), 1, input.data(), output.data()), 0);
    ASSERT_EQ(RecorderLog().size(), 8u);
    for (size_t b = 0; b < 8; b++) {
        EXPECT_EQ(RecorderLog()[b].inputFrame, input.data() + 16 * b);
        EXPECT_EQ(RecorderLog()[b].outputFrame, output.data() + 16 * b);
    }
    for (float f : output) {
        ASSERT_EQ(f, 0.0f) << "the output buffer is cleared before the first block";
    }
    RecorderLog().clear();
    ASSERT_EQ(Sivo_RenderTicks(engine.ctx(), 1, nullptr, nullptr), 0);
    ASSERT_EQ(RecorderLog().size(), 8u);
    for (const RecorderCall &call : RecorderLog()) {
        EXPECT_EQ(call.inputFrame, nullptr);
        EXPECT_EQ(call.outputFrame, nullptr);
    }
}

TEST_F(Batch, OverloadSkipsBlocksButKeepsTheClockAndEvents) {
    SivoContext *ctx = engine.ctx();
    int32_t out = engine.Create(kTypeChannelOut);
    engine.Set(out, kPortInput, 0.5);
    engine.Start(out);
    ctx->maxUsage = 0.0f;  // a load of 0 is not below it: every block is skipped
    int32_t frames = Sivo_GetFrameCount(ctx);
    int32_t ticks = Sivo_GetTickCount(ctx);
    std::vector<float> silent = engine.Render(1);
    for (float f : silent) {
        ASSERT_EQ(f, 0.0f);
    }
    EXPECT_EQ(Sivo_GetFrameCount(ctx), frames + 64);
    EXPECT_EQ(Sivo_GetTickCount(ctx), ticks + 1);
    EXPECT_EQ(Sivo_ReadPort(ctx, out, kPortInput, 0, nullptr), SIVO_ERR_OUT_OF_RANGE);
    double value = 0.0;
    ASSERT_EQ(Sivo_ReadPort(ctx, out, kPortInput, 0, &value), 0);
    EXPECT_EQ(value, 0.5) << "events still ran";
    ctx->maxUsage = 0.9f;
    std::vector<float> sound = engine.Render(1);
    EXPECT_EQ(sound[0], 0.5f);
}

TEST_F(Batch, CalcUntilTickRunsExactlyTheMissingBatches) {
    SivoContext *ctx = engine.ctx();
    int32_t now = Sivo_GetTickCount(ctx);
    ASSERT_EQ(SivoS_CalcUntilTick(ctx, now), 0);
    ASSERT_EQ(SivoS_CalcUntilTick(ctx, now - 5), 0);
    EXPECT_EQ(Sivo_GetTickCount(ctx), now);
    ASSERT_EQ(SivoS_CalcUntilTick(ctx, now + 3), 0);
    EXPECT_EQ(Sivo_GetTickCount(ctx), now + 3);
    EXPECT_EQ(Sivo_SleepForTicks(ctx, 10), 0);
    EXPECT_EQ(Sivo_GetTickCount(ctx), now + 13);
    EXPECT_EQ(Sivo_GetFrameCount(ctx), 64 * (now + 13));
    EXPECT_EQ(Sivo_SleepForTicks(ctx, 0), 0);
    EXPECT_EQ(Sivo_GetTickCount(ctx), now + 13);
}

TEST(SampleDisplay, PrintsHexAndA32CharacterBar) {
    struct Case {
        float value;
        const char *text;
    };
    const Case cases[] = {
        {1.0f, " 0x    7fff : *******************************."},
        {-1.0f, " 0xffff8000 : ................................"},
        {0.0f, " 0x       0 : ****************................"},
        {3.0f, " 0x    7fff : *******************************."},
        {-0.5f, " 0xffffc000 : ********........................"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        testing::internal::CaptureStdout();
        Sivo_DisplaySignal(c.value);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
    }
}

TEST(SampleDisplay, DisplayModePrintsEveryFrameOfEveryBatch) {
    SivoContext *ctx = Sivo_CreateContext();
    ASSERT_EQ(Sivo_Initialize(ctx), 0);
    ASSERT_EQ(Sivo_StartDevices(ctx, SIVO_FLAG_DISPLAY, 44100.0, -1, 0, -1, 2), 0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(Sivo_SleepForTicks(ctx, 2), 0);
    std::string printed = testing::internal::GetCapturedStdout();
    int32_t lines = 0;
    for (char c : printed) {
        lines += c == '\n';
    }
    EXPECT_EQ(lines, 128);
    EXPECT_NE(printed.find(":  0x       0 : ****************................ 0x       0 : "), std::string::npos);
    EXPECT_EQ(Sivo_StopEngine(ctx), 0);
    Sivo_DeleteContext(ctx);
}

}  // namespace

namespace {

TEST(SampleDisplay, DisplayModeWithoutOutputChannelsShowsNothing) {
    SivoContext *ctx = Sivo_CreateContext();
    ASSERT_EQ(Sivo_Initialize(ctx), 0);
    ASSERT_EQ(Sivo_Start(ctx, SIVO_FLAG_DISPLAY | SIVO_FLAG_NO_OUTPUT, 44100.0), 0);
    ASSERT_EQ(ctx->outputChannels, 0);
    // A running stereo line out has no channel to write to.
    int32_t line = Sivo_CreateUnit(ctx, kTypeLineOut, 0, 0);
    ASSERT_GT(line, 0);
    ASSERT_EQ(Sivo_StartUnit(ctx, line), 0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(Sivo_SleepForTicks(ctx, 3), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(Sivo_GetTickCount(ctx), 3);
    EXPECT_EQ(Sivo_StopEngine(ctx), 0);
    Sivo_DeleteContext(ctx);
}

}  // namespace
