// Several filters of one type computed at once, one lane per filter. When
// the voices of a patch run stage by stage (every voice's source, then every
// voice's filter, ...), the filters of a stage stand side by side in the run
// list, and their recursions, each serial in time, run 8 at a time.
//
// The group function of such a type takes up to 8 consecutive filters of its
// type whose inputs read no output of an earlier filter of the group. Every
// input of the group is read before any output is written, so a filter that
// reads a later filter of the group (or itself) still hears that filter's
// previous block, as when the filters run one by one. Each lane computes the
// very operations of the scalar unit, in the same order and precision, so
// the bits are those of the units run one by one. Every pointer the group
// uses is read once, when the group is collected, so a connection the front
// makes meanwhile counts as made after the whole group ran.
//
// A filter type describes itself to the collector with:
//   Record            the unit record
//   kInputs           the number of its input ports that the group reads
//   kInputOffsets[]   their offsets in the record
//   kOutputOffset     the offset of the output part
//   Compute(ctx, g)   computes a collected group, all 8 lanes
#ifndef SIVO_UNITGENS_FILTER_GROUPS_H
#define SIVO_UNITGENS_FILTER_GROUPS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "unitgens/vector.h"
#include "unitgens/voices.h"
#include "units/unit_types.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace filter_groups {

using voices::Float8;
constexpr int32_t kLanes = voices::kGroupVoices;

// Up to 8 filters. The lanes past `count` read silence from inputs, keep
// their state in a spare record of the caller's and write into its output,
// so that the kernels always run all 8 lanes.
template <typename Type>
struct FilterGroup {
    using Record = typename Type::Record;
    Record *filter[kLanes];
    const float *input[Type::kInputs][kLanes]; /* each input port's block, lane by lane */
    float *output[kLanes];
    int32_t count;
};

template <typename Type>
SIVO_VEC_INLINE InputPart &InputOf(typename Type::Record *record, int32_t port) {
    return *reinterpret_cast<InputPart *>(reinterpret_cast<char *>(record) + Type::kInputOffsets[port]);
}
template <typename Type>
SIVO_VEC_INLINE float *OutputOf(typename Type::Record *record) {
    return reinterpret_cast<OutputPart *>(reinterpret_cast<char *>(record) + Type::kOutputOffset)->values;
}

// True when `values` is the output of one of the first `count` filters.
template <typename Type>
SIVO_VEC_INLINE bool IsGroupOutput(const FilterGroup<Type> &group, int32_t count, const float *values) {
    for (int32_t v = 0; v < count; v++) {
        if (values == group.output[v]) {
            return true;
        }
    }
    return false;
}

// Collects the filters from `order[index]` on: units of its type whose
// inputs read no output of an earlier filter of the group. A filter the
// schedule marks free reads no like unit placed before it in its run, so
// its inputs need no search. Returns the index after the last filter taken.
template <typename Type>
SIVO_VEC_INLINE int32_t CollectFilters(SivoContext *ctx, Unit *const *order, int32_t index, int32_t end,
                                       FilterGroup<Type> &group, typename Type::Record *spare) {
    using Record = typename Type::Record;
    const uint8_t *free = ctx->schedule.free;
    const UnitGroupFunction type = order[index]->svu_Group;
    int32_t i = index;
    int32_t count = 0;
    while (count < kLanes && i < end && order[i]->svu_Group == type) {
        Record *filter = reinterpret_cast<Record *>(order[i]);
        const bool isFree = free[i] != 0;
        bool fed = false;
#pragma GCC unroll 8
        for (int32_t k = 0; k < Type::kInputs; k++) {
            InputPart &part = InputOf<Type>(filter, k);
            const float *values = InputValues(part);
            group.input[k][count] = values;
            // Only a connected port can read another unit's output.
            fed |= !isFree && values != part.ownValues && IsGroupOutput(group, count, values);
        }
        if (fed) {
            break;
        }
        group.filter[count] = filter;
        group.output[count] = OutputOf<Type>(filter);
        count++;
        i++;
    }
    group.count = count;
    if (count < kLanes) {
        std::memset(static_cast<void *>(spare), 0, sizeof(Record));
        for (int32_t v = count; v < kLanes; v++) {
            group.filter[v] = spare;
            group.output[v] = OutputOf<Type>(spare);
#pragma GCC unroll 8
            for (int32_t k = 0; k < Type::kInputs; k++) {
                group.input[k][v] = voices::kSilentBlock;
            }
        }
    }
    return i;
}

// One input port's blocks, frame by frame across the lanes.
template <typename Type>
SIVO_VEC_INLINE void LoadInputFrames(const FilterGroup<Type> &group, int32_t port, Float8 *frames) {
    voices::LoadFrames(group.input[port], frames);
}

// Blocks given frame by frame across the lanes, written to each lane's output.
template <typename Type>
SIVO_VEC_INLINE void StoreOutputFrames(const FilterGroup<Type> &group, Float8 *frames) {
    voices::Transpose8(frames);
#pragma GCC unroll 8
    for (int32_t v = 0; v < kLanes; v++) {
        vec::Store(group.output[v], frames[v]);
    }
}

// The same, each frame multiplied by the lane's block of input `port` on the
// way: the products of the rows, so the factors need no transposing.
template <typename Type>
SIVO_VEC_INLINE void StoreOutputFramesTimes(const FilterGroup<Type> &group, int32_t port, Float8 *frames) {
    voices::Transpose8(frames);
#pragma GCC unroll 8
    for (int32_t v = 0; v < kLanes; v++) {
        vec::Store(group.output[v], frames[v] * vec::Load<Float8>(group.input[port][v]));
    }
}

// One float of each lane's record, as `get` reads it, in a vector.
template <typename Type, typename Get>
SIVO_VEC_INLINE Float8 Gather(const FilterGroup<Type> &group, Get get) {
    typename Type::Record *const *f = group.filter;
    return Float8{get(*f[0]), get(*f[1]), get(*f[2]), get(*f[3]), get(*f[4]), get(*f[5]), get(*f[6]), get(*f[7])};
}
// Each lane's float of `values` handed to `set` with the lane's record.
template <typename Type, typename Set>
SIVO_VEC_INLINE void Scatter(const FilterGroup<Type> &group, Float8 values, Set set) {
#pragma GCC unroll 8
    for (int32_t v = 0; v < kLanes; v++) {
        set(*group.filter[v], values[v]);
    }
}

// Collects the group that starts at `order[index]` and computes it; a lone
// filter runs the ordinary way.
template <typename Type>
SIVO_VEC_INLINE int32_t RunFilterGroup(SivoContext *ctx, Unit *const *order, int32_t index, int32_t end) {
    FilterGroup<Type> group;
    typename Type::Record spare;
    const int32_t next = CollectFilters<Type>(ctx, order, index, end, group, &spare);
    if (group.count < 2) {
        return voices::RunAlone(ctx, order, index);
    }
    Type::Compute(ctx, group);
    return next;
}

template <typename Type>
SIVO_TARGET_AVX2 int32_t RunFilterGroupAvx2(SivoContext *ctx, Unit *const *order, int32_t index, int32_t end) {
    return RunFilterGroup<Type>(ctx, order, index, end);
}
template <typename Type>
SIVO_TARGET_AVX512 int32_t RunFilterGroupAvx512(SivoContext *ctx, Unit *const *order, int32_t index, int32_t end) {
    return RunFilterGroup<Type>(ctx, order, index, end);
}

// The group function of a filter type, for its UnitInfo: the AVX2 or AVX-512
// instance, after the current path. The batch calls group functions only on
// those paths (VoiceGroupsEnabled); should the path change meanwhile, the
// filter runs alone.
// A filter that no other of its type follows, as in a chain of other units
// per voice, runs alone at once, before the frame of a group is set up.
template <typename Type>
int32_t GroupFunction(SivoContext *ctx, Unit *const *order, int32_t index, int32_t end) {
    if (index + 1 >= end || order[index + 1]->svu_Group != order[index]->svu_Group) {
        return voices::RunAlone(ctx, order, index);
    }
    switch (CurrentVectorPath()) {
        case kVectorAvx512:
            return RunFilterGroupAvx512<Type>(ctx, order, index, end);
        case kVectorAvx2:
            return RunFilterGroupAvx2<Type>(ctx, order, index, end);
        default:
            return voices::RunAlone(ctx, order, index);
    }
}

}  // namespace filter_groups

#pragma GCC diagnostic pop

#endif
