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

#include "engine/context.h"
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

// One block of frames: 8 lanes. The compiler splits each operation into the
// widest registers the path's instruction set has.
using Doubles = double __attribute__((vector_size(8 * sizeof(double))));
using Floats = float __attribute__((vector_size(8 * sizeof(float))));
using Ints = int32_t __attribute__((vector_size(8 * sizeof(int32_t))));

#define SIVO_VEC_INLINE inline __attribute__((always_inline))

SIVO_VEC_INLINE Floats LoadFloats(const float *values) {
    Floats v;
    std::memcpy(&v, values, sizeof(v));
    return v;
}
SIVO_VEC_INLINE void StoreFloats(float *values, Floats v) { std::memcpy(values, &v, sizeof(v)); }
SIVO_VEC_INLINE Doubles LoadDoubles(const double *values) {
    Doubles v;
    std::memcpy(&v, values, sizeof(v));
    return v;
}
SIVO_VEC_INLINE void StoreDoubles(double *values, Doubles v) { std::memcpy(values, &v, sizeof(v)); }

SIVO_VEC_INLINE Doubles Widen(Floats v) { return __builtin_convertvector(v, Doubles); }
// Rounds to nearest, as a scalar conversion from double to float does.
SIVO_VEC_INLINE Floats Narrow(Doubles v) { return __builtin_convertvector(v, Floats); }

// The value of every lane as bits, for comparisons that tell -0 from +0.
SIVO_VEC_INLINE Ints Bits(Floats v) {
    Ints bits;
    std::memcpy(&bits, &v, sizeof(bits));
    return bits;
}

// True when every lane of a comparison result is set.
template <typename Mask>
SIVO_VEC_INLINE bool AllOf(Mask mask) {
    bool all = true;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        all = all && mask[i] != 0;
    }
    return all;
}

}  // namespace vec

#pragma GCC diagnostic pop

#endif
