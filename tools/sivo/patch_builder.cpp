// The builder. It relies on the reader for names, ports and parts, and on
// the engine for everything else: every engine result is checked and a
// refusal is reported where the patch asked for it.
#include "patch_builder.h"

#include <sivo/sivo_units.h>

#include "refusal_hints.h"
#include "unit_catalog.h"

#include <algorithm>

namespace sivo_tool {

// Builds the text every engine refusal is reported with: the engine's own wording for the code,
// then the code itself in brackets.
std::string EngineText(int32_t code) {
    return std::string("the engine refused: ") + Sivo_ErrorCodeToText(code) + " (" + std::to_string(code) + ")";
}

namespace {

// Only a negative result counts as a refusal; zero and positive results pass, and `error` is left
// untouched. On a refusal the message is `what` followed by the engine's text, placed at `where`.
bool Refused(int32_t result, const Location &where, const std::string &what, PatchError &error) {
    if (result >= 0) return false;
    error = PatchError{where, what + ": " + EngineText(result)};
    return true;
}

// Units are created in patch order, and each one is set up fully before the next is made. The
// first failure stops the loop, and the units made so far stay in `built`.
bool CreateUnits(SivoContext *ctx, const PatchDesc &patch, BuiltPatch &built, PatchError &error) {
    for (const UnitDesc &unit : patch.units) {
        int32_t token = Sivo_CreateUnit(ctx, unit.typeID, 0, unit.parameter);
        // A missing unit type gets its own message, which names the type, before the generic
        // refusal check handles every other negative token.
        if (token == SIVO_ERR_NOT_FOUND) {
            error = PatchError{unit.where, "unit type " + unit.typeName + " is not available in this build of the engine"};
            return false;
        }
        if (Refused(token, unit.where, "cannot create unit \"" + unit.name + "\" (" + unit.typeName + ")", error)) {
            return false;
        }
        // The token is recorded before the unit's settings are applied, so a failure after this
        // point still leaves the unit findable by name.
        built.units[unit.name] = token;
        if (unit.priority &&
            Refused(Sivo_SetPriority(ctx, token, *unit.priority), unit.where, "cannot set the priority", error)) {
            return false;
        }
        // Signal types go in before the values, so that each value is set on a port whose type is
        // already final.
        for (const PortSignalType &type : unit.signalTypes) {
            int32_t result =
                Sivo_SetPortSignalType(ctx, token, PortIDByName(type.port), type.part, type.signalType);
            if (Refused(result, type.where, "cannot set the signal type of " + unit.name + "." + type.port, error)) {
                return false;
            }
        }
        for (const PortValue &value : unit.values) {
            int32_t result = Sivo_SetPort(ctx, token, PortIDByName(value.port), value.part, value.value);
            if (Refused(result, value.where, "cannot set " + unit.name + "." + value.port, error)) return false;
        }
        // Binding the table relies on the data objects that BuildPatch creates before the units.
        if (!unit.table.empty() && !BindTable(ctx, built, token, unit.table, unit.tableWhere, error)) return false;
    }
    return true;
}

// Names are looked up with `at`, so every unit named here must already be in `built.units`. This
// is used for single connections and for bus writers.
bool Connect(SivoContext *ctx, const BuiltPatch &built, const PortRef &from, const PortRef &to,
             const Location &where, PatchError &error) {
    int32_t result = Sivo_ConnectUnits(ctx, built.units.at(from.unit), PortIDByName(from.port), from.part,
                                       built.units.at(to.unit), PortIDByName(to.port), to.part);
    // This outcome is tested before Refused and is reported as an error whatever its sign, because
    // a writer already connected elsewhere means it feeds two buses.
    if (result == SIVO_WARN_ALREADY_CONNECTED) {
        error = PatchError{where, PortText(from) + " is already connected; a bus writer feeds one bus"};
        return false;
    }
    return !Refused(result, where, "cannot connect " + PortText(from) + " to " + PortText(to), error);
}

// Circuits are created in patch order, and each circuit's token is stored under its name. A
// circuit can therefore list another circuit as a member only if that circuit comes earlier in the
// patch.
bool CreateCircuits(SivoContext *ctx, const PatchDesc &patch, BuiltPatch &built, PatchError &error) {
    for (const CircuitDesc &circuit : patch.circuits) {
        std::vector<int32_t> tokens;
        for (const std::string &member : circuit.members) {
            auto mixers = built.mixers.find(member);
            // Any Add units that sum a member's inputs are listed just before the member, so
            // within the circuit the sum is computed before the member reads it.
            if (mixers != built.mixers.end()) tokens.insert(tokens.end(), mixers->second.begin(), mixers->second.end());
            tokens.push_back(built.units.at(member));
        }
        int32_t token = Sivo_CreateCircuit(ctx, tokens.data(), static_cast<int32_t>(tokens.size()), 0);
        if (Refused(token, circuit.where, "cannot create circuit \"" + circuit.name + "\"", error)) return false;
        built.units[circuit.name] = token;
        if (circuit.priority &&
            Refused(Sivo_SetPriority(ctx, token, *circuit.priority), circuit.where, "cannot set the priority", error)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Groups the connections by their target. Connections into the same input part are merged into one
// feed with several sources. Any target whose port is not an input, or whose unit or type is
// unknown here, gets one feed per connection. For example, a→m.in, b→m.in and c→m.in become one
// feed with sources a, b and c.
std::vector<InputFeed> FeedsOf(const std::vector<ConnectionDesc> &connections, const std::vector<UnitDesc> &units) {
    std::map<std::string, const UnitDesc *> byName;
    for (const UnitDesc &unit : units) byName[unit.name] = &unit;
    std::vector<InputFeed> feeds;
    for (const ConnectionDesc &connection : connections) {
        const UnitDesc *unit = byName.count(connection.to.unit) ? byName.at(connection.to.unit) : nullptr;
        const UnitTypeDescription *type = unit ? FindUnitTypeByID(unit->typeID) : nullptr;
        const PortDescription *port = type ? FindPort(*type, connection.to.port) : nullptr;
        bool summed = port != nullptr && port->kind == PortKind::Input;
        auto same = std::find_if(feeds.begin(), feeds.end(), [&](const InputFeed &feed) {
            return summed && feed.to.unit == connection.to.unit && feed.to.port == connection.to.port &&
                   feed.to.part == connection.to.part;
        });
        if (same == feeds.end()) {
            feeds.push_back(InputFeed{connection.to, {connection.from}, connection.where});
        } else {
            // When a second source is added to a feed, the feed's location moves to that
            // connection, so a failure in the sum is reported where the sum first arose.
            if (same->from.size() == 1) same->where = connection.where;
            same->from.push_back(connection.from);
        }
    }
    return feeds;
}

// Builds a chain of n−1 Add units for n sources. With three sources: Add1 takes source 0 and
// source 1, Add2 takes Add1 and source 2, and Add2 drives the target. Each Add is appended to
// `adds` as soon as it is created, even if a later step fails.
bool ConnectFeed(SivoContext *ctx, const InputFeed &feed, const std::function<int32_t(const std::string &)> &tokenOf,
                 std::vector<int32_t> &adds, PatchError &error) {
    auto connect = [&](int32_t fromToken, uint32_t fromPort, int32_t fromPart, int32_t toToken, uint32_t toPort,
                       int32_t toPart, const std::string &what) {
        int32_t result = Sivo_ConnectUnits(ctx, fromToken, fromPort, fromPart, toToken, toPort, toPart);
        return !Refused(result, feed.where, what, error);
    };
    int32_t target = tokenOf(feed.to.unit);
    uint32_t targetPort = PortIDByName(feed.to.port);
    if (feed.from.size() == 1) {
        const PortRef &from = feed.from[0];
        return connect(tokenOf(from.unit), PortIDByName(from.port), from.part, target, targetPort, feed.to.part,
                       "cannot connect " + PortText(from) + " to " + PortText(feed.to));
    }
    // (a + b) + c ...: each Add sums the one before it and the next source.
    int32_t previous = 0;
    for (size_t i = 1; i < feed.from.size(); i++) {
        int32_t add = Sivo_CreateUnit(ctx, SIVO_UNIT_ADD, 0, 0);
        if (Refused(add, feed.where, "cannot create the mixing for " + PortText(feed.to), error)) return false;
        adds.push_back(add);
        const PortRef &first = feed.from[0];
        const PortRef &next = feed.from[i];
        bool firstIn = i == 1 ? connect(tokenOf(first.unit), PortIDByName(first.port), first.part, add,
                                        SIVO_PORT_OPERAND_A, 0, "cannot connect " + PortText(first) + " to " + PortText(feed.to))
                              : connect(previous, SIVO_PORT_OUTPUT, 0, add, SIVO_PORT_OPERAND_A, 0,
                                        "cannot mix into " + PortText(feed.to));
        if (!firstIn || !connect(tokenOf(next.unit), PortIDByName(next.port), next.part, add, SIVO_PORT_OPERAND_B, 0,
                                 "cannot connect " + PortText(next) + " to " + PortText(feed.to))) {
            return false;
        }
        previous = add;
    }
    return connect(previous, SIVO_PORT_OUTPUT, 0, target, targetPort, feed.to.part,
                   "cannot connect the sum of its sources to " + PortText(feed.to));
}

// Part 0 is not written out. For example, osc.freq with part 0 is "osc.freq", and with part 2 it
// is "osc.freq[2]".
std::string PortText(const PortRef &ref) {
    std::string text = ref.unit;
    text += '.';
    text += ref.port;
    if (ref.part != 0) {
        text += '[';
        text += std::to_string(ref.part);
        text += ']';
    }
    return text;
}

// The order of these steps matters. Data objects come first so that tables can bind to them. Units
// come before any connection. Circuits come last because they include the Add units made by
// ConnectFeed.
bool BuildPatch(SivoContext *ctx, const PatchDesc &patch, BuiltPatch &built, PatchError &error) {
    built = BuiltPatch{};
    if (!CreateDataObjects(ctx, patch, built, error) || !CreateUnits(ctx, patch, built, error)) return false;
    auto tokenOf = [&](const std::string &name) { return built.units.at(name); };
    for (const InputFeed &feed : FeedsOf(patch.connections, patch.units)) {
        if (feed.from.size() == 1) {
            if (!Connect(ctx, built, feed.from[0], feed.to, feed.where, error)) {
                return WithHint(error, ConnectionHintIn(patch, feed.from[0], feed.to));
            }
        } else if (!ConnectFeed(ctx, feed, tokenOf, built.mixers[feed.to.unit], error)) {
            return WithHint(error, FeedHintIn(patch, feed));
        }
    }
    // Each writer's busOutput is connected to the reader's busInput using the bus's own location.
    // No hint is added to an error here.
    for (const BusDesc &bus : patch.buses) {
        PortRef reader{bus.reader, "busInput", 0, bus.where};
        for (const std::string &writer : bus.writers) {
            PortRef from{writer, "busOutput", 0, bus.where};
            if (!Connect(ctx, built, from, reader, bus.where, error)) return false;
        }
    }
    return CreateCircuits(ctx, patch, built, error);
}

// Schedules the actions in their listed order at `tick`. The first refusal stops the loop, but the
// actions scheduled before it stay scheduled.
bool ScheduleEvent(SivoContext *ctx, const PatchDesc &patch, const BuiltPatch &built, const ScoreEvent &event,
                   int32_t tick, PatchError &error) {
    for (const Action &action : event.actions) {
        int32_t result = 0;
        switch (action.kind) {
        case ActionKind::Start:
            // Starting a unit also starts the Add units that sum its inputs, so the sums run
            // whenever the unit does. Stopping works the same way.
            if (built.mixers.count(action.target) != 0) {
                for (int32_t add : built.mixers.at(action.target)) {
                    result = Sivo_StartUnitAt(ctx, tick, add);
                    if (Refused(result, action.where, "cannot start the mixing of \"" + action.target + "\"", error)) {
                        return false;
                    }
                }
            }
            result = Sivo_StartUnitAt(ctx, tick, built.units.at(action.target));
            if (Refused(result, action.where, "cannot start \"" + action.target + "\"", error)) return false;
            break;
        case ActionKind::Stop:
            if (built.mixers.count(action.target) != 0) {
                for (int32_t add : built.mixers.at(action.target)) {
                    result = Sivo_StopUnitAt(ctx, tick, add);
                    if (Refused(result, action.where, "cannot stop the mixing of \"" + action.target + "\"", error)) {
                        return false;
                    }
                }
            }
            result = Sivo_StopUnitAt(ctx, tick, built.units.at(action.target));
            if (Refused(result, action.where, "cannot stop \"" + action.target + "\"", error)) return false;
            break;
        case ActionKind::Set:
            result = Sivo_SetPortAt(ctx, tick, built.units.at(action.port.unit), PortIDByName(action.port.port),
                                    action.port.part, action.value);
            if (Refused(result, action.where, "cannot set " + PortText(action.port), error)) return false;
            break;
        case ActionKind::Queue:
            if (!QueueData(ctx, patch, built, action, tick, error)) return false;
            break;
        case ActionKind::Clear:
            if (!ClearQueue(ctx, built, action, tick, error)) return false;
            break;
        }
    }
    return true;
}

}  // namespace sivo_tool
