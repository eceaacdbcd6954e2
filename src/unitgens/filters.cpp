// Simple filters and delays: one-pole, one-zero, one-pole-one-zero, two-pole
// and two-pole-two-zero sections whose coefficients the client sets
// directly, two state-variable filters with low-pass, band-pass and
// high-pass outputs, and two delays that share one delay line. Only the
// delays have init and term functions: they take the line's length from the
// creation parameter, allocate it on the front and free it there. On the AVX
// paths, consecutive sections of one type in the run list are computed up to
// 8 at a time, one lane per section (filter_groups.h).
#include <cmath>
#include <cstddef>

#include "unitgens/filter_groups.h"
#include "unitgens/loaders.h"
#include "units/port_ids.h"

namespace {

// Added to or subtracted from the stored state after each block, once, so
// the recursion stays off denormal numbers when the input falls silent.
constexpr float kDenormalGuard = 1.0e-26f;

// Both coefficients are per-frame inputs, so they may change within a block; y1 is the last
// output, carried from one block to the next.
struct Filter1o1pUnit {
    Unit unit;
    InputPart input;
    InputPart a0;
    InputPart b1;
    OutputPart output;
    float y1;
};

// With the default a0 = a1 = 0.5 the output is (x + x1) / 2, the mean of each input and the one
// before; x1 is the last input of the previous block.
struct Filter1o1zUnit {
    Unit unit;
    InputPart input;
    InputPart a0;
    InputPart a1;
    OutputPart output;
    float x1;
};

// The coefficients are variables, read once per block through .value; x1 and y1 are the previous
// input and output, carried between blocks.
struct Filter1o1p1zUnit {
    Unit unit;
    InputPart input;
    VariablePart a0;
    VariablePart a1;
    VariablePart b1;
    OutputPart output;
    float x1;
    float y1;
};

// a0, b1 and b2 are block-constant variables; y1 is the newer and y2 the older of the last two
// outputs.
struct Filter2o2pUnit {
    Unit unit;
    InputPart input;
    VariablePart a0;
    VariablePart b1;
    VariablePart b2;
    OutputPart output;
    float y1;
    float y2;
};

// x1 and x2 are the last two inputs and y1 and y2 the last two outputs, newer first; the
// coefficients are half-scale, as the port table notes.
struct Filter2o2p2zUnit {
    Unit unit;
    InputPart input;
    VariablePart a0;
    VariablePart a1;
    VariablePart a2;
    VariablePart b1;
    VariablePart b2;
    OutputPart output;
    float x1;
    float x2;
    float y1;
    float y2;
};

// FilterSVF and FilterOldSVF share the layout; the old one uses only low and band.
struct SvfUnit {
    Unit unit;
    InputPart input;
    InputPart frequency;
    InputPart amplitude;
    InputPart resonanceDamping;
    OutputPart lowPass;
    OutputPart bandPass;
    OutputPart highPass;
    OutputPart output;
    // The two integrator states, carried from block to block and nudged by the guard at each
    // block's end.
    float low;
    float band;
    float lastFrequency;  /* hertz the coefficient was computed for */
    float coefficient;    /* 2 sin(pi f / frameRate) */
};

// The circular buffer shared by both delay units; SVU_InitDelayLine fills these fields and
// SVU_TermDelayLine releases the buffer.
struct DelayLine {
    float *buffer;          /* numSamples + 1 floats; the last mirrors buffer[0] for DelayInterp */
    int32_t numSamples;     /* capacity N in frames, at least 1 */
    int32_t writePosition;  /* next position to write, 0 .. N - 1 */
};

struct DelayUnit {
    Unit unit;
    InputPart input;
    OutputPart output;
    DelayLine line;
};

// The delay input is multiplied by the frame rate and clamped for each frame in
// DelayInterpFunction.
struct DelayInterpUnit {
    Unit unit;
    InputPart input;
    InputPart delay;  /* seconds */
    OutputPart output;
    DelayLine line;
};

// ---- Port tables and descriptors, in registration order ----

template <typename Record>
constexpr PortInfo kInputRow(uint8_t signalType = SIVO_SIGNAL_RAW) {
    // Any record with a member named input can use this row; the signal type is raw unless given.
    return PortRow(kPortInput, kKindInput, signalType, offsetof(Record, input));
}
template <typename Record>
constexpr PortInfo kOutputRow() {
    return PortRow(kPortOutput, kKindOutput, SIVO_SIGNAL_RAW, offsetof(Record, output));
}
// A coefficient variable whose default 0 is written at creation.
constexpr PortInfo kCoefficientRow(uint32_t portID, size_t storage, uint8_t signalType = SIVO_SIGNAL_RAW) {
    return PortRow(portID, kKindVariable, signalType, storage, 1, 0.0f, kApplyAtCreation);
}

// The coefficients are half-scale: the section doubles its sum.
const PortInfo kFilter2o2p2zPorts[] = {
    kInputRow<Filter2o2p2zUnit>(),
    kCoefficientRow(kPortA0, offsetof(Filter2o2p2zUnit, a0), SIVO_SIGNAL_SIGNED),
    kCoefficientRow(kPortA1, offsetof(Filter2o2p2zUnit, a1), SIVO_SIGNAL_SIGNED),
    kCoefficientRow(kPortA2, offsetof(Filter2o2p2zUnit, a2), SIVO_SIGNAL_SIGNED),
    kCoefficientRow(kPortB1, offsetof(Filter2o2p2zUnit, b1), SIVO_SIGNAL_SIGNED),
    kCoefficientRow(kPortB2, offsetof(Filter2o2p2zUnit, b2), SIVO_SIGNAL_SIGNED),
    kOutputRow<Filter2o2p2zUnit>(),
};

// The old state-variable filter takes its frequency already converted to the coefficient.
template <uint8_t FrequencyType>
constexpr PortInfo kSvfPorts[] = {
    kInputRow<SvfUnit>(SIVO_SIGNAL_SIGNED),
    PortRow(kPortFrequency, kKindInput, FrequencyType, offsetof(SvfUnit, frequency), 1, 440.0f, kApplyAtCreation),
    PortRow(kPortAmplitude, kKindInput, SIVO_SIGNAL_SIGNED, offsetof(SvfUnit, amplitude), 1, kDefaultAmplitude,
            kApplyAtCreation),
    PortRow(kPortResonanceDamping, kKindInput, SIVO_SIGNAL_SIGNED, offsetof(SvfUnit, resonanceDamping), 1, 0.2f,
            kApplyAtCreation),
    PortRow(kPortLowPass, kKindOutput, SIVO_SIGNAL_SIGNED, offsetof(SvfUnit, lowPass)),
    PortRow(kPortBandPass, kKindOutput, SIVO_SIGNAL_SIGNED, offsetof(SvfUnit, bandPass)),
    PortRow(kPortHighPass, kKindOutput, SIVO_SIGNAL_SIGNED, offsetof(SvfUnit, highPass)),
    PortRow(kPortOutput, kKindOutput, SIVO_SIGNAL_SIGNED, offsetof(SvfUnit, output)),
};

// The plain delay has no delay-time port: its length is fixed by the creation parameter alone.
const PortInfo kDelayPorts[] = {
    kInputRow<DelayUnit>(),
    kOutputRow<DelayUnit>(),
};

const PortInfo kDelayInterpPorts[] = {
    kInputRow<DelayInterpUnit>(),
    PortRow(kPortDelay, kKindInput, SIVO_SIGNAL_RAW, offsetof(DelayInterpUnit, delay)),
    kOutputRow<DelayInterpUnit>(),
};

const PortInfo kFilter2o2pPorts[] = {
    kInputRow<Filter2o2pUnit>(),
    kCoefficientRow(kPortA0, offsetof(Filter2o2pUnit, a0)),
    kCoefficientRow(kPortB1, offsetof(Filter2o2pUnit, b1)),
    kCoefficientRow(kPortB2, offsetof(Filter2o2pUnit, b2)),
    kOutputRow<Filter2o2pUnit>(),
};

// The defaults 0.5 and 0.5 make a new section average each input with the one before it.
const PortInfo kFilter1o1zPorts[] = {
    kInputRow<Filter1o1zUnit>(),
    PortRow(kPortA0, kKindInput, SIVO_SIGNAL_RAW, offsetof(Filter1o1zUnit, a0), 1, 0.5f, kApplyAtCreation),
    PortRow(kPortA1, kKindInput, SIVO_SIGNAL_RAW, offsetof(Filter1o1zUnit, a1), 1, 0.5f, kApplyAtCreation),
    kOutputRow<Filter1o1zUnit>(),
};

const PortInfo kFilter1o1p1zPorts[] = {
    kInputRow<Filter1o1p1zUnit>(),
    kCoefficientRow(kPortA0, offsetof(Filter1o1p1zUnit, a0)),
    kCoefficientRow(kPortA1, offsetof(Filter1o1p1zUnit, a1)),
    kCoefficientRow(kPortB1, offsetof(Filter1o1p1zUnit, b1)),
    kOutputRow<Filter1o1p1zUnit>(),
};

// With the defaults, y = 0.6 x + 0.3 y1 because b1 is subtracted; a constant input of 1 settles at
// 0.6 / (1 - 0.3), about 0.857.
const PortInfo kFilter1o1pPorts[] = {
    kInputRow<Filter1o1pUnit>(),
    PortRow(kPortA0, kKindInput, SIVO_SIGNAL_RAW, offsetof(Filter1o1pUnit, a0), 1, 0.6f, kApplyAtCreation),
    PortRow(kPortB1, kKindInput, SIVO_SIGNAL_RAW, offsetof(Filter1o1pUnit, b1), 1, -0.3f, kApplyAtCreation),
    kOutputRow<Filter1o1pUnit>(),
};

// Declared here so the UnitInfo records below can name them before their definitions.
void Filter2o2p2zFunction(SivoContext *ctx, Unit *unit);
void FilterSVFFunction(SivoContext *ctx, Unit *unit);
void FilterOldSVFFunction(SivoContext *ctx, Unit *unit);
void DelayFunction(SivoContext *ctx, Unit *unit);
void DelayInterpFunction(SivoContext *ctx, Unit *unit);
void Filter2o2pFunction(SivoContext *ctx, Unit *unit);
void Filter1o1zFunction(SivoContext *ctx, Unit *unit);
void Filter1o1p1zFunction(SivoContext *ctx, Unit *unit);
void Filter1o1pFunction(SivoContext *ctx, Unit *unit);

// ---- Delay lines ----

// 0, -84 for a length below 1, or -89; the line is untouched on failure. Front only.
int32_t SVU_InitDelayLine(SivoContext *ctx, DelayLine *line, int32_t numSamples) {
    // A length of 0 or less is rejected before anything is allocated, so nothing needs freeing on
    // that path.
    if (numSamples <= 0) {
        return SIVO_ERR_OUT_OF_RANGE;
    }
    // One float beyond the capacity holds the copy of buffer[0] that DelayInterpFunction reads at
    // the wrap; for example, a line of 100 frames takes 101 floats.
    size_t bytes = (static_cast<size_t>(numSamples) + 1) * sizeof(float);
    float *buffer = static_cast<float *>(SivoF_AllocateMemory(ctx, bytes, "SVU_InitDelayLine"));
    if (buffer == nullptr) {
        return SIVO_ERR_NO_MEMORY;
    }
    line->buffer = buffer;
    line->numSamples = numSamples;
    line->writePosition = 0;
    return SIVO_OK;
}

int32_t SVU_TermDelayLine(SivoContext *ctx, DelayLine *line) {
    // Clearing the pointer after freeing makes a second term call on the same line do nothing.
    if (line->buffer != nullptr) {
        SivoF_FreeMemory(ctx, line->buffer);
        line->buffer = nullptr;
    }
    return SIVO_OK;
}

// The creation parameter is the delay length in frames, passed straight to SVU_InitDelayLine.
int32_t SVU_InitDelay(SivoContext *ctx, Unit *unit, int32_t parameter) {
    return SVU_InitDelayLine(ctx, &reinterpret_cast<DelayUnit *>(unit)->line, parameter);
}
int32_t SVU_TermDelay(SivoContext *ctx, Unit *unit) {
    return SVU_TermDelayLine(ctx, &reinterpret_cast<DelayUnit *>(unit)->line);
}
int32_t SVU_InitDelayInterp(SivoContext *ctx, Unit *unit, int32_t parameter) {
    return SVU_InitDelayLine(ctx, &reinterpret_cast<DelayInterpUnit *>(unit)->line, parameter);
}
int32_t SVU_TermDelayInterp(SivoContext *ctx, Unit *unit) {
    return SVU_TermDelayLine(ctx, &reinterpret_cast<DelayInterpUnit *>(unit)->line);
}

// ---- Runs of sections, one lane per filter ----

// On the AVX paths consecutive sections of one type are computed up to 8 at
// a time (filter_groups.h). Each type below names the input ports a group
// reads and computes all 8 lanes with the operations of its unit function,
// in the same order, so each lane gives the bits of the unit run alone.

struct Filter1o1pType {
    using Record = Filter1o1pUnit;
    // kInputOffsets is indexed by LoadInputFrames: 0 is input, 1 is a0 and 2 is b1, the order
    // Compute loads them in.
    static constexpr int32_t kInputs = 3;
    static constexpr size_t kInputOffsets[kInputs] = {offsetof(Record, input), offsetof(Record, a0),
                                                      offsetof(Record, b1)};
    static constexpr size_t kOutputOffset = offsetof(Record, output);
    static SIVO_VEC_INLINE void Compute(SivoContext *ctx, const filter_groups::FilterGroup<Filter1o1pType> &group);
};

struct Filter1o1zType {
    using Record = Filter1o1zUnit;
    static constexpr int32_t kInputs = 3;
    static constexpr size_t kInputOffsets[kInputs] = {offsetof(Record, input), offsetof(Record, a0),
                                                      offsetof(Record, a1)};
    static constexpr size_t kOutputOffset = offsetof(Record, output);
    static SIVO_VEC_INLINE void Compute(SivoContext *ctx, const filter_groups::FilterGroup<Filter1o1zType> &group);
};

// The sections whose coefficients are variables read only their signal input.
template <typename Section>
struct SectionType {
    using Record = Section;
    // Only the signal input is loaded frame by frame; the coefficients are gathered once per block
    // from each record's variable value.
    static constexpr int32_t kInputs = 1;
    static constexpr size_t kInputOffsets[kInputs] = {offsetof(Record, input)};
    static constexpr size_t kOutputOffset = offsetof(Record, output);
};

struct Filter1o1p1zType : SectionType<Filter1o1p1zUnit> {
    static SIVO_VEC_INLINE void Compute(SivoContext *ctx, const filter_groups::FilterGroup<Filter1o1p1zType> &group);
};
struct Filter2o2pType : SectionType<Filter2o2pUnit> {
    static SIVO_VEC_INLINE void Compute(SivoContext *ctx, const filter_groups::FilterGroup<Filter2o2pType> &group);
};
struct Filter2o2p2zType : SectionType<Filter2o2p2zUnit> {
    static SIVO_VEC_INLINE void Compute(SivoContext *ctx, const filter_groups::FilterGroup<Filter2o2p2zType> &group);
};

// The two nullptrs stand for the absent init and term functions; the last argument lets runs of
// this type go through the 8-lane group kernel.
UnitInfo sFilter2o2p2zInfo = MakeUnitInfo(kTypeFilter2o2p2z, sizeof(Filter2o2p2zUnit), kFilter2o2p2zPorts,
                                          Filter2o2p2zFunction, nullptr, nullptr,
                                          filter_groups::GroupFunction<Filter2o2p2zType>);
// The SVF and delay records pass no group function, so those units run one at a time through their
// unit functions.
UnitInfo sFilterSVFInfo =
    MakeUnitInfo(kTypeFilterSVF, sizeof(SvfUnit), kSvfPorts<SIVO_SIGNAL_RAW>, FilterSVFFunction);
UnitInfo sFilterOldSVFInfo =
    MakeUnitInfo(kTypeFilterOldSVF, sizeof(SvfUnit), kSvfPorts<SIVO_SIGNAL_SVF_FREQUENCY>, FilterOldSVFFunction);
// The delays take init and term functions, so their buffer exists only between creation and
// termination.
UnitInfo sDelayInfo =
    MakeUnitInfo(kTypeDelay, sizeof(DelayUnit), kDelayPorts, DelayFunction, SVU_InitDelay, SVU_TermDelay);
UnitInfo sDelayInterpInfo = MakeUnitInfo(kTypeDelayInterp, sizeof(DelayInterpUnit), kDelayInterpPorts,
                                         DelayInterpFunction, SVU_InitDelayInterp, SVU_TermDelayInterp);
UnitInfo sFilter2o2pInfo = MakeUnitInfo(kTypeFilter2o2p, sizeof(Filter2o2pUnit), kFilter2o2pPorts, Filter2o2pFunction,
                                        nullptr, nullptr, filter_groups::GroupFunction<Filter2o2pType>);
UnitInfo sFilter1o1zInfo = MakeUnitInfo(kTypeFilter1o1z, sizeof(Filter1o1zUnit), kFilter1o1zPorts, Filter1o1zFunction,
                                        nullptr, nullptr, filter_groups::GroupFunction<Filter1o1zType>);
UnitInfo sFilter1o1p1zInfo = MakeUnitInfo(kTypeFilter1o1p1z, sizeof(Filter1o1p1zUnit), kFilter1o1p1zPorts,
                                          Filter1o1p1zFunction, nullptr, nullptr,
                                          filter_groups::GroupFunction<Filter1o1p1zType>);
UnitInfo sFilter1o1pInfo = MakeUnitInfo(kTypeFilter1o1p, sizeof(Filter1o1pUnit), kFilter1o1pPorts, Filter1o1pFunction,
                                        nullptr, nullptr, filter_groups::GroupFunction<Filter1o1pType>);

// ---- Unit functions ----

void Filter2o2p2zFunction(SivoContext *ctx, Unit *unit) {
    (void)ctx;
    Filter2o2p2zUnit *f = reinterpret_cast<Filter2o2p2zUnit *>(unit);
    const float *input = InputValues(f->input);
    float *output = f->output.values;
    // The coefficients are variables, so one value of each serves the whole block.
    const float a0 = f->a0.value, a1 = f->a1.value, a2 = f->a2.value, b1 = f->b1.value, b2 = f->b2.value;
    float x1 = f->x1, x2 = f->x2, y1 = f->y1, y2 = f->y2;
    // With a0 = 0.5 and every other coefficient 0, y = 2 * 0.5 * x = x and the section passes its
    // input through unchanged.
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        const float x = input[i];
        // The doubled sum is both the output and what is fed back.
        const float y = 2.0f * (a0 * x + a1 * x1 + a2 * x2 - b1 * y1 - b2 * y2);
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        output[i] = y;
    }
    // Only the feedback states get the guard; x1 and x2 are stored exactly as received.
    f->x1 = x1;
    f->x2 = x2;
    // The guard is added to y1 and subtracted from y2, the same pairing Filter2o2pFunction uses.
    f->y1 = y1 + kDenormalGuard;
    f->y2 = y2 - kDenormalGuard;
}

// The state-variable step shared by both SVFs; `coefficient(i)` gives c for frame i.
template <typename Coefficient>
void RunSvf(SvfUnit *f, Coefficient coefficient) {
    const float *input = InputValues(f->input);
    const float *amplitude = InputValues(f->amplitude);
    const float *damping = InputValues(f->resonanceDamping);
    float low = f->low;
    float band = f->band;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        const float c = coefficient(i);
        // low integrates the previous frame's band first, so high below is formed from the new low
        // and the old band.
        low = c * band + low;
        // Only low is clamped to -1 .. 1; band and high are left unbounded.
        if (low > 1.0f) {
            low = 1.0f;
        } else if (low < -1.0f) {
            low = -1.0f;
        }
        f->lowPass.values[i] = low;
        // output is the clamped low-pass scaled by amplitude for the frame, while lowPass keeps
        // the unscaled value.
        f->output.values[i] = low * amplitude[i];
        const float high = input[i] - band * damping[i] - low;
        // band integrates high with the same coefficient, finishing the frame's update.
        band = c * high + band;
        f->highPass.values[i] = high;
        f->bandPass.values[i] = band;
    }
    // The guard is subtracted from band and added to low.
    f->band = band - kDenormalGuard;
    f->low = low + kDenormalGuard;
}

// The coefficient is computed only when the block's first frequency changes.
void FilterSVFFunction(SivoContext *ctx, Unit *unit) {
    SvfUnit *f = reinterpret_cast<SvfUnit *>(unit);
    // Only frame 0 of the frequency input is read, so a change later in the block takes effect in
    // the next block.
    const float frequency = InputValues(f->frequency)[0];
    if (frequency != f->lastFrequency) {
        f->lastFrequency = frequency;
        // For example, 440 Hz with framePeriod 1/44100 gives an angle of about 0.031344 and a
        // coefficient of 2 * sin(0.031344), about 0.0627.
        const float angle = frequency * 3.1415927f;
        // The sine is computed in double and the result narrowed to float.
        f->coefficient = static_cast<float>(2.0 * std::sin(static_cast<double>(angle) * ctx->framePeriod));
    }
    const float c = f->coefficient;
    RunSvf(f, [c](int32_t) { return c; });
}

// The frequency port carries the coefficient itself, frame by frame.
void FilterOldSVFFunction(SivoContext *ctx, Unit *unit) {
    (void)ctx;
    SvfUnit *f = reinterpret_cast<SvfUnit *>(unit);
    // Each frame's value is used directly as c, with no sine and no caching.
    const float *frequency = InputValues(f->frequency);
    RunSvf(f, [frequency](int32_t i) { return frequency[i]; });
}

// The input of exactly N frames earlier.
void DelayFunction(SivoContext *ctx, Unit *unit) {
    (void)ctx;
    DelayUnit *d = reinterpret_cast<DelayUnit *>(unit);
    const float *input = InputValues(d->input);
    float *output = d->output.values;
    float *buffer = d->line.buffer;
    const int32_t n = d->line.numSamples;
    int32_t position = d->line.writePosition;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        // Reading before writing returns what was written N frames earlier; with N = 3, frame i
        // outputs the input of frame i - 3.
        output[i] = buffer[position];
        buffer[position] = input[i];
        position++;
        // The write position wraps at N, so it stays in 0 .. N - 1 across blocks.
        if (position >= n) {
            position = 0;
        }
    }
    d->line.writePosition = position;
}

// A fractional delay of 1 to N - 1 frames, read with linear interpolation
// before the current input is written. buffer[N] mirrors buffer[0], so a read
// at N - 1 interpolates towards the entry that follows it in time. A line of
// one frame is a constant one-frame delay; a NaN delay counts as the shortest.
void DelayInterpFunction(SivoContext *ctx, Unit *unit) {
    DelayInterpUnit *d = reinterpret_cast<DelayInterpUnit *>(unit);
    const float *input = InputValues(d->input);
    const float *delay = InputValues(d->delay);
    float *output = d->output.values;
    float *buffer = d->line.buffer;
    const int32_t n = d->line.numSamples;
    const float capacity = static_cast<float>(n);
    const float rate = static_cast<float>(ctx->frameRate);
    int32_t position = d->line.writePosition;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        // The delay in seconds becomes frames; 0.01 s at 48000 frames per second is 480 frames,
        // then clamped to 1 .. N - 1.
        float frames = rate * delay[i];
        int32_t whole;
        // The upper bound is tested first; a NaN fails both >= tests and falls to the lower
        // branch.
        if (frames >= capacity) {
            frames = capacity - 1.0f;
            whole = n - 1;
        } else if (!(frames >= 1.0f)) {
            frames = 1.0f;
            whole = 1;
        } else {
            whole = static_cast<int32_t>(frames);
        }
        // w weights the newer of the two entries read: frames = 2.25 gives whole = 2 and w = 0.75,
        // so the output is 0.25 times the input of 3 frames ago plus 0.75 times that of 2 frames
        // ago.
        const float w = static_cast<float>(whole + 1) - frames;
        // With N = 1 the shortest delay reaches back two positions: wrap twice.
        int32_t r = position - (whole + 1);
        while (r < 0) {
            r += n;
        }
        // r + 1 reaches at most N, the mirror slot, so the read needs no second wrap.
        output[i] = buffer[r] + w * (buffer[r + 1] - buffer[r]);
        buffer[position] = input[i];
        // Writing buffer[N] whenever buffer[0] is written keeps the mirror equal to it.
        if (position == 0) {
            buffer[n] = input[i];
        }
        position++;
        if (position >= n) {
            position = 0;
        }
    }
    d->line.writePosition = position;
}

void Filter2o2pFunction(SivoContext *ctx, Unit *unit) {
    (void)ctx;
    Filter2o2pUnit *f = reinterpret_cast<Filter2o2pUnit *>(unit);
    const float *input = InputValues(f->input);
    float *output = f->output.values;
    // The coefficients are block-constant variables, read once.
    const float a0 = f->a0.value, b1 = f->b1.value, b2 = f->b2.value;
    float y1 = f->y1, y2 = f->y2;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        // There is no doubling here: a0 scales the input as given.
        const float y = a0 * input[i] - b1 * y1 - b2 * y2;
        y2 = y1;
        y1 = y;
        output[i] = y;
    }
    f->y1 = y1 + kDenormalGuard;
    f->y2 = y2 - kDenormalGuard;
}

// Nothing recirculates, so no guard is added.
void Filter1o1zFunction(SivoContext *ctx, Unit *unit) {
    (void)ctx;
    Filter1o1zUnit *f = reinterpret_cast<Filter1o1zUnit *>(unit);
    const float *input = InputValues(f->input);
    // Both coefficients are read frame by frame, so they may change within the block.
    const float *a0 = InputValues(f->a0);
    const float *a1 = InputValues(f->a1);
    float *output = f->output.values;
    float x1 = f->x1;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        const float x = input[i];
        output[i] = x * a0[i] + x1 * a1[i];
        x1 = x;
    }
    f->x1 = x1;
}

void Filter1o1p1zFunction(SivoContext *ctx, Unit *unit) {
    (void)ctx;
    Filter1o1p1zUnit *f = reinterpret_cast<Filter1o1p1zUnit *>(unit);
    const float *input = InputValues(f->input);
    float *output = f->output.values;
    // The coefficients are read once per block from the variables.
    const float a0 = f->a0.value, a1 = f->a1.value, b1 = f->b1.value;
    float x1 = f->x1, y1 = f->y1;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        const float x = input[i];
        const float y = a0 * x + a1 * x1 - b1 * y1;
        x1 = x;
        y1 = y;
        output[i] = y;
    }
    // Both states get the guard added here, the input history included.
    f->x1 = x1 + kDenormalGuard;
    f->y1 = y1 + kDenormalGuard;
}

void Filter1o1pFunction(SivoContext *ctx, Unit *unit) {
    (void)ctx;
    Filter1o1pUnit *f = reinterpret_cast<Filter1o1pUnit *>(unit);
    const float *input = InputValues(f->input);
    // a0 and b1 are per-frame inputs, as in the group kernel below.
    const float *a0 = InputValues(f->a0);
    const float *b1 = InputValues(f->b1);
    float *output = f->output.values;
    float y1 = f->y1;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        const float y = a0[i] * input[i] - b1[i] * y1;
        y1 = y;
        output[i] = y;
    }
    f->y1 = y1 + kDenormalGuard;
}

// ---- The group kernels ----

using filter_groups::Float8;

SIVO_VEC_INLINE void Filter1o1pType::Compute(SivoContext *ctx,
                                             const filter_groups::FilterGroup<Filter1o1pType> &group) {
    (void)ctx;
    // input doubles as the output buffer: each slot is read and then overwritten with y in the
    // same iteration.
    Float8 input[kFramesPerBlock], a0[kFramesPerBlock], b1[kFramesPerBlock];
    // The port indices 0, 1 and 2 follow kInputOffsets: input, a0 and b1.
    filter_groups::LoadInputFrames(group, 0, input);
    filter_groups::LoadInputFrames(group, 1, a0);
    filter_groups::LoadInputFrames(group, 2, b1);
    // Each lane starts from its own record's y1.
    Float8 y1 = filter_groups::Gather(group, [](const Record &f) { return f.y1; });
#pragma GCC unroll 8
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        // This is the same expression in the same order as Filter1o1pFunction, so each lane
        // matches the unit run bit for bit; change both together.
        const Float8 y = a0[i] * input[i] - b1[i] * y1;
        y1 = y;
        input[i] = y;
    }
    // The guard is added per lane before each record's y1 is written back.
    filter_groups::Scatter(group, y1 + kDenormalGuard, [](Record &f, float v) { f.y1 = v; });
    filter_groups::StoreOutputFrames(group, input);
}

SIVO_VEC_INLINE void Filter1o1zType::Compute(SivoContext *ctx,
                                             const filter_groups::FilterGroup<Filter1o1zType> &group) {
    (void)ctx;
    Float8 input[kFramesPerBlock], a0[kFramesPerBlock], a1[kFramesPerBlock];
    filter_groups::LoadInputFrames(group, 0, input);
    filter_groups::LoadInputFrames(group, 1, a0);
    filter_groups::LoadInputFrames(group, 2, a1);
    // Each lane starts from its own record's last input.
    Float8 x1 = filter_groups::Gather(group, [](const Record &f) { return f.x1; });
#pragma GCC unroll 8
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        const Float8 x = input[i];
        // Each frame is read into x before its slot is overwritten with the output.
        input[i] = x * a0[i] + x1 * a1[i];
        x1 = x;
    }
    // x1 is written back without a guard, as in Filter1o1zFunction.
    filter_groups::Scatter(group, x1, [](Record &f, float v) { f.x1 = v; });
    filter_groups::StoreOutputFrames(group, input);
}

SIVO_VEC_INLINE void Filter1o1p1zType::Compute(SivoContext *ctx,
                                               const filter_groups::FilterGroup<Filter1o1p1zType> &group) {
    (void)ctx;
    Float8 frames[kFramesPerBlock];
    filter_groups::LoadInputFrames(group, 0, frames);
    // Gathered once per block: a variable holds one value for the block, as in the unit function.
    const Float8 a0 = filter_groups::Gather(group, [](const Record &f) { return f.a0.value; });
    const Float8 a1 = filter_groups::Gather(group, [](const Record &f) { return f.a1.value; });
    const Float8 b1 = filter_groups::Gather(group, [](const Record &f) { return f.b1.value; });
    Float8 x1 = filter_groups::Gather(group, [](const Record &f) { return f.x1; });
    Float8 y1 = filter_groups::Gather(group, [](const Record &f) { return f.y1; });
#pragma GCC unroll 8
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        const Float8 x = frames[i];
        // This keeps the operand order of Filter1o1p1zFunction so the lanes match the unit run.
        const Float8 y = a0 * x + a1 * x1 - b1 * y1;
        x1 = x;
        y1 = y;
        frames[i] = y;
    }
    // Both states get the guard, matching the unit function.
    filter_groups::Scatter(group, x1 + kDenormalGuard, [](Record &f, float v) { f.x1 = v; });
    filter_groups::Scatter(group, y1 + kDenormalGuard, [](Record &f, float v) { f.y1 = v; });
    filter_groups::StoreOutputFrames(group, frames);
}

SIVO_VEC_INLINE void Filter2o2pType::Compute(SivoContext *ctx,
                                             const filter_groups::FilterGroup<Filter2o2pType> &group) {
    (void)ctx;
    Float8 frames[kFramesPerBlock];
    filter_groups::LoadInputFrames(group, 0, frames);
    // Each coefficient is one value per record for the block.
    const Float8 a0 = filter_groups::Gather(group, [](const Record &f) { return f.a0.value; });
    const Float8 b1 = filter_groups::Gather(group, [](const Record &f) { return f.b1.value; });
    const Float8 b2 = filter_groups::Gather(group, [](const Record &f) { return f.b2.value; });
    Float8 y1 = filter_groups::Gather(group, [](const Record &f) { return f.y1; });
    Float8 y2 = filter_groups::Gather(group, [](const Record &f) { return f.y2; });
#pragma GCC unroll 8
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        // This keeps the operation order of Filter2o2pFunction; the lanes must match it bit for
        // bit.
        const Float8 y = a0 * frames[i] - b1 * y1 - b2 * y2;
        y2 = y1;
        y1 = y;
        frames[i] = y;
    }
    // Plus on y1 and minus on y2, as in the unit function.
    filter_groups::Scatter(group, y1 + kDenormalGuard, [](Record &f, float v) { f.y1 = v; });
    filter_groups::Scatter(group, y2 - kDenormalGuard, [](Record &f, float v) { f.y2 = v; });
    filter_groups::StoreOutputFrames(group, frames);
}

SIVO_VEC_INLINE void Filter2o2p2zType::Compute(SivoContext *ctx,
                                               const filter_groups::FilterGroup<Filter2o2p2zType> &group) {
    (void)ctx;
    Float8 frames[kFramesPerBlock];
    filter_groups::LoadInputFrames(group, 0, frames);
    // Gathered once: the five variables are block-constant for each record.
    const Float8 a0 = filter_groups::Gather(group, [](const Record &f) { return f.a0.value; });
    const Float8 a1 = filter_groups::Gather(group, [](const Record &f) { return f.a1.value; });
    const Float8 a2 = filter_groups::Gather(group, [](const Record &f) { return f.a2.value; });
    const Float8 b1 = filter_groups::Gather(group, [](const Record &f) { return f.b1.value; });
    const Float8 b2 = filter_groups::Gather(group, [](const Record &f) { return f.b2.value; });
    Float8 x1 = filter_groups::Gather(group, [](const Record &f) { return f.x1; });
    Float8 x2 = filter_groups::Gather(group, [](const Record &f) { return f.x2; });
    Float8 y1 = filter_groups::Gather(group, [](const Record &f) { return f.y1; });
    Float8 y2 = filter_groups::Gather(group, [](const Record &f) { return f.y2; });
#pragma GCC unroll 8
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        const Float8 x = frames[i];
        // The doubled sum is both the output and what is fed back.
        const Float8 y = 2.0f * (a0 * x + a1 * x1 + a2 * x2 - b1 * y1 - b2 * y2);
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        frames[i] = y;
    }
    // The input history is scattered without a guard, matching Filter2o2p2zFunction.
    filter_groups::Scatter(group, x1, [](Record &f, float v) { f.x1 = v; });
    filter_groups::Scatter(group, x2, [](Record &f, float v) { f.x2 = v; });
    filter_groups::Scatter(group, y1 + kDenormalGuard, [](Record &f, float v) { f.y1 = v; });
    filter_groups::Scatter(group, y2 - kDenormalGuard, [](Record &f, float v) { f.y2 = v; });
    filter_groups::StoreOutputFrames(group, frames);
}

}  // namespace

// Each loader returns the same static record on every call.
UnitInfo *SVU_LoadFilter2o2p2z(void) { return &sFilter2o2p2zInfo; }
UnitInfo *SVU_LoadFilterSVF(void) { return &sFilterSVFInfo; }
UnitInfo *SVU_LoadFilterOldSVF(void) { return &sFilterOldSVFInfo; }
UnitInfo *SVU_LoadDelay(void) { return &sDelayInfo; }
UnitInfo *SVU_LoadDelayInterp(void) { return &sDelayInterpInfo; }
UnitInfo *SVU_LoadFilter2o2p(void) { return &sFilter2o2pInfo; }
UnitInfo *SVU_LoadFilter1o1z(void) { return &sFilter1o1zInfo; }
UnitInfo *SVU_LoadFilter1o1p1z(void) { return &sFilter1o1p1zInfo; }
UnitInfo *SVU_LoadFilter1o1p(void) { return &sFilter1o1pInfo; }
