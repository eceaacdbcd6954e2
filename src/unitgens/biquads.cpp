// Biquad filters: low pass, high pass, band pass, band stop, peaking, low
// shelf and high shelf share one second-order kernel and one record, and
// differ only in how they turn their control ports into the kernel's five
// coefficients. The controls are read once per block, from its first frame,
// and the coefficients are recomputed only when one of them has changed, so
// the trigonometry runs at most once per block and usually not at all.
#include <cmath>
#include <cstddef>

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

void SivoRecalculateLowPass(SivoContext *ctx, Unit *unit);
void SivoRecalculateHighPass(SivoContext *ctx, Unit *unit);
void SivoRecalculateBandPass(SivoContext *ctx, Unit *unit);
void SivoRecalculateBandStop(SivoContext *ctx, Unit *unit);
void SivoRecalculatePeakingEQ(SivoContext *ctx, Unit *unit);
void SivoRecalculateLowShelf(SivoContext *ctx, Unit *unit);
void SivoRecalculateHighShelf(SivoContext *ctx, Unit *unit);

// A new filter starts with the coefficients of its creation defaults.
template <UnitFunction Recalculate>
int32_t SVU_InitUnit(SivoContext *ctx, Unit *unit, int32_t parameter) {
    (void)parameter;
    Recalculate(ctx, unit);
    return SIVO_OK;
}

template <typename Record>
void SivoBiquadFilter(SivoContext *ctx, Unit *unit);

// One block: recalculate if a control changed, then filter.
template <typename Record, UnitFunction Recalculate>
void BiquadFunction(SivoContext *ctx, Unit *unit) {
    Recalculate(ctx, unit);
    SivoBiquadFilter<Record>(ctx, unit);
}

UnitInfo sLowPassInfo = MakeUnitInfo(kTypeFilterLowPass, sizeof(PassBiquad), kPassPorts,
                                     BiquadFunction<PassBiquad, SivoRecalculateLowPass>,
                                     SVU_InitUnit<SivoRecalculateLowPass>);
UnitInfo sHighPassInfo = MakeUnitInfo(kTypeFilterHighPass, sizeof(PassBiquad), kPassPorts,
                                      BiquadFunction<PassBiquad, SivoRecalculateHighPass>,
                                      SVU_InitUnit<SivoRecalculateHighPass>);
UnitInfo sBandPassInfo = MakeUnitInfo(kTypeFilterBandPass, sizeof(PassBiquad), kPassPorts,
                                      BiquadFunction<PassBiquad, SivoRecalculateBandPass>,
                                      SVU_InitUnit<SivoRecalculateBandPass>);
UnitInfo sBandStopInfo = MakeUnitInfo(kTypeFilterBandStop, sizeof(PassBiquad), kPassPorts,
                                      BiquadFunction<PassBiquad, SivoRecalculateBandStop>,
                                      SVU_InitUnit<SivoRecalculateBandStop>);
UnitInfo sPeakingEQInfo = MakeUnitInfo(kTypeFilterPeakingEQ, sizeof(PeakingBiquad), kPeakingPorts,
                                       BiquadFunction<PeakingBiquad, SivoRecalculatePeakingEQ>,
                                       SVU_InitUnit<SivoRecalculatePeakingEQ>);
UnitInfo sLowShelfInfo = MakeUnitInfo(kTypeFilterLowShelf, sizeof(ShelfBiquad), kShelfPorts,
                                      BiquadFunction<ShelfBiquad, SivoRecalculateLowShelf>,
                                      SVU_InitUnit<SivoRecalculateLowShelf>);
UnitInfo sHighShelfInfo = MakeUnitInfo(kTypeFilterHighShelf, sizeof(ShelfBiquad), kShelfPorts,
                                       BiquadFunction<ShelfBiquad, SivoRecalculateHighShelf>,
                                       SVU_InitUnit<SivoRecalculateHighShelf>);

// ---- Coefficients ----

// Controls below this floor (zero, negative values and NaN) are taken as it.
constexpr float kControlFloor = 1.0e-5f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kCeiling = 0.499f;
constexpr float kCeilingOmega = 3.1353097f;  // 0.499 * 2 pi

inline float FirstValue(const InputPart &part) {
    float value = InputValues(part)[0];
    return value >= kControlFloor ? value : kControlFloor;
}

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

// Takes the frequency and Q of this block; false when they are those already in use.
bool TakePassControls(PassBiquad *filter) {
    float frequency = FirstValue(filter->ports.frequency);
    float Q = FirstValue(filter->ports.Q);
    BiquadState &s = filter->state;
    if (frequency == s.lastFrequency && Q == s.lastQ) {
        return false;
    }
    s.lastFrequency = frequency;
    s.lastQ = Q;
    return true;
}

void SivoRecalculateLowPass(SivoContext *ctx, Unit *unit) {
    PassBiquad *filter = reinterpret_cast<PassBiquad *>(unit);
    if (!TakePassControls(filter)) {
        return;
    }
    BiquadState &s = filter->state;
    Angle angle;
    float alpha = SivoBiquadCalcCommon(ctx, &angle, s.lastFrequency, s.lastQ);
    float n = 1.0f / (1.0f + alpha);
    s.a0 = (1.0f - angle.cosine) * 0.5f * n;
    s.a1 = (1.0f - angle.cosine) * n;
    s.a2 = s.a0;
    s.b1 = -2.0f * angle.cosine * n;
    s.b2 = (1.0f - alpha) * n;
}

void SivoRecalculateHighPass(SivoContext *ctx, Unit *unit) {
    PassBiquad *filter = reinterpret_cast<PassBiquad *>(unit);
    if (!TakePassControls(filter)) {
        return;
    }
    BiquadState &s = filter->state;
    Angle angle;
    float alpha = SivoBiquadCalcCommon(ctx, &angle, s.lastFrequency, s.lastQ);
    float n = 1.0f / (1.0f + alpha);
    s.a0 = (1.0f + angle.cosine) * 0.5f * n;
    s.a1 = -(1.0f + angle.cosine) * n;
    s.a2 = s.a0;
    s.b1 = -2.0f * angle.cosine * n;
    s.b2 = (1.0f - alpha) * n;
}

void SivoRecalculateBandPass(SivoContext *ctx, Unit *unit) {
    PassBiquad *filter = reinterpret_cast<PassBiquad *>(unit);
    if (!TakePassControls(filter)) {
        return;
    }
    BiquadState &s = filter->state;
    Angle angle;
    float alpha = SivoBiquadCalcCommon(ctx, &angle, s.lastFrequency, s.lastQ);
    float n = 1.0f / (1.0f + alpha);
    s.a0 = alpha * n;
    s.a1 = 0.0f;
    s.a2 = -alpha * n;
    s.b1 = -2.0f * angle.cosine * n;
    s.b2 = (1.0f - alpha) * n;
}

void SivoRecalculateBandStop(SivoContext *ctx, Unit *unit) {
    PassBiquad *filter = reinterpret_cast<PassBiquad *>(unit);
    if (!TakePassControls(filter)) {
        return;
    }
    BiquadState &s = filter->state;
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
void SivoRecalculatePeakingEQ(SivoContext *ctx, Unit *unit) {
    PeakingBiquad *filter = reinterpret_cast<PeakingBiquad *>(unit);
    float frequency = FirstValue(filter->ports.frequency);
    float Q = FirstValue(filter->ports.Q);
    float gain = FirstValue(filter->ports.gain);
    BiquadState &s = filter->state;
    if (frequency == s.lastFrequency && Q == s.lastQ && gain == s.lastGain) {
        return;
    }
    s.lastFrequency = frequency;
    s.lastQ = Q;
    s.lastGain = gain;
    Angle angle;
    float alpha = SivoBiquadCalcCommon(ctx, &angle, frequency, Q);
    float A = std::sqrt(gain);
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

// Takes the frequency, gain and slope of this block; false when unchanged.
bool TakeShelfControls(SivoContext *ctx, ShelfBiquad *filter, Shelf *shelf) {
    float frequency = FirstValue(filter->ports.frequency);
    float gain = FirstValue(filter->ports.gain);
    float slope = FirstValue(filter->ports.slope);
    BiquadState &s = filter->state;
    if (frequency == s.lastFrequency && gain == s.lastGain && slope == s.lastSlope) {
        return false;
    }
    s.lastFrequency = frequency;
    s.lastGain = gain;
    s.lastSlope = slope;
    float omega = Omega(ctx, frequency);
    float A = std::sqrt(gain);
    // A slope too steep for the gain makes t negative; beta is then 0.
    float t = (gain + 1.0f) / slope - (A - 1.0f) * (A - 1.0f);
    float beta = t >= 0.0f ? std::sqrt(t) : 0.0f;
    shelf->A = A;
    shelf->c = std::cos(omega);
    shelf->k = beta * std::sin(omega);
    return true;
}

void SivoRecalculateLowShelf(SivoContext *ctx, Unit *unit) {
    ShelfBiquad *filter = reinterpret_cast<ShelfBiquad *>(unit);
    Shelf sh;
    if (!TakeShelfControls(ctx, filter, &sh)) {
        return;
    }
    const float A = sh.A;
    const float c = sh.c;
    const float k = sh.k;
    BiquadState &s = filter->state;
    float inverse = 1.0f / ((A + 1.0f) + c * (A - 1.0f) + k);
    s.a0 = A * ((A + 1.0f) - c * (A - 1.0f) + k) * inverse;
    s.a1 = 2.0f * A * ((A - 1.0f) - c * (A + 1.0f)) * inverse;
    s.a2 = A * ((A + 1.0f) - c * (A - 1.0f) - k) * inverse;
    s.b1 = -2.0f * ((A - 1.0f) + c * (A + 1.0f)) * inverse;
    s.b2 = ((A + 1.0f) + c * (A - 1.0f) - k) * inverse;
}

void SivoRecalculateHighShelf(SivoContext *ctx, Unit *unit) {
    ShelfBiquad *filter = reinterpret_cast<ShelfBiquad *>(unit);
    Shelf sh;
    if (!TakeShelfControls(ctx, filter, &sh)) {
        return;
    }
    const float A = sh.A;
    const float c = sh.c;
    const float k = sh.k;
    BiquadState &s = filter->state;
    float inverse = 1.0f / ((A + 1.0f) - c * (A - 1.0f) + k);
    s.a0 = A * ((A + 1.0f) + c * (A - 1.0f) + k) * inverse;
    s.a1 = -2.0f * A * ((A - 1.0f) + c * (A + 1.0f)) * inverse;
    s.a2 = A * ((A + 1.0f) + c * (A - 1.0f) - k) * inverse;
    s.b1 = 2.0f * ((A - 1.0f) - c * (A + 1.0f)) * inverse;
    s.b2 = ((A + 1.0f) - c * (A - 1.0f) - k) * inverse;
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

}  // namespace

UnitInfo *SVU_LoadFilterLowPass(void) { return &sLowPassInfo; }
UnitInfo *SVU_LoadFilterHighPass(void) { return &sHighPassInfo; }
UnitInfo *SVU_LoadFilterBandPass(void) { return &sBandPassInfo; }
UnitInfo *SVU_LoadFilterBandStop(void) { return &sBandStopInfo; }
UnitInfo *SVU_LoadFilterPeakingEQ(void) { return &sPeakingEQInfo; }
UnitInfo *SVU_LoadFilterLowShelf(void) { return &sLowShelfInfo; }
UnitInfo *SVU_LoadFilterHighShelf(void) { return &sHighShelfInfo; }
