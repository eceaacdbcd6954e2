// Biquad filters: low pass, high pass, band pass, band stop, peaking, low
// shelf and high shelf share one second-order kernel and one record, and
// differ only in how they turn their control ports into the kernel's five
// coefficients. The controls are read once per block, from its first frame,
// and the coefficients are recomputed only when one of them has changed, so
// the trigonometry runs at most once per block and usually not at all. On the
// AVX paths, consecutive filters of one type in the run list are computed up
// to 8 at a time (filter_groups.h): each one's coefficients as it computes
// them alone, then the recursions side by side, one lane per filter.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "unitgens/filter_groups.h"
#include "unitgens/loaders.h"
#include "units/port_ids.h"

namespace {

// Pass and stop filters: input, frequency, Q, amplitude, output.
struct PassUnit {
    Unit unit;
    InputPart input;
    InputPart frequency;
    InputPart Q;
    InputPart amplitude;
    OutputPart output;
};

// Peaking: input, frequency, Q, gain, amplitude, output.
struct PeakingUnit {
    Unit unit;
    InputPart input;
    InputPart frequency;
    InputPart Q;
    InputPart gain;
    InputPart amplitude;
    OutputPart output;
};

// Shelves: input, frequency, gain, slope, amplitude, output.
struct ShelfUnit {
    Unit unit;
    InputPart input;
    InputPart frequency;
    InputPart gain;
    InputPart slope;
    InputPart amplitude;
    OutputPart output;
};

// Kernel state and the controls the coefficients were computed for.
struct BiquadState {
    float x1, x2;         /* previous inputs, x1 the most recent */
    float y1, y2;         /* previous outputs before amplitude */
    float a0, a1, a2;     /* feed-forward coefficients */
    float b1, b2;         /* feedback coefficients; the leading one is 1 */
    float lastFrequency;  /* hertz, after the floor */
    float lastQ;
    float lastGain;
    float lastSlope;
};

template <typename Ports>
struct BiquadUnit {
    Ports ports;
    BiquadState state;
};

using PassBiquad = BiquadUnit<PassUnit>;
using PeakingBiquad = BiquadUnit<PeakingUnit>;
using ShelfBiquad = BiquadUnit<ShelfUnit>;

// ---- Port tables and descriptors, in registration order ----

template <typename Record>
constexpr PortInfo kInputRow() {
    return PortRow(kPortInput, kKindInput, SIVO_SIGNAL_RAW, offsetof(Record, ports.input));
}
template <typename Record>
constexpr PortInfo kFrequencyRow() {
    return PortRow(kPortFrequency, kKindInput, SIVO_SIGNAL_RAW, offsetof(Record, ports.frequency), 1, 400.0f,
                   kApplyAtCreation);
}
template <typename Record>
constexpr PortInfo kAmplitudeRow() {
    return PortRow(kPortAmplitude, kKindInput, SIVO_SIGNAL_RAW, offsetof(Record, ports.amplitude), 1, 1.0f,
                   kApplyAtCreation);
}
template <typename Record>
constexpr PortInfo kOutputRow() {
    return PortRow(kPortOutput, kKindOutput, SIVO_SIGNAL_RAW, offsetof(Record, ports.output));
}

const PortInfo kPassPorts[] = {
    kInputRow<PassBiquad>(),
    kFrequencyRow<PassBiquad>(),
    PortRow(kPortQ, kKindInput, SIVO_SIGNAL_RAW, offsetof(PassBiquad, ports.Q), 1, 1.0f, kApplyAtCreation),
    kAmplitudeRow<PassBiquad>(),
    kOutputRow<PassBiquad>(),
};

const PortInfo kPeakingPorts[] = {
    kInputRow<PeakingBiquad>(),
    kFrequencyRow<PeakingBiquad>(),
    PortRow(kPortQ, kKindInput, SIVO_SIGNAL_RAW, offsetof(PeakingBiquad, ports.Q), 1, 1.0f, kApplyAtCreation),
    PortRow(kPortGain, kKindInput, SIVO_SIGNAL_RAW, offsetof(PeakingBiquad, ports.gain), 1, 1.0f, kApplyAtCreation),
    kAmplitudeRow<PeakingBiquad>(),
    kOutputRow<PeakingBiquad>(),
};

const PortInfo kShelfPorts[] = {
    kInputRow<ShelfBiquad>(),
    kFrequencyRow<ShelfBiquad>(),
    PortRow(kPortGain, kKindInput, SIVO_SIGNAL_RAW, offsetof(ShelfBiquad, ports.gain), 1, 1.0f, kApplyAtCreation),
    PortRow(kPortSlope, kKindInput, SIVO_SIGNAL_RAW, offsetof(ShelfBiquad, ports.slope), 1, 1.0f, kApplyAtCreation),
    kAmplitudeRow<ShelfBiquad>(),
    kOutputRow<ShelfBiquad>(),
};

// ---- Coefficients ----

// Controls below this floor (zero, negative values and NaN) are taken as it.
constexpr float kControlFloor = 1.0e-5f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kCeiling = 0.499f;
constexpr float kCeilingOmega = 3.1353097f;  // 0.499 * 2 pi

inline float FloorControl(float value) { return value >= kControlFloor ? value : kControlFloor; }

// The angle of a frequency: at most 0.499 of the frame rate.
inline float Omega(SivoContext *ctx, float frequency) {
    float f = frequency * static_cast<float>(ctx->framePeriod);
    return f >= kCeiling ? kCeilingOmega : f * kTwoPi;
}

struct Angle {
    float cosine;
    float sine;
    float alpha;
};

// The shared angle computation of the pass, stop and peaking filters; returns alpha.
float SivoBiquadCalcCommon(SivoContext *ctx, Angle *angle, float frequency, float Q) {
    float omega = Omega(ctx, frequency);
    angle->cosine = std::cos(omega);
    angle->sine = std::sin(omega);
    angle->alpha = angle->sine / (Q + Q);
    return angle->alpha;
}

// Each coefficient function computes from the controls last taken.

void LowPassCoefficients(SivoContext *ctx, BiquadState &s) {
    Angle angle;
    float alpha = SivoBiquadCalcCommon(ctx, &angle, s.lastFrequency, s.lastQ);
    float n = 1.0f / (1.0f + alpha);
    s.a0 = (1.0f - angle.cosine) * 0.5f * n;
    s.a1 = (1.0f - angle.cosine) * n;
    s.a2 = s.a0;
    s.b1 = -2.0f * angle.cosine * n;
    s.b2 = (1.0f - alpha) * n;
}

void HighPassCoefficients(SivoContext *ctx, BiquadState &s) {
    Angle angle;
    float alpha = SivoBiquadCalcCommon(ctx, &angle, s.lastFrequency, s.lastQ);
    float n = 1.0f / (1.0f + alpha);
    s.a0 = (1.0f + angle.cosine) * 0.5f * n;
    s.a1 = -(1.0f + angle.cosine) * n;
    s.a2 = s.a0;
    s.b1 = -2.0f * angle.cosine * n;
    s.b2 = (1.0f - alpha) * n;
}

void BandPassCoefficients(SivoContext *ctx, BiquadState &s) {
    Angle angle;
    float alpha = SivoBiquadCalcCommon(ctx, &angle, s.lastFrequency, s.lastQ);
    float n = 1.0f / (1.0f + alpha);
    s.a0 = alpha * n;
    s.a1 = 0.0f;
    s.a2 = -alpha * n;
    s.b1 = -2.0f * angle.cosine * n;
    s.b2 = (1.0f - alpha) * n;
}

void BandStopCoefficients(SivoContext *ctx, BiquadState &s) {
    Angle angle;
    float alpha = SivoBiquadCalcCommon(ctx, &angle, s.lastFrequency, s.lastQ);
    float n = 1.0f / (1.0f + alpha);
    s.a0 = n;
    s.a1 = -2.0f * angle.cosine * n;
    s.a2 = n;
    s.b1 = -2.0f * angle.cosine * n;
    s.b2 = (1.0f - alpha) * n;
}

// `gain` is a linear amplitude ratio at the centre frequency; Q sets the bandwidth.
void PeakingEQCoefficients(SivoContext *ctx, BiquadState &s) {
    Angle angle;
    float alpha = SivoBiquadCalcCommon(ctx, &angle, s.lastFrequency, s.lastQ);
    float A = std::sqrt(s.lastGain);
    float u = alpha / A;
    float v = alpha * A;
    float n = 1.0f / (u + 1.0f);
    s.a0 = v * n + n;
    s.a1 = -2.0f * angle.cosine * n;
    s.b1 = s.a1;
    s.a2 = (1.0f - v) * n;
    s.b2 = (1.0f - u) * n;
}

// The shelf terms shared by both shelves.
struct Shelf {
    float A;  /* square root of the gain */
    float c;  /* cosine of the angle */
    float k;  /* beta times the sine of the angle */
};

Shelf ShelfTerms(SivoContext *ctx, const BiquadState &s) {
    float omega = Omega(ctx, s.lastFrequency);
    float A = std::sqrt(s.lastGain);
    // A slope too steep for the gain makes t negative; beta is then 0.
    float t = (s.lastGain + 1.0f) / s.lastSlope - (A - 1.0f) * (A - 1.0f);
    float beta = t >= 0.0f ? std::sqrt(t) : 0.0f;
    Shelf shelf;
    shelf.A = A;
    shelf.c = std::cos(omega);
    shelf.k = beta * std::sin(omega);
    return shelf;
}

void LowShelfCoefficients(SivoContext *ctx, BiquadState &s) {
    const Shelf sh = ShelfTerms(ctx, s);
    const float A = sh.A;
    const float c = sh.c;
    const float k = sh.k;
    float inverse = 1.0f / ((A + 1.0f) + c * (A - 1.0f) + k);
    s.a0 = A * ((A + 1.0f) - c * (A - 1.0f) + k) * inverse;
    s.a1 = 2.0f * A * ((A - 1.0f) - c * (A + 1.0f)) * inverse;
    s.a2 = A * ((A + 1.0f) - c * (A - 1.0f) - k) * inverse;
    s.b1 = -2.0f * ((A - 1.0f) + c * (A + 1.0f)) * inverse;
    s.b2 = ((A + 1.0f) + c * (A - 1.0f) - k) * inverse;
}

void HighShelfCoefficients(SivoContext *ctx, BiquadState &s) {
    const Shelf sh = ShelfTerms(ctx, s);
    const float A = sh.A;
    const float c = sh.c;
    const float k = sh.k;
    float inverse = 1.0f / ((A + 1.0f) - c * (A - 1.0f) + k);
    s.a0 = A * ((A + 1.0f) + c * (A - 1.0f) + k) * inverse;
    s.a1 = -2.0f * A * ((A - 1.0f) + c * (A + 1.0f)) * inverse;
    s.a2 = A * ((A + 1.0f) + c * (A - 1.0f) - k) * inverse;
    s.b1 = 2.0f * ((A - 1.0f) - c * (A + 1.0f)) * inverse;
    s.b2 = ((A + 1.0f) - c * (A - 1.0f) - k) * inverse;
}

// ---- The filter types ----

template <typename Type>
SIVO_VEC_INLINE void BiquadGroup(SivoContext *ctx, const filter_groups::FilterGroup<Type> &group);

// Each type names its record and the input ports a group reads: the signal,
// the controls in the order the coefficients take them, and the amplitude,
// and where in the state the controls last taken are (kLast, as float
// indices). Recalculate takes the controls of a block (their first values,
// floored) and computes the coefficients only when one of them has changed.

constexpr int32_t StateFloat(size_t offset) { return static_cast<int32_t>(offset / sizeof(float)); }

template <void (*Coefficients)(SivoContext *, BiquadState &)>
struct PassType {
    using Record = PassBiquad;
    static constexpr int32_t kControls = 2;
    static constexpr int32_t kInputs = kControls + 2;
    static constexpr size_t kInputOffsets[kInputs] = {offsetof(Record, ports.input), offsetof(Record, ports.frequency),
                                                      offsetof(Record, ports.Q), offsetof(Record, ports.amplitude)};
    static constexpr size_t kOutputOffset = offsetof(Record, ports.output);
    static constexpr int32_t kLast[kControls] = {StateFloat(offsetof(BiquadState, lastFrequency)),
                                                 StateFloat(offsetof(BiquadState, lastQ))};
    static void Recalculate(SivoContext *ctx, BiquadState &s, const float *controls) {
        if (controls[0] == s.lastFrequency && controls[1] == s.lastQ) {
            return;
        }
        s.lastFrequency = controls[0];
        s.lastQ = controls[1];
        Coefficients(ctx, s);
    }
    static SIVO_VEC_INLINE void Compute(SivoContext *ctx, const filter_groups::FilterGroup<PassType> &group) {
        BiquadGroup(ctx, group);
    }
};

struct PeakingType {
    using Record = PeakingBiquad;
    static constexpr int32_t kControls = 3;
    static constexpr int32_t kInputs = kControls + 2;
    static constexpr size_t kInputOffsets[kInputs] = {offsetof(Record, ports.input), offsetof(Record, ports.frequency),
                                                      offsetof(Record, ports.Q), offsetof(Record, ports.gain),
                                                      offsetof(Record, ports.amplitude)};
    static constexpr size_t kOutputOffset = offsetof(Record, ports.output);
    static constexpr int32_t kLast[kControls] = {StateFloat(offsetof(BiquadState, lastFrequency)),
                                                 StateFloat(offsetof(BiquadState, lastQ)),
                                                 StateFloat(offsetof(BiquadState, lastGain))};
    static void Recalculate(SivoContext *ctx, BiquadState &s, const float *controls) {
        if (controls[0] == s.lastFrequency && controls[1] == s.lastQ && controls[2] == s.lastGain) {
            return;
        }
        s.lastFrequency = controls[0];
        s.lastQ = controls[1];
        s.lastGain = controls[2];
        PeakingEQCoefficients(ctx, s);
    }
    static SIVO_VEC_INLINE void Compute(SivoContext *ctx, const filter_groups::FilterGroup<PeakingType> &group) {
        BiquadGroup(ctx, group);
    }
};

template <void (*Coefficients)(SivoContext *, BiquadState &)>
struct ShelfType {
    using Record = ShelfBiquad;
    static constexpr int32_t kControls = 3;
    static constexpr int32_t kInputs = kControls + 2;
    static constexpr size_t kInputOffsets[kInputs] = {offsetof(Record, ports.input), offsetof(Record, ports.frequency),
                                                      offsetof(Record, ports.gain), offsetof(Record, ports.slope),
                                                      offsetof(Record, ports.amplitude)};
    static constexpr size_t kOutputOffset = offsetof(Record, ports.output);
    static constexpr int32_t kLast[kControls] = {StateFloat(offsetof(BiquadState, lastFrequency)),
                                                 StateFloat(offsetof(BiquadState, lastGain)),
                                                 StateFloat(offsetof(BiquadState, lastSlope))};
    static void Recalculate(SivoContext *ctx, BiquadState &s, const float *controls) {
        if (controls[0] == s.lastFrequency && controls[1] == s.lastGain && controls[2] == s.lastSlope) {
            return;
        }
        s.lastFrequency = controls[0];
        s.lastGain = controls[1];
        s.lastSlope = controls[2];
        Coefficients(ctx, s);
    }
    static SIVO_VEC_INLINE void Compute(SivoContext *ctx, const filter_groups::FilterGroup<ShelfType> &group) {
        BiquadGroup(ctx, group);
    }
};

using LowPass = PassType<LowPassCoefficients>;
using HighPass = PassType<HighPassCoefficients>;
using BandPass = PassType<BandPassCoefficients>;
using BandStop = PassType<BandStopCoefficients>;
using LowShelf = ShelfType<LowShelfCoefficients>;
using HighShelf = ShelfType<HighShelfCoefficients>;

// Recalculates a unit's coefficients from its controls, if one has changed.
template <typename Type>
void RecalculateUnit(SivoContext *ctx, Unit *unit) {
    typename Type::Record *filter = reinterpret_cast<typename Type::Record *>(unit);
    float controls[Type::kControls];
    for (int32_t k = 0; k < Type::kControls; k++) {
        controls[k] = FloorControl(InputValues(filter_groups::InputOf<Type>(filter, k + 1))[0]);
    }
    Type::Recalculate(ctx, filter->state, controls);
}

// ---- The kernel ----

// Keeps the recursion off denormal numbers once the input falls silent.
constexpr float kDenormalGuard = 1.0e-26f;

template <typename Record>
void SivoBiquadFilter(SivoContext *ctx, Unit *unit) {
    (void)ctx;
    Record *filter = reinterpret_cast<Record *>(unit);
    BiquadState &s = filter->state;
    const float *input = InputValues(filter->ports.input);
    const float *amplitude = InputValues(filter->ports.amplitude);
    float *output = filter->ports.output.values;
    const float a0 = s.a0, a1 = s.a1, a2 = s.a2, b1 = s.b1, b2 = s.b2;
    float x1 = s.x1, x2 = s.x2, y1 = s.y1, y2 = s.y2;
#pragma GCC unroll 8
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        const float x = input[i];
        float y = a1 * x1;
        y += a0 * x;
        y += a2 * x2;
        y -= b1 * y1;
        y -= b2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        output[i] = y * amplitude[i];
    }
    s.x1 = x1;
    s.x2 = x2;
    s.y1 = y1 + kDenormalGuard;
    s.y2 = y2 - kDenormalGuard;
}

// The first eight floats of the state, loaded and stored as one row per
// lane, and the eight from a1 to lastSlope, loaded the same way.
static_assert(offsetof(BiquadState, b1) == 7 * sizeof(float), "x1 .. b1 are the state's first eight floats");
static_assert(offsetof(BiquadState, lastSlope) == 12 * sizeof(float) && sizeof(BiquadState) == 13 * sizeof(float),
              "a1 .. lastSlope are the state's floats 5 to 12");
constexpr int32_t kTailStart = 5;

// Each lane's floats a1 .. lastSlope, one vector per float.
template <typename Type>
SIVO_VEC_INLINE void LoadStateTails(const filter_groups::FilterGroup<Type> &group, filter_groups::Float8 *tails) {
#pragma GCC unroll 8
    for (int32_t v = 0; v < filter_groups::kLanes; v++) {
        tails[v] = vec::Load<filter_groups::Float8>(reinterpret_cast<const float *>(&group.filter[v]->state) +
                                                    kTailStart);
    }
    voices::Transpose8(tails);
}

// Each lane's x1, x2, y1 and y2, the state's first four floats, stored
// from one vector each: the lanes 0 to 3 come out of the low halves of four
// rows of four floats, the lanes 4 to 7 out of their high halves.
template <typename Type>
SIVO_VEC_INLINE void StoreHistories(const filter_groups::FilterGroup<Type> &group, filter_groups::Float8 x1,
                                    filter_groups::Float8 x2, filter_groups::Float8 y1, filter_groups::Float8 y2) {
    using filter_groups::Float8;
    const Float8 xLow = __builtin_shufflevector(x1, x2, 0, 8, 1, 9, 4, 12, 5, 13);
    const Float8 xHigh = __builtin_shufflevector(x1, x2, 2, 10, 3, 11, 6, 14, 7, 15);
    const Float8 yLow = __builtin_shufflevector(y1, y2, 0, 8, 1, 9, 4, 12, 5, 13);
    const Float8 yHigh = __builtin_shufflevector(y1, y2, 2, 10, 3, 11, 6, 14, 7, 15);
    const Float8 rows[4] = {
        __builtin_shufflevector(xLow, yLow, 0, 1, 8, 9, 4, 5, 12, 13),
        __builtin_shufflevector(xLow, yLow, 2, 3, 10, 11, 6, 7, 14, 15),
        __builtin_shufflevector(xHigh, yHigh, 0, 1, 8, 9, 4, 5, 12, 13),
        __builtin_shufflevector(xHigh, yHigh, 2, 3, 10, 11, 6, 7, 14, 15),
    };
    static_assert(offsetof(BiquadState, y2) == 3 * sizeof(float), "x1, x2, y1, y2 are the state's first floats");
#pragma GCC unroll 4
    for (int32_t v = 0; v < 4; v++) {
        std::memcpy(&group.filter[v]->state, &rows[v], 4 * sizeof(float));
        std::memcpy(&group.filter[v + 4]->state, reinterpret_cast<const char *>(&rows[v]) + 4 * sizeof(float),
                    4 * sizeof(float));
    }
}

// The group kernel: each lane's coefficients as its unit computes them, then
// the recursion of SivoBiquadFilter, 8 lanes at a time. Every control and
// input is read before any output is written.
template <typename Type>
SIVO_VEC_INLINE void BiquadGroup(SivoContext *ctx, const filter_groups::FilterGroup<Type> &group) {
    using filter_groups::Float8;
    using filter_groups::kLanes;
    constexpr int32_t kAmplitude = Type::kControls + 1;
    // The controls of all lanes at once, floored, against those the
    // coefficients were computed for; the lanes where one differs take
    // theirs as the unit does.
    Float8 tails[kLanes];
    LoadStateTails(group, tails);
    Float8 controls[Type::kControls];
    voices::Int8 changed = {};
#pragma GCC unroll 4
    for (int32_t k = 0; k < Type::kControls; k++) {
        const float *const *first = group.input[k + 1];
        const Float8 c = {first[0][0], first[1][0], first[2][0], first[3][0],
                          first[4][0], first[5][0], first[6][0], first[7][0]};
        controls[k] = vec::Select(c >= kControlFloor, c, vec::Splat<Float8>(kControlFloor));
        changed |= controls[k] != tails[Type::kLast[k] - kTailStart];
    }
    // The spare lanes past the group's filters are never taken.
    const voices::Int8 lane = {0, 1, 2, 3, 4, 5, 6, 7};
    changed &= lane < group.count;
    if (!voices::AllLanes(changed == 0)) {
        for (int32_t v = 0; v < group.count; v++) {
            if (changed[v] != 0) {
                float laneControls[Type::kControls];
                for (int32_t k = 0; k < Type::kControls; k++) {
                    laneControls[k] = controls[k][v];
                }
                Type::Recalculate(ctx, group.filter[v]->state, laneControls);
            }
        }
        LoadStateTails(group, tails);
    }
    Float8 state[kLanes];
#pragma GCC unroll 8
    for (int32_t v = 0; v < kLanes; v++) {
        state[v] = vec::Load<Float8>(reinterpret_cast<const float *>(&group.filter[v]->state));
    }
    voices::Transpose8(state);
    const Float8 a0 = state[4], a1 = state[5], a2 = state[6], b1 = state[7];
    const Float8 b2 = tails[StateFloat(offsetof(BiquadState, b2)) - kTailStart];
    Float8 x1 = state[0], x2 = state[1], y1 = state[2], y2 = state[3];
    Float8 frames[kFramesPerBlock];
    filter_groups::LoadInputFrames(group, 0, frames);
#pragma GCC unroll 8
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        const Float8 x = frames[i];
        Float8 y = a1 * x1;
        y += a0 * x;
        y += a2 * x2;
        y -= b1 * y1;
        y -= b2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        frames[i] = y;
    }
    StoreHistories(group, x1, x2, y1 + kDenormalGuard, y2 - kDenormalGuard);
    filter_groups::StoreOutputFramesTimes(group, kAmplitude, frames);
}

// A new filter starts with the coefficients of its creation defaults.
template <typename Type>
int32_t SVU_InitUnit(SivoContext *ctx, Unit *unit, int32_t parameter) {
    (void)parameter;
    RecalculateUnit<Type>(ctx, unit);
    return SIVO_OK;
}

// One block: recalculate if a control changed, then filter.
template <typename Type>
void BiquadFunction(SivoContext *ctx, Unit *unit) {
    RecalculateUnit<Type>(ctx, unit);
    SivoBiquadFilter<typename Type::Record>(ctx, unit);
}

// A descriptor whose group function computes runs of the type's filters side by side.
template <typename Type, size_t N>
constexpr UnitInfo BiquadInfo(uint32_t typeID, const PortInfo (&ports)[N]) {
    return MakeUnitInfo(typeID, sizeof(typename Type::Record), ports, BiquadFunction<Type>, SVU_InitUnit<Type>,
                        nullptr, filter_groups::GroupFunction<Type>);
}

UnitInfo sLowPassInfo = BiquadInfo<LowPass>(kTypeFilterLowPass, kPassPorts);
UnitInfo sHighPassInfo = BiquadInfo<HighPass>(kTypeFilterHighPass, kPassPorts);
UnitInfo sBandPassInfo = BiquadInfo<BandPass>(kTypeFilterBandPass, kPassPorts);
UnitInfo sBandStopInfo = BiquadInfo<BandStop>(kTypeFilterBandStop, kPassPorts);
UnitInfo sPeakingEQInfo = BiquadInfo<PeakingType>(kTypeFilterPeakingEQ, kPeakingPorts);
UnitInfo sLowShelfInfo = BiquadInfo<LowShelf>(kTypeFilterLowShelf, kShelfPorts);
UnitInfo sHighShelfInfo = BiquadInfo<HighShelf>(kTypeFilterHighShelf, kShelfPorts);

}  // namespace

UnitInfo *SVU_LoadFilterLowPass(void) { return &sLowPassInfo; }
UnitInfo *SVU_LoadFilterHighPass(void) { return &sHighPassInfo; }
UnitInfo *SVU_LoadFilterBandPass(void) { return &sBandPassInfo; }
UnitInfo *SVU_LoadFilterBandStop(void) { return &sBandStopInfo; }
UnitInfo *SVU_LoadFilterPeakingEQ(void) { return &sPeakingEQInfo; }
UnitInfo *SVU_LoadFilterLowShelf(void) { return &sLowShelfInfo; }
UnitInfo *SVU_LoadFilterHighShelf(void) { return &sHighShelfInfo; }
