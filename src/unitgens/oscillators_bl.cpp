// Band-limited oscillators: sawtooth, square, pulse, impulse and triangle
// waves whose partials stay below half the frame rate. All of them read one
// band-limited sawtooth from the context's wave tables: the phase step of each
// frame picks a fractional table level, and the value blends the two
// neighbouring tables. Square and pulse are the difference of two sawtooths a
// fraction of a cycle apart; the impulse is the difference of successive
// sawtooth values. The phase accumulator is that of the basic oscillators.
#include "unitgens/saw_tables.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include "unitgens/loaders.h"
#include "unitgens/phase.h"
#include "unitgens/vector.h"
#include "unitgens/voices.h"
#include "units/port_ids.h"

namespace {

// pi as the nearest float, widened where double precision is asked for.
constexpr float kPiFloat = 3.14159265358979323846f;
constexpr double kPiFromFloat = static_cast<double>(kPiFloat);

// ---- The wave tables ----

// Table 0 holds sin(pi * p) over the phase p = l / 512 - 1.
void FillSineTable(float *sine) {
    for (int32_t l = 0; l <= kSawTableSize; l++) {
        double angle = static_cast<double>(l) * (1.0 / 1024.0) * kPiFromFloat * 2.0 - kPiFromFloat;
        sine[l] = static_cast<float>(std::sin(angle));
    }
}

// The first n partials of a rising sawtooth, each weighted 1/h and tapered by
// a squared cosine that is 1 at the fundamental and falls towards 0 past the
// last partial. Partial h is table 0 read at (l * h) modulo 1024, which gives
// the alternating signs of the sawtooth's series without any sine call here.
void AddPartials(float *table, const float *sine, int32_t n) {
    const float theta = kPiFloat / static_cast<float>(2 * n);
    for (int32_t h = 1; h <= n; h++) {
        double c = std::cos(static_cast<double>(theta) * static_cast<double>(h - 1));
        float w = static_cast<float>(c * c / static_cast<double>(h));
        int32_t s = 0;
        for (int32_t l = 0; l <= kSawTableSize; l++) {
            table[l] = table[l] + w * sine[s];
            s += h;
            if (s > kSawTableSize - 1) {
                s -= kSawTableSize;
            }
        }
    }
}

// Scales a table to a peak magnitude of 1.
void Normalize(float *table) {
    float peak = 0.0f;
    for (int32_t l = 0; l <= kSawTableSize; l++) {
        float magnitude = std::fabs(table[l]);
        if (magnitude > peak) {
            peak = magnitude;
        }
    }
    float gain = peak < 1.0e-7f ? 10000000.0f : 1.0f / peak;
    for (int32_t l = 0; l <= kSawTableSize; l++) {
        table[l] = table[l] * gain;
    }
}

// Interpolated read at table position pos. A position outside [0, 1024] (a
// hostile phase, an infinity or a NaN) is held at the nearest end, and the
// last position reads the guard entry alone, so nothing beyond the table is read.
inline float Lookup(const float *table, float pos) {
    if (!(pos >= 0.0f)) {
        pos = 0.0f;
    } else if (pos > static_cast<float>(kSawTableSize)) {
        pos = static_cast<float>(kSawTableSize);
    }
    int32_t i = static_cast<int32_t>(pos);
    if (i >= kSawTableSize) {
        return table[kSawTableSize];
    }
    float fi = pos - static_cast<float>(i);
    return table[i] + fi * (table[i + 1] - table[i]);
}

// ---- Records and descriptors ----

// What the sawtooth reads for one phase step: which branch of the level, the
// tables and the weights. A step repeats from frame to frame as long as the
// frequency holds, so the units work this out only when the step changes.
struct SawPlan {
    enum Kind : int32_t { kFadeToPlain, kBlend, kFadingSine, kSilent } kind;
    const float *a; /* the lower table of the blend, table 7 or table 0 */
    const float *b; /* the upper table of the blend */
    float fraction; /* weight of b in the blend, or of the fading sine */
    float g;        /* weight of table 7 against the plain sawtooth */
};

// A plan as one lane of a voice group reads it: where the groups of four of
// its table start (in floats from the first group), its kind and its weights.
struct SawLane {
    int32_t quads;
    int32_t kind;
    float fraction;
    float g;
};

// The plan of the last phase step used: a set frequency gives the same step
// block after block, and the vector forms keep it in the unit record.
struct SawPlanMemo {
    SawPlan plan;
    SawLane lane;
    uint32_t stepBits; /* bits of the phase step the plan is for */
    bool valid;        /* false in a new record */
};

struct OscillatorBLUnit {
    Unit unit;
    InputPart frequency;
    InputPart amplitude;
    VariablePart phase;
    OutputPart output;
    SawPlanMemo memo;
};

struct PulseBLUnit {
    Unit unit;
    InputPart frequency;
    InputPart amplitude;
    VariablePart phase;
    InputPart width;
    OutputPart output;
    SawPlanMemo memo;
};

struct ImpulseBLUnit {
    Unit unit;
    InputPart frequency;
    InputPart amplitude;
    VariablePart phase;
    OutputPart output;
    float previousSaw; /* sawtooth value of the previous frame */
    SawPlanMemo memo;
};

template <typename Record>
constexpr PortInfo kFrequencyRow() {
    return PortRow(kPortFrequency, kKindInput, SIVO_SIGNAL_FREQUENCY, offsetof(Record, frequency), 1, 440.0f,
                   kApplyAtCreation);
}
template <typename Record>
constexpr PortInfo kAmplitudeRow() {
    return PortRow(kPortAmplitude, kKindInput, SIVO_SIGNAL_RAW, offsetof(Record, amplitude), 1, kDefaultAmplitude,
                   kApplyAtCreation);
}

const PortInfo kOscillatorBLPorts[] = {
    kFrequencyRow<OscillatorBLUnit>(),
    kAmplitudeRow<OscillatorBLUnit>(),
    PortRow(kPortPhase, kKindVariable, SIVO_SIGNAL_SIGNED, offsetof(OscillatorBLUnit, phase)),
    PortRow(kPortOutput, kKindOutput, SIVO_SIGNAL_RAW, offsetof(OscillatorBLUnit, output)),
};

const PortInfo kPulseBLPorts[] = {
    kFrequencyRow<PulseBLUnit>(),
    kAmplitudeRow<PulseBLUnit>(),
    PortRow(kPortPhase, kKindVariable, SIVO_SIGNAL_SIGNED, offsetof(PulseBLUnit, phase)),
    PortRow(kPortWidth, kKindInput, SIVO_SIGNAL_SIGNED, offsetof(PulseBLUnit, width)),
    PortRow(kPortOutput, kKindOutput, SIVO_SIGNAL_RAW, offsetof(PulseBLUnit, output)),
};

const PortInfo kImpulseBLPorts[] = {
    kFrequencyRow<ImpulseBLUnit>(),
    kAmplitudeRow<ImpulseBLUnit>(),
    PortRow(kPortPhase, kKindVariable, SIVO_SIGNAL_SIGNED, offsetof(ImpulseBLUnit, phase)),
    PortRow(kPortOutput, kKindOutput, SIVO_SIGNAL_RAW, offsetof(ImpulseBLUnit, output)),
};

void SawtoothBLFunction(SivoContext *ctx, Unit *unit);
void SquareBLFunction(SivoContext *ctx, Unit *unit);
void PulseBLFunction(SivoContext *ctx, Unit *unit);
void ImpulseBLFunction(SivoContext *ctx, Unit *unit);
void TriangleBLFunction(SivoContext *ctx, Unit *unit);
int32_t SawtoothBLGroup(SivoContext *ctx, Unit *const *order, int32_t index, int32_t count);
int32_t SquareBLGroup(SivoContext *ctx, Unit *const *order, int32_t index, int32_t count);
int32_t PulseBLGroup(SivoContext *ctx, Unit *const *order, int32_t index, int32_t count);
int32_t ImpulseBLGroup(SivoContext *ctx, Unit *const *order, int32_t index, int32_t count);

UnitInfo sSawtoothBLInfo = MakeUnitInfo(kTypeSawtoothOscillatorBL, sizeof(OscillatorBLUnit), kOscillatorBLPorts,
                                        SawtoothBLFunction, nullptr, nullptr, SawtoothBLGroup);
UnitInfo sImpulseBLInfo = MakeUnitInfo(kTypeImpulseOscillatorBL, sizeof(ImpulseBLUnit), kImpulseBLPorts,
                                       ImpulseBLFunction, nullptr, nullptr, ImpulseBLGroup);
UnitInfo sSquareBLInfo = MakeUnitInfo(kTypeSquareOscillatorBL, sizeof(OscillatorBLUnit), kOscillatorBLPorts,
                                      SquareBLFunction, nullptr, nullptr, SquareBLGroup);
UnitInfo sPulseBLInfo = MakeUnitInfo(kTypePulseOscillatorBL, sizeof(PulseBLUnit), kPulseBLPorts, PulseBLFunction,
                                     nullptr, nullptr, PulseBLGroup);
// Has a descriptor but is not registered.
UnitInfo sTriangleBLInfo =
    MakeUnitInfo(kTypeTriangleOscillatorBL, sizeof(OscillatorBLUnit), kOscillatorBLPorts, TriangleBLFunction);

// ---- Unit functions ----

SawPlan PlanSawtooth(const SawTables *sawTables, float inc, float level) {
    float *const *tables = sawTables->tablePointers;
    SawPlan plan{SawPlan::kSilent, nullptr, nullptr, 0.0f, 0.0f};
    // Below level -1 (and for a NaN level) nothing is audible.
    if (!(level >= -1.0f)) {
        return plan;
    }
    // Below the range of table 7 the value fades from table 7 to the plain
    // sawtooth, the phase itself.
    if (level >= 7.0f) {
        plan.kind = SawPlan::kFadeToPlain;
        plan.a = tables[kSawNumTables - 1];
        plan.g = std::fabs(inc) * 256.0f;
        return plan;
    }
    int32_t whole = static_cast<int32_t>(level);
    if (static_cast<float>(whole) > level) {
        whole -= 1;
    }
    plan.fraction = level - static_cast<float>(whole);
    if (whole >= 0) {
        plan.kind = SawPlan::kBlend;
        plan.a = tables[whole];
        plan.b = tables[whole + 1];
    } else {
        // Between a quarter and half of the frame rate: a sine that fades out.
        plan.kind = SawPlan::kFadingSine;
        plan.a = tables[0];
    }
    return plan;
}

inline float EvaluateSawtooth(const SawPlan &plan, float indexScale, float phase) {
    const float pos = indexScale * phase + indexScale;
    switch (plan.kind) {
        case SawPlan::kFadeToPlain: {
            float v = Lookup(plan.a, pos);
            return phase + plan.g * (v - phase);
        }
        case SawPlan::kBlend: {
            float a = Lookup(plan.a, pos);
            float b = Lookup(plan.b, pos);
            return a + plan.fraction * (b - a);
        }
        case SawPlan::kFadingSine:
            return plan.fraction * Lookup(plan.a, pos);
        default:
            return 0.0f;
    }
}

// The plan for phase step `inc`, worked out again only when the step changed.
// A unit's memo also keeps the plan's lane for the voice groups; a memo that
// lives for one call only (`kLane` false) leaves it out.
template <bool kLane = true>
inline const SawPlan &PlanFor(const SawTables *tables, SawPlanMemo &memo, float inc) {
    uint32_t bits;
    std::memcpy(&bits, &inc, sizeof(bits));
    if (!memo.valid || bits != memo.stepBits) {
        memo.plan = PlanSawtooth(tables, inc, SV_SawBL_PhaseIncToLevel(inc));
        if constexpr (kLane) {
            const float *base = tables->tablePointers[0];
            const float *a = memo.plan.a != nullptr ? memo.plan.a : base;
            const int32_t table = static_cast<int32_t>((a - base) / kSawTableStride);
            memo.lane = {table * kSawQuadStride, memo.plan.kind, memo.plan.fraction, memo.plan.g};
        }
        memo.stepBits = bits;
        memo.valid = true;
    }
    return memo.plan;
}

// The scalar forms' plan of the last phase step within one call.
class SawCache {
public:
    explicit SawCache(const SawTables *tables) : tables_(tables) {}
    const SawPlan &For(float inc) { return PlanFor<false>(tables_, memo_, inc); }
    float Saw(const SawPlan &plan, float phase) const { return EvaluateSawtooth(plan, tables_->indexScale, phase); }

private:
    const SawTables *tables_;
    SawPlanMemo memo_{};
};

// Runs the phase accumulator over one block; `waveform` turns the new phase,
// the clamped step and the frame's amplitude into the output value.
template <typename Record, typename Waveform>
void RunBandLimited(SivoContext *ctx, Unit *unit, Waveform waveform) {
    Record *osc = reinterpret_cast<Record *>(unit);
    const float *frequency = InputValues(osc->frequency);
    const float *amplitude = InputValues(osc->amplitude);
    float *output = osc->output.values;
    const float phaseScale = ctx->phaseScale;
    float phase = osc->phase.value;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        float inc = ClampPhaseIncrement(frequency[i] * phaseScale);
        bool wrapped;
        phase = WrapPhase(phase + inc, wrapped);
        output[i] = waveform(phase, inc, amplitude[i], i);
    }
    osc->phase.value = phase;
}

void SawtoothBLReference(SivoContext *ctx, Unit *unit) {
    SawCache cache(&ctx->sawTables);
    RunBandLimited<OscillatorBLUnit>(
        ctx, unit, [&cache](float p, float inc, float a, int32_t) { return cache.Saw(cache.For(inc), p) * a; });
}

// Two sawtooths half a cycle apart.
void SquareBLReference(SivoContext *ctx, Unit *unit) {
    SawCache cache(&ctx->sawTables);
    RunBandLimited<OscillatorBLUnit>(ctx, unit, [&cache](float p, float inc, float a, int32_t) {
        const SawPlan &plan = cache.For(inc);
        float q = p + 1.0f;
        if (q > 1.0f) {
            q -= 2.0f;
        }
        return (0.92f - std::fabs(inc)) * (cache.Saw(plan, p) - cache.Saw(plan, q)) * a;
    });
}

// Two sawtooths a width apart. A connected width may carry any value; it is
// held to [-1, +1] (a NaN counts as -1), the range a set width is clipped to,
// so the second phase stays in [-1, +1] and the output in the range of the
// pulse's widths.
void PulseBLReference(SivoContext *ctx, Unit *unit) {
    SawCache cache(&ctx->sawTables);
    const float *width = InputValues(reinterpret_cast<PulseBLUnit *>(unit)->width);
    RunBandLimited<PulseBLUnit>(ctx, unit, [&cache, width](float p, float inc, float a, int32_t i) {
        float w = width[i];
        if (!(w >= -1.0f)) {
            w = -1.0f;
        } else if (w > 1.0f) {
            w = 1.0f;
        }
        const SawPlan &plan = cache.For(inc);
        float q = p + 1.0f - w;
        if (q > 1.0f) {
            q -= 2.0f;
        }
        return (1.0f - std::fabs(inc)) * ((cache.Saw(plan, p) - cache.Saw(plan, q)) - w) * a;
    });
}

// The fall of the sawtooth from one frame to the next.
void ImpulseBLReference(SivoContext *ctx, Unit *unit) {
    ImpulseBLUnit *osc = reinterpret_cast<ImpulseBLUnit *>(unit);
    SawCache cache(&ctx->sawTables);
    float previous = osc->previousSaw;
    RunBandLimited<ImpulseBLUnit>(ctx, unit, [&cache, &previous](float p, float inc, float a, int32_t) {
        float s = cache.Saw(cache.For(inc), p);
        float value = (previous - s) * 0.5f * a;
        previous = s;
        return value;
    });
    osc->previousSaw = previous;
}

// ---- The same unit functions, 8 frames at a time ----
//
// When the phase step holds for the whole block (a set or slowly changing
// frequency) one plan serves all 8 frames: the phase chain stays serial, as
// its float sums round frame by frame, and the table reads and blends of the
// 8 frames run as vectors, lane by lane the very operations of Lookup and
// EvaluateSawtooth. A step that changes within the block takes the scalar form.

template <int W>
using SawLanes = typename vec::Lanes<W>::FloatLanes;
template <int W>
using SawIndexLanes = typename vec::Lanes<W>::FloatBits;
template <int W>
constexpr int32_t kSawLanes = vec::Lanes<W>::kFloatLanes;

// table[index] for every lane. Scalar loads, put together in registers (a
// vector load of separately stored floats would wait for the stores); on the
// processors measured they beat the AVX2 gather instruction.
template <typename Floats, typename Ints, size_t... K>
SIVO_VEC_INLINE Floats GatherLanesOf(const float *table, Ints index, std::index_sequence<K...>) {
    return Floats{table[index[K]]...};
}
template <int W>
SIVO_VEC_INLINE SawLanes<W> GatherLanes(const float *table, SawIndexLanes<W> index) {
    return GatherLanesOf<SawLanes<W>>(table, index, std::make_index_sequence<kSawLanes<W>>{});
}

// Lookup for the lanes of `pos`.
template <int W>
SIVO_VEC_INLINE SawLanes<W> LookupLanes(const float *table, SawLanes<W> pos) {
    using Floats = SawLanes<W>;
    using Ints = SawIndexLanes<W>;
    constexpr float kLast = static_cast<float>(kSawTableSize);
    pos = vec::Select(pos >= 0.0f, pos, vec::Splat<Floats>(0.0f));
    pos = vec::Select(pos > kLast, vec::Splat<Floats>(kLast), pos);
    const Ints i = __builtin_convertvector(pos, Ints);
    const Floats fi = pos - __builtin_convertvector(i, Floats);
    const Ints atEnd = i >= kSawTableSize;
    const Ints j = vec::Select(atEnd, vec::Splat<Ints>(kSawTableSize - 1), i);
    const Floats a = GatherLanes<W>(table, j);
    const Floats b = GatherLanes<W>(table + 1, j);
    return vec::Select(atEnd, vec::Splat<Floats>(table[kSawTableSize]), a + fi * (b - a));
}

// EvaluateSawtooth for the 8 phases of a block.
template <int W>
SIVO_VEC_INLINE void SawValues(const SawPlan &plan, float indexScale, const float *phases, float *values) {
    using Floats = SawLanes<W>;
#pragma GCC unroll 2
    for (int32_t c = 0; c < kFramesPerBlock; c += kSawLanes<W>) {
        const Floats phase = vec::Load<Floats>(phases + c);
        const Floats pos = indexScale * phase + indexScale;
        Floats value;
        switch (plan.kind) {
            case SawPlan::kFadeToPlain:
                value = phase + plan.g * (LookupLanes<W>(plan.a, pos) - phase);
                break;
            case SawPlan::kBlend: {
                const Floats a = LookupLanes<W>(plan.a, pos);
                const Floats b = LookupLanes<W>(plan.b, pos);
                value = a + plan.fraction * (b - a);
                break;
            }
            case SawPlan::kFadingSine:
                value = plan.fraction * LookupLanes<W>(plan.a, pos);
                break;
            default:
                value = vec::Splat<Floats>(0.0f);
                break;
        }
        vec::Store(values + c, value);
    }
}

// The block's phase chain when its step holds; false (nothing changed) when
// the step changes within the block.
template <int W, typename Record>
SIVO_VEC_INLINE bool UniformPhases(SivoContext *ctx, Record *osc, float &inc, float *phases) {
    float increments[kFramesPerBlock];
    vec::PhaseIncrements<W>(InputValues(osc->frequency), ctx->phaseScale, increments);
    if (!vec::Uniform<W>(increments)) {
        return false;
    }
    inc = increments[0];
    float phase = osc->phase.value;
#pragma GCC unroll 8
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        phase = WrapPhaseOnce(phase + inc);
        phases[i] = phase;
    }
    osc->phase.value = phase;
    return true;
}

// The phase half a cycle (or a width) ahead, wrapped once as the scalar form does.
template <int W>
SIVO_VEC_INLINE SawLanes<W> WrapAhead(SawLanes<W> q) {
    return vec::Select(q > 1.0f, q - 2.0f, q);
}

template <int W>
SIVO_VEC_INLINE void SawtoothBLBlock(SivoContext *ctx, Unit *unit) {
    using Floats = SawLanes<W>;
    OscillatorBLUnit *osc = reinterpret_cast<OscillatorBLUnit *>(unit);
    float inc;
    float phases[kFramesPerBlock];
    if (!UniformPhases<W>(ctx, osc, inc, phases)) {
        SawtoothBLReference(ctx, unit);
        return;
    }
    const SawPlan &plan = PlanFor(&ctx->sawTables, osc->memo, inc);
    float saw[kFramesPerBlock];
    SawValues<W>(plan, ctx->sawTables.indexScale, phases, saw);
    const float *amplitude = InputValues(osc->amplitude);
#pragma GCC unroll 2
    for (int32_t c = 0; c < kFramesPerBlock; c += kSawLanes<W>) {
        vec::Store(osc->output.values + c, vec::Load<Floats>(saw + c) * vec::Load<Floats>(amplitude + c));
    }
}

// The sawtooth at each phase minus the sawtooth at the phase `ahead` of it,
// both read with the plan of step `inc`: the square and pulse waves.
template <int W>
SIVO_VEC_INLINE void SawDifferences(SivoContext *ctx, SawPlanMemo &memo, float inc, const float *phases,
                                    const float *ahead, float *differences) {
    using Floats = SawLanes<W>;
    const SawPlan &plan = PlanFor(&ctx->sawTables, memo, inc);
    float saw[kFramesPerBlock];
    float sawAhead[kFramesPerBlock];
    SawValues<W>(plan, ctx->sawTables.indexScale, phases, saw);
    SawValues<W>(plan, ctx->sawTables.indexScale, ahead, sawAhead);
#pragma GCC unroll 2
    for (int32_t c = 0; c < kFramesPerBlock; c += kSawLanes<W>) {
        vec::Store(differences + c, vec::Load<Floats>(saw + c) - vec::Load<Floats>(sawAhead + c));
    }
}

template <int W>
SIVO_VEC_INLINE void SquareBLBlock(SivoContext *ctx, Unit *unit) {
    using Floats = SawLanes<W>;
    OscillatorBLUnit *osc = reinterpret_cast<OscillatorBLUnit *>(unit);
    float inc;
    float phases[kFramesPerBlock];
    if (!UniformPhases<W>(ctx, osc, inc, phases)) {
        SquareBLReference(ctx, unit);
        return;
    }
    float ahead[kFramesPerBlock];
#pragma GCC unroll 2
    for (int32_t c = 0; c < kFramesPerBlock; c += kSawLanes<W>) {
        vec::Store(ahead + c, WrapAhead<W>(vec::Load<Floats>(phases + c) + 1.0f));
    }
    float differences[kFramesPerBlock];
    SawDifferences<W>(ctx, osc->memo, inc, phases, ahead, differences);
    const float *amplitude = InputValues(osc->amplitude);
    const float gain = 0.92f - std::fabs(inc);
#pragma GCC unroll 2
    for (int32_t c = 0; c < kFramesPerBlock; c += kSawLanes<W>) {
        const Floats difference = vec::Load<Floats>(differences + c);
        vec::Store(osc->output.values + c, gain * difference * vec::Load<Floats>(amplitude + c));
    }
}

template <int W>
SIVO_VEC_INLINE void PulseBLBlock(SivoContext *ctx, Unit *unit) {
    using Floats = SawLanes<W>;
    PulseBLUnit *osc = reinterpret_cast<PulseBLUnit *>(unit);
    float inc;
    float phases[kFramesPerBlock];
    if (!UniformPhases<W>(ctx, osc, inc, phases)) {
        PulseBLReference(ctx, unit);
        return;
    }
    const float *width = InputValues(osc->width);
    float widths[kFramesPerBlock];
    float ahead[kFramesPerBlock];
#pragma GCC unroll 2
    for (int32_t c = 0; c < kFramesPerBlock; c += kSawLanes<W>) {
        Floats w = vec::Load<Floats>(width + c);
        w = vec::Select(w >= -1.0f, w, vec::Splat<Floats>(-1.0f));
        w = vec::Select(w > 1.0f, vec::Splat<Floats>(1.0f), w);
        vec::Store(widths + c, w);
        vec::Store(ahead + c, WrapAhead<W>(vec::Load<Floats>(phases + c) + 1.0f - w));
    }
    float differences[kFramesPerBlock];
    SawDifferences<W>(ctx, osc->memo, inc, phases, ahead, differences);
    const float *amplitude = InputValues(osc->amplitude);
    const float gain = 1.0f - std::fabs(inc);
#pragma GCC unroll 2
    for (int32_t c = 0; c < kFramesPerBlock; c += kSawLanes<W>) {
        const Floats pulse = vec::Load<Floats>(differences + c) - vec::Load<Floats>(widths + c);
        vec::Store(osc->output.values + c, gain * pulse * vec::Load<Floats>(amplitude + c));
    }
}

template <int W>
SIVO_VEC_INLINE void ImpulseBLBlock(SivoContext *ctx, Unit *unit) {
    using Floats = SawLanes<W>;
    ImpulseBLUnit *osc = reinterpret_cast<ImpulseBLUnit *>(unit);
    float inc;
    float phases[kFramesPerBlock];
    if (!UniformPhases<W>(ctx, osc, inc, phases)) {
        ImpulseBLReference(ctx, unit);
        return;
    }
    const SawPlan &plan = PlanFor(&ctx->sawTables, osc->memo, inc);
    // previous[i] is the sawtooth of frame i - 1: the record's for frame 0.
    float previous[kFramesPerBlock + 1];
    previous[0] = osc->previousSaw;
    SawValues<W>(plan, ctx->sawTables.indexScale, phases, previous + 1);
    osc->previousSaw = previous[kFramesPerBlock];
    const float *amplitude = InputValues(osc->amplitude);
#pragma GCC unroll 2
    for (int32_t c = 0; c < kFramesPerBlock; c += kSawLanes<W>) {
        const Floats fall = vec::Load<Floats>(previous + c) - vec::Load<Floats>(previous + c + 1);
        vec::Store(osc->output.values + c, fall * 0.5f * vec::Load<Floats>(amplitude + c));
    }
}

SIVO_VECTOR_PATHS(SawtoothBL, SawtoothBLFunction)
SIVO_VECTOR_PATHS(SquareBL, SquareBLFunction)
SIVO_VECTOR_PATHS(PulseBL, PulseBLFunction)
SIVO_VECTOR_PATHS(ImpulseBL, ImpulseBLFunction)

// ---- Several voices at once, one lane per voice ----
//
// Each lane reads the tables of its own voice's plan, so the table reads are
// 16-byte loads put together lane by lane; the phase chains, the positions,
// the interpolations and the blends run as vectors across the voices. The
// square and the pulse read the sawtooth twice per frame, the impulse once
// and keeps each voice's value of the frame before.

typedef float Float4 __attribute__((vector_size(16)));
static_assert(sizeof(SawLane) == sizeof(Float4), "a plan's lane is read as one group of four");

// Eight groups of four floats, one per lane, sorted into the first, second,
// third and fourth floats of the lanes.
struct LaneQuads {
    voices::Float8 q[4];
};
SIVO_VEC_INLINE LaneQuads TransposeQuads(const Float4 *q) {
    // Lanes v and v + 4 share a vector, then a 4 x 4 transpose in each half.
    voices::Float8 y[4];
#pragma GCC unroll 4
    for (int32_t v = 0; v < 4; v++) {
        y[v] = __builtin_shufflevector(q[v], q[v + 4], 0, 1, 2, 3, 4, 5, 6, 7);
    }
    const voices::Float8 t0 = __builtin_shufflevector(y[0], y[1], 0, 8, 1, 9, 4, 12, 5, 13);
    const voices::Float8 t1 = __builtin_shufflevector(y[0], y[1], 2, 10, 3, 11, 6, 14, 7, 15);
    const voices::Float8 t2 = __builtin_shufflevector(y[2], y[3], 0, 8, 1, 9, 4, 12, 5, 13);
    const voices::Float8 t3 = __builtin_shufflevector(y[2], y[3], 2, 10, 3, 11, 6, 14, 7, 15);
    return {{__builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13),
             __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15),
             __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13),
             __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15)}};
}

// Lookup for every lane in its plan's table and (as `next`) the table after
// it, lane v reading the groups of four from float start[v] on. Lookup's
// clamps are left out: the kernel takes only positions in [0, kSawTableSize].
// The last position has weight 0 and a group that holds the guard entries
// twice, so it reads them as Lookup does (adding 0 keeps every guard entry,
// none being -0).
struct LookupPair {
    voices::Float8 value;
    voices::Float8 next;
};
SIVO_VEC_INLINE LookupPair LookupVoices(const float *quads, voices::Int8 start, voices::Float8 pos) {
    const voices::Int8 j = __builtin_convertvector(pos, voices::Int8);
    const voices::Float8 fi = pos - __builtin_convertvector(j, voices::Float8);
    // The offsets go through memory: eight loads take fewer instructions
    // than taking the lanes of the vector apart. The empty statement keeps
    // the compiler from turning the loads back into lane extractions.
    alignas(32) int32_t entry[voices::kGroupVoices];
    vec::Store(entry, start + (j << 2));
    __asm__("" : "+m"(entry));
    Float4 q[voices::kGroupVoices];
#pragma GCC unroll 8
    for (int32_t v = 0; v < voices::kGroupVoices; v++) {
        q[v] = vec::Load<Float4>(quads + entry[v]);
    }
    const LaneQuads e = TransposeQuads(q);
    return {e.q[0] + fi * (e.q[1] - e.q[0]), e.q[2] + fi * (e.q[3] - e.q[2])};
}

// The plans of the voices' steps, lane by lane (their SawLane records). For
// the plans other than blends the second table is read and left unused, the
// spare table after the last keeping that read inside the block.
struct VoicePlans {
    voices::Int8 start;
    voices::Int8 kind;
    voices::Float8 fraction;
    voices::Float8 g;
};

// EvaluateSawtooth for every lane at its phase, each with its voice's plan.
// With `kAllBlend` every lane's plan blends two tables, and only that is
// computed.
template <bool kAllBlend>
struct SawReader {
    const float *quads;
    float indexScale;
    VoicePlans plans;

    SIVO_VEC_INLINE voices::Float8 operator()(voices::Float8 phase) const {
        using voices::Float8;
        const Float8 pos = indexScale * phase + indexScale;
        const LookupPair l = LookupVoices(quads, plans.start, pos);
        const Float8 blend = l.value + plans.fraction * (l.next - l.value);
        if constexpr (kAllBlend) {
            return blend;
        } else {
            const Float8 fade = phase + plans.g * (l.value - phase);
            const Float8 sine = plans.fraction * l.value;
            return vec::Select(
                plans.kind == int32_t{SawPlan::kBlend}, blend,
                vec::Select(plans.kind == int32_t{SawPlan::kFadeToPlain}, fade,
                            vec::Select(plans.kind == int32_t{SawPlan::kFadingSine}, sine, vec::Splat<Float8>(0.0f))));
        }
    }
};

// The band-limited voices' common part. One plan per voice serves its whole
// block only when its step holds. The lookups may leave out their clamps
// when every phase lies in [-1, 1) and every step in [-1, 1]: the phase chain
// then keeps each phase in [-1, 1), and 512 x phase + 512 lies in [0, 1024];
// a phase read ahead of it must be brought into [-1, 1] by the caller. A voice
// whose phase was set outside, or a NaN, takes its group one by one: this
// returns false having changed nothing. Otherwise it plans each voice's step
// and hands `frames(saw, inc, phase)` a reader of the sawtooth (SawReader),
// the steps and the start phases; `frames` computes the block frame by frame
// across the voices into the group's frames and returns the phases after its
// last frame, which are stored.
template <typename Record, typename Frames>
SIVO_VEC_INLINE bool BandLimitedVoices(SivoContext *ctx, voices::VoiceGroup<Record> &group,
                                       const voices::Float8 *increments, Frames frames) {
    using voices::Float8;
    using voices::Int8;
    const Float8 inc = increments[0];
    Float8 phase = voices::GroupPhases(group);
    const Int8 inRange = (phase >= -1.0f) & (phase < 1.0f) & (inc >= -1.0f) & (inc <= 1.0f);
    if (!voices::AllLanes(voices::UniformLanes(increments) & inRange)) {
        return false;
    }
    const SawTables *tables = &ctx->sawTables;
    static constexpr SawLane kSilentLane = {0, SawPlan::kSilent, 0.0f, 0.0f};
    Float4 lanes[voices::kGroupVoices];
#pragma GCC unroll 8
    for (int32_t v = 0; v < voices::kGroupVoices; v++) {
        const SawLane *lane = &kSilentLane;
        if (v < group.count) {
            SawPlanMemo &memo = group.source[v]->memo;
            PlanFor(tables, memo, inc[v]);
            lane = &memo.lane;
        }
        std::memcpy(&lanes[v], lane, sizeof(Float4));
    }
    const LaneQuads p = TransposeQuads(lanes);
    const VoicePlans plans = {reinterpret_cast<Int8>(p.q[0]), reinterpret_cast<Int8>(p.q[1]), p.q[2], p.q[3]};
    const float *quads = tables->tablePointers[0] + kSawQuadsOffset;
    if (voices::AllLanes(plans.kind == int32_t{SawPlan::kBlend})) {
        phase = frames(SawReader<true>{quads, tables->indexScale, plans}, inc, phase);
    } else {
        phase = frames(SawReader<false>{quads, tables->indexScale, plans}, inc, phase);
    }
    voices::StoreGroupPhases(group, phase);
    return true;
}

template <int W>
SIVO_VEC_INLINE int32_t SawtoothBLVoices(SivoContext *ctx, Unit *const *order, int32_t index, int32_t count) {
    using voices::Float8;
    auto kernel = [ctx](voices::VoiceGroup<OscillatorBLUnit> &group, Float8 *frames) SIVO_VEC_INLINE_LAMBDA {
        auto sawFrames = [frames](const auto &saw, Float8 inc, Float8 phase) SIVO_VEC_INLINE_LAMBDA {
#pragma GCC unroll 2
            for (int32_t f = 0; f < kFramesPerBlock; f++) {
                phase = voices::WrapPhases<Float8, float>(phase + inc);
                frames[f] = saw(phase);
            }
            return phase;
        };
        if (!BandLimitedVoices(ctx, group, frames, sawFrames)) {
            return false;
        }
        voices::FinishTimesAmplitude(ctx, group, frames);
        return true;
    };
    return voices::RunVoiceGroup<W, OscillatorBLUnit>(ctx, order, index, count, kernel);
}

// |x| lane by lane, as std::fabs: the sign bit cleared.
SIVO_VEC_INLINE voices::Float8 Magnitudes(voices::Float8 x) {
    return reinterpret_cast<voices::Float8>(reinterpret_cast<voices::Int8>(x) & 0x7FFFFFFF);
}

// Two sawtooths half a cycle apart, as SquareBLReference computes them.
// p + 1 lies in [0, 2] and once wrapped in [-1, 1].
template <int W>
SIVO_VEC_INLINE int32_t SquareBLVoices(SivoContext *ctx, Unit *const *order, int32_t index, int32_t count) {
    using voices::Float8;
    auto kernel = [ctx](voices::VoiceGroup<OscillatorBLUnit> &group, Float8 *frames) SIVO_VEC_INLINE_LAMBDA {
        auto squareFrames = [frames](const auto &saw, Float8 inc, Float8 phase) SIVO_VEC_INLINE_LAMBDA {
            const Float8 gain = 0.92f - Magnitudes(inc);
#pragma GCC unroll 2
            for (int32_t f = 0; f < kFramesPerBlock; f++) {
                phase = voices::WrapPhases<Float8, float>(phase + inc);
                Float8 q = phase + 1.0f;
                q = vec::Select(q > 1.0f, q - 2.0f, q);
                frames[f] = gain * (saw(phase) - saw(q));
            }
            return phase;
        };
        if (!BandLimitedVoices(ctx, group, frames, squareFrames)) {
            return false;
        }
        voices::FinishTimesAmplitude(ctx, group, frames);
        return true;
    };
    return voices::RunVoiceGroup<W, OscillatorBLUnit>(ctx, order, index, count, kernel);
}

// Two sawtooths a width apart, as PulseBLReference computes them: the width
// held to [-1, 1] (a NaN to -1), so p + 1 - w lies in [-1, 3] and once
// wrapped in [-1, 1].
template <int W>
SIVO_VEC_INLINE int32_t PulseBLVoices(SivoContext *ctx, Unit *const *order, int32_t index, int32_t count) {
    using voices::Float8;
    auto kernel = [ctx](voices::VoiceGroup<PulseBLUnit> &group, Float8 *frames) SIVO_VEC_INLINE_LAMBDA {
        auto pulseFrames = [&group, frames](const auto &saw, Float8 inc, Float8 phase) SIVO_VEC_INLINE_LAMBDA {
            Float8 widths[kFramesPerBlock];
            voices::LoadFrames(group.width, widths);
            const Float8 gain = 1.0f - Magnitudes(inc);
#pragma GCC unroll 2
            for (int32_t f = 0; f < kFramesPerBlock; f++) {
                Float8 w = widths[f];
                w = vec::Select(w >= -1.0f, w, vec::Splat<Float8>(-1.0f));
                w = vec::Select(w > 1.0f, vec::Splat<Float8>(1.0f), w);
                phase = voices::WrapPhases<Float8, float>(phase + inc);
                Float8 q = phase + 1.0f - w;
                q = vec::Select(q > 1.0f, q - 2.0f, q);
                frames[f] = gain * ((saw(phase) - saw(q)) - w);
            }
            return phase;
        };
        if (!BandLimitedVoices(ctx, group, frames, pulseFrames)) {
            return false;
        }
        voices::FinishTimesAmplitude(ctx, group, frames);
        return true;
    };
    return voices::RunVoiceGroup<W, PulseBLUnit>(ctx, order, index, count, kernel);
}

// The fall of each voice's sawtooth from one frame to the next, as
// ImpulseBLReference computes it.
template <int W>
SIVO_VEC_INLINE int32_t ImpulseBLVoices(SivoContext *ctx, Unit *const *order, int32_t index, int32_t count) {
    using voices::Float8;
    auto kernel = [ctx](voices::VoiceGroup<ImpulseBLUnit> &group, Float8 *frames) SIVO_VEC_INLINE_LAMBDA {
        auto impulseFrames = [&group, frames](const auto &saw, Float8 inc, Float8 phase) SIVO_VEC_INLINE_LAMBDA {
            Float8 previous = voices::GroupState(group, &ImpulseBLUnit::previousSaw);
#pragma GCC unroll 2
            for (int32_t f = 0; f < kFramesPerBlock; f++) {
                phase = voices::WrapPhases<Float8, float>(phase + inc);
                const Float8 s = saw(phase);
                frames[f] = (previous - s) * 0.5f;
                previous = s;
            }
            voices::StoreGroupState(group, &ImpulseBLUnit::previousSaw, previous);
            return phase;
        };
        if (!BandLimitedVoices(ctx, group, frames, impulseFrames)) {
            return false;
        }
        voices::FinishTimesAmplitude(ctx, group, frames);
        return true;
    };
    return voices::RunVoiceGroup<W, ImpulseBLUnit>(ctx, order, index, count, kernel);
}

SIVO_VOICE_GROUPS(SawtoothBL, SawtoothBLGroup)
SIVO_VOICE_GROUPS(SquareBL, SquareBLGroup)
SIVO_VOICE_GROUPS(PulseBL, PulseBLGroup)
SIVO_VOICE_GROUPS(ImpulseBL, ImpulseBLGroup)

// The sawtooth read at the triangle-shaped phase with a doubled step, which
// softens the corners of the triangle.
void TriangleBLFunction(SivoContext *ctx, Unit *unit) {
    SawCache cache(&ctx->sawTables);
    RunBandLimited<OscillatorBLUnit>(ctx, unit, [&cache](float p, float inc, float a, int32_t) {
        float inc2 = 2.0f * inc;
        float q = p >= 0.0f ? 1.0f - 2.0f * p : 2.0f * p + 1.0f;
        return cache.Saw(cache.For(inc2), q) * a;
    });
}

}  // namespace

// ---- Table set ----

namespace {

// The tables depend on nothing but these constants, so they are computed once
// per process and every context copies them into blocks of its own: a context
// still owns (and counts) its tables, and initialization costs a copy instead
// of a quarter of a million multiply-adds.
struct SawTableImage {
    float tables[kSawNumTables][kSawTableSize + 1];
};

const SawTableImage &ComputedSawTables() {
    static const SawTableImage *image = [] {
        static SawTableImage built{};
        FillSineTable(built.tables[0]);
        for (int32_t j = 1; j < kSawNumTables; j++) {
            AddPartials(built.tables[j], built.tables[0], 1 << j);
            Normalize(built.tables[j]);
        }
        return &built;
    }();
    return *image;
}

}  // namespace

int32_t SV_SawBL_Init(SivoContext *ctx, SawTables *sawTables) {
    sawTables->tablePointers = nullptr;
    float *block = static_cast<float *>(SivoF_AllocateMemory(ctx, kSawBlockEntries * sizeof(float), "SawMulti tables"));
    if (block == nullptr) {
        return SIVO_ERR_NO_MEMORY;
    }
    float **pointers =
        static_cast<float **>(SivoF_AllocateMemory(ctx, kSawNumTables * sizeof(float *), "SawMulti table pointers"));
    if (pointers == nullptr) {
        SivoF_FreeMemory(ctx, block);
        return SIVO_ERR_NO_MEMORY;
    }
    sawTables->numTables = kSawNumTables;
    sawTables->tableSize = kSawTableSize;
    sawTables->indexScale = 512.0f;
    const SawTableImage &image = ComputedSawTables();
    for (int32_t j = 0; j < kSawNumTables; j++) {
        pointers[j] = block + static_cast<size_t>(j) * kSawTableStride;
        std::memcpy(pointers[j], image.tables[j], sizeof(image.tables[j]));
    }
    float *quad = block + kSawQuadsOffset;
    for (int32_t t = 0; t < kSawNumTables; t++) {
        const float *table = block + static_cast<size_t>(t) * kSawTableStride;
        const float *next = table + kSawTableStride;  // the spare table of zeros after the last
        for (int32_t l = 0; l <= kSawTableSize; l++, quad += 4) {
            const int32_t after = l < kSawTableSize ? l + 1 : l;
            quad[0] = table[l];
            quad[1] = table[after];
            quad[2] = next[l];
            quad[3] = next[after];
        }
    }
    sawTables->tablePointers = pointers;
    return SIVO_OK;
}

int32_t SV_SawBL_Term(SivoContext *ctx, SawTables *sawTables) {
    if (sawTables->tablePointers == nullptr) {
        return SIVO_OK;
    }
    SivoF_FreeMemory(ctx, sawTables->tablePointers[0]);  // the block of all the tables
    SivoF_FreeMemory(ctx, sawTables->tablePointers);
    sawTables->tablePointers = nullptr;
    return SIVO_OK;
}

float SV_SawBL_PhaseIncToLevel(float inc) {
    uint32_t bits;
    std::memcpy(&bits, &inc, sizeof(bits));
    uint32_t exponent = (bits >> 23) & 0xFFu;
    uint32_t fraction = bits & 0x7FFFFFu;
    double level = 126.0 - (static_cast<double>(exponent) + static_cast<double>(fraction) / 8388607.0);
    return static_cast<float>(level);
}

float SV_SawBL_CalculateSawtooth(const SawTables *sawTables, float phase, float inc, float level) {
    return EvaluateSawtooth(PlanSawtooth(sawTables, inc, level), sawTables->indexScale, phase);
}

UnitInfo *SVU_LoadSawtoothOscillatorBL(void) { return &sSawtoothBLInfo; }
UnitInfo *SVU_LoadImpulseOscillatorBL(void) { return &sImpulseBLInfo; }
UnitInfo *SVU_LoadSquareOscillatorBL(void) { return &sSquareBLInfo; }
UnitInfo *SVU_LoadPulseOscillatorBL(void) { return &sPulseBLInfo; }
UnitInfo *SVU_LoadTriangleOscillatorBL(void) { return &sTriangleBLInfo; }
