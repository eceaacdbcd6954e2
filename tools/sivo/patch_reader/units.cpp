// The [units] section: every unit with its type, creation parameter,
// priority, signal types, port values and table.
#include "patch_reader/sections.h"

#include <cstdint>

namespace sivo_tool::patch_reader {

namespace {

// Builds one UnitDesc per [units] entry and checks its type, named ports and table against the
// unit type's description before appending it to patch_.units.
class UnitsReader : public SectionReader {
  public:
    using SectionReader::SectionReader;

    // Units are taken in Ordered(units) order, and the lookup map is filled only after every unit
    // is in patch_.units.
    void ReadUnits(const toml::table &units) {
        for (auto [keyPointer, nodePointer] : Ordered(units)) {
            const toml::key &key = *keyPointer;
            const toml::node &node = *nodePointer;
            UnitDesc unit;
            unit.name = std::string(key.str());
            unit.where = At(key);
            CheckName(unit.name, unit.where);
            // The table name and the section name make up the context of messages about this
            // unit's keys, for example "[units.osc]".
            const toml::table &table = Table(node, "[" + unitsSection_ + "." + unit.name + "]");
            CheckKeys(table, "[" + unitsSection_ + "." + unit.name + "]",
                      {"type", "parameter", "priority", "ports", "signal_types", "table"});
            const toml::node *typeNode = table.get("type");
            // The lines after each Fail here dereference typeNode and type, so they rely on Fail
            // ending the reading.
            if (typeNode == nullptr) {
                Fail(unit.where, "unit " + Quoted(unit.name) + " has no type; expected type = \"SineOscillator\" or "
                                 "another unit type name (see `sivo units`)");
            }
            unit.typeName = String(*typeNode, "type");
            const UnitTypeDescription *type = FindUnitType(unit.typeName);
            if (type == nullptr) {
                std::string closest;
                // With no exact match, the message offers the names ClosestNames returns for a
                // limit of 3, joined by commas.
                for (const std::string &name : ClosestNames(unit.typeName, UnitTypeNames(), 3)) {
                    closest += (closest.empty() ? "" : ", ") + name;
                }
                Fail(At(*typeNode), "unknown unit type " + Quoted(unit.typeName) + "; closest known types: " + closest);
            }
            unit.typeID = type->id;
            if (const toml::node *parameter = table.get("parameter")) {
                // The creation parameter may take any int32 value; priority is limited to 0 to 2.
                unit.parameter = static_cast<int32_t>(Integer(*parameter, "parameter", INT32_MIN, INT32_MAX));
            }
            if (const toml::node *priority = table.get("priority")) {
                unit.priority = static_cast<int32_t>(Integer(*priority, "priority", 0, 2));
            }
            if (const toml::node *types = table.get("signal_types")) {
                ReadSignalTypes(Table(*types, "signal_types"), *type, unit);
            }
            if (const toml::node *ports = table.get("ports")) {
                ReadPortValues(Table(*ports, "ports"), *type, unit);
            }
            if (const toml::node *tableName = table.get("table")) {
                unit.table = String(*tableName, "table");
                unit.tableWhere = At(*tableName);
                // A table can be named only for a unit type that has a port called "table", and
                // CheckData then checks the name against the data read before.
                const PortDescription *port = FindPort(*type, "table");
                if (port == nullptr) {
                    Fail(unit.tableWhere, unit.typeName + " has no table port; its ports: " + PortNames(*type));
                }
                CheckData(unit.table, unit.tableWhere, DataKind::Table, "table");
            }
            patch_.units.push_back(unit);
        }
        // The map holds pointers into patch_.units, so it is filled after the last push_back,
        // which could move the vector's elements.
        for (const UnitDesc &unit : patch_.units) units_[unit.name] = &unit;
    }

  private:
    void ReadPortValues(const toml::table &ports, const UnitTypeDescription &type, UnitDesc &unit) {
        for (auto [keyPointer, nodePointer] : Ordered(ports)) {
            const toml::key &key = *keyPointer;
            const toml::node &node = *nodePointer;
            const PortDescription &port = Port(type, std::string(key.str()), At(key));
            // Only inputs and variables take values; a port of any other kind fails at its key.
            if (port.kind != PortKind::Input && port.kind != PortKind::Variable) {
                Fail(At(key), "port " + Quoted(port.name) + " of " + type.name + " is " +
                                  Article(PortKindName(port.kind)) +
                                  "; values can be given only to inputs and variables");
            }
            if (node.is_array()) {
                const toml::array &values = *node.as_array();
                // An array gives one value per part, starting at part 0. For a port of 4 parts,
                // [0.5, 1.0] sets parts 0 and 1, while an empty array or 5 values fail.
                if (values.size() == 0 || values.size() > static_cast<size_t>(port.parts)) {
                    Fail(At(node), "expected 1 to " + std::to_string(port.parts) + " values for port " +
                                       Quoted(port.name) + " of " + type.name + ", one per part");
                }
                for (size_t part = 0; part < values.size(); part++) {
                    unit.values.push_back({port.name, static_cast<int32_t>(part),
                                           Double(*values.get(part), "port " + Quoted(port.name)), At(*values.get(part))});
                }
            } else {
                // A single number sets only part 0.
                unit.values.push_back({port.name, 0, Double(node, "port " + Quoted(port.name)), At(node)});
            }
        }
    }

    int32_t SignalType(const toml::node &node) {
        // An integer must be 0 to 7. A string is looked up by name, and a negative result means
        // the name is unknown. Any other node, or an unknown name, reaches the Fail below.
        if (node.is_integer()) return static_cast<int32_t>(Integer(node, "a signal type", 0, 7));
        if (node.is_string()) {
            int32_t type = SignalTypeByName(node.as_string()->get());
            if (type >= 0) return type;
        }
        Fail(At(node), "expected a signal type: 0 to 7 or signed, unsigned, frequency, sample_rate, half_life, "
                       "duration, svf_frequency, raw");
    }

    void ReadSignalTypes(const toml::table &types, const UnitTypeDescription &type, UnitDesc &unit) {
        for (auto [keyPointer, nodePointer] : Ordered(types)) {
            const toml::key &key = *keyPointer;
            const toml::node &node = *nodePointer;
            const PortDescription &port = Port(type, std::string(key.str()), At(key));
            // Unlike port values, signal types may also be given to queue ports.
            if (port.kind != PortKind::Input && port.kind != PortKind::Variable && port.kind != PortKind::Queue) {
                Fail(At(key), "port " + Quoted(port.name) + " of " + type.name + " is " + Article(PortKindName(port.kind)) +
                                  "; signal types belong to inputs, variables and queue ports");
            }
            // The part rule matches ReadPortValues: 1 to port.parts entries from part 0, or one
            // scalar for part 0.
            if (node.is_array()) {
                const toml::array &values = *node.as_array();
                if (values.size() == 0 || values.size() > static_cast<size_t>(port.parts)) {
                    Fail(At(node), "expected 1 to " + std::to_string(port.parts) + " signal types, one per part");
                }
                for (size_t part = 0; part < values.size(); part++) {
                    unit.signalTypes.push_back(
                        {port.name, static_cast<int32_t>(part), SignalType(*values.get(part)), At(*values.get(part))});
                }
            } else {
                unit.signalTypes.push_back({port.name, 0, SignalType(node), At(node)});
            }
        }
    }
};

}  // namespace

void ReadUnitsSection(ReadState &state, const toml::table &units) { UnitsReader(state).ReadUnits(units); }

}  // namespace sivo_tool::patch_reader
