// The sample and envelope players, rendered through probes: exact values of
// the fixed-rate readers, interpolation and clamps of the variable-rate
// readers, the recorders' conversion and clipping, auto-stop of a unit and of
// its circuit, EnvelopeLinear's ramps and EnvelopeParabolic's arch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/context.h"
#include "support/engine_fixture.h"
#include "support/test_unit.h"
#include "unitgens/loaders.h"
#include "units/unit_types.h"

namespace {

constexpr int32_t kTick = 64;

// Renders `ticks` and returns the frames of one channel.
std::vector<float> RenderChannel(TestEngine &engine, int32_t ticks, int32_t channel = 0) {
    return engine.Channel(engine.Render(ticks), channel);
}

int32_t MonoSample(SivoContext *ctx, const std::vector<int16_t> &values) {
    int32_t sample = Sivo_CreateSample(ctx, static_cast<uint32_t>(values.size()), 1);
    EXPECT_GT(sample, 0);
    EXPECT_EQ(Sivo_WriteSample(ctx, sample, 0, values.data(), static_cast<uint32_t>(values.size())), 0);
    return sample;
}

TEST(SampleReaders, FixedRateReaderGivesExactValuesThenHoldsThenFalls) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int32_t reader = engine.Create(kTypeSampleRead16F1);
    engine.Set(reader, kPortAmplitude, 1.0);
    engine.Probe(reader);
    int32_t sample = MonoSample(ctx, {16384, -32768, 32767});
    ASSERT_EQ(Sivo_QueueData(ctx, reader, kPortQueue, sample, 0, 3, 0), 0);
    engine.Start(reader);
    std::vector<float> out = RenderChannel(engine, 2);
    const float last = 0.999969482421875f;
    const std::vector<float> firstBlock = {0.5f, -1.0f, last, last, last, last, last, last};
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 8), firstBlock);
    for (size_t i = 8; i < out.size(); i++) {
        ASSERT_EQ(out[i], 0.0f) << "frame " << i;
    }
    EXPECT_EQ(Sivo_GetPortFrames(ctx, reader, kPortQueue, 0), 3);
}

TEST(SampleReaders, StereoFixedRateReaderSplitsTheChannels) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int32_t reader = engine.Create(kTypeSampleRead16F2);
    engine.Set(reader, kPortAmplitude, 0.5);
    engine.Probe(reader, kPortOutput, 0, 0);
    engine.Probe(reader, kPortOutput, 1, 1);
    int32_t sample = Sivo_CreateSample(ctx, 2, 2);
    const int16_t frames[4] = {8192, -8192, 16384, 32767};
    ASSERT_EQ(Sivo_WriteSample(ctx, sample, 0, frames, 2), 0);
    ASSERT_EQ(Sivo_QueueData(ctx, reader, kPortQueue, sample, 0, 2, 0), 0);
    engine.Start(reader);
    std::vector<float> out = engine.Render(1);
    EXPECT_EQ(engine.Channel(out, 0)[0], 0.125f);
    EXPECT_EQ(engine.Channel(out, 1)[0], -0.125f);
    EXPECT_EQ(engine.Channel(out, 0)[1], 0.25f);
    EXPECT_EQ(engine.Channel(out, 1)[7], 32767.0f / 32768.0f * 0.5f);
}

// A variable-rate reader over s0, s1, ... (s_k = 1000 (k + 1) / 32768).
class VariableReader : public ::testing::Test {
protected:
    void SetUp() override {
        ctx = engine.ctx();
        reader = engine.Create(kTypeSampleRead16V1);
        engine.Set(reader, kPortAmplitude, 1.0);
        engine.Probe(reader);
        std::vector<int16_t> values;
        for (int16_t k = 0; k < 200; k++) {
            values.push_back(static_cast<int16_t>(1000 * (k + 1) % 32000));
        }
        sample = MonoSample(ctx, values);
        ASSERT_EQ(Sivo_QueueData(ctx, reader, kPortQueue, sample, 0, 200, 0), 0);
    }
    float S(int32_t k) const { return static_cast<float>(1000 * (k + 1) % 32000) / 32768.0f; }

    TestEngine engine;
    SivoContext *ctx = nullptr;
    int32_t reader = 0;
    int32_t sample = 0;
};

TEST_F(VariableReader, HalfRateTrailsTheDataByOneFrameAndInterpolates) {
    engine.Set(reader, kPortRate, 22050.0);
    engine.Start(reader);
    std::vector<float> out = RenderChannel(engine, 1);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[1], S(0) / 2);
    for (int32_t k = 0; k < 30; k++) {
        EXPECT_FLOAT_EQ(out[2 + 2 * k], S(k)) << k;
        EXPECT_FLOAT_EQ(out[3 + 2 * k], (S(k) + S(k + 1)) / 2) << k;
    }
}

TEST_F(VariableReader, RateIsClampedToTwoFramesPerFrameAndNegativeRatesStall) {
    engine.Set(reader, kPortRate, 1.0e6);
    engine.Start(reader);
    std::vector<float> out = RenderChannel(engine, 1);
    EXPECT_EQ(out[0], 0.0f);
    for (int32_t i = 1; i < 40; i++) {
        EXPECT_EQ(out[i], S(2 * i - 1)) << "frame " << i;
    }
    engine.Set(reader, kPortRate, -5.0);
    std::vector<float> stalled = RenderChannel(engine, 2);
    for (float f : stalled) {
        ASSERT_EQ(f, stalled[0]);
    }
    engine.Set(reader, kPortRate, std::numeric_limits<double>::quiet_NaN());
    std::vector<float> nan = RenderChannel(engine, 1);
    EXPECT_EQ(nan[63], stalled[0]) << "a NaN rate stalls too";
}

TEST_F(VariableReader, GlidesToTheLastValueAndStartsANewBlockAtOnce) {
    engine.Set(reader, kPortRate, 44100.0 * 2);
    engine.Start(reader);
    std::vector<float> out = RenderChannel(engine, 3);
    EXPECT_EQ(out.back(), S(199)) << "the last value is held";
    int32_t other = MonoSample(ctx, {16384, 16384, 16384, 16384});
    ASSERT_EQ(Sivo_QueueData(ctx, reader, kPortQueue, other, 0, 4, 0), 0);
    std::vector<float> next = RenderChannel(engine, 1);
    EXPECT_FLOAT_EQ(next[1], 0.5f) << "the new block is taken at once";
}

TEST(SampleRecorders, ConversionRoundsTowardZeroAndClips) {
    struct Case {
        float x;
        int16_t stored;
    };
    const Case cases[] = {
        {0.5f, 16384},   {1.0f, 32767},      {-1.0f, -32767},        {-1.0e-6f, 0},
        {2.0f, 32767},   {1.5f, 32767},      {-1.5f, -32768},        {std::nanf(""), -32768},
        {1.0e30f, 32767}, {-1.0e30f, -32768}, {-HUGE_VALF, -32768}, {0.25f / 32768.0f, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(SivoS_ConvertFP_16_ClipS(c.x), c.stored) << c.x;
    }
}

TEST(SampleRecorders, RecordersClipIntoTheQueuedBlockOnly) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    const double inputs[3] = {1.5, -1.5, -1.0};
    const int16_t stored[3] = {32767, -32768, -32767};
    for (int32_t c = 0; c < 3; c++) {
        int32_t writer = engine.Create(kTypeSampleWrite16F1);
        // A raw input keeps values beyond +-1, as a connected signal would.
        ASSERT_EQ(Sivo_SetPortSignalType(ctx, writer, kPortInput, 0, SIVO_SIGNAL_RAW), 0);
        engine.Set(writer, kPortInput, inputs[c]);
        int32_t sample = Sivo_CreateSample(ctx, 12, 1);
        ASSERT_EQ(Sivo_QueueData(ctx, writer, kPortQueue, sample, 2, 8, 0), 0);
        engine.Start(writer);
        engine.Render(2);
        std::vector<int16_t> back(12);
        ASSERT_EQ(Sivo_ReadSample(ctx, sample, 0, back.data(), 12), 0);
        for (int32_t i = 0; i < 12; i++) {
            EXPECT_EQ(back[i], i >= 2 && i < 10 ? stored[c] : 0) << inputs[c] << " frame " << i;
        }
    }
    int32_t stereo = engine.Create(kTypeSampleWrite16F2);
    engine.Set(stereo, kPortInput, 0.5, 0);
    engine.Set(stereo, kPortInput, -0.25, 1);
    int32_t sample = Sivo_CreateSample(ctx, 2, 2);
    ASSERT_EQ(Sivo_QueueData(ctx, stereo, kPortQueue, sample, 1, 1, 0), 0);
    engine.Start(stereo);
    engine.Render(1);
    int16_t back[4];
    ASSERT_EQ(Sivo_ReadSample(ctx, sample, 0, back, 2), 0);
    EXPECT_EQ(std::vector<int16_t>(back, back + 4), (std::vector<int16_t>{0, 0, 16384, -8191})) << "negative values round toward zero";
}

// The end of an auto-stop block stops the unit, or its whole circuit, at the
// end of the tick; the rest of that tick is still computed.
TEST(SampleReaders, AutoStopEndsTheUnitOrItsCircuitAtTheEndOfTheTick) {
    for (bool inCircuit : {false, true}) {
        SCOPED_TRACE(inCircuit ? "in a circuit" : "alone");
        TestEngine engine;
        SivoContext *ctx = engine.ctx();
        int32_t reader = engine.Create(kTypeSampleRead16F1);
        engine.Set(reader, kPortAmplitude, 1.0);
        int32_t sample = MonoSample(ctx, {8192, 16384, 24576});
        ASSERT_EQ(Sivo_QueueData(ctx, reader, kPortQueue, sample, 0, 3, QUEUE_AUTO_STOP), 0);
        int32_t partner = engine.Create(kTypeSineOscillator);
        int32_t running = reader;
        if (inCircuit) {
            const int32_t members[2] = {reader, partner};
            running = Sivo_CreateCircuit(ctx, members, 2, 0);
            ASSERT_GT(running, 0);
        }
        engine.Probe(reader);
        engine.Start(running);
        std::vector<float> out = RenderChannel(engine, 2);
        const std::vector<float> firstBlock = {0.25f, 0.5f, 0.75f, 0.75f, 0.75f, 0.75f, 0.75f, 0.75f};
        EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 8), firstBlock);
        EXPECT_EQ(out[8], 0.0f) << "the unit computes the rest of its tick";
        EXPECT_EQ(UnitOf(ctx, running)->svu_State, kUnitStopped);
        for (int32_t i = kTick; i < 2 * kTick; i++) {
            ASSERT_EQ(out[i], 0.0f) << "stopped after the tick";
        }
        if (inCircuit) {
            double phase = engine.Get(partner, kPortPhase);
            engine.Render(1);
            EXPECT_EQ(engine.Get(partner, kPortPhase), phase) << "the circuit's other members stopped too";
        }
    }
}

// EnvelopeLinear with amplitude 1, probed on channel 0.
class EnvelopeLinearTest : public ::testing::Test {
protected:
    void SetUp() override {
        ctx = engine.ctx();
        env = engine.Create(kTypeEnvelopeLinear);
        engine.Set(env, kPortAmplitude, 1.0);
        engine.Probe(env);
        engine.Start(env);
    }
    int32_t Breakpoints(const std::vector<double> &pairs) {
        uint32_t frames = static_cast<uint32_t>(pairs.size() / 2);
        int32_t envelope = Sivo_CreateEnvelope(ctx, frames);
        EXPECT_EQ(Sivo_WriteEnvelope(ctx, envelope, 0, pairs.data(), frames), 0);
        EXPECT_EQ(Sivo_QueueData(ctx, env, kPortQueue, envelope, 0, frames, 0), 0);
        return envelope;
    }
    TestEngine engine;
    SivoContext *ctx = nullptr;
    int32_t env = 0;
};

TEST_F(EnvelopeLinearTest, TwoTenMillisecondBreakpointsRiseAndFall) {
    engine.Render(1);  // idle at level 0
    Breakpoints({0.01, 1.0, 0.01, 0.0});
    std::vector<float> out = RenderChannel(engine, 16);
    EXPECT_EQ(out[0], 0.0f) << "starts from the current level";
    for (int32_t k = 0; k <= 440; k++) {
        ASSERT_NEAR(out[k], k / 441.0, 1e-5) << "rising, frame " << k;
    }
    EXPECT_NEAR(*std::max_element(out.begin(), out.end()), 1.0, 1e-5);
    for (int32_t k = 0; k <= 440; k++) {
        ASSERT_NEAR(out[441 + k], 1.0 - k / 441.0, 1e-5) << "falling, frame " << 441 + k;
    }
    for (size_t k = 884; k < out.size(); k++) {
        ASSERT_EQ(out[k], 0.0f) << "holds at 0, frame " << k;
    }
}

TEST_F(EnvelopeLinearTest, ZeroDurationJumpsWithinOneFrameAndRateZeroFreezes) {
    Breakpoints({0.0, 0.75, 1.0, -0.25});
    std::vector<float> out = RenderChannel(engine, 1);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.75f);
    engine.Set(env, kPortRate, 0.0);
    engine.Render(1);
    std::vector<float> frozen = RenderChannel(engine, 2);
    EXPECT_LT(frozen[0], 0.75f);
    for (float f : frozen) {
        ASSERT_EQ(f, frozen[0]);
    }
}

TEST_F(EnvelopeLinearTest, ValuesAreConvertedByTheQueuePortSignalType) {
    ASSERT_EQ(Sivo_SetPortSignalType(ctx, env, kPortQueue, 0, SIVO_SIGNAL_SIGNED), 0);
    Breakpoints({0.0, 3.0});
    std::vector<float> out = RenderChannel(engine, 1);
    EXPECT_EQ(out[1], 1.0f) << "a signed port clamps the value";
}

// Three probes: output, startPulse, inputWhileBusy.
class EnvelopeParabolicTest : public ::testing::Test {
protected:
    EnvelopeParabolicTest() : engine(3) {}
    void SetUp() override {
        env = engine.Create(kTypeEnvelopeParabolic);
        engine.Set(env, kPortAmplitude, 1.0);
        engine.Probe(env, kPortOutput, 0);
        engine.Probe(env, kPortStartPulse, 1);
        engine.Probe(env, kPortInputWhileBusy, 2);
        engine.Start(env);
    }
    TestEngine engine;
    int32_t env = 0;
};

TEST_F(EnvelopeParabolicTest, ArchAt441HertzPeaksAfter25FramesAndEndsAfter50) {
    engine.Set(env, kPortFrequency, 441.0);
    engine.Render(1);
    engine.Set(env, kPortInput, 0.5);
    std::vector<float> frames = engine.Render(1);
    std::vector<float> out = engine.Channel(frames, 0);
    std::vector<float> pulse = engine.Channel(frames, 1);
    std::vector<float> busy = engine.Channel(frames, 2);
    EXPECT_EQ(out[0], 0.0f) << "the trigger frame outputs 0";
    EXPECT_EQ(pulse[0], 1.0f);
    EXPECT_EQ(busy[0], 0.0f);
    size_t peak = static_cast<size_t>(std::max_element(out.begin(), out.begin() + 50) - out.begin());
    EXPECT_EQ(peak, 25u);
    EXPECT_NEAR(out[25], 1.0f, 1e-5);
    for (int32_t n = 1; n < 50; n++) {
        const double f = 441.0 * 2.0 / 44100.0;
        EXPECT_NEAR(out[n], 4.0 * f * n * (1.0 - f * n), 1e-4) << n;
        EXPECT_EQ(pulse[n], 0.0f) << n;
        EXPECT_EQ(busy[n], 0.5f) << "triggers during the arch pass through, frame " << n;
    }
    EXPECT_NEAR(out[50], 0.0f, 1e-5) << "back at 0 after 50 frames";
}

TEST_F(EnvelopeParabolicTest, NegativeOrNaNFrequencyDrawsNothing) {
    for (double frequency : {-441.0, std::numeric_limits<double>::quiet_NaN()}) {
        engine.Set(env, kPortFrequency, frequency);
        engine.Set(env, kPortInput, 1.0);
        std::vector<float> out = engine.Channel(engine.Render(2), 0);
        for (float f : out) {
            ASSERT_EQ(f, 0.0f) << frequency;
        }
        engine.Set(env, kPortInput, 0.0);
        engine.Render(1);
    }
    engine.Set(env, kPortFrequency, 441.0);
    engine.Set(env, kPortInput, 1.0);
    std::vector<float> out = engine.Channel(engine.Render(1), 0);
    EXPECT_GT(out[10], 0.0f) << "the unit is not stuck after a NaN arch";
}

}  // namespace
