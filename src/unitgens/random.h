// The engine's pseudo-random generator, shared by every unit family that
// needs random values. There is one generator per context, so all noise
// units of a context draw from a single sequence in the order they run.
#ifndef SIVO_UNITGENS_RANDOM_H
#define SIVO_UNITGENS_RANDOM_H

#include <cstdint>

#include "core/context.h"

// The generator: seed * kRandomMultiplier + kRandomIncrement, modulo 2^32.
constexpr uint32_t kRandomMultiplier = 196314165u;
constexpr uint32_t kRandomIncrement = 907633515u;

// One generator step on a seed the caller holds. Unit functions load the
// context's seed once per block, step it here and store it back, so the
// step stays inline and the seed stays in a register.
inline int32_t StepRandom(uint32_t &seed) {
    seed = seed * kRandomMultiplier + kRandomIncrement;
    return static_cast<int32_t>(seed);
}

extern "C" {

// Advances the context's 32-bit linear congruential generator by one step
// (seed * 196314165 + 907633515, modulo 2^32) and returns the new seed as a
// signed value. Audio thread only: the seed belongs to the back and is read
// and written without a lock. Never blocks.
int32_t SVU_CalcRandom(SivoContext *ctx);

}  // extern "C"

#endif
