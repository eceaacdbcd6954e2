// The shared core of the section readers: places, mistakes, values of the
// expected kind, and references to what earlier sections defined.
#include "patch_reader/core.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>

namespace sivo_tool::patch_reader {

// Keeps pointers into the table, so the result is valid only while the table lives. Entries are
// stable-sorted by the key's starting line, then column, so sections are read and reported in the
// order they were written.
std::vector<std::pair<const toml::key *, const toml::node *>> SectionReader::Ordered(const toml::table &table) {
    std::vector<std::pair<const toml::key *, const toml::node *>> entries;
    for (auto &&[key, node] : table) entries.push_back({&key, &node});
    std::stable_sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
        const auto &x = a.first->source().begin;
        const auto &y = b.first->source().begin;
        return x.line != y.line ? x.line < y.line : x.column < y.column;
    });
    return entries;
}

// Every mistake unwinds as a ReadFailure, so reading stops at the first one; because Fail never
// returns, callers may use a node right after checking it.
void SectionReader::Fail(const Location &where, const std::string &message) {
    throw ReadFailure{PatchError{where, message}};
}

// The line and column are those of the start of the parser's source region for the node, as the
// parser counts them.
Location SectionReader::At(const toml::node &node) const {
    const auto &begin = node.source().begin;
    return Location{fileName_, static_cast<int>(begin.line), static_cast<int>(begin.column)};
}

Location SectionReader::At(const toml::key &key) const {
    const auto &begin = key.source().begin;
    return Location{fileName_, static_cast<int>(begin.line), static_cast<int>(begin.column)};
}

// Adds 1 for the opening quote, then the offset: a string starting at column 5 with offset 9 gives
// column 15.
Location SectionReader::Inside(const toml::node &node, size_t offset) const {
    Location where = At(node);
    where.column += 1 + static_cast<int>(offset);
    return where;
}

// Uses the stream's default formatting of six significant digits, so 44100 prints as "44100" and
// 0.25 as "0.25".
std::string SectionReader::Number(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// Decides from the first character only, so any noun starting with a vowel letter gets "an".
std::string SectionReader::Article(const std::string &noun) {
    return (std::string("aeiouAEIOU").find(noun[0]) != std::string::npos ? "an " : "a ") + noun;
}

// Each phrase carries its own article so it can close a message directly; the remaining node
// types, the date and time kinds, fall to the default.
std::string SectionReader::TypeName(const toml::node &node) {
    switch (node.type()) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a number";
    case toml::node_type::boolean: return "a boolean";
    default: return "a date or time";
    }
}

// Table, Array and String share one pattern: refuse any other node kind, naming what was found,
// and otherwise return the value.
const toml::table &SectionReader::Table(const toml::node &node, const std::string &what) {
    if (!node.is_table()) Fail(At(node), "expected a table for " + what + ", found " + TypeName(node));
    return *node.as_table();
}

const toml::array &SectionReader::Array(const toml::node &node, const std::string &what) {
    if (!node.is_array()) Fail(At(node), "expected an array for " + what + ", found " + TypeName(node));
    return *node.as_array();
}

std::string SectionReader::String(const toml::node &node, const std::string &what) {
    if (!node.is_string()) Fail(At(node), "expected a string for " + what + ", found " + TypeName(node));
    return node.as_string()->get();
}

// Integers are accepted as numbers too; NaN and infinity are refused after the conversion.
double SectionReader::Double(const toml::node &node, const std::string &what) {
    if (!node.is_number()) Fail(At(node), "expected a number for " + what + ", found " + TypeName(node));
    // An integer beyond 2^53 is taken as the nearest number; the parser's
    // own conversion would refuse it, and the value would become 0.
    double value = node.is_integer() ? static_cast<double>(node.as_integer()->get())
                                     : node.as_floating_point()->get();
    if (!std::isfinite(value)) Fail(At(node), "expected a finite number for " + what);
    return value;
}

// Both bounds are inclusive: with 0 and 2, a value of 3 fails with "from 0 to 2, found 3".
int64_t SectionReader::Integer(const toml::node &node, const std::string &what, int64_t low, int64_t high) {
    if (!node.is_integer()) Fail(At(node), "expected an integer for " + what + ", found " + TypeName(node));
    int64_t value = node.as_integer()->get();
    if (value < low || value > high) {
        Fail(At(node), "expected " + what + " from " + std::to_string(low) + " to " + std::to_string(high) +
                           ", found " + std::to_string(value));
    }
    return value;
}

// Both limits are inclusive, and the value was already checked to be finite.
double SectionReader::Bpm(const toml::node &node) {
    double bpm = Double(node, "a tempo");
    if (bpm < 1.0 || bpm > 10000.0) Fail(At(node), "expected a tempo from 1 to 10000 beats per minute, found " + Number(bpm));
    return bpm;
}

// Each name is kept with its own node so a later check can point at the exact item; a single
// string counts as a list of one.
std::vector<std::pair<std::string, const toml::node *>> SectionReader::Names(const toml::node &node,
                                                                         const std::string &what) {
    std::vector<std::pair<std::string, const toml::node *>> names;
    if (node.is_string()) {
        names.push_back({node.as_string()->get(), &node});
        return names;
    }
    if (!node.is_array()) Fail(At(node), "expected a name or an array of names for " + what);
    for (const toml::node &item : *node.as_array()) names.push_back({String(item, what), &item});
    return names;
}

// Walks the table directly rather than through Ordered, so when several keys are unknown the one
// reported follows the table's own order; the expected list keeps the order of `allowed`.
void SectionReader::CheckKeys(const toml::table &table, const std::string &where, std::vector<std::string> allowed) {
    for (auto &&[key, value] : table) {
        (void)value;
        if (std::find(allowed.begin(), allowed.end(), key.str()) == allowed.end()) {
            std::string expected;
            for (const std::string &name : allowed) expected += (expected.empty() ? "" : ", ") + name;
            Fail(At(key), "unknown key " + Quoted(std::string(key.str())) + " in " + where + "; expected one of: " +
                              expected);
        }
    }
}

// The cast to unsigned char keeps isalnum defined for bytes above 127; an empty name passes
// because there is no character to refuse.
void SectionReader::CheckName(const std::string &name, const Location &where) {
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') {
            Fail(where, "the name " + Quoted(name) + " may hold only letters, digits, '_' and '-'");
        }
    }
}

// On an unknown port the message lists every port of the type, taken from PortNames.
const PortDescription &SectionReader::Port(const UnitTypeDescription &type, const std::string &name,
                                            const Location &where) {
    const PortDescription *port = FindPort(type, name);
    if (port == nullptr) {
        Fail(where, "unknown port " + Quoted(name) + " on " + type.name + "; its ports: " + PortNames(type));
    }
    return *port;
}

// Parts count from 0: a port with 4 parts accepts 0 to 3 and the message says "4 parts (0 to 3)";
// with one part it says "1 part (0)".
void SectionReader::CheckPart(const PortDescription &port, const UnitTypeDescription &type, int32_t part,
                              const Location &where) {
    if (part < 0 || part >= port.parts) {
        Fail(where, "part " + std::to_string(part) + " is out of range for port " + Quoted(port.name) + " of " +
                        type.name + ", which has " + std::to_string(port.parts) +
                        (port.parts == 1 ? " part (0)" : " parts (0 to " + std::to_string(port.parts - 1) + ")"));
    }
}


// units_ holds only the units defined by the sections read so far. An unknown name is answered
// with up to three of them chosen by ClosestNames.
const UnitDesc &SectionReader::Unit(const std::string &name, const Location &where) {
    auto found = units_.find(name);
    if (found == units_.end()) {
        std::vector<std::string> known;
        for (const auto &entry : units_) known.push_back(entry.first);
        std::string closest;
        for (const std::string &other : ClosestNames(name, known, 3)) closest += (closest.empty() ? "" : ", ") + other;
        Fail(where, "unknown unit " + Quoted(name) + "; the patch's units closest to it: " + closest);
    }
    return *found->second;
}

// Two columns are used: the unit's column at `offset` and the port's column past the unit text and
// its dot. For "osc.out[1]" at offset 9, the port is reported at offset 13, and so is a bad part.
PortRef SectionReader::PortAt(const toml::node &node, const std::string &text, size_t offset, const std::string &what) {
    PortRef ref;
    if (!ParsePortRef(text, ref)) {
        Fail(Inside(node, offset), "expected unit.port or unit.port[part] for " + what + ", found " + Quoted(text));
    }
    ref.where = Inside(node, offset);
    const UnitDesc &unit = Unit(ref.unit, ref.where);
    const UnitTypeDescription &type = *FindUnitTypeByID(unit.typeID);
    Location portWhere = Inside(node, offset + ref.unit.size() + 1);
    const PortDescription &port = Port(type, ref.port, portWhere);
    CheckPart(port, type, ref.part, portWhere);
    return ref;
}

// `kind` is what the port wants. Table accepts only table data, and any other kind accepts samples
// and envelopes. An unknown name gets suggestions, or a note that no data exists at all.
void SectionReader::CheckData(const std::string &name, const Location &where, DataKind kind, const std::string &what) {
    auto found = data_.find(name);
    if (found == data_.end()) {
        std::vector<std::string> known;
        for (const auto &entry : data_) known.push_back(entry.first);
        std::string message = "unknown data " + Quoted(name) + " for " + what;
        if (!known.empty()) {
            std::string closest;
            for (const std::string &other : ClosestNames(name, known, 3)) closest += (closest.empty() ? "" : ", ") + other;
            message += "; the patch's data closest to it: " + closest;
        } else {
            message += "; the patch defines no [data] sections";
        }
        Fail(where, message);
    }
    bool queueable = found->second->kind != DataKind::Table;
    if (kind == DataKind::Table && found->second->kind != DataKind::Table) {
        Fail(where, "data " + Quoted(name) + " is not a table; only tables can be bound to a table port");
    }
    if (kind != DataKind::Table && !queueable) {
        Fail(where, "data " + Quoted(name) + " is a table; only samples and envelopes can be queued");
    }
}

}  // namespace sivo_tool::patch_reader
