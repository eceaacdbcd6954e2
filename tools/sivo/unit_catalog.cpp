// The catalogue is built once from the port strings of SIVO_UNIT_LIST, which
// use the same notation as the engine's unit type table, joined with the
// families and descriptions of SIVO_UNIT_DOCS and SIVO_PORT_DOCS.
#include "unit_catalog.h"

#include <sivo/sivo_units.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iomanip>
#include <sstream>

namespace sivo_tool {

namespace {

// One row of SIVO_UNIT_LIST; `ports` is a ';'-separated list of entries that ParsePort reads.
struct RawType {
    const char *key;  /* the NAME of the lists */
    const char *name;
    uint32_t id;
    const char *ports;
};

// Joined to a RawType by `key`.
struct RawTypeDoc {
    const char *key;
    const char *family;
    const char *description;
};

// Joined to a RawType by `key` and to one of its parsed ports by `port`.
struct RawPortDoc {
    const char *key;
    const char *port;
    const char *unit;
    const char *range;
    const char *description;
};

// Maps a port's text name to its ID for PortIDByName.
struct RawPort {
    const char *name;
    uint32_t id;
};

// Each macro expands one list row into a brace initializer, so the arrays follow the lists' order;
// the catalogue, and so FindUnitType, keep that order.
#define SIVO_TOOL_RAW_TYPE(name, text, id, ports) { #name, text, id, ports },
const RawType kRawTypes[] = { SIVO_UNIT_LIST(SIVO_TOOL_RAW_TYPE) };
#undef SIVO_TOOL_RAW_TYPE

#define SIVO_TOOL_RAW_TYPE_DOC(name, family, description) { #name, family, description },
const RawTypeDoc kRawTypeDocs[] = { SIVO_UNIT_DOCS(SIVO_TOOL_RAW_TYPE_DOC) };
#undef SIVO_TOOL_RAW_TYPE_DOC

#define SIVO_TOOL_RAW_PORT_DOC(name, port, unit, range, description) { #name, port, unit, range, description },
const RawPortDoc kRawPortDocs[] = { SIVO_PORT_DOCS(SIVO_TOOL_RAW_PORT_DOC) };
#undef SIVO_TOOL_RAW_PORT_DOC

#define SIVO_TOOL_RAW_PORT(name, text, id) { text, id },
const RawPort kRawPorts[] = { SIVO_PORT_LIST(SIVO_TOOL_RAW_PORT) };
#undef SIVO_TOOL_RAW_PORT

// Reads a number or a fraction, so "=1/4" gives 0.25; text strtod cannot read counts as 0 on
// either side.
double ParseDefault(const std::string &text) {
    size_t slash = text.find('/');
    if (slash == std::string::npos) {
        return std::strtod(text.c_str(), nullptr);
    }
    return std::strtod(text.substr(0, slash).c_str(), nullptr) / std::strtod(text.substr(slash + 1).c_str(), nullptr);
}

// Any word not matched above, whatever it is, becomes BusOutput.
PortKind KindOf(const std::string &word) {
    if (word == "in") return PortKind::Input;
    if (word == "out") return PortKind::Output;
    if (word == "var") return PortKind::Variable;
    if (word == "queue") return PortKind::Queue;
    if (word == "table") return PortKind::Table;
    if (word == "busin") return PortKind::BusInput;
    return PortKind::BusOutput;
}

// One entry: "frequency in =440 c t2".
PortDescription ParsePort(const std::string &entry) {
    // The first word is the name and the second is the kind; the flags after them may come in any
    // order, and unknown words are skipped.
    std::istringstream words(entry);
    PortDescription port;
    std::string kind;
    words >> port.name >> kind;
    // A name missing from SIVO_PORT_LIST gets ID 0.
    port.id = PortIDByName(port.name);
    port.kind = KindOf(kind);
    std::string word;
    while (words >> word) {
        if (word == "x2" || word == "x4") {
            // "x2" gives 2 parts and "x4" gives 4; other port entries keep the PortDescription
            // default.
            port.parts = word[1] - '0';
        } else if (word[0] == '=') {
            port.hasDefault = true;
            port.defaultValue = ParseDefault(word.substr(1));
        } else if (word == "c") {
            port.appliedAtCreation = true;
        } else if (word == "s") {
            port.appliedAtStart = true;
        } else if (word[0] == 't') {
            // The digits after 't' are the signal type, e.g. "t2" gives 2; SignalTypeName maps it
            // to a name.
            port.signalType = std::atoi(word.c_str() + 1);
        }
    }
    return port;
}

// Builds one description per SIVO_UNIT_LIST row with its ports parsed, then copies in the texts of
// every matching doc row.
std::vector<UnitTypeDescription> BuildCatalog() {
    std::vector<UnitTypeDescription> types;
    for (const RawType &raw : kRawTypes) {
        UnitTypeDescription type{raw.name, raw.id, {}, {}, {}};
        std::string ports = raw.ports;
        size_t start = 0;
        // Splits on ';': "a in;b out" yields two ports; an empty string yields none, and a
        // trailing ';' adds no empty entry, because start then equals the size.
        while (start < ports.size()) {
            size_t end = ports.find(';', start);
            if (end == std::string::npos) end = ports.size();
            type.ports.push_back(ParsePort(ports.substr(start, end - start)));
            start = end + 1;
        }
        // A type or port the documentation lists leave out keeps empty
        // texts; the tests insist that there is none.
        for (const RawTypeDoc &doc : kRawTypeDocs) {
            // Every matching row is applied, so a later duplicate overwrites an earlier one.
            if (std::string(doc.key) != raw.key) continue;
            type.family = doc.family;
            type.description = doc.description;
        }
        for (const RawPortDoc &doc : kRawPortDocs) {
            if (std::string(doc.key) != raw.key) continue;
            for (PortDescription &port : type.ports) {
                // A doc row naming a port the type lacks changes nothing.
                if (port.name != doc.port) continue;
                port.unit = doc.unit;
                port.range = doc.range;
                port.description = doc.description;
            }
        }
        types.push_back(type);
    }
    return types;
}

std::string Lower(const std::string &text) {
    std::string lower = text;
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// Levenshtein distance kept in one row: row[j] holds the previous row until it is overwritten, and
// `diagonal` keeps the old row[j-1]. E.g. "sine" against "sin" gives 1.
size_t EditDistance(const std::string &a, const std::string &b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); j++) row[j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); j++) {
            size_t above = row[j];
            // Deletion, insertion, or substitution at no cost when the characters match.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

const std::vector<UnitTypeDescription> &UnitTypes() {
    // Built on the first call only; a function-local static is initialised once even under
    // concurrent calls. The pointers the Find functions return stay valid for the whole run.
    static const std::vector<UnitTypeDescription> types = BuildCatalog();
    return types;
}

// Exact, case-sensitive match; the first type of that name in list order wins.
const UnitTypeDescription *FindUnitType(const std::string &name) {
    for (const UnitTypeDescription &type : UnitTypes()) {
        if (type.name == name) return &type;
    }
    return nullptr;
}

const UnitTypeDescription *FindUnitTypeByID(uint32_t id) {
    for (const UnitTypeDescription &type : UnitTypes()) {
        if (type.id == id) return &type;
    }
    return nullptr;
}

const PortDescription *FindPort(const UnitTypeDescription &type, const std::string &name) {
    for (const PortDescription &port : type.ports) {
        if (port.name == name) return &port;
    }
    return nullptr;
}

// Returns 0 for an unknown name.
uint32_t PortIDByName(const std::string &name) {
    for (const RawPort &port : kRawPorts) {
        if (name == port.name) return port.id;
    }
    return 0;
}

const char *PortKindName(PortKind kind) {
    switch (kind) {
    case PortKind::Input: return "input";
    case PortKind::Output: return "output";
    case PortKind::Variable: return "variable";
    case PortKind::Queue: return "queue";
    case PortKind::Table: return "table";
    case PortKind::BusInput: return "bus input";
    case PortKind::BusOutput: return "bus output";
    }
    return "?";
}

static const char *const kSignalTypeNames[] = {"signed",   "unsigned", "frequency",     "sample_rate",
                                               "half_life", "duration", "svf_frequency", "raw"};

// Eight names for types 0 to 7; anything else, including -1, prints as "-".
const char *SignalTypeName(int32_t signalType) {
    return signalType >= 0 && signalType <= 7 ? kSignalTypeNames[signalType] : "-";
}

// Takes either the name or its digit, so "frequency" and "2" both give 2; unknown text gives -1.
int32_t SignalTypeByName(const std::string &name) {
    for (int32_t i = 0; i < 8; i++) {
        if (name == kSignalTypeNames[i] || name == std::to_string(i)) return i;
    }
    return -1;
}

std::string PortNames(const UnitTypeDescription &type) {
    std::string names;
    for (const PortDescription &port : type.ports) {
        if (!names.empty()) names += ", ";
        names += port.name;
    }
    return names;
}

// Returns up to `count` names from `known`, nearest first, comparing without regard to case; count
// 0 gives an empty list.
std::vector<std::string> ClosestNames(const std::string &name, const std::vector<std::string> &known,
                                      size_t count) {
    // Only the start of each name is compared: a suggestion for a typo needs
    // no more, and the cost of the comparison grows with the product of the
    // lengths (a file with very long names must not take minutes to refuse).
    constexpr size_t kCompared = 64;
    std::vector<std::pair<size_t, std::string>> scored;
    std::string lower = Lower(name.substr(0, kCompared));
    for (const std::string &candidate : known) {
        std::string other = Lower(candidate.substr(0, kCompared));
        size_t distance = EditDistance(lower, other);
        // A name that contains what was typed is a good guess whatever its length.
        if (!lower.empty() && other.find(lower) != std::string::npos) distance = std::min<size_t>(distance, 1);
        scored.push_back({distance, candidate});
    }
    // Stable, so names at equal distance keep their order in `known`.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<std::string> closest;
    for (const auto &entry : scored) {
        if (closest.size() == count) break;
        closest.push_back(entry.second);
    }
    return closest;
}

std::vector<std::string> UnitTypeNames() {
    std::vector<std::string> names;
    for (const UnitTypeDescription &type : UnitTypes()) names.push_back(type.name);
    return names;
}

// WriteUnitList prints families in this order and prints a type only when its family text is one
// of these exactly.
const std::vector<std::string> &UnitFamilies() {
    static const std::vector<std::string> families = {
        "oscillators", "band-limited oscillators", "noise",  "arithmetic and logic", "mixing",          "filters",
        "delays",      "envelopes and players",    "tables", "analysis",             "input and output"};
    return families;
}

// The same four kinds that ConnectionHint accepts at one end or the other.
bool Connectable(PortKind kind) {
    return kind == PortKind::Input || kind == PortKind::Output || kind == PortKind::BusInput ||
           kind == PortKind::BusOutput;
}

// Gives "an input", "an output", "a variable", "a queue port", "a table port", "a bus input" or "a
// bus output".
std::string KindWithArticle(PortKind kind) {
    return (kind == PortKind::Input || kind == PortKind::Output ? "an " : "a ") + std::string(PortKindName(kind)) +
           (kind == PortKind::Queue || kind == PortKind::Table ? " port" : "");
}

std::string ConnectionRule(PortKind kind) {
    switch (kind) {
    case PortKind::Input: return "connectable: an output can feed it; its set value counts while none does";
    case PortKind::Output: return "connectable: feeds any number of inputs";
    case PortKind::Variable: return "not connectable: a variable holds one value set by the patch or the score";
    case PortKind::Queue: return "not connectable: the score queues samples or envelopes on it";
    case PortKind::Table: return "not connectable: a table is bound to it with table = \"NAME\"";
    case PortKind::BusInput: return "connectable: the busOutput of any number of BusWrite units feeds it";
    case PortKind::BusOutput: return "connectable: feeds the busInput of one BusRead";
    }
    return "";
}

namespace {

// Always eight upper-case hex digits, e.g. 0x0000ABCD.
std::string Hex(uint32_t id) {
    std::ostringstream text;
    text << "0x" << std::hex << std::uppercase << std::setw(8) << std::setfill('0') << id;
    return text.str();
}

// Builds the "default" column of WriteUnitType.
std::string DefaultText(const PortDescription &port) {
    std::ostringstream value;
    // A queue's defaultValue is its channel count: "1 channel", "2 channels".
    if (port.kind == PortKind::Queue) {
        value << port.defaultValue << (port.defaultValue == 1.0 ? " channel" : " channels");
    } else if (port.hasDefault) {
        value << std::setprecision(9) << port.defaultValue << (port.appliedAtCreation ? " at creation" : "")
              << (port.appliedAtStart ? " at every start" : "");
    } else {
        value << "0";
    }
    // These kinds show "-" unless the port is an output that has a default; value.str("-")
    // replaces what was written above.
    if (port.kind == PortKind::Output || port.kind == PortKind::Table || port.kind == PortKind::BusInput ||
        port.kind == PortKind::BusOutput) {
        if (port.kind != PortKind::Output || !port.hasDefault) value.str("-");
    }
    return value.str();
}

// "input, frequency" for the ports of `type` of the kinds in `kinds`.
std::string PortsOfKinds(const UnitTypeDescription &type, std::initializer_list<PortKind> kinds) {
    std::string names;
    for (const PortDescription &port : type.ports) {
        if (std::find(kinds.begin(), kinds.end(), port.kind) == kinds.end()) continue;
        names += (names.empty() ? "" : ", ") + port.name;
    }
    return names;
}

std::string Named(const UnitTypeDescription &type, const PortDescription &port) {
    return type.name + "'s " + port.name;
}

// Why a port of this kind cannot be where it is.
std::string WhyNotSource(PortKind kind) {
    // Output and BusOutput fall to the empty default; ConnectionHint never asks about them because
    // they fit as sources.
    switch (kind) {
    case PortKind::Input: return "an input receives a signal and cannot send one";
    case PortKind::Variable: return "a variable holds one value set by the patch or the score and is never connected";
    case PortKind::Queue: return "a queue port plays what the score queues on it and is never connected";
    case PortKind::Table: return "a table port reads a table bound with table = \"NAME\" and is never connected";
    case PortKind::BusInput: return "a bus input gathers what bus outputs add into it; BusRead's output carries the sum";
    default: return "";
    }
}

// Input and BusInput fall to the empty default, since they fit as destinations.
std::string WhyNotDestination(PortKind kind) {
    switch (kind) {
    case PortKind::Output: return "an output is written by its own unit and cannot be fed";
    case PortKind::Variable: return "a variable holds one value set by the patch or the score and is never connected";
    case PortKind::Queue: return "a queue port plays what the score queues on it and is never connected";
    case PortKind::Table: return "a table port reads a table bound with table = \"NAME\" and is never connected";
    case PortKind::BusOutput: return "a bus output adds into a bus and cannot be fed";
    default: return "";
    }
}

std::string SourcesOf(const UnitTypeDescription &type) {
    std::string outputs = PortsOfKinds(type, {PortKind::Output, PortKind::BusOutput});
    // E.g. "Osc's outputs are: output" or "Osc has no output".
    return outputs.empty() ? type.name + " has no output" : type.name + "'s outputs are: " + outputs;
}

std::string DestinationsOf(const UnitTypeDescription &type) {
    std::string inputs = PortsOfKinds(type, {PortKind::Input, PortKind::BusInput});
    return inputs.empty() ? type.name + " has no input that can be connected"
                          : type.name + "'s connectable inputs are: " + inputs;
}

}  // namespace

void WriteUnitList(std::ostream &out) {
    // The count covers all types, including any whose family is missing from UnitFamilies and so
    // not printed below.
    out << "Unit types (" << UnitTypes().size() << ") by family; `sivo units TYPE` describes a type's ports:\n";
    for (const std::string &family : UnitFamilies()) {
        out << "\n" << family << "\n";
        for (const UnitTypeDescription &type : UnitTypes()) {
            if (type.family != family) continue;
            // setw pads short names to 26 columns but never cuts longer ones, so a long name
            // shifts the rest of the row.
            out << "  " << std::left << std::setw(26) << type.name << " " << Hex(type.id) << "  " << type.description
                << "\n";
        }
    }
}

void WriteUnitType(std::ostream &out, const UnitTypeDescription &type) {
    out << type.name << " (" << Hex(type.id) << "), " << type.family << ": " << type.description << "\n";
    // std::left stays set on `out` after this call, so every setw below, and later output, pads on
    // the right.
    out << "  " << std::left << std::setw(18) << "port" << std::setw(12) << "kind" << std::setw(7) << "parts"
        << std::setw(15) << "signal type" << "default\n";
    for (const PortDescription &port : type.ports) {
        out << "  " << std::setw(18) << port.name << std::setw(12) << PortKindName(port.kind) << std::setw(7)
            << port.parts << std::setw(15) << SignalTypeName(port.signalType) << DefaultText(port) << "\n";
        out << "      " << port.description << "\n";
        out << "      unit: " << port.unit << "; range: " << port.range << "\n";
        out << "      " << ConnectionRule(port.kind) << "\n";
    }
}

// Explains why connecting the two ports fails, or returns "" when either port is unknown or the
// pair fits (output to input, bus output to bus input).
std::string ConnectionHint(const UnitTypeDescription &from, const std::string &fromPort,
                           const UnitTypeDescription &to, const std::string &toPort) {
    const PortDescription *source = FindPort(from, fromPort);
    const PortDescription *destination = FindPort(to, toPort);
    if (source == nullptr || destination == nullptr) return "";
    std::vector<std::string> problems;
    // The engine looks at the source first: a port that no connection can
    // start from is "Invalid port type." (-99) whatever the destination is.
    bool sourceFits = source->kind == PortKind::Output || source->kind == PortKind::BusOutput;
    bool destinationFits = destination->kind == PortKind::Input || destination->kind == PortKind::BusInput;
    // Both checks can fail at once; then the destination's text follows the source's after ";
    // also, ".
    if (!sourceFits) {
        problems.push_back(Named(from, *source) + " is " + KindWithArticle(source->kind) + ": " +
                           WhyNotSource(source->kind) + "; a connection starts at an output or a bus output, and " +
                           SourcesOf(from));
    }
    if (!destinationFits) {
        problems.push_back(Named(to, *destination) + " is " + KindWithArticle(destination->kind) + ": " +
                           WhyNotDestination(destination->kind) +
                           "; a connection ends at an input or a bus input, and " + DestinationsOf(to));
    }
    if (!problems.empty()) {
        std::string text = problems[0];
        for (size_t i = 1; i < problems.size(); i++) text += "; also, " + problems[i];
        return text;
    }
    // Both ends may be connected, but not to each other: "Attempt to connect
    // incompatible ports." (-92).
    if (source->kind == PortKind::Output && destination->kind == PortKind::BusInput) {
        return Named(from, *source) + " is an output, which feeds inputs, and " + Named(to, *destination) +
               " is a bus input, which only the busOutput of a BusWrite feeds: connect " + from.name + "'s " +
               source->name + " to a BusWrite's input and put that BusWrite among the bus's writers";
    }
    if (source->kind == PortKind::BusOutput && destination->kind == PortKind::Input) {
        return Named(from, *source) + " is a bus output, which feeds only the busInput of a BusRead, and " +
               Named(to, *destination) + " is an input: put the BusWrite on a bus and connect that bus's BusRead "
               "output to " + to.name + "'s " + destination->name;
    }
    return "";
}

// Returns "" unless `port` is a queue whose channel count differs from `channels`.
std::string QueueHint(const UnitTypeDescription &unit, const std::string &port, int32_t channels) {
    const PortDescription *queue = FindPort(unit, port);
    if (queue == nullptr || queue->kind != PortKind::Queue) return "";
    // A queue's default is its channel count; the cast truncates it to an integer.
    int32_t takes = static_cast<int32_t>(queue->defaultValue);
    if (takes == channels) return "";
    auto count = [](int32_t n) { return std::to_string(n) + (n == 1 ? " channel" : " channels"); };
    std::string text = unit.name + "'s queue takes samples of " + count(takes) + " and this one has " + count(channels);
    // The players and recorders come in pairs that differ only in the
    // channel count at the end of their names.
    std::string partner;
    if (!unit.name.empty() && (channels == 1 || channels == 2) &&
        (unit.name.rfind("SampleRead16", 0) == 0 || unit.name.rfind("SampleWrite16", 0) == 0)) {
        // Swaps the last character for the wanted count: a name ending in 1 asked for 2 channels
        // becomes the same name ending in 2, and it is kept only if such a type exists.
        partner = unit.name.substr(0, unit.name.size() - 1) + std::to_string(channels);
        if (FindUnitType(partner) == nullptr) partner.clear();
    }
    if (!partner.empty()) return text + ": use " + partner + " for it";
    std::string takers;
    // Without a partner, lists every type, in catalogue order, with a queue port of the same name
    // that takes that count.
    for (const UnitTypeDescription &type : UnitTypes()) {
        for (const PortDescription &candidate : type.ports) {
            if (candidate.kind == PortKind::Queue && static_cast<int32_t>(candidate.defaultValue) == channels &&
                candidate.name == port) {
                takers += (takers.empty() ? "" : ", ") + type.name;
            }
        }
    }
    return text + (takers.empty() ? ": no unit type plays " + count(channels)
                                  : ": the types whose queue takes " + count(channels) + " are " + takers);
}

}  // namespace sivo_tool
