// Basic oscillators: waveforms computed directly from a phase accumulator
// (sine by a Taylor polynomial, sawtooth, differentiated-parabola sawtooth,
// square, triangle, pulse, impulse), and MassSpring, a driven resonator.
// All share the record layout frequency, amplitude, phase, output; the pulse
// adds a width input, and MassSpring has its own ports.
#include <cmath>
#include <cstddef>

#include "unitgens/loaders.h"
#include "unitgens/phase.h"
#include "unitgens/vector.h"
#include "unitgens/voices.h"
#include "units/port_ids.h"

namespace {

struct OscillatorUnit {
    Unit unit;
    InputPart frequency;
    InputPart amplitude;
    VariablePart phase;
    OutputPart output;
};

struct DpwUnit {
    Unit unit;
    InputPart frequency;
    InputPart amplitude;
    VariablePart phase;
    OutputPart output;
    float square1; /* squared phase of the previous frame */
    float square2; /* squared phase of the frame before it */
};

struct PulseUnit {
    Unit unit;
    InputPart frequency;
    InputPart amplitude;
    VariablePart phase;
    InputPart width;
    OutputPart output;
};

struct MassSpringUnit {
    Unit unit;
    InputPart input;
    InputPart stiffness;
    InputPart damping;
    InputPart amplitude;
    OutputPart output;
    float position;
    float velocity;
};

// ---- Port tables and descriptors, in registration order of the file ----

template <typename Record>
constexpr PortInfo kFrequencyRow(uint8_t signalType) {
    return PortRow(kPortFrequency, kKindInput, signalType, offsetof(Record, frequency), 1, 440.0f, kApplyAtCreation);
}

const PortInfo kOscillatorPorts[] = {
    kFrequencyRow<OscillatorUnit>(SIVO_SIGNAL_FREQUENCY),
    PortRow(kPortAmplitude, kKindInput, SIVO_SIGNAL_RAW, offsetof(OscillatorUnit, amplitude), 1, kDefaultAmplitude,
            kApplyAtCreation),
    PortRow(kPortPhase, kKindVariable, SIVO_SIGNAL_SIGNED, offsetof(OscillatorUnit, phase)),
    PortRow(kPortOutput, kKindOutput, SIVO_SIGNAL_RAW, offsetof(OscillatorUnit, output)),
};

// The impulse takes its frequency raw.
const PortInfo kImpulsePorts[] = {
    kFrequencyRow<OscillatorUnit>(SIVO_SIGNAL_RAW),
    PortRow(kPortAmplitude, kKindInput, SIVO_SIGNAL_RAW, offsetof(OscillatorUnit, amplitude), 1, kDefaultAmplitude,
            kApplyAtCreation),
    PortRow(kPortPhase, kKindVariable, SIVO_SIGNAL_SIGNED, offsetof(OscillatorUnit, phase)),
    PortRow(kPortOutput, kKindOutput, SIVO_SIGNAL_RAW, offsetof(OscillatorUnit, output)),
};

// The triangle starts at phase -0.5, a rising zero crossing.
const PortInfo kTrianglePorts[] = {
    kFrequencyRow<OscillatorUnit>(SIVO_SIGNAL_FREQUENCY),
    PortRow(kPortAmplitude, kKindInput, SIVO_SIGNAL_RAW, offsetof(OscillatorUnit, amplitude), 1, kDefaultAmplitude,
            kApplyAtCreation),
    PortRow(kPortPhase, kKindVariable, SIVO_SIGNAL_SIGNED, offsetof(OscillatorUnit, phase), 1, -0.5f, kApplyAtCreation),
    PortRow(kPortOutput, kKindOutput, SIVO_SIGNAL_RAW, offsetof(OscillatorUnit, output)),
};

const PortInfo kDpwPorts[] = {
    kFrequencyRow<DpwUnit>(SIVO_SIGNAL_FREQUENCY),
    PortRow(kPortAmplitude, kKindInput, SIVO_SIGNAL_RAW, offsetof(DpwUnit, amplitude), 1, kDefaultAmplitude,
            kApplyAtCreation),
    PortRow(kPortPhase, kKindVariable, SIVO_SIGNAL_SIGNED, offsetof(DpwUnit, phase)),
    PortRow(kPortOutput, kKindOutput, SIVO_SIGNAL_RAW, offsetof(DpwUnit, output)),
};

const PortInfo kPulsePorts[] = {
    kFrequencyRow<PulseUnit>(SIVO_SIGNAL_FREQUENCY),
    PortRow(kPortAmplitude, kKindInput, SIVO_SIGNAL_RAW, offsetof(PulseUnit, amplitude), 1, kDefaultAmplitude,
            kApplyAtCreation),
    PortRow(kPortPhase, kKindVariable, SIVO_SIGNAL_SIGNED, offsetof(PulseUnit, phase)),
    PortRow(kPortWidth, kKindInput, SIVO_SIGNAL_SIGNED, offsetof(PulseUnit, width)),
    PortRow(kPortOutput, kKindOutput, SIVO_SIGNAL_RAW, offsetof(PulseUnit, output)),
};

const PortInfo kMassSpringPorts[] = {
    PortRow(kPortInput, kKindInput, SIVO_SIGNAL_RAW, offsetof(MassSpringUnit, input)),
    PortRow(kPortStiffness, kKindInput, SIVO_SIGNAL_RAW, offsetof(MassSpringUnit, stiffness)),
    PortRow(kPortDamping, kKindInput, SIVO_SIGNAL_RAW, offsetof(MassSpringUnit, damping)),
    PortRow(kPortAmplitude, kKindInput, SIVO_SIGNAL_RAW, offsetof(MassSpringUnit, amplitude), 1, kDefaultAmplitude,
            kApplyAtCreation),
    PortRow(kPortOutput, kKindOutput, SIVO_SIGNAL_RAW, offsetof(MassSpringUnit, output)),
};

void SineOscTaylor(SivoContext *ctx, Unit *unit);
void SawtoothFunction(SivoContext *ctx, Unit *unit);
void SawtoothDpwFunction(SivoContext *ctx, Unit *unit);
void SquareFunction(SivoContext *ctx, Unit *unit);
void TriangleFunction(SivoContext *ctx, Unit *unit);
void PulseFunction(SivoContext *ctx, Unit *unit);
void ImpulseFunction(SivoContext *ctx, Unit *unit);
void MassSpringFunction(SivoContext *ctx, Unit *unit);
int32_t SineGroup(SivoContext *ctx, Unit *const *order, int32_t index, int32_t count);
int32_t SawtoothGroup(SivoContext *ctx, Unit *const *order, int32_t index, int32_t count);
int32_t SquareGroup(SivoContext *ctx, Unit *const *order, int32_t index, int32_t count);
int32_t TriangleGroup(SivoContext *ctx, Unit *const *order, int32_t index, int32_t count);
int32_t ImpulseGroup(SivoContext *ctx, Unit *const *order, int32_t index, int32_t count);
int32_t PulseGroup(SivoContext *ctx, Unit *const *order, int32_t index, int32_t count);
int32_t SawtoothDpwGroup(SivoContext *ctx, Unit *const *order, int32_t index, int32_t count);

UnitInfo sSineInfo = MakeUnitInfo(kTypeSineOscillator, sizeof(OscillatorUnit), kOscillatorPorts, SineOscTaylor, nullptr,
                                  nullptr, SineGroup);
UnitInfo sSawtoothInfo = MakeUnitInfo(kTypeSawtoothOscillator, sizeof(OscillatorUnit), kOscillatorPorts,
                                      SawtoothFunction, nullptr, nullptr, SawtoothGroup);
UnitInfo sSawtoothDpwInfo = MakeUnitInfo(kTypeSawtoothOscillatorDPW, sizeof(DpwUnit), kDpwPorts, SawtoothDpwFunction,
                                         nullptr, nullptr, SawtoothDpwGroup);
UnitInfo sSquareInfo = MakeUnitInfo(kTypeSquareOscillator, sizeof(OscillatorUnit), kOscillatorPorts, SquareFunction,
                                    nullptr, nullptr, SquareGroup);
UnitInfo sTriangleInfo = MakeUnitInfo(kTypeTriangleOscillator, sizeof(OscillatorUnit), kTrianglePorts, TriangleFunction,
                                      nullptr, nullptr, TriangleGroup);
UnitInfo sPulseInfo =
    MakeUnitInfo(kTypePulseOscillator, sizeof(PulseUnit), kPulsePorts, PulseFunction, nullptr, nullptr, PulseGroup);
UnitInfo sImpulseInfo = MakeUnitInfo(kTypeImpulseOscillator, sizeof(OscillatorUnit), kImpulsePorts, ImpulseFunction,
                                     nullptr, nullptr, ImpulseGroup);
UnitInfo sMassSpringInfo = MakeUnitInfo(kTypeMassSpring, sizeof(MassSpringUnit), kMassSpringPorts, MassSpringFunction);

// ---- Unit functions ----

// Taylor coefficients of sin(y)/y, highest power first.
constexpr double kInvFact3 = 1.0 / 6.0;
constexpr double kInvFact5 = 1.0 / 120.0;
constexpr double kInvFact7 = 1.0 / 5040.0;
constexpr double kInvFact9 = 1.0 / 362880.0;
constexpr double kInvFact11 = 1.0 / 39916800.0;
constexpr double kPiFromFloat = static_cast<double>(3.14159265358979323846f);

// sin(pi * p) for p in [-1, +1): folded into [-0.5, +0.5], then a polynomial.
inline double SineOfPhase(double p) {
    double x = p;
    if (p > 0.5) {
        x = 1.0 - p;
    } else if (p < -0.5) {
        x = -1.0 - p;
    }
    double y = x * kPiFromFloat;
    double z = y * y;
    double poly = ((((-kInvFact11 * z + kInvFact9) * z - kInvFact7) * z + kInvFact5) * z - kInvFact3) * z + 1.0;
    return y * poly;
}

// The scalar form, frame by frame: the reference the vector paths reproduce bit for bit.
void SineReference(SivoContext *ctx, Unit *unit) {
    OscillatorUnit *osc = reinterpret_cast<OscillatorUnit *>(unit);
    const float *frequency = InputValues(osc->frequency);
    const float *amplitude = InputValues(osc->amplitude);
    float *output = osc->output.values;
    const float phaseScale = ctx->phaseScale;
    double phase = osc->phase.value;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        float increment = ClampPhaseIncrement(frequency[i] * phaseScale);
        bool wrapped;
        phase = WrapPhase(phase + static_cast<double>(increment), wrapped);
        output[i] = static_cast<float>(SineOfPhase(phase) * static_cast<double>(amplitude[i]));
    }
    osc->phase.value = static_cast<float>(phase);
}

// ---- The same unit functions, 8 frames at a time ----

// The double-precision phase after each frame of the block. The serial
// chain adds one increment per frame and wraps once. When the increment is
// the same for the whole block and the start phase and the increment are 0
// or at least 2^-24 in magnitude, every value of the chain is a multiple of
// 2^-47 below 16 in magnitude: all its sums and wraps are exact, so frame k
// can be computed directly as start + k x increment, wrapped into [-1, 1),
// with the very same bits. The number of wraps, floor((raw + 1) / 2), is
// taken from (start + 1) / 2 + (k / 2) x increment, whose terms and sum are
// exact too and so equal (raw + 1) / 2; computed beside raw rather than
// after it, it keeps the unit's dependency chain short.
constexpr float kExactFrom = 5.9604644775390625e-08f;  // 2^-24
constexpr double kFrame[kFramesPerBlock] = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0};
constexpr double kHalfFrame[kFramesPerBlock] = {0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0};

// Whether a start phase or an increment keeps the chain exact.
inline bool ExactPhaseTerm(float x) { return x == 0.0f || std::fabs(x) >= kExactFrom; }

// Frame k's phase in the exact form: start + k x step, less twice the
// number of wraps taken from halfStart + (k / 2) x step, where halfStart is
// (start + 1) / 2. The start terms and the frame terms may each be scalars
// or lanes; the result has W lanes.
template <int W, typename StartTerm, typename FrameTerm>
SIVO_VEC_INLINE typename vec::Lanes<W>::Doubles DirectPhase(StartTerm start, StartTerm halfStart, StartTerm step,
                                                            FrameTerm k, FrameTerm halfK) {
    return (start + k * step) - 2.0 * vec::FloorSmall<W>(halfStart + halfK * step);
}

template <int W>
SIVO_VEC_INLINE void SinePhases(float start, const float *increments, double *phases) {
    using Doubles = typename vec::Lanes<W>::Doubles;
    const float increment = increments[0];
    const bool exact = vec::Uniform<W>(increments) && ExactPhaseTerm(increment) && ExactPhaseTerm(start) &&
                       start >= -1.0f && start < 1.0f;
    if (exact) {
        const double s = start;
        const double d = increment;
        const double halfStart = (s + 1.0) * 0.5;
#pragma GCC unroll 4
        for (int32_t c = 0; c < kFramesPerBlock; c += W) {
            vec::Store(phases + c, DirectPhase<W>(s, halfStart, d, vec::Load<Doubles>(kFrame + c),
                                                  vec::Load<Doubles>(kHalfFrame + c)));
        }
        return;
    }
    double phase = start;
#pragma GCC unroll 8
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        phase = WrapPhaseOnce(phase + static_cast<double>(increments[i]));
        phases[i] = phase;
    }
}

// SineOfPhase for N vectors of W phases, times the amplitudes, rounded to
// float. The steps of the N polynomials are taken in turn: the same
// operations on each (so the same bits), arranged so that the processor
// works on N of them while each step waits for the one before it.
template <int W, int N>
SIVO_VEC_INLINE void SinesOfPhases(const typename vec::Lanes<W>::Doubles *p,
                                   const typename vec::Lanes<W>::Floats *amplitude,
                                   typename vec::Lanes<W>::Floats *out) {
    using Doubles = typename vec::Lanes<W>::Doubles;
    Doubles y[N];
    Doubles z[N];
    Doubles poly[N];
#pragma GCC unroll 8
    for (int32_t k = 0; k < N; k++) {
        const Doubles x = vec::Select(p[k] > 0.5, 1.0 - p[k], vec::Select(p[k] < -0.5, -1.0 - p[k], p[k]));
        y[k] = x * kPiFromFloat;
        z[k] = y[k] * y[k];
        poly[k] = -kInvFact11 * z[k] + kInvFact9;
    }
#pragma GCC unroll 8
    for (int32_t k = 0; k < N; k++) {
        poly[k] = poly[k] * z[k] - kInvFact7;
    }
#pragma GCC unroll 8
    for (int32_t k = 0; k < N; k++) {
        poly[k] = poly[k] * z[k] + kInvFact5;
    }
#pragma GCC unroll 8
    for (int32_t k = 0; k < N; k++) {
        poly[k] = poly[k] * z[k] - kInvFact3;
    }
#pragma GCC unroll 8
    for (int32_t k = 0; k < N; k++) {
        poly[k] = poly[k] * z[k] + 1.0;
    }
#pragma GCC unroll 8
    for (int32_t k = 0; k < N; k++) {
        out[k] = vec::Narrow<W>((y[k] * poly[k]) * vec::Widen<W>(amplitude[k]));
    }
}

template <int W>
SIVO_VEC_INLINE void SineBlock(SivoContext *ctx, Unit *unit) {
    using Doubles = typename vec::Lanes<W>::Doubles;
    using Floats = typename vec::Lanes<W>::Floats;
    OscillatorUnit *osc = reinterpret_cast<OscillatorUnit *>(unit);
    const float *frequency = InputValues(osc->frequency);
    const float *amplitude = InputValues(osc->amplitude);
    float *output = osc->output.values;
    float increments[kFramesPerBlock];
    double phases[kFramesPerBlock];
    vec::PhaseIncrements<W>(frequency, ctx->phaseScale, increments);
    SinePhases<W>(osc->phase.value, increments, phases);
    constexpr int32_t kVectors = kFramesPerBlock / W;
    Doubles p[kVectors];
    Floats amplitudes[kVectors];
    Floats out[kVectors];
#pragma GCC unroll 4
    for (int32_t k = 0; k < kVectors; k++) {
        p[k] = vec::Load<Doubles>(phases + k * W);
        amplitudes[k] = vec::Load<Floats>(amplitude + k * W);
    }
    SinesOfPhases<W, kVectors>(p, amplitudes, out);
#pragma GCC unroll 4
    for (int32_t k = 0; k < kVectors; k++) {
        vec::Store(output + k * W, out[k]);
    }
    osc->phase.value = static_cast<float>(phases[kFramesPerBlock - 1]);
}

// The single-precision phase chain stays serial: each float sum rounds, so
// only the frame-by-frame order gives the designed bits.
template <int W>
SIVO_VEC_INLINE void SawtoothBlock(SivoContext *ctx, Unit *unit) {
    using Floats = typename vec::Lanes<W>::FloatLanes;
    OscillatorUnit *osc = reinterpret_cast<OscillatorUnit *>(unit);
    const float *frequency = InputValues(osc->frequency);
    const float *amplitude = InputValues(osc->amplitude);
    float *output = osc->output.values;
    float increments[kFramesPerBlock];
    float phases[kFramesPerBlock];
    vec::PhaseIncrements<W>(frequency, ctx->phaseScale, increments);
    float phase = osc->phase.value;
#pragma GCC unroll 8
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        phase = WrapPhaseOnce(phase + increments[i]);
        phases[i] = phase;
    }
    osc->phase.value = phase;
#pragma GCC unroll 4
    for (int32_t c = 0; c < kFramesPerBlock; c += vec::Lanes<W>::kFloatLanes) {
        vec::Store(output + c, vec::Load<Floats>(phases + c) * vec::Load<Floats>(amplitude + c));
    }
}

void SawtoothReference(SivoContext *ctx, Unit *unit);

SIVO_VECTOR_PATHS(Sine, SineOscTaylor)
SIVO_VECTOR_PATHS(Sawtooth, SawtoothFunction)

// ---- Several voices at once, one lane per voice ----

template <int W>
SIVO_VEC_INLINE int32_t SawtoothVoices(SivoContext *ctx, Unit *const *order, int32_t index, int32_t count) {
    using voices::Float8;
    auto kernel = [ctx](voices::VoiceGroup<OscillatorUnit> &group, Float8 *frames) SIVO_VEC_INLINE_LAMBDA {
        Float8 phase = voices::GroupPhases(group);
#pragma GCC unroll 8
        for (int32_t f = 0; f < kFramesPerBlock; f++) {
            phase = voices::WrapPhases<Float8, float>(phase + frames[f]);
            frames[f] = phase;
        }
        voices::StoreGroupPhases(group, phase);
        voices::FinishTimesAmplitude(ctx, group, frames);
        return true;
    };
    return voices::RunVoiceGroup<W, OscillatorUnit>(ctx, order, index, count, kernel);
}

// Whether every lane's phase chain is exact as SinePhases defines it: the
// same increment bits in every frame, and start phases and increments that
// keep every sum and wrap exact.
SIVO_VEC_INLINE bool ExactLanes(voices::Float8 start, const voices::Float8 *increments) {
    using Bits = voices::Int8;
    auto exactTerm = [](voices::Float8 x) {
        const voices::Float8 magnitude = reinterpret_cast<voices::Float8>(reinterpret_cast<Bits>(x) & 0x7FFFFFFF);
        return (x == 0.0f) | (magnitude >= kExactFrom);
    };
    const Bits ok = voices::UniformLanes(increments) & exactTerm(increments[0]) & exactTerm(start) & (start >= -1.0f) &
                    (start < 1.0f);
    return voices::AllLanes(ok);
}

template <int W>
SIVO_VEC_INLINE int32_t SineVoices(SivoContext *ctx, Unit *const *order, int32_t index, int32_t count) {
    using voices::Float8;
    using Doubles = typename vec::Lanes<W>::Doubles;
    using Floats = typename vec::Lanes<W>::Floats;
    static constexpr int32_t kChunks = voices::kGroupVoices / W;
    auto kernel = [ctx](voices::VoiceGroup<OscillatorUnit> &group, const Float8 *increments) SIVO_VEC_INLINE_LAMBDA {
        Float8 amplitudes[kFramesPerBlock];
        voices::LoadFrames(group.amplitude, amplitudes);
        const Float8 start = voices::GroupPhases(group);
        // The voices in chunks of W lanes of double.
        Doubles phase[kChunks];
#pragma GCC unroll 4
        for (int32_t c = 0; c < kChunks; c++) {
            phase[c] = vec::Widen<W>(voices::Chunk<W>(start, c));
        }
        Float8 frames[kFramesPerBlock];
        // The sines of eight vectors of W lanes of double at a time (as many
        // as the registers hold without spilling), each frame's phase for a
        // chunk of voices as `phaseAt(f, c)` gives it, in frame order.
        auto sines = [&amplitudes, &frames](auto phaseAt) SIVO_VEC_INLINE_LAMBDA {
            constexpr int32_t kVectors = 8;
            constexpr int32_t kAtOnce = kVectors / kChunks;
#pragma GCC unroll 2
            for (int32_t f0 = 0; f0 < kFramesPerBlock; f0 += kAtOnce) {
                Doubles p[kVectors];
                Floats amplitude[kVectors];
                Floats output[kVectors];
#pragma GCC unroll 8
                for (int32_t k = 0; k < kVectors; k++) {
                    const int32_t f = f0 + k / kChunks;
                    const int32_t c = k % kChunks;
                    p[k] = phaseAt(f, c);
                    amplitude[k] = voices::Chunk<W>(amplitudes[f], c);
                }
                SinesOfPhases<W, kVectors>(p, amplitude, output);
#pragma GCC unroll 8
                for (int32_t k = 0; k < kAtOnce; k++) {
                    frames[f0 + k] = voices::Join<W>(output + k * kChunks);
                }
            }
        };
        if (ExactLanes(start, increments)) {
            // Each frame's phase directly, as SinePhases computes it, so the
            // frames do not wait for each other.
            Doubles step[kChunks];
            Doubles halfStart[kChunks];
            Doubles last[kChunks];
#pragma GCC unroll 4
            for (int32_t c = 0; c < kChunks; c++) {
                step[c] = vec::Widen<W>(voices::Chunk<W>(increments[0], c));
                halfStart[c] = (phase[c] + 1.0) * 0.5;
            }
            sines([&](int32_t f, int32_t c) SIVO_VEC_INLINE_LAMBDA {
                last[c] = DirectPhase<W>(phase[c], halfStart[c], step[c], kFrame[f], kHalfFrame[f]);
                return last[c];
            });
#pragma GCC unroll 4
            for (int32_t c = 0; c < kChunks; c++) {
                phase[c] = last[c];
            }
        } else {
            // The phases step frame by frame.
            sines([&](int32_t f, int32_t c) SIVO_VEC_INLINE_LAMBDA {
                phase[c] = voices::WrapPhases<Doubles, double>(phase[c] +
                                                               vec::Widen<W>(voices::Chunk<W>(increments[f], c)));
                return phase[c];
            });
        }
        Floats ends[kChunks];
#pragma GCC unroll 4
        for (int32_t c = 0; c < kChunks; c++) {
            ends[c] = vec::Narrow<W>(phase[c]);
        }
        voices::StoreGroupPhases(group, voices::Join<W>(ends));
        voices::Transpose8(frames);
        voices::FinishVoices(ctx, group, frames);
        return true;
    };
    return voices::RunVoiceGroup<W, OscillatorUnit>(ctx, order, index, count, kernel);
}

// The other single-precision oscillators: the same phase chain, and each
// frame's value drawn from the phase, the amplitude, whether the step
// wrapped and, for the types that have one, the width, lane by lane as their
// scalar waveforms draw it.
template <int W, typename Record = OscillatorUnit, typename Waveform>
SIVO_VEC_INLINE int32_t PhaseVoices(SivoContext *ctx, Unit *const *order, int32_t index, int32_t count,
                                    Waveform waveform) {
    using voices::Float8;
    using voices::Int8;
    auto kernel = [ctx, waveform](voices::VoiceGroup<Record> &group, Float8 *frames) SIVO_VEC_INLINE_LAMBDA {
        Float8 amplitudes[kFramesPerBlock];
        Float8 widths[kFramesPerBlock] = {};
        voices::LoadFrames(group.amplitude, amplitudes);
        if constexpr (voices::kHasWidth<Record>) {
            voices::LoadFrames(group.width, widths);
        }
        Float8 phase = voices::GroupPhases(group);
#pragma GCC unroll 8
        for (int32_t f = 0; f < kFramesPerBlock; f++) {
            const Float8 sum = phase + frames[f];
            const Int8 wrapped = (sum >= 1.0f) | (sum < -1.0f);
            phase = voices::WrapPhases<Float8, float>(sum);
            frames[f] = waveform(phase, amplitudes[f], wrapped, widths[f]);
        }
        voices::StoreGroupPhases(group, phase);
        voices::Transpose8(frames);
        voices::FinishVoices(ctx, group, frames);
        return true;
    };
    return voices::RunVoiceGroup<W, Record>(ctx, order, index, count, kernel);
}

template <int W>
SIVO_VEC_INLINE int32_t SquareVoices(SivoContext *ctx, Unit *const *order, int32_t index, int32_t count) {
    using voices::Float8;
    return PhaseVoices<W>(ctx, order, index, count,
                          [](Float8 p, Float8 a, voices::Int8, Float8) { return vec::Select(p >= 0.0f, a, -a); });
}

template <int W>
SIVO_VEC_INLINE int32_t TriangleVoices(SivoContext *ctx, Unit *const *order, int32_t index, int32_t count) {
    using voices::Float8;
    return PhaseVoices<W>(ctx, order, index, count, [](Float8 p, Float8 a, voices::Int8, Float8) {
        const Float8 t = vec::Select(p >= 0.0f, 0.5f - p, p + 0.5f);
        return (t + t) * a;
    });
}

template <int W>
SIVO_VEC_INLINE int32_t ImpulseVoices(SivoContext *ctx, Unit *const *order, int32_t index, int32_t count) {
    using voices::Float8;
    return PhaseVoices<W>(ctx, order, index, count, [](Float8, Float8 a, voices::Int8 wrapped, Float8) {
        return vec::Select(wrapped, a, vec::Splat<Float8>(0.0f));
    });
}

// The pulse: the square's phase chain, each frame's phase compared with the
// voice's width of the frame (a NaN width gives -amplitude, as the scalar
// comparison does).
template <int W>
SIVO_VEC_INLINE int32_t PulseVoices(SivoContext *ctx, Unit *const *order, int32_t index, int32_t count) {
    using voices::Float8;
    return PhaseVoices<W, PulseUnit>(ctx, order, index, count, [](Float8 p, Float8 a, voices::Int8, Float8 width) {
        return vec::Select(p >= width, a, -a);
    });
}

// The differentiated parabola, as SawtoothDpwFunction computes it: each
// voice's squared phases of the two frames before, and its gain drawn from
// the frame's frequency, lane by lane.
template <int W>
SIVO_VEC_INLINE int32_t SawtoothDpwVoices(SivoContext *ctx, Unit *const *order, int32_t index, int32_t count) {
    using voices::Float8;
    auto kernel = [ctx](voices::VoiceGroup<DpwUnit> &group, Float8 *frames) SIVO_VEC_INLINE_LAMBDA {
        Float8 amplitudes[kFramesPerBlock];
        Float8 frequencies[kFramesPerBlock];
        voices::LoadFrames(group.amplitude, amplitudes);
        voices::LoadFrames(group.frequency, frequencies);
        const float scale = static_cast<float>(ctx->frameRate) * 0.125f;
        const Float8 lowGain = vec::Splat<Float8>(scale / 1.0e-7f);
        Float8 phase = voices::GroupPhases(group);
        Float8 square1 = voices::GroupState(group, &DpwUnit::square1);
        Float8 square2 = voices::GroupState(group, &DpwUnit::square2);
#pragma GCC unroll 8
        for (int32_t f = 0; f < kFramesPerBlock; f++) {
            phase = voices::WrapPhases<Float8, float>(phase + frames[f]);
            const Float8 q = phase * phase;
            const Float8 d = q - square2;
            const Float8 magnitude =
                reinterpret_cast<Float8>(reinterpret_cast<voices::Int8>(frequencies[f]) & 0x7FFFFFFF);
            const Float8 gain = vec::Select(magnitude < 1.0e-7f, lowGain, scale / magnitude);
            frames[f] = gain * (d * amplitudes[f]);
            square2 = square1;
            square1 = q;
        }
        voices::StoreGroupPhases(group, phase);
        voices::StoreGroupState(group, &DpwUnit::square1, square1);
        voices::StoreGroupState(group, &DpwUnit::square2, square2);
        voices::Transpose8(frames);
        voices::FinishVoices(ctx, group, frames);
        return true;
    };
    return voices::RunVoiceGroup<W, DpwUnit>(ctx, order, index, count, kernel);
}

SIVO_VOICE_GROUPS(Sawtooth, SawtoothGroup)
SIVO_VOICE_GROUPS(Sine, SineGroup)
SIVO_VOICE_GROUPS(Square, SquareGroup)
SIVO_VOICE_GROUPS(Triangle, TriangleGroup)
SIVO_VOICE_GROUPS(Impulse, ImpulseGroup)
SIVO_VOICE_GROUPS(Pulse, PulseGroup)
SIVO_VOICE_GROUPS(SawtoothDpw, SawtoothDpwGroup)

// The phase step of the single-precision oscillators; `wrapped` reports a correction.
inline float NextPhase(float phase, float frequency, float phaseScale, bool &wrapped) {
    float increment = ClampPhaseIncrement(frequency * phaseScale);
    return WrapPhase(phase + increment, wrapped);
}

// The single-precision oscillators differ only in the value they draw from
// the phase of each frame (and whether the step wrapped it).
template <typename Record, typename Waveform>
void RunOscillator(SivoContext *ctx, Unit *unit, Waveform waveform) {
    Record *osc = reinterpret_cast<Record *>(unit);
    const float *frequency = InputValues(osc->frequency);
    const float *amplitude = InputValues(osc->amplitude);
    float *output = osc->output.values;
    const float phaseScale = ctx->phaseScale;
    float phase = osc->phase.value;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        bool wrapped;
        phase = NextPhase(phase, frequency[i], phaseScale, wrapped);
        output[i] = waveform(phase, amplitude[i], wrapped, i);
    }
    osc->phase.value = phase;
}

void SawtoothReference(SivoContext *ctx, Unit *unit) {
    RunOscillator<OscillatorUnit>(ctx, unit, [](float p, float a, bool, int32_t) { return p * a; });
}

void SawtoothDpwFunction(SivoContext *ctx, Unit *unit) {
    DpwUnit *osc = reinterpret_cast<DpwUnit *>(unit);
    const float *frequency = InputValues(osc->frequency);
    const float *amplitude = InputValues(osc->amplitude);
    float *output = osc->output.values;
    const float rate = static_cast<float>(ctx->frameRate);
    float phase = osc->phase.value;
    float square1 = osc->square1;
    float square2 = osc->square2;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        bool wrapped;
        phase = NextPhase(phase, frequency[i], ctx->phaseScale, wrapped);
        float q = phase * phase;
        float d = q - square2;
        float f = std::fabs(frequency[i]);
        float gain = f < 1.0e-7f ? rate * 0.125f / 1.0e-7f : rate * 0.125f / f;
        output[i] = gain * (d * amplitude[i]);
        square2 = square1;
        square1 = q;
    }
    osc->phase.value = phase;
    osc->square1 = square1;
    osc->square2 = square2;
}

void SquareFunction(SivoContext *ctx, Unit *unit) {
    RunOscillator<OscillatorUnit>(ctx, unit, [](float p, float a, bool, int32_t) { return p >= 0.0f ? a : -a; });
}

void TriangleFunction(SivoContext *ctx, Unit *unit) {
    RunOscillator<OscillatorUnit>(ctx, unit, [](float p, float a, bool, int32_t) {
        float t = p >= 0.0f ? 0.5f - p : p + 0.5f;
        return (t + t) * a;
    });
}

void PulseFunction(SivoContext *ctx, Unit *unit) {
    const float *width = InputValues(reinterpret_cast<PulseUnit *>(unit)->width);
    RunOscillator<PulseUnit>(ctx, unit, [width](float p, float a, bool, int32_t i) { return p >= width[i] ? a : -a; });
}

void ImpulseFunction(SivoContext *ctx, Unit *unit) {
    RunOscillator<OscillatorUnit>(ctx, unit, [](float, float a, bool wrapped, int32_t) { return wrapped ? a : 0.0f; });
}

// The amplitude port exists for the host's sake; the resonator does not read it.
void MassSpringFunction(SivoContext *ctx, Unit *unit) {
    (void)ctx;
    MassSpringUnit *ms = reinterpret_cast<MassSpringUnit *>(unit);
    const float *input = InputValues(ms->input);
    const float *stiffness = InputValues(ms->stiffness);
    const float *damping = InputValues(ms->damping);
    float *output = ms->output.values;
    float position = ms->position;
    float velocity = ms->velocity;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        velocity = (velocity - position * stiffness[i]) * (1.0f - damping[i]) + input[i];
        position = position + velocity;
        output[i] = position;
    }
    ms->position = position;
    ms->velocity = velocity;
}

}  // namespace

UnitInfo *SVU_LoadSineOscillator(void) { return &sSineInfo; }
UnitInfo *SVU_LoadSawtoothOscillator(void) { return &sSawtoothInfo; }
UnitInfo *SVU_LoadSawtoothOscillatorDPW(void) { return &sSawtoothDpwInfo; }
UnitInfo *SVU_LoadSquareOscillator(void) { return &sSquareInfo; }
UnitInfo *SVU_LoadTriangleOscillator(void) { return &sTriangleInfo; }
UnitInfo *SVU_LoadPulseOscillator(void) { return &sPulseInfo; }
UnitInfo *SVU_LoadImpulseOscillator(void) { return &sImpulseInfo; }
UnitInfo *SVU_LoadMassSpring(void) { return &sMassSpringInfo; }
