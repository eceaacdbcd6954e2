// Live MIDI input for `sivo play`: a MIDI port a keyboard or sequencer
// connects to, and the performer that turns its messages into live notes.
//
// The port's callback runs on the MIDI library's thread (JACK's process
// thread under JACK), which must never make engine calls: it only copies each
// message into a bounded queue, and the thread that owns the engine takes
// them from there and hands them to a MidiPerformer.
#ifndef SIVO_TOOLS_SIVO_MIDI_INPUT_H
#define SIVO_TOOLS_SIVO_MIDI_INPUT_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "live_notes.h"
#include "patch.h"

namespace sivo_tool {

// One MIDI message as it arrived. Channel messages have at most 3 bytes;
// a longer message keeps its first 3 bytes and its full size, so that it is
// still recognized (and ignored) as the system message it is.
struct MidiMessage {
    std::array<uint8_t, 3> bytes{};
    uint32_t size = 0;

    size_t Stored() const { return size < bytes.size() ? size : bytes.size(); }
};

// A bounded queue from the MIDI thread to the engine's thread. Push never
// waits for more than the moment Take holds the lock to swap the messages
// out, never allocates, and counts the messages it had no room for.
class MidiQueue {
  public:
    explicit MidiQueue(size_t capacity = 1024);

    // Adds a message; false (and one more dropped) when the queue is full.
    bool Push(const uint8_t *bytes, size_t size);
    // Moves every queued message, oldest first, into `out` (cleared first).
    void Take(std::vector<MidiMessage> &out);
    int64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }
    size_t Capacity() const { return ring_.size(); }

  private:
    std::mutex mutex_;
    std::vector<MidiMessage> ring_;
    size_t head_ = 0;   /* the oldest message */
    size_t count_ = 0;
    std::atomic<int64_t> dropped_{0};
};

// A MIDI input port named `midi_in` of a client named `sivo`: on the running
// JACK server when there is one (`sivo:midi_in`), else on the ALSA
// sequencer. Messages go to the queue from the moment the port is open.
class MidiInput {
  public:
    explicit MidiInput(MidiQueue &queue);
    ~MidiInput();
    MidiInput(const MidiInput &) = delete;
    MidiInput &operator=(const MidiInput &) = delete;

    // Opens the port. False with `problem` (what each system answered) when
    // neither JACK nor ALSA can give one.
    bool Open(std::string &problem);
    // "JACK" or "ALSA" once open.
    const std::string &System() const { return system_; }
    // The port's full name as other programs see it, e.g. "sivo:midi_in".
    const std::string &PortName() const { return portName_; }

  private:
    struct Port;
    MidiQueue &queue_;
    std::unique_ptr<Port> port_;
    std::string system_;
    std::string portName_;
};

// Plays MIDI messages with a patch's instruments through LiveNotes: channel
// N on the instrument whose midi_channel is N, any other channel on the
// first instrument. Note on (velocity 0 is a note off), note off, the sustain
// pedal (controller 64), pitch bend, controllers through the instrument's cc
// table, and all notes off (controllers 120 and 123); every other message
// (system messages, program changes, pressure, malformed bytes) is ignored.
// Call on the engine's thread.
class MidiPerformer {
  public:
    // `notes` and `patch` must outlive this; the patch has instruments.
    MidiPerformer(LiveNotes &notes, const PatchDesc &patch);

    // Plays one message at engine tick `tick`, or at the tick of the message
    // before it when that is later, so that messages never change order. A
    // message whose size is not the one its status byte calls for is
    // ignored. False with `error` when the engine refused the change.
    bool Play(const uint8_t *bytes, size_t size, int32_t tick, PatchError &error);
    bool Play(const MidiMessage &message, int32_t tick, PatchError &error);

    // The tick of the last message played.
    int32_t LastTick() const { return lastTick_; }
    int64_t Played() const { return played_; }
    int64_t Ignored() const { return ignored_; }

  private:
    bool Dispatch(const uint8_t *bytes, size_t size, int32_t tick, PatchError &error);

    LiveNotes &notes_;
    std::array<int32_t, 16> instrumentOf_{};  /* by MIDI channel 0 to 15 */
    bool started_ = false;
    int32_t lastTick_ = 0;
    int64_t played_ = 0;
    int64_t ignored_ = 0;
};

}  // namespace sivo_tool

#endif
