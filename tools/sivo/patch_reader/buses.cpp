// The [buses] section: a BusRead unit and the BusWrite units that feed it.
#include "patch_reader/sections.h"

#include <string>

namespace sivo_tool::patch_reader {

namespace {

class BusesReader : public SectionReader {
  public:
    using SectionReader::SectionReader;

    void ReadBuses(const toml::table &buses) {
        for (auto [keyPointer, nodePointer] : Ordered(buses)) {
            const toml::key &key = *keyPointer;
            const toml::node &node = *nodePointer;
            BusDesc bus;
            bus.name = std::string(key.str());
            bus.where = At(key);
            const toml::table &table = Table(node, "[buses." + bus.name + "]");
            CheckKeys(table, "[buses." + bus.name + "]", {"reader", "writers"});
            const toml::node *reader = table.get("reader");
            // Fail is declared [[noreturn]] and throws, so the dereference of reader below runs
            // only when the key is present.
            if (reader == nullptr) {
                Fail(bus.where, "bus " + Quoted(bus.name) + " has no reader; expected reader = \"NAME\" of a BusRead unit");
            }
            bus.reader = String(*reader, "reader");
            // Unit fails on any name that the earlier sections have not defined, so a reader must
            // be a unit already read, and the check then refuses every type but BusRead.
            CheckUnitType(Unit(bus.reader, At(*reader)), "BusRead", At(*reader));
            const toml::node *writers = table.get("writers");
            if (writers == nullptr) Fail(bus.where, "bus " + Quoted(bus.name) + " has no writers");
            // Names takes one string or an array of strings, each paired with its node for the
            // column of a mistake; an empty array passes and leaves the bus with no writers.
            for (auto &[name, item] : Names(*writers, "writers")) {
                CheckUnitType(Unit(name, At(*item)), "BusWrite", At(*item));
                bus.writers.push_back(name);
            }
            patch_.buses.push_back(bus);
        }
    }

  private:
    // Article picks "a" or "an" from the first letter of the unit's actual type name; the expected
    // type is always written with "a".
    void CheckUnitType(const UnitDesc &unit, const std::string &typeName, const Location &where) {
        if (unit.typeName != typeName) {
            Fail(where, "unit " + Quoted(unit.name) + " is " + Article(unit.typeName) + "; expected a " + typeName + " unit");
        }
    }
};

}  // namespace

// The reader is built over the shared ReadState, so it sees the units that earlier sections
// registered.
void ReadBusesSection(ReadState &state, const toml::table &buses) { BusesReader(state).ReadBuses(buses); }

}  // namespace sivo_tool::patch_reader
