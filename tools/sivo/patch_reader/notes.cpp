// The notes: [[notes]] tables ({ instrument, time or beat, duration or
// beats, pitch, velocity, params }) and the compact rows of long scores
// (["NAME", time, duration, pitch, velocity]), which may stand in one array.
// Tempo changes of the score are read here too, before anything counts in
// beats.
#include "patch_reader/sections.h"

#include "pitch.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

namespace sivo_tool::patch_reader {

namespace {

constexpr double kLongestSeconds = 24 * 3600.0;

class NotesReader : public SectionReader {
  public:
    using SectionReader::SectionReader;

    // Table entries and compact rows may be mixed in one array. The tempo map must already be
    // complete, because Start and End convert beats through it.
    void ReadNotes(const toml::node &node) {
        const toml::array &notes = Array(node, "the notes ([[notes]] entries or rows)");
        // An empty notes array is accepted even when there are no instruments.
        if (patch_.instruments.empty() && notes.size() > 0) {
            Fail(At(node), "the patch has notes but no instruments; a note plays an [instruments.NAME]");
        }
        for (const toml::node &item : notes) {
            if (item.is_array()) {
                ReadRow(*item.as_array());
            } else {
                ReadEntry(Table(item, "a note: a [[notes]] table or a row [\"NAME\", time, duration, pitch, velocity]"));
            }
        }
        // The stable sort keeps notes that fall on the same tick in their written order.
        std::stable_sort(patch_.notes.begin(), patch_.notes.end(),
                         [](const NoteDesc &a, const NoteDesc &b) { return a.tick < b.tick; });
    }

  private:
    // Returns the instrument's index in patch_.instruments. On a miss, the error lists up to three
    // of the closest known names.
    int32_t Instrument(const toml::node &node) {
        std::string name = String(node, "instrument");
        std::vector<std::string> known;
        for (size_t i = 0; i < patch_.instruments.size(); i++) {
            if (patch_.instruments[i].name == name) return static_cast<int32_t>(i);
            known.push_back(patch_.instruments[i].name);
        }
        std::string closest;
        for (const std::string &other : ClosestNames(name, known, 3)) closest += (closest.empty() ? "" : ", ") + other;
        Fail(At(node), "unknown instrument " + Quoted(name) + "; the patch's instruments closest to it: " + closest);
    }

    // Seconds from a time in seconds, or from a beat through the tempo map.
    double Start(const toml::node &node, bool inBeats) {
        double value = Double(node, inBeats ? "beat" : "time");
        if (value < 0.0) {
            Fail(At(node), std::string("a note cannot start before ") + (inBeats ? "beat" : "time") + " 0; found " +
                               Number(value));
        }
        // Both the beat and the resulting time are checked: a beat below 0 fails first, then any
        // result past one day.
        double seconds = inBeats ? patch_.tempo.SecondsAt(value) : value;
        if (seconds > kLongestSeconds) Fail(At(node), "a note must start within a day (86400 seconds)");
        return seconds;
    }

    double End(const toml::node &node, double start, bool inBeats) {
        double value = Double(node, inBeats ? "beats" : "duration");
        if (value <= 0.0) {
            Fail(At(node), std::string("expected a note's ") + (inBeats ? "length in beats" : "duration") +
                               " above 0, found " + Number(value));
        }
        // For a length in beats, the start is turned back into a beat, the length is added, and
        // the sum is converted again. This also works when an entry gives time in seconds with
        // beats as its length, and it follows tempo changes inside the note.
        double end = inBeats ? patch_.tempo.SecondsAt(patch_.tempo.BeatAt(start) + value) : start + value;
        // A note may end up to two days in, so one that starts near the end of the first day can
        // still run past it.
        if (end > 2 * kLongestSeconds) Fail(At(node), "a note must end within two days");
        return end;
    }

    double Pitch(const toml::node &node) {
        // A numeric pitch may be fractional, such as 60.5, for a key between semitones.
        if (node.is_number()) {
            double key = Double(node, "pitch");
            if (key < 0.0 || key > 127.0) {
                Fail(At(node), "expected a pitch from 0 to 127 (MIDI note numbers, 60 is middle C), found " +
                                   Number(key));
            }
            return key;
        }
        if (!node.is_string()) {
            Fail(At(node), "expected a pitch: a MIDI note number or a name such as \"A4\", \"C#3\" or \"Bb2\"");
        }
        std::string name = node.as_string()->get();
        double key = 0.0;
        if (!PitchByName(name, key)) {
            Fail(At(node), Quoted(name) + " is not a pitch name; expected a letter A to G, an optional # or b, "
                                          "and an octave from -1 to 9, such as \"A4\", \"C#3\" or \"Bb2\"");
        }
        return key;
    }

    double Velocity(const toml::node &node) {
        double velocity = Double(node, "velocity");
        if (velocity < 0.0 || velocity > 1.0) Fail(At(node), "expected a velocity from 0 to 1, found " + Number(velocity));
        return velocity;
    }

    // Seconds become ticks at frameRate / kFramesPerTick ticks per second. The end tick is raised
    // to at least tick + 1, so a note whose start and end round to the same tick 10 still ends at
    // 11.
    void Add(NoteDesc note, double start, double end) {
        double ticksPerSecond = patch_.engine.frameRate / kFramesPerTick;
        note.tick = static_cast<int32_t>(std::llround(start * ticksPerSecond));
        note.endTick = std::max(note.tick + 1, static_cast<int32_t>(std::llround(end * ticksPerSecond)));
        patch_.notes.push_back(std::move(note));
    }

    void ReadEntry(const toml::table &entry) {
        CheckKeys(entry, "[[notes]]", {"instrument", "time", "beat", "duration", "beats", "pitch", "velocity", "params"});
        NoteDesc note;
        note.where = At(entry);
        const toml::node *instrument = entry.get("instrument");
        if (instrument == nullptr) Fail(note.where, "a note needs instrument = \"NAME\"");
        note.instrument = Instrument(*instrument);
        const toml::node *time = entry.get("time");
        const toml::node *beat = entry.get("beat");
        // The two null tests compare equal when both keys are missing or both are present, and
        // either case fails.
        if ((time == nullptr) == (beat == nullptr)) Fail(note.where, "a note needs either time = SECONDS or beat = BEATS");
        double start = time != nullptr ? Start(*time, false) : Start(*beat, true);
        const toml::node *duration = entry.get("duration");
        const toml::node *beats = entry.get("beats");
        if ((duration == nullptr) == (beats == nullptr)) {
            Fail(note.where, "a note needs either duration = SECONDS or beats = BEATS");
        }
        double end = duration != nullptr ? End(*duration, start, false) : End(*beats, start, true);
        const toml::node *pitch = entry.get("pitch");
        if (pitch == nullptr) Fail(note.where, "a note needs pitch = MIDI_NUMBER or a name such as \"A4\"");
        note.frequency = FrequencyOfKey(Pitch(*pitch));
        // velocity is optional. Without it, the note keeps NoteDesc's default velocity.
        if (const toml::node *velocity = entry.get("velocity")) note.velocity = Velocity(*velocity);
        if (const toml::node *params = entry.get("params")) ReadParams(*params, note);
        Add(std::move(note), start, end);
    }

    // Each key must be one of the instrument's declared params. The note stores that param's index
    // in owner.params, not its name, along with the value and its position.
    void ReadParams(const toml::node &params, NoteDesc &note) {
        {
            const InstrumentDesc &owner = patch_.instruments[note.instrument];
            for (auto [keyPointer, nodePointer] : Ordered(Table(params, "params"))) {
                std::string name(keyPointer->str());
                auto found = std::find_if(owner.params.begin(), owner.params.end(),
                                          [&](const auto &param) { return param.first == name; });
                if (found == owner.params.end()) {
                    std::string known;
                    for (const auto &param : owner.params) known += (known.empty() ? "" : ", ") + param.first;
                    Fail(At(*keyPointer), "instrument " + Quoted(owner.name) + " has no parameter " + Quoted(name) +
                                              (known.empty() ? "; it declares no params" : "; its params: " + known));
                }
                note.params.push_back({static_cast<int32_t>(found - owner.params.begin()),
                                       Double(*nodePointer, "parameter " + Quoted(name)), At(*nodePointer)});
            }
        }
    }

    // ["NAME", time, duration, pitch, velocity, { params }]: times in beats
    // when [engine] sets a tempo, in seconds otherwise.
    void ReadRow(const toml::array &row) {
        // Four to six cells: name, start, length and pitch, then an optional velocity and an
        // optional params table in the sixth cell.
        if (row.size() < 4 || row.size() > 6) {
            Fail(At(row), "expected a note row [\"INSTRUMENT\", time, duration, pitch, velocity, { params }] "
                          "(velocity and params optional)");
        }
        // Only the [engine] tempo decides this. Tempo changes placed in the score alone leave rows
        // counted in seconds.
        bool inBeats = patch_.engine.tempo.has_value();
        NoteDesc note;
        note.where = At(row);
        note.instrument = Instrument(*row.get(0));
        double start = Start(*row.get(1), inBeats);
        double end = End(*row.get(2), start, inBeats);
        note.frequency = FrequencyOfKey(Pitch(*row.get(3)));
        if (row.size() >= 5) note.velocity = Velocity(*row.get(4));
        if (row.size() == 6) ReadParams(*row.get(5), note);
        Add(std::move(note), start, end);
    }
};

class TempoReader : public SectionReader {
  public:
    using SectionReader::SectionReader;

    // Collects every score table that has a tempo key and rebuilds the patch's tempo map from them
    // before any note or score entry converts beats.
    void Read(const toml::node &score) {
        if (!score.is_array()) return;  // the score reader reports it
        std::vector<TempoChange> changes;
        for (const toml::node &item : *score.as_array()) {
            // Anything that is not a table is skipped here, because the score reader reports
            // malformed entries itself.
            if (!item.is_table()) continue;
            const toml::table &entry = *item.as_table();
            const toml::node *tempo = entry.get("tempo");
            if (tempo == nullptr) continue;
            const toml::node *beat = entry.get("beat");
            if (beat == nullptr) Fail(At(entry), "a tempo change is placed with beat = BEATS");
            double at = Double(*beat, "beat");
            if (at < 0.0) Fail(At(*beat), "expected a beat from 0 on, found " + Number(at));
            changes.push_back(TempoChange{at, Bpm(*tempo), At(*tempo)});
        }
        if (changes.empty()) return;
        std::stable_sort(changes.begin(), changes.end(),
                         [](const TempoChange &a, const TempoChange &b) { return a.beat < b.beat; });
        TempoMap map;
        std::vector<TempoChange> all = patch_.tempo.Changes();
        // Without an [engine] tempo, the map starts from 120 BPM at beat 0, placed at the [engine]
        // table.
        if (all.empty()) all.push_back(TempoChange{0.0, 120.0, patch_.engine.where});
        for (const TempoChange &change : changes) {
            // all[0] is always the beat-0 change, either the engine's or the 120 default. When
            // several score changes sit at beat 0, the changes were stable-sorted, so the last one
            // written wins.
            if (change.beat == 0.0) all[0] = change;  // the score's tempo at 0 replaces the engine's
            else all.push_back(change);
        }
        // The new map is built from scratch in beat order rather than added onto the old one, so
        // each change enters it exactly once.
        std::stable_sort(all.begin(), all.end(), [](const TempoChange &a, const TempoChange &b) { return a.beat < b.beat; });
        for (const TempoChange &change : all) map.Add(change);
        patch_.tempo = map;
    }
};

}  // namespace

void ReadNotesSection(ReadState &state, const toml::node &notes) { NotesReader(state).ReadNotes(notes); }

void ReadTempoChanges(ReadState &state, const toml::node &score) { TempoReader(state).Read(score); }

}  // namespace sivo_tool::patch_reader
