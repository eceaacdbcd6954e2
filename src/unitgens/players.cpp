// Sample and envelope players: the fixed- and variable-rate 16-bit sample
// readers, the recorders, EnvelopeLinear, which ramps through queued
// breakpoints, and EnvelopeParabolic, which draws one arch per trigger. The
// queue-driven units take their frames through their queue port with the
// common step TakeFrame; when a block marked auto-stop ends they ask for
// their unit (or its outermost circuit) to stop at the end of the tick.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include "data/envelopes.h"
#include "data/queues.h"
#include "unitgens/loaders.h"
#include "unitgens/vector.h"
#include "unitgens/voices.h"
#include "units/port_ids.h"

namespace {

struct ReaderF1Unit {
    Unit unit;
    QueuePortState queue;
    InputPart amplitude;
    OutputPart output;
};

struct ReaderF2Unit {
    Unit unit;
    QueuePortState queue;
    InputPart amplitude;
    OutputPart output[2];
};

struct ReaderV1Unit {
    Unit unit;
    QueuePortState queue;
    InputPart rate;
    InputPart amplitude;
    OutputPart output;
    float readFraction;   /* between the previous and the next source frame, in [0, 1) */
    float previousValue;
    float nextValue;
};

struct ReaderV2Unit {
    Unit unit;
    QueuePortState queue;
    InputPart rate;
    InputPart amplitude;
    OutputPart output[2];
    float readFraction;
    float previousValue;       /* left */
    float nextValue;           /* left */
    float previousRightValue;
    float nextRightValue;
};

struct WriterF1Unit {
    Unit unit;
    InputPart input;
    QueuePortState queue;
};

struct WriterF2Unit {
    Unit unit;
    InputPart input[2];
    QueuePortState queue;
};

struct EnvelopeLinearUnit {
    Unit unit;
    QueuePortState queue;
    InputPart rate;
    InputPart amplitude;
    OutputPart output;
    double position;    /* envelope frames into the current segment: the rate summed frame by frame */
    double length;      /* the current segment's length in envelope frames; 0 while the level holds */
    float level;        /* last value before amplitude */
    float startLevel;
    float targetLevel;
};

struct EnvelopeParabolicUnit {
    Unit unit;
    InputPart input;
    InputPart frequency;
    InputPart amplitude;
    OutputPart inputWhileBusy;
    OutputPart startPulse;
    OutputPart output;
    float level;
    float stepSize;
    float stepChange;
    int32_t active;     /* non-zero while an arch runs */
};

// ---- Port tables and descriptors ----

template <typename Record>
constexpr PortInfo QueueRow(uint8_t signalType, float channels) {
    return PortRow(kPortQueue, kKindQueue, signalType, offsetof(Record, queue), 1, channels, kApplyNever);
}

template <typename Record>
constexpr PortInfo AmplitudeRow() {
    return PortRow(kPortAmplitude, kKindInput, SIVO_SIGNAL_RAW, offsetof(Record, amplitude), 1, kDefaultAmplitude,
                   kApplyAtCreation);
}

template <typename Record>
constexpr PortInfo RateRow() {
    return PortRow(kPortRate, kKindInput, SIVO_SIGNAL_SAMPLE_RATE, offsetof(Record, rate), 1, 44100.0f,
                   kApplyAtCreation);
}

const PortInfo kReaderF1Ports[] = {
    QueueRow<ReaderF1Unit>(SIVO_SIGNAL_SIGNED, 1.0f),
    AmplitudeRow<ReaderF1Unit>(),
    PortRow(kPortOutput, kKindOutput, SIVO_SIGNAL_RAW, offsetof(ReaderF1Unit, output)),
};

const PortInfo kReaderF2Ports[] = {
    QueueRow<ReaderF2Unit>(SIVO_SIGNAL_SIGNED, 2.0f),
    AmplitudeRow<ReaderF2Unit>(),
    PortRow(kPortOutput, kKindOutput, SIVO_SIGNAL_RAW, offsetof(ReaderF2Unit, output), 2),
};

const PortInfo kReaderV1Ports[] = {
    QueueRow<ReaderV1Unit>(SIVO_SIGNAL_SIGNED, 1.0f),
    RateRow<ReaderV1Unit>(),
    AmplitudeRow<ReaderV1Unit>(),
    PortRow(kPortOutput, kKindOutput, SIVO_SIGNAL_RAW, offsetof(ReaderV1Unit, output)),
};

const PortInfo kReaderV2Ports[] = {
    QueueRow<ReaderV2Unit>(SIVO_SIGNAL_SIGNED, 2.0f),
    RateRow<ReaderV2Unit>(),
    AmplitudeRow<ReaderV2Unit>(),
    PortRow(kPortOutput, kKindOutput, SIVO_SIGNAL_RAW, offsetof(ReaderV2Unit, output), 2),
};

const PortInfo kWriterF1Ports[] = {
    PortRow(kPortInput, kKindInput, SIVO_SIGNAL_SIGNED, offsetof(WriterF1Unit, input)),
    QueueRow<WriterF1Unit>(SIVO_SIGNAL_SIGNED, 1.0f),
};

const PortInfo kWriterF2Ports[] = {
    PortRow(kPortInput, kKindInput, SIVO_SIGNAL_SIGNED, offsetof(WriterF2Unit, input), 2),
    QueueRow<WriterF2Unit>(SIVO_SIGNAL_SIGNED, 2.0f),
};

const PortInfo kEnvelopeLinearPorts[] = {
    QueueRow<EnvelopeLinearUnit>(SIVO_SIGNAL_RAW, 1.0f),
    PortRow(kPortRate, kKindInput, SIVO_SIGNAL_UNSIGNED, offsetof(EnvelopeLinearUnit, rate), 1, 1.0f,
            kApplyAtCreation),
    AmplitudeRow<EnvelopeLinearUnit>(),
    PortRow(kPortOutput, kKindOutput, SIVO_SIGNAL_RAW, offsetof(EnvelopeLinearUnit, output)),
};

const PortInfo kEnvelopeParabolicPorts[] = {
    PortRow(kPortInput, kKindInput, SIVO_SIGNAL_SIGNED, offsetof(EnvelopeParabolicUnit, input)),
    PortRow(kPortFrequency, kKindInput, SIVO_SIGNAL_FREQUENCY, offsetof(EnvelopeParabolicUnit, frequency), 1, 440.0f,
            kApplyAtCreation),
    AmplitudeRow<EnvelopeParabolicUnit>(),
    PortRow(kPortInputWhileBusy, kKindOutput, SIVO_SIGNAL_SIGNED, offsetof(EnvelopeParabolicUnit, inputWhileBusy)),
    PortRow(kPortStartPulse, kKindOutput, SIVO_SIGNAL_SIGNED, offsetof(EnvelopeParabolicUnit, startPulse)),
    PortRow(kPortOutput, kKindOutput, SIVO_SIGNAL_RAW, offsetof(EnvelopeParabolicUnit, output)),
};

void SampleReader_F1_Gen(SivoContext *ctx, Unit *unit);
void SampleReader_F2_Gen(SivoContext *ctx, Unit *unit);
void SampleReader_V1_Gen(SivoContext *ctx, Unit *unit);
void SampleReader_V2_Gen(SivoContext *ctx, Unit *unit);
void SampleWriter_F1(SivoContext *ctx, Unit *unit);
void SampleWriter_F2(SivoContext *ctx, Unit *unit);
void EnvelopeLinear(SivoContext *ctx, Unit *unit);
void EnvelopeParabolic(SivoContext *ctx, Unit *unit);

UnitInfo sReaderF1Info = MakeUnitInfo(kTypeSampleRead16F1, sizeof(ReaderF1Unit), kReaderF1Ports, SampleReader_F1_Gen);
UnitInfo sReaderF2Info = MakeUnitInfo(kTypeSampleRead16F2, sizeof(ReaderF2Unit), kReaderF2Ports, SampleReader_F2_Gen);
UnitInfo sReaderV1Info = MakeUnitInfo(kTypeSampleRead16V1, sizeof(ReaderV1Unit), kReaderV1Ports, SampleReader_V1_Gen);
UnitInfo sReaderV2Info = MakeUnitInfo(kTypeSampleRead16V2, sizeof(ReaderV2Unit), kReaderV2Ports, SampleReader_V2_Gen);
UnitInfo sWriterF1Info = MakeUnitInfo(kTypeSampleWrite16F1, sizeof(WriterF1Unit), kWriterF1Ports, SampleWriter_F1);
UnitInfo sWriterF2Info = MakeUnitInfo(kTypeSampleWrite16F2, sizeof(WriterF2Unit), kWriterF2Ports, SampleWriter_F2);
int32_t EnvelopeLinearGroup(SivoContext *ctx, Unit *const *order, int32_t index, int32_t count);
UnitInfo sEnvelopeLinearInfo = MakeUnitInfo(kTypeEnvelopeLinear, sizeof(EnvelopeLinearUnit), kEnvelopeLinearPorts,
                                            EnvelopeLinear, nullptr, nullptr, EnvelopeLinearGroup);
UnitInfo sEnvelopeParabolicInfo =
    MakeUnitInfo(kTypeEnvelopeParabolic, sizeof(EnvelopeParabolicUnit), kEnvelopeParabolicPorts, EnvelopeParabolic);

// ---- Shared steps ----

constexpr uint32_t kMonoFrameBytes = 2;
constexpr uint32_t kStereoFrameBytes = 4;

// Takes the next frame of the queue port: its address, or null when there is
// none. The end of an auto-stop block asks for the unit's stop; the frame
// taken with it is already the one after the block (or none).
inline const char *TakeFrame(SivoContext *ctx, Unit *unit, QueuePortState *queue, uint32_t bytesPerFrame) {
    if (SivoS_NextChannelFrame(ctx, queue, bytesPerFrame) < 0) {
        SVLL_AutoStopUnit(unit);
    }
    return static_cast<const char *>(queue->currentFrame);
}

// Element `channel` of a 16-bit frame, scaled so that -32768 reads as -1.0.
inline float SampleValue(const char *frame, int32_t channel) {
    int16_t v;
    std::memcpy(&v, frame + 2 * channel, sizeof(v));
    return static_cast<float>(v) / 32768.0f;
}

// The variable-rate step per output frame in source frames, limited to
// [0, 2]; a NaN rate stalls like a negative one.
inline float ReadStep(float rate, double framePeriod) {
    float step = static_cast<float>(static_cast<double>(rate) * framePeriod);
    if (!(step > 0.0f)) {
        return 0.0f;
    }
    return step > 2.0f ? 2.0f : step;
}

// ---- Fixed-rate readers ----

// When the data runs out inside a block, the rest of the block repeats the
// last value read; the following blocks give 0.
void SampleReader_F1_Gen(SivoContext *ctx, Unit *unit) {
    ReaderF1Unit *reader = reinterpret_cast<ReaderF1Unit *>(unit);
    const float *amplitude = InputValues(reader->amplitude);
    float *output = reader->output.values;
    float held = 0.0f;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        const char *frame = TakeFrame(ctx, unit, &reader->queue, kMonoFrameBytes);
        if (frame != nullptr) {
            held = SampleValue(frame, 0);
        }
        output[i] = held * amplitude[i];
    }
}

void SampleReader_F2_Gen(SivoContext *ctx, Unit *unit) {
    ReaderF2Unit *reader = reinterpret_cast<ReaderF2Unit *>(unit);
    const float *amplitude = InputValues(reader->amplitude);
    float *left = reader->output[0].values;
    float *right = reader->output[1].values;
    float heldLeft = 0.0f;
    float heldRight = 0.0f;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        const char *frame = TakeFrame(ctx, unit, &reader->queue, kStereoFrameBytes);
        if (frame != nullptr) {
            heldLeft = SampleValue(frame, 0);
            heldRight = SampleValue(frame, 1);
        }
        left[i] = heldLeft * amplitude[i];
        right[i] = heldRight * amplitude[i];
    }
}

// ---- Variable-rate readers ----

// The output interpolates between the previous and the next source frame and
// trails the data by one source frame. When the data runs out the output
// glides to the last value and holds it; the reader keeps polling its queue.
void SampleReader_V1_Gen(SivoContext *ctx, Unit *unit) {
    ReaderV1Unit *reader = reinterpret_cast<ReaderV1Unit *>(unit);
    QueuePortState *queue = &reader->queue;
    const float *rate = InputValues(reader->rate);
    const float *amplitude = InputValues(reader->amplitude);
    float *output = reader->output.values;
    float readFraction = reader->readFraction;
    float previousValue = reader->previousValue;
    float nextValue = reader->nextValue;
    if (queue->currentFrame == nullptr) {
        const char *frame = TakeFrame(ctx, unit, queue, kMonoFrameBytes);
        previousValue = nextValue;
        readFraction = 0.0f;
        if (frame != nullptr) {
            nextValue = SampleValue(frame, 0);
        }
    }
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        output[i] = ((nextValue - previousValue) * readFraction + previousValue) * amplitude[i];
        readFraction = readFraction + ReadStep(rate[i], ctx->framePeriod);
        int32_t passed = static_cast<int32_t>(readFraction);
        readFraction = readFraction - static_cast<float>(passed);
        for (int32_t n = 0; n < passed; n++) {
            const char *frame = TakeFrame(ctx, unit, queue, kMonoFrameBytes);
            previousValue = nextValue;
            if (frame != nullptr) {
                nextValue = SampleValue(frame, 0);
            }
        }
    }
    reader->readFraction = readFraction;
    reader->previousValue = previousValue;
    reader->nextValue = nextValue;
}

void SampleReader_V2_Gen(SivoContext *ctx, Unit *unit) {
    ReaderV2Unit *reader = reinterpret_cast<ReaderV2Unit *>(unit);
    QueuePortState *queue = &reader->queue;
    const float *rate = InputValues(reader->rate);
    const float *amplitude = InputValues(reader->amplitude);
    float *left = reader->output[0].values;
    float *right = reader->output[1].values;
    float readFraction = reader->readFraction;
    float previousValue = reader->previousValue;
    float nextValue = reader->nextValue;
    float previousRightValue = reader->previousRightValue;
    float nextRightValue = reader->nextRightValue;
    if (queue->currentFrame == nullptr) {
        const char *frame = TakeFrame(ctx, unit, queue, kStereoFrameBytes);
        previousValue = nextValue;
        previousRightValue = nextRightValue;
        readFraction = 0.0f;
        if (frame != nullptr) {
            nextValue = SampleValue(frame, 0);
            nextRightValue = SampleValue(frame, 1);
        }
    }
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        left[i] = ((nextValue - previousValue) * readFraction + previousValue) * amplitude[i];
        right[i] = ((nextRightValue - previousRightValue) * readFraction + previousRightValue) * amplitude[i];
        readFraction = readFraction + ReadStep(rate[i], ctx->framePeriod);
        int32_t passed = static_cast<int32_t>(readFraction);
        readFraction = readFraction - static_cast<float>(passed);
        for (int32_t n = 0; n < passed; n++) {
            const char *frame = TakeFrame(ctx, unit, queue, kStereoFrameBytes);
            previousValue = nextValue;
            previousRightValue = nextRightValue;
            if (frame != nullptr) {
                nextValue = SampleValue(frame, 0);
                nextRightValue = SampleValue(frame, 1);
            }
        }
    }
    reader->readFraction = readFraction;
    reader->previousValue = previousValue;
    reader->nextValue = nextValue;
    reader->previousRightValue = previousRightValue;
    reader->nextRightValue = nextRightValue;
}

// ---- Recorders ----

inline void StoreSample(char *frame, int32_t channel, float x) {
    int16_t v = SivoS_ConvertFP_16_ClipS(x);
    std::memcpy(frame + 2 * channel, &v, sizeof(v));
}

// Frames arriving while the queue is idle are dropped.
void SampleWriter_F1(SivoContext *ctx, Unit *unit) {
    WriterF1Unit *writer = reinterpret_cast<WriterF1Unit *>(unit);
    const float *input = InputValues(writer->input);
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        char *frame = const_cast<char *>(TakeFrame(ctx, unit, &writer->queue, kMonoFrameBytes));
        if (frame != nullptr) {
            StoreSample(frame, 0, input[i]);
        }
    }
}

void SampleWriter_F2(SivoContext *ctx, Unit *unit) {
    WriterF2Unit *writer = reinterpret_cast<WriterF2Unit *>(unit);
    const float *left = InputValues(writer->input[0]);
    const float *right = InputValues(writer->input[1]);
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        char *frame = const_cast<char *>(TakeFrame(ctx, unit, &writer->queue, kStereoFrameBytes));
        if (frame != nullptr) {
            StoreSample(frame, 0, left[i]);
            StoreSample(frame, 1, right[i]);
        }
    }
}

// ---- Envelopes ----

// A breakpoint's double as a float; values beyond the float range become
// infinities instead of an undefined conversion.
inline float BreakpointFloat(double value) {
    if (value > static_cast<double>(FLT_MAX)) {
        return HUGE_VALF;
    }
    if (value < -static_cast<double>(FLT_MAX)) {
        return -HUGE_VALF;
    }
    return static_cast<float>(value);
}

// A segment's length in envelope frames. Durations under two frames take one
// frame, and so do those that are no time at all (negative, infinite, NaN),
// so that every segment ends and an auto-stop block reports its end. A
// finite duration too long to count in frames never ends, as it would not
// in any reasonable time.
inline double SegmentLength(const SivoContext *ctx, double duration) {
    if (!(duration >= 2.0 * ctx->framePeriod) || duration == HUGE_VAL) {
        return 1.0;
    }
    return duration * ctx->frameRate;
}

// The level a fraction `f` of the way from `start` to `target`, exact at both
// ends even when one of them is infinite.
inline float SegmentLevel(float start, float target, double f) {
    if (!(f > 0.0)) {
        return start;
    }
    if (f >= 1.0) {
        return target;
    }
    return static_cast<float>(static_cast<double>(start) * (1.0 - f) + static_cast<double>(target) * f);
}

// Each breakpoint ramps from wherever the level is to its value over its
// duration, scaled in time by `rate`. The position in the segment counts
// envelope frames in double precision, so that a segment of a day stays on
// its line and ends; the envelope time left over at a segment's end carries
// into the next segment as time. One breakpoint is taken per frame at most.
// A NaN rate holds the position, and the position never runs back before the
// segment's start, so no input can leave it NaN or stuck. While idle the
// unit polls its queue at the first frame of a block.
//
// Most blocks lie inside one segment: then the frame-by-frame work is the
// position's sum and the level's division, done with no branch (the same
// operations in the same order, so the same bits), and none of the checks.
bool EnvelopeInsideSegment(EnvelopeLinearUnit *env, const float *rate, const float *amplitude, float *output) {
    typedef float Floats __attribute__((vector_size(4 * sizeof(float))));
    typedef double Doubles __attribute__((vector_size(4 * sizeof(double))));
    typedef int32_t Ints __attribute__((vector_size(4 * sizeof(int32_t))));
    const double length = env->length;
    // A rate read from the unit's own output is read after each frame is
    // written, frame by frame: the careful way.
    if (!(length > 0.0) || env->queue.currentFrame == nullptr || rate == env->output.values) {
        return false;
    }
    // A rate that is negative, infinite or NaN takes the careful way.
    Floats rates[2];
    std::memcpy(rates, rate, sizeof(rates));
    const Ints usual = (rates[0] >= 0.0f) & (rates[0] <= FLT_MAX) & (rates[1] >= 0.0f) & (rates[1] <= FLT_MAX);
    if ((usual[0] & usual[1] & usual[2] & usual[3]) == 0) {
        return false;
    }
    // The position at each frame, summed frame by frame as the careful way
    // does. The rates are not negative, so the position only grows: the
    // segment goes on through the block when it does at its last frame.
    Doubles positions[2];
    double position = env->position;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        positions[i / 4][i % 4] = position;
        position = position + static_cast<double>(rate[i]);
    }
    if (!(positions[1][3] < length)) {
        return false;
    }
    const double start = env->startLevel;
    const double target = env->targetLevel;
    const Doubles lengths = {length, length, length, length};
    const Doubles starts = {start, start, start, start};
    const Doubles targets = {target, target, target, target};
    const Doubles ones = {1.0, 1.0, 1.0, 1.0};
    Floats levels[2];
    for (int32_t c = 0; c < 2; c++) {
        const Doubles f = positions[c] / lengths;
        levels[c] = __builtin_convertvector(starts * (ones - f) + targets * f, Floats);
        // At the segment's very start the level is the start level itself.
        for (int32_t i = 0; i < 4; i++) {
            if (!(f[i] > 0.0)) {
                levels[c][i] = env->startLevel;
            }
        }
    }
    Floats amplitudes[2];
    std::memcpy(amplitudes, amplitude, sizeof(amplitudes));
    const Floats products[2] = {levels[0] * amplitudes[0], levels[1] * amplitudes[1]};
    std::memcpy(output, products, sizeof(products));
    env->position = position;
    env->level = levels[1][3];
    return true;
}

// And most of the other blocks hold a level with nothing queued (a held
// note's sustain, a voice at rest): the careful way would poll the empty
// queue, start no segment and write the level times the amplitude.
bool HoldsWithNothingQueued(const EnvelopeLinearUnit *env) {
    const QueuePortState &queue = env->queue;
    return env->length == 0.0 && queue.currentFrame == nullptr && queue.waiting.next == &queue.waiting &&
           queue.framesLeft == 0 && queue.heldObject == nullptr && (queue.flags & (kQueueRepeat | kQueueAutoStop)) == 0;
}

// What the careful way leaves in a unit that held its level through a block.
void KeepHolding(EnvelopeLinearUnit *env) {
    env->startLevel = env->level;
    env->targetLevel = env->level;
    env->position = 0.0;
    env->length = 0.0;
}

bool EnvelopeHolding(EnvelopeLinearUnit *env, const float *amplitude, float *output) {
    if (!HoldsWithNothingQueued(env)) {
        return false;
    }
    const float level = env->level;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        output[i] = level * amplitude[i];
    }
    KeepHolding(env);
    return true;
}

void EnvelopeLinear(SivoContext *ctx, Unit *unit) {
    EnvelopeLinearUnit *env = reinterpret_cast<EnvelopeLinearUnit *>(unit);
    QueuePortState *queue = &env->queue;
    const float *rate = InputValues(env->rate);
    const float *amplitude = InputValues(env->amplitude);
    float *output = env->output.values;
    if (EnvelopeInsideSegment(env, rate, amplitude, output) || EnvelopeHolding(env, amplitude, output)) {
        return;
    }
    double position = env->position;
    double length = env->length;
    float level = env->level;
    float startLevel = env->startLevel;
    float targetLevel = env->targetLevel;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        bool takeNext = false;
        if (length > 0.0 && position >= length) {
            startLevel = targetLevel;
            position = position - length;
            takeNext = true;
        } else if (i == 0 && queue->currentFrame == nullptr) {
            startLevel = targetLevel = level;
            position = 0.0;
            length = 0.0;
            takeNext = true;
        }
        if (takeNext) {
            const char *frame = TakeFrame(ctx, unit, queue, kEnvelopeFrameBytes);
            if (frame != nullptr) {
                EnvelopeFrame breakpoint;
                std::memcpy(&breakpoint, frame, sizeof(breakpoint));
                int32_t signalType = std::atomic_ref<uint8_t>(queue->signalType).load(std::memory_order_relaxed);
                float target = startLevel;
                SivoS_ConvertSignalToNative(ctx, signalType, unit->svu_Rate, BreakpointFloat(breakpoint.value),
                                            &target);
                // Writes refuse NaN, but a frame rewritten while it is read
                // may arrive torn: a NaN value leaves the level where it is.
                targetLevel = target == target ? target : startLevel;
                length = SegmentLength(ctx, breakpoint.duration);
            } else {
                position = 0.0;
                length = 0.0;  // out of data: the level holds
            }
        }
        level = length > 0.0 ? SegmentLevel(startLevel, targetLevel, position / length) : startLevel;
        output[i] = level * amplitude[i];
        const float step = rate[i];
        if (length > 0.0 && step == step) {
            position = position + static_cast<double>(step);
            // Below the start, or NaN after an infinite rate met a segment
            // too long to count (infinity minus infinity): back to the start.
            if (!(position >= 0.0)) {
                position = 0.0;
            }
        }
    }
    env->position = position;
    env->length = length;
    env->level = level;
    env->startLevel = startLevel;
    env->targetLevel = targetLevel;
}

// ---- Envelopes side by side ----
//
// On the paths that compute several voices at once, up to 8 EnvelopeLinear
// units that follow one another in the order a block runs them are computed
// together, one lane each, in the blocks where a unit lies inside one
// segment with ordinary rates (the case EnvelopeInsideSegment takes alone):
// the same sums, divisions and products lane by lane, so the same bits. The
// units that do not, and a group whose inputs read one of its own outputs,
// run one by one; they touch nothing the others read, so running them
// after the lanes gives the same results as the run order.
// What the lanes past a group's envelopes read: no segment, nothing held.
constinit const EnvelopeLinearUnit kIdleEnvelope{};

// One double of the envelopes of chunk `c` (lanes c*W .. c*W + W - 1), as
// `get` reads it from each record, built in registers: stored lane by lane
// and loaded whole, it would wait for the stores to reach the cache.
template <int W, typename Get, size_t... Lane>
SIVO_VEC_INLINE typename vec::Lanes<W>::Doubles LaneDoublesOf(EnvelopeLinearUnit *const *env, int32_t c, Get get,
                                                              std::index_sequence<Lane...>) {
    return typename vec::Lanes<W>::Doubles{get(env[c * W + static_cast<int32_t>(Lane)])...};
}
template <int W, typename Get>
SIVO_VEC_INLINE typename vec::Lanes<W>::Doubles LaneDoubles(EnvelopeLinearUnit *const *env, int32_t c, Get get) {
    return LaneDoublesOf<W>(env, c, get, std::make_index_sequence<W>{});
}

template <int W>
SIVO_VEC_INLINE int32_t EnvelopeVoices(SivoContext *ctx, Unit *const *order, int32_t index, int32_t count) {
    using voices::Float8;
    using voices::Int8;
    using Doubles = typename vec::Lanes<W>::Doubles;
    using Floats = typename vec::Lanes<W>::Floats;
    constexpr int32_t kLanes = voices::kGroupVoices;
    constexpr int32_t kChunks = kLanes / W;
    EnvelopeLinearUnit *env[kLanes];
    const float *rate[kLanes];
    const float *amplitude[kLanes];
    int32_t lanes = 0;
    bool connected = false;
    // When the schedule vouches that no unit of the group reads another of
    // it (each is free), there is nothing to look for.
    bool vouched = true;
    const uint8_t *free = ctx->schedule.free;
    const UnitGroupFunction type = order[index]->svu_Group;
    while (lanes < kLanes && index + lanes < count && order[index + lanes]->svu_Group == type) {
        EnvelopeLinearUnit *e = reinterpret_cast<EnvelopeLinearUnit *>(order[index + lanes]);
        env[lanes] = e;
        rate[lanes] = InputValues(e->rate);
        amplitude[lanes] = InputValues(e->amplitude);
        connected |= (rate[lanes] != e->rate.ownValues) | (amplitude[lanes] != e->amplitude.ownValues);
        vouched &= free[index + lanes] != 0;
        lanes++;
    }
    const int32_t next = index + lanes;
    auto runAlone = [&]() {
        for (int32_t v = 0; v < lanes; v++) {
            EnvelopeLinear(ctx, &env[v]->unit);
        }
        return next;
    };
    if (lanes < 2) {
        return runAlone();
    }
    if (connected && !vouched) {
        // An input read from an output of the group, earlier, later or its
        // own, would see another block than in the run order.
        for (int32_t v = 0; v < lanes; v++) {
            for (int32_t w = 0; w < lanes; w++) {
                if (rate[v] == env[w]->output.values || amplitude[v] == env[w]->output.values) {
                    return runAlone();
                }
            }
        }
    }
    // The lanes past the group's read silent rates and an idle record.
    for (int32_t v = lanes; v < kLanes; v++) {
        rate[v] = voices::kSilentBlock;
        env[v] = const_cast<EnvelopeLinearUnit *>(&kIdleEnvelope);
    }
    // Each lane, from its state alone: inside a segment that may go on
    // through the block (the lanes that do take part, as the rates and the
    // positions tell below), or holding its level with nothing queued (a
    // held note's sustain, whose level times the amplitude is the block), or
    // neither. Every lane's state enters the vectors straight from the
    // records; what the lanes that do not take part compute is never kept.
    uint32_t candidates = 0;
    uint32_t holding = 0;
    for (int32_t v = 0; v < lanes; v++) {
        const EnvelopeLinearUnit *e = env[v];
        if (e->length > 0.0) {
            candidates |= static_cast<uint32_t>(e->queue.currentFrame != nullptr && rate[v] != e->output.values) << v;
        } else {
            holding |= static_cast<uint32_t>(HoldsWithNothingQueued(e)) << v;
        }
    }
    if ((candidates | holding) == 0) {
        return runAlone();
    }
    // The positions at each frame, summed frame by frame in each lane; a
    // candidate takes part when its rates are ordinary (those that are
    // negative, infinite or NaN take the careful way) and its segment goes on
    // through the block. Its levels are then the same sums and divisions as
    // EnvelopeInsideSegment's, lane by lane, taken back to one row per lane.
    Float8 levels[kFramesPerBlock];
    alignas(64) double ends[kLanes];
    uint32_t inside = 0;
    if (candidates != 0) {
        Float8 rates[kFramesPerBlock];
        voices::LoadFrames(rate, rates);
        Int8 usual = (rates[0] >= 0.0f) & (rates[0] <= FLT_MAX);
#pragma GCC unroll 8
        for (int32_t f = 1; f < kFramesPerBlock; f++) {
            usual &= (rates[f] >= 0.0f) & (rates[f] <= FLT_MAX);
        }
        Doubles positions[kFramesPerBlock][kChunks];
        Doubles sum[kChunks];
        Doubles lengths[kChunks];
#pragma GCC unroll 4
        for (int32_t c = 0; c < kChunks; c++) {
            sum[c] = LaneDoubles<W>(env, c, [](const EnvelopeLinearUnit *e) { return e->position; });
        }
#pragma GCC unroll 8
        for (int32_t f = 0; f < kFramesPerBlock; f++) {
#pragma GCC unroll 4
            for (int32_t c = 0; c < kChunks; c++) {
                positions[f][c] = sum[c];
                sum[c] = sum[c] + vec::Widen<W>(voices::Chunk<W>(rates[f], c));
            }
        }
#pragma GCC unroll 4
        for (int32_t c = 0; c < kChunks; c++) {
            lengths[c] = LaneDoubles<W>(env, c, [](const EnvelopeLinearUnit *e) { return e->length; });
            const auto goesOn = positions[kFramesPerBlock - 1][c] < lengths[c];
#pragma GCC unroll 8
            for (int32_t l = 0; l < W; l++) {
                inside |= static_cast<uint32_t>(goesOn[l] != 0 && usual[c * W + l] != 0) << (c * W + l);
            }
        }
        inside &= candidates;
        if (inside != 0) {
            Doubles starts[kChunks];
            Doubles targets[kChunks];
#pragma GCC unroll 4
            for (int32_t c = 0; c < kChunks; c++) {
                starts[c] = LaneDoubles<W>(env, c, [](const EnvelopeLinearUnit *e) { return double{e->startLevel}; });
                targets[c] = LaneDoubles<W>(env, c, [](const EnvelopeLinearUnit *e) { return double{e->targetLevel}; });
            }
#pragma GCC unroll 8
            for (int32_t f = 0; f < kFramesPerBlock; f++) {
                Floats level[kChunks];
#pragma GCC unroll 4
                for (int32_t c = 0; c < kChunks; c++) {
                    const Doubles r = positions[f][c] / lengths[c];
                    // At the segment's very start the level is the start level itself.
                    level[c] = vec::Narrow<W>(vec::Select(r > 0.0, starts[c] * (1.0 - r) + targets[c] * r, starts[c]));
                }
                levels[f] = voices::Join<W>(level);
            }
#pragma GCC unroll 4
            for (int32_t c = 0; c < kChunks; c++) {
                vec::Store(ends + c * W, sum[c]);
            }
            voices::Transpose8(levels);
        }
    }
    if ((inside | holding) == 0) {
        return runAlone();
    }
    // Each lane's levels times its amplitudes, row by row: the same products
    // of the same floats as frame by frame.
    for (int32_t v = 0; v < lanes; v++) {
        if ((inside >> v) & 1u) {
            vec::Store(env[v]->output.values, levels[v] * vec::Load<Float8>(amplitude[v]));
            env[v]->position = ends[v];
            env[v]->level = levels[v][kFramesPerBlock - 1];  // the level kept, before the amplitude
        } else if ((holding >> v) & 1u) {
            vec::Store(env[v]->output.values, vec::Splat<Float8>(env[v]->level) * vec::Load<Float8>(amplitude[v]));
            KeepHolding(env[v]);
        }
    }
    for (int32_t v = 0; v < lanes; v++) {
        if (!(((inside | holding) >> v) & 1u)) {
            EnvelopeLinear(ctx, &env[v]->unit);
        }
    }
    return next;
}

SIVO_VOICE_GROUPS(Envelope, EnvelopeLinearGroup)

// One arch per trigger: after n steps the level is 4 a f n (1 - f n), which
// peaks at the amplitude a after 1/(2f) frames and is back at 0 after 1/f.
// Triggers during an arch are passed on to inputWhileBusy.
void EnvelopeParabolic(SivoContext *ctx, Unit *unit) {
    EnvelopeParabolicUnit *env = reinterpret_cast<EnvelopeParabolicUnit *>(unit);
    const float *input = InputValues(env->input);
    const float *frequency = InputValues(env->frequency);
    const float *amplitude = InputValues(env->amplitude);
    float *inputWhileBusy = env->inputWhileBusy.values;
    float *startPulse = env->startPulse.values;
    float *output = env->output.values;
    float level = env->level;
    float stepSize = env->stepSize;
    float stepChange = env->stepChange;
    int32_t active = env->active;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        if (active) {
            level = level + stepSize;
            stepSize = stepSize + stepChange;
            // An arch also ends on a NaN level, so a NaN frequency or
            // amplitude cannot keep the unit busy for ever.
            if (!(level > 0.0f)) {
                level = 0.0f;
                active = 0;
            }
            startPulse[i] = 0.0f;
            inputWhileBusy[i] = input[i];
        } else if (input[i] > 0.0f) {
            float f = frequency[i] * ctx->phaseScale;
            float f2;
            if (f < -1.0f) {
                f = -1.0f;
                f2 = 1.0f;
            } else if (f > 1.0f) {
                f = 1.0f;
                f2 = 1.0f;
            } else {
                f2 = f * f;
            }
            active = 1;
            level = 0.0f;
            stepSize = 4.0f * amplitude[i] * (f - f2);
            stepChange = -8.0f * amplitude[i] * f2;
            startPulse[i] = 1.0f;
            inputWhileBusy[i] = 0.0f;
        } else {
            startPulse[i] = 0.0f;
            inputWhileBusy[i] = 0.0f;
        }
        output[i] = level;
    }
    env->level = level;
    env->stepSize = stepSize;
    env->stepChange = stepChange;
    env->active = active;
}

}  // namespace

int16_t SivoS_ConvertFP_16_ClipS(float x) {
    float v = x * 32768.0f;
    double d = static_cast<double>(v) + 0.5;
    int32_t n;
    if (d != d || d <= -2147483648.0) {
        n = INT32_MIN;  // a NaN gives the most negative value
    } else if (d >= 2147483647.0) {
        n = INT32_MAX;
    } else {
        n = static_cast<int32_t>(d);  // toward zero
    }
    if (n > 32767) {
        return 32767;
    }
    if (n < -32768) {
        return -32768;
    }
    return static_cast<int16_t>(n);
}

UnitInfo *SVU_LoadSampleRead16F1(void) { return &sReaderF1Info; }
UnitInfo *SVU_LoadSampleRead16F2(void) { return &sReaderF2Info; }
UnitInfo *SVU_LoadSampleRead16V1(void) { return &sReaderV1Info; }
UnitInfo *SVU_LoadSampleRead16V2(void) { return &sReaderV2Info; }
UnitInfo *SVU_LoadSampleWrite16F1(void) { return &sWriterF1Info; }
UnitInfo *SVU_LoadSampleWrite16F2(void) { return &sWriterF2Info; }
UnitInfo *SVU_LoadEnvelopeLinear(void) { return &sEnvelopeLinearInfo; }
UnitInfo *SVU_LoadEnvelopeParabolic(void) { return &sEnvelopeParabolicInfo; }
