// The synthesis-side preparation and teardown used by initialization and
// termination.
#ifndef SIVO_ENGINE_LIFECYCLE_H
#define SIVO_ENGINE_LIFECYCLE_H

#include <cstdint>

#include "core/context.h"

extern "C" {

// Empties the run lists and prepares the event buffer at the current tick.
int32_t SivoS_Init(SivoContext *ctx);
// Runs the pending commands and events on the calling thread (teardown only).
int32_t SivoS_Term(SivoContext *ctx);

}  // extern "C"

#endif
