// What every section reader of a patch file shares: the patch being filled,
// the names defined so far, and the checks that turn a TOML node into a value
// or into a mistake reported at the node's file, line and column.
#ifndef SIVO_TOOLS_SIVO_PATCH_READER_CORE_H
#define SIVO_TOOLS_SIVO_PATCH_READER_CORE_H

#include <toml++/toml.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "patch.h"
#include "patch_file.h"
#include "unit_catalog.h"

namespace sivo_tool::patch_reader {

// Thrown inside the readers and turned into a PatchError at the reader's edge.
struct ReadFailure {
    PatchError error;
};

// The state the sections hand on to each other: a section may use only the
// names that the sections read before it have defined.
struct ReadState {
    ReadState(std::string file, PatchDesc &desc) : fileName(std::move(file)), patch(desc) { patch.file = fileName; }

    std::string fileName;
    PatchDesc &patch;
    std::map<std::string, const UnitDesc *> units;
    std::set<std::string> circuits;
    std::map<std::string, const DataDesc *> data;
    // How unit sections are named in messages: "units" for the patch's own,
    // "instruments.NAME.units" inside an instrument.
    std::string unitsSection = "units";
};

// The base of every section reader.
class SectionReader {
  public:
    explicit SectionReader(ReadState &state)
        : fileName_(state.fileName),
          patch_(state.patch),
          units_(state.units),
          circuits_(state.circuits),
          data_(state.data),
          unitsSection_(state.unitsSection) {}

  protected:
    const std::string &fileName_;
    PatchDesc &patch_;
    std::map<std::string, const UnitDesc *> &units_;
    std::set<std::string> &circuits_;
    std::map<std::string, const DataDesc *> &data_;
    const std::string &unitsSection_;

    // ---- places and mistakes ----

    // The entries of a table in the order they stand in the file (the parser
    // keeps them sorted by key).
    static std::vector<std::pair<const toml::key *, const toml::node *>> Ordered(const toml::table &table);

    [[noreturn]] void Fail(const Location &where, const std::string &message);
    Location At(const toml::node &node) const;
    Location At(const toml::key &key) const;
    // The place `offset` characters into a string value (past its opening quote).
    Location Inside(const toml::node &node, size_t offset) const;

    static std::string Number(double value);
    static std::string Article(const std::string &noun);
    static std::string Quoted(const std::string &text) { return "\"" + text + "\""; }
    static std::string TypeName(const toml::node &node);

    // ---- values of the expected kind ----

    const toml::table &Table(const toml::node &node, const std::string &what);
    const toml::array &Array(const toml::node &node, const std::string &what);
    std::string String(const toml::node &node, const std::string &what);
    double Double(const toml::node &node, const std::string &what);
    int64_t Integer(const toml::node &node, const std::string &what, int64_t low, int64_t high);
    // Beats per minute, 1 to 10000.
    double Bpm(const toml::node &node);

    // A single string or an array of strings.
    std::vector<std::pair<std::string, const toml::node *>> Names(const toml::node &node, const std::string &what);
    void CheckKeys(const toml::table &table, const std::string &where, std::vector<std::string> allowed);
    void CheckName(const std::string &name, const Location &where);

    // ---- references to units, ports, data ----

    const PortDescription &Port(const UnitTypeDescription &type, const std::string &name, const Location &where);
    void CheckPart(const PortDescription &port, const UnitTypeDescription &type, int32_t part, const Location &where);
    const UnitDesc &Unit(const std::string &name, const Location &where);
    // Parses and checks "unit.port[part]" written in the string `node`.
    PortRef PortAt(const toml::node &node, const std::string &text, size_t offset, const std::string &what);
    void CheckData(const std::string &name, const Location &where, DataKind kind, const std::string &what);
};

}  // namespace sivo_tool::patch_reader

#endif
