// The [circuits] section: circuits and the order of their members.
#include "patch_reader/sections.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace sivo_tool::patch_reader {

namespace {

// The names listed as members of circuit `name`, whatever shape its entry
// has; a malformed entry is reported when its own circuit is read.
std::vector<std::string> ListedMembers(const toml::table &circuits, const std::string &name) {
    std::vector<std::string> names;
    const toml::node *node = circuits.get(name);
    if (node != nullptr && node->is_table()) node = node->as_table()->get("units");
    if (node == nullptr || !node->is_array()) return names;
    for (const toml::node &item : *node->as_array()) {
        if (const toml::value<std::string> *text = item.as_string()) names.push_back(text->get());
    }
    return names;
}

// The circuits through which circuit `member` holds circuit `holder`, from
// `member` on: {"a"} when a = ["a"], {"b", "a"} when a = ["b"] and b = ["a"];
// empty when it does not hold it. Each circuit is visited once, without
// recursion, so that a long chain cannot exhaust the stack.
std::vector<std::string> HoldingChain(const toml::table &circuits, const std::string &member,
                                      const std::string &holder) {
    std::map<std::string, std::string> reachedFrom;  // every circuit seen but `member`, and the one listing it
    std::vector<std::string> pending{member};
    while (!pending.empty()) {
        std::string current = pending.back();
        pending.pop_back();
        if (current == holder) {
            std::vector<std::string> chain{current};
            for (std::string step = current; step != member; step = reachedFrom.at(step)) {
                chain.push_back(reachedFrom.at(step));
            }
            std::reverse(chain.begin(), chain.end());
            return chain;
        }
        for (const std::string &next : ListedMembers(circuits, current)) {
            if (next != member && circuits.contains(next) && reachedFrom.emplace(next, current).second) {
                pending.push_back(next);
            }
        }
    }
    return {};
}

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
                        // A member defined later may close a loop, through
                        // this circuit or through itself: no order of the
                        // section would then do, so the loop is what is told.
                        std::string holder = circuit.name;
                        std::vector<std::string> chain = HoldingChain(circuits, member, holder);
                        for (const std::string &next : ListedMembers(circuits, member)) {
                            if (!chain.empty()) break;
                            holder = member;
                            if (circuits.contains(next)) chain = HoldingChain(circuits, next, holder);
                            if (!chain.empty()) chain.insert(chain.begin(), member);
                        }
                        if (!chain.empty()) {
                            // A long loop is named by its first few steps.
                            constexpr size_t kNamed = 8;
                            std::string through;
                            size_t named = 0;
                            size_t steps = 0;
                            for (size_t i = 0; i + 1 < chain.size(); i++) {
                                if (chain[i] == holder) continue;
                                steps++;
                                if (named == kNamed) continue;
                                through += (through.empty() ? "" : ", ") + Quoted(chain[i]);
                                named++;
                            }
                            if (steps > named) through += " and " + std::to_string(steps - named) + " more";
                            Fail(At(item), "circuit " + Quoted(holder) + " holds itself" +
                                               (through.empty() ? "" : " through " + through) +
                                               "; a circuit cannot be one of its own members");
                        }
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
