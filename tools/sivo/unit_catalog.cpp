// The catalogue is built once from the port strings of SIVO_UNIT_LIST, which
// use the same notation as the engine's unit type table.
#include "unit_catalog.h"

#include <sivo/sivo_units.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

namespace sivo_tool {

namespace {

struct RawType {
    const char *name;
    uint32_t id;
    const char *ports;
};

struct RawPort {
    const char *name;
    uint32_t id;
};

#define SIVO_TOOL_RAW_TYPE(name, text, id, ports) { text, id, ports },
const RawType kRawTypes[] = { SIVO_UNIT_LIST(SIVO_TOOL_RAW_TYPE) };
#undef SIVO_TOOL_RAW_TYPE

#define SIVO_TOOL_RAW_PORT(name, text, id) { text, id },
const RawPort kRawPorts[] = { SIVO_PORT_LIST(SIVO_TOOL_RAW_PORT) };
#undef SIVO_TOOL_RAW_PORT

double ParseDefault(const std::string &text) {
    size_t slash = text.find('/');
    if (slash == std::string::npos) {
        return std::strtod(text.c_str(), nullptr);
    }
    return std::strtod(text.substr(0, slash).c_str(), nullptr) / std::strtod(text.substr(slash + 1).c_str(), nullptr);
}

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
    std::istringstream words(entry);
    PortDescription port;
    std::string kind;
    words >> port.name >> kind;
    port.id = PortIDByName(port.name);
    port.kind = KindOf(kind);
    std::string word;
    while (words >> word) {
        if (word == "x2" || word == "x4") {
            port.parts = word[1] - '0';
        } else if (word[0] == '=') {
            port.hasDefault = true;
            port.defaultValue = ParseDefault(word.substr(1));
        } else if (word == "c") {
            port.appliedAtCreation = true;
        } else if (word == "s") {
            port.appliedAtStart = true;
        } else if (word[0] == 't') {
            port.signalType = std::atoi(word.c_str() + 1);
        }
    }
    return port;
}

std::vector<UnitTypeDescription> BuildCatalog() {
    std::vector<UnitTypeDescription> types;
    for (const RawType &raw : kRawTypes) {
        UnitTypeDescription type{raw.name, raw.id, {}};
        std::string ports = raw.ports;
        size_t start = 0;
        while (start < ports.size()) {
            size_t end = ports.find(';', start);
            if (end == std::string::npos) end = ports.size();
            type.ports.push_back(ParsePort(ports.substr(start, end - start)));
            start = end + 1;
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

size_t EditDistance(const std::string &a, const std::string &b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); j++) row[j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); j++) {
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

const std::vector<UnitTypeDescription> &UnitTypes() {
    static const std::vector<UnitTypeDescription> types = BuildCatalog();
    return types;
}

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

const char *SignalTypeName(int32_t signalType) {
    return signalType >= 0 && signalType <= 7 ? kSignalTypeNames[signalType] : "-";
}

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

}  // namespace sivo_tool
