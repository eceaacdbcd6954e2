// The warnings of a read patch. The checks look only at the description, so
// they run before anything is built and never depend on the engine.
#include "patch_checks.h"

#include <map>
#include <ostream>
#include <set>
#include <string>

namespace sivo_tool {

namespace {

std::string Quoted(const std::string &text) { return "\"" + text + "\""; }

// Device channels an output unit writes from its first channel: ChannelOut
// one, LineOut two; 0 for every other type.
int32_t OutputWidth(const UnitDesc &unit) {
    if (unit.typeName == "ChannelOut") return 1;
    if (unit.typeName == "LineOut") return 2;
    return 0;
}

// Units and circuits named by a start in the score, circuits opened to their
// members (a circuit may hold circuits; each is opened once).
std::set<std::string> StartedUnits(const PatchDesc &patch) {
    // Circuits are looked up by name here, so if two circuits share a name, the later one in the
    // patch replaces the earlier.
    std::map<std::string, const CircuitDesc *> circuits;
    for (const CircuitDesc &circuit : patch.circuits) circuits[circuit.name] = &circuit;
    std::set<std::string> started;
    std::set<std::string> opened;
    std::vector<std::string> pending;
    // Every Start target of every event is collected, whatever its tick, so a unit started once
    // anywhere in the score counts as started.
    for (const ScoreEvent &event : patch.score) {
        for (const Action &action : event.actions) {
            if (action.kind == ActionKind::Start) pending.push_back(action.target);
        }
    }
    // This is a depth-first walk with an explicit stack. A name that is not a circuit goes into
    // `started`, and circuit names themselves never do. The `opened` set stops loops: with circuit
    // A holding B and B holding A, A is opened, B is opened, and A is then skipped.
    while (!pending.empty()) {
        std::string name = pending.back();
        pending.pop_back();
        auto circuit = circuits.find(name);
        if (circuit == circuits.end()) {
            started.insert(name);
        } else if (opened.insert(name).second) {
            for (const std::string &member : circuit->second->members) pending.push_back(member);
        }
    }
    return started;
}

// Units whose signal reaches an output unit through connections and buses.
std::set<std::string> UnitsReachingOutput(const PatchDesc &patch) {
    // Only unit names are recorded: the port and part of a connection are dropped, and a source
    // may appear several times.
    std::map<std::string, std::vector<std::string>> feeders;  /* unit: the units feeding it */
    for (const ConnectionDesc &connection : patch.connections) {
        feeders[connection.to.unit].push_back(connection.from.unit);
    }
    for (const BusDesc &bus : patch.buses) {
        // Each writer of a bus counts as feeding the bus's reader unit.
        for (const std::string &writer : bus.writers) feeders[bus.reader].push_back(writer);
    }
    std::set<std::string> reaching;
    std::vector<std::string> pending;
    // The walk starts at every ChannelOut and LineOut and goes backwards through the feeders.
    for (const UnitDesc &unit : patch.units) {
        if (OutputWidth(unit) > 0) pending.push_back(unit.name);
    }
    while (!pending.empty()) {
        std::string name = pending.back();
        pending.pop_back();
        // `reaching` is also the visited set, so a cycle of connections ends. The output units
        // themselves end up in it.
        if (!reaching.insert(name).second) continue;
        auto found = feeders.find(name);
        if (found == feeders.end()) continue;
        for (const std::string &feeder : found->second) pending.push_back(feeder);
    }
    return reaching;
}

void CheckNeverStarted(const PatchDesc &patch, std::vector<PatchError> &warnings) {
    std::set<std::string> started = StartedUnits(patch);
    std::set<std::string> reaching = UnitsReachingOutput(patch);
    for (const UnitDesc &unit : patch.units) {
        // A unit that reaches no output draws no warning even if it is never started, and a
        // started one is never flagged.
        if (reaching.count(unit.name) == 0 || started.count(unit.name) != 0) continue;
        std::string what = OutputWidth(unit) > 0 ? "the output unit " + Quoted(unit.name)
                                                 : "unit " + Quoted(unit.name) + " reaches an output but";
        warnings.push_back({unit.where, "warning: " + what + " is never started, so it stays silent; "
                                        "start it (or a circuit holding it) in the score"});
    }
}

void CheckOutputChannels(const PatchDesc &patch, std::vector<PatchError> &warnings) {
    int64_t channels = patch.engine.outputChannels;
    for (const UnitDesc &unit : patch.units) {
        int64_t width = OutputWidth(unit);
        // A unit is skipped when it is not an output or when its last written channel still fits.
        // The sum is done in 64 bits. For example, a LineOut at channel 1 on a two-channel engine
        // gives 1 + 2 = 3 > 2, and the warning reads "channels 1 to 2".
        if (width == 0 || static_cast<int64_t>(unit.parameter) + width <= channels) continue;
        int64_t last = static_cast<int64_t>(unit.parameter) + width - 1;
        std::string written = width == 1 ? "channel " + std::to_string(unit.parameter)
                                         : "channels " + std::to_string(unit.parameter) + " to " + std::to_string(last);
        warnings.push_back({unit.where, "warning: " + unit.typeName + " " + Quoted(unit.name) + " writes " + written +
                                            " but the engine has " + std::to_string(channels) +
                                            (channels == 1 ? " output channel" : " output channels") +
                                            "; what it writes there is never heard"});
    }
}

void CheckSetsOnConnectedInputs(const PatchDesc &patch, std::vector<PatchError> &warnings) {
    for (const ScoreEvent &event : patch.score) {
        for (const Action &action : event.actions) {
            if (action.kind != ActionKind::Set) continue;
            for (const ConnectionDesc &connection : patch.connections) {
                const PortRef &to = connection.to;
                // A connection matches only on the same unit, port and part, so a connection to
                // another part of that port does not warn.
                if (to.unit != action.port.unit || to.port != action.port.port || to.part != action.port.part) continue;
                warnings.push_back({action.where, "warning: the set of " + Quoted(to.unit + "." + to.port) +
                                                      " changes nothing: the connection at line " +
                                                      std::to_string(connection.where.line) + " drives that input"});
                // There is at most one warning per set, and it names the first matching connection
                // in patch order.
                break;
            }
        }
    }
}

}  // namespace

// An instrument with neither an envelope nor a velocity port ignores
// velocities, and its notes stop with a cut rather than a release.
static void CheckInstrumentsWithoutEnvelope(const PatchDesc &patch, std::vector<PatchError> &warnings) {
    for (const InstrumentDesc &instrument : patch.instruments) {
        // Having either an envelope or a velocity port is enough to suppress the warning.
        if (instrument.envelope || instrument.velocity) continue;
        warnings.push_back({instrument.where, "warning: instrument \"" + instrument.name +
                                                  "\" has neither an envelope nor a velocity port: velocities are "
                                                  "ignored and each note ends with a cut, which may click"});
    }
}

std::vector<PatchError> CheckPatch(const PatchDesc &patch) {
    // Warnings come grouped by check in this order, with the reader's load notes last; they are
    // not sorted by place in the file.
    std::vector<PatchError> warnings;
    CheckInstrumentsWithoutEnvelope(patch, warnings);
    CheckNeverStarted(patch, warnings);
    CheckOutputChannels(patch, warnings);
    CheckSetsOnConnectedInputs(patch, warnings);
    for (const LoadNote &note : patch.loadNotes) warnings.push_back({note.where, "warning: " + note.text});
    return warnings;
}

void PrintWarnings(const std::vector<PatchError> &warnings, std::ostream &err) {
    for (const PatchError &warning : warnings) err << warning.Text() << "\n";
}

}  // namespace sivo_tool
