// Output capture on a real stream: the ring holds exactly what the callback
// played, tick by tick; a reader that falls behind loses whole ticks, counted;
// the ring is asked for only while no stream is open and lives only while
// one is; a reader on another thread than a stop is safe.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "core/context.h"
#include "support/device.h"
#include "units/port_ids.h"

namespace {

class Capture : public ::testing::Test {
protected:
    void SetUp() override {
        SIVO_REQUIRE_DEVICE_SERVER();
        NameAudioClientForThisProcess();
        ctx = Sivo_CreateContext();
        ASSERT_EQ(Sivo_Initialize(ctx), 0);
    }
    void TearDown() override {
        if (ctx == nullptr) {
            return;
        }
        while (ctx->front.svf_StartCount > 0) {
            ASSERT_EQ(Sivo_Stop(ctx), 0);
        }
        EXPECT_EQ(Sivo_Terminate(ctx), 0) << "blocks were never returned";
        Sivo_DeleteContext(ctx);
    }
    // A sine of 441 Hz (100 frames a period) at 0.5 on both channels, the
    // second channel at half that: what each captured frame must hold.
    void PlaySine() {
        int32_t sine = Sivo_CreateUnit(ctx, kTypeSineOscillator, 0, 0);
        int32_t half = Sivo_CreateUnit(ctx, kTypeMultiply, 0, 0);
        int32_t left = Sivo_CreateUnit(ctx, kTypeChannelOut, 0, 0);
        int32_t right = Sivo_CreateUnit(ctx, kTypeChannelOut, 0, 1);
        ASSERT_EQ(Sivo_SetPort(ctx, sine, kPortFrequency, 0, 441.0), 0);
        ASSERT_EQ(Sivo_SetPort(ctx, sine, kPortAmplitude, 0, 0.5), 0);
        ASSERT_EQ(Sivo_SetPort(ctx, half, kPortOperandB, 0, 0.5), 0);
        ASSERT_EQ(Sivo_ConnectUnits(ctx, sine, kPortOutput, 0, left, kPortInput, 0), 0);
        ASSERT_EQ(Sivo_ConnectUnits(ctx, sine, kPortOutput, 0, half, kPortOperandA, 0), 0);
        ASSERT_EQ(Sivo_ConnectUnits(ctx, half, kPortOutput, 0, right, kPortInput, 0), 0);
        for (int32_t unit : {sine, half, left, right}) ASSERT_EQ(Sivo_StartUnit(ctx, unit), 0);
    }
    SivoContext *ctx = nullptr;
};

TEST_F(Capture, TheRingHoldsWhatTheCallbackPlayed) {
    ASSERT_EQ(Sivo_CaptureOutput(ctx, 44100), 0);
    ASSERT_EQ(Sivo_Start(ctx, 0, 44100.0), 0);
    PlaySine();
    std::vector<float> heard;
    std::vector<float> chunk(2 * 4096);
    for (int32_t i = 0; i < 400 && heard.size() < 2 * 22050; i++) {
        ASSERT_EQ(Sivo_SleepForTicks(ctx, 8), 0);
        int32_t frames = Sivo_ReadOutput(ctx, chunk.data(), 4096);
        ASSERT_GE(frames, 0) << Sivo_ErrorCodeToText(frames);
        EXPECT_EQ(frames % 64, 0);
        heard.insert(heard.end(), chunk.begin(), chunk.begin() + 2 * frames);
    }
    ASSERT_GE(heard.size(), 2u * 22050);
    EXPECT_EQ(Sivo_GetDropouts(ctx, SIVO_DROPOUTS_CAPTURE), 0);
    // Every frame is the sine or silence before the units started, and the
    // right channel is exactly half the left.
    size_t first = 0;
    while (first < heard.size() && heard[first] == 0.0f && heard[first + 1] == 0.0f) first += 2;
    ASSERT_LT(first, heard.size());
    int32_t upward = 0;
    float peak = 0.0f;
    for (size_t i = first; i < heard.size(); i += 2) {
        EXPECT_EQ(heard[i + 1], heard[i] * 0.5f) << "frame " << i / 2;
        peak = std::max(peak, std::fabs(heard[i]));
        upward += i >= first + 2 && heard[i - 2] < 0.0f && heard[i] >= 0.0f;
    }
    EXPECT_NEAR(peak, 0.5f, 1e-3f);
    double periods = static_cast<double>(heard.size() - first) / 2.0 / 100.0;
    EXPECT_NEAR(upward, periods, 1.5);
}

TEST_F(Capture, AReaderThatFallsBehindLosesWholeTicksCounted) {
    ASSERT_EQ(Sivo_CaptureOutput(ctx, 256), 0);  // four ticks
    ASSERT_EQ(Sivo_Start(ctx, 0, 44100.0), 0);
    ASSERT_EQ(Sivo_SleepForTicks(ctx, 40), 0);
    EXPECT_GE(Sivo_GetDropouts(ctx, SIVO_DROPOUTS_CAPTURE), 30 * 64);
    EXPECT_EQ(Sivo_GetDropouts(ctx, SIVO_DROPOUTS_CAPTURE) % 64, 0);
    std::vector<float> frames(2 * 1024);
    // At most the ring's four ticks, and nothing in a buffer too small for a tick.
    EXPECT_EQ(Sivo_ReadOutput(ctx, frames.data(), 63), 0);
    int32_t read = Sivo_ReadOutput(ctx, frames.data(), 1024);
    EXPECT_GE(read, 192);
    EXPECT_LE(read, 256);
    EXPECT_GE(Sivo_GetDropouts(ctx, SIVO_DROPOUTS_DEVICE), 0);
}

TEST_F(Capture, TheRingIsAskedForBeforeAStreamAndLivesWithIt) {
    std::vector<float> frames(2 * 64);
    struct Case {
        int32_t frames;
        int32_t result;
    };
    for (Case c : {Case{-1, SIVO_ERR_OUT_OF_RANGE}, Case{(1 << 24) + 1, SIVO_ERR_OUT_OF_RANGE}, Case{0, 0},
                   Case{1 << 24, 0}, Case{64, 0}}) {
        EXPECT_EQ(Sivo_CaptureOutput(ctx, c.frames), c.result) << c.frames;
    }
    // No stream: nothing to read.
    EXPECT_EQ(Sivo_ReadOutput(ctx, frames.data(), 64), SIVO_ERR_ENGINE_NOT_STARTED);
    EXPECT_EQ(Sivo_ReadOutput(ctx, nullptr, 64), SIVO_ERR_OUT_OF_RANGE);
    EXPECT_EQ(Sivo_ReadOutput(ctx, frames.data(), -1), SIVO_ERR_OUT_OF_RANGE);
    EXPECT_EQ(Sivo_GetDropouts(ctx, 2), SIVO_ERR_OUT_OF_RANGE);
    ASSERT_EQ(Sivo_Start(ctx, 0, 44100.0), 0);
    EXPECT_EQ(Sivo_CaptureOutput(ctx, 0), SIVO_ERR_DOUBLE_START);
    ASSERT_EQ(Sivo_SleepForTicks(ctx, 4), 0);
    EXPECT_GE(Sivo_ReadOutput(ctx, frames.data(), 64), 0);
    ASSERT_EQ(Sivo_Stop(ctx), 0);
    EXPECT_EQ(Sivo_ReadOutput(ctx, frames.data(), 64), SIVO_ERR_ENGINE_NOT_STARTED);
    // Without a device, nothing is captured.
    ASSERT_EQ(Sivo_Start(ctx, SIVO_FLAG_NO_DEVICE, 44100.0), 0);
    EXPECT_EQ(Sivo_ReadOutput(ctx, frames.data(), 64), SIVO_ERR_ENGINE_NOT_STARTED);
    ASSERT_EQ(Sivo_Stop(ctx), 0);
    SivoContext *deleted = Sivo_CreateContext();
    Sivo_DeleteContext(deleted);
    EXPECT_EQ(Sivo_CaptureOutput(deleted, 64), SIVO_ERR_INVALID_CONTEXT);
    EXPECT_EQ(Sivo_ReadOutput(deleted, frames.data(), 64), SIVO_ERR_INVALID_CONTEXT);
    EXPECT_EQ(Sivo_GetDropouts(deleted, 0), SIVO_ERR_INVALID_CONTEXT);
}

// A reader on one thread while another stops and starts the stream: every
// read either moves frames of a live ring or is refused, never touches a ring
// that was released.
TEST_F(Capture, ReadsBesideStopsAndStarts) {
    ASSERT_EQ(Sivo_CaptureOutput(ctx, 1024), 0);
    std::atomic<bool> done{false};
    std::atomic<int32_t> moved{0};
    std::thread reader([&] {
        std::vector<float> frames(2 * 1024);
        while (!done.load()) {
            int32_t result = Sivo_ReadOutput(ctx, frames.data(), 1024);
            if (result > 0) moved += result;
            EXPECT_TRUE(result >= 0 || result == SIVO_ERR_HOST_MUTEX || result == SIVO_ERR_ENGINE_NOT_STARTED)
                << result;
        }
    });
    for (int32_t round = 0; round < 6; round++) {
        int32_t started = SIVO_ERR_HOST_MUTEX;
        while (started == SIVO_ERR_HOST_MUTEX) started = Sivo_Start(ctx, 0, 44100.0);
        ASSERT_EQ(started, 0);
        for (int32_t i = 0; i < 8; i++) {
            int32_t slept = Sivo_SleepForTicks(ctx, 4);
            ASSERT_TRUE(slept == 0 || slept == SIVO_ERR_HOST_MUTEX) << slept;
        }
        int32_t stopped = SIVO_ERR_HOST_MUTEX;
        while (stopped == SIVO_ERR_HOST_MUTEX) stopped = Sivo_Stop(ctx);
        ASSERT_EQ(stopped, 0);
    }
    done = true;
    reader.join();
    EXPECT_GT(moved.load(), 0);
}

}  // namespace
