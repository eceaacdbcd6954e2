// The MIDI file reader, fed files written byte by byte here: notes timed by
// the merged tempo map or an SMPTE division, running status, the sustain
// pedal, notes left sounding, and every kind of damage reported at its byte.
#include "midi_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

using namespace sivo_tool;

namespace {

namespace fs = std::filesystem;

// Writes a MIDI file: the header chunk, then track chunks whose length is
// filled in when the track is closed. Every event returns the file offset of
// its first byte after the delta time, as the reader reports a note's place.
class MidiWriter {
  public:
    MidiWriter(uint16_t format, uint16_t tracks, uint16_t division) {
        Text("MThd");
        U32(6);
        U16(format);
        U16(tracks);
        U16(division);
    }

    void BeginTrack() { BeginChunk("MTrk"); }

    void BeginChunk(const char *id) {
        Text(id);
        lengthAt_ = bytes.size();
        U32(0);
    }

    void EndChunk() {
        uint32_t length = static_cast<uint32_t>(bytes.size() - lengthAt_ - 4);
        for (int32_t n = 0; n < 4; n++) bytes[lengthAt_ + n] = static_cast<uint8_t>(length >> (24 - 8 * n));
    }

    size_t Event(uint32_t delta, std::initializer_list<uint8_t> event) {
        Vlq(delta);
        size_t at = bytes.size();
        bytes.insert(bytes.end(), event);
        return at;
    }

    size_t Tempo(uint32_t delta, uint32_t tempo) {
        return Event(delta, {0xFF, 0x51, 0x03, static_cast<uint8_t>(tempo >> 16), static_cast<uint8_t>(tempo >> 8),
                             static_cast<uint8_t>(tempo)});
    }

    size_t EndOfTrack(uint32_t delta) { return Event(delta, {0xFF, 0x2F, 0x00}); }

    void Vlq(uint32_t value) {
        uint8_t groups[5];
        int32_t count = 0;
        do {
            groups[count++] = static_cast<uint8_t>(value & 0x7F);
            value >>= 7;
        } while (value != 0);
        while (count > 1) bytes.push_back(groups[--count] | 0x80);
        bytes.push_back(groups[0]);
    }

    void Text(const char *text) {
        for (const char *c = text; *c != '\0'; c++) bytes.push_back(static_cast<uint8_t>(*c));
    }
    void U16(uint16_t value) {
        bytes.push_back(static_cast<uint8_t>(value >> 8));
        bytes.push_back(static_cast<uint8_t>(value));
    }
    void U32(uint32_t value) {
        U16(static_cast<uint16_t>(value >> 16));
        U16(static_cast<uint16_t>(value));
    }

    std::vector<uint8_t> bytes;

  private:
    size_t lengthAt_ = 0;
};

bool Parse(const std::vector<uint8_t> &bytes, MidiSong &song, std::string &problem) {
    return ParseMidiFile(bytes.data(), bytes.size(), song, problem);
}

// Checks one note in full; times are compared exactly, as every time the
// tests use is a sum of binary fractions of round tempos.
void ExpectNote(const MidiNote &note, int32_t channel, int32_t key, int32_t velocity, double start, double end,
                size_t offset) {
    EXPECT_EQ(note.channel, channel);
    EXPECT_EQ(note.key, key);
    EXPECT_DOUBLE_EQ(note.velocity, velocity / 127.0);
    EXPECT_EQ(note.start, start);
    EXPECT_EQ(note.end, end);
    EXPECT_EQ(note.offset, static_cast<int64_t>(offset));
}

// The division for an SMPTE rate: minus the frames per second in the high
// byte, ticks per frame in the low one.
uint16_t Smpte(int32_t framesPerSecond, int32_t ticksPerFrame) {
    return static_cast<uint16_t>(((-framesPerSecond & 0xFF) << 8) | ticksPerFrame);
}

// One tick per quarter note at one second a quarter note: times are ticks.
MidiWriter SecondTicks(uint16_t tracks) {
    MidiWriter file(1, tracks, 1);
    file.BeginTrack();
    file.Tempo(0, 1000000);
    file.EndOfTrack(0);
    file.EndChunk();
    return file;
}

TEST(MidiFile, FormatOneTimesEveryTrackByTheMergedTempoMap) {
    // 480 ticks per quarter note. The first track halves the quarter note to
    // 0.25 s at tick 960; the second track slows it to 1 s at tick 1920,
    // which times the first track's end too.
    MidiWriter file(1, 2, 480);
    file.BeginTrack();
    file.Tempo(0, 500000);
    size_t drum = file.Event(480, {0x99, 36, 90});  // channel 10, at 0.5 s
    file.Event(480, {0x89, 36, 0});                 // 1.0 s
    file.Tempo(0, 250000);
    file.EndOfTrack(1440);                          // tick 2400: 1.5 s + 480 ticks at 1 s = 2.5 s
    file.EndChunk();
    file.BeginTrack();
    size_t first = file.Event(0, {0x90, 60, 100});
    size_t second = file.Event(480, {62, 80});     // running status, 0.5 s
    file.Event(240, {60, 0});                      // velocity 0 ends key 60 at tick 720: 0.75 s
    file.Event(480, {0x80, 62, 64});               // tick 1200: 1.0 s + 240 ticks at 1/1920 s = 1.125 s
    size_t third = file.Event(0, {0x91, 64, 127});
    file.Tempo(720, 1000000);                      // tick 1920: 1.5 s
    file.Event(240, {0x81, 64, 0});                // tick 2160: 2.0 s
    file.EndOfTrack(240);                          // tick 2400: 2.5 s
    file.EndChunk();

    MidiSong song;
    std::string problem;
    ASSERT_TRUE(Parse(file.bytes, song, problem)) << problem;
    EXPECT_EQ(song.format, 1);
    EXPECT_EQ(song.length, 2.5);
    ASSERT_EQ(song.notes.size(), 4u);
    // By start, and at one start in file order: the first track's drum before the second's key 62.
    ExpectNote(song.notes[0], 1, 60, 100, 0.0, 0.75, first);
    ExpectNote(song.notes[1], 10, 36, 90, 0.5, 1.0, drum);
    ExpectNote(song.notes[2], 1, 62, 80, 0.5, 1.125, second);
    ExpectNote(song.notes[3], 2, 64, 127, 1.125, 2.0, third);
}

TEST(MidiFile, TheLastTempoChangeAtATickWins) {
    // One tick per quarter note: the first track plays at 2 s a tick, then
    // at 1 s from tick 2 on; the second track's change at tick 2 comes later
    // in the file, so 0.5 s a tick it is.
    MidiWriter file(1, 2, 1);
    file.BeginTrack();
    file.Tempo(0, 3000000);
    file.Tempo(0, 2000000);
    file.Tempo(2, 1000000);
    file.EndOfTrack(2);  // 4 s + 2 ticks at 0.5 s
    file.EndChunk();
    file.BeginTrack();
    file.Tempo(2, 500000);
    file.Event(0, {0x90, 60, 127});
    file.Event(1, {0x80, 60, 0});
    file.EndOfTrack(0);
    file.EndChunk();

    MidiSong song;
    std::string problem;
    ASSERT_TRUE(Parse(file.bytes, song, problem)) << problem;
    EXPECT_EQ(song.length, 5.0);
    ASSERT_EQ(song.notes.size(), 1u);
    EXPECT_EQ(song.notes[0].start, 4.0);
    EXPECT_EQ(song.notes[0].end, 4.5);
}

TEST(MidiFile, NotesOfOneStartKeepTheirFileOrder) {
    // Chords of 40 notes: the second track's at 0 s go before the first
    // track's at 1 s, and each chord stays in file order, whatever the sort.
    MidiWriter file = SecondTicks(3);
    for (uint8_t startTick : {1, 0}) {
        file.BeginTrack();
        for (uint8_t key = 0; key < 40; key++) file.Event(key == 0 ? startTick : 0, {0x90, key, 100});
        file.EndOfTrack(1);
        file.EndChunk();
    }

    MidiSong song;
    std::string problem;
    ASSERT_TRUE(Parse(file.bytes, song, problem)) << problem;
    ASSERT_EQ(song.notes.size(), 80u);
    for (size_t n = 0; n < song.notes.size(); n++) {
        SCOPED_TRACE(n);
        EXPECT_EQ(song.notes[n].start, n < 40 ? 0.0 : 1.0);
        EXPECT_EQ(song.notes[n].key, static_cast<int32_t>(n % 40));
    }
}

TEST(MidiFile, FormatZeroSkipsEveryOtherEventByItsLength) {
    // 96 ticks per quarter note at the default 120 beats per minute. Each
    // skipped message has its own number of data bytes; a wrong count would
    // read the next byte as data or as a status.
    MidiWriter file(0, 1, 96);
    file.BeginTrack();
    file.Event(0, {0xC0, 5});                   // program change: one data byte
    file.Event(0, {0xD0, 64});                  // channel pressure: one
    file.Event(0, {0xE0, 0, 64});               // pitch bend: two
    file.Event(0, {0xA0, 60, 16});              // polyphonic aftertouch: two
    file.Event(0, {0xB0, 7, 100});              // control change: two
    file.Event(0, {0xF0, 3, 1, 2, 0xF7});       // system exclusive with its length
    file.Event(0, {0xF7, 1, 0x7E});             // an escaped packet
    size_t note = file.Event(0, {0x92, 60, 64});
    file.Event(0, {0xFF, 0x01, 4, 'x', 'y', 0x90, 0xFF});  // a text event, whatever its bytes
    file.Event(96, {60, 0});                    // running status survives the meta event: off at 0.5 s
    file.Event(0, {0xF0, 0});
    size_t after = file.Event(48, {61, 127});   // and the system exclusive one: on at 0.75 s
    file.EndOfTrack(96);                        // 1.25 s
    file.EndChunk();

    MidiSong song;
    std::string problem;
    ASSERT_TRUE(Parse(file.bytes, song, problem)) << problem;
    EXPECT_EQ(song.format, 0);
    EXPECT_EQ(song.length, 1.25);
    ASSERT_EQ(song.notes.size(), 2u);
    ExpectNote(song.notes[0], 3, 60, 64, 0.0, 0.5, note);
    ExpectNote(song.notes[1], 3, 61, 127, 0.75, 1.25, after);
}

TEST(MidiFile, SkipsUnknownChunksAndExtraHeaderBytes) {
    MidiWriter file(1, 1, 2);  // 2 ticks per quarter note: 0.25 s a tick
    file.bytes[7] = 8;         // a header of 8 bytes
    file.U16(0xABCD);
    file.BeginChunk("XFIH");
    file.Text("MTrk\x90");
    file.EndChunk();
    file.BeginTrack();
    size_t note = file.Event(1, {0x90, 72, 1});
    file.Event(1, {0x80, 72, 0});
    file.EndOfTrack(2);
    file.EndChunk();
    file.BeginChunk("MTrk");  // a track past the declared count is not read
    file.Event(0, {0x90, 1, 1});
    file.EndChunk();
    file.bytes.push_back(0x00);

    MidiSong song;
    std::string problem;
    ASSERT_TRUE(Parse(file.bytes, song, problem)) << problem;
    EXPECT_EQ(song.length, 1.0);
    ASSERT_EQ(song.notes.size(), 1u);
    ExpectNote(song.notes[0], 1, 72, 1, 0.25, 0.5, note);
}

TEST(MidiFile, SmpteDivisionCountsFramesAndIgnoresTempo) {
    struct Case { int32_t framesPerSecond; double ticksPerSecond; };
    const Case cases[] = {{24, 24.0 * 40}, {25, 25.0 * 40}, {29, 30000.0 / 1001 * 40}, {30, 30.0 * 40}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.framesPerSecond);
        MidiWriter file(1, 1, Smpte(c.framesPerSecond, 40));
        file.BeginTrack();
        file.Tempo(0, 250000);
        file.Event(1000, {0x90, 60, 127});
        file.Tempo(0, 1000000);
        file.Event(3000, {0x80, 60, 0});
        file.EndOfTrack(1000);
        file.EndChunk();

        MidiSong song;
        std::string problem;
        ASSERT_TRUE(Parse(file.bytes, song, problem)) << problem;
        ASSERT_EQ(song.notes.size(), 1u);
        EXPECT_DOUBLE_EQ(song.notes[0].start, 1000 / c.ticksPerSecond);
        EXPECT_DOUBLE_EQ(song.notes[0].end, 4000 / c.ticksPerSecond);
        EXPECT_DOUBLE_EQ(song.length, 5000 / c.ticksPerSecond);
    }
}

TEST(MidiFile, SustainPedalHoldsReleasedNotesOfItsChannel) {
    MidiWriter file = SecondTicks(2);
    file.BeginTrack();
    file.Event(0, {0x90, 60, 100});
    file.Event(1, {0xB0, 64, 127});   // pedal down at 1
    file.Event(1, {0x80, 60, 0});     // released at 2: held
    file.Event(1, {0x90, 62, 100});
    file.Event(1, {0x80, 62, 0});     // released at 4: held
    file.Event(1, {0xB0, 64, 63});    // pedal up at 5: both end
    file.Event(1, {0x90, 64, 100});
    file.Event(1, {0x80, 64, 0});     // no pedal: ends at 7
    file.Event(1, {0xB0, 64, 64});    // 64 is down, at 8
    file.Event(0, {0x90, 65, 100});
    file.Event(0, {0x91, 67, 100});   // channel 2 has no pedal down
    file.Event(1, {0x80, 65, 0});     // held at 9
    file.Event(0, {0x81, 67, 0});     // ends at 9
    file.Event(1, {0xB0, 64, 100});   // pedal down again: nothing changes
    file.Event(0, {0x90, 65, 90});    // struck again at 10: ends the held one
    file.Event(1, {0x80, 65, 0});     // held at 11
    file.Event(1, {0xB0, 64, 0});     // up at 12
    file.EndOfTrack(1);
    file.EndChunk();

    MidiSong song;
    std::string problem;
    ASSERT_TRUE(Parse(file.bytes, song, problem)) << problem;
    ASSERT_EQ(song.notes.size(), 6u);
    struct Expected { int32_t channel; int32_t key; double start; double end; };
    const Expected expected[] = {{1, 60, 0, 5}, {1, 62, 3, 5}, {1, 64, 6, 7},
                                 {1, 65, 8, 10}, {2, 67, 8, 9}, {1, 65, 10, 12}};
    for (size_t n = 0; n < song.notes.size(); n++) {
        SCOPED_TRACE(n);
        EXPECT_EQ(song.notes[n].channel, expected[n].channel);
        EXPECT_EQ(song.notes[n].key, expected[n].key);
        EXPECT_EQ(song.notes[n].start, expected[n].start);
        EXPECT_EQ(song.notes[n].end, expected[n].end);
    }
}

TEST(MidiFile, NotesLeftSoundingEndAtTheirTracksEnd) {
    MidiWriter file = SecondTicks(5);
    file.BeginTrack();
    file.Event(0, {0x90, 60, 100});  // never released
    file.EndOfTrack(4);
    file.EndChunk();
    file.BeginTrack();
    file.Event(1, {0x90, 62, 100});
    file.Event(0, {0xB0, 64, 127});
    file.Event(1, {0x80, 62, 0});    // held by the pedal, which stays down
    file.EndOfTrack(4);              // at 6
    file.EndChunk();
    file.BeginTrack();               // a track without its end-of-track event
    file.Event(0, {0x90, 64, 100});
    file.Event(3, {0xB0, 7, 90});    // its last event, at 3
    file.EndChunk();
    file.BeginTrack();               // the pedal of another track holds nothing here
    file.Event(0, {0x90, 66, 100});
    file.Event(2, {0x80, 66, 0});
    file.EndOfTrack(0);
    file.EndChunk();

    MidiSong song;
    std::string problem;
    ASSERT_TRUE(Parse(file.bytes, song, problem)) << problem;
    EXPECT_EQ(song.length, 6.0);
    ASSERT_EQ(song.notes.size(), 4u);
    EXPECT_EQ(song.notes[0].key, 60);
    EXPECT_EQ(song.notes[0].end, 4.0);
    EXPECT_EQ(song.notes[1].key, 64);
    EXPECT_EQ(song.notes[1].end, 3.0);
    EXPECT_EQ(song.notes[2].key, 66);
    EXPECT_EQ(song.notes[2].end, 2.0);
    EXPECT_EQ(song.notes[3].key, 62);
    EXPECT_EQ(song.notes[3].end, 6.0);
}

TEST(MidiFile, NoteOffEndsTheEarliestNoteOfItsKey) {
    MidiWriter file = SecondTicks(2);
    file.BeginTrack();
    file.Event(0, {0x90, 60, 10});
    file.Event(1, {0x90, 60, 20});   // the same key again while it sounds
    file.Event(1, {0x90, 60, 30});
    file.Event(1, {0x80, 60, 0});    // ends the first at 3
    file.Event(1, {0x90, 60, 0});    // ends the second at 4
    file.Event(0, {0x80, 61, 0});    // nothing sounds on key 61: ignored
    file.EndOfTrack(1);              // the third ends at 5
    file.EndChunk();

    MidiSong song;
    std::string problem;
    ASSERT_TRUE(Parse(file.bytes, song, problem)) << problem;
    ASSERT_EQ(song.notes.size(), 3u);
    EXPECT_EQ(song.notes[0].end, 3.0);
    EXPECT_EQ(song.notes[1].end, 4.0);
    EXPECT_EQ(song.notes[2].end, 5.0);
    EXPECT_DOUBLE_EQ(song.notes[2].velocity, 30 / 127.0);
}

// A file with one track made of `events` (end-of-track not added), for the
// damage table: the track's data starts at byte 22.
std::vector<uint8_t> OneTrack(std::initializer_list<uint8_t> events) {
    MidiWriter file(0, 1, 96);
    file.BeginTrack();
    file.bytes.insert(file.bytes.end(), events);
    file.EndChunk();
    return file.bytes;
}

std::vector<uint8_t> Header(std::initializer_list<uint8_t> fields) {
    MidiWriter file(0, 0, 0);
    file.bytes.resize(8);
    file.bytes.insert(file.bytes.end(), fields);
    return file.bytes;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

TEST(MidiFile, DamageIsReportedAtItsByte) {
    struct Case { const char *what; std::vector<uint8_t> bytes; size_t offset; const char *words; };
    const std::vector<uint8_t> valid = OneTrack({0x00, 0x90, 60, 64, 0x01, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00});
    const Case cases[] = {
        {"an empty file", {}, 0, "ends inside the header"},
        {"a header cut in its name", Cut(valid, 3), 3, "ends inside the header"},
        {"a header cut in its length", Cut(valid, 6), 6, "ends inside the header"},
        {"a header cut in its fields", Cut(valid, 10), 4, "runs past the end of the file"},
        {"not a MIDI file", {'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96}, 0, "not a Standard MIDI File"},
        {"a header chunk length below 6", {'M', 'T', 'h', 'd', 0, 0, 0, 4, 0, 0, 0, 1}, 4, "less than the 6"},
        {"format 2", Header({0, 2, 0, 1, 0, 96}), 8, "format 2"},
        {"an unknown format", Header({0, 3, 0, 1, 0, 96}), 8, "unknown format 3"},
        {"format 0 with two tracks", Header({0, 0, 0, 2, 0, 96}), 10, "one track"},
        {"no ticks per quarter note", Header({0, 1, 0, 1, 0, 0}), 12, "0 ticks per quarter note"},
        {"an SMPTE rate of 23", Header({0, 1, 0, 1, 0xE9, 40}), 12, "23 frames per second"},
        {"no ticks per frame", Header({0, 1, 0, 1, 0xE7, 0}), 13, "0 ticks per frame"},
        {"a track chunk past the end", Cut(valid, valid.size() - 1), 18, "runs past the end of the file"},
        {"a track missing", Header({0, 1, 0, 2, 0, 96}), 14, "after 0 of the 2 tracks"},
        {"a chunk header cut", Cut(valid, 20), 20, "inside a chunk header"},
        {"a delta time of 5 bytes", OneTrack({0x81, 0x81, 0x81, 0x81, 0x00, 0x90, 60, 64}), 22, "longer than the 4"},
        {"a meta length of 5 bytes", OneTrack({0x00, 0xFF, 0x01, 0x80, 0x80, 0x80, 0x80, 0x01}), 25,
         "longer than the 4"},
        {"a status byte as a note's data", OneTrack({0x00, 0x90, 60, 0x90, 0x00, 0xFF, 0x2F, 0x00}), 25,
         "where a data byte of a note-on"},
        {"a status byte as a program", OneTrack({0x00, 0xC3, 0xF0}), 24, "program change"},
        {"running status with no status", OneTrack({0x00, 60, 64}), 23, "no running status"},
        {"a tempo of 0", OneTrack({0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x00}), 26, "tempo of 0"},
        {"a tempo of 2 bytes", OneTrack({0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1}), 25, "tempo event of 2 bytes"},
        {"a meta event past its track", OneTrack({0x00, 0xFF, 0x01, 0x8F, 0xFF, 0xFF, 0x7F, 'a'}), 25,
         "past the end of its track"},
        {"a system exclusive past its track", OneTrack({0x00, 0xF0, 0x05, 0x01, 0xF7}), 24,
         "past the end of its track"},
        {"a system common status", OneTrack({0x00, 0xF2, 0x00, 0x00}), 23, "0xF2 is not allowed"},
        {"a real-time status", OneTrack({0x00, 0xF8}), 23, "0xF8 is not allowed"},
        {"a track cut inside a note", OneTrack({0x00, 0x90, 60}), 25, "ends inside a note-on"},
        {"a track cut after a delta", OneTrack({0x00, 0x90, 60, 64, 0x83}), 27, "inside a delta time"},
        {"a track cut before an event", OneTrack({0x00, 0x90, 60, 64, 0x00}), 27, "before its event"},
        {"a track cut inside a meta event", OneTrack({0x00, 0xFF}), 24, "inside a meta event"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MidiSong song;
        song.notes.resize(3);
        std::string problem;
        EXPECT_FALSE(Parse(c.bytes, song, problem));
        EXPECT_EQ(problem.rfind("byte " + std::to_string(c.offset) + ": ", 0), 0u) << problem;
        EXPECT_NE(problem.find(c.words), std::string::npos) << problem;
        EXPECT_TRUE(song.notes.empty());
    }
    MidiSong song;
    std::string problem;
    EXPECT_TRUE(Parse(valid, song, problem)) << problem;
}

TEST(MidiFile, RefusesMoreNotesOrTempoChangesThanItTakes) {
    {
        // Running-status note-ons of three bytes each, one more than the limit.
        MidiWriter file(0, 1, 96);
        file.BeginTrack();
        file.Event(0, {0x90, 60, 64});
        size_t last = 0;
        for (size_t n = 1; n <= kMaxMidiNotes; n++) last = file.Event(0, {60, 64});
        file.EndChunk();
        MidiSong song;
        std::string problem;
        EXPECT_FALSE(Parse(file.bytes, song, problem));
        EXPECT_EQ(problem.rfind("byte " + std::to_string(last) + ": more than 10000000 notes", 0), 0u) << problem;
        EXPECT_TRUE(song.notes.empty());
    }
    {
        // Tempo changes spread over two tracks count together.
        MidiWriter file(1, 2, 96);
        file.BeginTrack();
        for (size_t n = 0; n < kMaxMidiTempoChanges / 2; n++) file.Tempo(1, 400000);
        file.EndChunk();
        file.BeginTrack();
        file.Event(0, {0x90, 60, 64});
        size_t last = 0;
        for (size_t n = 0; n <= kMaxMidiTempoChanges / 2; n++) last = file.Tempo(1, 600000);
        file.EndChunk();
        MidiSong song;
        std::string problem;
        EXPECT_FALSE(Parse(file.bytes, song, problem));
        EXPECT_EQ(problem.rfind("byte " + std::to_string(last) + ": more than 1000000 tempo changes", 0), 0u)
            << problem;
        EXPECT_TRUE(song.notes.empty());
    }
}

class MidiFileOnDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("sivo-midi-" + std::to_string(getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path Write(const char *name, const std::vector<uint8_t> &bytes) {
        fs::path path = folder_ / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    fs::path folder_;
};

TEST_F(MidiFileOnDisk, ReadsAFileAsItsBytesParse) {
    MidiWriter file(0, 1, 96);
    file.BeginTrack();
    file.Event(0, {0x90, 60, 64});
    file.Event(96, {0x80, 60, 64});
    file.EndOfTrack(0);
    file.EndChunk();
    MidiSong song;
    std::string problem;
    ASSERT_TRUE(ReadMidiFile(Write("song.mid", file.bytes).string(), song, problem)) << problem;
    ASSERT_EQ(song.notes.size(), 1u);
    EXPECT_EQ(song.notes[0].end, 0.5);

    // A damaged file gives the parser's message, unchanged.
    EXPECT_FALSE(ReadMidiFile(Write("cut.mid", Cut(file.bytes, 30)).string(), song, problem));
    EXPECT_EQ(problem.rfind("byte 18: ", 0), 0u) << problem;
    EXPECT_TRUE(song.notes.empty());
}

TEST_F(MidiFileOnDisk, ReadsAtMost64MiB) {
    // Sparse files of zeros: the largest is read, and refused as no MIDI
    // file; one byte more is refused before it is read.
    fs::path largest = Write("largest.mid", {});
    fs::resize_file(largest, static_cast<uintmax_t>(kMaxMidiFileBytes));
    fs::path larger = Write("larger.mid", {});
    fs::resize_file(larger, static_cast<uintmax_t>(kMaxMidiFileBytes) + 1);
    MidiSong song;
    std::string problem;
    EXPECT_FALSE(ReadMidiFile(largest.string(), song, problem));
    EXPECT_EQ(problem.rfind("byte 0: not a Standard MIDI File", 0), 0u) << problem;
    EXPECT_FALSE(ReadMidiFile(larger.string(), song, problem));
    EXPECT_NE(problem.find(larger.string()), std::string::npos) << problem;
    EXPECT_NE(problem.find("larger than the 64 MiB"), std::string::npos) << problem;
}

TEST_F(MidiFileOnDisk, ReadsOnlyARegularFileThatIsThere) {
    struct Case { const char *what; fs::path path; const char *words; };
    fs::path fifo = folder_ / "fifo.mid";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const Case cases[] = {
        {"a missing file", folder_ / "missing.mid", "No such file"},
        {"a directory", folder_, "a directory, not a regular file"},
        // Opening a FIFO would wait for a writer.
        {"a FIFO", fifo, "a FIFO, not a regular file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MidiSong song;
        std::string problem;
        EXPECT_FALSE(ReadMidiFile(c.path.string(), song, problem));
        EXPECT_NE(problem.find(c.path.string()), std::string::npos) << problem;
        EXPECT_NE(problem.find(c.words), std::string::npos) << problem;
    }
}

}  // namespace
