// The front/back command bridge: commands travel from client threads to the
// synthesis side through the context's FIFO; nodes and things the synthesis
// side is done with come back on the return list.
#ifndef SIVO_CORE_BRIDGE_H
#define SIVO_CORE_BRIDGE_H

#include <cstdint>

#include "core/context.h"

extern "C" {

int32_t SivoS_InitBridge(SivoContext *ctx);
int32_t SivoS_TermBridge(SivoContext *ctx);
// Front: 0, -71 when the FIFO stays full, or the error of the wait for the back.
int32_t SivoS_SendToBack(SivoContext *ctx, int32_t code, void *object);
// Back: hands a node to the front with a return code.
void SivoS_SendToFront(SivoContext *ctx, DLL_Node *node, int32_t code);
void SivoB_ProcessCommandsFromFront(SivoContext *ctx);
// Front, under the host lock: 0 or the first error (a posted engine error first).
int32_t SivoF_ProcessCommandsFromBack(SivoContext *ctx);
int32_t SivoF_ProcessBackNode(SivoContext *ctx, DLL_Node *node);
int32_t SivoF_IsEngineRunning(SivoContext *ctx);

}  // extern "C"

// The front call pattern: takes the host lock, then drains the return list.
// The drain runs under the lock so that it always has a single consumer.
// Returns 0 with the lock held, or an error with the lock released.
int32_t SivoF_EnterFront(SivoContext *ctx);
// Releases the host lock taken by SivoF_EnterFront and passes `result` through.
int32_t SivoF_LeaveFront(SivoContext *ctx, int32_t result);
// For calls that must not fail on a held lock: drains only when the lock can be
// had. Returns 0 (lock held when *locked is set) or the drain's error (lock released).
int32_t SivoF_EnterFrontOptional(SivoContext *ctx, bool *locked);
int32_t SivoF_LeaveFrontOptional(SivoContext *ctx, bool locked, int32_t result);

#endif
