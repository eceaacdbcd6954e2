// Small vector helpers for unit bodies that compute the 8 frames of a block
// at once, and the choice of code path they run on. Each vectorised unit
// function is compiled once per path (baseline x86-64, AVX2, AVX-512) from
// one body written with these helpers; the active path is picked once from
// the processor, and tests switch it to compare every path, bit for bit,
// with the scalar reference form of each unit.
//
// The helpers are plain IEEE element-wise operations in the same order as the
// scalar formulas: no contraction into fused multiply-adds (the library is
// built with -ffp-contract=off) and no reassociation, so every lane computes
// exactly what the scalar code computes for that frame.
#ifndef SIVO_UNITGENS_VECTOR_H
#define SIVO_UNITGENS_VECTOR_H

#include <atomic>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "core/context.h"
#include "units/unit_types.h"
#include "sivo/sivo.h"

// Code paths, in order of preference; a path is usable when the processor
// offers it (every path up to SivoS_BestVectorPath).
enum VectorPath : int32_t {
    kVectorReference = 0, /* the scalar form, frame by frame; never chosen on its own */
    kVectorBaseline = 1,  /* x86-64 with SSE2 only */
    kVectorAvx2 = 2,
    kVectorAvx512 = 3,
};

// The path unit functions take now. Written by SivoS_SetVectorPath only.
extern std::atomic<int32_t> gVectorPath;

inline int32_t CurrentVectorPath() { return gVectorPath.load(std::memory_order_relaxed); }
// Whether the current path computes runs of voices side by side (see voices.h).
inline bool VoiceGroupsEnabled() { return CurrentVectorPath() >= kVectorAvx2; }

extern "C" {

// The fastest path this processor runs. Any side; never blocks.
int32_t SivoS_BestVectorPath(void);
int32_t SivoS_GetVectorPath(void);
// Makes every unit function take `path` from its next block on: 0, or -84
// for a path this processor cannot run (nothing changes). For tests and
// benchmarks, while no engine renders.
int32_t SivoS_SetVectorPath(int32_t path);

}  // extern "C"

// Attributes of the per-path instances of a unit body. The baseline instance
// needs none; the others enable their instruction sets but never FMA.
#define SIVO_TARGET_AVX2 __attribute__((target("avx2")))
#define SIVO_TARGET_AVX512 __attribute__((target("avx512f")))

// The 64-byte vectors below change the calling convention between paths, so
// they only ever live inside one inlined unit body.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vec {

#define SIVO_VEC_INLINE inline __attribute__((always_inline))
// The same for a lambda, written after its parameter list.
#define SIVO_VEC_INLINE_LAMBDA __attribute__((always_inline))

// W lanes of double fill one register of a path: 2 on the baseline, 4 with
// AVX2, 8 with AVX-512. A body processes the block's 8 frames as 8 / W
// groups of W lanes, and converts W floats to W doubles and back. Work in
// single precision alone uses FloatLanes, the floats of one register (at
// most the 8 of a block).
template <int W>
struct Lanes;
template <>
struct Lanes<2> {
    typedef double Doubles __attribute__((vector_size(16)));
    typedef float Floats __attribute__((vector_size(8)));
    typedef int32_t Ints __attribute__((vector_size(8)));
    typedef uint32_t Words __attribute__((vector_size(8)));
    static constexpr int kFloatLanes = 4;
    typedef float FloatLanes __attribute__((vector_size(16)));
    typedef int32_t FloatBits __attribute__((vector_size(16)));
};
template <>
struct Lanes<4> {
    typedef double Doubles __attribute__((vector_size(32)));
    typedef float Floats __attribute__((vector_size(16)));
    typedef int32_t Ints __attribute__((vector_size(16)));
    typedef uint32_t Words __attribute__((vector_size(16)));
    static constexpr int kFloatLanes = 8;
    typedef float FloatLanes __attribute__((vector_size(32)));
    typedef int32_t FloatBits __attribute__((vector_size(32)));
};
template <>
struct Lanes<8> {
    typedef double Doubles __attribute__((vector_size(64)));
    typedef float Floats __attribute__((vector_size(32)));
    typedef int32_t Ints __attribute__((vector_size(32)));
    typedef uint32_t Words __attribute__((vector_size(32)));
    static constexpr int kFloatLanes = 8;
    typedef float FloatLanes __attribute__((vector_size(32)));
    typedef int32_t FloatBits __attribute__((vector_size(32)));
};

template <typename Vector, typename Scalar>
SIVO_VEC_INLINE Vector Load(const Scalar *values) {
    Vector v;
    std::memcpy(&v, values, sizeof(v));
    return v;
}
template <typename Vector, typename Scalar>
SIVO_VEC_INLINE void Store(Scalar *values, Vector v) {
    std::memcpy(values, &v, sizeof(v));
}

template <typename Vector, typename Scalar>
SIVO_VEC_INLINE Vector Splat(Scalar value) {
    return Vector{} + value;
}

// Lane by lane: `yes` where the comparison result `mask` is set, else `no`.
template <typename Mask, typename Vector>
SIVO_VEC_INLINE Vector Select(Mask mask, Vector yes, Vector no) {
    return mask ? yes : no;
}

// Exact: every float is a double.
template <int W>
SIVO_VEC_INLINE typename Lanes<W>::Doubles Widen(typename Lanes<W>::Floats v) {
    return __builtin_convertvector(v, typename Lanes<W>::Doubles);
}
// The specialisations for the AVX paths below carry their instruction set
// and are plain inline: the generic helpers that call them have none, so they
// cannot be forced inline there; each path's unit function, which has the
// instruction set, inlines them. GCC builds them; clang refuses a helper with
// an instruction set inside a generic one and takes the generic forms, which
// give the same bits.
//
// One conversion of all the lanes, where the generic form takes two halves.
#ifndef __clang__
template <>
inline SIVO_TARGET_AVX2 Lanes<4>::Doubles Widen<4>(Lanes<4>::Floats v) {
    return reinterpret_cast<Lanes<4>::Doubles>(_mm256_cvtps_pd(reinterpret_cast<__m128>(v)));
}
template <>
inline SIVO_TARGET_AVX512 Lanes<8>::Doubles Widen<8>(Lanes<8>::Floats v) {
    return reinterpret_cast<Lanes<8>::Doubles>(_mm512_maskz_cvtps_pd(0xFF, reinterpret_cast<__m256>(v)));
}
#endif
// Rounds to nearest, as a scalar conversion from double to float does.
template <int W>
SIVO_VEC_INLINE typename Lanes<W>::Floats Narrow(typename Lanes<W>::Doubles v) {
    return __builtin_convertvector(v, typename Lanes<W>::Floats);
}

// floor(v) for lanes of magnitude below 2^31; exact.
template <int W>
SIVO_VEC_INLINE typename Lanes<W>::Doubles FloorSmall(typename Lanes<W>::Doubles v) {
    using Doubles = typename Lanes<W>::Doubles;
    Doubles truncated = __builtin_convertvector(__builtin_convertvector(v, typename Lanes<W>::Ints), Doubles);
    return Select(truncated > v, truncated - 1.0, truncated);
}
// The AVX paths round down in one instruction; floor is exact, so the lanes
// are the same as above.
#ifndef __clang__
template <>
inline SIVO_TARGET_AVX2 Lanes<4>::Doubles FloorSmall<4>(Lanes<4>::Doubles v) {
    return reinterpret_cast<Lanes<4>::Doubles>(_mm256_round_pd(reinterpret_cast<__m256d>(v), _MM_FROUND_FLOOR));
}
template <>
inline SIVO_TARGET_AVX512 Lanes<8>::Doubles FloorSmall<8>(Lanes<8>::Doubles v) {
    return reinterpret_cast<Lanes<8>::Doubles>(
        _mm512_mask_roundscale_pd(reinterpret_cast<__m512d>(v), 0xFF, reinterpret_cast<__m512d>(v),
                                  _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
}
#endif

// True when all 8 values have the same bits (so -0 differs from +0).
template <int W>
SIVO_VEC_INLINE bool Uniform(const float *values) {
    using Ints = typename Lanes<W>::FloatBits;
    int32_t first;
    std::memcpy(&first, values, sizeof(first));
    Ints differ = {};
#pragma GCC unroll 4
    for (int32_t c = 0; c < kFramesPerBlock; c += Lanes<W>::kFloatLanes) {
        differ |= Load<Ints>(values + c) ^ first;
    }
    uint64_t words[sizeof(Ints) / sizeof(uint64_t)];
    std::memcpy(words, &differ, sizeof(words));
    uint64_t any = 0;
    for (uint64_t word : words) {
        any |= word;
    }
    return any == 0;
}
// With 8 lanes of 32 bits: one comparison and a mask.
#ifndef __clang__
template <>
inline SIVO_TARGET_AVX2 bool Uniform<4>(const float *values) {
    __m256i all = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(values));
    __m256i first = _mm256_set1_epi32(_mm256_extract_epi32(all, 0));
    return _mm256_movemask_epi8(_mm256_cmpeq_epi32(all, first)) == -1;
}
template <>
inline SIVO_TARGET_AVX512 bool Uniform<8>(const float *values) {
    return Uniform<4>(values);
}
#endif

// x limited to [-1, 1], a NaN passing through: the scalar clamp, lane by lane.
template <int W>
SIVO_VEC_INLINE typename Lanes<W>::FloatLanes ClampUnit(typename Lanes<W>::FloatLanes x) {
    using Floats = typename Lanes<W>::FloatLanes;
    x = Select(x < -1.0f, Splat<Floats>(-1.0f), x);
    return Select(x > 1.0f, Splat<Floats>(1.0f), x);
}
// The x86 max(a, b) is a > b ? a : b and min(a, b) is a < b ? a : b, so with
// a = -1 and then a = 1 they are the two selections above, NaN included.
#ifndef __clang__
template <>
inline SIVO_TARGET_AVX2 Lanes<4>::FloatLanes ClampUnit<4>(Lanes<4>::FloatLanes x) {
    __m256 v = reinterpret_cast<__m256>(x);
    v = _mm256_max_ps(_mm256_set1_ps(-1.0f), v);
    return reinterpret_cast<Lanes<4>::FloatLanes>(_mm256_min_ps(_mm256_set1_ps(1.0f), v));
}
template <>
inline SIVO_TARGET_AVX512 Lanes<8>::FloatLanes ClampUnit<8>(Lanes<8>::FloatLanes x) {
    return ClampUnit<4>(x);
}
#endif

// The clamped phase increments of the block's 8 frames, as the scalar step
// computes them (a NaN passes through).
template <int W>
SIVO_VEC_INLINE void PhaseIncrements(const float *frequency, float phaseScale, float *increments) {
    using Floats = typename vec::Lanes<W>::FloatLanes;
#pragma GCC unroll 4
    for (int32_t c = 0; c < kFramesPerBlock; c += vec::Lanes<W>::kFloatLanes) {
        vec::Store(increments + c, ClampUnit<W>(vec::Load<Floats>(frequency + c) * phaseScale));
    }
}

// The per-path instances of one unit body, indexed by VectorPath; the unit
// function the batch calls forwards to the current path's instance.
using PathFunctions = UnitFunction[4];

}  // namespace vec

// Defines the path instances of the unit body template Name##Block and the
// unit function `Function` that forwards to the current path; the reference
// path is the scalar form Name##Reference.
#define SIVO_VECTOR_PATHS(Name, Function)                                                              \
    void Name##Baseline(SivoContext *ctx, Unit *unit) { Name##Block<2>(ctx, unit); }                   \
    SIVO_TARGET_AVX2 void Name##Avx2(SivoContext *ctx, Unit *unit) { Name##Block<4>(ctx, unit); }      \
    SIVO_TARGET_AVX512 void Name##Avx512(SivoContext *ctx, Unit *unit) { Name##Block<8>(ctx, unit); }  \
    const vec::PathFunctions k##Name##ByPath = {Name##Reference, Name##Baseline, Name##Avx2,          \
                                                Name##Avx512};                                          \
    void Function(SivoContext *ctx, Unit *unit) { k##Name##ByPath[CurrentVectorPath()](ctx, unit); }

#pragma GCC diagnostic pop

#endif
