// Turning a patch description into engine calls: the builder creates the
// data objects, units, connections, buses and circuits on a started engine,
// and schedules the actions of score events at their ticks. An engine error
// is reported at the place in the patch file that asked for the call, with
// the engine's own text.
#ifndef SIVO_TOOLS_SIVO_PATCH_BUILDER_H
#define SIVO_TOOLS_SIVO_PATCH_BUILDER_H

#include <sivo/sivo.h>

#include <functional>
#include <map>
#include <vector>
#include <string>

#include "patch.h"

namespace sivo_tool {

// The tokens of a built patch, by the names the patch gave them.
struct BuiltPatch {
    std::map<std::string, int32_t> units;  /* units and circuits */
    std::map<std::string, int32_t> data;   /* samples, envelopes, tables */
    // The Add units that sum several connections into one input of a unit,
    // by that unit's name, in the order they run: they start and stop with
    // it and run just before it.
    std::map<std::string, std::vector<int32_t>> mixers;
};

// The sources connected to one input part, in the order they were written.
struct InputFeed {
    PortRef to;
    std::vector<PortRef> from;
    Location where;  /* of the second connection, the first that needs mixing */
};

// Groups connections by the input part they reach. Bus inputs, which sum
// their writers themselves, stay one connection per feed.
std::vector<InputFeed> FeedsOf(const std::vector<ConnectionDesc> &connections,
                               const std::vector<UnitDesc> &units);

// Connects every source of `feed` to its input through a chain of Add units
// when there are several (created with `create`, which returns a token or
// an error), so that the input reads their sum in the order written.
// `tokenOf` gives the token of a unit name. The Add units made are appended
// to `adds` in the order they must run.
bool ConnectFeed(SivoContext *ctx, const InputFeed &feed, const std::function<int32_t(const std::string &)> &tokenOf,
                 std::vector<int32_t> &adds, PatchError &error);

// Builds `patch` on `ctx`, which must be initialized and started. On failure
// returns false with `error` set; what was built stays in the engine and goes
// when the engine is stopped.
bool BuildPatch(SivoContext *ctx, const PatchDesc &patch, BuiltPatch &built, PatchError &error);

// Sends the actions of `event` to run at engine tick `tick`.
bool ScheduleEvent(SivoContext *ctx, const PatchDesc &patch, const BuiltPatch &built, const ScoreEvent &event,
                   int32_t tick, PatchError &error);

// "unit.port" or "unit.port[part]", as a patch writes it.
std::string PortText(const PortRef &ref);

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
