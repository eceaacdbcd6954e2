// Notes played live, by instrument and key, as a MIDI keyboard or a network
// client sends them: note on and off, the sustain pedal, pitch bend,
// controllers mapped to ports, and a limit on the voices sounding at once (a
// note beyond it takes the oldest voice, which fades out in a few
// milliseconds rather than being cut). Runs on the one thread that makes the
// engine calls; every change is sent for a tick the caller names.
#ifndef SIVO_TOOLS_SIVO_LIVE_NOTES_H
#define SIVO_TOOLS_SIVO_LIVE_NOTES_H

#include <cstdint>
#include <vector>

#include "patch.h"
#include "voices.h"

namespace sivo_tool {

class LiveNotes {
  public:
    // `maxVoices` 0: no limit but the engine's.
    LiveNotes(Voices &voices, const PatchDesc &patch, int32_t maxVoices);

    // Starts `key` (a MIDI note number, fractions allowed) on `instrument`.
    bool On(int32_t instrument, double key, double velocity, const std::vector<NoteParam> &params, int32_t tick,
            PatchError &error);
    // Releases every held note of `key` on `instrument`, or marks them to be
    // released when the instrument's pedal comes up.
    bool Off(int32_t instrument, double key, int32_t tick, PatchError &error);
    bool Pedal(int32_t instrument, bool down, int32_t tick, PatchError &error);
    // Pitch bend from -1 to 1 of the instrument's bend range, on every voice
    // of the instrument and on the ones that follow.
    bool Bend(int32_t instrument, double amount, int32_t tick, PatchError &error);
    // Controller `number` at `value` (0 to 127) on every voice of the
    // instrument that maps it, and on the ones that follow.
    bool Control(int32_t instrument, int32_t number, double value, int32_t tick, PatchError &error);
    // Releases every note, pedal or not.
    bool AllOff(int32_t tick, PatchError &error);
    // Notes held (not released), pedal-held ones included.
    int32_t Held() const { return static_cast<int32_t>(held_.size()); }
    // The voice of the note the last successful On started (-1 before any).
    int32_t LastVoice() const { return lastVoice_; }
    // Releases `voice` at `tick` if it still holds a note played here, as
    // when a note of a given length ends; does nothing otherwise.
    bool Release(int32_t voice, int32_t tick, PatchError &error);

  private:
    struct HeldNote {
        int32_t voice = 0;
        int32_t instrument = 0;
        double key = 0.0;
        bool pedalled = false;  /* its key is up; the pedal holds it */
    };
    struct InstrumentState {
        bool pedal = false;
        double bend = 0.0;
        std::vector<std::pair<int32_t, double>> controls;  /* controller number, last value */
    };

    double Frequency(int32_t instrument, double key) const;
    bool ApplyControls(int32_t instrument, int32_t voice, int32_t tick, PatchError &error);
    bool MakeRoom(int32_t tick, PatchError &error);

    Voices &voices_;
    const PatchDesc &patch_;
    int32_t maxVoices_;
    std::vector<HeldNote> held_;     /* in the order they started */
    std::vector<int32_t> started_;   /* every voice started and not yet seen deleted, oldest first */
    std::vector<InstrumentState> state_;
    int32_t lastVoice_ = -1;
};

}  // namespace sivo_tool

#endif
