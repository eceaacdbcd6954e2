// The patch file reader. It checks everything that can be checked without an
// engine: the shape of every section, unit type names, port names and parts,
// that every name used is defined, data values, and the score. What only the
// engine can judge (for example which ports may be connected) is left to the
// builder, which reports the engine's answer at the same places.
#include "patch_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "unit_catalog.h"

namespace sivo_tool {

std::string PatchError::Text() const {
    std::ostringstream text;
    text << where.file;
    if (where.line > 0) {
        text << ":" << where.line << ":" << where.column;
    }
    text << ": " << message;
    return text.str();
}

int32_t PatchDesc::DurationTicks() const {
    return static_cast<int32_t>((DurationFrames() + kFramesPerTick - 1) / kFramesPerTick);
}

int64_t PatchDesc::DurationFrames() const {
    double seconds = engine.duration.value_or(0.0);
    if (!engine.duration) {
        // In frames, a day's worth of ticks does not fit 32 bits.
        int64_t lastTick = score.empty() ? 0 : score.back().tick;
        seconds = static_cast<double>(lastTick * kFramesPerTick) / engine.frameRate + 1.0;
    }
    return std::llround(seconds * engine.frameRate);
}

bool ParsePortRef(const std::string &text, PortRef &ref) {
    size_t dot = text.find('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string unit = text.substr(0, dot);
    std::string rest = text.substr(dot + 1);
    int32_t part = 0;
    size_t bracket = rest.find('[');
    if (bracket != std::string::npos) {
        if (rest.back() != ']' || bracket + 2 > rest.size() - 1) return false;
        std::string digits = rest.substr(bracket + 1, rest.size() - bracket - 2);
        if (digits.empty() || digits.size() > 6 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return false;
        }
        part = std::stoi(digits);
        rest = rest.substr(0, bracket);
    }
    auto isName = [](const std::string &name) {
        return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
        });
    };
    if (!isName(unit) || !isName(rest)) return false;
    ref.unit = unit;
    ref.port = rest;
    ref.part = part;
    return true;
}

namespace {

// ---- the shape of the text ----

// The TOML parser descends once per part of a dotted key and once per array
// or inline table inside another, so a long enough chain of either overflows
// the stack. These limits, far above what any patch needs, are checked on the
// raw text before the parser sees it.
constexpr int kMaxKeyParts = 64;   // parts of one dotted key or table header
constexpr int kMaxBrackets = 64;   // arrays and inline tables inside one another
constexpr int kMaxNesting = 128;   // tables and arrays around a value: header, key parts and brackets

struct ShapeProblem {
    size_t offset = 0;  /* bytes into the text */
    std::string message;
};

// The offset just past the string that opens at `begin` (a quote), or the end
// of its line when a one-line string is left open. Basic strings take
// backslash escapes; three quotes open a multi-line string.
size_t SkipString(const std::string &text, size_t begin) {
    char quote = text[begin];
    std::string three(3, quote);
    bool multiLine = text.compare(begin, 3, three) == 0;
    size_t i = begin + (multiLine ? 3 : 1);
    while (i < text.size()) {
        char c = text[i];
        if (c == '\n' && !multiLine) return i;
        if (c == '\\' && quote == '"') {
            i += (i + 1 < text.size() && text[i + 1] == '\n' && !multiLine) ? 1 : 2;
            continue;
        }
        if (c == quote && !multiLine) return i + 1;
        if (c == quote && text.compare(i, 3, three) == 0) {
            i += 3;
            // Up to two quotes before the closing three belong to the string.
            for (int extra = 0; extra < 2 && i < text.size() && text[i] == quote; extra++) i++;
            return i;
        }
        i++;
    }
    return text.size();
}

// Walks the text as the parser will read it (keys, values, strings and
// comments) and counts the parts of every key and the nesting of every value.
// Text that is not valid TOML is walked as well as it goes; the parser reports it.
bool CheckShape(const std::string &text, ShapeProblem &problem) {
    struct Open {
        char bracket;  /* '[' an array, '{' an inline table */
        int nesting;   /* of the values inside it */
    };
    std::vector<Open> open;
    bool inKey = true;      // a key is read: at a line's start, or in an inline table
    bool header = false;    // inside [table] or [[table]]
    bool partOpen = false;  // inside a part of the key
    int parts = 0;
    size_t keyBegin = 0;
    int headerParts = 0;    // the table the following lines belong to
    int valueNesting = 0;   // of the value being read
    auto fail = [&](size_t offset, std::string message) {
        problem = ShapeProblem{offset, std::move(message)};
        return false;
    };
    auto newKey = [&] {
        inKey = true;
        partOpen = false;
        parts = 0;
    };
    auto close = [&] {
        open.pop_back();
        if (!open.empty()) valueNesting = open.back().nesting;
    };
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == '#') {
            while (i < text.size() && text[i] != '\n') i++;
            continue;
        }
        if (c == '\n' && open.empty()) {
            newKey();
            header = false;
        }
        if (c == '\n' || c == ' ' || c == '\t' || c == '\r') {
            i++;
            continue;
        }
        int base = open.empty() ? headerParts : open.back().nesting;
        if (inKey) {
            if (c == '[' && open.empty() && !header && parts == 0) {
                header = true;
                i += (i + 1 < text.size() && text[i + 1] == '[') ? 2 : 1;
                continue;
            }
            if (c == '=' || (c == ']' && header)) {
                if (header) headerParts = parts;
                valueNesting = base + parts;
                header = false;
                inKey = false;
                i++;
                continue;
            }
            if (c == '}' && !open.empty() && open.back().bracket == '{') {
                close();
                inKey = false;
                i++;
                continue;
            }
            if (c == '.' || c == ',') {
                partOpen = false;
                i++;
                continue;
            }
            if (!partOpen) {
                partOpen = true;
                if (parts == 0) keyBegin = i;
                parts++;
                if (parts > kMaxKeyParts) {
                    return fail(keyBegin, "a key of more than " + std::to_string(kMaxKeyParts) + " dotted parts");
                }
                if (base + parts > kMaxNesting) {
                    return fail(keyBegin, "tables nested more than " + std::to_string(kMaxNesting) + " deep");
                }
            }
            i = (c == '"' || c == '\'') ? SkipString(text, i) : i + 1;
            continue;
        }
        if (c == '"' || c == '\'') {
            i = SkipString(text, i);
            continue;
        }
        if (c == '[' || c == '{') {
            if (static_cast<int>(open.size()) == kMaxBrackets) {
                return fail(i, "arrays and inline tables nested more than " + std::to_string(kMaxBrackets) + " deep");
            }
            if (valueNesting + 1 > kMaxNesting) {
                return fail(i, "tables nested more than " + std::to_string(kMaxNesting) + " deep");
            }
            open.push_back(Open{c, ++valueNesting});
            if (c == '{') newKey();
        } else if ((c == ']' || c == '}') && !open.empty() && open.back().bracket == (c == ']' ? '[' : '{')) {
            close();
        } else if (c == ',' && !open.empty() && open.back().bracket == '{') {
            newKey();
        }
        i++;
    }
    return true;
}

// The line and column of a byte offset, columns counted in characters as the
// parser counts them.
Location PlaceOf(const std::string &text, size_t offset, const std::string &fileName) {
    Location where{fileName, 1, 1};
    for (size_t i = 0; i < offset && i < text.size(); i++) {
        if (text[i] == '\n') {
            where.line++;
            where.column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            where.column++;
        }
    }
    return where;
}

// ---- sound files ----

const char *KindOfFile(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// Opens a sound file to read. Only a regular file is taken: a FIFO or a
// device would make the read wait for a writer that may never come. The
// path is checked before it is opened, so nothing else is even opened, and
// the opened file again (opened without waiting), so a swap in between is
// caught too.
SNDFILE *OpenSoundFile(const std::string &path, SF_INFO &info, std::string &problem) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        problem = std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(status.st_mode)) {
        problem = std::string("it is ") + KindOfFile(status.st_mode) + ", not a regular file";
        return nullptr;
    }
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        problem = std::strerror(errno);
        return nullptr;
    }
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        problem = std::string("it is ") + KindOfFile(status.st_mode) + ", not a regular file";
        close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    SNDFILE *file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);  // closes fd, also on failure
    if (file == nullptr) problem = sf_strerror(nullptr);
    return file;
}

// Thrown inside the reader and turned into a PatchError at its edge.
struct ReadFailure {
    PatchError error;
};

class Reader {
  public:
    Reader(std::string fileName, PatchDesc &patch) : fileName_(std::move(fileName)), patch_(patch) {
        patch_.file = fileName_;
    }

    void Read(const std::string &text) {
        ShapeProblem shape;
        if (!CheckShape(text, shape)) Fail(PlaceOf(text, shape.offset, fileName_), shape.message);
        toml::table root;
        try {
            root = toml::parse(text, fileName_);
        } catch (const toml::parse_error &failure) {
            const auto &begin = failure.source().begin;
            Fail(Location{fileName_, static_cast<int>(begin.line), static_cast<int>(begin.column)},
                 std::string("not valid TOML: ") + std::string(failure.description()));
        }
        CheckKeys(root, "the top level", {"engine", "units", "patch", "circuits", "buses", "data", "score"});
        if (const toml::node *engine = root.get("engine")) ReadEngine(Table(*engine, "[engine]"));
        if (const toml::node *data = root.get("data")) ReadData(Table(*data, "[data]"));
        if (const toml::node *units = root.get("units")) ReadUnits(Table(*units, "[units]"));
        if (patch_.units.empty()) {
            Fail(At(root), "the patch has no units; expected at least one [units.NAME] section");
        }
        if (const toml::node *circuits = root.get("circuits")) ReadCircuits(Table(*circuits, "[circuits]"));
        if (const toml::node *wiring = root.get("patch")) ReadWiring(Table(*wiring, "[patch]"));
        if (const toml::node *buses = root.get("buses")) ReadBuses(Table(*buses, "[buses]"));
        if (const toml::node *score = root.get("score")) ReadScore(*score);
        if (patch_.engine.duration && patch_.DurationTicks() > 0 && !patch_.score.empty() &&
            patch_.score.back().tick > patch_.DurationTicks()) {
            Fail(patch_.score.back().where, "this event comes after the end of the patch (duration " +
                                                Number(*patch_.engine.duration) + " s)");
        }
    }

  private:
    std::string fileName_;
    PatchDesc &patch_;
    std::map<std::string, const UnitDesc *> units_;
    std::set<std::string> circuits_;
    std::map<std::string, const DataDesc *> data_;

    // The entries of a table in the order they stand in the file (the parser
    // keeps them sorted by key).
    static std::vector<std::pair<const toml::key *, const toml::node *>> Ordered(const toml::table &table) {
        std::vector<std::pair<const toml::key *, const toml::node *>> entries;
        for (auto &&[key, node] : table) entries.push_back({&key, &node});
        std::stable_sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
            const auto &x = a.first->source().begin;
            const auto &y = b.first->source().begin;
            return x.line != y.line ? x.line < y.line : x.column < y.column;
        });
        return entries;
    }

    [[noreturn]] void Fail(const Location &where, const std::string &message) {
        throw ReadFailure{PatchError{where, message}};
    }

    Location At(const toml::node &node) const {
        const auto &begin = node.source().begin;
        return Location{fileName_, static_cast<int>(begin.line), static_cast<int>(begin.column)};
    }

    Location At(const toml::key &key) const {
        const auto &begin = key.source().begin;
        return Location{fileName_, static_cast<int>(begin.line), static_cast<int>(begin.column)};
    }

    // The place `offset` characters into a string value (past its opening quote).
    Location Inside(const toml::node &node, size_t offset) const {
        Location where = At(node);
        where.column += 1 + static_cast<int>(offset);
        return where;
    }

    static std::string Number(double value) {
        std::ostringstream text;
        text << value;
        return text.str();
    }

    static std::string Article(const std::string &noun) {
        return (std::string("aeiouAEIOU").find(noun[0]) != std::string::npos ? "an " : "a ") + noun;
    }

    static std::string Quoted(const std::string &text) { return "\"" + text + "\""; }

    static std::string TypeName(const toml::node &node) {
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

    const toml::table &Table(const toml::node &node, const std::string &what) {
        if (!node.is_table()) Fail(At(node), "expected a table for " + what + ", found " + TypeName(node));
        return *node.as_table();
    }

    const toml::array &Array(const toml::node &node, const std::string &what) {
        if (!node.is_array()) Fail(At(node), "expected an array for " + what + ", found " + TypeName(node));
        return *node.as_array();
    }

    std::string String(const toml::node &node, const std::string &what) {
        if (!node.is_string()) Fail(At(node), "expected a string for " + what + ", found " + TypeName(node));
        return node.as_string()->get();
    }

    double Double(const toml::node &node, const std::string &what) {
        if (!node.is_number()) Fail(At(node), "expected a number for " + what + ", found " + TypeName(node));
        // An integer beyond 2^53 is taken as the nearest number; the parser's
        // own conversion would refuse it, and the value would become 0.
        double value = node.is_integer() ? static_cast<double>(node.as_integer()->get())
                                         : node.as_floating_point()->get();
        if (!std::isfinite(value)) Fail(At(node), "expected a finite number for " + what);
        return value;
    }

    int64_t Integer(const toml::node &node, const std::string &what, int64_t low, int64_t high) {
        if (!node.is_integer()) Fail(At(node), "expected an integer for " + what + ", found " + TypeName(node));
        int64_t value = node.as_integer()->get();
        if (value < low || value > high) {
            Fail(At(node), "expected " + what + " from " + std::to_string(low) + " to " + std::to_string(high) +
                               ", found " + std::to_string(value));
        }
        return value;
    }

    // A single string or an array of strings.
    std::vector<std::pair<std::string, const toml::node *>> Names(const toml::node &node, const std::string &what) {
        std::vector<std::pair<std::string, const toml::node *>> names;
        if (node.is_string()) {
            names.push_back({node.as_string()->get(), &node});
            return names;
        }
        if (!node.is_array()) Fail(At(node), "expected a name or an array of names for " + what);
        for (const toml::node &item : *node.as_array()) names.push_back({String(item, what), &item});
        return names;
    }

    void CheckKeys(const toml::table &table, const std::string &where, std::vector<std::string> allowed) {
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

    void ReadEngine(const toml::table &engine) {
        CheckKeys(engine, "[engine]", {"frame_rate", "output_channels", "input_channels", "duration"});
        EngineSettings &settings = patch_.engine;
        settings.where = At(engine);
        if (const toml::node *rate = engine.get("frame_rate")) {
            settings.frameRate = Double(*rate, "frame_rate");
            if (settings.frameRate < 1000.0 || settings.frameRate > 768000.0) {
                Fail(At(*rate), "expected a frame rate from 1000 to 768000 frames per second, found " +
                                    Number(settings.frameRate));
            }
        }
        if (const toml::node *channels = engine.get("output_channels")) {
            settings.outputChannels = static_cast<int32_t>(Integer(*channels, "output_channels", 1, 64));
        }
        if (const toml::node *channels = engine.get("input_channels")) {
            settings.inputChannels = static_cast<int32_t>(Integer(*channels, "input_channels", 0, 64));
        }
        if (const toml::node *duration = engine.get("duration")) {
            double seconds = Double(*duration, "duration");
            if (seconds <= 0.0 || seconds > 24 * 3600.0) {
                Fail(At(*duration), "expected a duration in seconds above 0 and at most 86400, found " +
                                        Number(seconds));
            }
            settings.duration = seconds;
        }
    }

    // ---- units ----

    void ReadUnits(const toml::table &units) {
        for (auto [keyPointer, nodePointer] : Ordered(units)) {
            const toml::key &key = *keyPointer;
            const toml::node &node = *nodePointer;
            UnitDesc unit;
            unit.name = std::string(key.str());
            unit.where = At(key);
            CheckName(unit.name, unit.where);
            const toml::table &table = Table(node, "[units." + unit.name + "]");
            CheckKeys(table, "[units." + unit.name + "]",
                      {"type", "parameter", "priority", "ports", "signal_types", "table"});
            const toml::node *typeNode = table.get("type");
            if (typeNode == nullptr) {
                Fail(unit.where, "unit " + Quoted(unit.name) + " has no type; expected type = \"SineOscillator\" or "
                                 "another unit type name (see `sivo units`)");
            }
            unit.typeName = String(*typeNode, "type");
            const UnitTypeDescription *type = FindUnitType(unit.typeName);
            if (type == nullptr) {
                std::string closest;
                for (const std::string &name : ClosestNames(unit.typeName, UnitTypeNames(), 3)) {
                    closest += (closest.empty() ? "" : ", ") + name;
                }
                Fail(At(*typeNode), "unknown unit type " + Quoted(unit.typeName) + "; closest known types: " + closest);
            }
            unit.typeID = type->id;
            if (const toml::node *parameter = table.get("parameter")) {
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
                const PortDescription *port = FindPort(*type, "table");
                if (port == nullptr) {
                    Fail(unit.tableWhere, unit.typeName + " has no table port; its ports: " + PortNames(*type));
                }
                CheckData(unit.table, unit.tableWhere, DataKind::Table, "table");
            }
            patch_.units.push_back(unit);
        }
        for (const UnitDesc &unit : patch_.units) units_[unit.name] = &unit;
    }

    void CheckName(const std::string &name, const Location &where) {
        for (char c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') {
                Fail(where, "the name " + Quoted(name) + " may hold only letters, digits, '_' and '-'");
            }
        }
    }

    const PortDescription &Port(const UnitTypeDescription &type, const std::string &name, const Location &where) {
        const PortDescription *port = FindPort(type, name);
        if (port == nullptr) {
            Fail(where, "unknown port " + Quoted(name) + " on " + type.name + "; its ports: " + PortNames(type));
        }
        return *port;
    }

    void CheckPart(const PortDescription &port, const UnitTypeDescription &type, int32_t part, const Location &where) {
        if (part < 0 || part >= port.parts) {
            Fail(where, "part " + std::to_string(part) + " is out of range for port " + Quoted(port.name) + " of " +
                            type.name + ", which has " + std::to_string(port.parts) +
                            (port.parts == 1 ? " part (0)" : " parts (0 to " + std::to_string(port.parts - 1) + ")"));
        }
    }

    // "frequency = 440" sets part 0; "input = [0.5, 0.25]" sets the parts in turn.
    void ReadPortValues(const toml::table &ports, const UnitTypeDescription &type, UnitDesc &unit) {
        for (auto [keyPointer, nodePointer] : Ordered(ports)) {
            const toml::key &key = *keyPointer;
            const toml::node &node = *nodePointer;
            const PortDescription &port = Port(type, std::string(key.str()), At(key));
            if (port.kind != PortKind::Input && port.kind != PortKind::Variable) {
                Fail(At(key), "port " + Quoted(port.name) + " of " + type.name + " is " +
                                  Article(PortKindName(port.kind)) +
                                  "; values can be given only to inputs and variables");
            }
            if (node.is_array()) {
                const toml::array &values = *node.as_array();
                if (values.size() == 0 || values.size() > static_cast<size_t>(port.parts)) {
                    Fail(At(node), "expected 1 to " + std::to_string(port.parts) + " values for port " +
                                       Quoted(port.name) + " of " + type.name + ", one per part");
                }
                for (size_t part = 0; part < values.size(); part++) {
                    unit.values.push_back({port.name, static_cast<int32_t>(part),
                                           Double(*values.get(part), "port " + Quoted(port.name)), At(*values.get(part))});
                }
            } else {
                unit.values.push_back({port.name, 0, Double(node, "port " + Quoted(port.name)), At(node)});
            }
        }
    }

    int32_t SignalType(const toml::node &node) {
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
            if (port.kind != PortKind::Input && port.kind != PortKind::Variable && port.kind != PortKind::Queue) {
                Fail(At(key), "port " + Quoted(port.name) + " of " + type.name + " is " + Article(PortKindName(port.kind)) +
                                  "; signal types belong to inputs, variables and queue ports");
            }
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

    // ---- references to units, ports, data ----

    const UnitDesc &Unit(const std::string &name, const Location &where) {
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

    // Parses and checks "unit.port[part]" written in the string `node`.
    PortRef PortAt(const toml::node &node, const std::string &text, size_t offset, const std::string &what) {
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

    void CheckData(const std::string &name, const Location &where, DataKind kind, const std::string &what) {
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

    // ---- connections, circuits, buses ----

    void ReadWiring(const toml::table &wiring) {
        CheckKeys(wiring, "[patch]", {"connections"});
        const toml::node *list = wiring.get("connections");
        if (list == nullptr) return;
        for (const toml::node &item : Array(*list, "connections")) {
            std::string text = String(item, "a connection");
            size_t arrow = text.find("->");
            if (arrow == std::string::npos) {
                Fail(At(item), "expected a connection \"unit.port[part] -> unit.port[part]\", found " + Quoted(text));
            }
            auto trimmed = [&](size_t begin, size_t end, size_t &offset) {
                while (begin < end && text[begin] == ' ') begin++;
                while (end > begin && text[end - 1] == ' ') end--;
                offset = begin;
                return text.substr(begin, end - begin);
            };
            size_t fromOffset = 0;
            size_t toOffset = 0;
            std::string from = trimmed(0, arrow, fromOffset);
            std::string to = trimmed(arrow + 2, text.size(), toOffset);
            ConnectionDesc connection;
            connection.where = At(item);
            connection.from = PortAt(item, from, fromOffset, "the source of a connection");
            connection.to = PortAt(item, to, toOffset, "the destination of a connection");
            patch_.connections.push_back(connection);
        }
    }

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
            if (reader == nullptr) {
                Fail(bus.where, "bus " + Quoted(bus.name) + " has no reader; expected reader = \"NAME\" of a BusRead unit");
            }
            bus.reader = String(*reader, "reader");
            CheckUnitType(Unit(bus.reader, At(*reader)), "BusRead", At(*reader));
            const toml::node *writers = table.get("writers");
            if (writers == nullptr) Fail(bus.where, "bus " + Quoted(bus.name) + " has no writers");
            for (auto &[name, item] : Names(*writers, "writers")) {
                CheckUnitType(Unit(name, At(*item)), "BusWrite", At(*item));
                bus.writers.push_back(name);
            }
            patch_.buses.push_back(bus);
        }
    }

    void CheckUnitType(const UnitDesc &unit, const std::string &typeName, const Location &where) {
        if (unit.typeName != typeName) {
            Fail(where, "unit " + Quoted(unit.name) + " is " + Article(unit.typeName) + "; expected a " + typeName + " unit");
        }
    }

    // ---- data ----

    void ReadData(const toml::table &data) {
        for (auto [keyPointer, nodePointer] : Ordered(data)) {
            const toml::key &key = *keyPointer;
            const toml::node &node = *nodePointer;
            DataDesc item;
            item.name = std::string(key.str());
            item.where = At(key);
            CheckName(item.name, item.where);
            const toml::table &table = Table(node, "[data." + item.name + "]");
            CheckKeys(table, "[data." + item.name + "]", {"sample", "envelope", "table"});
            if (table.size() != 1) {
                Fail(item.where, "data " + Quoted(item.name) + " needs exactly one of sample, envelope or table");
            }
            if (const toml::node *sample = table.get("sample")) {
                ReadSample(*sample, item);
            } else if (const toml::node *envelope = table.get("envelope")) {
                ReadEnvelope(*envelope, item);
            } else {
                ReadTable(*table.get("table"), item);
            }
            patch_.data.push_back(item);
        }
        for (const DataDesc &item : patch_.data) data_[item.name] = &item;
    }

    void ReadSample(const toml::node &node, DataDesc &item) {
        item.kind = DataKind::Sample;
        if (node.is_string()) {
            ReadSoundFile(node, node.as_string()->get(), item);
            return;
        }
        const toml::table &table = Table(node, "sample");
        CheckKeys(table, "sample", {"file", "frames", "channels", "values"});
        if (const toml::node *file = table.get("file")) {
            if (table.size() != 1) Fail(At(node), "a sample read from a file takes no other keys");
            ReadSoundFile(*file, String(*file, "file"), item);
            return;
        }
        if (const toml::node *channels = table.get("channels")) {
            item.channels = static_cast<int32_t>(Integer(*channels, "channels", 1, 2));
        }
        const toml::node *frames = table.get("frames");
        const toml::node *values = table.get("values");
        if (values != nullptr) {
            const toml::array &list = Array(*values, "values");
            for (const toml::node &value : list) {
                if (value.is_integer()) {
                    item.sampleValues.push_back(static_cast<int16_t>(Integer(value, "a 16-bit sample value", -32768, 32767)));
                } else {
                    double x = Double(value, "a sample value");
                    if (x < -1.0 || x > 1.0) Fail(At(value), "expected a sample value from -1.0 to 1.0, or a 16-bit integer");
                    item.sampleValues.push_back(static_cast<int16_t>(std::clamp(std::lround(x * 32768.0), -32768L, 32767L)));
                }
            }
            if (list.size() == 0 || list.size() % static_cast<size_t>(item.channels) != 0) {
                Fail(At(*values), "expected a non-empty list of whole frames of " + std::to_string(item.channels) +
                                      " values each");
            }
            item.frames = static_cast<int64_t>(list.size()) / item.channels;
            if (frames != nullptr && Integer(*frames, "frames", 1, INT32_MAX) != item.frames) {
                Fail(At(*frames), "frames does not match the number of listed frames (" + std::to_string(item.frames) + ")");
            }
        } else if (frames != nullptr) {
            item.frames = Integer(*frames, "frames", 1, 1 << 28);
        } else {
            Fail(At(node), "expected a sample as a sound file name, { file = \"...\" }, { frames = N, channels = C } "
                           "or { values = [...] }");
        }
    }

    void ReadSoundFile(const toml::node &node, const std::string &name, DataDesc &item) {
        std::filesystem::path path(name);
        if (path.is_relative()) path = std::filesystem::path(fileName_).parent_path() / path;
        item.soundFile = path.string();
        SF_INFO info{};
        std::string problem;
        SNDFILE *file = OpenSoundFile(item.soundFile, info, problem);
        if (file == nullptr) Fail(At(node), "cannot read the sound file " + Quoted(item.soundFile) + ": " + problem);
        if (info.channels < 1 || info.channels > 2 || info.frames < 1 || info.frames > (1 << 28)) {
            sf_close(file);
            Fail(At(node), "the sound file " + Quoted(item.soundFile) + " has " + std::to_string(info.channels) +
                               " channels and " + std::to_string(info.frames) +
                               " frames; expected 1 or 2 channels and at least one frame");
        }
        // Read as floats in [-1, 1], whatever the file holds, and scale to 16
        // bits as listed values are: 16-bit files come back exactly.
        item.channels = info.channels;
        std::vector<float> values(static_cast<size_t>(info.frames * info.channels));
        sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
        sf_count_t got = sf_readf_float(file, values.data(), info.frames);
        sf_close(file);
        if (got != info.frames) Fail(At(node), "the sound file " + Quoted(item.soundFile) + " could not be read whole");
        item.sampleValues.reserve(values.size());
        for (float x : values) {
            double scaled = std::isfinite(x) ? std::round(static_cast<double>(x) * 32768.0) : 0.0;
            item.sampleValues.push_back(static_cast<int16_t>(std::clamp(scaled, -32768.0, 32767.0)));
        }
        item.frames = info.frames;
    }

    void ReadEnvelope(const toml::node &node, DataDesc &item) {
        item.kind = DataKind::Envelope;
        const toml::array &points = Array(node, "an envelope: [[duration, value], ...]");
        if (points.size() == 0) Fail(At(node), "an envelope needs at least one [duration, value] breakpoint");
        for (const toml::node &point : points) {
            if (!point.is_array() || point.as_array()->size() != 2) {
                Fail(At(point), "expected a breakpoint [duration, value]");
            }
            double duration = Double(*point.as_array()->get(0), "a duration");
            if (duration < 0.0) Fail(At(*point.as_array()->get(0)), "expected a duration of 0 seconds or more");
            item.envelopeValues.push_back(duration);
            item.envelopeValues.push_back(Double(*point.as_array()->get(1), "a value"));
        }
        item.frames = static_cast<int64_t>(points.size());
    }

    void ReadTable(const toml::node &node, DataDesc &item) {
        item.kind = DataKind::Table;
        const toml::array &values = Array(node, "a table: [value, ...]");
        if (values.size() == 0) Fail(At(node), "a table needs at least one value");
        for (const toml::node &value : values) item.tableValues.push_back(Double(value, "a table value"));
        item.frames = static_cast<int64_t>(values.size());
    }

    // ---- score ----

    void ReadScore(const toml::node &node) {
        const toml::array &entries = Array(node, "the score ([[score]] entries)");
        for (const toml::node &entryNode : entries) {
            const toml::table &entry = Table(entryNode, "a score entry");
            CheckKeys(entry, "[[score]]", {"time", "tick", "start", "stop", "set", "queue", "clear"});
            ScoreEvent event;
            event.where = At(entry);
            const toml::node *time = entry.get("time");
            const toml::node *tick = entry.get("tick");
            if ((time == nullptr) == (tick == nullptr)) {
                Fail(event.where, "a score entry needs either time = SECONDS or tick = TICK");
            }
            if (time != nullptr) {
                double seconds = Double(*time, "time");
                if (seconds < 0.0 || seconds > 24 * 3600.0) Fail(At(*time), "expected a time from 0 to 86400 seconds");
                event.tick = static_cast<int32_t>(std::llround(seconds * patch_.engine.frameRate / kFramesPerTick));
            } else {
                int64_t lastTick = std::llround(24 * 3600.0 * patch_.engine.frameRate / kFramesPerTick);
                event.tick = static_cast<int32_t>(Integer(*tick, "tick", 0, lastTick));
            }
            // The actions run in this order at the tick.
            if (const toml::node *clear = entry.get("clear")) {
                for (auto &[text, item] : Names(*clear, "clear")) {
                    Action action;
                    action.kind = ActionKind::Clear;
                    action.port = QueuePort(*item, text);
                    action.where = At(*item);
                    event.actions.push_back(action);
                }
            }
            if (const toml::node *set = entry.get("set")) ReadSets(Table(*set, "set"), event);
            if (const toml::node *queue = entry.get("queue")) {
                if (queue->is_array()) {
                    for (const toml::node &item : *queue->as_array()) ReadQueue(item, event);
                } else {
                    ReadQueue(*queue, event);
                }
            }
            for (const char *key : {"start", "stop"}) {
                const toml::node *list = entry.get(key);
                if (list == nullptr) continue;
                for (auto &[name, item] : Names(*list, key)) {
                    if (units_.count(name) == 0 && circuits_.count(name) == 0) Unit(name, At(*item));
                    Action action;
                    action.kind = key[2] == 'a' ? ActionKind::Start : ActionKind::Stop;
                    action.target = name;
                    action.where = At(*item);
                    event.actions.push_back(action);
                }
            }
            if (event.actions.empty()) {
                Fail(event.where, "a score entry needs at least one of start, stop, set, queue or clear");
            }
            patch_.score.push_back(event);
        }
        std::stable_sort(patch_.score.begin(), patch_.score.end(),
                         [](const ScoreEvent &a, const ScoreEvent &b) { return a.tick < b.tick; });
    }

    PortRef QueuePort(const toml::node &node, const std::string &text) {
        PortRef ref = PortAt(node, text, 0, "a queue port");
        const UnitTypeDescription &type = *FindUnitTypeByID(Unit(ref.unit, ref.where).typeID);
        if (FindPort(type, ref.port)->kind != PortKind::Queue) {
            Fail(ref.where, "port " + Quoted(ref.port) + " of " + type.name + " is not a queue port");
        }
        return ref;
    }

    void ReadSets(const toml::table &sets, ScoreEvent &event) {
        for (auto [keyPointer, nodePointer] : Ordered(sets)) {
            const toml::key &key = *keyPointer;
            const toml::node &node = *nodePointer;
            Action action;
                    action.kind = ActionKind::Set;
            std::string text(key.str());
            PortRef ref;
            if (!ParsePortRef(text, ref)) {
                Fail(At(key), "expected \"unit.port\" or \"unit.port[part]\" as the key of a set, found " + Quoted(text));
            }
            ref.where = At(key);
            const UnitDesc &unit = Unit(ref.unit, ref.where);
            const UnitTypeDescription &type = *FindUnitTypeByID(unit.typeID);
            const PortDescription &port = Port(type, ref.port, ref.where);
            CheckPart(port, type, ref.part, ref.where);
            if (port.kind != PortKind::Input && port.kind != PortKind::Variable) {
                Fail(ref.where, "port " + Quoted(port.name) + " of " + type.name +
                                    " cannot be set; values can be given only to inputs and variables");
            }
            action.port = ref;
            action.value = Double(node, "the value of " + Quoted(text));
            action.where = At(key);
            event.actions.push_back(action);
        }
    }

    void ReadQueue(const toml::node &node, ScoreEvent &event) {
        const toml::table &table = Table(node, "a queue action { port = \"unit.queue\", data = \"NAME\" }");
        CheckKeys(table, "a queue action", {"port", "data", "start", "frames", "flags"});
        Action action;
                    action.kind = ActionKind::Queue;
        action.where = At(node);
        const toml::node *port = table.get("port");
        const toml::node *data = table.get("data");
        if (port == nullptr || data == nullptr) {
            Fail(action.where, "a queue action needs port = \"unit.queue\" and data = \"NAME\"");
        }
        action.port = QueuePort(*port, String(*port, "port"));
        action.data = String(*data, "data");
        CheckData(action.data, At(*data), DataKind::Sample, "a queue action");
        const DataDesc &item = *data_.at(action.data);
        if (const toml::node *start = table.get("start")) {
            action.startFrame = Integer(*start, "start", 0, item.frames - 1);
        }
        if (const toml::node *frames = table.get("frames")) {
            action.numFrames = Integer(*frames, "frames", 1, item.frames - action.startFrame);
        }
        if (const toml::node *flags = table.get("flags")) action.flags = Flags(*flags);
        event.actions.push_back(action);
    }

    uint32_t Flags(const toml::node &node) {
        if (node.is_integer()) return static_cast<uint32_t>(Integer(node, "flags", 0, UINT32_MAX));
        uint32_t flags = 0;
        for (auto &[name, item] : Names(node, "flags")) {
            if (name == "repeat") {
                flags |= kQueueRepeat;
            } else if (name == "auto_stop") {
                flags |= kQueueAutoStop;
            } else if (name == "drop_if_followed") {
                flags |= kQueueDropIfFollowed;
            } else {
                Fail(At(*item), "unknown queue flag " + Quoted(name) + "; expected repeat, auto_stop or drop_if_followed");
            }
        }
        return flags;
    }
};

}  // namespace

bool ReadPatchText(const std::string &text, const std::string &fileName, PatchDesc &patch, PatchError &error) {
    patch = PatchDesc{};
    try {
        Reader(fileName, patch).Read(text);
    } catch (const ReadFailure &failure) {
        error = failure.error;
        patch = PatchDesc{};
        return false;
    }
    return true;
}

bool ReadPatchFile(const std::string &path, PatchDesc &patch, PatchError &error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = PatchError{Location{path, 0, 0}, "cannot open the patch file"};
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return ReadPatchText(text.str(), path, patch, error);
}

}  // namespace sivo_tool
