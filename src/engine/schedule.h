// The order a block runs its units in: the run order (every running unit,
// priority 2 first, each run list in start order, circuits opened into
// their members), and the schedule, the same units with independent units
// of one type brought together so that the paths that compute several
// units at once find them side by side.
#ifndef SIVO_ENGINE_SCHEDULE_H
#define SIVO_ENGINE_SCHEDULE_H

#include <cstdint>

#include "core/context.h"

// Back only. Takes the run order afresh when a start or stop changed a run
// list since it was last taken (which also marks the schedule stale).
void SivoB_TakeRunOrder(SivoContext *ctx);

// Back only. The schedule of the current run order, taken again first when
// it is stale or the front made a connection since it was taken. Between
// blocks only: the run lists do not change within a tick, but connections
// may, and each block starts from the connections of its start.
const RunSchedule &SivoB_CurrentSchedule(SivoContext *ctx);

#endif
