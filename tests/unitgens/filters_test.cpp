// The simple filters and the delays: the sections against their difference
// equations, the state-variable filters' limits and silence, and the delay
// lines: exact and fractional delays, the extra entry, a line of one frame,
// and creation parameters the line cannot have.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "core/context.h"
#include "support/engine_fixture.h"

namespace {

// Sample rate handed to each test engine; the interpolating-delay cases turn frame counts into
// seconds with it, so 1.5 / 44100 asks for 1.5 frames.
constexpr double kRate = 44100.0;
// Offset the reference equations add to their state after every eighth frame. Outputs are compared
// bit for bit, so the tests pass only if the unit applies the same offset at the same frames.
constexpr float kGuard = 1e-26f;

// Device input -> unit -> device output.
struct Chain {
    TestEngine engine{1, 1, kRate};
    // Handle returned by engine.Create for the unit under test; Run probes its output.
    int32_t unit;

    // Creates the unit first, then a device-input unit that feeds the unit's input port. Only the
    // input is started here; the unit under test is started in Run, and the tests set its ports
    // before calling Run.
    explicit Chain(uint32_t typeID, int32_t parameter = 0) {
        unit = engine.Create(typeID, parameter);
        int32_t in = engine.Create(kTypeChannelIn, 0);
        EXPECT_EQ(Sivo_SetPriority(engine.ctx(), in, 2), 0);
        engine.Connect(in, kPortOutput, unit, kPortInput);
        engine.Start(in);
    }
    // Renders input.size() / 64 blocks and returns what the probe on portID captured. Inputs
    // should be a whole number of 64-frame blocks: frames past the last full block are never
    // rendered.
    std::vector<float> Run(const std::vector<float> &input, uint32_t portID = kPortOutput) {
        engine.Start(unit);
        engine.Probe(unit, portID);
        return engine.Render(static_cast<int32_t>(input.size() / 64), &input);
    }
};

// Deterministic noise in [-0.5, 0.5): a fixed-seed linear congruential step, so every run and
// every Chain sees the same samples. seed >> 8 keeps 24 bits, so dividing by 2^24 gives [0, 1);
// for example 8388608 maps to 0.5 - 0.5 = 0.
std::vector<float> Noise(size_t frames) {
    std::vector<float> v(frames);
    uint32_t seed = 777;
    for (float &x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    return v;
}

// Compares raw bit patterns, so sign and rounding must match exactly, not just the value. Adding
// 0.0f turns an expected -0.0f into +0.0f under round-to-nearest, so the reference's negative
// zeros must come out of the unit as positive zeros.
void ExpectBits(const std::vector<float> &output, const std::vector<float> &expected) {
    ASSERT_EQ(output.size(), expected.size());
    for (size_t i = 0; i < output.size(); i++) {
        ASSERT_EQ(FloatBits(output[i]), FloatBits(0.0f + expected[i])) << "frame " << i << ": " << output[i]
                                                                       << " vs " << expected[i];
    }
}

// A silent block, then a step to 1. The 0.5 at the step shows the defaults weight the current and
// previous input equally: 0.5 * 1 + 0.5 * 0. After that, both taps see 1.
TEST(SimpleFilters, OneZeroAveragesWithItsDefaults) {
    Chain chain(kTypeFilter1o1z);
    std::vector<float> input(64 * 2, 0.0f);
    for (size_t i = 64; i < input.size(); i++) {
        input[i] = 1.0f;
    }
    std::vector<float> output = chain.Run(input);
    EXPECT_EQ(output[63], 0.0f);
    EXPECT_EQ(output[64], 0.5f);
    for (size_t i = 65; i < output.size(); i++) {
        ASSERT_EQ(output[i], 1.0f) << i;
    }
}

// The one-pole section follows y = a0 * x - b1 * y1, the same sign convention as the references
// below.
TEST(SimpleFilters, OnePoleIntegratesScalesOrSmooths) {
    std::vector<float> ones(64 * 2, 1.0f);
    {
        SCOPED_TRACE("a0 1, b1 -1 integrates");
        Chain chain(kTypeFilter1o1p);
        chain.engine.Set(chain.unit, kPortA0, 1.0);
        chain.engine.Set(chain.unit, kPortB1, -1.0);
        std::vector<float> output = chain.Run(ones);
        for (size_t i = 0; i < output.size(); i++) {
            // With a0 1 and b1 -1 each frame adds 1, so frame i holds i + 1. Integers up to 128
            // are exact in float, so exact equality holds.
            ASSERT_EQ(output[i], static_cast<float>(i + 1)) << i;
        }
    }
    {
        SCOPED_TRACE("b1 0 scales by a0");
        Chain chain(kTypeFilter1o1p);
        chain.engine.Set(chain.unit, kPortA0, 0.25);
        chain.engine.Set(chain.unit, kPortB1, 0.0);
        std::vector<float> input = Noise(128);
        std::vector<float> output = chain.Run(input);
        for (size_t i = 0; i < output.size(); i++) {
            // With b1 0 there is no feedback, so each output is the input scaled by a0, bit for
            // bit.
            ASSERT_EQ(output[i], 0.25f * input[i]) << i;
        }
    }
    {
        SCOPED_TRACE("defaults smooth towards 0.6 / 0.7");
        Chain chain(kTypeFilter1o1p);
        std::vector<float> output = chain.Run(ones);
        // A constant input settles at a0 / (1 + b1). Within 1e-6 the defaults must have converged
        // to 0.6 / 0.7 by the end of 128 frames.
        EXPECT_NEAR(output.back(), 0.6 / 0.7, 1e-6);
    }
}

TEST(SimpleFilters, SectionsFollowTheirDifferenceEquations) {
    // Four blocks, so the reference runs across block boundaries and through 32 offset points.
    std::vector<float> input = Noise(64 * 4);
    {
        SCOPED_TRACE("Filter1o1p1z");
        Chain chain(kTypeFilter1o1p1z);
        chain.engine.Set(chain.unit, kPortA0, 0.5);
        chain.engine.Set(chain.unit, kPortA1, 0.25);
        chain.engine.Set(chain.unit, kPortB1, -0.5);
        std::vector<float> expected(input.size());
        float x1 = 0, y1 = 0;
        for (size_t i = 0; i < input.size(); i++) {
            // Written as "- -0.5f * y1" to keep the form a0 x + a1 x1 - b1 y1 with b1 taken
            // exactly as set on the port.
            float y = 0.5f * input[i] + 0.25f * x1 - -0.5f * y1;
            x1 = input[i];
            y1 = y;
            expected[i] = y;
            // After frames 7, 15, 23 and so on, the offset is added to both state values, after
            // they have been updated for that frame.
            if (i % 8 == 7) {
                x1 += kGuard;
                y1 += kGuard;
            }
        }
        ExpectBits(chain.Run(input), expected);
    }
    {
        SCOPED_TRACE("Filter2o2p");
        Chain chain(kTypeFilter2o2p);
        chain.engine.Set(chain.unit, kPortA0, 0.1);
        chain.engine.Set(chain.unit, kPortB1, -1.6);
        chain.engine.Set(chain.unit, kPortB2, 0.8);
        std::vector<float> expected(input.size());
        float y1 = 0, y2 = 0;
        for (size_t i = 0; i < input.size(); i++) {
            float y = 0.1f * input[i] - -1.6f * y1 - 0.8f * y2;
            y2 = y1;
            y1 = y;
            expected[i] = y;
            // The two-pole reference adds the offset to y1 and subtracts it from y2.
            if (i % 8 == 7) {
                y1 += kGuard;
                y2 -= kGuard;
            }
        }
        ExpectBits(chain.Run(input), expected);
    }
    {
        SCOPED_TRACE("Filter2o2p2z doubles its half-scale sum");
        Chain chain(kTypeFilter2o2p2z);
        const float a0 = 0.25f, a1 = 0.125f, a2 = -0.0625f, b1 = -0.5f, b2 = 0.2f;
        chain.engine.Set(chain.unit, kPortA0, a0);
        chain.engine.Set(chain.unit, kPortA1, a1);
        chain.engine.Set(chain.unit, kPortA2, a2);
        chain.engine.Set(chain.unit, kPortB1, b1);
        chain.engine.Set(chain.unit, kPortB2, b2);
        std::vector<float> expected(input.size());
        float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (size_t i = 0; i < input.size(); i++) {
            // The section's coefficients are half scale: the sum is doubled, so a port value of
            // 0.5 acts as a full 1.0.
            float y = 2.0f * (a0 * input[i] + a1 * x1 + a2 * x2 - b1 * y1 - b2 * y2);
            x2 = x1;
            x1 = input[i];
            y2 = y1;
            y1 = y;
            expected[i] = y;
            if (i % 8 == 7) {
                y1 += kGuard;
                y2 -= kGuard;
            }
        }
        ExpectBits(chain.Run(input), expected);
    }
}

TEST(SimpleFilters, TwoPoleTwoZeroCoefficientsAreHalfScale) {
    Chain chain(kTypeFilter2o2p2z);
    // With only a0 set, at 0.5, doubling gives a gain of exactly 1; the other coefficients keep
    // whatever defaults the unit has.
    chain.engine.Set(chain.unit, kPortA0, 0.5);
    std::vector<float> input = Noise(128);
    ExpectBits(chain.Run(input), input);  // 2 x 0.5: unchanged
    chain.engine.Set(chain.unit, kPortA0, 3.0);
    // One block is rendered before the stored value is read back.
    chain.engine.Render(1);
    EXPECT_EQ(chain.engine.Get(chain.unit, kPortA0), 1.0);  // clipped by its signal type
}

TEST(StateVariableFilters, SilenceStaysClearOfDenormals) {
    // Both filter types and all four outputs get 6400 frames of silence. Each sample must be
    // exactly zero or a normal float (at least FLT_MIN), and below 1e-24 in size. Anything the
    // filter injects therefore stays tiny and never becomes subnormal.
    const uint32_t types[] = {kTypeFilterSVF, kTypeFilterOldSVF};
    const uint32_t outputs[] = {kPortLowPass, kPortBandPass, kPortHighPass, kPortOutput};
    for (uint32_t typeID : types) {
        for (uint32_t portID : outputs) {
            SCOPED_TRACE(portID);
            Chain chain(typeID);
            std::vector<float> output = chain.Run(std::vector<float>(64 * 100, 0.0f), portID);
            for (size_t i = 0; i < output.size(); i++) {
                ASSERT_TRUE(output[i] == 0.0f || std::fabs(output[i]) >= FLT_MIN) << i << ": " << output[i];
                ASSERT_LT(std::fabs(output[i]), 1e-24f) << i;
            }
        }
    }
}

TEST(StateVariableFilters, DrivenHardOnlyTheLowPassIsClamped) {
    // A full-scale square at the filter's resonance.
    std::vector<float> input(64 * 40);
    // Each level lasts 25 frames, so the period is 50 frames: 44100 / 50 = 882 Hz, the frequency
    // set below.
    for (size_t i = 0; i < input.size(); i++) {
        input[i] = (i / 25) % 2 == 0 ? 1.0f : -1.0f;
    }
    const double amplitude = 0.5;
    float band = 0.0f;
    // Each port gets its own Chain, so no filter state is carried from one run to the next. The
    // band-pass peak is kept and checked after the loop.
    for (uint32_t portID : {kPortLowPass, kPortOutput, kPortBandPass}) {
        Chain chain(kTypeFilterSVF);
        chain.engine.Set(chain.unit, kPortFrequency, 882.0);
        // Low damping lets the resonance build up the band-pass well past the input's full scale.
        chain.engine.Set(chain.unit, kPortResonanceDamping, 0.05);
        chain.engine.Set(chain.unit, kPortAmplitude, amplitude);
        std::vector<float> output = chain.Run(input, portID);
        float peak = 0.0f;
        for (float v : output) {
            peak = std::fmax(peak, std::fabs(v));
        }
        if (portID == kPortLowPass) {
            // The low-pass peaks at exactly 1.0 however hard it is driven.
            EXPECT_EQ(peak, 1.0f);
        } else if (portID == kPortOutput) {
            // The output port peaks at exactly the amplitude, 0.5.
            EXPECT_EQ(peak, static_cast<float>(amplitude));
        } else {
            band = peak;
        }
    }
    // The band-pass is not held to 1.0: it must exceed it.
    EXPECT_GT(band, 1.0f);
}

// The old filter's frequency port converts hertz into the coefficient the new
// one computes itself, so both run the same numbers.
TEST(StateVariableFilters, OldFilterTakesTheConvertedCoefficient) {
    std::vector<float> input = Noise(64 * 4);
    // Each Chain has its own engine, so the two filters run side by side on the same noise. Bit
    // equality is required at low, middle and high frequencies.
    for (double frequency : {100.0, 1000.0, 6000.0}) {
        SCOPED_TRACE(frequency);
        Chain svf(kTypeFilterSVF);
        svf.engine.Set(svf.unit, kPortFrequency, frequency);
        Chain old(kTypeFilterOldSVF);
        old.engine.Set(old.unit, kPortFrequency, frequency);
        ExpectBits(old.Run(input, kPortBandPass), svf.Run(input, kPortBandPass));
    }
}

TEST(Delays, DelayOutputsTheInputOfNFramesEarlier) {
    // The parameter is the line length in frames; 100 is longer than a block, so the delayed
    // frames cross a block boundary.
    for (int32_t n : {1, 4, 100}) {
        SCOPED_TRACE(n);
        Chain chain(kTypeDelay, n);
        std::vector<float> input = Noise(64 * 4);
        std::vector<float> output = chain.Run(input);
        for (size_t i = 0; i < output.size(); i++) {
            // The first n outputs are zero because the line starts silent.
            ASSERT_EQ(output[i], i < static_cast<size_t>(n) ? 0.0f : input[i - n]) << i;
        }
    }
}

TEST(Delays, LinesOfNoFramesAreRefusedAndTheUnitFreed) {
    TestEngine engine(1);
    SivoContext *ctx = engine.ctx();
    // Counts taken before the refused creations; any object or allocation left over by a refused
    // creation would show as a difference.
    const int32_t objects = ctx->front.svf_ObjectCount.load();
    const int32_t blocks = ctx->front.svf_AllocationCount.load();
    for (uint32_t typeID : {kTypeDelay, kTypeDelayInterp}) {
        // Zero, negative and the most negative int32 lengths are all refused with
        // SIVO_ERR_OUT_OF_RANGE. The object and allocation counts are unchanged after each
        // attempt.
        for (int32_t parameter : {0, -1, INT32_MIN}) {
            SCOPED_TRACE(parameter);
            EXPECT_EQ(Sivo_CreateUnit(ctx, typeID, 0, parameter), SIVO_ERR_OUT_OF_RANGE);
            EXPECT_EQ(ctx->front.svf_ObjectCount.load(), objects);
            EXPECT_EQ(ctx->front.svf_AllocationCount.load(), blocks);
        }
    }
    // A good line comes with its unit (the fixture's termination checks that it goes).
    int32_t delay = engine.Create(kTypeDelayInterp, 10);
    // A valid ten-frame line adds exactly two allocations.
    EXPECT_EQ(ctx->front.svf_AllocationCount.load(), blocks + 2);
    EXPECT_EQ(Sivo_Delete(ctx, delay), 0);
}

// DelayInterp over a line of N frames, with `delay` in seconds; returns the output.
std::vector<float> RunInterp(int32_t n, double delay, const std::vector<float> &input) {
    Chain chain(kTypeDelayInterp, n);
    chain.engine.Set(chain.unit, kPortDelay, delay);
    return chain.Run(input);
}

// The input frame that lies `frames` frames before frame i, or 0 while the line is still filling
// with silence.
float Back(const std::vector<float> &input, size_t i, size_t frames) {
    return i < frames ? 0.0f : input[i - frames];
}

// Each case gives a fractional read position; the expected output is linear interpolation from the
// newer neighbour towards the older one.
TEST(Delays, InterpolatingDelayReadsBetweenFrames) {
    std::vector<float> input = Noise(64 * 6);
    struct Case {
        const char *what;
        double delay;
        size_t first;   /* frames back of the first neighbour */
        float weight;   /* weight of the next older frame */
    };
    // One second is 44100 frames, past the line's 100, so it is held at 99 frames back, not 100,
    // with no fractional part. Zero and negative delays never read less than one frame back.
    const Case cases[] = {
        {"delay 0 is one frame", 0.0, 1, 0.0f},
        {"1.5 frames averages 1 and 2 back", 1.5 / 44100.0, 1, 0.5f},
        {"one second is held at N - 1", 1.0, 99, 0.0f},
        {"a negative delay is one frame", -1.0, 1, 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> output = RunInterp(100, c.delay, input);
        for (size_t i = 0; i < output.size(); i++) {
            float newer = Back(input, i, c.first);
            float older = Back(input, i, c.first + 1);
            // Interpolation is in float, so a 1e-6 tolerance is used rather than bit equality.
            ASSERT_NEAR(output[i], newer + c.weight * (older - newer), 1e-6) << i;
        }
    }
}

// A read at position N - 1 interpolates towards the extra entry, which holds
// what buffer[0] holds: the frame that follows buffer[N - 1] in time.
TEST(Delays, InterpolatingDelayWrapsThroughTheExtraEntry) {
    std::vector<float> input = Noise(64 * 2);
    // In a line of 4 frames, 3.5 frames puts the read halfway between 3 and 4 frames back. Four
    // back is only reachable through the extra entry.
    std::vector<float> output = RunInterp(4, 3.5 / 44100.0, input);
    for (size_t i = 0; i < output.size(); i++) {
        float expected = 0.5f * (Back(input, i, 3) + Back(input, i, 4));
        ASSERT_NEAR(output[i], expected, 1e-6) << i;
    }
}

// A line of one frame is a constant one-frame delay, whatever the delay
// asks for, and is never read outside its two entries.
TEST(Delays, InterpolatingDelayOfOneFrame) {
    const double inf = std::numeric_limits<double>::infinity();
    // Zero, fractional, exact, long, negative, infinite and NaN delays must all give the same
    // result in a one-frame line.
    const double delays[] = {0.0, 0.5 / 44100.0, 1.0 / 44100.0, 1.0, -1.0, inf, -inf,
                             std::numeric_limits<double>::quiet_NaN()};
    std::vector<float> input = Noise(64 * 2);
    for (double delay : delays) {
        SCOPED_TRACE(delay);
        std::vector<float> output = RunInterp(1, delay, input);
        for (size_t i = 0; i < output.size(); i++) {
            // Exact equality: for every delay the output is the input of one frame earlier, with
            // no interpolation.
            ASSERT_EQ(output[i], Back(input, i, 1)) << i;
        }
    }
}

TEST(Delays, InterpolatingDelayTreatsANaNDelayAsTheShortest) {
    std::vector<float> input = Noise(64 * 2);
    // A NaN delay on a 50-frame line gives exactly the one-frame delay that delay 0 gives, bit for
    // bit.
    std::vector<float> output = RunInterp(50, std::numeric_limits<double>::quiet_NaN(), input);
    for (size_t i = 0; i < output.size(); i++) {
        ASSERT_EQ(output[i], Back(input, i, 1)) << i;
    }
}

}  // namespace
