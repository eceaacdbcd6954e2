// What the tools know about the built-in unit types and their ports, taken
// from the lists of sivo/sivo_units.h: names to identifiers and back, each
// type's family and description, its ports with their kinds, parts, signal
// types, defaults, units and ranges, the closest known names for a misspelt
// one, and explanations of the connections and queues the engine refuses.
#ifndef SIVO_TOOLS_SIVO_UNIT_CATALOG_H
#define SIVO_TOOLS_SIVO_UNIT_CATALOG_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace sivo_tool {

enum class PortKind { Input, Output, Variable, Queue, Table, BusInput, BusOutput };

struct PortDescription {
    std::string name;
    uint32_t id = 0;
    PortKind kind = PortKind::Input;
    int32_t parts = 1;
    bool hasDefault = false;
    double defaultValue = 0.0;
    bool appliedAtCreation = false;
    bool appliedAtStart = false;
    int32_t signalType = -1;  /* -1: the kind has none */
    std::string unit;         /* "Hz", "seconds", "-1..1", ... */
    std::string range;        /* the span worth using */
    std::string description;  /* what the port does */
};

struct UnitTypeDescription {
    std::string name;
    uint32_t id = 0;
    std::vector<PortDescription> ports;
    std::string family;       /* one of UnitFamilies() */
    std::string description;  /* one line */
};

// The 72 unit types in registration order.
const std::vector<UnitTypeDescription> &UnitTypes();
const UnitTypeDescription *FindUnitType(const std::string &name);
const UnitTypeDescription *FindUnitTypeByID(uint32_t id);
const PortDescription *FindPort(const UnitTypeDescription &type, const std::string &name);

// Port identifier of a port name, 0 when there is none.
uint32_t PortIDByName(const std::string &name);

const char *PortKindName(PortKind kind);
const char *SignalTypeName(int32_t signalType);
// Signal type of a name ("signed", "half_life", ...) or of a number "0".."7"; -1 if none.
int32_t SignalTypeByName(const std::string &name);

// "frequency, amplitude, phase, output"
std::string PortNames(const UnitTypeDescription &type);
// Up to `count` known names closest to `name` (edit distance, case ignored).
std::vector<std::string> ClosestNames(const std::string &name, const std::vector<std::string> &known,
                                      size_t count);
std::vector<std::string> UnitTypeNames();

// The families of unit types, in the order `sivo units` shows them.
const std::vector<std::string> &UnitFamilies();

// True for the kinds a connection can join: outputs feed inputs, bus outputs
// feed bus inputs.
bool Connectable(PortKind kind);
// "an output", "a variable", ...
std::string KindWithArticle(PortKind kind);
// What may be connected to or from a port of this kind, in words.
std::string ConnectionRule(PortKind kind);

// `sivo units`: the types grouped by family, one line each.
void WriteUnitList(std::ostream &out);
// `sivo units TYPE`: the type's ports, each with its kind, parts, signal
// type and default, then what it does, its unit, range and connections.
void WriteUnitType(std::ostream &out, const UnitTypeDescription &type);

// Why the engine refuses to connect fromPort of a `from` unit to toPort of a
// `to` unit, and what would work; empty when the kinds of the two ports pair
// (an output to an input, a bus output to a bus input) or a port is unknown.
// A port of a kind that cannot be connected at either end is what the engine
// reports as -99 ("Invalid port type."); two connectable ports that do not
// pair, such as an output to a bus input, as -92 ("Attempt to connect
// incompatible ports.").
std::string ConnectionHint(const UnitTypeDescription &from, const std::string &fromPort,
                           const UnitTypeDescription &to, const std::string &toPort);
// Why the engine refuses (-66, "ChannelsPerFrame mismatch.") to queue a
// sample of `channels` channels on the queue port `port` of a `unit`, and
// which type takes it; empty when the channel counts agree or the port is not
// a queue.
std::string QueueHint(const UnitTypeDescription &unit, const std::string &port, int32_t channels);

}  // namespace sivo_tool

#endif
