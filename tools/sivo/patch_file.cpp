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
    // This rounds up, so a partial last tick counts as a whole tick; the result is narrowed to 32
    // bits.
    return static_cast<int32_t>((DurationFrames() + kFramesPerTick - 1) / kFramesPerTick);
}

int32_t InstrumentDesc::ReleaseTicks(double frameRate) const {
    if (!envelope) return 0;
    // The release time in seconds becomes frames and then ticks, rounded up. An instrument without
    // an envelope adds no ticks.
    return static_cast<int32_t>(std::ceil(envelope->release * frameRate / kFramesPerTick));
}

int64_t PatchDesc::LastTick() const {
    // The tick of the last score event is taken as the score's end, then extended by each note's
    // stop tick, computed in 64 bits. `note.instrument` indexes `instruments` directly.
    int64_t last = score.empty() ? 0 : score.back().tick;
    for (const NoteDesc &note : notes) {
        // The voice stops in the tick after its release.
        int64_t stop = static_cast<int64_t>(note.endTick) + instruments[note.instrument].ReleaseTicks(engine.frameRate) + 1;
        last = std::max(last, stop);
    }
    return last;
}

int64_t PatchDesc::DurationFrames() const {
    // An explicit duration overrides everything else, rounded to the nearest frame.
    if (engine.duration) return std::llround(*engine.duration * engine.frameRate);
    // In frames, a day's worth of ticks does not fit 32 bits.
    int64_t scoreEnd = 0;
    if (!score.empty()) {
        // The score ends one second after its last event. For example, at 48000 frames per second
        // that is the last event's frame plus 48000.
        double seconds = static_cast<double>(static_cast<int64_t>(score.back().tick) * kFramesPerTick) / engine.frameRate + 1.0;
        scoreEnd = std::llround(seconds * engine.frameRate);
    }
    int64_t notesEnd = 0;
    // Notes end at the first frame of the tick after LastTick.
    if (!notes.empty()) notesEnd = (LastTick() + 1) * kFramesPerTick;
    // A patch with neither score events nor notes lasts one second.
    if (score.empty() && notes.empty()) return std::llround(engine.frameRate);
    return std::max(scoreEnd, notesEnd);
}

double TempoMap::SecondsAt(double beat) const {
    // Without tempo changes, a beat lasts half a second, which is 120 beats per minute.
    if (changes_.empty()) return beat * 0.5;
    double seconds = 0.0;
    // Each change holds until the beat of the next one, and the last one holds for ever. For
    // example, with changes at beat 0 (120 bpm) and beat 4 (60 bpm), beat 6 gives 4 × 0.5 = 2 s,
    // plus 2 beats at 1 s each, for 4 s.
    for (size_t i = 0; i < changes_.size(); i++) {
        double until = i + 1 < changes_.size() ? changes_[i + 1].beat : beat;
        if (beat <= until || i + 1 == changes_.size()) {
            return seconds + (beat - changes_[i].beat) * 60.0 / changes_[i].bpm;
        }
        seconds += (until - changes_[i].beat) * 60.0 / changes_[i].bpm;
    }
    return seconds;
}

double TempoMap::BeatAt(double seconds) const {
    // This is the inverse of SecondsAt, at two beats per second by default. With the same changes,
    // 4 s passes the first segment's 2 s, then adds 2 s at 60 bpm, giving beat 6.
    if (changes_.empty()) return seconds * 2.0;
    double start = 0.0;
    for (size_t i = 0; i < changes_.size(); i++) {
        // The last segment gets length 0, but the `i + 1 == size` test returns there before the
        // length is used.
        double length = i + 1 < changes_.size() ? (changes_[i + 1].beat - changes_[i].beat) * 60.0 / changes_[i].bpm
                                                : 0.0;
        if (i + 1 == changes_.size() || seconds <= start + length) {
            return changes_[i].beat + (seconds - start) * changes_[i].bpm / 60.0;
        }
        start += length;
    }
    return 0.0;
}

bool ParsePortRef(const std::string &text, PortRef &ref) {
    // The text is split at the first dot. A dot later in the port name fails the name check, and a
    // leading dot is refused.
    size_t dot = text.find('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string unit = text.substr(0, dot);
    std::string rest = text.substr(dot + 1);
    int32_t part = 0;
    size_t bracket = rest.find('[');
    if (bracket != std::string::npos) {
        // A bracket must close the text and enclose at least one character. For "out[]", bracket 3
        // + 2 > 4 fails, while for "out[2]", 5 > 5 passes.
        if (rest.back() != ']' || bracket + 2 > rest.size() - 1) return false;
        std::string digits = rest.substr(bracket + 1, rest.size() - bracket - 2);
        // At most six digits, so `stoi` cannot overflow: 999999 is the largest part. A ref without
        // brackets gets part 0.
        if (digits.empty() || digits.size() > 6 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return false;
        }
        part = std::stoi(digits);
        rest = rest.substr(0, bracket);
    }
    auto isName = [](const std::string &name) {
        // The cast to unsigned char keeps `isalnum` defined for bytes above 127.
        return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
        });
    };
    // `ref` is written only after every check passes, so a refused text leaves it unchanged. For
    // example, "osc.out[2]" gives unit osc, port out, part 2.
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
        // The shape check runs before TOML parsing and places its problem by byte offset in the
        // text.
        if (!CheckShape(text, shape)) Fail(PlaceOf(text, shape.offset, fileName_), shape.message);
        toml::table root;
        try {
            root = toml::parse(text, fileName_);
        } catch (const toml::parse_error &failure) {
            // The parser's own line and column become the error's location.
            const auto &begin = failure.source().begin;
            Fail(Location{fileName_, static_cast<int>(begin.line), static_cast<int>(begin.column)},
                 std::string("not valid TOML: ") + std::string(failure.description()));
        }
        CheckKeys(root, "the top level",
                  {"engine", "units", "patch", "circuits", "buses", "data", "score", "instruments", "notes"});
        // Sections are read in this fixed order whatever their order in the file: engine, data,
        // units and instruments, then the emptiness check, then circuits, connections, buses,
        // score (tempo changes before events) and notes.
        if (const toml::node *engine = root.get("engine")) ReadEngineSection(state_, Table(*engine, "[engine]"));
        if (const toml::node *data = root.get("data")) ReadDataSection(state_, Table(*data, "[data]"));
        if (const toml::node *units = root.get("units")) ReadUnitsSection(state_, Table(*units, "[units]"));
        if (const toml::node *instruments = root.get("instruments")) {
            ReadInstrumentsSection(state_, Table(*instruments, "[instruments]"));
        }
        if (patch_.units.empty() && patch_.instruments.empty()) {
            Fail(At(root), "the patch has no units and no instruments; expected at least one [units.NAME] or "
                           "[instruments.NAME] section");
        }
        if (const toml::node *circuits = root.get("circuits")) {
            ReadCircuitsSection(state_, Table(*circuits, "[circuits]"));
        }
        if (const toml::node *wiring = root.get("patch")) ReadConnectionsSection(state_, Table(*wiring, "[patch]"));
        if (const toml::node *buses = root.get("buses")) ReadBusesSection(state_, Table(*buses, "[buses]"));
        if (const toml::node *score = root.get("score")) {
            ReadTempoChanges(state_, *score);
            ReadScoreSection(state_, *score);
        }
        if (const toml::node *notes = root.get("notes")) ReadNotesSection(state_, *notes);
        // These checks apply only when a duration is given. A score event exactly at the last tick
        // passes (>), but a note starting there fails (>=). Only the final score event is
        // compared.
        if (patch_.engine.duration && patch_.DurationTicks() > 0 && !patch_.score.empty() &&
            patch_.score.back().tick > patch_.DurationTicks()) {
            Fail(patch_.score.back().where, "this event comes after the end of the patch (duration " +
                                                Number(*patch_.engine.duration) + " s)");
        }
        if (patch_.engine.duration && !patch_.notes.empty()) {
            // The latest note is searched for by start tick instead of taking the last one in the
            // list.
            auto last = std::max_element(patch_.notes.begin(), patch_.notes.end(),
                                         [](const NoteDesc &a, const NoteDesc &b) { return a.tick < b.tick; });
            if (last->tick >= patch_.DurationTicks()) {
                Fail(last->where, "this note starts after the end of the patch (duration " +
                                      Number(*patch_.engine.duration) + " s)");
            }
        }
    }

  private:
    ReadState &state_;
};

}  // namespace

bool ReadPatchText(const std::string &text, const std::string &fileName, PatchDesc &patch, PatchError &error) {
    // The patch is reset before reading and again on failure, so the caller never sees a half-read
    // patch.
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
    // Binary mode reads the bytes unchanged. The whole file becomes one string, and `path` names
    // the file in every location.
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
