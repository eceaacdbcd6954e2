// The noise units, rendered through probes and compared bit for bit with a
// reference model written here from the arithmetic of each unit: one shared
// linear congruential generator, consumed block by block in the order the
// batch runs the units.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "support/engine_fixture.h"
#include "unitgens/random.h"

namespace {

constexpr double kRate = 44100.0;
// The default amplitude of every noise unit, just below 1.
constexpr float kAmplitude = 32767.0f / 32768.0f;
constexpr int32_t kFramesPerTick = 64;

// memcpy reads the bits without breaking aliasing rules.
float FloatFromBits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// ---- Reference model ----

class RefRandom {
public:
    // An LCG mod 2^32, through uint32 wraparound, with the state returned as a signed result. From
    // seed 0 the first result is the increment itself: 0x3619636B = 907633515.
    int32_t Next() {
        seed_ = seed_ * 0x0BB38435u + 0x3619636Bu;
        // Counts results, so tests can check how many draws a patch consumed.
        draws_++;
        return static_cast<int32_t>(seed_);
    }
    uint32_t seed() const { return seed_; }
    int64_t draws() const { return draws_; }

private:
    // Starts at 0, as the engine's randomSeed does.
    uint32_t seed_ = 0;
    int64_t draws_ = 0;
};

// r / 2^31 in double, rounded once to float.
float UnitValue(int32_t r) { return static_cast<float>(std::ldexp(static_cast<double>(r), -31)); }

// Each Frame call consumes its draws from the one shared generator, so how the units interleave
// decides which values each one gets.
class RefNoise {
public:
    virtual ~RefNoise() = default;
    virtual float Frame(RefRandom &rng) = 0;
};

class RefWhite : public RefNoise {
public:
    explicit RefWhite(float amplitude) : amplitude_(amplitude) {}
    // One draw per frame. The first is 907633515 / 2^31, about 0.4226498, matching the first white
    // frame.
    float Frame(RefRandom &rng) override { return UnitValue(rng.Next()) * amplitude_; }

private:
    float amplitude_;
};

class RefRed : public RefNoise {
public:
    // The frame period is rounded to float once, as it is used in each step.
    RefRed(float frequency, float amplitude, float phase, double rate)
        : frequency_(frequency), amplitude_(amplitude), phase_(phase), period_(static_cast<float>(1.0 / rate)) {}
    float Frame(RefRandom &rng) override {
        // The absolute value makes a negative frequency step forward. The clamp holds any
        // frequency above the rate to one step per frame, as with 100000 Hz.
        float step = std::min(std::fabs(period_ * frequency_), 1.0f);
        // A frequency of 0 leaves the phase where it is, so no value is drawn and the output
        // holds.
        phase_ += step;
        // Only a phase strictly past 1 draws. At exactly the frame rate, the first frame lands on
        // 1 and outputs 0 without drawing.
        if (phase_ > 1.0f) {
            previous_ = next_;
            phase_ -= 1.0f;
            // The old endpoint becomes the start of the next segment, so the output is continuous
            // across draws.
            next_ = UnitValue(rng.Next());
        }
        // Linear interpolation between the two endpoints. Both start at 0, so the output is 0
        // until the first draw, and longer with a negative starting phase.
        return (phase_ * (next_ - previous_) + previous_) * amplitude_;
    }
    float phase() const { return phase_; }

private:
    float frequency_;
    float amplitude_;
    float phase_;
    float period_;
    float previous_ = 0.0f;
    float next_ = 0.0f;
};

// 16 rows; row n is renewed when the counter has exactly n trailing zeros.
class RefPink : public RefNoise {
public:
    explicit RefPink(float amplitude) : amplitude_(amplitude) {}
    float Frame(RefRandom &rng) override {
        // At a counter of 0, once per 65536 frames, no row is renewed and the frame takes one draw
        // instead of two.
        counter_ = (counter_ + 1) % 65536;
        if (counter_ != 0) {
            int32_t n = 0;
            // Counts trailing zeros. For example 12 = 0b1100 gives row 2; 32768, the largest power
            // of two below 65536, gives row 15.
            for (int32_t c = counter_; c % 2 == 0; c /= 2) {
                n++;
            }
            // floor(r / 256.0) equals an arithmetic shift right by 8. For example -1653660526
            // gives -6459612.
            int32_t r = static_cast<int32_t>(std::floor(rng.Next() / 256.0));
            // Adjusting the sum by the difference keeps it equal to the sum of all 16 rows.
            sum_ += r - rows_[n];
            rows_[n] = r;
        }
        int32_t w = static_cast<int32_t>(std::floor(rng.Next() / 256.0));
        // Sixteen rows plus the white term are 17 values in [-2^23, 2^23), which the scalar maps
        // into [-1, 1) before the amplitude.
        return static_cast<float>(sum_ + w) * kScalar * amplitude_;
    }

    static inline const float kScalar = FloatFromBits(0x31F0F0F1);  // 1 / (17 * 2^23)

private:
    float amplitude_;
    int32_t rows_[16] = {};
    int32_t sum_ = 0;
    int32_t counter_ = 0;
};

// One noise unit of a patch: what the engine creates and what the model runs.
struct NoiseSetup {
    uint32_t typeID;
    float amplitude = kAmplitude;
    float frequency = 440.0f;  // RedNoise only
    float phase = 0.0f;        // RedNoise only
    // Higher values run earlier in each block.
    int32_t priority = 1;
};

// Any type other than white or red gets the pink model.
std::unique_ptr<RefNoise> MakeModel(const NoiseSetup &setup, double rate) {
    switch (setup.typeID) {
    case kTypeWhiteNoise:
        return std::make_unique<RefWhite>(setup.amplitude);
    case kTypeRedNoise:
        return std::make_unique<RefRed>(setup.frequency, setup.amplitude, setup.phase, rate);
    default:
        return std::make_unique<RefPink>(setup.amplitude);
    }
}

// Frames of each unit (indexed like `setups`, which is the start order) as the
// model computes them: per block, units of priority 2, 1, 0, each priority in
// start order, each unit 8 frames at a time.
std::vector<std::vector<float>> ModelPatch(const std::vector<NoiseSetup> &setups, int32_t ticks, RefRandom &rng,
                                           double rate = kRate) {
    std::vector<std::unique_ptr<RefNoise>> models;
    std::vector<size_t> runOrder;
    for (size_t k = 0; k < setups.size(); k++) {
        models.push_back(MakeModel(setups[k], rate));
        runOrder.push_back(k);
    }
    // The sort is stable, so units of equal priority keep their start order.
    std::stable_sort(runOrder.begin(), runOrder.end(),
                     [&](size_t a, size_t b) { return setups[a].priority > setups[b].priority; });
    std::vector<std::vector<float>> frames(setups.size());
    for (int32_t block = 0; block < ticks * 8; block++) {
        // Units take turns by 8-frame block on the one generator. Two white units take draws 0-7
        // and 8-15, then 16-23 and 24-31.
        for (size_t k : runOrder) {
            for (int32_t i = 0; i < 8; i++) {
                frames[k].push_back(models[k]->Frame(rng));
            }
        }
    }
    return frames;
}

// Creates, configures and starts the units in order, unit k probed on channel k.
std::vector<int32_t> BuildPatch(TestEngine &engine, const std::vector<NoiseSetup> &setups) {
    std::vector<int32_t> units;
    for (size_t k = 0; k < setups.size(); k++) {
        const NoiseSetup &setup = setups[k];
        int32_t unit = engine.Create(setup.typeID);
        // Amplitude is set on every type; frequency and phase only on red noise.
        engine.Set(unit, kPortAmplitude, setup.amplitude);
        if (setup.typeID == kTypeRedNoise) {
            engine.Set(unit, kPortFrequency, setup.frequency);
            engine.Set(unit, kPortPhase, setup.phase);
        }
        EXPECT_EQ(Sivo_SetPriority(engine.ctx(), unit, setup.priority), 0);
        // Started before its probe, so a probe of the same priority still runs after it.
        engine.Start(unit);
        // Unit k is probed on output channel k.
        engine.Probe(unit, kPortOutput, static_cast<int32_t>(k));
        units.push_back(unit);
    }
    return units;
}

// The probe adds into a cleared buffer, so the expected value is 0 + value.
void ExpectSameFrames(const std::vector<float> &actual, const std::vector<float> &expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); i++) {
        // Adding to 0 turns a -0 from the model into +0, as the probe's sum does.
        float want = 0.0f + expected[i];
        ASSERT_EQ(FloatBits(actual[i]), FloatBits(want)) << "frame " << i << ": " << actual[i] << " vs " << want;
    }
}

// Renders the patch and checks every unit's frames and the final seed against the model.
void ExpectPatchMatchesModel(const std::vector<NoiseSetup> &setups, int32_t ticks, double rate = kRate) {
    // One output channel per unit, for the probes.
    TestEngine engine(static_cast<int32_t>(setups.size()), 0, rate);
    BuildPatch(engine, setups);
    std::vector<float> frames = engine.Render(ticks);
    // A fresh generator at seed 0 matches the new engine's seed.
    RefRandom rng;
    std::vector<std::vector<float>> expected = ModelPatch(setups, ticks, rng, rate);
    for (size_t k = 0; k < setups.size(); k++) {
        SCOPED_TRACE(testing::Message() << "unit " << k);
        ExpectSameFrames(engine.Channel(frames, static_cast<int32_t>(k)), expected[k]);
    }
    // Equal final seeds show the engine made exactly as many draws as the model.
    EXPECT_EQ(engine.ctx()->randomSeed, rng.seed());
}

// ---- Generator ----

TEST(NoiseRandom, FirstResultsFromSeedZero) {
    // The first four results from seed 0. The first is the LCG increment.
    const int32_t first[] = {907633515, -1653660526, -183681627, -151045484};
    TestEngine engine(1, 0, kRate);
    EXPECT_EQ(engine.ctx()->randomSeed, 0u);
    RefRandom rng;
    for (int32_t value : first) {
        EXPECT_EQ(rng.Next(), value);
        EXPECT_EQ(SVU_CalcRandom(engine.ctx()), value);
        // The engine's seed holds the last result, reinterpreted as unsigned.
        EXPECT_EQ(static_cast<int32_t>(engine.ctx()->randomSeed), value);
    }
}

TEST(NoiseRandom, SeedSurvivesARestartOfTheEngine) {
    TestEngine engine(1, 0, kRate);
    int32_t white = engine.Create(kTypeWhiteNoise);
    engine.Set(white, kPortAmplitude, 1.0);
    engine.Probe(white);
    engine.Start(white);
    std::vector<float> first = engine.Render(1);
    ASSERT_EQ(Sivo_Stop(engine.ctx()), 0);
    // Restarting does not reset the seed, so the second tick continues the sequence as if both
    // ticks were one render.
    ASSERT_EQ(Sivo_StartDevices(engine.ctx(), SIVO_FLAG_NO_DEVICE, kRate, -1, 0, -1, 1), 0);
    std::vector<float> second = engine.Render(1);
    first.insert(first.end(), second.begin(), second.end());
    RefRandom rng;
    std::vector<std::vector<float>> expected = ModelPatch({{kTypeWhiteNoise, 1.0f}}, 2, rng);
    ExpectSameFrames(first, expected[0]);
}

// ---- WhiteNoise ----

TEST(WhiteNoise, FirstValuesFollowTheGenerator) {
    TestEngine engine(1, 0, kRate);
    int32_t white = engine.Create(kTypeWhiteNoise);
    engine.Set(white, kPortAmplitude, 1.0);
    engine.Probe(white);
    engine.Start(white);
    std::vector<float> frames = engine.Render(1);
    EXPECT_FLOAT_EQ(frames[0], 0.42264980f);
    EXPECT_FLOAT_EQ(frames[1], -0.77004570f);
    EXPECT_FLOAT_EQ(frames[2], -0.08553343f);
    EXPECT_FLOAT_EQ(frames[3], -0.07033604f);
    RefRandom rng;
    ExpectSameFrames(frames, ModelPatch({{kTypeWhiteNoise, 1.0f}}, 1, rng)[0]);
}

TEST(WhiteNoise, ZeroAmplitudeStillAdvancesTheGenerator) {
    // The silent unit runs first in each block, so the audible one hears draws 8 to 15.
    const std::vector<NoiseSetup> setups = {{kTypeWhiteNoise, 0.0f}, {kTypeWhiteNoise, 1.0f}};
    TestEngine engine(2, 0, kRate);
    BuildPatch(engine, setups);
    std::vector<float> frames = engine.Render(3);
    for (float silent : engine.Channel(frames, 0)) {
        // A negative draw times 0 gives -0, but the probe's add makes it +0, so every frame's bits
        // are 0.
        ASSERT_EQ(FloatBits(silent), 0u);
    }
    RefRandom rng;
    ExpectSameFrames(engine.Channel(frames, 1), ModelPatch(setups, 3, rng)[1]);
    // Two units, three ticks, 64 draws each per tick.
    EXPECT_EQ(rng.draws(), 2 * 3 * kFramesPerTick);
    EXPECT_EQ(engine.ctx()->randomSeed, rng.seed());
    RefRandom ninth;
    for (int32_t i = 0; i < 8; i++) {
        ninth.Next();
    }
    // The audible unit's first frame comes from the ninth draw, the first one after the silent
    // unit's block.
    EXPECT_EQ(FloatBits(engine.Channel(frames, 1)[0]), FloatBits(UnitValue(ninth.Next())));
}

// ---- RedNoise ----

struct RedCase {
    const char *what;
    float frequency;
    float phase;
    float amplitude;
};

// Cases span clamping above the rate, negative frequency and phases that start mid-ramp or before
// it.
const RedCase kRedCases[] = {
    {"default 440 Hz", 440.0f, 0.0f, kAmplitude},
    {"a few values per block", 15000.0f, 0.0f, 0.5f},
    {"negative frequency steps forward", -3000.0f, 0.0f, kAmplitude},
    {"start near the end of a ramp", 1000.0f, 0.9f, 1.0f},
    {"negative phase delays the first value", 5000.0f, -0.75f, 1.0f},
    {"above the frame rate steps by one", 100000.0f, 0.0f, 0.25f},
};

TEST(RedNoise, MatchesReferenceModel) {
    for (const RedCase &c : kRedCases) {
        SCOPED_TRACE(c.what);
        ExpectPatchMatchesModel({{kTypeRedNoise, c.amplitude, c.frequency, c.phase}}, 8);
    }
}

TEST(RedNoise, PhasePortFollowsTheRamp) {
    TestEngine engine(1, 0, kRate);
    int32_t red = BuildPatch(engine, {{kTypeRedNoise, 1.0f, 3000.0f}})[0];
    engine.Render(5);
    RefRed model(3000.0f, 1.0f, 0.0f, kRate);
    RefRandom rng;
    for (int32_t i = 0; i < 5 * kFramesPerTick; i++) {
        model.Frame(rng);
    }
    // The phase port matches the model's phase bit for bit after 320 frames.
    EXPECT_EQ(FloatBits(static_cast<float>(engine.Get(red, kPortPhase))), FloatBits(model.phase()));
}

TEST(RedNoise, ZeroFrequencyHoldsAndDrawsNothing) {
    {
        SCOPED_TRACE("new unit");
        TestEngine engine(1, 0, kRate);
        BuildPatch(engine, {{kTypeRedNoise, 1.0f, 0.0f}});
        for (float frame : engine.Render(3)) {
            ASSERT_EQ(FloatBits(frame), 0u);
        }
        // Seed 0 shows that not a single draw was made.
        EXPECT_EQ(engine.ctx()->randomSeed, 0u);
    }
    {
        SCOPED_TRACE("after running");
        TestEngine engine(1, 0, kRate);
        int32_t red = BuildPatch(engine, {{kTypeRedNoise, 1.0f, 2000.0f}})[0];
        std::vector<float> running = engine.Render(2);
        uint32_t seed = engine.ctx()->randomSeed;
        ASSERT_NE(seed, 0u);
        engine.Set(red, kPortFrequency, 0.0);
        for (float frame : engine.Render(3)) {
            // The output holds the last frame rendered before the frequency was set to 0.
            ASSERT_EQ(FloatBits(frame), FloatBits(running.back()));
        }
        EXPECT_EQ(engine.ctx()->randomSeed, seed);
    }
}

TEST(RedNoise, AtTheFrameRateDrawsEveryFrameAfterTheFirst) {
    const double rates[] = {44100.0, 48000.0, 22050.0};
    for (double rate : rates) {
        for (double factor : {1.0, -1.0}) {
            float frequency = static_cast<float>(rate * factor);
            SCOPED_TRACE(frequency);
            TestEngine engine(1, 0, rate);
            BuildPatch(engine, {{kTypeRedNoise, 1.0f, frequency}});
            std::vector<float> frames = engine.Render(2);
            // The first frame lands exactly on phase 1: nothing drawn, output 0.
            EXPECT_EQ(FloatBits(frames[0]), 0u);
            RefRandom draws;
            // The second frame reaches phase 2, wraps to 1 and draws. The output is then next * 1,
            // exactly the first draw.
            EXPECT_EQ(FloatBits(frames[1]), FloatBits(UnitValue(draws.Next())));
            for (size_t i = 2; i < frames.size(); i++) {
                // Later frames are compared only to within 2.5e-7.
                ASSERT_NEAR(frames[i], UnitValue(draws.Next()), 2.5e-7) << "frame " << i;
            }
            // 128 frames take 127 draws, since the first frame drew nothing.
            EXPECT_EQ(draws.draws(), 2 * kFramesPerTick - 1);
            EXPECT_EQ(engine.ctx()->randomSeed, draws.seed());
            RefRandom rng;
            ExpectSameFrames(frames, ModelPatch({{kTypeRedNoise, 1.0f, frequency}}, 2, rng, rate)[0]);
        }
    }
}

// ---- PinkNoise ----

TEST(PinkNoise, FirstFrameSumsRowZeroAndWhite) {
    TestEngine engine(1, 0, kRate);
    BuildPatch(engine, {{kTypePinkNoise, kAmplitude}});
    std::vector<float> frames = engine.Render(1);
    // Row 0 takes the first result and the white value the second, each
    // shifted right arithmetically by 8 (rounding toward minus infinity).
    const int32_t row0 = 907633515 >> 8;
    const int32_t white = -1653660526 >> 8;
    ASSERT_EQ(row0, 3545443);
    ASSERT_EQ(white, -6459612);
    // The model's arithmetic, written out for the first frame: sum of row 0 and white, times the
    // scalar and the amplitude.
    float expected = static_cast<float>(row0 + white) * FloatFromBits(0x31F0F0F1) * kAmplitude;
    EXPECT_EQ(FloatBits(frames[0]), FloatBits(expected));
    // The scalar's bits equal 1 / (17 * 2^23) in float.
    EXPECT_EQ(FloatFromBits(0x31F0F0F1), 1.0f / (17.0f * 8388608.0f));
}

TEST(PinkNoise, MatchesReferenceAcrossCounterWrap) {
    // 1100 ticks pass frame 65535, where the counter wraps to 0 and only the
    // white value is drawn.
    constexpr int32_t kTicks = 1100;
    const std::vector<NoiseSetup> setups = {{kTypePinkNoise, 0.75f}};
    ExpectPatchMatchesModel(setups, kTicks);
    RefRandom rng;
    ModelPatch(setups, kTicks, rng);
    // 1100 * 64 = 70400 frames, two draws each, less one for the single frame at counter 0.
    EXPECT_EQ(rng.draws(), 2 * kTicks * kFramesPerTick - 1);
}

TEST(PinkNoise, StaysWithinUnitRange) {
    TestEngine engine(1, 0, kRate);
    BuildPatch(engine, {{kTypePinkNoise, 1.0f}});
    // 200 ticks of full-amplitude pink noise must stay in [-1, 1).
    for (float frame : engine.Render(200)) {
        ASSERT_GE(frame, -1.0f);
        ASSERT_LT(frame, 1.0f);
    }
}

// ---- Several units on one generator ----

struct SharedCase {
    const char *what;
    std::vector<NoiseSetup> setups;  // in start order
};

TEST(NoiseUnits, ShareOneSequenceInRunOrder) {
    // In the priority case, the pink unit at priority 2 takes its block of draws before the white
    // unit at 0, though it was started second.
    const SharedCase cases[] = {
        {"two white units alternate by block", {{kTypeWhiteNoise, 1.0f}, {kTypeWhiteNoise, 0.5f}}},
        {"pink takes two draws per frame", {{kTypeWhiteNoise, 1.0f}, {kTypePinkNoise, 1.0f}}},
        {"pink first", {{kTypePinkNoise, 1.0f}, {kTypeWhiteNoise, 1.0f}}},
        {"higher priority runs first though started later",
         {{kTypeWhiteNoise, 1.0f, 0.0f, 0.0f, 0}, {kTypePinkNoise, 1.0f, 0.0f, 0.0f, 2}}},
        {"red draws only when its ramp ends",
         {{kTypeRedNoise, 1.0f, 9000.0f}, {kTypeWhiteNoise, 1.0f}, {kTypePinkNoise, 0.5f}}},
    };
    for (const SharedCase &c : cases) {
        SCOPED_TRACE(c.what);
        ExpectPatchMatchesModel(c.setups, 6);
    }
}

// ---- Ports ----

struct DefaultCase {
    const char *what;
    uint32_t typeID;
    uint32_t portID;
    double value;
};

TEST(NoiseUnits, PortsHaveTheirDefaults) {
    const DefaultCase cases[] = {
        {"white amplitude", kTypeWhiteNoise, kPortAmplitude, 32767.0 / 32768.0},
        {"pink amplitude", kTypePinkNoise, kPortAmplitude, 32767.0 / 32768.0},
        {"red amplitude", kTypeRedNoise, kPortAmplitude, 32767.0 / 32768.0},
        {"red frequency", kTypeRedNoise, kPortFrequency, 440.0},
        {"red phase", kTypeRedNoise, kPortPhase, 0.0},
        {"white output", kTypeWhiteNoise, kPortOutput, 0.0},
    };
    TestEngine engine(1, 0, kRate);
    for (const DefaultCase &c : cases) {
        SCOPED_TRACE(c.what);
        int32_t unit = engine.Create(c.typeID);
        EXPECT_EQ(engine.Get(unit, c.portID), c.value);
        EXPECT_EQ(Sivo_GetNumParts(engine.ctx(), unit, c.portID), 1);
        // Setting the output port returns -99; this is checked once per created unit.
        EXPECT_EQ(Sivo_SetPort(engine.ctx(), unit, kPortOutput, 0, 0.5), -99);
        // kPortWidth returns -87 from Sivo_GetNumParts on each of these unit types.
        EXPECT_EQ(Sivo_GetNumParts(engine.ctx(), unit, kPortWidth), -87);
    }
}

TEST(RedNoise, PhaseIsClippedToSignedRange) {
    TestEngine engine(1, 0, kRate);
    int32_t red = engine.Create(kTypeRedNoise);
    engine.Set(red, kPortPhase, 3.0);
    engine.Render(1);
    // A phase of 3 reads back as 1 after a render.
    EXPECT_EQ(engine.Get(red, kPortPhase), 1.0);
}

}  // namespace
