// Reading a Standard MIDI File (formats 0 and 1) into timed notes: each note
// with its channel, key, velocity, start and end in seconds and the place of
// its note-on in the file. Every damage is reported with the byte offset where
// it was found.
#ifndef SIVO_TOOLS_SIVO_MIDI_FILE_H
#define SIVO_TOOLS_SIVO_MIDI_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sivo_tool {

struct MidiNote {
    int32_t channel = 1;     /* 1 to 16 */
    int32_t key = 60;        /* MIDI note number 0 to 127 */
    double velocity = 0.0;   /* note-on velocity / 127 */
    double start = 0.0;      /* seconds from the start of the song */
    double end = 0.0;        /* seconds; the sustain pedal already applied */
    int64_t offset = 0;      /* byte offset of the note-on in the file: its status byte, or its key
                                under running status */
};

struct MidiSong {
    int32_t format = 0;
    std::vector<MidiNote> notes;   /* ordered by start, then by file order */
    double length = 0.0;           /* seconds up to the last event of any track (end of track included) */
};

// The most notes and tempo changes a file may hold; a larger file is refused
// rather than read into gigabytes.
constexpr size_t kMaxMidiNotes = 10'000'000;
constexpr size_t kMaxMidiTempoChanges = 1'000'000;

// The largest file ReadMidiFile reads.
constexpr int64_t kMaxMidiFileBytes = int64_t{64} << 20;

// Parses a Standard MIDI File held in memory. On a damaged or unsupported file
// returns false with `problem` = "byte N: what is wrong" (N = offset in the
// file of the byte that is wrong, or where a missing one was expected) and
// `song` empty.
//
// How the reader settles what the file format leaves open:
// - Each track is read on its own: its note-offs and its sustain pedal (CC 64)
//   act only on its own notes, as a track holds one part with its controllers.
//   The tempo changes of all tracks make one tempo map that times every track.
// - A note-on of a key that already sounds on that channel starts a second
//   note; each note-off ends the earliest one still sounding.
// - A note released while the pedal is down ends when the pedal comes up, or
//   when its key is struck again, whichever comes first.
// - Notes still sounding (or held by the pedal) at the end of their track end
//   there.
// - A track needs no end-of-track event if its chunk ends right after a
//   complete event; it then ends at its last event. Bytes after an
//   end-of-track event in the same chunk are ignored.
// - System exclusive and meta events do not cancel running status.
// - Chunks other than MThd and MTrk are skipped; whatever follows the last
//   track the header declares is ignored.
bool ParseMidiFile(const uint8_t *data, size_t size, MidiSong &song, std::string &problem);

// Reads `path` (a regular file only, at most 64 MiB) and parses it; `problem`
// is as above, or a message naming the file when it cannot be read.
bool ReadMidiFile(const std::string &path, MidiSong &song, std::string &problem);

}  // namespace sivo_tool

#endif
