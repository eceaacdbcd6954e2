// The builder. It relies on the reader for names, ports and parts, and on
// the engine for everything else: every engine result is checked and a
// refusal is reported where the patch asked for it.
#include "patch_builder.h"

#include <sivo/sivo_units.h>

#include "unit_catalog.h"

namespace sivo_tool {

std::string EngineText(int32_t code) {
    return std::string("the engine refused: ") + Sivo_ErrorCodeToText(code) + " (" + std::to_string(code) + ")";
}

namespace {

bool Refused(int32_t result, const Location &where, const std::string &what, PatchError &error) {
    if (result >= 0) return false;
    error = PatchError{where, what + ": " + EngineText(result)};
    return true;
}

std::string PortText(const PortRef &ref) {
    return ref.unit + "." + ref.port + (ref.part != 0 ? "[" + std::to_string(ref.part) + "]" : "");
}

bool CreateUnits(SivoContext *ctx, const PatchDesc &patch, BuiltPatch &built, PatchError &error) {
    for (const UnitDesc &unit : patch.units) {
        int32_t token = Sivo_CreateUnit(ctx, unit.typeID, 0, unit.parameter);
        if (token == SIVO_ERR_NOT_FOUND) {
            error = PatchError{unit.where, "unit type " + unit.typeName + " is not available in this build of the engine"};
            return false;
        }
        if (Refused(token, unit.where, "cannot create unit \"" + unit.name + "\" (" + unit.typeName + ")", error)) {
            return false;
        }
        built.units[unit.name] = token;
        if (unit.priority &&
            Refused(Sivo_SetPriority(ctx, token, *unit.priority), unit.where, "cannot set the priority", error)) {
            return false;
        }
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
        if (!unit.table.empty() && !BindTable(ctx, built, token, unit.table, unit.tableWhere, error)) return false;
    }
    return true;
}

bool Connect(SivoContext *ctx, const BuiltPatch &built, const PortRef &from, const PortRef &to,
             const Location &where, PatchError &error) {
    int32_t result = Sivo_ConnectUnits(ctx, built.units.at(from.unit), PortIDByName(from.port), from.part,
                                       built.units.at(to.unit), PortIDByName(to.port), to.part);
    if (result == SIVO_WARN_ALREADY_CONNECTED) {
        error = PatchError{where, PortText(to) + " is already connected; an input has at most one source"};
        return false;
    }
    return !Refused(result, where, "cannot connect " + PortText(from) + " to " + PortText(to), error);
}

bool CreateCircuits(SivoContext *ctx, const PatchDesc &patch, BuiltPatch &built, PatchError &error) {
    for (const CircuitDesc &circuit : patch.circuits) {
        std::vector<int32_t> tokens;
        for (const std::string &member : circuit.members) tokens.push_back(built.units.at(member));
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

bool BuildPatch(SivoContext *ctx, const PatchDesc &patch, BuiltPatch &built, PatchError &error) {
    built = BuiltPatch{};
    if (!CreateDataObjects(ctx, patch, built, error) || !CreateUnits(ctx, patch, built, error)) return false;
    for (const ConnectionDesc &connection : patch.connections) {
        if (!Connect(ctx, built, connection.from, connection.to, connection.where, error)) return false;
    }
    for (const BusDesc &bus : patch.buses) {
        PortRef reader{bus.reader, "busInput", 0, bus.where};
        for (const std::string &writer : bus.writers) {
            PortRef from{writer, "busOutput", 0, bus.where};
            if (!Connect(ctx, built, from, reader, bus.where, error)) return false;
        }
    }
    return CreateCircuits(ctx, patch, built, error);
}

bool ScheduleEvent(SivoContext *ctx, const PatchDesc &patch, const BuiltPatch &built, const ScoreEvent &event,
                   int32_t tick, PatchError &error) {
    for (const Action &action : event.actions) {
        int32_t result = 0;
        switch (action.kind) {
        case ActionKind::Start:
            result = Sivo_StartUnitAt(ctx, tick, built.units.at(action.target));
            if (Refused(result, action.where, "cannot start \"" + action.target + "\"", error)) return false;
            break;
        case ActionKind::Stop:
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
