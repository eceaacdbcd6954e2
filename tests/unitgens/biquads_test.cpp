// The biquad filters: the low pass against the coefficient formulas and the
// kernel evaluated here, DC gains, unit-gain peaking and shelves, controls
// read once per block from its first frame, the floor and ceiling of the
// controls, and silence without denormal numbers.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "support/engine_fixture.h"
#include "support/test_unit.h"
#include "units/unit_types.h"

namespace {

// Frame rate for the engine and for ReferenceLowPass, which turns a frequency into a fraction of
// it: 400 Hz gives f = 400 / 44100 ≈ 0.00907.
constexpr double kRate = 44100.0;

// Device input -> filter -> device output.
struct Chain {
    TestEngine engine{1, 1, kRate};
    int32_t unit;

    explicit Chain(uint32_t typeID) {
        unit = engine.Create(typeID);
        int32_t in = engine.Create(kTypeChannelIn, 0);
        // Priority 2, as the sources in the group tests use to run before their filters, so the
        // filter reads this tick's input rather than the last one.
        EXPECT_EQ(Sivo_SetPriority(engine.ctx(), in, 2), 0);
        engine.Connect(in, kPortOutput, unit, kPortInput);
        engine.Start(in);
    }
    // Starts the unit only here, so controls the caller set beforehand apply from the first frame.
    // It renders input.size() / 64 ticks, so the input must be a multiple of 64 frames: Noise(64 *
    // 8) gives 8 ticks.
    std::vector<float> Run(const std::vector<float> &input) {
        engine.Start(unit);
        engine.Probe(unit);
        return engine.Render(static_cast<int32_t>(input.size() / 64), &input);
    }
};

// A reproducible noise in [-0.5, 0.5).
std::vector<float> Noise(size_t frames) {
    std::vector<float> v(frames);
    // A fixed seed, so every call yields the same frames and two chains fed the same vector hear
    // identical input.
    uint32_t seed = 12345;
    for (float &x : v) {
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits of the linear congruential step divided by 2^24 lie in [0, 1);
        // subtracting 0.5 centres them.
        x = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    return v;
}

// The low pass as the formulas give it, one block at a time.
struct ReferenceLowPass {
    // Two past inputs and outputs, all zero like a freshly created filter.
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    float a0, a1, a2, b1, b2;

    ReferenceLowPass(float frequency, float Q) {
        // Values below 1e-5, and NaN (the comparison is false), become 1e-5: frequency -5 and Q 0
        // both land on the floor.
        frequency = frequency >= 1e-5f ? frequency : 1e-5f;
        Q = Q >= 1e-5f ? Q : 1e-5f;
        float f = frequency * static_cast<float>(1.0 / kRate);
        // At or above 0.499 of the rate a fixed omega replaces f times 2π, so 30000 Hz (f ≈ 0.68)
        // gives the same coefficients as any other frequency past the ceiling.
        float omega = f >= 0.499f ? 3.1353097f : f * 6.2831855f;
        float c = std::cos(omega);
        float alpha = std::sin(omega) / (Q + Q);
        // Every coefficient is divided by 1 + alpha, so the output term needs no division.
        float n = 1.0f / (1.0f + alpha);
        a0 = (1.0f - c) * 0.5f * n;
        a1 = (1.0f - c) * n;
        a2 = a0;
        b1 = -2.0f * c * n;
        b2 = (1.0f - alpha) * n;
    }
    void Block(const float *in, float *out) {
        // Exactly one 8-frame block. The sum is built in this order (a1 term first) because the
        // test compares bits, and float rounding depends on the order of additions.
        for (int32_t i = 0; i < 8; i++) {
            float y = a1 * x1;
            y += a0 * in[i];
            y += a2 * x2;
            y -= b1 * y1;
            y -= b2 * y2;
            x2 = x1;
            x1 = in[i];
            y2 = y1;
            y1 = y;
            out[i] = y;
        }
        // After each block the feedback state is nudged by a tiny opposite offset, which keeps
        // decaying silence out of denormal range; the unit must do the same at the same points for
        // the bits to agree.
        y1 += 1e-26f;
        y2 -= 1e-26f;
    }
};

TEST(Biquads, LowPassFollowsItsFormulasFrameByFrame) {
    struct Case {
        float frequency;
        float Q;
    };
    // Besides ordinary settings: frequency 0 and -5 hit the floor, 30000 the ceiling, and Q 0 the
    // floor.
    const Case cases[] = {{400.0f, 1.0f}, {1234.5f, 0.3f}, {15000.0f, 8.0f}, {0.0f, 1.0f}, {-5.0f, 2.0f},
                          {30000.0f, 1.0f}, {1000.0f, 0.0f}};
    std::vector<float> input = Noise(64 * 8);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frequency);
        Chain chain(kTypeFilterLowPass);
        chain.engine.Set(chain.unit, kPortFrequency, c.frequency);
        chain.engine.Set(chain.unit, kPortQ, c.Q);
        std::vector<float> output = chain.Run(input);
        ReferenceLowPass reference(c.frequency, c.Q);
        std::vector<float> expected(input.size());
        // Stepping by 8 runs the reference block by block, so its state offset lands where the
        // unit's does.
        for (size_t b = 0; b < input.size(); b += 8) {
            reference.Block(&input[b], &expected[b]);
        }
        for (size_t i = 0; i < input.size(); i++) {
            // Adding 0.0f turns a reference -0.0 into +0.0, so only a sign of zero is forgiven;
            // every other value must match bit for bit.
            ASSERT_EQ(FloatBits(output[i]), FloatBits(0.0f + expected[i])) << "frame " << i;
        }
    }
}

struct Control {
    uint32_t portID;
    double value;
};

struct DcCase {
    const char *what;
    uint32_t typeID;
    std::vector<Control> controls;
    float settled;
};

TEST(Biquads, SettleToTheirDcGains) {
    const DcCase cases[] = {
        {"low pass", kTypeFilterLowPass, {}, 1.0f},
        {"high pass", kTypeFilterHighPass, {}, 0.0f},
        {"band pass", kTypeFilterBandPass, {}, 0.0f},
        {"band stop", kTypeFilterBandStop, {}, 1.0f},
        {"peaking lifts only its band", kTypeFilterPeakingEQ, {{kPortGain, 4.0}}, 1.0f},
        {"low shelf lifts DC", kTypeFilterLowShelf, {{kPortGain, 2.0}}, 2.0f},
        {"high shelf leaves DC", kTypeFilterHighShelf, {{kPortGain, 2.0}}, 1.0f},
        {"amplitude scales the output", kTypeFilterLowPass, {{kPortAmplitude, 0.5}}, 0.5f},
    };
    // A constant 1 over 60 ticks; only the last frame is checked, against the filter's gain at DC
    // within 1e-3. Amplitude 0.5 on the low pass, for example, takes its DC gain of 1 to 0.5.
    std::vector<float> input(64 * 60, 1.0f);
    for (const DcCase &c : cases) {
        SCOPED_TRACE(c.what);
        Chain chain(c.typeID);
        for (const Control &control : c.controls) {
            chain.engine.Set(chain.unit, control.portID, control.value);
        }
        std::vector<float> output = chain.Run(input);
        EXPECT_NEAR(output.back(), c.settled, 1e-3);
    }
}

// With gain left unset these types must pass noise unchanged from the first frame, within 1e-4, at
// each of three frequencies.
TEST(Biquads, UnitGainPeakingAndShelvesPassTheInput) {
    const uint32_t types[] = {kTypeFilterPeakingEQ, kTypeFilterLowShelf, kTypeFilterHighShelf};
    std::vector<float> input = Noise(64 * 20);
    for (uint32_t typeID : types) {
        SCOPED_TRACE(typeID);
        for (double frequency : {100.0, 400.0, 5000.0}) {
            Chain chain(typeID);
            chain.engine.Set(chain.unit, kPortFrequency, frequency);
            std::vector<float> output = chain.Run(input);
            for (size_t i = 0; i < input.size(); i++) {
                ASSERT_NEAR(output[i], input[i], 1e-4) << "frame " << i;
            }
        }
    }
}

// The 8 values of an input part, written directly for a unit that is run by hand.
float *OwnValues(SivoContext *ctx, int32_t unit, uint32_t portID) {
    const PortInfo *descriptor = nullptr;
    // Looks the port up by its ID and returns the 8-frame buffer of its first input, which the
    // unit reads when nothing is connected.
    EXPECT_EQ(SivoF_FindHashedPortInfo(ctx, unit, portID, kKindInput, nullptr, &descriptor), 0);
    return SivoS_GetInput(UnitOf(ctx, unit), descriptor, 0)->ownValues;
}

// Runs one block of a unit by hand and returns its output.
std::vector<float> RunBlock(SivoContext *ctx, int32_t unit) {
    Unit *record = UnitOf(ctx, unit);
    // Calls the unit's function once, outside any tick: exactly one block, with no scheduling
    // around it.
    record->svu_Function(ctx, record);
    const PortInfo *descriptor = nullptr;
    EXPECT_EQ(SivoF_FindHashedPortInfo(ctx, unit, kPortOutput, kKindOutput, nullptr, &descriptor), 0);
    const float *values = SivoS_GetOutput(record, descriptor, 0)->values;
    // Copies the 8 output frames before the next run overwrites them.
    return std::vector<float>(values, values + 8);
}

// Only the first frame of a block counts, and a change takes effect at the
// start of the next block whose first frame carries it.
TEST(Biquads, ControlsAreReadFromTheFirstFrameOfEachBlock) {
    const uint32_t types[] = {kTypeFilterLowPass, kTypeFilterPeakingEQ, kTypeFilterHighShelf};
    for (uint32_t typeID : types) {
        SCOPED_TRACE(typeID);
        TestEngine engine(1, 0, kRate);
        SivoContext *ctx = engine.ctx();
        int32_t changed = engine.Create(typeID);
        int32_t steady = engine.Create(typeID);
        // Gain 2 on every frame, so a frequency change alters their output.
        if (typeID != kTypeFilterLowPass) {
            // At gain 1 they would pass every frequency alike.
            for (int32_t unit : {changed, steady}) {
                float *gain = OwnValues(ctx, unit, kPortGain);
                for (int32_t i = 0; i < 8; i++) {
                    gain[i] = 2.0f;
                }
            }
        }
        std::vector<float> input = Noise(8);
        for (int32_t unit : {changed, steady}) {
            float *in = OwnValues(ctx, unit, kPortInput);
            for (int32_t i = 0; i < 8; i++) {
                in[i] = input[i];
            }
        }
        float *frequency = OwnValues(ctx, changed, kPortFrequency);
        for (int32_t i = 4; i < 8; i++) {
            frequency[i] = 5000.0f;  // a change in the middle of the block
        }
        // Both units see the same input each block and differ only in frames 4 to 7 of the
        // frequency, so two blocks must come out identical. Setting frame 0 then must change the
        // very first output frame.
        EXPECT_EQ(RunBlock(ctx, changed), RunBlock(ctx, steady));
        EXPECT_EQ(RunBlock(ctx, changed), RunBlock(ctx, steady));
        frequency[0] = 5000.0f;  // now the block starts with it
        std::vector<float> after = RunBlock(ctx, changed);
        std::vector<float> before = RunBlock(ctx, steady);
        EXPECT_NE(after[0], before[0]);
    }
}

// Controls at or below zero (and NaN) count as 1e-5; frequencies at or above
// 0.499 of the frame rate as that ceiling.
TEST(Biquads, ControlsBeyondTheirRangeAreHeldAtTheFloorOrCeiling) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        uint32_t portID;
        double given;
        double same;
    };
    // Each out-of-range value is paired with one the test says must act the same: 1e6 is also past
    // the ceiling, so both take it.
    const Case cases[] = {
        {kPortFrequency, 0.0, 1e-5},    {kPortFrequency, -300.0, 1e-5}, {kPortFrequency, nan, 1e-5},
        {kPortFrequency, 30000.0, 1e6}, {kPortQ, 0.0, 1e-5},            {kPortQ, -1.0, 1e-5},
    };
    std::vector<float> input = Noise(64 * 4);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.given);
        Chain given(kTypeFilterBandPass);
        given.engine.Set(given.unit, c.portID, c.given);
        Chain same(kTypeFilterBandPass);
        same.engine.Set(same.unit, c.portID, c.same);
        // Both chains get the same noise, so any difference comes from the control alone and is
        // caught bit for bit.
        std::vector<float> a = given.Run(input);
        std::vector<float> b = same.Run(input);
        for (size_t i = 0; i < a.size(); i++) {
            ASSERT_EQ(FloatBits(a[i]), FloatBits(b[i])) << "frame " << i;
        }
    }
}

TEST(Biquads, SilenceDecaysWithoutDenormals) {
    const uint32_t types[] = {kTypeFilterLowPass,   kTypeFilterHighPass,  kTypeFilterBandPass,  kTypeFilterBandStop,
                              kTypeFilterPeakingEQ, kTypeFilterLowShelf, kTypeFilterHighShelf};
    for (uint32_t typeID : types) {
        SCOPED_TRACE(typeID);
        Chain chain(typeID);
        // 200 ticks of zeros, long enough for each block's offset to be applied many times.
        std::vector<float> output = chain.Run(std::vector<float>(64 * 200, 0.0f));
        // Before any offset the state is zero, so the first block must be exact zeros.
        for (size_t i = 0; i < 8; i++) {
            EXPECT_EQ(output[i], 0.0f);
        }
        for (size_t i = 0; i < output.size(); i++) {
            // Every frame is either zero or a normal float no smaller than FLT_MIN, and stays
            // below 1e-24.
            ASSERT_TRUE(output[i] == 0.0f || std::fabs(output[i]) >= FLT_MIN) << "frame " << i << ": " << output[i];
            ASSERT_LT(std::fabs(output[i]), 1e-24f);
        }
    }
}

}  // namespace
