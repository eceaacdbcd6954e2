// Executing tick-scheduled events on the synthesis side. Executing reaches
// the units and the data ports, so it sits in the engine above them; the
// buckets the events wait in are part of the shared base (core/events.h).
#ifndef SIVO_ENGINE_EXECUTE_H
#define SIVO_ENGINE_EXECUTE_H

#include <cstdint>

#include "core/events.h"

extern "C" {

// Back: runs every event due up to and including tick `now`.
void EB_ExecuteNodes(EventBuffer *buffer, int32_t now);
int32_t EB_ProcessNode(SivoContext *ctx, EventNode *node);
int32_t EB_FreeNode(SivoContext *ctx, EventNode *node);
// Runs every waiting event at once (teardown).
void EB_Clear(EventBuffer *buffer);
void EB_Term(EventBuffer *buffer);

}  // extern "C"

#endif
