// The basic oscillators, captured frame by frame through a probe and checked
// against references computed here from the waveform definitions: the same
// single-precision phase accumulator, then each waveform from the phase.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "support/engine_fixture.h"

namespace {

constexpr double kRate = 44100.0;
constexpr int32_t kTicks = 6;
constexpr float kAmplitude = 32767.0f / 32768.0f;
const float kPhaseScale = static_cast<float>(2.0 / kRate);

// One frame of the reference accumulator; returns whether the phase wrapped.
bool Step(float &phase, float frequency) {
    float inc = frequency * kPhaseScale;
    if (inc < -1.0f) {
        inc = -1.0f;
    } else if (inc > 1.0f) {
        inc = 1.0f;
    }
    phase = phase + inc;
    if (phase >= 1.0f) {
        phase = phase - 2.0f;
        return true;
    }
    if (phase < -1.0f) {
        phase = phase + 2.0f;
        return true;
    }
    return false;
}

// Renders one oscillator at a frequency and returns its frames.
std::vector<float> Render(uint32_t typeID, float frequency, float initialPhase = 0.0f, float width = 0.0f) {
    // Only nonzero phase and width are set, so for a zero value the reference's start from 0 also
    // checks that the unit's own default is 0.
    TestEngine engine(1, 0, kRate);
    int32_t osc = engine.Create(typeID);
    engine.Set(osc, kPortFrequency, frequency);
    if (initialPhase != 0.0f) {
        engine.Set(osc, kPortPhase, initialPhase);
    }
    if (width != 0.0f) {
        engine.Set(osc, kPortWidth, width);
    }
    engine.Start(osc);
    engine.Probe(osc);
    return engine.Render(kTicks);
}

using Waveform = std::function<float(float phase, bool wrapped)>;

// Renders the unit at each frequency and replays the reference accumulator beside it. Each frame's
// expected value comes from the phase after that frame's step, together with whether the step
// wrapped, and must match bit for bit.
void ExpectWaveform(uint32_t typeID, const Waveform &wave, float initialPhase = 0.0f, float width = 0.0f) {
    // Covers zero (the phase never moves), negative frequencies (the phase runs backwards) and
    // exactly half the rate. 30000 and -30000 exceed half the rate, so Step clamps their increment
    // to +1 and -1.
    const float frequencies[] = {0.0f, 440.0f, -440.0f, 1234.5f, 22050.0f, 30000.0f, -30000.0f};
    for (float frequency : frequencies) {
        SCOPED_TRACE(frequency);
        std::vector<float> frames = Render(typeID, frequency, initialPhase, width);
        float phase = initialPhase;
        for (size_t i = 0; i < frames.size(); i++) {
            bool wrapped = Step(phase, frequency);
            // Adding 0.0f turns -0.0f into +0.0f; without it the bit comparison would tell the two
            // zeros apart.
            float expected = 0.0f + wave(phase, wrapped);  // the probe adds into a cleared buffer
            ASSERT_EQ(FloatBits(frames[i]), FloatBits(expected)) << "frame " << i << ": " << frames[i] << " vs "
                                                                 << expected;
        }
    }
}

TEST(Oscillators, SawtoothIsThePhaseTimesAmplitude) {
    ExpectWaveform(kTypeSawtoothOscillator, [](float p, bool) { return p * kAmplitude; });
    // Starting at phase 0.75 checks that the phase port sets the accumulator's starting point.
    ExpectWaveform(kTypeSawtoothOscillator, [](float p, bool) { return p * kAmplitude; }, 0.75f);
}

TEST(Oscillators, SquareFollowsThePhaseSign) {
    // A phase of exactly 0 counts as positive and gives +kAmplitude.
    ExpectWaveform(kTypeSquareOscillator, [](float p, bool) { return p >= 0.0f ? kAmplitude : -kAmplitude; });
}

TEST(Oscillators, TriangleStartsAtARisingZero) {
    auto triangle = [](float p, bool) {
        // For p in [0, 1), t falls from 0.5 to -0.5; for p in [-1, 0), t rises from -0.5 to 0.5.
        // Doubling gives the range [-1, 1]. For example, p = -0.5 gives 0, p = 0 gives 1 and p =
        // 0.5 gives 0.
        float t = p >= 0.0f ? 0.5f - p : p + 0.5f;
        return (t + t) * kAmplitude;
    };
    ExpectWaveform(kTypeTriangleOscillator, triangle, -0.5f);
}

TEST(Oscillators, PulseComparesThePhaseWithItsWidth) {
    // Width -1 keeps the output high on every frame, since the phase is never below -1. Width 1
    // never does, since the phase stays under 1. Width 0 matches the square.
    const float widths[] = {0.0f, 0.5f, -1.0f, 1.0f};
    for (float width : widths) {
        SCOPED_TRACE(width);
        ExpectWaveform(
            kTypePulseOscillator, [width](float p, bool) { return p >= width ? kAmplitude : -kAmplitude; }, 0.0f,
            width);
    }
}

TEST(Oscillators, ImpulseFiresOnEveryWrap) {
    // At frequency 0 the phase never wraps, so the output stays 0.
    ExpectWaveform(kTypeImpulseOscillator, [](float, bool wrapped) { return wrapped ? kAmplitude : 0.0f; });
}

TEST(Oscillators, HalfTheFrameRateAlternatesBetweenZeroAndMinusOne) {
    std::vector<float> square = Render(kTypeSquareOscillator, 22050.0f);
    std::vector<float> impulse = Render(kTypeImpulseOscillator, 22050.0f);
    for (size_t i = 0; i < 16; i++) {
        // Frame 0 steps from 0 to 1, which wraps to -1.
        EXPECT_EQ(square[i], i % 2 == 0 ? -kAmplitude : kAmplitude) << i;
        // Frame 0 wraps from 1 to -1, frame 1 steps to 0 without a wrap, and frame 2 wraps again,
        // so impulses land on even frames.
        EXPECT_EQ(impulse[i], i % 2 == 0 ? kAmplitude : 0.0f) << i;
    }
}

TEST(Oscillators, SineStaysWithinTheTruncationErrorOfTheTrueSine) {
    const float frequencies[] = {0.0f, 440.0f, -440.0f, 1234.5f, 11025.0f, 22050.0f, 30000.0f};
    for (float frequency : frequencies) {
        SCOPED_TRACE(frequency);
        std::vector<float> frames = Render(kTypeSineOscillator, frequency, 0.3f);
        // The phase starts from the float 0.3f widened to double, the value the unit holds. Each
        // step then adds the float increment in double.
        double phase = 0.3f;
        for (size_t i = 0; i < frames.size(); i++) {
            float inc = frequency * kPhaseScale;
            inc = inc < -1.0f ? -1.0f : (inc > 1.0f ? 1.0f : inc);
            phase += inc;
            if (phase >= 1.0) {
                phase -= 2.0;
            } else if (phase < -1.0) {
                phase += 2.0;
            }
            double expected = std::sin(M_PI * phase) * kAmplitude;
            // The polynomial stays within 6e-8; the output then rounds to a float.
            float rounded = static_cast<float>(expected);
            // The next float above |rounded| minus |rounded| is one ulp, and rounding the output
            // to float can add up to half of it.
            double halfUlp = 0.5 * (std::nextafter(std::fabs(rounded), 2.0f) - std::fabs(rounded));
            ASSERT_NEAR(frames[i], expected, 6e-8 + halfUlp) << "frame " << i;
            if (i % 8 == 7) {
                phase = static_cast<float>(phase);  // the phase is stored as a float after each block
            }
        }
    }
}

TEST(Oscillators, SinePeaksAtPhaseOneHalf) {
    const float phases[] = {0.5f, -0.5f};
    for (float start : phases) {
        std::vector<float> frames = Render(kTypeSineOscillator, 0.0f, start);
        // sin(pi * 0.5) = 1 and sin(pi * -0.5) = -1.
        EXPECT_NEAR(frames[0], (start > 0 ? 1.0 : -1.0) * kAmplitude, 6e-8);
        EXPECT_EQ(frames[0], frames[100]) << "frequency 0 keeps the phase";
    }
}

TEST(Oscillators, DpwSawtoothDifferentiatesTheSquaredPhase) {
    const float frequencies[] = {0.0f, 440.0f, -440.0f, 5000.0f, 30000.0f};
    const float rate = static_cast<float>(kRate);
    for (float frequency : frequencies) {
        SCOPED_TRACE(frequency);
        std::vector<float> frames = Render(kTypeSawtoothOscillatorDPW, frequency);
        float phase = 0.0f;
        float square1 = 0.0f;
        float square2 = 0.0f;
        for (size_t i = 0; i < frames.size(); i++) {
            Step(phase, frequency);
            // The two-frame difference of the squared phase is about 2p * 2 * inc = 8 * p * f /
            // rate. Multiplying by rate / (8 |f|) leaves about p, the phase one frame earlier. At
            // 440 Hz the gain is 44100 * 0.125 / 440, about 12.53.
            float q = phase * phase;
            float d = q - square2;
            float f = std::fabs(frequency);
            // Keeping |f| at least 1e-7 avoids division by zero. At frequency 0 the difference d
            // is 0 anyway, so the output is 0.
            float gain = f < 1.0e-7f ? rate * 0.125f / 1.0e-7f : rate * 0.125f / f;
            float expected = 0.0f + gain * (d * kAmplitude);
            // The history shifts only after d has used square2, the value from two frames back.
            square2 = square1;
            square1 = q;
            ASSERT_EQ(FloatBits(frames[i]), FloatBits(expected)) << "frame " << i;
        }
    }
}

TEST(Oscillators, DpwSawtoothApproximatesTheSawtoothOneFrameLate) {
    std::vector<float> dpw = Render(kTypeSawtoothOscillatorDPW, 100.0f);
    std::vector<float> saw = Render(kTypeSawtoothOscillator, 100.0f);
    // Starts at 2 because each check looks two frames back.
    for (size_t i = 2; i < dpw.size(); i++) {
        // Around a wrap the two-frame difference straddles the jump; elsewhere it is the ramp.
        bool nearWrap = std::fabs(saw[i] - saw[i - 1]) > 0.5f || std::fabs(saw[i - 1] - saw[i - 2]) > 0.5f;
        if (!nearWrap) {
            EXPECT_NEAR(dpw[i], saw[i - 1], 1e-3) << i;
        }
    }
}

TEST(Oscillators, MassSpringRingsFromItsInput) {
    TestEngine engine(1, 0, kRate);
    SivoContext *ctx = engine.ctx();
    int32_t ms = engine.Create(kTypeMassSpring);
    engine.Set(ms, kPortStiffness, 0.01);
    engine.Set(ms, kPortDamping, 0.001);
    engine.Set(ms, kPortInput, 1.0);
    // The reference drives the input at 1 for frames 0 to 63 and at 0 afterwards, so this call is
    // expected to drop the input from frame 64 on.
    ASSERT_EQ(Sivo_SetPortAt(ctx, 1, ms, kPortInput, 0, 0.0), 0);
    engine.Start(ms);
    engine.Probe(ms);
    std::vector<float> frames = engine.Render(kTicks);
    float position = 0.0f;
    float velocity = 0.0f;
    for (size_t i = 0; i < frames.size(); i++) {
        float input = i < 64 ? 1.0f : 0.0f;
        // The velocity loses the stiffness times the position, is damped by (1 - damping) and then
        // gains the input. The position then moves by the new velocity. Frame 0 gives velocity 1
        // and position 1. Frame 1 gives velocity 0.99 * 0.999 + 1 = 1.98901 and position 2.98901.
        velocity = (velocity - position * 0.01f) * (1.0f - 0.001f) + input;
        position = position + velocity;
        ASSERT_EQ(FloatBits(frames[i]), FloatBits(0.0f + position)) << "frame " << i;
    }
}

// With no port set, the rest position and zero input give an output of exactly 0.
TEST(Oscillators, MassSpringAtRestStaysSilent) {
    TestEngine engine(1, 0, kRate);
    int32_t ms = engine.Create(kTypeMassSpring);
    engine.Start(ms);
    engine.Probe(ms);
    for (float f : engine.Render(4)) {
        ASSERT_EQ(f, 0.0f);
    }
}

}  // namespace
