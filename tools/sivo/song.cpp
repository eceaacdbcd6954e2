/*
 * Turns a Standard MIDI File's notes into notes of a patch. It checks that the patch has an
 * instrument, reads the file, maps each channel to an instrument index, converts each note's
 * seconds to ticks at the engine's frame rate and appends it, then re-sorts all of the patch's
 * notes by tick.
 */
#include "song.h"

#include <algorithm>
#include <cmath>

#include "midi_file.h"
#include "pitch.h"

namespace sivo_tool {

bool AddMidiNotes(const std::string &path, PatchDesc &patch, PatchError &error) {
    Location where{path, 0, 0};
    if (patch.instruments.empty()) {
        error = PatchError{Location{patch.file, 0, 0}, "the patch has no instruments to play " + path +
                                                           " with; add an [instruments.NAME] section"};
        return false;
    }
    MidiSong song;
    std::string problem;
    if (!ReadMidiFile(path, song, problem)) {
        error = PatchError{where, problem};
        return false;
    }
    // Entry N is the index of the first instrument whose midiChannel is N, or 0 when none claims
    // N, so a repeated midi_channel goes to the earlier instrument.
    int32_t byChannel[17];
    for (int32_t channel = 0; channel <= 16; channel++) {
        byChannel[channel] = 0;
        for (size_t i = 0; i < patch.instruments.size(); i++) {
            if (patch.instruments[i].midiChannel == channel) {
                byChannel[channel] = static_cast<int32_t>(i);
                break;
            }
        }
    }
    double ticksPerSecond = patch.engine.frameRate / kFramesPerTick;
    for (const MidiNote &note : song.notes) {
        // The negated comparisons also reject a NaN start or end; the limit is 172800 seconds.
        if (!(note.start >= 0.0) || !(note.end <= 2 * 24 * 3600.0)) {
            error = PatchError{where, "byte " + std::to_string(note.offset) + ": a note beyond two days"};
            return false;
        }
        NoteDesc desc;
        desc.instrument = byChannel[std::clamp(note.channel, 1, 16)];
        desc.tick = static_cast<int32_t>(std::llround(note.start * ticksPerSecond));
        // A note that rounds to no length still lasts one tick: tick 10 to 10 gives endTick 11.
        desc.endTick = std::max(desc.tick + 1, static_cast<int32_t>(std::llround(note.end * ticksPerSecond)));
        desc.frequency = FrequencyOfKey(note.key);
        desc.velocity = std::clamp(note.velocity, 0.0, 1.0);
        desc.where = where;
        patch.notes.push_back(desc);
    }
    // Stable, so notes already in the patch stay before the file's notes on the same tick.
    std::stable_sort(patch.notes.begin(), patch.notes.end(),
                     [](const NoteDesc &a, const NoteDesc &b) { return a.tick < b.tick; });
    patch.songFile = path;
    return true;
}

}  // namespace sivo_tool
