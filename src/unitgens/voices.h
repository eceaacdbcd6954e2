// Several voices of one oscillator type computed at once, one lane per
// voice. A patch of many voices usually runs as source, ChannelOut, source,
// ChannelOut, ... in its run list. The group function of such a type takes
// up to 8 consecutive voices of its type (each with the ChannelOut right
// after it that reads its output, if there is one), computes their sources
// side by side and then lets each ChannelOut add its block, in run-list
// order.
//
// That gives the very bits of running the units one by one when no source of
// the group reads the output of an earlier source of the group: the only
// other units inside the span are the ChannelOuts, which write nothing but
// the output block, and they still add in their order. Every pointer the
// group uses is read once, when the group is collected, so a connection the
// front makes meanwhile counts as made after the whole group ran.
#ifndef SIVO_UNITGENS_VOICES_H
#define SIVO_UNITGENS_VOICES_H

#include <cstdint>
#include <cstring>

#include "unitgens/io.h"
#include "unitgens/vector.h"
#include "units/unit_types.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace voices {

constexpr int32_t kGroupVoices = 8;

// 8 floats: one voice's block, or one frame of 8 voices.
typedef float Float8 __attribute__((vector_size(32)));
typedef int32_t Int8 __attribute__((vector_size(32)));

// True when every lane of a comparison result is set.
SIVO_VEC_INLINE bool AllLanes(Int8 mask) {
    uint64_t words[4];
    std::memcpy(words, &mask, sizeof(words));
    return (words[0] & words[1] & words[2] & words[3]) == ~uint64_t{0};
}

// The phase chain of the voices steps frame by frame, each lane exactly as
// the scalar chain of its voice (WrapPhase, lane by lane).
template <typename Vector, typename Real>
SIVO_VEC_INLINE Vector WrapPhases(Vector p) {
    return vec::Select(p >= Real(1), p - Real(2), vec::Select(p < Real(-1), p + Real(2), p));
}

// Lanes c*W .. c*W + W - 1 of v, as a vector of W floats (W = 4 or 8).
template <int W>
SIVO_VEC_INLINE typename vec::Lanes<W>::Floats Chunk(Float8 v, int32_t c) {
    if constexpr (W == 8) {
        (void)c;
        return v;
    } else {
        static_assert(W == 4, "groups run on the AVX paths only");
        return c == 0 ? __builtin_shufflevector(v, v, 0, 1, 2, 3) : __builtin_shufflevector(v, v, 4, 5, 6, 7);
    }
}
// The 8 / W chunks back in one vector.
template <int W>
SIVO_VEC_INLINE Float8 Join(const typename vec::Lanes<W>::Floats *chunks) {
    if constexpr (W == 8) {
        return chunks[0];
    } else {
        Float8 joined;
        std::memcpy(&joined, &chunks[0], sizeof(chunks[0]));
        std::memcpy(reinterpret_cast<char *>(&joined) + sizeof(chunks[0]), &chunks[1], sizeof(chunks[1]));
        return joined;
    }
}

// Read by the lanes of absent voices.
alignas(32) inline constexpr float kSilentBlock[kFramesPerBlock] = {};

// Whether the voices of a record type have a width input besides their
// frequency and amplitude (the pulse oscillators).
template <typename Record>
constexpr bool kHasWidth = requires(Record &record) {
    record.width;
};

// Up to 8 voices. The lanes past `count` read silence and write into a
// spare record of the caller's, so the kernels always run all 8 lanes.
template <typename Record>
struct VoiceGroup {
    Record *source[kGroupVoices];
    const float *frequency[kGroupVoices];
    const float *amplitude[kGroupVoices];
    const float *width[kGroupVoices];   /* set only for the types that have a width */
    ChannelOutUnit *sink[kGroupVoices]; /* the voice's ChannelOut, or null */
    uint32_t firstChannelSinks;         /* bit v: voice v has a ChannelOut on channel 0 */
    int32_t count;
};

// True when `values` is the output of one of the first `count` sources.
template <typename Record>
__attribute__((noinline)) bool IsGroupOutput(const VoiceGroup<Record> &group, int32_t count, const float *values) {
    for (int32_t v = 0; v < count; v++) {
        if (values == group.source[v]->output.values) {
            return true;
        }
    }
    return false;
}

// Pads the lanes past `count` and sets the group's count.
template <typename Record>
SIVO_VEC_INLINE void PadVoices(VoiceGroup<Record> &group, int32_t count, Record *spare) {
    group.count = count;
    for (int32_t v = count; v < kGroupVoices; v++) {
        group.source[v] = spare;
        group.frequency[v] = kSilentBlock;
        group.amplitude[v] = kSilentBlock;
        if constexpr (kHasWidth<Record>) {
            group.width[v] = kSilentBlock;
        }
        group.sink[v] = nullptr;
    }
    spare->phase.value = 0.0f;
}

// What CollectVoices notes about a group whose inputs are all unconnected,
// or connected where the schedule vouches that no voice reads an earlier one
// (free), so that the next blocks need not work it out again: the voices
// (bits 0-3), which have a ChannelOut (bits 4-11), which of those are on
// channel 0 (bits 12-19), the units taken (bits 20-24) and whether inputs
// were connected (bit 25). The notes are cleared whenever the schedule
// changes, which a connection between two units that may run makes it do.
constexpr uint32_t kNoteConnected = 1u << 25;
inline uint32_t VoiceNote(int32_t count, uint32_t sinks, uint32_t firstChannelSinks, int32_t units, bool connected) {
    return static_cast<uint32_t>(count) | sinks << 4 | firstChannelSinks << 12 | static_cast<uint32_t>(units) << 20 |
           (connected ? kNoteConnected : 0u);
}
inline int32_t NotedUnits(uint32_t note) { return static_cast<int32_t>((note >> 20) & 0x1Fu); }

// The group a note describes, from `order[index]` on, if its ChannelOuts
// still read their sources and, for a group noted unconnected, its sources
// still read only their own inputs. A group noted connected reads its inputs
// where they now are: the schedule vouched for them.
template <typename Record>
SIVO_VEC_INLINE bool RecallVoices(uint32_t note, Unit *const *order, int32_t index, VoiceGroup<Record> &group,
                                  Record *spare) {
    const int32_t count = static_cast<int32_t>(note & 0xFu);
    const uint32_t sinks = (note >> 4) & 0xFFu;
    const bool connected = (note & kNoteConnected) != 0;
    int32_t i = index;
    for (int32_t v = 0; v < count; v++) {
        Record *source = reinterpret_cast<Record *>(order[i++]);
        const float *frequency = InputValues(source->frequency);
        const float *amplitude = InputValues(source->amplitude);
        if (!connected && ((frequency != source->frequency.ownValues) | (amplitude != source->amplitude.ownValues))) {
            return false;
        }
        if constexpr (kHasWidth<Record>) {
            const float *width = InputValues(source->width);
            if (!connected && width != source->width.ownValues) {
                return false;
            }
            group.width[v] = width;
        }
        group.source[v] = source;
        group.frequency[v] = frequency;
        group.amplitude[v] = amplitude;
        ChannelOutUnit *sink = nullptr;
        if ((sinks >> v) & 1u) {
            sink = reinterpret_cast<ChannelOutUnit *>(order[i++]);
            if (InputValues(sink->input) != source->output.values) {
                return false;
            }
        }
        group.sink[v] = sink;
    }
    group.firstChannelSinks = (note >> 12) & 0xFFu;
    PadVoices(group, count, spare);
    return true;
}

// Collects the voices from `order[index]` on: units of its type whose
// inputs read no output of an earlier voice of the group, each with the
// ChannelOut that follows it and reads its output. Returns the index after
// the last unit taken.
template <typename Record>
SIVO_VEC_INLINE int32_t CollectVoices(SivoContext *ctx, Unit *const *order, int32_t index, int32_t end,
                                      VoiceGroup<Record> &group, Record *spare) {
    uint32_t &note = ctx->runOrderNotes[index];
    if (note != 0 && RecallVoices(note, order, index, group, spare)) {
        return index + NotedUnits(note);
    }
    const uint8_t *free = ctx->schedule.free;
    const UnitGroupFunction type = order[index]->svu_Group;
    // A voice that no other of its type follows (past the ChannelOut that may
    // play it) is alone whatever its connections, as in a chain of other
    // units per voice: no group of one is collected for it.
    int32_t after = index + 1;
    if (after < end && order[after]->svu_Function == ChannelOutFunction) {
        after++;
    }
    if (after >= end || order[after]->svu_Group != type) {
        group.count = 1;
        return index + 1;
    }
    int32_t i = index;
    int32_t count = 0;
    uint32_t sinks = 0;
    uint32_t firstChannelSinks = 0;
    bool unconnected = true;
    bool vouched = true; /* every connected voice is free in the schedule */
    while (count < kGroupVoices && i < end) {
        Record *source = reinterpret_cast<Record *>(order[i]);
        if (source->unit.svu_Group != type) {
            break;
        }
        const bool isFree = free[i] != 0;
        const float *frequency = InputValues(source->frequency);
        const float *amplitude = InputValues(source->amplitude);
        if ((frequency != source->frequency.ownValues) | (amplitude != source->amplitude.ownValues)) {
            if (!isFree && (IsGroupOutput(group, count, frequency) || IsGroupOutput(group, count, amplitude))) {
                break;
            }
            unconnected = false;
            vouched &= isFree;
        }
        if constexpr (kHasWidth<Record>) {
            const float *width = InputValues(source->width);
            if (width != source->width.ownValues) {
                if (!isFree && IsGroupOutput(group, count, width)) {
                    break;
                }
                unconnected = false;
                vouched &= isFree;
            }
            group.width[count] = width;
        }
        i++;
        ChannelOutUnit *sink = nullptr;
        if (i < end) {
            ChannelOutUnit *candidate = reinterpret_cast<ChannelOutUnit *>(order[i]);
            if (candidate->unit.svu_Function == ChannelOutFunction &&
                InputValues(candidate->input) == source->output.values) {
                sink = candidate;
                sinks |= 1u << count;
                if (candidate->channel == 0) {
                    firstChannelSinks |= 1u << count;
                }
                i++;
            }
        }
        group.source[count] = source;
        group.frequency[count] = frequency;
        group.amplitude[count] = amplitude;
        group.sink[count] = sink;
        count++;
    }
    group.firstChannelSinks = firstChannelSinks;
    PadVoices(group, count, spare);
    note = (unconnected || vouched) && count >= 2
               ? VoiceNote(count, sinks, firstChannelSinks, i - index, !unconnected)
               : 0u;
    return i;
}

// Runs one unit the ordinary way.
inline int32_t RunAlone(SivoContext *ctx, Unit *const *order, int32_t index) {
    order[index]->svu_Function(ctx, order[index]);
    return index + 1;
}

// Transposes 8 rows of 8 floats in place: voices by frames into frames by
// voices, and back.
SIVO_VEC_INLINE void Transpose8(Float8 *r) {
    Float8 t[8];
#pragma GCC unroll 8
    for (int32_t i = 0; i < 8; i += 2) {
        t[i] = __builtin_shufflevector(r[i], r[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[i + 1] = __builtin_shufflevector(r[i], r[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    Float8 u[8];
#pragma GCC unroll 8
    for (int32_t i = 0; i < 8; i += 4) {
        u[i] = __builtin_shufflevector(t[i], t[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 1] = __builtin_shufflevector(t[i], t[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[i + 2] = __builtin_shufflevector(t[i + 1], t[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 3] = __builtin_shufflevector(t[i + 1], t[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
#pragma GCC unroll 8
    for (int32_t i = 0; i < 4; i++) {
        r[i] = __builtin_shufflevector(u[i], u[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        r[i + 4] = __builtin_shufflevector(u[i], u[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

// One block of each voice's `values` (a pointer per voice), frame by frame
// across the voices.
SIVO_VEC_INLINE void LoadFrames(const float *const *values, Float8 *frames) {
#pragma GCC unroll 8
    for (int32_t v = 0; v < kGroupVoices; v++) {
        frames[v] = vec::Load<Float8>(values[v]);
    }
    Transpose8(frames);
}

// The clamped phase increments of the group, frame by frame across the voices.
template <int W, typename Record>
SIVO_VEC_INLINE void GroupIncrements(const VoiceGroup<Record> &group, float phaseScale, Float8 *increments) {
#pragma GCC unroll 8
    for (int32_t v = 0; v < kGroupVoices; v++) {
        increments[v] = vec::ClampUnit<W>(vec::Load<Float8>(group.frequency[v]) * phaseScale);
    }
    Transpose8(increments);
}

// The start phases of the voices, one per lane.
template <typename Record>
SIVO_VEC_INLINE Float8 GroupPhases(const VoiceGroup<Record> &group) {
    Record *const *s = group.source;
    return Float8{s[0]->phase.value, s[1]->phase.value, s[2]->phase.value, s[3]->phase.value,
                  s[4]->phase.value, s[5]->phase.value, s[6]->phase.value, s[7]->phase.value};
}
template <typename Record>
SIVO_VEC_INLINE void StoreGroupPhases(const VoiceGroup<Record> &group, Float8 phase) {
#pragma GCC unroll 8
    for (int32_t v = 0; v < kGroupVoices; v++) {
        group.source[v]->phase.value = phase[v];
    }
}

// A float the records of the voices keep from block to block (besides the
// phase), one per lane; the lanes past the group's voices read 0, as their
// spare record keeps nothing.
template <typename Record>
SIVO_VEC_INLINE Float8 GroupState(const VoiceGroup<Record> &group, float Record::*state) {
    Float8 values;
#pragma GCC unroll 8
    for (int32_t v = 0; v < kGroupVoices; v++) {
        values[v] = v < group.count ? group.source[v]->*state : 0.0f;
    }
    return values;
}
template <typename Record>
SIVO_VEC_INLINE void StoreGroupState(const VoiceGroup<Record> &group, float Record::*state, Float8 values) {
#pragma GCC unroll 8
    for (int32_t v = 0; v < kGroupVoices; v++) {
        group.source[v]->*state = values[v];
    }
}

// Lanes whose 8 frames hold the same bits (so -0 differs from +0).
SIVO_VEC_INLINE Int8 UniformLanes(const Float8 *frames) {
    const Int8 first = reinterpret_cast<Int8>(frames[0]);
    Int8 differ = {};
#pragma GCC unroll 8
    for (int32_t f = 1; f < kFramesPerBlock; f++) {
        differ |= reinterpret_cast<Int8>(frames[f]) ^ first;
    }
    return differ == 0;
}

// Each voice's block (one row per voice) written to its output, then each
// ChannelOut's sum, in run-list order. On a mono output every ChannelOut
// that plays adds into the same block, so the sums are taken in a register,
// one after the other in the same order, and stored once.
template <typename Record>
SIVO_VEC_INLINE void FinishVoices(SivoContext *ctx, const VoiceGroup<Record> &group, const Float8 *rows) {
#pragma GCC unroll 8
    for (int32_t v = 0; v < kGroupVoices; v++) {
        vec::Store(group.source[v]->output.values, rows[v]);
    }
    float *out = ctx->outputFrame;
    if (out == nullptr) {
        return;
    }
    if (ctx->outputChannels == 1) {
        Float8 sum = vec::Load<Float8>(out);
#pragma GCC unroll 8
        for (int32_t v = 0; v < kGroupVoices; v++) {
            if ((group.firstChannelSinks >> v) & 1u) {
                sum = sum + rows[v];
            }
        }
        vec::Store(out, sum);
        return;
    }
    for (int32_t v = 0; v < group.count; v++) {
        if (group.sink[v] != nullptr) {
            ChannelOutSum(ctx, group.sink[v], group.source[v]->output.values);
        }
    }
}

// FinishVoices for values given frame by frame across the voices, each to be
// multiplied by its voice's amplitude: back to one row per voice, where the
// amplitudes are, then the products.
template <typename Record>
SIVO_VEC_INLINE void FinishTimesAmplitude(SivoContext *ctx, const VoiceGroup<Record> &group, Float8 *frames) {
    Transpose8(frames);
#pragma GCC unroll 8
    for (int32_t v = 0; v < kGroupVoices; v++) {
        frames[v] = frames[v] * vec::Load<Float8>(group.amplitude[v]);
    }
    FinishVoices(ctx, group, frames);
}

// Collects the group that starts at `order[index]` and hands it, with its
// clamped phase increments frame by frame, to `kernel`, which computes the
// voices and their ChannelOuts and returns true. A kernel that cannot take
// the group returns false having changed nothing, and the group's units then
// run one by one, which is the same order. A lone voice runs the ordinary way.
template <int W, typename Record, typename Kernel>
SIVO_VEC_INLINE int32_t RunVoiceGroup(SivoContext *ctx, Unit *const *order, int32_t index, int32_t count,
                                      Kernel kernel) {
    VoiceGroup<Record> group;
    Record spare;
    const int32_t next = CollectVoices(ctx, order, index, count, group, &spare);
    if (group.count < 2) {
        return RunAlone(ctx, order, index);
    }
    Float8 increments[kFramesPerBlock];
    GroupIncrements<W>(group, ctx->phaseScale, increments);
    if (!kernel(group, increments)) {
        for (int32_t i = index; i < next; i++) {
            order[i]->svu_Function(ctx, order[i]);
        }
    }
    return next;
}

}  // namespace voices

// Defines the AVX2 and AVX-512 instances of the voice kernel template
// Name##Voices and the group function `Function` that takes the current
// path's instance. The batch calls group functions only on those paths
// (VoiceGroupsEnabled); should the path change meanwhile, the units run
// one by one.
#define SIVO_VOICE_GROUPS(Name, Function)                                                                           \
    SIVO_TARGET_AVX2 int32_t Name##VoicesAvx2(SivoContext *ctx, Unit *const *order, int32_t index, int32_t count) { \
        return Name##Voices<4>(ctx, order, index, count);                                                           \
    }                                                                                                               \
    SIVO_TARGET_AVX512 int32_t Name##VoicesAvx512(SivoContext *ctx, Unit *const *order, int32_t index,              \
                                                  int32_t count) {                                                  \
        return Name##Voices<8>(ctx, order, index, count);                                                           \
    }                                                                                                               \
    int32_t Function(SivoContext *ctx, Unit *const *order, int32_t index, int32_t count) {                          \
        switch (CurrentVectorPath()) {                                                                              \
            case kVectorAvx512:                                                                                     \
                return Name##VoicesAvx512(ctx, order, index, count);                                                \
            case kVectorAvx2:                                                                                       \
                return Name##VoicesAvx2(ctx, order, index, count);                                                  \
            default:                                                                                                \
                return voices::RunAlone(ctx, order, index);                                                         \
        }                                                                                                           \
    }

#pragma GCC diagnostic pop

#endif
