// Noise sources: uniform white noise, red noise (random values joined by
// straight lines) and pink noise (rows of random values summed, each row
// renewed half as often as the one before). All three draw from the
// context's one random generator, so what a unit receives depends on which
// other noise units run and in what order; the draws per frame are fixed
// here so that the shared sequence is consumed the same way in every run.
#include "unitgens/random.h"

#include <bit>
#include <cstddef>

#include "unitgens/loaders.h"
#include "unitgens/vector.h"
#include "units/port_ids.h"

extern "C" int32_t SVU_CalcRandom(SivoContext *ctx) { return StepRandom(ctx->randomSeed); }

namespace {

constexpr int32_t kMaxPinkRows = 30;
constexpr int32_t kPinkRows = 16;

struct WhiteNoiseUnit {
    Unit unit;
    InputPart amplitude;
    OutputPart output;
};

struct RedNoiseUnit {
    Unit unit;
    InputPart frequency;
    InputPart amplitude;
    VariablePart phase;    /* position along the current ramp, 0..1 */
    OutputPart output;
    float previousValue;   /* random value the ramp starts from */
    float nextValue;       /* random value the ramp runs to */
};

struct PinkNoiseUnit {
    Unit unit;
    InputPart amplitude;
    OutputPart output;
    int32_t rows[kMaxPinkRows]; /* signed 24-bit row values; the first numRows are used */
    int32_t runningSum;         /* sum of the used rows */
    int32_t rowCounter;         /* frame counter; its trailing zeros pick the row to renew */
    int32_t counterMask;        /* 2^numRows - 1 */
    float scalar;               /* 1 / ((numRows + 1) * 2^23): maps the sum into [-1, +1) */
};

// ---- Port tables and descriptors, in registration order of the file ----

const PortInfo kWhiteNoisePorts[] = {
    PortRow(kPortAmplitude, kKindInput, SIVO_SIGNAL_RAW, offsetof(WhiteNoiseUnit, amplitude), 1, kDefaultAmplitude,
            kApplyAtCreation),
    PortRow(kPortOutput, kKindOutput, SIVO_SIGNAL_RAW, offsetof(WhiteNoiseUnit, output)),
};

const PortInfo kPinkNoisePorts[] = {
    PortRow(kPortAmplitude, kKindInput, SIVO_SIGNAL_RAW, offsetof(PinkNoiseUnit, amplitude), 1, kDefaultAmplitude,
            kApplyAtCreation),
    PortRow(kPortOutput, kKindOutput, SIVO_SIGNAL_RAW, offsetof(PinkNoiseUnit, output)),
};

const PortInfo kRedNoisePorts[] = {
    PortRow(kPortFrequency, kKindInput, SIVO_SIGNAL_FREQUENCY, offsetof(RedNoiseUnit, frequency), 1, 440.0f,
            kApplyAtCreation),
    PortRow(kPortAmplitude, kKindInput, SIVO_SIGNAL_RAW, offsetof(RedNoiseUnit, amplitude), 1, kDefaultAmplitude,
            kApplyAtCreation),
    PortRow(kPortPhase, kKindVariable, SIVO_SIGNAL_SIGNED, offsetof(RedNoiseUnit, phase)),
    PortRow(kPortOutput, kKindOutput, SIVO_SIGNAL_RAW, offsetof(RedNoiseUnit, output)),
};

void WhiteNoiseFunction(SivoContext *ctx, Unit *unit);
void PinkNoiseFunction(SivoContext *ctx, Unit *unit);
void RedNoiseFunction(SivoContext *ctx, Unit *unit);
int32_t UnitInitialization(SivoContext *ctx, Unit *unit, int32_t argument);

UnitInfo sWhiteNoiseInfo = MakeUnitInfo(kTypeWhiteNoise, sizeof(WhiteNoiseUnit), kWhiteNoisePorts, WhiteNoiseFunction);
UnitInfo sPinkNoiseInfo =
    MakeUnitInfo(kTypePinkNoise, sizeof(PinkNoiseUnit), kPinkNoisePorts, PinkNoiseFunction, UnitInitialization);
UnitInfo sRedNoiseInfo = MakeUnitInfo(kTypeRedNoise, sizeof(RedNoiseUnit), kRedNoisePorts, RedNoiseFunction);

// ---- Shared arithmetic ----

constexpr double kTwoToMinus31 = 1.0 / 2147483648.0;

// A generator result as a float in [-1, +1]: scaled in double, then rounded once.
inline float RandomUnitValue(uint32_t &seed) {
    return static_cast<float>(static_cast<double>(StepRandom(seed)) * kTwoToMinus31);
}

// ---- Pink noise state ----

// Prepares the pink-noise state for `numRows` rows. The count is held to the
// 1..30 rows the record has room for, so a bad count cannot reach past it.
void InitializePinkNoise(PinkNoiseUnit *pink, int32_t numRows) {
    if (numRows < 1) {
        numRows = 1;
    } else if (numRows > kMaxPinkRows) {
        numRows = kMaxPinkRows;
    }
    pink->rowCounter = 0;
    pink->counterMask = static_cast<int32_t>((1u << numRows) - 1u);
    pink->scalar = 1.0f / (static_cast<float>(numRows + 1) * 8388608.0f);
    for (int32_t n = 0; n < numRows; n++) {
        pink->rows[n] = 0;
    }
    pink->runningSum = 0;
}

// One pink value: renew the row picked by the counter's trailing zeros (none
// when the counter wraps to 0), then add a white value for this frame only.
// The sum of numRows + 1 signed 24-bit values cannot overflow 32 bits.
float GeneratePinkNoise(SivoContext *ctx, PinkNoiseUnit *pink) {
    uint32_t &seed = ctx->randomSeed;
    pink->rowCounter = (pink->rowCounter + 1) & pink->counterMask;
    if (pink->rowCounter != 0) {
        int32_t n = std::countr_zero(static_cast<uint32_t>(pink->rowCounter));
        pink->runningSum -= pink->rows[n];
        int32_t r = StepRandom(seed) >> 8;
        pink->runningSum += r;
        pink->rows[n] = r;
    }
    int32_t w = StepRandom(seed) >> 8;
    return static_cast<float>(pink->runningSum + w) * pink->scalar;
}

// Initialization of PinkNoise: 16 rows, covering 16 octaves.
int32_t UnitInitialization(SivoContext *ctx, Unit *unit, int32_t argument) {
    (void)ctx;
    (void)argument;
    InitializePinkNoise(reinterpret_cast<PinkNoiseUnit *>(unit), kPinkRows);
    return 0;
}

// ---- Unit functions ----

void WhiteNoiseReference(SivoContext *ctx, Unit *unit) {
    WhiteNoiseUnit *noise = reinterpret_cast<WhiteNoiseUnit *>(unit);
    const float *amplitude = InputValues(noise->amplitude);
    float *output = noise->output.values;
    uint32_t seed = ctx->randomSeed;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        output[i] = RandomUnitValue(seed) * amplitude[i];
    }
    ctx->randomSeed = seed;
}

// The generator's state k steps on is a^k x seed + c x (a^(k-1) + ... + 1),
// modulo 2^32, so the 8 steps of a block come from the block's first seed
// at once; the integer arithmetic is exact, and the scaling and rounding of
// each lane are those of the scalar step.
struct RandomLeap {
    uint32_t multiplier[kFramesPerBlock];
    uint32_t increment[kFramesPerBlock];
};

constexpr RandomLeap MakeRandomLeap() {
    RandomLeap leap{};
    uint32_t multiplier = 1;
    uint32_t increment = 0;
    for (int32_t k = 0; k < kFramesPerBlock; k++) {
        multiplier = multiplier * kRandomMultiplier;
        increment = increment * kRandomMultiplier + kRandomIncrement;
        leap.multiplier[k] = multiplier;
        leap.increment[k] = increment;
    }
    return leap;
}

constexpr RandomLeap kRandomLeap = MakeRandomLeap();

template <int W>
SIVO_VEC_INLINE void WhiteNoiseBlock(SivoContext *ctx, Unit *unit) {
    using Doubles = typename vec::Lanes<W>::Doubles;
    using Floats = typename vec::Lanes<W>::Floats;
    using Ints = typename vec::Lanes<W>::Ints;
    using Seeds = typename vec::Lanes<W>::Words;
    WhiteNoiseUnit *noise = reinterpret_cast<WhiteNoiseUnit *>(unit);
    const float *amplitude = InputValues(noise->amplitude);
    float *output = noise->output.values;
    const uint32_t seed = ctx->randomSeed;
#pragma GCC unroll 4
    for (int32_t c = 0; c < kFramesPerBlock; c += W) {
        const Seeds seeds =
            vec::Load<Seeds>(kRandomLeap.multiplier + c) * seed + vec::Load<Seeds>(kRandomLeap.increment + c);
        const Doubles value = __builtin_convertvector(reinterpret_cast<Ints>(seeds), Doubles) * kTwoToMinus31;
        vec::Store(output + c, vec::Narrow<W>(value) * vec::Load<Floats>(amplitude + c));
    }
    ctx->randomSeed = seed * kRandomLeap.multiplier[kFramesPerBlock - 1] + kRandomLeap.increment[kFramesPerBlock - 1];
}

SIVO_VECTOR_PATHS(WhiteNoise, WhiteNoiseFunction)

void PinkNoiseFunction(SivoContext *ctx, Unit *unit) {
    PinkNoiseUnit *noise = reinterpret_cast<PinkNoiseUnit *>(unit);
    const float *amplitude = InputValues(noise->amplitude);
    float *output = noise->output.values;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        output[i] = GeneratePinkNoise(ctx, noise) * amplitude[i];
    }
}

// The ramp position runs over [0, 1] and steps by frequency / frameRate, at
// most 1 per frame; each time it passes 1 the ramp moves on to a new value.
void RedNoiseFunction(SivoContext *ctx, Unit *unit) {
    RedNoiseUnit *noise = reinterpret_cast<RedNoiseUnit *>(unit);
    const float *frequency = InputValues(noise->frequency);
    const float *amplitude = InputValues(noise->amplitude);
    float *output = noise->output.values;
    const float framePeriod = static_cast<float>(ctx->framePeriod);
    float phase = noise->phase.value;
    float previousValue = noise->previousValue;
    float nextValue = noise->nextValue;
    uint32_t seed = ctx->randomSeed;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        float increment = framePeriod * frequency[i];
        if (increment < 0.0f) {
            increment = -increment;
        }
        if (increment > 1.0f) {
            increment = 1.0f;
        }
        phase = phase + increment;
        if (phase > 1.0f) {
            previousValue = nextValue;
            phase = phase - 1.0f;
            nextValue = RandomUnitValue(seed);
        }
        output[i] = (phase * (nextValue - previousValue) + previousValue) * amplitude[i];
    }
    noise->phase.value = phase;
    noise->previousValue = previousValue;
    noise->nextValue = nextValue;
    ctx->randomSeed = seed;
}

}  // namespace

UnitInfo *SVU_LoadWhiteNoise(void) { return &sWhiteNoiseInfo; }
UnitInfo *SVU_LoadRedNoise(void) { return &sRedNoiseInfo; }
UnitInfo *SVU_LoadPinkNoise(void) { return &sPinkNoiseInfo; }
