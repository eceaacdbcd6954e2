// The data part of the builder: samples, envelopes and tables, their table
// bindings and the queue actions of the score. It is kept apart because it is
// the only part that uses the engine's data object calls; the build defines
// SIVO_TOOL_HAVE_DATA_API when the public header declares them, and without
// them a patch that uses data is refused with a clear message.
#include "patch_builder.h"

#include <algorithm>
#include <vector>

#include <sivo/sivo_units.h>

#include "refusal_hints.h"
#include "unit_catalog.h"

namespace sivo_tool {

#ifdef SIVO_TOOL_HAVE_DATA_API

namespace {

// Any non-negative result is taken as success or a token. A negative one fills `error` with the
// place, the caller's text and the engine's text, and returns true.
bool Refused(int32_t result, const Location &where, const std::string &what, PatchError &error) {
    if (result >= 0) return false;
    error = PatchError{where, what + ": " + EngineText(result)};
    return true;
}

// Frames go in slices so that no single call is handed a huge count.
constexpr int64_t kSlice = 1 << 16;

// The function returns the new token, or the first negative code: a refused creation wins over a
// refused write.
int32_t CreateAndFill(SivoContext *ctx, const DataDesc &item) {
    int32_t token = 0;
    int32_t result = 0;
    switch (item.kind) {
    case DataKind::Sample: {
        token = Sivo_CreateSample(ctx, static_cast<uint32_t>(item.frames), static_cast<uint32_t>(item.channels));
        std::vector<int16_t> values = item.sampleValues;
        // Values are interleaved by frame, hence the offset of `first * channels`. For example, 2
        // channels and 100000 frames gives one write of 65536 frames from index 0, then one of
        // 34464 frames from index 131072. The loop stops at the first refusal, and empty values
        // write nothing.
        for (int64_t first = 0; token > 0 && result >= 0 && first < item.frames && !values.empty(); first += kSlice) {
            int64_t count = std::min(kSlice, item.frames - first);
            result = Sivo_WriteSample(ctx, token, static_cast<uint32_t>(first), values.data() + first * item.channels,
                                      static_cast<uint32_t>(count));
        }
        break;
    }
    case DataKind::Envelope: {
        token = Sivo_CreateEnvelope(ctx, static_cast<uint32_t>(item.frames));
        std::vector<double> values = item.envelopeValues;
        // Envelopes and tables are written in a single call covering all frames from frame 0.
        if (token > 0) result = Sivo_WriteEnvelope(ctx, token, 0, values.data(), static_cast<uint32_t>(item.frames));
        break;
    }
    case DataKind::Table: {
        token = Sivo_CreateTable(ctx, static_cast<uint32_t>(item.frames));
        std::vector<double> values = item.tableValues;
        if (token > 0) result = Sivo_WriteTableDoubles(ctx, token, 0, values.data(), static_cast<uint32_t>(item.frames));
        break;
    }
    }
    return token < 0 ? token : (result < 0 ? result : token);
}

}  // namespace

bool DataObjectsAvailable() {
    return true;
}

bool CreateDataObjects(SivoContext *ctx, const PatchDesc &patch, BuiltPatch &built, PatchError &error) {
    for (const DataDesc &item : patch.data) {
        int32_t token = CreateAndFill(ctx, item);
        // The build stops at the first refused item; items created before it stay in `built.data`.
        if (Refused(token, item.where, "cannot create data \"" + item.name + "\"", error)) return false;
        built.data[item.name] = token;
    }
    return true;
}

bool BindTable(SivoContext *ctx, const BuiltPatch &built, int32_t unitToken, const std::string &tableName,
               const Location &where, PatchError &error) {
    // `at` throws std::out_of_range if no data object of that name was built.
    int32_t result = Sivo_UseTable(ctx, unitToken, SIVO_PORT_TABLE, 0, built.data.at(tableName));
    // Voices bind their tables at every note: the message is made only on a refusal.
    return result >= 0 || !Refused(result, where, "cannot bind table \"" + tableName + "\"", error);
}

bool QueueData(SivoContext *ctx, const PatchDesc &patch, const BuiltPatch &built, const Action &action,
               int32_t tick, PatchError &error) {
    int64_t frames = 0;
    // The frame count comes from the named data item, with the last item of that name winning; if
    // there is none it stays 0.
    for (const DataDesc &item : patch.data) {
        if (item.name == action.data) frames = item.frames;
    }
    // Without an explicit count, the rest of the object from `startFrame` is queued: 1000 frames
    // starting at 200 queue 800.
    int64_t count = action.numFrames.value_or(frames - action.startFrame);
    int32_t result = Sivo_QueueDataAt(ctx, tick, built.units.at(action.port.unit), PortIDByName(action.port.port),
                                      built.data.at(action.data), static_cast<uint32_t>(action.startFrame),
                                      static_cast<uint32_t>(count), action.flags);
    // On a refusal, the result comes from WithHint, given the error and a hint chosen from the
    // patch, the action and the engine code.
    return !Refused(result, action.where, "cannot queue \"" + action.data + "\" on " + action.port.unit, error) ||
           WithHint(error, QueueHintIn(patch, action, result));
}

bool ClearQueue(SivoContext *ctx, const BuiltPatch &built, const Action &action, int32_t tick, PatchError &error) {
    int32_t result =
        Sivo_ClearDataQueueAt(ctx, tick, built.units.at(action.port.unit), PortIDByName(action.port.port));
    return !Refused(result, action.where, "cannot clear the queue of " + action.port.unit, error);
}

#else

namespace {

// This always returns false, so the callers below can return its result directly.
bool Unavailable(const Location &where, PatchError &error) {
    error = PatchError{where, "data objects (samples, envelopes, tables and queues) are not available in this build"};
    return false;
}

}  // namespace

bool DataObjectsAvailable() {
    return false;
}

bool CreateDataObjects(SivoContext *, const PatchDesc &patch, BuiltPatch &, PatchError &error) {
    // A patch without data builds as usual. Otherwise the error is placed at the first data item.
    return patch.data.empty() || Unavailable(patch.data.front().where, error);
}

bool BindTable(SivoContext *, const BuiltPatch &, int32_t, const std::string &, const Location &where,
               PatchError &error) {
    return Unavailable(where, error);
}

bool QueueData(SivoContext *, const PatchDesc &, const BuiltPatch &, const Action &action, int32_t,
               PatchError &error) {
    return Unavailable(action.where, error);
}

bool ClearQueue(SivoContext *, const BuiltPatch &, const Action &action, int32_t, PatchError &error) {
    return Unavailable(action.where, error);
}

#endif

}  // namespace sivo_tool
