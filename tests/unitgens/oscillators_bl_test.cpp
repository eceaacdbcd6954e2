// The band-limited oscillators: the wave tables built at initialization, the
// level function, the sawtooth's branches, each unit's output against the
// formulas evaluated here on the same tables, the spectrum of the sawtooth
// against the plain one, and what happens when memory runs out while the
// tables are built.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <vector>

#include "core/context.h"
#include "support/engine_fixture.h"
#include "support/test_unit.h"
#include "unitgens/loaders.h"
#include "unitgens/saw_tables.h"

// ---- Allocation failures, injected into the counting allocator's calloc ----

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SIVO_ALLOCATOR_REPLACEABLE 0
#else
#define SIVO_ALLOCATOR_REPLACEABLE 1
#endif

#if SIVO_ALLOCATOR_REPLACEABLE
namespace {
// calloc calls to let through before one fails; negative: never fail.
long gCallocsBeforeFailure = -1;
// Only blocks of this size count (0: every size).
size_t gFailingSize = 0;
}  // namespace

extern "C" {
void *__libc_calloc(size_t count, size_t size);
void *calloc(size_t count, size_t size) {
    if (gCallocsBeforeFailure >= 0 && (gFailingSize == 0 || count * size == gFailingSize)) {
        if (gCallocsBeforeFailure == 0) {
            gCallocsBeforeFailure = -1;
            return nullptr;
        }
        gCallocsBeforeFailure--;
    }
    return __libc_calloc(count, size);
}
}
#endif

namespace {

constexpr double kRate = 44100.0;
constexpr float kAmplitude = 32767.0f / 32768.0f;
const float kPhaseScale = static_cast<float>(2.0 / kRate);

const SawTables &Tables(TestEngine &engine) { return engine.ctx()->sawTables; }

float Saw(const SawTables &tables, float phase, float inc) {
    return SV_SawBL_CalculateSawtooth(&tables, phase, inc, SV_SawBL_PhaseIncToLevel(inc));
}

// ---- The tables ----

TEST(SawTables, HaveTheirListedProperties) {
    TestEngine engine(1);
    const SawTables &t = Tables(engine);
    ASSERT_NE(t.tablePointers, nullptr);
    EXPECT_EQ(t.numTables, 8);
    EXPECT_EQ(t.tableSize, 1024);
    EXPECT_EQ(t.indexScale, 512.0f);
    EXPECT_EQ(t.tablePointers[0][256], -1.0f);
    EXPECT_EQ(t.tablePointers[0][768], 1.0f);
    // Table 0's guard is sin(pi) of a float pi: the tiny negative of entry 0.
    EXPECT_NEAR(t.tablePointers[0][1024], t.tablePointers[0][0], 2e-7);
    for (int32_t j = 1; j < 8; j++) {
        SCOPED_TRACE(j);
        const float *table = t.tablePointers[j];
        float peak = 0.0f;
        for (int32_t l = 0; l <= 1024; l++) {
            peak = std::fmax(peak, std::fabs(table[l]));
        }
        EXPECT_NEAR(peak, 1.0f, FLT_EPSILON);
        EXPECT_EQ(FloatBits(table[1024]), FloatBits(table[0]));
    }
}

// Each table is the tapered series of a rising sawtooth, summed here directly.
TEST(SawTables, HoldTheTaperedSawtoothSeries) {
    TestEngine engine(1);
    const SawTables &t = Tables(engine);
    for (int32_t j = 1; j < 8; j++) {
        SCOPED_TRACE(j);
        const int32_t n = 1 << j;
        std::vector<double> reference(1025);
        double peak = 0.0;
        for (int32_t l = 0; l <= 1024; l++) {
            double p = l / 512.0 - 1.0;
            double sum = 0.0;
            for (int32_t h = 1; h <= n; h++) {
                double c = std::cos(M_PI * (h - 1) / (2.0 * n));
                sum += (h % 2 == 1 ? 1.0 : -1.0) * c * c / h * std::sin(h * M_PI * p);
            }
            reference[l] = sum;
            peak = std::fmax(peak, std::fabs(sum));
        }
        for (int32_t l = 0; l <= 1024; l++) {
            ASSERT_NEAR(t.tablePointers[j][l], reference[l] / peak, 2e-5) << "entry " << l;
        }
        // Rising through zero at phase 0, like the phase itself.
        EXPECT_GT(t.tablePointers[j][520], 0.0f);
        EXPECT_LT(t.tablePointers[j][504], 0.0f);
    }
}

TEST(SawTables, LevelComesFromTheFloatsBitFields) {
    struct Case {
        float inc;
        float level;
    };
    const Case cases[] = {
        {0.5f, 0.0f}, {0.25f, 1.0f}, {1.0f, -1.0f}, {0.0f, 126.0f}, {-0.5f, 0.0f}, {-0.25f, 1.0f},
        {1.0f / 256.0f, 7.0f}, {2.0f, -2.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.inc);
        EXPECT_EQ(SV_SawBL_PhaseIncToLevel(c.inc), c.level);
    }
    // Between powers of two the level is linear in the fraction field.
    EXPECT_NEAR(SV_SawBL_PhaseIncToLevel(0.375f), 0.5f, 1e-6);
    // Infinities and NaNs land far below -1, where nothing is read.
    EXPECT_LT(SV_SawBL_PhaseIncToLevel(std::numeric_limits<float>::infinity()), -100.0f);
    EXPECT_LT(SV_SawBL_PhaseIncToLevel(std::numeric_limits<float>::quiet_NaN()), -100.0f);
}

// Interpolated read of one table, the way the sawtooth reads it.
float Lookup(const float *table, float phase) {
    float pos = 512.0f * phase + 512.0f;
    int32_t i = static_cast<int32_t>(pos);
    if (i >= 1024) {
        return table[1024];
    }
    float fi = pos - static_cast<float>(i);
    return table[i] + fi * (table[i + 1] - table[i]);
}

TEST(SawTables, SawtoothTakesItsFourLevelBranches) {
    TestEngine engine(1);
    const SawTables &t = Tables(engine);
    const float phases[] = {-1.0f, -0.7f, -0.25f, 0.0f, 0.3f, 0.999f, 1.0f};
    for (float p : phases) {
        SCOPED_TRACE(p);
        // Frequency 0: level 126, weight 0, the plain sawtooth.
        EXPECT_EQ(SV_SawBL_CalculateSawtooth(&t, p, 0.0f, 126.0f), p);
        // Level 7 exactly: weight 1, table 7; the blend just below agrees.
        float inc7 = 1.0f / 256.0f;
        EXPECT_NEAR(SV_SawBL_CalculateSawtooth(&t, p, inc7, 7.0f), Lookup(t.tablePointers[7], p), 1e-7);
        EXPECT_NEAR(SV_SawBL_CalculateSawtooth(&t, p, inc7, std::nextafter(7.0f, 0.0f)),
                    Lookup(t.tablePointers[7], p), 1e-5);
        // Level 2.25: a quarter of the way from table 2 to table 3.
        float a = Lookup(t.tablePointers[2], p);
        float b = Lookup(t.tablePointers[3], p);
        EXPECT_EQ(SV_SawBL_CalculateSawtooth(&t, p, 0.1f, 2.25f), a + 0.25f * (b - a));
        // A quarter of the frame rate: the pure sine; half of it: silence.
        EXPECT_EQ(SV_SawBL_CalculateSawtooth(&t, p, 0.5f, 0.0f), Lookup(t.tablePointers[0], p));
        EXPECT_NEAR(Saw(t, p, 0.5f), std::sin(M_PI * p), 1e-5);
        EXPECT_EQ(SV_SawBL_CalculateSawtooth(&t, p, 0.75f, -0.5f), 0.5f * Lookup(t.tablePointers[0], p));
        EXPECT_EQ(std::fabs(Saw(t, p, 1.0f)), 0.0f);
        EXPECT_EQ(SV_SawBL_CalculateSawtooth(&t, p, 1.5f, -1.5f), 0.0f);
    }
    // Phase +1 reads the guard entry alone.
    EXPECT_EQ(SV_SawBL_CalculateSawtooth(&t, 1.0f, 0.1f, 3.0f), t.tablePointers[3][1024]);
}

// No phase, step or level makes the sawtooth read outside its tables.
TEST(SawTables, HostileArgumentsStayInsideTheTables) {
    TestEngine engine(1);
    const SawTables &t = Tables(engine);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float values[] = {nan, inf, -inf, 1e30f, -1e30f, 3.0f, -3.0f, 1.0000001f, -1.0000001f, FLT_MIN, 0.0f};
    const float levels[] = {nan, inf, -inf, 126.0f, 7.0f, 6.5f, 0.0f, -0.5f, -1.0f, -2.0f, 1e9f, -1e9f};
    for (float phase : values) {
        for (float inc : values) {
            for (float level : levels) {
                volatile float v = SV_SawBL_CalculateSawtooth(&t, phase, inc, level);
                (void)v;
            }
        }
    }
}

// ---- The units ----

struct Setup {
    float frequency;
    float phase = 0.0f;
    float width = 0.0f;
};

std::vector<float> Render(TestEngine &engine, uint32_t typeID, const Setup &s, int32_t ticks = 6,
                          bool rawWidth = false) {
    int32_t osc = engine.Create(typeID);
    engine.Set(osc, kPortFrequency, s.frequency);
    engine.Set(osc, kPortPhase, s.phase);
    if (typeID == kTypePulseOscillatorBL) {
        if (rawWidth) {
            EXPECT_EQ(Sivo_SetPortSignalType(engine.ctx(), osc, kPortWidth, 0, SIVO_SIGNAL_RAW), 0);
        }
        engine.Set(osc, kPortWidth, s.width);
    }
    engine.Start(osc);
    engine.Probe(osc);
    return engine.Render(ticks);
}

// The value of one frame, from the phase after the step, the clamped step and the state.
using Formula = std::function<float(const SawTables &, float p, float inc, float &state)>;

void ExpectOutput(uint32_t typeID, const Formula &formula, bool install = false) {
    const Setup setups[] = {{0.0f, 0.3f}, {0.0f, -0.8f}, {100.0f}, {440.0f, 0.5f}, {-440.0f},
                            {5000.0f},   {11025.0f},   {15000.0f}, {22050.0f}, {30000.0f, -0.2f}};
    for (const Setup &s : setups) {
        SCOPED_TRACE(s.frequency);
        TestEngine engine(1, 0, kRate);
        if (install) {
            InstallUnitType(engine.ctx(), SVU_LoadTriangleOscillatorBL());
        }
        std::vector<float> frames = Render(engine, typeID, s);
        const SawTables &t = Tables(engine);
        float phase = s.phase;
        float state = 0.0f;
        for (size_t i = 0; i < frames.size(); i++) {
            float inc = s.frequency * kPhaseScale;
            inc = inc < -1.0f ? -1.0f : (inc > 1.0f ? 1.0f : inc);
            phase = phase + inc;
            if (phase >= 1.0f) {
                phase -= 2.0f;
            } else if (phase < -1.0f) {
                phase += 2.0f;
            }
            float expected = 0.0f + formula(t, phase, inc, state);
            ASSERT_EQ(FloatBits(frames[i]), FloatBits(expected)) << "frame " << i << ": " << frames[i] << " vs "
                                                                 << expected;
        }
    }
}

TEST(OscillatorsBL, SawtoothReadsTheTablesAtThePhase) {
    ExpectOutput(kTypeSawtoothOscillatorBL,
                 [](const SawTables &t, float p, float inc, float &) { return Saw(t, p, inc) * kAmplitude; });
}

TEST(OscillatorsBL, SquareIsTwoSawtoothsHalfACycleApart) {
    ExpectOutput(kTypeSquareOscillatorBL, [](const SawTables &t, float p, float inc, float &) {
        float q = p + 1.0f;
        if (q > 1.0f) {
            q -= 2.0f;
        }
        return (0.92f - std::fabs(inc)) * (Saw(t, p, inc) - Saw(t, q, inc)) * kAmplitude;
    });
}

TEST(OscillatorsBL, ImpulseIsTheFallOfTheSawtooth) {
    ExpectOutput(kTypeImpulseOscillatorBL, [](const SawTables &t, float p, float inc, float &previous) {
        float s = Saw(t, p, inc);
        float v = (previous - s) * 0.5f * kAmplitude;
        previous = s;
        return v;
    });
}

TEST(OscillatorsBL, TriangleReadsTheSawtoothAtAFoldedPhase) {
    ExpectOutput(
        kTypeTriangleOscillatorBL,
        [](const SawTables &t, float p, float inc, float &) {
            float q = p >= 0.0f ? 1.0f - 2.0f * p : 2.0f * p + 1.0f;
            return Saw(t, q, 2.0f * inc) * kAmplitude;
        },
        true);
}

TEST(OscillatorsBL, TriangleAndCostasLoopAreNotRegistered) {
    TestEngine engine(1);
    EXPECT_EQ(Sivo_CreateUnit(engine.ctx(), kTypeTriangleOscillatorBL, 0, 0), SIVO_ERR_NOT_FOUND);
    EXPECT_EQ(Sivo_CreateUnit(engine.ctx(), kTypeCostasLoop, 0, 0), SIVO_ERR_NOT_FOUND);
}

float PulseFormula(const SawTables &t, float p, float inc, float w) {
    float q = p + 1.0f - w;
    if (q > 1.0f) {
        q -= 2.0f;
    }
    return (1.0f - std::fabs(inc)) * ((Saw(t, p, inc) - Saw(t, q, inc)) - w) * kAmplitude;
}

TEST(OscillatorsBL, PulseIsTwoSawtoothsAWidthApart) {
    const float widths[] = {0.0f, 0.5f, -0.75f, 1.0f, -1.0f};
    for (float width : widths) {
        SCOPED_TRACE(width);
        TestEngine engine(1, 0, kRate);
        std::vector<float> frames = Render(engine, kTypePulseOscillatorBL, {440.0f, 0.0f, width});
        float phase = 0.0f;
        float inc = 440.0f * kPhaseScale;
        for (size_t i = 0; i < frames.size(); i++) {
            phase = phase + inc;
            if (phase >= 1.0f) {
                phase -= 2.0f;
            }
            float expected = 0.0f + PulseFormula(Tables(engine), phase, inc, width);
            ASSERT_EQ(FloatBits(frames[i]), FloatBits(expected)) << "frame " << i;
        }
    }
}

// A connected width is not clipped by the port; the unit holds it to
// [-1, +1] itself, so it behaves as the nearest width a client could set.
TEST(OscillatorsBL, PulseHoldsAWidthBeyondTheRangeToItsEnd) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float given;
        float heldAt;
    };
    const Case cases[] = {{5.0f, 1.0f}, {-5.0f, -1.0f}, {inf, 1.0f}, {-inf, -1.0f},
                          {1e30f, 1.0f}, {std::numeric_limits<float>::quiet_NaN(), -1.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.given);
        TestEngine wide(1, 0, kRate);
        std::vector<float> given = Render(wide, kTypePulseOscillatorBL, {440.0f, 0.0f, c.given}, 6, true);
        TestEngine held(1, 0, kRate);
        std::vector<float> expected = Render(held, kTypePulseOscillatorBL, {440.0f, 0.0f, c.heldAt});
        for (size_t i = 0; i < given.size(); i++) {
            ASSERT_EQ(FloatBits(given[i]), FloatBits(expected[i])) << "frame " << i;
            ASSERT_LE(std::fabs(given[i]), 1.1f * kAmplitude);
        }
    }
}

TEST(OscillatorsBL, EdgeCasesOfTheSawtooth) {
    TestEngine still(1, 0, kRate);
    std::vector<float> frozen = Render(still, kTypeSawtoothOscillatorBL, {0.0f, 0.3f});
    for (float f : frozen) {
        ASSERT_EQ(f, 0.3f * kAmplitude);  // frequency 0: the plain sawtooth p * a
    }
    TestEngine half(1, 0, kRate);
    for (float f : Render(half, kTypeSawtoothOscillatorBL, {22050.0f})) {
        ASSERT_EQ(f, 0.0f);  // half the frame rate: nothing left
    }
    TestEngine quarter(1, 0, kRate);
    std::vector<float> sine = Render(quarter, kTypeSawtoothOscillatorBL, {11025.0f, 0.25f});
    float phase = 0.25f;
    for (float f : sine) {
        phase += 0.5f;
        if (phase >= 1.0f) {
            phase -= 2.0f;
        }
        ASSERT_NEAR(f, std::sin(M_PI * phase) * kAmplitude, 1e-5);  // a quarter: the pure sine
    }
    // A negative frequency uses the same tables, running downwards.
    TestEngine up(1, 0, kRate);
    TestEngine down(1, 0, kRate);
    std::vector<float> rising = Render(up, kTypeSawtoothOscillatorBL, {440.0f});
    std::vector<float> falling = Render(down, kTypeSawtoothOscillatorBL, {-440.0f});
    for (size_t i = 0; i < rising.size(); i++) {
        ASSERT_NEAR(falling[i], -rising[i], 1e-5) << i;
    }
}

TEST(OscillatorsBL, SquarePlateausSitNearTheirGain) {
    TestEngine engine(1, 0, kRate);
    std::vector<float> frames = Render(engine, kTypeSquareOscillatorBL, {100.0f});
    const float inc = 100.0f * kPhaseScale;
    float phase = 0.0f;
    for (float f : frames) {
        phase += inc;
        if (std::fabs(std::fabs(phase) - 0.5f) < 0.2f) {
            ASSERT_NEAR(f, (phase > 0 ? 1.0f : -1.0f) * (0.92f - inc) * kAmplitude, 0.02f) << phase;
        }
    }
}

// ---- Spectrum ----

// Magnitudes of the bins 0 .. N/2 of a Blackman-Harris windowed signal.
std::vector<double> Spectrum(const std::vector<float> &signal) {
    const size_t n = signal.size();
    std::vector<double> windowed(n);
    for (size_t i = 0; i < n; i++) {
        double x = 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n);
        double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
        windowed[i] = signal[i] * w;
    }
    std::vector<double> cosines(n), sines(n);
    for (size_t i = 0; i < n; i++) {
        cosines[i] = std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n));
        sines[i] = std::sin(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n));
    }
    std::vector<double> magnitudes(n / 2 + 1);
    for (size_t k = 0; k <= n / 2; k++) {
        double re = 0.0, im = 0.0;
        size_t index = 0;
        for (size_t i = 0; i < n; i++) {
            re += windowed[i] * cosines[index];
            im -= windowed[i] * sines[index];
            index += k;
            if (index >= n) {
                index -= n;
            }
        }
        magnitudes[k] = std::hypot(re, im);
    }
    return magnitudes;
}

// Loudest partial that is not a harmonic below half the frame rate, in dB
// relative to the fundamental.
double WorstFoldedPartial(uint32_t typeID) {
    constexpr int32_t kTicks = 69;             // 4416 frames, of which the first 4410 are analysed
    constexpr size_t kFrames = 4410;           // 0.1 s: 10 Hz bins, the 5 kHz partials fall on bins
    TestEngine engine(1, 0, kRate);
    std::vector<float> frames = Render(engine, typeID, {5000.0f}, kTicks);
    frames.resize(kFrames);
    std::vector<double> magnitudes = Spectrum(frames);
    const double fundamental = magnitudes[500];
    double worst = 0.0;
    for (size_t k = 0; k < magnitudes.size(); k++) {
        bool nearHarmonic = false;
        for (size_t h = 500; h < magnitudes.size() + 10; h += 500) {
            nearHarmonic = nearHarmonic || (k + 6 > h && k < h + 6);
        }
        if (!nearHarmonic && k > 5) {
            worst = std::fmax(worst, magnitudes[k]);
        }
    }
    return 20.0 * std::log10(worst / fundamental);
}

TEST(OscillatorsBL, SawtoothFoldsNoPartialBackAboveMinus60Decibels) {
    double bandLimited = WorstFoldedPartial(kTypeSawtoothOscillatorBL);
    double plain = WorstFoldedPartial(kTypeSawtoothOscillator);
    RecordProperty("band_limited_db", std::to_string(bandLimited));
    RecordProperty("plain_db", std::to_string(plain));
    EXPECT_LT(bandLimited, -60.0);
    EXPECT_GT(plain, -60.0);
}

// ---- Building the tables without memory ----

TEST(SawTables, RunningOutOfMemoryLeavesNothingAllocated) {
#if !SIVO_ALLOCATOR_REPLACEABLE
    GTEST_SKIP() << "the sanitizer owns the allocator in this build";
#else
    TestEngine engine(1);
    SivoContext *ctx = engine.ctx();
    // The build takes two blocks: the tables and the pointer array.
    for (long failing = 0; failing < 2; failing++) {
        SCOPED_TRACE(failing);
        SawTables tables{};
        int32_t before = ctx->front.svf_AllocationCount.load();
        gFailingSize = 0;
        gCallocsBeforeFailure = failing;
        EXPECT_EQ(SV_SawBL_Init(ctx, &tables), SIVO_ERR_NO_MEMORY);
        gCallocsBeforeFailure = -1;
        EXPECT_EQ(tables.tablePointers, nullptr);
        EXPECT_EQ(ctx->front.svf_AllocationCount.load(), before);
        EXPECT_EQ(SV_SawBL_Term(ctx, &tables), 0);
    }
    SawTables tables{};
    int32_t before = ctx->front.svf_AllocationCount.load();
    ASSERT_EQ(SV_SawBL_Init(ctx, &tables), 0);
    EXPECT_EQ(ctx->front.svf_AllocationCount.load(), before + 2);
    EXPECT_EQ(SV_SawBL_Term(ctx, &tables), 0);
    EXPECT_EQ(ctx->front.svf_AllocationCount.load(), before);
#endif
}

TEST(SawTables, InitializationFailsWhenTheTablesCannotBeBuilt) {
#if !SIVO_ALLOCATOR_REPLACEABLE
    GTEST_SKIP() << "the sanitizer owns the allocator in this build";
#else
    SivoContext *ctx = Sivo_CreateContext();
    int32_t before = ctx->front.svf_AllocationCount.load();
    gFailingSize = kSawBlockEntries * sizeof(float);  // the block of the tables
    gCallocsBeforeFailure = 0;
    EXPECT_EQ(Sivo_Initialize(ctx), SIVO_ERR_NO_MEMORY);
    gCallocsBeforeFailure = -1;
    gFailingSize = 0;
    EXPECT_EQ(ctx->front.svf_AllocationCount.load(), before);
    EXPECT_EQ(ctx->sawTables.tablePointers, nullptr);
    // A later initialization starts over and works.
    ASSERT_EQ(Sivo_Initialize(ctx), 0);
    EXPECT_NE(ctx->sawTables.tablePointers, nullptr);
    EXPECT_EQ(Sivo_Terminate(ctx), 0);
    EXPECT_EQ(ctx->sawTables.tablePointers, nullptr);
    Sivo_DeleteContext(ctx);
#endif
}

}  // namespace
