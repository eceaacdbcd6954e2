// The patch file reader. It checks everything that can be checked without an
// engine: the shape of every section, unit type names, port names and parts,
// that every name used is defined, data values, and the score. What only the
// engine can judge (for example which ports may be connected) is left to the
// builder, which reports the engine's answer at the same places. Each section
// has a reader of its own under patch_reader/; this file reads the top level
// and hands each section to its reader.
#include "patch_file.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>

#include "patch_reader/core.h"
#include "patch_reader/sections.h"
#include "patch_reader/text_shape.h"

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

using namespace patch_reader;

// The top level: which sections there are, the order they are read in, and
// the checks that span sections.
class PatchReader : public SectionReader {
  public:
    explicit PatchReader(ReadState &state) : SectionReader(state), state_(state) {}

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
        if (const toml::node *engine = root.get("engine")) ReadEngineSection(state_, Table(*engine, "[engine]"));
        if (const toml::node *data = root.get("data")) ReadDataSection(state_, Table(*data, "[data]"));
        if (const toml::node *units = root.get("units")) ReadUnitsSection(state_, Table(*units, "[units]"));
        if (patch_.units.empty()) {
            Fail(At(root), "the patch has no units; expected at least one [units.NAME] section");
        }
        if (const toml::node *circuits = root.get("circuits")) {
            ReadCircuitsSection(state_, Table(*circuits, "[circuits]"));
        }
        if (const toml::node *wiring = root.get("patch")) ReadConnectionsSection(state_, Table(*wiring, "[patch]"));
        if (const toml::node *buses = root.get("buses")) ReadBusesSection(state_, Table(*buses, "[buses]"));
        if (const toml::node *score = root.get("score")) ReadScoreSection(state_, *score);
        if (patch_.engine.duration && patch_.DurationTicks() > 0 && !patch_.score.empty() &&
            patch_.score.back().tick > patch_.DurationTicks()) {
            Fail(patch_.score.back().where, "this event comes after the end of the patch (duration " +
                                                Number(*patch_.engine.duration) + " s)");
        }
    }

  private:
    ReadState &state_;
};

}  // namespace

bool ReadPatchText(const std::string &text, const std::string &fileName, PatchDesc &patch, PatchError &error) {
    patch = PatchDesc{};
    try {
        ReadState state(fileName, patch);
        PatchReader(state).Read(text);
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
