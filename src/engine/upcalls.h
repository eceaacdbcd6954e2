// The engine hands the layers below it what they call upwards: the shared
// base's release and stop of units and its wait for the audio thread, and the
// device layer's batch.
#ifndef SIVO_ENGINE_UPCALLS_H
#define SIVO_ENGINE_UPCALLS_H

#include "core/context.h"

// Fills in the context's upcalls; the first initialization calls it before
// anything can use them. Front, with the lock word held.
void SivoS_RegisterUpcalls(SivoContext *ctx);

#endif
