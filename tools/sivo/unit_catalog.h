// What the tools know about the built-in unit types and their ports, taken
// from the lists of sivo/sivo_units.h: names to identifiers and back, each
// type's ports with their kinds, parts, signal types and defaults, and the
// closest known names for a misspelt one.
#ifndef SIVO_TOOLS_SIVO_UNIT_CATALOG_H
#define SIVO_TOOLS_SIVO_UNIT_CATALOG_H

#include <cstdint>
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
};

struct UnitTypeDescription {
    std::string name;
    uint32_t id = 0;
    std::vector<PortDescription> ports;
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

}  // namespace sivo_tool

#endif
