// The engine's thin layer over the operating system: the host lock that keeps
// two client threads out of one context at once (it never waits: a taken lock
// fails with -80), the wall-clock bench timer and a debug hook.
#ifndef SIVO_CORE_HOST_H
#define SIVO_CORE_HOST_H

#include <cstdint>

#include "sivo/sivo.h"

extern "C" {

// Publishes the lock word (free or held, as it is); 0.
int32_t SVHost_Initialize(SivoContext *ctx);
// Withdraws the lock word: 0, -83 when not initialized. The word itself keeps
// its state: a terminating holder releases it with SVHost_Unclaim afterwards.
int32_t SVHost_Terminate(SivoContext *ctx);
// Takes the lock word whether or not host services are initialized, for the
// lifecycle calls that bring them up and down: 0, or -80 when it is held.
int32_t SVHost_Claim(SivoContext *ctx);
void SVHost_Unclaim(SivoContext *ctx);
// Takes the lock: 0, -83 when not initialized, -80 when already held.
int32_t SVHost_ForbidPeers(SivoContext *ctx);
// Releases the lock: 0, -83 when not initialized, -80 when it was not held.
int32_t SVHost_PermitPeers(SivoContext *ctx);
int32_t SVHost_StartBenchTimer(void);
int32_t SVHost_StopBenchTimer(void);
double SVHost_GetBenchTimer(void);
int32_t SVHost_Debug(SivoContext *ctx, int32_t request, int32_t argument);

// Seconds between two wall-clock readings given as seconds and microseconds.
double SVHost_ElapsedSeconds(int64_t startSeconds, int64_t startMicros, int64_t nowSeconds, int64_t nowMicros);

}  // extern "C"

#endif
