// The patch's unit names are mapped to their types here so that the builder
// only has to append what comes back.
#include "refusal_hints.h"

#include <sivo/sivo.h>

#include "unit_catalog.h"

namespace sivo_tool {

namespace {

// The first unit of that name counts; nullptr when no unit has it or its type ID has no catalogue
// entry.
const UnitTypeDescription *TypeOf(const PatchDesc &patch, const std::string &unitName) {
    for (const UnitDesc &unit : patch.units) {
        if (unit.name == unitName) return FindUnitTypeByID(unit.typeID);
    }
    return nullptr;
}

}  // namespace

std::string ConnectionHintIn(const PatchDesc &patch, const PortRef &from, const PortRef &to) {
    const UnitTypeDescription *source = TypeOf(patch, from.unit);
    const UnitTypeDescription *destination = TypeOf(patch, to.unit);
    if (source == nullptr || destination == nullptr) return "";
    return ConnectionHint(*source, from.port, *destination, to.port);
}

std::string FeedHintIn(const PatchDesc &patch, const InputFeed &feed) {
    // Sources are tried in order, and the first that gives a non-empty hint wins.
    for (const PortRef &from : feed.from) {
        std::string hint = ConnectionHintIn(patch, from, feed.to);
        if (!hint.empty()) return hint;
    }
    return "";
}

std::string QueueHintIn(const PatchDesc &patch, const Action &action, int32_t result) {
    // Only a channel count mismatch gets a hint; any other result gives an empty string.
    if (result != SIVO_ERR_CHANNELS_MISMATCH) return "";
    const UnitTypeDescription *type = TypeOf(patch, action.port.unit);
    if (type == nullptr) return "";
    for (const DataDesc &item : patch.data) {
        // The data must be a sample of that name, and its channel count is what the queue port
        // refused.
        if (item.name == action.data && item.kind == DataKind::Sample) {
            return QueueHint(*type, action.port.port, item.channels);
        }
    }
    return "";
}

bool WithHint(PatchError &error, const std::string &hint) {
    if (!hint.empty()) error.message += "; " + hint;
    return false;
}

}  // namespace sivo_tool
