// Voices computed side by side: on the AVX paths, runs of sine, sawtooth,
// square, triangle, pulse, impulse and differentiated-parabola sawtooth
// oscillators and of band-limited
// sawtooth, square, pulse and impulse oscillators (each with the ChannelOut
// that sums it) are computed several at a time. Every patch here is rendered on the scalar reference
// path, which runs the units one by one, and on every other path this processor offers; the output frames and the
// oscillators' phases must agree bit for bit. The patches are the ones where grouping could go wrong: groups that do
// not fill up, voices fed by an earlier voice of the same run, a ChannelOut reading another voice, channels the device
// lacks, mixed types, block-varying frequencies, phases at the edges of the exact phase form and of the wave tables,
// and phases set outside their range; for the pulses, widths set at and beyond their limits, read from a signal that
// changes every frame or from another voice, and phases that meet their width at the ends of the tables.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/engine_fixture.h"
#include "support/no_jack_server.h"
#include "unitgens/vector.h"

namespace {

constexpr int32_t kTicks = 40;

bool HasWidth(uint32_t type) { return type == kTypePulseOscillator || type == kTypePulseOscillatorBL; }

// Steps of few bits, exact as frequency x phase scale at 44100 Hz; each takes
// a different table (or fade) of the band-limited forms.
const float kExactSteps[] = {0.75f, 0x3p-3f, 0x5p-5f, 0x5p-6f, 0x3p-6f, 0x5p-8f, 0x7p-9f, 0x5p-10f, 0x3p-12f};

// The frequency whose phase step at 44100 Hz is exactly `step`.
float HertzOfStep(float step) {
    const float phaseScale = static_cast<float>(2.0 / 44100.0);
    float hz = step / phaseScale;
    for (int32_t k = 0; k < 64 && hz * phaseScale != step; k++) {
        hz = std::nextafter(hz, hz * phaseScale < step ? INFINITY : 0.0f);
    }
    EXPECT_EQ(hz * phaseScale, step);
    return hz;
}

struct Patch {
    TestEngine &engine;
    uint32_t type;
    std::vector<int32_t> oscillators;
    std::vector<int32_t> voiceSinks; /* the ChannelOut of each Voice() */

    bool hasWidth() const { return HasWidth(type); }

    // An oscillator with its frequency, amplitude and phase set, not started.
    int32_t Oscillator(double hz, double amplitude, double phase = 0.0) {
        int32_t osc = engine.Create(type);
        engine.Set(osc, kPortFrequency, hz);
        engine.Set(osc, kPortAmplitude, amplitude);
        engine.Set(osc, kPortPhase, phase);
        oscillators.push_back(osc);
        return osc;
    }
    int32_t Sink(int32_t source, int32_t channel = 0) {
        int32_t out = engine.Create(kTypeChannelOut, channel);
        if (source > 0) {
            engine.Connect(source, kPortOutput, out, kPortInput);
        }
        return out;
    }
    // One voice started in signal order: the oscillator, then its ChannelOut.
    // A pulse's width differs from voice to voice.
    int32_t Voice(int32_t n, int32_t channel = 0) {
        int32_t osc = Oscillator(110.0 + 37.0 * n, 0.01 * (n % 5 + 1), 0.1 * (n % 7) - 0.3);
        if (hasWidth()) {
            engine.Set(osc, kPortWidth, 0.15 * (n % 9) - 0.6);
        }
        engine.Start(osc);
        voiceSinks.push_back(Sink(osc, channel));
        engine.Start(voiceSinks.back());
        return osc;
    }
};

struct Case {
    const char *name;
    int32_t channels;
    std::function<void(Patch &)> build;
    // Applied halfway through the rendering, when the groups have been
    // collected and noted block after block; may be empty.
    std::function<void(Patch &)> change = nullptr;
    // Only for the types with a width.
    bool widthOnly = false;
};

// Nineteen voices, for the cases that change the patch while it plays.
void NineteenVoices(Patch &p) {
    for (int32_t n = 0; n < 19; n++) {
        p.Voice(n);
    }
}

const Case kCases[] = {
    {"one voice", 1, [](Patch &p) { p.Voice(0); }},
    {"two voices", 1, [](Patch &p) { p.Voice(0), p.Voice(1); }},
    {"nineteen voices: two full groups and a partial one", 1,
     [](Patch &p) {
         for (int32_t n = 0; n < 19; n++) {
             p.Voice(n);
         }
     }},
    {"stereo, channels 0, 1 and one the device lacks", 2,
     [](Patch &p) {
         for (int32_t n = 0; n < 12; n++) {
             p.Voice(n, n % 3);
         }
     }},
    {"mono, some voices on a channel the device lacks", 1,
     [](Patch &p) {
         for (int32_t n = 0; n < 12; n++) {
             p.Voice(n, n % 4 == 1 ? 1 : 0);
         }
     }},
    {"all sources first, then all ChannelOuts", 1,
     [](Patch &p) {
         std::vector<int32_t> sinks;
         for (int32_t n = 0; n < 11; n++) {
             int32_t osc = p.Oscillator(200.0 + 51.0 * n, 0.02);
             p.engine.Start(osc);
             sinks.push_back(p.Sink(osc));
         }
         for (int32_t sink : sinks) {
             p.engine.Start(sink);
         }
     }},
    {"each frequency fed by the voice before it", 1,
     [](Patch &p) {
         int32_t previous = 0;
         for (int32_t n = 0; n < 10; n++) {
             int32_t osc = p.Oscillator(300.0, n == 0 ? 800.0 : 1.0);
             if (previous > 0) {
                 p.engine.Connect(previous, kPortOutput, osc, kPortFrequency);
                 p.engine.Set(osc, kPortAmplitude, 900.0);
             }
             p.engine.Start(osc);
             p.engine.Start(p.Sink(osc));
             previous = osc;
         }
     }},
    {"each amplitude fed by the voice before it", 1,
     [](Patch &p) {
         int32_t previous = 0;
         for (int32_t n = 0; n < 10; n++) {
             int32_t osc = p.Oscillator(150.0 + 20.0 * n, 0.9);
             if (previous > 0) {
                 p.engine.Connect(previous, kPortOutput, osc, kPortAmplitude);
             }
             p.engine.Start(osc);
             p.engine.Start(p.Sink(osc));
             previous = osc;
         }
     }},
    {"each ChannelOut reading the next voice", 1,
     [](Patch &p) {
         std::vector<int32_t> oscs;
         for (int32_t n = 0; n < 10; n++) {
             oscs.push_back(p.Oscillator(120.0 + 70.0 * n, 0.05));
         }
         for (int32_t n = 0; n < 10; n++) {
             p.engine.Start(oscs[n]);
             p.engine.Start(p.Sink(oscs[(n + 1) % 10]));
         }
     }},
    {"a ChannelOut with nothing connected after each source, the real ones at the end", 1,
     [](Patch &p) {
         for (int32_t n = 0; n < 9; n++) {
             int32_t osc = p.Oscillator(500.0 + 13.0 * n, 0.03);
             p.engine.Start(osc);
             p.engine.Start(p.Sink(0));
         }
         for (int32_t osc : std::vector<int32_t>(p.oscillators)) {
             p.engine.Start(p.Sink(osc));
         }
     }},
    {"frequencies modulated every frame from outside the run", 1,
     [](Patch &p) {
         int32_t modulator = p.engine.Create(kTypeSawtoothOscillator);
         p.engine.Set(modulator, kPortFrequency, 31.0);
         p.engine.Set(modulator, kPortAmplitude, 30000.0);
         ASSERT_EQ(Sivo_SetPriority(p.engine.ctx(), modulator, 2), 0);
         p.engine.Start(modulator);
         for (int32_t n = 0; n < 12; n++) {
             int32_t osc = p.Oscillator(1.0, 0.04);
             p.engine.Connect(modulator, kPortOutput, osc, kPortFrequency);
             p.engine.Start(osc);
             p.engine.Start(p.Sink(osc));
         }
     }},
    {"types mixed in one run", 1,
     [](Patch &p) {
         const uint32_t kTypes[] = {
             p.type, kTypeSquareOscillator, p.type, p.type, kTypeSineOscillator, kTypeSawtoothOscillator, p.type};
         for (int32_t round = 0; round < 3; round++) {
             for (uint32_t t : kTypes) {
                 int32_t osc = p.engine.Create(t);
                 p.engine.Set(osc, kPortFrequency, 90.0 + 17.0 * round + t % 97);
                 p.engine.Set(osc, kPortAmplitude, 0.05);
                 p.oscillators.push_back(osc);
                 p.engine.Start(osc);
                 p.engine.Start(p.Sink(osc));
             }
         }
     }},
    {"a frequency connected to the voice before it while playing", 1, NineteenVoices,
     [](Patch &p) {
         p.engine.Connect(p.oscillators[3], kPortOutput, p.oscillators[4], kPortFrequency);
         p.engine.Connect(p.oscillators[9], kPortOutput, p.oscillators[15], kPortAmplitude);
     }},
    {"ChannelOuts moved to other voices while playing", 1, NineteenVoices,
     [](Patch &p) {
         for (int32_t n : {2, 10, 12}) {
             ASSERT_EQ(Sivo_DisconnectUnits(p.engine.ctx(), p.voiceSinks[n], kPortInput, 0), 0);
         }
         p.engine.Connect(p.oscillators[6], kPortOutput, p.voiceSinks[2], kPortInput);
         p.engine.Connect(p.oscillators[17], kPortOutput, p.voiceSinks[10], kPortInput);
     }},
    {"voices stopped and started again while playing", 1, NineteenVoices,
     [](Patch &p) {
         ASSERT_EQ(Sivo_StopUnit(p.engine.ctx(), p.oscillators[5]), 0);
         ASSERT_EQ(Sivo_StopUnit(p.engine.ctx(), p.voiceSinks[11]), 0);
         p.engine.Start(p.oscillators[5]);
     }},
    {"phases and frequencies at the edges of the exact phase form", 1,
     [](Patch &p) {
         const double kPhases[] = {0.0, -0.0, 5.9604645e-8, -2.9802322e-8, 0.99999994, -1.0, 1.0e-30, 0.5};
         const double kHertz[] = {0.0, 22050.0, -44100.0, 0.00131, 441.0, -0.0, 1.0e9, 0.0013};
         for (int32_t round = 0; round < 3; round++) {
             for (int32_t n = 0; n < 8; n++) {
                 int32_t osc = p.Oscillator(kHertz[(n + round) % 8], 0.5, kPhases[(n + 3 * round) % 8]);
                 p.engine.Start(osc);
                 p.engine.Start(p.Sink(osc));
             }
         }
     }},
    {"phases that land on the last table position", 1,
     [](Patch &p) {
         // Each step is exact in few bits, and the voice starts one step
         // before the largest phase below 1, which the tables read at their
         // very last position: in blends, in a fading sine and in the fade
         // to the plain sawtooth, rising and falling.
         // The steps take every table in turn as the lower table of a blend.
         const float *kSteps = kExactSteps;
         for (int32_t n = 0; n < 9; n++) {
             const float hz = HertzOfStep(kSteps[n]);
             const float start = 0x1.fffffep-1f - kSteps[n];
             ASSERT_EQ(start + kSteps[n], 0x1.fffffep-1f);
             int32_t osc = p.Oscillator(hz, 0.5, start);
             p.engine.Start(osc);
             p.engine.Start(p.Sink(osc));
             // The same voice falling onto the lowest position, softer so
             // that the two do not cancel.
             osc = p.Oscillator(-hz, 0.3, -1.0f + kSteps[n]);
             p.engine.Start(osc);
             p.engine.Start(p.Sink(osc));
         }
     }},
    {"phases set outside the phase range", 1,
     [](Patch &p) {
         // A raw phase port takes any value: the phase chain brings it
         // back into range one wrap per frame, or never for an infinity.
         const double kPhases[] = {3.5, -7.25, 1.0, -1.5, 100.0, 2.0, -3.0, 0.25, 1.0e30, -INFINITY};
         for (int32_t n = 0; n < 10; n++) {
             int32_t osc = p.Oscillator(300.0 + 41.0 * n, 0.2);
             ASSERT_EQ(Sivo_SetPortSignalType(p.engine.ctx(), osc, kPortPhase, 0, SIVO_SIGNAL_RAW), 0);
             p.engine.Set(osc, kPortPhase, kPhases[n]);
             p.engine.Start(osc);
             p.engine.Start(p.Sink(osc));
         }
     }},
    {"NaN, infinite and tiny frequencies, the NaN voices on a channel of their own", 2,
     [](Patch &p) {
         // A NaN frequency makes the phase NaN for good; a sawtooth's output
         // is then NaN too, so those voices play on channel 1 and the others
         // still sound on channel 0. The tiny ones lie about the smallest
         // frequency the differentiated parabola divides by.
         const double kHertz[] = {NAN,    440.0, INFINITY, -INFINITY, NAN,     1000.0,  -NAN,
                                  3.0e38, 220.0, NAN,      1.0e-7f,   -5.0e-8, 1.1e-7f, -0.99e-7};
         for (int32_t n = 0; n < 14; n++) {
             // Written at once, with no set of the frequency pending that
             // would overwrite it at the first tick.
             int32_t osc = p.engine.Create(p.type);
             p.oscillators.push_back(osc);
             p.engine.Set(osc, kPortAmplitude, 0.1 + 0.02 * n);
             p.engine.Set(osc, kPortPhase, 0.1 * n - 0.45);
             p.engine.SetRaw(osc, kPortFrequency, kHertz[n]);
             if (p.hasWidth()) {
                 p.engine.Set(osc, kPortWidth, 0.2 * (n % 5) - 0.4);
             }
             p.engine.Start(osc);
             p.engine.Start(p.Sink(osc, std::isnan(kHertz[n]) ? 1 : 0));
         }
     }},
    {"phases that meet their half cycle or their width at the ends of the tables", 1,
     [](Patch &p) {
         // Each voice steps exactly onto its width (the square's is 0): the
         // sawtooth a width ahead is read at the last table position. A
         // width of 1 is met as the phase wraps to -1, and read at the first
         // position; a width of -1 puts the phase 0x1.fffffep-1 two ahead.
         // The voices without a step hold their phase all the way.
         const float kWidths[] = {0.5f, -0.25f, 1.0f, 0.0f, -1.0f, 0.75f, 1.0f, -0.5f, 0.0f};
         for (int32_t n = 0; n < 9; n++) {
             const float step = kExactSteps[n];
             const float width = p.hasWidth() ? kWidths[n] : 0.0f;
             const float start = width == -1.0f ? 0x1.fffffep-1f - step : width - step;
             ASSERT_EQ(start + step, width == -1.0f ? 0x1.fffffep-1f : width);
             int32_t osc = p.Oscillator(HertzOfStep(n % 2 == 0 ? step : -step), 0.3, n % 2 == 0 ? start : -start);
             if (p.hasWidth()) {
                 p.engine.Set(osc, kPortWidth, n % 2 == 0 ? width : -width);
             }
             p.engine.Start(osc);
             p.engine.Start(p.Sink(osc));
         }
         const double kHeld[] = {0.0, -0.0, -1.0e-30, 1.0e-30, -1.0, 0x1.fffffep-1};
         for (int32_t n = 0; n < 6; n++) {
             int32_t osc = p.Oscillator(n % 2 == 0 ? 0.0 : -0.0, 0.2, kHeld[n]);
             if (p.hasWidth()) {
                 p.engine.Set(osc, kPortWidth, n < 4 ? kHeld[n] : -kHeld[n]);
             }
             p.engine.Start(osc);
             p.engine.Start(p.Sink(osc));
         }
     }},
    {"widths set at and beyond their limits", 1,
     [](Patch &p) {
         const double kWidths[] = {-1.0,     1.0,       -1.0000001, 1.0000001, 5.0,        -5.0, NAN,
                                   INFINITY, -INFINITY, 0.0,        -0.0,      0.99999994, -NAN};
         for (int32_t n = 0; n < 13; n++) {
             int32_t osc = p.Oscillator(200.0 + 61.0 * n, 0.1, 0.13 * n - 0.8);
             // A raw width takes any value, as a connected one does.
             ASSERT_EQ(Sivo_SetPortSignalType(p.engine.ctx(), osc, kPortWidth, 0, SIVO_SIGNAL_RAW), 0);
             p.engine.Set(osc, kPortWidth, kWidths[n]);
             p.engine.Start(osc);
             p.engine.Start(p.Sink(osc));
         }
     },
     nullptr, true},
    {"widths read from signals that change every frame", 1,
     [](Patch &p) {
         // A sine beyond the width's range, and a sawtooth whose value is
         // NaN wherever it is 0 (times an infinity), fed from outside the run.
         int32_t sine = p.engine.Create(kTypeSineOscillator);
         p.engine.Set(sine, kPortFrequency, 2300.0);
         p.engine.Set(sine, kPortAmplitude, 1.4);
         int32_t saw = p.engine.Create(kTypeSawtoothOscillator);
         p.engine.Set(saw, kPortFrequency, 11025.0);
         p.engine.Set(saw, kPortAmplitude, 1.0);
         int32_t infinite = p.engine.Create(kTypeMultiply);
         p.engine.Connect(saw, kPortOutput, infinite, kPortOperandA);
         p.engine.SetRaw(infinite, kPortOperandB, INFINITY);
         for (int32_t unit : {sine, saw, infinite}) {
             ASSERT_EQ(Sivo_SetPriority(p.engine.ctx(), unit, 2), 0);
             p.engine.Start(unit);
         }
         for (int32_t n = 0; n < 13; n++) {
             int32_t osc = p.Oscillator(150.0 + 83.0 * n, 0.05, 0.07 * n);
             p.engine.Connect(n % 4 == 3 ? infinite : n % 4 == 2 ? saw : sine, kPortOutput, osc, kPortWidth);
             p.engine.Start(osc);
             p.engine.Start(p.Sink(osc));
         }
     },
     nullptr, true},
    {"each width fed by the voice before it, or by the voice after it", 1,
     [](Patch &p) {
         for (int32_t n = 0; n < 10; n++) {
             p.Oscillator(130.0 + 45.0 * n, 0.9);
         }
         for (int32_t n = 0; n < 10; n++) {
             // Voices 0 to 4 read the one before; 5 to 9 the one after, as
             // it was in the block before.
             int32_t from = n < 5 ? n - 1 : (n + 1) % 10;
             if (from >= 0) {
                 p.engine.Connect(p.oscillators[from], kPortOutput, p.oscillators[n], kPortWidth);
             }
             p.engine.Start(p.oscillators[n]);
             p.engine.Start(p.Sink(p.oscillators[n]));
         }
     },
     nullptr, true},
    {"widths connected to a voice before and after while playing", 1, NineteenVoices,
     [](Patch &p) {
         p.engine.Connect(p.oscillators[2], kPortOutput, p.oscillators[5], kPortWidth);
         p.engine.Connect(p.oscillators[14], kPortOutput, p.oscillators[11], kPortWidth);
         p.engine.SetRaw(p.oscillators[17], kPortWidth, NAN);
     },
     true},
};

struct Result {
    std::vector<uint32_t> frames;
    std::vector<uint32_t> phases;
};

Result Render(const Case &c, uint32_t type, int32_t path) {
    EXPECT_EQ(SivoS_SetVectorPath(path), SIVO_OK);
    Result result;
    {
        TestEngine engine(c.channels, 0);
        Patch patch{engine, type, {}, {}};
        c.build(patch);
        for (float f : engine.Render(kTicks / 2)) {
            result.frames.push_back(FloatBits(f));
        }
        if (c.change) {
            c.change(patch);
        }
        for (float f : engine.Render(kTicks - kTicks / 2)) {
            result.frames.push_back(FloatBits(f));
        }
        for (int32_t osc : patch.oscillators) {
            result.phases.push_back(FloatBits(static_cast<float>(engine.Get(osc, kPortPhase))));
        }
    }
    SivoS_SetVectorPath(SivoS_BestVectorPath());
    return result;
}

class VoiceGroups : public testing::TestWithParam<uint32_t> {};

TEST_P(VoiceGroups, EveryPathMatchesTheUnitsRunOneByOne) {
    for (const Case &c : kCases) {
        if (c.widthOnly && !HasWidth(GetParam())) {
            continue;
        }
        SCOPED_TRACE(c.name);
        const Result expected = Render(c, GetParam(), kVectorReference);
        for (int32_t path = kVectorBaseline; path <= SivoS_BestVectorPath(); path++) {
            SCOPED_TRACE("path " + std::to_string(path));
            const Result actual = Render(c, GetParam(), path);
            ASSERT_EQ(actual.frames.size(), expected.frames.size());
            size_t differing = 0;
            for (size_t i = 0; i < expected.frames.size(); i++) {
                differing += actual.frames[i] != expected.frames[i];
            }
            EXPECT_EQ(differing, 0u) << "output frames differ";
            EXPECT_EQ(actual.phases, expected.phases);
        }
    }
}

// The voices really are summed: a sanity check that the patches above make
// sound, so that agreeing on silence cannot pass for agreeing on the sums.
// Impulses sound only at the frames where a phase wraps.
TEST_P(VoiceGroups, ThePatchesMakeSound) {
    for (const Case &c : kCases) {
        if (c.widthOnly && !HasWidth(GetParam())) {
            continue;
        }
        const Result r = Render(c, GetParam(), SivoS_BestVectorPath());
        size_t nonzero = 0;
        for (uint32_t bits : r.frames) {
            nonzero += (bits & 0x7FFFFFFFu) != 0;
        }
        const size_t least = GetParam() == kTypeImpulseOscillator ? 1 : r.frames.size() / 4;
        EXPECT_GE(nonzero, least) << c.name;
    }
}

// Patching the voices while another thread renders: connections into and
// out of a run of voices (frequencies, amplitudes and pulse widths),
// ChannelOuts moved between voices, starts and stops, phases set in and out
// of range, all racing the groups being collected and computed. Under
// ThreadSanitizer this shows that a group reads what the front changes only
// as the units run one by one do; everywhere, that every call gives a
// documented result and that nothing is left when the engine terminates.
TEST(VoiceGroupsConcurrency, PatchingTheVoicesWhileAnotherThreadRenders) {
    TestEngine engine(1);
    SivoContext *ctx = engine.ctx();
    Patch patch{engine, kTypeSineOscillator, {}, {}};
    std::vector<int32_t> sinks;
    std::vector<int32_t> pulses; /* the voices with a width */
    const uint32_t kTypes[] = {kTypeSineOscillator,  kTypeSawtoothOscillator, kTypeSawtoothOscillatorBL,
                               kTypePulseOscillator, kTypePulseOscillatorBL,  kTypeImpulseOscillatorBL};
    for (int32_t n = 0; n < 48; n++) {
        patch.type = kTypes[n / 8];
        int32_t osc = patch.Oscillator(100.0 + 50.0 * n, 0.02);
        if (HasWidth(patch.type)) {
            pulses.push_back(osc);
        }
        // Raw phases, so that sets below can put a voice's phase out of range.
        ASSERT_EQ(Sivo_SetPortSignalType(ctx, osc, kPortPhase, 0, SIVO_SIGNAL_RAW), 0);
        engine.Start(osc);
        sinks.push_back(patch.Sink(osc));
        engine.Start(sinks.back());
    }
    const std::vector<int32_t> &oscs = patch.oscillators;

    std::atomic<bool> done{false};
    std::atomic<int32_t> rendered{0};
    std::atomic<int32_t> renderOther{0};
    std::thread renderer([&]() {
        std::vector<float> out(64);
        while (!done.load()) {
            int32_t result = Sivo_RenderTicks(ctx, 1, nullptr, out.data());
            if (result == 0) {
                rendered.fetch_add(1);
            } else if (result != SIVO_ERR_HOST_MUTEX) {
                renderOther.fetch_add(1);
            }
            std::this_thread::yield();
        }
    });

    std::mt19937 random(11);
    auto pick = [&random](const std::vector<int32_t> &from) { return from[random() % from.size()]; };
    const uint32_t kInputs[] = {kPortFrequency, kPortAmplitude};
    std::set<int32_t> unexpected;
    int32_t accepted = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (accepted < 5000 || rendered.load() < 2000) {
        if (std::chrono::steady_clock::now() > deadline) {
            break;
        }
        int32_t result;
        switch (random() % 9) {
            case 0:  // a voice fed by another, possibly an earlier one of its run
                result = Sivo_ConnectUnits(ctx, pick(oscs), kPortOutput, 0, pick(oscs), kInputs[random() % 2], 0);
                break;
            case 1:
                result = Sivo_DisconnectUnits(ctx, pick(oscs), kInputs[random() % 2], 0);
                break;
            case 2:  // a ChannelOut moved to another voice
                result = Sivo_ConnectUnits(ctx, pick(oscs), kPortOutput, 0, pick(sinks), kPortInput, 0);
                break;
            case 3:
                result = Sivo_SetPort(ctx, pick(oscs), kPortFrequency, 0, 50.0 + random() % 5000);
                break;
            case 4:
                result = Sivo_StopUnitAt(ctx, Sivo_GetTickCount(ctx) + static_cast<int32_t>(random() % 3),
                                         random() % 2 ? pick(oscs) : pick(sinks));
                break;
            case 5:  // a phase in range or out of it, which decides how a group is computed
                result = Sivo_SetPort(ctx, pick(oscs), kPortPhase, 0, static_cast<double>(random() % 17) * 0.5 - 4.0);
                break;
            case 7:  // a pulse's width fed by a voice, possibly an earlier one of its run, or let go
                result = random() % 2 ? Sivo_ConnectUnits(ctx, pick(oscs), kPortOutput, 0, pick(pulses), kPortWidth, 0)
                                      : Sivo_DisconnectUnits(ctx, pick(pulses), kPortWidth, 0);
                break;
            default:
                result = Sivo_StartUnit(ctx, random() % 2 ? pick(oscs) : pick(sinks));
                break;
        }
        if (result >= 0) {
            accepted++;
        } else if (result == SIVO_ERR_HOST_MUTEX) {
            std::this_thread::yield();  // the renderer holds the host lock
        } else {
            unexpected.insert(result);
        }
    }
    done.store(true);
    renderer.join();
    EXPECT_TRUE(unexpected.empty()) << "first unexpected result " << *unexpected.begin();
    EXPECT_EQ(renderOther.load(), 0);
    EXPECT_GE(accepted, 5000) << "the patching hardly ever got the host lock";
    EXPECT_GT(rendered.load(), 0);
    engine.Render(4);
}

std::string TypeName(const testing::TestParamInfo<uint32_t> &info) {
    switch (info.param) {
        case kTypeSineOscillator:
            return "Sine";
        case kTypeSawtoothOscillator:
            return "Sawtooth";
        case kTypeSquareOscillator:
            return "Square";
        case kTypeTriangleOscillator:
            return "Triangle";
        case kTypeImpulseOscillator:
            return "Impulse";
        case kTypePulseOscillator:
            return "Pulse";
        case kTypeSquareOscillatorBL:
            return "SquareBL";
        case kTypePulseOscillatorBL:
            return "PulseBL";
        case kTypeImpulseOscillatorBL:
            return "ImpulseBL";
        case kTypeSawtoothOscillatorDPW:
            return "SawtoothDPW";
        default:
            return "SawtoothBL";
    }
}

INSTANTIATE_TEST_SUITE_P(Types, VoiceGroups,
                         testing::Values(kTypeSineOscillator, kTypeSawtoothOscillator, kTypeSquareOscillator,
                                         kTypeTriangleOscillator, kTypeImpulseOscillator, kTypePulseOscillator,
                                         kTypeSawtoothOscillatorDPW, kTypeSawtoothOscillatorBL, kTypeSquareOscillatorBL,
                                         kTypePulseOscillatorBL, kTypeImpulseOscillatorBL),
                         TypeName);

}  // namespace
