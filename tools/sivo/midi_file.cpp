// Standard MIDI File reader. The file is walked twice, track by track: the
// first walk checks every byte, counts the notes and gathers the tempo
// changes of all tracks into one tempo map; the second, over bytes now known
// to be sound, pairs note-ons with their note-offs and times them with that
// map. Nothing is allocated from a length read in the file before the bytes
// it covers are known to be there.
#include "midi_file.h"

#include "regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace sivo_tool {

namespace {

constexpr uint32_t kDefaultTempo = 500000;  // microseconds per quarter note: 120 beats per minute
constexpr int32_t kChannels = 16;
constexpr int32_t kKeys = 128;
constexpr uint8_t kSustainPedal = 64;        // controller number

std::string At(size_t offset, const std::string &what) { return "byte " + std::to_string(offset) + ": " + what; }

std::string Hex(uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

uint32_t Read32(const uint8_t *bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

uint16_t Read16(const uint8_t *bytes) { return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]); }

// The data bytes of a track chunk: [begin, end) in the file.
struct Chunk {
    size_t begin = 0;
    size_t end = 0;
};

struct Header {
    int32_t format = 0;
    int32_t tracks = 0;
    // Seconds per tick are tempo * numerator / denominator, where tempo is
    // the current tempo in microseconds per quarter note under a division in
    // ticks per quarter note, and 1 under an SMPTE division (which ignores
    // tempo changes).
    bool smpte = false;
    double numerator = 1.0;
    double denominator = 1.0;
};

bool ReadHeader(const uint8_t *data, size_t size, Header &header, size_t &next, std::string &problem) {
    static const uint8_t kId[4] = {'M', 'T', 'h', 'd'};
    if (size < 4 || std::memcmp(data, kId, 4) != 0) {
        if (std::equal(data, data + size, kId, kId + std::min<size_t>(size, 4))) {
            problem = At(size, "the file ends inside the header chunk");
        } else {
            problem = At(0, "not a Standard MIDI File: it does not start with an MThd chunk");
        }
        return false;
    }
    if (size < 8) {
        problem = At(size, "the file ends inside the header chunk");
        return false;
    }
    uint32_t length = Read32(data + 4);
    if (length < 6) {
        problem = At(4, "the header chunk's length is " + std::to_string(length) +
                            ", less than the 6 bytes of its fields");
        return false;
    }
    if (length > size - 8) {
        problem = At(4, "the header chunk's length " + std::to_string(length) +
                            " runs past the end of the file, which ends at byte " + std::to_string(size));
        return false;
    }
    header.format = Read16(data + 8);
    header.tracks = Read16(data + 10);
    if (header.format == 2) {
        problem = At(8, "format 2 (independent sequences) is not supported; only formats 0 and 1 are");
        return false;
    }
    if (header.format > 2) {
        problem = At(8, "unknown format " + std::to_string(header.format) + "; only formats 0 and 1 are read");
        return false;
    }
    if (header.format == 0 && header.tracks != 1) {
        problem = At(10, "a format 0 file holds one track, but the header declares " + std::to_string(header.tracks));
        return false;
    }
    uint16_t division = Read16(data + 12);
    if (division & 0x8000) {
        // SMPTE: the high byte is minus the frames per second, the low byte
        // the ticks per frame; 29 stands for NTSC's 30000/1001 (29.97).
        int32_t framesPerSecond = -static_cast<int8_t>(division >> 8);
        int32_t ticksPerFrame = division & 0xFF;
        if (framesPerSecond != 24 && framesPerSecond != 25 && framesPerSecond != 29 && framesPerSecond != 30) {
            problem = At(12, "an SMPTE division of " + std::to_string(framesPerSecond) +
                                 " frames per second; only 24, 25, 29 (29.97) and 30 are defined");
            return false;
        }
        if (ticksPerFrame == 0) {
            problem = At(13, "an SMPTE division of 0 ticks per frame");
            return false;
        }
        header.smpte = true;
        header.numerator = framesPerSecond == 29 ? 1001.0 : 1.0;
        header.denominator = framesPerSecond == 29 ? 30000.0 * ticksPerFrame
                                                   : static_cast<double>(framesPerSecond) * ticksPerFrame;
    } else {
        if (division == 0) {
            problem = At(12, "a division of 0 ticks per quarter note");
            return false;
        }
        header.numerator = 1.0;
        header.denominator = 1e6 * division;
    }
    next = 8 + static_cast<size_t>(length);  // extra header bytes are skipped
    return true;
}

// The track chunks the header declares, in file order. Other chunks among
// them are skipped; whatever follows the last declared track is not looked at.
bool FindTracks(const uint8_t *data, size_t size, size_t at, const Header &header, std::vector<Chunk> &tracks,
                std::string &problem) {
    while (static_cast<int32_t>(tracks.size()) < header.tracks) {
        if (size - at < 8) {
            if (at == size) {
                problem = At(at, "the file ends after " + std::to_string(tracks.size()) + " of the " +
                                     std::to_string(header.tracks) + " tracks its header declares");
            } else {
                problem = At(size, "the file ends inside a chunk header");
            }
            return false;
        }
        uint32_t length = Read32(data + at + 4);
        if (length > size - at - 8) {
            problem = At(at + 4, "the chunk's length " + std::to_string(length) +
                                     " runs past the end of the file, which ends at byte " + std::to_string(size));
            return false;
        }
        if (std::memcmp(data + at, "MTrk", 4) == 0) tracks.push_back(Chunk{at + 8, at + 8 + length});
        at += 8 + static_cast<size_t>(length);
    }
    return true;
}

// The events the reader acts on; every other event is checked and skipped.
enum class EventKind { NoteOn, NoteOff, Pedal, Tempo, End };

struct Event {
    EventKind kind = EventKind::End;
    int64_t tick = 0;
    size_t offset = 0;      // the event's status byte, or its first data byte under running status
    int32_t channel = 0;    // 0 to 15
    int32_t key = 0;        // note number; for the pedal its value
    int32_t velocity = 0;   // 1 to 127 for a note-on
    uint32_t tempo = 0;     // microseconds per quarter note
};

const char *ChannelMessageName(uint8_t status) {
    switch (status >> 4) {
        case 0x8: return "note-off";
        case 0x9: return "note-on";
        case 0xA: return "polyphonic aftertouch";
        case 0xB: return "control change";
        case 0xC: return "program change";
        case 0xD: return "channel pressure";
        default: return "pitch bend";
    }
}

// Walks the events of one track chunk, never reading past its end. Next
// gives the next event the reader acts on; after an End it must not be
// called again.
class TrackWalker {
  public:
    TrackWalker(const uint8_t *data, Chunk chunk) : data_(data), at_(chunk.begin), end_(chunk.end) {}

    bool Next(Event &event, std::string &problem) {
        for (;;) {
            if (at_ == end_) {
                // The chunk ends cleanly after a complete event but without
                // an end-of-track: the track ends at its last event.
                event = Event{EventKind::End, tick_, at_};
                return true;
            }
            uint32_t delta = 0;
            if (!ReadQuantity("a delta time", delta, problem)) return false;
            tick_ += delta;
            if (at_ == end_) {
                problem = At(at_, "the track ends after a delta time, before its event");
                return false;
            }
            size_t start = at_;
            uint8_t status = data_[at_];
            if (status & 0x80) {
                at_++;
            } else if (running_ == 0) {
                problem = At(at_, "data byte " + Hex(status) +
                                      " with no running status: no channel message comes before it in this track");
                return false;
            } else {
                status = running_;
            }
            if (status < 0xF0) {
                bool found = false;
                if (!ReadChannelMessage(status, start, event, found, problem)) return false;
                if (found) return true;
            } else if (status == 0xFF) {
                bool found = false;
                if (!ReadMetaEvent(start, event, found, problem)) return false;
                if (found) return true;
            } else if (status == 0xF0 || status == 0xF7) {
                uint32_t length = 0;
                if (!ReadLength("a system exclusive event", length, problem)) return false;
                at_ += length;
            } else {
                problem = At(start, "status " + Hex(status) + " is not allowed in a MIDI file");
                return false;
            }
        }
    }

  private:
    // A variable-length quantity: 7 bits a byte, high bit set on all but the
    // last, at most 4 bytes.
    bool ReadQuantity(const char *what, uint32_t &value, std::string &problem) {
        size_t start = at_;
        value = 0;
        for (int32_t count = 0; count < 4; count++) {
            if (at_ == end_) {
                problem = At(at_, std::string("the track ends inside ") + what);
                return false;
            }
            uint8_t byte = data_[at_++];
            value = (value << 7) | (byte & 0x7F);
            if (!(byte & 0x80)) return true;
        }
        problem = At(start, std::string(what) + " longer than the 4 bytes a variable-length quantity may have");
        return false;
    }

    // The length of a meta or system exclusive event, whose bytes must all
    // be in the track.
    bool ReadLength(const char *what, uint32_t &length, std::string &problem) {
        size_t start = at_;
        if (!ReadQuantity("an event length", length, problem)) return false;
        if (length > end_ - at_) {
            problem = At(start, std::string("the length ") + std::to_string(length) + " of " + what +
                                    " runs past the end of its track, which ends at byte " + std::to_string(end_));
            return false;
        }
        return true;
    }

    bool ReadData(uint8_t status, uint8_t &value, std::string &problem) {
        if (at_ == end_) {
            problem = At(at_, std::string("the track ends inside a ") + ChannelMessageName(status));
            return false;
        }
        value = data_[at_];
        if (value & 0x80) {
            problem = At(at_, "status byte " + Hex(value) + " where a data byte of a " + ChannelMessageName(status) +
                                  " was expected");
            return false;
        }
        at_++;
        return true;
    }

    bool ReadChannelMessage(uint8_t status, size_t start, Event &event, bool &found, std::string &problem) {
        running_ = status;
        uint8_t first = 0;
        uint8_t second = 0;
        if (!ReadData(status, first, problem)) return false;
        uint8_t type = status >> 4;
        if (type != 0xC && type != 0xD && !ReadData(status, second, problem)) return false;
        event = Event{EventKind::NoteOff, tick_, start, status & 0x0F, first, second, 0};
        if (type == 0x9 && second > 0) {
            event.kind = EventKind::NoteOn;
            found = true;
        } else if (type == 0x8 || type == 0x9) {
            found = true;  // a note-on of velocity 0 is a note-off
        } else if (type == 0xB && first == kSustainPedal) {
            event.kind = EventKind::Pedal;
            event.key = second;
            found = true;
        }
        return true;
    }

    bool ReadMetaEvent(size_t start, Event &event, bool &found, std::string &problem) {
        if (at_ == end_) {
            problem = At(at_, "the track ends inside a meta event");
            return false;
        }
        uint8_t type = data_[at_++];
        size_t lengthAt = at_;
        uint32_t length = 0;
        if (!ReadLength("a meta event", length, problem)) return false;
        if (type == 0x51) {
            if (length != 3) {
                problem = At(lengthAt, "a tempo event of " + std::to_string(length) + " bytes; it has 3");
                return false;
            }
            uint32_t tempo = (uint32_t{data_[at_]} << 16) | (uint32_t{data_[at_ + 1]} << 8) | data_[at_ + 2];
            if (tempo == 0) {
                problem = At(at_, "a tempo of 0 microseconds per quarter note");
                return false;
            }
            event = Event{EventKind::Tempo, tick_, start, 0, 0, 0, tempo};
            found = true;
        } else if (type == 0x2F) {
            // End of track: whatever follows in the chunk is not read.
            event = Event{EventKind::End, tick_, start};
            found = true;
            at_ = end_;
            return true;
        }
        at_ += length;
        return true;
    }

    const uint8_t *data_;
    size_t at_;
    size_t end_;
    int64_t tick_ = 0;     // at most 2^32 events of 2^28 - 1 ticks each: no overflow
    uint8_t running_ = 0;  // status of the last channel message, 0 before the first
};

struct TempoChange {
    int64_t tick = 0;
    uint32_t tempo = kDefaultTempo;
};

// Ticks to seconds. Each segment starts at a tempo change; the time of a tick
// is its segment's start plus the ticks since, multiplied out before the one
// division so round tempos give exact times.
class TempoMap {
  public:
    // `changes` in file order; a change applies from its tick on, and of
    // several at one tick the last in the file wins.
    TempoMap(const Header &header, std::vector<TempoChange> changes)
        : numerator_(header.numerator), denominator_(header.denominator) {
        segments_.push_back(Segment{0, header.smpte ? 1.0 : kDefaultTempo, 0.0});
        if (header.smpte) return;
        std::stable_sort(changes.begin(), changes.end(),
                         [](const TempoChange &a, const TempoChange &b) { return a.tick < b.tick; });
        for (const TempoChange &change : changes) {
            if (change.tick == segments_.back().tick) {
                segments_.back().tempo = change.tempo;
            } else {
                segments_.push_back(Segment{change.tick, static_cast<double>(change.tempo), Seconds(change.tick)});
            }
        }
    }

    double Seconds(int64_t tick) const {
        auto after = std::upper_bound(segments_.begin(), segments_.end(), tick,
                                      [](int64_t t, const Segment &segment) { return t < segment.tick; });
        const Segment &segment = *(after - 1);
        return segment.seconds +
               static_cast<double>(tick - segment.tick) * segment.tempo * numerator_ / denominator_;
    }

  private:
    struct Segment {
        int64_t tick;
        double tempo;
        double seconds;  // at `tick`
    };
    std::vector<Segment> segments_;
    double numerator_;
    double denominator_;
};

// The first walk: every byte checked, the notes counted, the tempo changes
// gathered.
bool CheckTracks(const uint8_t *data, const std::vector<Chunk> &tracks, size_t &noteCount,
                 std::vector<TempoChange> &tempos, std::string &problem) {
    noteCount = 0;
    for (const Chunk &chunk : tracks) {
        TrackWalker walker(data, chunk);
        Event event;
        do {
            if (!walker.Next(event, problem)) return false;
            if (event.kind == EventKind::NoteOn && ++noteCount > kMaxMidiNotes) {
                problem = At(event.offset, "more than " + std::to_string(kMaxMidiNotes) +
                                               " notes, more than this reader takes from one file");
                return false;
            }
            if (event.kind == EventKind::Tempo) {
                if (tempos.size() == kMaxMidiTempoChanges) {
                    problem = At(event.offset, "more than " + std::to_string(kMaxMidiTempoChanges) +
                                                   " tempo changes, more than this reader takes from one file");
                    return false;
                }
                tempos.push_back(TempoChange{event.tick, event.tempo});
            }
        } while (event.kind != EventKind::End);
    }
    return true;
}

// The notes of one track as they sound: per channel and key, the notes still
// held by their key in note-on order (so a note-off ends the earliest), and
// those released while the pedal is down. Kept across tracks, as every track
// ends with all of them empty.
class Voices {
  public:
    explicit Voices(std::vector<MidiNote> &notes) : notes_(notes) {}

    void NoteOn(const Event &event, double time) {
        // A key struck again ends its note that only the pedal still holds.
        EndHeld(event.channel, event.key, time);
        MidiNote note;
        note.channel = event.channel + 1;
        note.key = event.key;
        note.velocity = event.velocity / 127.0;
        note.start = time;
        note.end = time;
        note.offset = static_cast<int64_t>(event.offset);
        Slot &slot = slots_[event.channel][event.key];
        slot.sounding.push_back(notes_.size());
        notes_.push_back(note);
        touched_ = true;
    }

    void NoteOff(const Event &event, double time) {
        Slot &slot = slots_[event.channel][event.key];
        if (slot.first == slot.sounding.size()) return;  // nothing sounds on that key
        size_t index = slot.sounding[slot.first++];
        if (slot.first == slot.sounding.size()) {
            slot.sounding.clear();
            slot.first = 0;
        }
        if (pedal_[event.channel]) {
            slot.held.push_back(index);
            heldCount_[event.channel]++;
        } else {
            notes_[index].end = time;
        }
    }

    void Pedal(const Event &event, double time) {
        bool down = event.key >= 64;
        int32_t channel = event.channel;
        pedal_[channel] = down;
        if (down || heldCount_[channel] == 0) return;
        for (int32_t key = 0; key < kKeys; key++) EndHeld(channel, key, time);
    }

    // The track's end: every note still sounding or held ends here.
    void End(double time) {
        pedal_.fill(false);
        if (!touched_) return;
        for (int32_t channel = 0; channel < kChannels; channel++) {
            for (int32_t key = 0; key < kKeys; key++) {
                Slot &slot = slots_[channel][key];
                for (size_t n = slot.first; n < slot.sounding.size(); n++) notes_[slot.sounding[n]].end = time;
                slot.sounding.clear();
                slot.first = 0;
                EndHeld(channel, key, time);
            }
        }
        touched_ = false;
    }

  private:
    struct Slot {
        std::vector<size_t> sounding;  // indices into the notes; those before `first` have ended
        size_t first = 0;
        std::vector<size_t> held;      // released while the pedal was down
    };

    void EndHeld(int32_t channel, int32_t key, double time) {
        Slot &slot = slots_[channel][key];
        for (size_t index : slot.held) notes_[index].end = time;
        heldCount_[channel] -= slot.held.size();
        slot.held.clear();
    }

    std::vector<MidiNote> &notes_;
    std::array<std::array<Slot, kKeys>, kChannels> slots_;
    std::array<bool, kChannels> pedal_{};
    std::array<size_t, kChannels> heldCount_{};
    bool touched_ = false;
};

// The second walk: the notes of every track, timed. The bytes were all
// checked by the first walk, so the walk itself cannot fail here.
bool CollectNotes(const uint8_t *data, const std::vector<Chunk> &tracks, const TempoMap &map, MidiSong &song,
                  std::string &problem) {
    auto voices = std::make_unique<Voices>(song.notes);
    for (const Chunk &chunk : tracks) {
        TrackWalker walker(data, chunk);
        Event event;
        do {
            if (!walker.Next(event, problem)) return false;
            double time = map.Seconds(event.tick);
            switch (event.kind) {
                case EventKind::NoteOn: voices->NoteOn(event, time); break;
                case EventKind::NoteOff: voices->NoteOff(event, time); break;
                case EventKind::Pedal: voices->Pedal(event, time); break;
                case EventKind::Tempo: break;
                case EventKind::End:
                    voices->End(time);
                    song.length = std::max(song.length, time);
                    break;
            }
        } while (event.kind != EventKind::End);
    }
    std::sort(song.notes.begin(), song.notes.end(), [](const MidiNote &a, const MidiNote &b) {
        return a.start != b.start ? a.start < b.start : a.offset < b.offset;
    });
    return true;
}

constexpr const char *kTooLarge = "it is larger than the 64 MiB a MIDI file may have";

// Reads the whole of a regular file of at most kMaxMidiFileBytes. The path is
// checked before it is opened, so a FIFO or a device is never opened (its read
// could wait for ever), and the opened file again, so a swap in between is
// caught too.
bool ReadWholeFile(const std::string &path, std::vector<uint8_t> &bytes, std::string &problem) {
    struct stat status {};
    int fd = OpenRegularFile(path, status, problem);
    if (fd < 0) return false;
    if (status.st_size > kMaxMidiFileBytes) {
        problem = kTooLarge;
        close(fd);
        return false;
    }
    // One byte more than the limit is asked for, to see a file that grew.
    size_t capacity = static_cast<size_t>(std::min<int64_t>(status.st_size, kMaxMidiFileBytes)) + 1;
    bytes.resize(capacity);
    size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t count = read(fd, bytes.data() + filled, bytes.size() - filled);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            problem = std::strerror(errno);
            close(fd);
            return false;
        }
        if (count == 0) break;
        filled += static_cast<size_t>(count);
        if (filled == bytes.size() && bytes.size() <= static_cast<size_t>(kMaxMidiFileBytes)) {
            bytes.resize(std::min(bytes.size() * 2, static_cast<size_t>(kMaxMidiFileBytes) + 1));
        }
    }
    close(fd);
    if (filled > static_cast<size_t>(kMaxMidiFileBytes)) {
        problem = kTooLarge;  // it grew since
        return false;
    }
    bytes.resize(filled);
    return true;
}

}  // namespace

bool ParseMidiFile(const uint8_t *data, size_t size, MidiSong &song, std::string &problem) {
    song = MidiSong{};
    problem.clear();
    Header header;
    size_t next = 0;
    std::vector<Chunk> tracks;
    size_t noteCount = 0;
    std::vector<TempoChange> tempos;
    if (!ReadHeader(data, size, header, next, problem) || !FindTracks(data, size, next, header, tracks, problem) ||
        !CheckTracks(data, tracks, noteCount, tempos, problem)) {
        return false;
    }
    TempoMap map(header, std::move(tempos));
    song.format = header.format;
    song.notes.reserve(noteCount);
    if (!CollectNotes(data, tracks, map, song, problem)) {
        song = MidiSong{};
        return false;
    }
    return true;
}

bool ReadMidiFile(const std::string &path, MidiSong &song, std::string &problem) {
    song = MidiSong{};
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes, problem)) {
        problem = "cannot read the MIDI file " + path + ": " + problem;
        return false;
    }
    return ParseMidiFile(bytes.data(), bytes.size(), song, problem);
}

}  // namespace sivo_tool
