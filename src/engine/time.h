// The engine clock as clients see it, and the sleep that waits for a tick
// (and, without a device, drives the synthesis).
#ifndef SIVO_ENGINE_TIME_H
#define SIVO_ENGINE_TIME_H

#include <cstdint>

#include "core/context.h"

extern "C" {

// The sleep without the context check; 0 or an error.
int32_t SivoF_SleepUntilTick(SivoContext *ctx, int32_t tick);
void SVLL_ClearEventLog(int32_t flags);
void SivoS_LogEvent(int32_t v1, int32_t v2, int32_t v3, float v4);
void SivoS_DumpEventLog(void);
void SivoF_DumpMemory(const void *address, int32_t byteCount);

}  // extern "C"

#endif
