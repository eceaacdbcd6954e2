// The description of a patch and its score as plain data: what the reader
// makes of a patch file and what the builder turns into engine calls. Every
// item keeps the place in the file it came from, so that a mistake found
// later, by the builder or the engine, is still reported where the user wrote
// it.
#ifndef SIVO_TOOLS_SIVO_PATCH_H
#define SIVO_TOOLS_SIVO_PATCH_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sivo_tool {

// A place in a patch file; line and column count from 1 (0: unknown).
struct Location {
    std::string file;
    int line = 0;
    int column = 0;
};

// A mistake in a patch, reported as "file:line:column: message".
struct PatchError {
    Location where;
    std::string message;
    std::string Text() const;
};

struct EngineSettings {
    double frameRate = 44100.0;
    int32_t outputChannels = 2;
    int32_t inputChannels = 0;
    std::optional<double> duration; /* seconds; unset: the last event plus one second */
    std::optional<double> tempo;    /* beats per minute from beat 0; set: note rows count in beats */
    Location where;
};

// "unit.port[part]" as written in a connection, a set or a queue.
struct PortRef {
    std::string unit;
    std::string port;
    int32_t part = 0;
    Location where;
};

struct PortValue {
    std::string port;
    int32_t part = 0;
    double value = 0.0;
    Location where;
};

struct PortSignalType {
    std::string port;
    int32_t part = 0;
    int32_t signalType = 0;
    Location where;
};

struct UnitDesc {
    std::string name;
    std::string typeName;
    uint32_t typeID = 0;              /* resolved by the reader */
    int32_t parameter = 0;            /* creation parameter, e.g. the first channel */
    std::optional<int32_t> priority;  /* 0 to 2 */
    std::vector<PortSignalType> signalTypes;  /* applied before the values */
    std::vector<PortValue> values;
    std::string table;                /* data name bound to the table port */
    Location where;
    Location tableWhere;
};

struct ConnectionDesc {
    PortRef from;
    PortRef to;
    Location where;
};

// A circuit runs its members (units or other circuits) in the listed order.
struct CircuitDesc {
    std::string name;
    std::vector<std::string> members;
    std::vector<Location> memberWhere;
    std::optional<int32_t> priority;
    Location where;
};

// A bus: every writer's busOutput is connected to the reader's busInput.
struct BusDesc {
    std::string name;
    std::string reader;
    std::vector<std::string> writers;
    Location where;
};

enum class DataKind { Sample, Envelope, Table };

struct DataDesc {
    std::string name;
    DataKind kind = DataKind::Sample;
    int32_t channels = 1;                 /* samples: 1 or 2 */
    int64_t frames = 0;                   /* frames of a sample, breakpoints, entries */
    std::string soundFile;                /* samples read from a file (resolved path) */
    std::vector<int16_t> sampleValues;    /* listed sample frames, interleaved */
    std::vector<double> envelopeValues;   /* (duration, value) pairs, flat */
    std::vector<double> tableValues;
    Location where;
};

enum class ActionKind { Start, Stop, Set, Queue, Clear };

struct Action {
    ActionKind kind = ActionKind::Start;
    std::string target;          /* unit or circuit: start, stop */
    PortRef port;                /* set, queue, clear */
    double value = 0.0;          /* set */
    std::string data;            /* queue */
    int64_t startFrame = 0;      /* queue */
    std::optional<int64_t> numFrames; /* queue; unset: to the end of the data */
    uint32_t flags = 0;          /* queue */
    Location where;
};

// The actions of one score entry, in the order they run at its tick.
struct ScoreEvent {
    int32_t tick = 0;            /* ticks after the start of the patch */
    std::vector<Action> actions;
    Location where;
};

// A change made in loading: a sound file converted to the engine's frame
// rate, or reduced to 16 bits; `where` is the file name in the patch.
struct LoadNote {
    std::string text;
    Location where;
};

// The attack-decay-sustain-release shape each note of an instrument plays on
// an envelope unit of its own, whose output drives `port`. Times in seconds.
struct EnvelopeShape {
    PortRef port;
    double attack = 0.01;
    double decay = 0.1;
    double sustain = 0.8;   /* level held after the decay, 0 to 1 */
    double release = 0.2;
    Location where;
};

// A voice template: the units and connections every note of the instrument
// gets a copy of, and the ports a note writes to.
struct InstrumentDesc {
    std::string name;
    std::vector<UnitDesc> units;              /* in the order a voice runs them: sources first */
    std::vector<ConnectionDesc> connections;  /* several into one input are summed */
    std::vector<PortRef> pitch;               /* receive the note's frequency in Hz */
    std::optional<PortRef> velocity;          /* receives the note's velocity, 0 to 1 */
    std::optional<EnvelopeShape> envelope;
    std::vector<PortRef> outputs;             /* what a voice plays: one (mono) or left and right */
    double gain = 1.0;
    double pan = 0.0;                         /* -1 left to +1 right */
    std::vector<std::pair<std::string, PortRef>> params;  /* further note parameters by name */
    std::optional<int32_t> midiChannel;       /* 1 to 16 */
    double bendRange = 2.0;                   /* semitones of a full pitch bend */
    // MIDI controllers mapped to ports of every voice: controller number,
    // port, and the values at controller 0 and 127.
    struct Control {
        int32_t number = 0;
        PortRef port;
        double min = 0.0;
        double max = 1.0;
    };
    std::vector<Control> controls;
    Location where;

    // Ticks from a note's end to the end of its release: a voice is stopped
    // and deleted after that.
    int32_t ReleaseTicks(double frameRate) const;
};

// A value a note gives one of its instrument's parameters.
struct NoteParam {
    int32_t param = 0;  /* index into the instrument's params */
    double value = 0.0;
    Location where;
};

// One note: a voice of `instrument` from `tick` to `endTick`, where its
// release begins.
struct NoteDesc {
    int32_t instrument = 0;  /* index into PatchDesc::instruments */
    int32_t tick = 0;
    int32_t endTick = 0;     /* above `tick` */
    double frequency = 440.0;
    double velocity = 1.0;
    std::vector<NoteParam> params;
    Location where;
};

// Beats to seconds: a tempo holds from its beat on until the next change.
struct TempoChange {
    double beat = 0.0;
    double bpm = 120.0;
    Location where;
};

class TempoMap {
  public:
    bool Empty() const { return changes_.empty(); }
    // Adds a change; changes must come in order of their beats.
    void Add(const TempoChange &change) { changes_.push_back(change); }
    const std::vector<TempoChange> &Changes() const { return changes_; }
    // Seconds from the start at `beat` (beats count from 0).
    double SecondsAt(double beat) const;
    // The beat at `seconds`.
    double BeatAt(double seconds) const;

  private:
    std::vector<TempoChange> changes_;  /* the first at beat 0 */
};

struct PatchDesc {
    std::string file;
    EngineSettings engine;
    std::vector<UnitDesc> units;
    std::vector<ConnectionDesc> connections;
    std::vector<CircuitDesc> circuits;
    std::vector<BusDesc> buses;
    std::vector<DataDesc> data;
    std::vector<ScoreEvent> score;  /* in tick order; equal ticks keep file order */
    std::vector<LoadNote> loadNotes;
    std::vector<InstrumentDesc> instruments;
    std::vector<NoteDesc> notes;    /* in tick order; equal ticks keep file order */
    TempoMap tempo;                 /* empty without [engine] tempo */
    std::string songFile;           /* a MIDI file whose notes were added, or empty */

    // The tick after the last thing the score and the notes do: the last
    // event, or the end of the last note's release.
    int64_t LastTick() const;
    // Ticks to render: the duration rounded up to whole ticks.
    int32_t DurationTicks() const;
    // Frames the duration covers exactly.
    int64_t DurationFrames() const;
};

// Queue flags of the data queues.
constexpr uint32_t kQueueRepeat = 0x08;
constexpr uint32_t kQueueAutoStop = 0x10;
constexpr uint32_t kQueueDropIfFollowed = 0x80;

constexpr int32_t kFramesPerTick = 64;

}  // namespace sivo_tool

#endif
