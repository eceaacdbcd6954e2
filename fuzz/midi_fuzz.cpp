// Coverage-guided search over the sivo program's MIDI file reader. Each input
// is a file's bytes, held in a buffer of exactly its size so that any read
// past the end is caught. The reader must either refuse the file with one
// message placed at a byte of it and leave the song empty, or give notes that
// are in order, inside the song and made of the file's own note-ons.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "midi_file.h"

namespace {

using namespace sivo_tool;

[[noreturn]] void Fail(const char *what, const std::string &detail) {
    std::fprintf(stderr, "midi_fuzz: %s: %s\n", what, detail.c_str());
    std::fflush(stderr);
    std::abort();
}

// "byte N: what", with N at most the file's size (the end, for a missing byte).
void CheckProblem(const std::string &problem, size_t size) {
    if (problem.rfind("byte ", 0) != 0) Fail("a refusal without its byte", problem);
    size_t colon = problem.find(": ");
    if (colon == std::string::npos || colon + 2 == problem.size()) Fail("a refusal without its reason", problem);
    std::string digits = problem.substr(5, colon - 5);
    if (digits.empty() || digits.size() > 20 || digits.find_first_not_of("0123456789") != std::string::npos) {
        Fail("a refusal with a malformed byte", problem);
    }
    if (std::stoull(digits) > size) Fail("a refusal at a byte past the end of the file", problem);
}

void CheckSong(const MidiSong &song, const uint8_t *data, size_t size) {
    if (song.format != 0 && song.format != 1) Fail("a song of an unread format", std::to_string(song.format));
    if (!std::isfinite(song.length) || song.length < 0.0) Fail("a song of a bad length", std::to_string(song.length));
    for (size_t n = 0; n < song.notes.size(); n++) {
        const MidiNote &note = song.notes[n];
        std::string where = "note " + std::to_string(n) + " at byte " + std::to_string(note.offset);
        if (note.channel < 1 || note.channel > 16) Fail("a note on no channel", where);
        if (note.key < 0 || note.key > 127) Fail("a note of no key", where);
        if (!(note.velocity > 0.0 && note.velocity <= 1.0)) Fail("a note of a bad velocity", where);
        if (!(note.start >= 0.0 && note.start <= note.end && note.end <= song.length)) {
            Fail("a note outside the song or ending before it starts", where);
        }
        if (note.offset < 0 || static_cast<uint64_t>(note.offset) >= size) Fail("a note outside the file", where);
        uint8_t first = data[note.offset];
        if (first >= 0x80 && (first & 0xF0) != 0x90) Fail("a note that is not a note-on", where);
        if (first >= 0x80 && (first & 0x0F) + 1 != note.channel) Fail("a note on another channel", where);
        if (n > 0) {
            const MidiNote &before = song.notes[n - 1];
            if (before.start > note.start || (before.start == note.start && before.offset >= note.offset)) {
                Fail("notes out of order", where);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    MidiSong song;
    std::string problem;
    if (!ParseMidiFile(data, size, song, problem)) {
        CheckProblem(problem, size);
        if (!song.notes.empty() || song.length != 0.0) Fail("a refused file kept notes", problem);
        return 0;
    }
    if (!problem.empty()) Fail("an accepted file with a problem", problem);
    CheckSong(song, data, size);
    return 0;
}
