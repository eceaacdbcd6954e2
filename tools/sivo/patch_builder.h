// Turning a patch description into engine calls: the builder creates the
// data objects, units, connections, buses and circuits on a started engine,
// and schedules the actions of score events at their ticks. An engine error
// is reported at the place in the patch file that asked for the call, with
// the engine's own text.
#ifndef SIVO_TOOLS_SIVO_PATCH_BUILDER_H
#define SIVO_TOOLS_SIVO_PATCH_BUILDER_H

#include <sivo/sivo.h>

#include <map>
#include <string>

#include "patch.h"

namespace sivo_tool {

// The tokens of a built patch, by the names the patch gave them.
struct BuiltPatch {
    std::map<std::string, int32_t> units;  /* units and circuits */
    std::map<std::string, int32_t> data;   /* samples, envelopes, tables */
};

// Builds `patch` on `ctx`, which must be initialized and started. On failure
// returns false with `error` set; what was built stays in the engine and goes
// when the engine is stopped.
bool BuildPatch(SivoContext *ctx, const PatchDesc &patch, BuiltPatch &built, PatchError &error);

// Sends the actions of `event` to run at engine tick `tick`.
bool ScheduleEvent(SivoContext *ctx, const PatchDesc &patch, const BuiltPatch &built, const ScoreEvent &event,
                   int32_t tick, PatchError &error);

// "the engine refused: Invalid partnum. (-96)"
std::string EngineText(int32_t code);

// ---- data objects (patch_data.cpp) ----

// True when this build of the engine has the data object calls.
bool DataObjectsAvailable();
// Creates and fills every data object of the patch.
bool CreateDataObjects(SivoContext *ctx, const PatchDesc &patch, BuiltPatch &built, PatchError &error);
// Binds the table `tableName` to the table port of `unitToken`.
bool BindTable(SivoContext *ctx, const BuiltPatch &built, int32_t unitToken, const std::string &tableName,
               const Location &where, PatchError &error);
// Queues or clears at `tick` as `action` says.
bool QueueData(SivoContext *ctx, const PatchDesc &patch, const BuiltPatch &built, const Action &action,
               int32_t tick, PatchError &error);
bool ClearQueue(SivoContext *ctx, const BuiltPatch &built, const Action &action, int32_t tick, PatchError &error);

}  // namespace sivo_tool

#endif
