// The analysis units: PeriodDetector settling on the period of steady sines,
// its outputs before any estimate, its decay in silence and its limits from
// the frame rate at creation; CostasLoop, which is not registered, run
// through a copy of its descriptor.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/engine_fixture.h"
#include "support/test_unit.h"
#include "unitgens/loaders.h"

namespace {

constexpr double kRate = 44100.0;

// A sine of amplitude 0.5 feeding a PeriodDetector.
struct Detector {
    TestEngine engine{2, 0, kRate};
    int32_t sine;
    int32_t detector;

    explicit Detector(double frequency) {
        sine = engine.Create(kTypeSineOscillator);
        engine.Set(sine, kPortFrequency, frequency);
        engine.Set(sine, kPortAmplitude, 0.5);
        detector = engine.Create(kTypePeriodDetector);
        EXPECT_EQ(Sivo_SetPriority(engine.ctx(), sine, 2), 0);
        engine.Connect(sine, kPortOutput, detector, kPortInput);
        engine.Start(sine);
        engine.Start(detector);
        engine.Probe(detector, kPortPeriod, 0);
        engine.Probe(detector, kPortWeightedPeriod, 1);
    }
    // Renders and returns the period (channel 0) and weighted period (channel 1).
    std::vector<float> Render(int32_t ticks) { return engine.Render(ticks); }
};

TEST(PeriodDetector, SettlesOnThePeriodOfASteadySine) {
    struct Case {
        double frequency;
        double period;
        double tolerance;
    };
    const Case cases[] = {
        {441.0, 100.0, 1e-3},
        {100.0, 441.0, 1e-3},
        {30.0, 1470.0, 1e-2},
        {1000.0, 44.1, 0.2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frequency);
        Detector d(c.frequency);
        std::vector<float> frames = d.Render(700);  // about a second
        std::vector<float> period = d.engine.Channel(frames, 0);
        std::vector<float> weighted = d.engine.Channel(frames, 1);
        RecordProperty("period_at_" + std::to_string(static_cast<int>(c.frequency)), std::to_string(period.back()));
        EXPECT_NEAR(period.back(), c.period, c.tolerance);
        EXPECT_GT(weighted.back(), 0.0f);
        // The last half second stays on it. At 1000 Hz the period is not a
        // whole number of frames, and for a few frames of every 441 the
        // extrema pull the average off by up to 0.3 frames.
        size_t near = 0;
        const size_t half = period.size() / 2;
        for (size_t i = half; i < period.size(); i++) {
            near += std::fabs(period[i] - c.period) <= c.tolerance;
            ASSERT_NEAR(period[i], c.period, 2 * c.tolerance) << i;
        }
        EXPECT_GT(near, (period.size() - half) * 9 / 10);
    }
}

TEST(PeriodDetector, StartsAtOneHundredWithNoWeight) {
    Detector d(0.0);  // a sine at frequency 0 and phase 0 stays at 0
    std::vector<float> frames = d.Render(4);
    for (size_t i = 0; i < frames.size(); i += 2) {
        ASSERT_EQ(frames[i], 100.0f);
        ASSERT_EQ(frames[i + 1], 0.0f);
    }
}

// Without crossings the period stays while its weight decays by 0.999 per
// frame, after the hold, down to exactly 0.
TEST(PeriodDetector, SilenceDecaysTheWeightedPeriodToZero) {
    Detector d(100.0);
    std::vector<float> sounding = d.Render(400);
    float period = d.engine.Channel(sounding, 0).back();
    ASSERT_NEAR(period, 441.0, 1e-3);
    ASSERT_GT(d.engine.Channel(sounding, 1).back(), 0.0f);
    d.engine.Set(d.sine, kPortAmplitude, 0.005);  // never leaves [-0.01, +0.01]
    std::vector<float> quiet = d.engine.Channel(d.Render(1200), 1);
    std::vector<float> periods = d.engine.Channel(d.Render(1), 0);
    EXPECT_EQ(periods.back(), period);
    EXPECT_EQ(quiet.back(), 0.0f);
    // Frame by frame it never rises, and it falls by 0.999 once the hold is over.
    size_t decaying = 0;
    for (size_t i = 1; i < quiet.size(); i++) {
        ASSERT_LE(quiet[i], quiet[i - 1]) << i;
        if (quiet[i] > 0.0f && quiet[i] < quiet[i - 1]) {
            EXPECT_NEAR(quiet[i] / quiet[i - 1], 0.999, 1e-5) << i;
            decaying++;
        }
    }
    EXPECT_GT(decaying, 1000u);
}

// Created before the engine has a frame rate, its limits are 0 and it never accepts.
TEST(PeriodDetector, CreatedWithoutAFrameRateNeverAccepts) {
    SivoContext *ctx = Sivo_CreateContext();
    ASSERT_EQ(Sivo_Initialize(ctx), 0);
    int32_t detector = Sivo_CreateUnit(ctx, kTypePeriodDetector, 0, 0);
    ASSERT_GT(detector, 0);
    ASSERT_EQ(Sivo_StartDevices(ctx, SIVO_FLAG_NO_DEVICE, kRate, -1, 0, -1, 1), 0);
    int32_t sine = Sivo_CreateUnit(ctx, kTypeSineOscillator, 0, 0);
    Sivo_SetPort(ctx, sine, kPortFrequency, 0, 300.0);
    Sivo_SetPort(ctx, sine, kPortAmplitude, 0, 0.5);
    Sivo_SetPriority(ctx, sine, 2);
    ASSERT_EQ(Sivo_ConnectUnits(ctx, sine, kPortOutput, 0, detector, kPortInput, 0), 0);
    Sivo_StartUnit(ctx, sine);
    Sivo_StartUnit(ctx, detector);
    std::vector<float> output(64 * 300);
    ASSERT_EQ(Sivo_RenderTicks(ctx, 300, nullptr, output.data()), 0);
    double period = 0.0;
    double weighted = -1.0;
    ASSERT_EQ(Sivo_ReadPort(ctx, detector, kPortPeriod, 0, &period), 0);
    ASSERT_EQ(Sivo_ReadPort(ctx, detector, kPortWeightedPeriod, 0, &weighted), 0);
    EXPECT_EQ(period, 100.0);
    EXPECT_EQ(weighted, 0.0);
    EXPECT_EQ(Sivo_StopEngine(ctx), 0);
    Sivo_DeleteContext(ctx);
}

// A CostasLoop made creatable for the test, fed by a sine.
struct Loop {
    TestEngine engine{1, 0, kRate};
    int32_t loop;
    int32_t sine;

    Loop() {
        InstallUnitType(engine.ctx(), SVU_Load_CostasLoop());
        loop = engine.Create(kTypeCostasLoop);
        sine = engine.Create(kTypeSineOscillator);
        EXPECT_EQ(Sivo_SetPriority(engine.ctx(), sine, 2), 0);
        engine.Connect(sine, kPortOutput, loop, kPortInput);
        engine.Start(sine);
        engine.Start(loop);
        engine.Probe(loop);
    }
};

// Its variables start at 0, so the loop is inert: the phase never moves.
TEST(CostasLoop, StartsInert) {
    Loop l;
    for (float v : l.engine.Render(4)) {
        ASSERT_EQ(v, 0.0f);
    }
    EXPECT_EQ(l.engine.Get(l.loop, kPortAlpha), 0.0);
    EXPECT_EQ(l.engine.Get(l.loop, kPortB1), 0.0);
    EXPECT_EQ(l.engine.Get(l.loop, kPortGamma), 0.0);
}

// gamma alone pulls the oscillator to 300 Hz: 600 zero crossings a second.
TEST(CostasLoop, GammaPullsTheOscillatorTowards300Hz) {
    Loop l;
    l.engine.Set(l.loop, kPortGamma, 0.01);
    l.engine.Render(20);
    std::vector<float> frames = l.engine.Render(689);  // 44096 frames
    int32_t crossings = 0;
    for (size_t i = 1; i < frames.size(); i++) {
        crossings += (frames[i - 1] < 0.0f) != (frames[i] < 0.0f);
    }
    EXPECT_NEAR(crossings, 600, 2);
}

// Hostile loop constants make no endless phase wrap.
TEST(CostasLoop, HostileConstantsDoNotHang) {
    const float inf = std::numeric_limits<float>::infinity();
    for (double alpha : {1e30, static_cast<double>(inf), std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(alpha);
        Loop l;
        l.engine.Set(l.sine, kPortFrequency, 300.0);
        l.engine.Set(l.loop, kPortAlpha, alpha);
        l.engine.Set(l.loop, kPortB1, 0.5);
        l.engine.Set(l.loop, kPortGamma, 1e30);
        l.engine.Render(8);
    }
}

}  // namespace
