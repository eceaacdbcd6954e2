// The band-limited sawtooth shared by the band-limited oscillators: eight
// wave tables per context (a sine and sawtooths of 2, 4, ... 128 partials),
// a table level chosen from the phase step, and the blend of the two
// neighbouring tables.
#ifndef SIVO_UNITGENS_SAW_TABLES_H
#define SIVO_UNITGENS_SAW_TABLES_H

#include <cstddef>
#include <cstdint>

#include "core/context.h"

constexpr int32_t kSawNumTables = 8;
constexpr int32_t kSawTableSize = 1024;

// The tables lie one after the other in one block, kSawTableStride entries
// apart, followed by a spare table of zeros that serves as the last table's
// next one. After them, on a 16-byte boundary, the same entries once more in
// groups of four: for table t and position j, t[j], t[j + 1] and the next
// table's entries at j and j + 1, so that one 16-byte read serves a voice's
// interpolations in both tables of its blend. The group at the last position
// j = kSawTableSize holds each table's guard entry twice, so that reading it
// with weight 0 gives the guard entry itself.
constexpr int32_t kSawTableStride = kSawTableSize + 1;
constexpr int32_t kSawQuadStride = (kSawTableSize + 1) * 4;
constexpr size_t kSawQuadsOffset = (static_cast<size_t>(kSawNumTables + 1) * kSawTableStride + 3) / 4 * 4;
constexpr size_t kSawBlockEntries = kSawQuadsOffset + static_cast<size_t>(kSawNumTables) * kSawQuadStride;

extern "C" {

// Builds the tables from the context's counting allocator. 0, or -89 with
// nothing left allocated and no tables. Front only, before the engine runs.
int32_t SV_SawBL_Init(SivoContext *ctx, SawTables *sawTables);
// Frees every table and the pointer array; does nothing when none are built. Returns 0.
int32_t SV_SawBL_Term(SivoContext *ctx, SawTables *sawTables);
// The fractional table level of a phase step: about -1 - log2|inc|, taken
// from the bit fields of the float (0.5 gives 0, 1 gives -1, 0 gives 126).
float SV_SawBL_PhaseIncToLevel(float inc);
// One band-limited sawtooth value at `phase` for the step `inc` and its level.
// Never reads outside the tables, whatever the phase.
float SV_SawBL_CalculateSawtooth(const SawTables *sawTables, float phase, float inc, float level);

}  // extern "C"

#endif
