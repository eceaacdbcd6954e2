// The [circuits] section: circuits and the order of their members.
#include "patch_reader/sections.h"

#include <set>
#include <string>

namespace sivo_tool::patch_reader {

namespace {

class CircuitsReader : public SectionReader {
  public:
    using SectionReader::SectionReader;

    void ReadCircuits(const toml::table &circuits) {
        std::set<std::string> members;
        for (auto [keyPointer, nodePointer] : Ordered(circuits)) {
            const toml::key &key = *keyPointer;
            const toml::node &node = *nodePointer;
            CircuitDesc circuit;
            circuit.name = std::string(key.str());
            circuit.where = At(key);
            CheckName(circuit.name, circuit.where);
            if (units_.count(circuit.name) != 0) {
                Fail(circuit.where, "the circuit name " + Quoted(circuit.name) + " is already the name of a unit");
            }
            const toml::node *list = &node;
            if (node.is_table()) {
                const toml::table &table = *node.as_table();
                CheckKeys(table, "[circuits." + circuit.name + "]", {"units", "priority"});
                list = table.get("units");
                if (list == nullptr) Fail(circuit.where, "circuit " + Quoted(circuit.name) + " has no units");
                if (const toml::node *priority = table.get("priority")) {
                    circuit.priority = static_cast<int32_t>(Integer(*priority, "priority", 0, 2));
                }
            }
            const toml::array &names = Array(*list, "the units of circuit " + Quoted(circuit.name));
            if (names.size() == 0) Fail(At(*list), "a circuit needs at least one unit");
            for (const toml::node &item : names) {
                std::string member = String(item, "a circuit member");
                if (units_.count(member) == 0 && circuits_.count(member) == 0) {
                    if (circuits.contains(member)) {
                        Fail(At(item), "circuit " + Quoted(member) + " must be defined before the circuit that holds it");
                    }
                    Unit(member, At(item));
                }
                if (!members.insert(member).second) {
                    Fail(At(item), Quoted(member) + " is already in a circuit; a unit belongs to at most one");
                }
                circuit.members.push_back(member);
                circuit.memberWhere.push_back(At(item));
            }
            circuits_.insert(circuit.name);
            patch_.circuits.push_back(circuit);
        }
    }
};

}  // namespace

void ReadCircuitsSection(ReadState &state, const toml::table &circuits) { CircuitsReader(state).ReadCircuits(circuits); }

}  // namespace sivo_tool::patch_reader
