/*
 * Tracks notes played live on top of a Voices object: On starts a voice and records it both in
 * started_, used to find the oldest voice when the limit is reached, and in held_, used by Off,
 * Pedal, Bend, Control and AllOff. Per-instrument pedal, bend and controller values live in
 * state_, so a note started later is tuned with the current bend and gets every stored controller
 * through ApplyControls. Every method returns false with the error filled at the first voice call
 * that fails, leaving the remaining notes of that call unprocessed.
 */
#include "live_notes.h"

#include <algorithm>
#include <cmath>

#include "pitch.h"

namespace sivo_tool {

LiveNotes::LiveNotes(Voices &voices, const PatchDesc &patch, int32_t maxVoices)
    : voices_(voices), patch_(patch), maxVoices_(maxVoices), state_(patch.instruments.size()) {}

double LiveNotes::Frequency(int32_t instrument, double key) const {
    // The bend moves the key before conversion: key 60, bend 0.5 and a bend range of 2 give key
    // 61.
    return FrequencyOfKey(key + state_[instrument].bend * patch_.instruments[instrument].bendRange);
}

bool LiveNotes::ApplyControls(int32_t instrument, int32_t voice, int32_t tick, PatchError &error) {
    const InstrumentDesc &desc = patch_.instruments[instrument];
    // Replays every controller value stored for the instrument onto a new voice; one controller
    // number may map to several controls of the instrument, and each matching index i gets its own
    // SetControl.
    for (const auto &[number, value] : state_[instrument].controls) {
        for (size_t i = 0; i < desc.controls.size(); i++) {
            const InstrumentDesc::Control &control = desc.controls[i];
            if (control.number != number) continue;
            // Maps 0..127 linearly onto the control's range: value 64 with min 0 and max 1000
            // gives 1000 * 64 / 127, about 503.9.
            double mapped = control.min + (control.max - control.min) * value / 127.0;
            if (!voices_.SetControl(voice, i, mapped, tick, error)) return false;
        }
    }
    return true;
}

// The oldest voice still sounding fades out when the limit is reached.
bool LiveNotes::MakeRoom(int32_t tick, PatchError &error) {
    // Drops voices the Voices object no longer has in use, so started_ stays oldest first and
    // holds only live voices.
    started_.erase(std::remove_if(started_.begin(), started_.end(), [&](int32_t voice) { return !voices_.InUse(voice); }),
                   started_.end());
    if (maxVoices_ <= 0 || voices_.Sounding(tick) < maxVoices_) return true;
    for (int32_t voice : started_) {
        // A voice with a stop tick at most four ticks ahead is already ending and is not taken;
        // tick 100 skips a voice stopping at 103. A negative stop tick means no stop is set.
        if (voices_.StopTick(voice) >= 0 && voices_.StopTick(voice) <= tick + 4) continue;  // already ending
        // The stolen voice leaves held_ first so a later Off, pedal release or AllOff does not
        // release it a second time. At most one voice is freed per call; if every voice is already
        // ending, nothing is released and the call succeeds.
        held_.erase(std::remove_if(held_.begin(), held_.end(), [&](const HeldNote &note) { return note.voice == voice; }),
                    held_.end());
        return voices_.Release(voice, tick, error, true);
    }
    return true;
}

bool LiveNotes::On(int32_t instrument, double key, double velocity, const std::vector<NoteParam> &params, int32_t tick,
                   PatchError &error) {
    if (!MakeRoom(tick, error)) return false;
    // A key struck again while the pedal holds it lets the held note go.
    for (size_t i = 0; i < held_.size();) {
        if (held_[i].instrument == instrument && held_[i].key == key && held_[i].pedalled) {
            if (!voices_.Release(held_[i].voice, tick, error)) return false;
            held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            i++;
        }
    }
    // The frequency includes the instrument's current bend.
    int32_t voice = voices_.Start(instrument, Frequency(instrument, key), velocity, params, tick,
                                  patch_.instruments[instrument].where, error);
    // On a failed start held_ and started_ stay unchanged, though MakeRoom may already have
    // released a voice.
    if (voice < 0) return false;
    started_.push_back(voice);
    held_.push_back(HeldNote{voice, instrument, key, false});
    lastVoice_ = voice;
    // The note is already recorded, so a failure while applying controls still leaves it held.
    return ApplyControls(instrument, voice, tick, error);
}

bool LiveNotes::Off(int32_t instrument, double key, int32_t tick, PatchError &error) {
    for (size_t i = 0; i < held_.size();) {
        HeldNote &note = held_[i];
        // Notes already held by the pedal are skipped, so a second Off for the same key does not
        // release them.
        if (note.instrument != instrument || note.key != key || note.pedalled) {
            i++;
            continue;
        }
        if (state_[instrument].pedal) {
            note.pedalled = true;
            i++;
            continue;
        }
        if (!voices_.Release(note.voice, tick, error)) return false;
        held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return true;
}

// Voices not in held_ (already released, stolen or never played here) are left alone and the call
// succeeds.
bool LiveNotes::Release(int32_t voice, int32_t tick, PatchError &error) {
    auto found = std::find_if(held_.begin(), held_.end(), [&](const HeldNote &note) { return note.voice == voice; });
    if (found == held_.end()) return true;
    held_.erase(found);
    return voices_.Release(voice, tick, error);
}

bool LiveNotes::Pedal(int32_t instrument, bool down, int32_t tick, PatchError &error) {
    // The pedal state is stored first so an Off arriving while it is down marks notes instead of
    // releasing them; pressing the pedal releases nothing.
    state_[instrument].pedal = down;
    if (down) return true;
    for (size_t i = 0; i < held_.size();) {
        if (held_[i].instrument == instrument && held_[i].pedalled) {
            if (!voices_.Release(held_[i].voice, tick, error)) return false;
            held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            i++;
        }
    }
    return true;
}

bool LiveNotes::Bend(int32_t instrument, double amount, int32_t tick, PatchError &error) {
    // Out-of-range amounts are clamped: 1.5 becomes 1, a full bend range up.
    state_[instrument].bend = std::clamp(amount, -1.0, 1.0);
    for (const HeldNote &note : held_) {
        if (note.instrument == instrument && !voices_.SetPitch(note.voice, Frequency(instrument, note.key), tick, error)) {
            return false;
        }
    }
    return true;
}

bool LiveNotes::Control(int32_t instrument, int32_t number, double value, int32_t tick, PatchError &error) {
    // The clamped value is stored, updating the first entry with the same number or appending one,
    // before being sent to every held note, pedal-held ones included.
    value = std::clamp(value, 0.0, 127.0);
    auto &controls = state_[instrument].controls;
    auto found = std::find_if(controls.begin(), controls.end(), [&](const auto &entry) { return entry.first == number; });
    if (found == controls.end()) {
        controls.push_back({number, value});
    } else {
        found->second = value;
    }
    for (const HeldNote &note : held_) {
        if (note.instrument != instrument) continue;
        const InstrumentDesc &desc = patch_.instruments[instrument];
        for (size_t i = 0; i < desc.controls.size(); i++) {
            const InstrumentDesc::Control &control = desc.controls[i];
            if (control.number != number) continue;
            double mapped = control.min + (control.max - control.min) * value / 127.0;
            if (!voices_.SetControl(note.voice, i, mapped, tick, error)) return false;
        }
    }
    return true;
}

// On a failure held_ is not cleared and pedals stay as they were; started_ is never touched here,
// so voice stealing still sees the released voices until they stop being in use.
bool LiveNotes::AllOff(int32_t tick, PatchError &error) {
    for (const HeldNote &note : held_) {
        if (!voices_.Release(note.voice, tick, error)) return false;
    }
    held_.clear();
    for (InstrumentState &state : state_) state.pedal = false;
    return true;
}

}  // namespace sivo_tool
