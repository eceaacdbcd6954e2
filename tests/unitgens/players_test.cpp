// The sample and envelope players, rendered through probes: exact values of
// the fixed-rate readers, interpolation and clamps of the variable-rate
// readers, the recorders' conversion and clipping, auto-stop of a unit and of
// its circuit and the hand-over at the end of an auto-stop block,
// EnvelopeLinear's ramps (rate-scaled carries between segments, segments of
// hours, durations it cannot use) and EnvelopeParabolic's arch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <limits>
#include <vector>

#include "data/envelopes.h"
#include "core/context.h"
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

// The end of an auto-stop block is reported on the step after its last
// frame, and that step already plays the next frame: a waiting block's first
// frame, or none. No frame of the block is taken twice and none of the next
// block is lost.
TEST(SampleReaders, AutoStopBlockHandsOverWithoutReplayingItsLastFrame) {
    for (uint32_t type : {kTypeSampleRead16F1, kTypeSampleRead16V1}) {
        SCOPED_TRACE(type == kTypeSampleRead16F1 ? "fixed rate" : "variable rate");
        TestEngine engine;
        SivoContext *ctx = engine.ctx();
        int32_t reader = engine.Create(type);
        engine.Set(reader, kPortAmplitude, 1.0);
        if (type == kTypeSampleRead16V1) {
            engine.Set(reader, kPortRate, 44100.0);  // one source frame per frame, one frame behind
        }
        engine.Probe(reader);
        int32_t sample = MonoSample(ctx, {1000, 2000, 3000, 4000, 5000, 6000});
        ASSERT_EQ(Sivo_QueueData(ctx, reader, kPortQueue, sample, 0, 3, QUEUE_AUTO_STOP), 0);
        ASSERT_EQ(Sivo_QueueData(ctx, reader, kPortQueue, sample, 3, 3, 0), 0);
        engine.Start(reader);
        std::vector<float> out = RenderChannel(engine, 1);
        const int32_t lag = type == kTypeSampleRead16V1 ? 1 : 0;
        for (int32_t k = 0; k < 6; k++) {
            EXPECT_EQ(out[k + lag], 1000.0f * (k + 1) / 32768.0f) << "frame " << k + lag;
        }
        EXPECT_EQ(UnitOf(ctx, reader)->svu_State, kUnitStopped);
        EXPECT_EQ(Sivo_GetPortFrames(ctx, reader, kPortQueue, 0), 6);
    }
}

// A recorder fed a count that rises by one every frame, with an auto-stop
// block of 4 frames and a block of 4 waiting behind it: the 8 frames hold 8
// consecutive counts. The recorder alone with one 64-frame auto-stop block
// leaves the block's last frame as it was recorded when the input changes
// on the next tick.
TEST(SampleRecorders, AutoStopBlockEndsOnItsLastFrame) {
    for (uint32_t type : {kTypeSampleWrite16F1, kTypeSampleWrite16F2}) {
        const int32_t channels = type == kTypeSampleWrite16F1 ? 1 : 2;
        SCOPED_TRACE(channels);
        TestEngine engine;
        SivoContext *ctx = engine.ctx();
        int32_t writer = engine.Create(type);
        for (int32_t part = 0; part < channels; part++) {
            engine.Set(writer, kPortInput, 0.25, part);
        }
        int32_t sample = Sivo_CreateSample(ctx, 64, channels);
        ASSERT_EQ(Sivo_QueueData(ctx, writer, kPortQueue, sample, 0, 64, QUEUE_AUTO_STOP), 0);
        engine.Start(writer);
        engine.Render(1);
        for (int32_t part = 0; part < channels; part++) {
            engine.Set(writer, kPortInput, 0.5, part);
        }
        engine.Render(1);
        std::vector<int16_t> back(64 * channels);
        ASSERT_EQ(Sivo_ReadSample(ctx, sample, 0, back.data(), 64), 0);
        for (size_t i = 0; i < back.size(); i++) {
            ASSERT_EQ(back[i], 8192) << "element " << i;
        }
        EXPECT_EQ(UnitOf(ctx, writer)->svu_State, kUnitStopped);
    }

    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    std::vector<int16_t> counts;
    for (int16_t k = 1; k <= 64; k++) {
        counts.push_back(static_cast<int16_t>(100 * k));
    }
    int32_t source = engine.Create(kTypeSampleRead16F1);
    engine.Set(source, kPortAmplitude, 1.0);
    ASSERT_EQ(Sivo_SetPriority(ctx, source, 2), 0);  // computed before the recorder in every block
    ASSERT_EQ(Sivo_QueueData(ctx, source, kPortQueue, MonoSample(ctx, counts), 0, 64, 0), 0);
    int32_t writer = engine.Create(kTypeSampleWrite16F1);
    engine.Connect(source, kPortOutput, writer, kPortInput);
    int32_t recorded = Sivo_CreateSample(ctx, 8, 1);
    ASSERT_EQ(Sivo_QueueData(ctx, writer, kPortQueue, recorded, 0, 4, QUEUE_AUTO_STOP), 0);
    ASSERT_EQ(Sivo_QueueData(ctx, writer, kPortQueue, recorded, 4, 4, 0), 0);
    engine.Start(source);
    engine.Start(writer);
    engine.Render(1);
    std::vector<int16_t> back(8);
    ASSERT_EQ(Sivo_ReadSample(ctx, recorded, 0, back.data(), 8), 0);
    for (int32_t k = 0; k < 8; k++) {
        EXPECT_EQ(back[k], 100 * (k + 1)) << "frame " << k;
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

// A rate read from the envelope's own output takes each frame's output as
// that frame's step. A second envelope with the same breakpoints, whose rate
// reads the first one's output, takes the very same steps and must follow
// it bit for bit: the first reads what it writes frame by frame, the second
// a whole block written before it runs.
TEST(EnvelopeLinearRate, ARateReadFromTheOwnOutputStepsLikeOneReadFromAnEqualEnvelope) {
    TestEngine engine(2, 0);
    SivoContext *ctx = engine.ctx();
    const double kBreakpoints[] = {0.0, 0.5, 0.01, 1.0, 0.02, 0.25, 0.005, 0.75};
    int32_t data = Sivo_CreateEnvelope(ctx, 4);
    ASSERT_EQ(Sivo_WriteEnvelope(ctx, data, 0, kBreakpoints, 4), 0);
    int32_t self = engine.Create(kTypeEnvelopeLinear);
    int32_t follower = engine.Create(kTypeEnvelopeLinear);
    for (int32_t env : {self, follower}) {
        engine.Set(env, kPortAmplitude, 1.0);
        ASSERT_EQ(Sivo_QueueData(ctx, env, kPortQueue, data, 0, 4, 0), 0);
    }
    engine.Probe(self, kPortOutput, 0);
    engine.Probe(follower, kPortOutput, 1);
    engine.Start(self);
    engine.Start(follower);
    // At rate 1 into the first ramp, then each reading the first one's output.
    std::vector<float> frames = engine.Render(2);
    engine.Connect(self, kPortOutput, self, kPortRate);
    engine.Connect(self, kPortOutput, follower, kPortRate);
    const std::vector<float> more = engine.Render(40);
    frames.insert(frames.end(), more.begin(), more.end());
    const std::vector<float> first = engine.Channel(frames, 0);
    const std::vector<float> second = engine.Channel(frames, 1);
    size_t differing = 0;
    for (size_t k = 0; k < first.size(); k++) {
        differing += FloatBits(first[k]) != FloatBits(second[k]);
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(*std::max_element(first.begin(), first.end()), 0.9f) << "the ramps ran";
    EXPECT_NEAR(first.back(), 0.75f, 1e-6) << "and ended";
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

// The ideal line of a list of (duration, value) breakpoints starting from
// level 0, at `t` frames of envelope time (frames times the rate). A
// duration under two frames lasts one frame.
double IdealLine(const std::vector<double> &pairs, double frameRate, double t) {
    double start = 0.0;
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
        double length = pairs[i] * frameRate;
        if (length < 2.0) {
            length = 1.0;
        }
        if (t < length) {
            return start + (pairs[i + 1] - start) * (t / length);
        }
        t -= length;
        start = pairs[i + 1];
    }
    return start;
}

// Leftover envelope time at a segment's end carries into the next segment as
// time: every breakpoint value is reached and each segment lasts its
// duration divided by the rate.
TEST_F(EnvelopeLinearTest, LeftoverTimeCarriesIntoTheNextSegment) {
    const struct {
        const char *what;
        double rate;
        std::vector<double> pairs;
        int32_t ticks;
    } cases[] = {
        {"jump then a 0.1 s fall at rate 2", 2.0, {0.0, 1.0, 0.1, 0.0}, 40},
        {"jump then a 0.1 s fall at rate 1.5", 1.5, {0.0, 1.0, 0.1, 0.0}, 50},
        {"2.5-frame rise then a 1 s fall", 1.0, {2.5 / 44100.0, 1.0, 1.0, 0.0}, 700},
        {"three-frame steps at rate 0.75", 0.75, {3.0 / 44100.0, 0.5, 3.0 / 44100.0, -0.5, 7.0 / 44100.0, 1.0}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        engine.Set(env, kPortRate, 1.0);
        Breakpoints({0.0, 0.0});  // back to level 0, idle
        engine.Render(1);
        engine.Set(env, kPortRate, c.rate);
        Breakpoints(c.pairs);
        std::vector<float> out = RenderChannel(engine, c.ticks);
        for (size_t k = 0; k < out.size(); k++) {
            ASSERT_NEAR(out[k], IdealLine(c.pairs, 44100.0, static_cast<double>(k) * c.rate), 2e-6) << "frame " << k;
        }
        EXPECT_EQ(out.back(), static_cast<float>(c.pairs.back())) << "ends at the last value";
    }
}

// A unit stopped by the end of an auto-stop envelope and started again with
// a new envelope starts it on the first frame of its next block.
TEST_F(EnvelopeLinearTest, RestartedUnitStartsANewlyQueuedEnvelopeAtOnce) {
    int32_t release = Sivo_CreateEnvelope(ctx, 2);
    const double pairs[4] = {0.01, 1.0, 0.5, 0.25};
    ASSERT_EQ(Sivo_WriteEnvelope(ctx, release, 0, pairs, 2), 0);
    ASSERT_EQ(Sivo_QueueData(ctx, env, kPortQueue, release, 0, 2, QUEUE_AUTO_STOP), 0);
    const int32_t frames = 441 + 22050;  // the rise and the release
    std::vector<float> out = RenderChannel(engine, frames / kTick + 1);
    EXPECT_EQ(out[frames], 0.25f);
    EXPECT_EQ(UnitOf(ctx, env)->svu_State, kUnitStopped) << "stopped at the end of the tick of the last frame";
    EXPECT_EQ(Sivo_GetPortFrames(ctx, env, kPortQueue, 0), 2);
    Breakpoints({0.0, 0.75, 0.001, -0.5});
    engine.Start(env);
    out = RenderChannel(engine, 1);
    EXPECT_EQ(out[0], 0.25f);
    EXPECT_EQ(out[1], 0.75f) << "the new envelope starts at once";
    EXPECT_NEAR(out[2], 0.75 - 1.25 / 44.1, 1e-6);
}

// Durations the unit cannot use as times play as segments under two frames,
// and a block with one still ends: its auto-stop is reported. A NaN arriving
// in the data (written while the player reads it) cannot poison the level,
// nor can a NaN rate arriving through a connection.
TEST_F(EnvelopeLinearTest, UnusableDurationsJumpAndNaNNeverSticks) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char *what;
        double duration;
        double value;
        float reached;
    } cases[] = {
        {"negative duration", -1.0, 0.5, 0.5f},
        {"infinite duration", HUGE_VAL, -0.5, -0.5f},
        {"negative infinite duration", -HUGE_VAL, 0.25, 0.25f},
        {"NaN duration in the data", nan, 0.75, 0.75f},
        {"NaN value in the data: the level stays", 0.0, nan, 0.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        int32_t envelope = Sivo_CreateEnvelope(ctx, 2);
        const double pairs[4] = {0.0, 0.0, 0.001, 0.0};
        ASSERT_EQ(Sivo_WriteEnvelope(ctx, envelope, 0, pairs, 2), 0);
        // Straight into the frame array, past the write's check.
        double *frames = static_cast<double *>(reinterpret_cast<Envelope *>(
            SivoF_ThingInSlot(ctx, envelope & 0xFFF))->dataBlock);
        frames[0] = c.duration;
        frames[1] = c.value;
        int32_t before = Sivo_GetPortFrames(ctx, env, kPortQueue, 0);
        ASSERT_EQ(Sivo_QueueData(ctx, env, kPortQueue, envelope, 0, 2, QUEUE_AUTO_STOP), 0);
        std::vector<float> out = RenderChannel(engine, 2);
        EXPECT_EQ(out[1], c.reached) << "the first segment takes one frame";
        EXPECT_NEAR(out[2], c.reached * (1.0 - 1.0 / 44.1), 1e-6);
        EXPECT_EQ(out.back(), 0.0f);
        EXPECT_EQ(Sivo_GetPortFrames(ctx, env, kPortQueue, 0), before + 2) << "both breakpoints were taken";
        EXPECT_EQ(UnitOf(ctx, env)->svu_State, kUnitStopped) << "the block's end was reported";
        engine.Start(env);
        // A NaN rate freezes the level for as long as it lasts.
        engine.Set(env, kPortRate, nan);
        Breakpoints({0.001, 1.0});
        out = RenderChannel(engine, 1);
        for (float f : out) {
            ASSERT_EQ(f, 0.0f);
        }
        engine.Set(env, kPortRate, 1.0);
        out = RenderChannel(engine, 1);
        EXPECT_NEAR(out[10], 10 / 44.1, 1e-6) << "the segment goes on where it was";
        EXPECT_EQ(out[63], 1.0f);
        Breakpoints({0.0, 0.0});
        engine.Render(1);
    }
}

// An infinite rate arriving through a connection gets through every segment,
// one per frame, even one too long to count in frames, and the block ends.
TEST_F(EnvelopeLinearTest, InfiniteRateGetsThroughEverySegment) {
    engine.SetRaw(env, kPortRate, HUGE_VAL);
    int32_t envelope = Sivo_CreateEnvelope(ctx, 2);
    const double pairs[4] = {1e308, 1.0, 0.001, -0.5};
    ASSERT_EQ(Sivo_WriteEnvelope(ctx, envelope, 0, pairs, 2), 0);
    ASSERT_EQ(Sivo_QueueData(ctx, env, kPortQueue, envelope, 0, 2, QUEUE_AUTO_STOP), 0);
    std::vector<float> out = RenderChannel(engine, 1);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out.back(), -0.5f);
    EXPECT_EQ(Sivo_GetPortFrames(ctx, env, kPortQueue, 0), 2);
    EXPECT_EQ(UnitOf(ctx, env)->svu_State, kUnitStopped);
}

// Long segments run the unit function directly, 8 frames a call, so that
// hours of envelope take a second: a 0 -> 1 ramp stays within 1e-4 of its
// line on every frame, reaches 1 on its last frame and reports the end of
// its auto-stop block.
struct LongRamp {
    double frameRate;
    double seconds;
};

void PrintTo(const LongRamp &ramp, std::ostream *os) {
    *os << ramp.seconds << " s at " << ramp.frameRate << " frames/s";
}

class EnvelopeLinearLong : public ::testing::TestWithParam<LongRamp> {};

TEST_P(EnvelopeLinearLong, RampStaysOnItsLineAndEnds) {
    const LongRamp ramp = GetParam();
    TestEngine engine(2, 0, ramp.frameRate);
    SivoContext *ctx = engine.ctx();
    int32_t env = engine.Create(kTypeEnvelopeLinear);
    engine.Set(env, kPortAmplitude, 1.0);
    int32_t envelope = Sivo_CreateEnvelope(ctx, 1);
    const double pair[2] = {ramp.seconds, 1.0};
    ASSERT_EQ(Sivo_WriteEnvelope(ctx, envelope, 0, pair, 1), 0);
    ASSERT_EQ(Sivo_QueueData(ctx, env, kPortQueue, envelope, 0, 1, QUEUE_AUTO_STOP), 0);
    engine.Render(1);  // the unit is not running: only the events are executed
    Thing *thing = nullptr;
    const PortInfo *descriptor = nullptr;
    ASSERT_EQ(SivoF_FindHashedPortInfo(ctx, env, kPortOutput, kKindOutput, &thing, &descriptor), 0);
    Unit *unit = reinterpret_cast<Unit *>(thing);
    const float *output = SivoS_GetOutput(unit, descriptor, 0)->values;
    const double frames = ramp.seconds * ramp.frameRate;
    const int64_t last = static_cast<int64_t>(frames);
    ASSERT_EQ(static_cast<double>(last), frames) << "a whole number of frames";
    double worst = 0.0;
    int64_t worstFrame = 0;
    for (int64_t block = 0; block * kFramesPerBlock <= last; block++) {
        unit->svu_Info->unitFunction(ctx, unit);
        for (int32_t i = 0; i < kFramesPerBlock; i++) {
            const int64_t k = block * kFramesPerBlock + i;
            const double off = std::fabs(output[i] - (k < last ? static_cast<double>(k) / frames : 1.0));
            if (!(off <= worst)) {
                worst = off;
                worstFrame = k;
            }
        }
        ASSERT_EQ(unit->svu_Flags & kUnitStopRequested, block * kFramesPerBlock + kFramesPerBlock > last ? 1 : 0)
            << "the end is reported with the last frame, block " << block;
    }
    EXPECT_LE(worst, 1e-4) << "frame " << worstFrame;
    EXPECT_EQ(Sivo_GetPortFrames(ctx, env, kPortQueue, 0), 1);
}

INSTANTIATE_TEST_SUITE_P(Segments, EnvelopeLinearLong,
                         ::testing::Values(LongRamp{44100.0, 60.0}, LongRamp{44100.0, 600.0},
                                           LongRamp{44100.0, 900.0}, LongRamp{1000.0, 86400.0}),
                         [](const ::testing::TestParamInfo<LongRamp> &info) {
                             return std::to_string(static_cast<int64_t>(info.param.seconds)) + "s_at_" +
                                    std::to_string(static_cast<int64_t>(info.param.frameRate));
                         });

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
