// The synthesis batch: one tick of 64 frames as 8 blocks of 8 frames.
#ifndef SIVO_ENGINE_BATCH_H
#define SIVO_ENGINE_BATCH_H

#include <cstdint>

#include "core/context.h"

extern "C" {

// Back only. `input` and `output` are this tick's interleaved frames; either may be null.
int32_t SivoB_SynthesizeBatch(SivoContext *ctx, const float *input, float *output);
// Runs device-less batches (output to the display buffer) until `tick`; the
// caller holds the host lock. The last batch's result, 0 when none ran.
int32_t SivoS_CalcUntilTick(SivoContext *ctx, int32_t tick);

}  // extern "C"

#endif
