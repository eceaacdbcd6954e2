/*
 * Carries live MIDI from a virtual input port to the engine's thread and turns it into LiveNotes
 * calls. RtMidi calls OnMessage on its own thread, and OnMessage only copies each message into a
 * MidiQueue ring under a mutex. The engine's thread drains the ring with Take and passes each
 * message to MidiPerformer::Play, which keeps ticks from running backwards and leaves the decoding
 * to Dispatch. MidiInput::Open tries JACK, then ALSA, and keeps the first port that came up with
 * no error reported. The destructor cancels the callback before it closes the port.
 */
#include "midi_input.h"

#include <rtmidi/RtMidi.h>

#include <algorithm>

#include "quiet.h"

namespace sivo_tool {

// A capacity of 0 is raised to 1, so the modulo in Push and Take never divides by zero.
MidiQueue::MidiQueue(size_t capacity) : ring_(std::max<size_t>(capacity, 1)) {}

bool MidiQueue::Push(const uint8_t *bytes, size_t size) {
    MidiMessage message;
    // The message is built before the lock is taken, so the lock covers only the slot write.
    // Stored() copies at most 3 bytes, while size keeps the real length: a 6-byte system exclusive
    // keeps its first 3 bytes and size 6, and Play later ignores it.
    message.size = static_cast<uint32_t>(std::min<size_t>(size, UINT32_MAX));
    std::copy_n(bytes, message.Stored(), message.bytes.begin());
    std::lock_guard<std::mutex> lock(mutex_);
    // When the ring is full the new message is the one lost and the queued ones stay. dropped_ is
    // atomic, so Dropped can read it without the mutex.
    if (count_ == ring_.size()) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // This is the slot just after the newest message. With capacity 4, head 3 and count 2, it is
    // (3 + 2) % 4 = 1.
    ring_[(head_ + count_) % ring_.size()] = message;
    count_++;
    return true;
}

// Copies count_ messages in order from head_ and then empties the ring by moving head_ past them.
// With capacity 4, head 3 and count 2, it copies slots 3 and 0, and head becomes 1.
void MidiQueue::Take(std::vector<MidiMessage> &out) {
    out.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < count_; i++) out.push_back(ring_[(head_ + i) % ring_.size()]);
    head_ = (head_ + count_) % ring_.size();
    count_ = 0;
}

// The RtMidi object and what its error callback last said. Errors go to the
// callback rather than being thrown once the object exists; its constructor
// still throws.
struct MidiInput::Port {
    std::unique_ptr<RtMidiIn> in;
    std::string error;
};

namespace {

// An empty message or a null one is dropped here. When the queue is full, Push returns false, and
// that result is not used: the queue has already counted the drop.
void OnMessage(double, std::vector<unsigned char> *message, void *user) {
    if (message != nullptr && !message->empty()) static_cast<MidiQueue *>(user)->Push(message->data(), message->size());
}

// Only the first error is kept, so a later complaint cannot hide the cause. Open reads this string
// after setting up the port to decide whether the port works.
void OnError(RtMidiError::Type, const std::string &text, void *user) {
    std::string &error = *static_cast<std::string *>(user);
    if (error.empty()) error = text;
}

}  // namespace

MidiInput::MidiInput(MidiQueue &queue) : queue_(queue) {}

// The callback is cancelled before the port closes, so the MIDI thread stops calling into queue_,
// which is only a reference held by this object.
MidiInput::~MidiInput() {
    if (port_ != nullptr && port_->in != nullptr) {
        QuietOutput quiet;
        port_->in->cancelCallback();
        port_->in->closePort();
        port_.reset();
    }
}

bool MidiInput::Open(std::string &problem) {
    problem.clear();
    // JACK first, without starting a server: a keyboard on a JACK system is
    // connected through JACK. The libraries print their own complaints when
    // a system is missing; the message below says it better.
    for (RtMidi::Api api : {RtMidi::UNIX_JACK, RtMidi::LINUX_ALSA}) {
        const char *system = api == RtMidi::UNIX_JACK ? "JACK" : "ALSA";
        auto port = std::make_unique<Port>();
        {
            QuietOutput quiet;
            try {
                // The constructor may throw RtMidiError. Once setErrorCallback has run, later
                // failures are written to port->error.
                port->in = std::make_unique<RtMidiIn>(api, "sivo", 100);
                port->in->setErrorCallback(OnError, &port->error);
                // System messages (sysex, clock, active sensing) are not
                // played; they need not cross the queue.
                port->in->ignoreTypes(true, true, true);
                // The queue receives messages from the moment the port opens on the next line.
                port->in->setCallback(OnMessage, &queue_);
                port->in->openVirtualPort("midi_in");
            } catch (const RtMidiError &failure) {
                if (port->error.empty()) port->error = failure.getMessage();
            }
        }
        // A system is kept only when the object was built and nothing was reported, whether by a
        // throw or through the callback.
        if (port->in != nullptr && port->error.empty()) {
            port_ = std::move(port);
            system_ = system;
            portName_ = "sivo:midi_in";
            return true;
        }
        // A failed attempt is torn down here, with its callback cancelled first, before the next
        // system is tried.
        if (port->in != nullptr) {
            QuietOutput quiet;
            port->in->cancelCallback();
            port->in.reset();
        }
        if (!problem.empty()) problem += "; ";
        // The answers build up across systems, for example "JACK: <error>; ALSA: no port".
        problem += std::string(system) + ": " + (port->error.empty() ? "no port" : port->error);
    }
    return false;
}

// instrumentOf_ starts at zero, so a channel that no instrument names plays the first instrument.
// When several instruments name a channel, the lowest index wins because of the break.
MidiPerformer::MidiPerformer(LiveNotes &notes, const PatchDesc &patch) : notes_(notes) {
    for (int32_t channel = 0; channel < 16; channel++) {
        for (size_t i = 0; i < patch.instruments.size(); i++) {
            if (patch.instruments[i].midiChannel == channel + 1) {
                instrumentOf_[static_cast<size_t>(channel)] = static_cast<int32_t>(i);
                break;
            }
        }
    }
}

bool MidiPerformer::Play(const MidiMessage &message, int32_t tick, PatchError &error) {
    // A message longer than 3 bytes is counted as ignored here and does not touch lastTick_.
    if (message.size > message.bytes.size()) {
        ignored_++;
        return true;
    }
    return Play(message.bytes.data(), message.size, tick, error);
}

bool MidiPerformer::Play(const uint8_t *bytes, size_t size, int32_t tick, PatchError &error) {
    // Ticks wrap: compare by their difference.
    if (started_ && static_cast<int32_t>(static_cast<uint32_t>(tick) - static_cast<uint32_t>(lastTick_)) < 0) {
        tick = lastTick_;
    }
    started_ = true;
    lastTick_ = tick;
    return Dispatch(bytes, size, tick, error);
}

bool MidiPerformer::Dispatch(const uint8_t *bytes, size_t size, int32_t tick, PatchError &error) {
    // An ignored message returns true, since it is not an engine refusal.
    auto ignore = [&] {
        ignored_++;
        return true;
    };
    // A first byte without its top bit set is a data byte, so running status is not followed.
    // System messages from 0xF0 upward are also turned away.
    if (bytes == nullptr || size == 0 || (bytes[0] & 0x80) == 0 || bytes[0] >= 0xF0) return ignore();
    uint8_t kind = bytes[0] & 0xF0;
    // Program change and channel pressure carry one data byte, and every other channel message
    // carries two.
    size_t expected = kind == 0xC0 || kind == 0xD0 ? 2 : 3;
    if (size != expected) return ignore();
    for (size_t i = 1; i < size; i++) {
        if ((bytes[i] & 0x80) != 0) return ignore();
    }
    int32_t instrument = instrumentOf_[bytes[0] & 0x0F];
    int32_t first = bytes[1];
    int32_t second = size > 2 ? bytes[2] : 0;
    bool done = true;
    switch (kind) {
        case 0x90:
            // A note-on with velocity 0 falls through into the note-off case.
            if (second > 0) {
                done = notes_.On(instrument, first, second / 127.0, {}, tick, error);
                break;
            }
            [[fallthrough]];
        case 0x80:
            done = notes_.Off(instrument, first, tick, error);
            break;
        case 0xB0:
            // The pedal counts as down at values 64 to 127.
            if (first == 64) {
                done = notes_.Pedal(instrument, second >= 64, tick, error);
            } else if (first == 120 || first == 123) {
                // AllOff takes no instrument, so it is called the same way whichever channel sent
                // it.
                done = notes_.AllOff(tick, error);
            } else {
                done = notes_.Control(instrument, first, second, tick, error);
            }
            break;
        case 0xE0: {
            // 14 bits, 8192 the centre; both ends reach a full bend.
            int32_t value = first | (second << 7);
            // A value of 16383 gives 8191 / 8191 = 1.0, a value of 0 gives -8192 / 8192 = -1.0,
            // and 8192 gives 0.
            double amount = value >= 8192 ? (value - 8192) / 8191.0 : (value - 8192) / 8192.0;
            done = notes_.Bend(instrument, amount, tick, error);
            break;
        }
        default:
            return ignore();
    }
    // played_ also counts a message that the engine refused, that is, when done is false.
    played_++;
    return done;
}

}  // namespace sivo_tool
