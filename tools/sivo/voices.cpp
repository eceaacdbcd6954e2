#include "voices.h"

#include <sivo/sivo_units.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "unit_catalog.h"

namespace sivo_tool {

namespace {

constexpr int32_t kVoicePriority = 1;
constexpr int32_t kMixPriority = 0;

// The envelope's frames: the attack rises to 1, the decay falls to the
// sustain level, where the level then stays; the release, queued alone,
// falls from wherever the level is to 0.
constexpr uint32_t kAttackDecayFrames = 2;
constexpr uint32_t kReleaseFrame = 2;
// A voice taken for a new note fades out this fast instead of being cut.
constexpr uint32_t kQuickReleaseFrame = 3;
constexpr double kQuickRelease = 0.005;

// The level of output channel `channel` for output part `part` of an
// instrument: a mono voice reaches every channel, a stereo one its left and
// right; pan takes level from the far side only, so the centre keeps both
// at full level.
double ChannelLevel(const InstrumentDesc &instrument, int32_t part, int32_t channel, int32_t channels) {
    int32_t parts = static_cast<int32_t>(instrument.outputs.size());
    if (channels == 1) return 1.0;
    if (parts == 2 && channel > 1) return 0.0;
    if (parts == 2 && part != channel) return 0.0;
    if (channels != 2 && parts == 1) return 1.0;
    if (channel == 0) return std::min(1.0, 1.0 - instrument.pan);
    if (channel == 1) return std::min(1.0, 1.0 + instrument.pan);
    return 0.0;
}

}  // namespace

Voices::Voices(SivoContext *ctx, const PatchDesc &patch, const BuiltPatch &built)
    : ctx_(ctx), patch_(patch), built_(built) {}

bool Voices::Refused(int32_t result, const Location &where, const std::string &what, PatchError &error) const {
    if (result >= 0) return false;
    error = PatchError{where, what + ": " + EngineText(result)};
    return true;
}

bool Voices::PrepareMix(const InstrumentDesc &instrument, Mix &mix, PatchError &error) {
    const Location &where = instrument.where;
    if (instrument.envelope) {
        const EnvelopeShape &shape = *instrument.envelope;
        double frames[] = {shape.attack, 1.0, shape.decay, shape.sustain, shape.release, 0.0, kQuickRelease, 0.0};
        mix.envelope = Sivo_CreateEnvelope(ctx_, 4);
        if (Refused(mix.envelope, shape.where, "cannot create the envelope", error) ||
            Refused(Sivo_WriteEnvelope(ctx_, mix.envelope, 0, frames, 4), shape.where, "cannot write the envelope",
                    error)) {
            return false;
        }
    }
    int32_t channels = patch_.engine.outputChannels;
    std::vector<int32_t> started;
    auto unit = [&](uint32_t type, int32_t parameter) {
        int32_t token = Sivo_CreateUnit(ctx_, type, 0, parameter);
        if (token >= 0) {
            Sivo_SetPriority(ctx_, token, kMixPriority);
            started.push_back(token);
        }
        return token;
    };
    for (size_t part = 0; part < instrument.outputs.size(); part++) {
        int32_t reader = unit(SIVO_UNIT_BUS_READ, 0);
        if (Refused(reader, where, "cannot create the mixer of instrument \"" + instrument.name + "\"", error) ||
            Refused(Sivo_SetPort(ctx_, reader, SIVO_PORT_AMPLITUDE, 0, instrument.gain), where, "cannot set its gain",
                    error)) {
            return false;
        }
        mix.busReaders.push_back(reader);
        for (int32_t channel = 0; channel < channels; channel++) {
            double level = ChannelLevel(instrument, static_cast<int32_t>(part), channel, channels);
            if (level == 0.0) continue;
            int32_t source = reader;
            if (level != 1.0) {
                source = unit(SIVO_UNIT_MULTIPLY, 0);
                if (Refused(source, where, "cannot create the pan of instrument \"" + instrument.name + "\"", error) ||
                    Refused(Sivo_ConnectUnits(ctx_, reader, SIVO_PORT_OUTPUT, 0, source, SIVO_PORT_OPERAND_A, 0), where,
                            "cannot connect the pan", error) ||
                    Refused(Sivo_SetPort(ctx_, source, SIVO_PORT_OPERAND_B, 0, level), where, "cannot set the pan",
                            error)) {
                    return false;
                }
            }
            int32_t out = unit(SIVO_UNIT_CHANNEL_OUT, channel);
            if (Refused(out, where, "cannot create the output of instrument \"" + instrument.name + "\"", error) ||
                Refused(Sivo_ConnectUnits(ctx_, source, SIVO_PORT_OUTPUT, 0, out, SIVO_PORT_INPUT, 0), where,
                        "cannot connect the output", error)) {
                return false;
            }
        }
    }
    for (int32_t token : started) {
        if (Refused(Sivo_StartUnit(ctx_, token), where, "cannot start the mixer", error)) return false;
    }
    return true;
}

bool Voices::Prepare(PatchError &error) {
    mixes_.resize(patch_.instruments.size());
    for (size_t i = 0; i < patch_.instruments.size(); i++) {
        if (!PrepareMix(patch_.instruments[i], mixes_[i], error)) return false;
    }
    return true;
}

int32_t Voices::NewUnit(uint32_t typeID, int32_t parameter, Voice &voice, const Location &where, PatchError &error) {
    int32_t token = Sivo_CreateUnit(ctx_, typeID, 0, parameter);
    if (Refused(token, where, "cannot create a voice", error)) return -1;
    voice.units.push_back(token);
    return token;
}

int32_t Voices::Start(int32_t instrument, double frequency, double velocity, const std::vector<NoteParam> &params,
                      int32_t tick, const Location &where, PatchError &error) {
    const InstrumentDesc &desc = patch_.instruments[instrument];
    const Mix &mix = mixes_[instrument];
    int32_t number = 0;
    if (!free_.empty()) {
        number = free_.back();
        free_.pop_back();
    } else {
        number = static_cast<int32_t>(voices_.size());
        voices_.emplace_back();
    }
    Voice &voice = voices_[number];
    voice = Voice{};
    voice.inUse = true;
    voice.instrument = instrument;
    live_++;
    auto fail = [&]() {
        PatchError ignored;
        DeleteVoice(voice, ignored);
        free_.push_back(number);
        return -1;
    };

    std::map<std::string, int32_t> tokens;
    for (const UnitDesc &unit : desc.units) {
        int32_t token = NewUnit(unit.typeID, unit.parameter, voice, unit.where, error);
        if (token < 0) return fail();
        tokens[unit.name] = token;
        for (const PortSignalType &type : unit.signalTypes) {
            if (Refused(Sivo_SetPortSignalType(ctx_, token, PortIDByName(type.port), type.part, type.signalType),
                        type.where, "cannot set the signal type of " + unit.name + "." + type.port, error)) {
                return fail();
            }
        }
        for (const PortValue &value : unit.values) {
            if (Refused(Sivo_SetPort(ctx_, token, PortIDByName(value.port), value.part, value.value), value.where,
                        "cannot set " + unit.name + "." + value.port, error)) {
                return fail();
            }
        }
        if (!unit.table.empty() && !BindTable(ctx_, built_, token, unit.table, unit.tableWhere, error)) return fail();
    }

    std::vector<ConnectionDesc> connections = desc.connections;
    if (desc.envelope) {
        // The envelope unit has a name no unit of an instrument can have.
        voice.envelopeUnit = NewUnit(SIVO_UNIT_ENVELOPE_LINEAR, 0, voice, desc.envelope->where, error);
        if (voice.envelopeUnit < 0) return fail();
        tokens[" envelope"] = voice.envelopeUnit;
        double amplitude = desc.velocity ? 1.0 : velocity;
        if (Refused(Sivo_SetPort(ctx_, voice.envelopeUnit, SIVO_PORT_AMPLITUDE, 0, amplitude), desc.envelope->where,
                    "cannot set the envelope's level", error)) {
            return fail();
        }
        connections.push_back(ConnectionDesc{PortRef{" envelope", "output", 0, desc.envelope->where},
                                             desc.envelope->port, desc.envelope->where});
    }
    // The circuit runs the envelope, then each unit after the mixing of its
    // inputs, then the bus writers.
    std::map<std::string, std::vector<int32_t>> adds;
    auto tokenOf = [&](const std::string &name) { return tokens.at(name); };
    for (const InputFeed &feed : FeedsOf(connections, desc.units)) {
        std::vector<int32_t> made;
        bool connected = ConnectFeed(ctx_, feed, tokenOf, made, error);
        voice.units.insert(voice.units.end(), made.begin(), made.end());
        if (!connected) return fail();
        adds[feed.to.unit].insert(adds[feed.to.unit].end(), made.begin(), made.end());
    }
    std::vector<int32_t> order;
    if (voice.envelopeUnit > 0) order.push_back(voice.envelopeUnit);
    for (const UnitDesc &unit : desc.units) {
        if (adds.count(unit.name) != 0) order.insert(order.end(), adds[unit.name].begin(), adds[unit.name].end());
        order.push_back(tokens.at(unit.name));
    }
    for (size_t part = 0; part < desc.outputs.size(); part++) {
        const PortRef &output = desc.outputs[part];
        int32_t writer = NewUnit(SIVO_UNIT_BUS_WRITE, 0, voice, desc.where, error);
        if (writer < 0 ||
            Refused(Sivo_ConnectUnits(ctx_, tokens.at(output.unit), PortIDByName(output.port), output.part, writer,
                                      SIVO_PORT_INPUT, 0),
                    output.where, "cannot connect " + PortText(output) + " to the mix", error) ||
            Refused(Sivo_ConnectUnits(ctx_, writer, SIVO_PORT_BUS_OUTPUT, 0, mix.busReaders[part], SIVO_PORT_BUS_INPUT, 0),
                    output.where, "cannot connect the voice to the mix", error)) {
            return fail();
        }
        order.push_back(writer);
    }
    voice.circuit = Sivo_CreateCircuit(ctx_, order.data(), static_cast<int32_t>(order.size()), 0);
    if (Refused(voice.circuit, where, "cannot create a voice", error) ||
        Refused(Sivo_SetPriority(ctx_, voice.circuit, kVoicePriority), where, "cannot set a voice's priority", error)) {
        if (voice.circuit < 0) voice.circuit = 0;
        return fail();
    }

    voice.byName = tokens;
    // What the note gives its voice.
    for (const PortRef &pitch : desc.pitch) {
        if (Refused(Sivo_SetPort(ctx_, tokens.at(pitch.unit), PortIDByName(pitch.port), pitch.part, frequency),
                    pitch.where, "cannot set the pitch on " + PortText(pitch), error)) {
            return fail();
        }
    }
    if (desc.velocity && Refused(Sivo_SetPort(ctx_, tokens.at(desc.velocity->unit), PortIDByName(desc.velocity->port),
                                              desc.velocity->part, velocity),
                                 desc.velocity->where, "cannot set the velocity on " + PortText(*desc.velocity), error)) {
        return fail();
    }
    for (const NoteParam &param : params) {
        const PortRef &port = desc.params[param.param].second;
        if (Refused(Sivo_SetPort(ctx_, tokens.at(port.unit), PortIDByName(port.port), port.part, param.value),
                    param.where, "cannot set " + PortText(port), error)) {
            return fail();
        }
    }
    if (desc.envelope &&
        Refused(Sivo_QueueDataAt(ctx_, tick, voice.envelopeUnit, SIVO_PORT_QUEUE, mix.envelope, 0, kAttackDecayFrames, 0),
                where, "cannot start the envelope", error)) {
        return fail();
    }
    if (Refused(Sivo_StartUnitAt(ctx_, tick, voice.circuit), where, "cannot start a voice", error)) return fail();
    return number;
}

bool Voices::Release(int32_t number, int32_t tick, PatchError &error, bool quickly) {
    Voice &voice = voices_[number];
    const InstrumentDesc &desc = patch_.instruments[voice.instrument];
    if (!voice.inUse) return true;
    int32_t releaseTicks = quickly ? static_cast<int32_t>(std::ceil(kQuickRelease * patch_.engine.frameRate / kFramesPerTick))
                                   : desc.ReleaseTicks(patch_.engine.frameRate);
    // A voice already released is released again only to end sooner.
    if (voice.stopTick >= 0 && (!quickly || voice.stopTick <= tick + releaseTicks)) return true;
    if (voice.envelopeUnit > 0) {
        // Emptying the queue first makes the release start from the level
        // the envelope has reached, whether or not its decay had ended.
        if (Refused(Sivo_ClearDataQueueAt(ctx_, tick, voice.envelopeUnit, SIVO_PORT_QUEUE), desc.where,
                    "cannot release a voice", error) ||
            Refused(Sivo_QueueDataAt(ctx_, tick, voice.envelopeUnit, SIVO_PORT_QUEUE, mixes_[voice.instrument].envelope,
                                     quickly ? kQuickReleaseFrame : kReleaseFrame, 1, 0),
                    desc.where, "cannot release a voice", error)) {
            return false;
        }
    }
    if (voice.envelopeUnit <= 0) releaseTicks = 0;
    voice.stopTick = tick + releaseTicks;
    return !Refused(Sivo_StopUnitAt(ctx_, voice.stopTick, voice.circuit), desc.where, "cannot stop a voice", error);
}

bool Voices::SetPort(int32_t number, const PortRef &port, double value, int32_t tick, PatchError &error) {
    Voice &voice = voices_[number];
    auto unit = voice.byName.find(port.unit);
    if (!voice.inUse || unit == voice.byName.end()) return true;
    return !Refused(Sivo_SetPortAt(ctx_, tick, unit->second, PortIDByName(port.port), port.part, value), port.where,
                    "cannot set " + PortText(port), error);
}

bool Voices::SetPitch(int32_t number, double frequency, int32_t tick, PatchError &error) {
    if (!voices_[number].inUse) return true;
    for (const PortRef &pitch : patch_.instruments[voices_[number].instrument].pitch) {
        if (!SetPort(number, pitch, frequency, tick, error)) return false;
    }
    return true;
}

bool Voices::DeleteVoice(Voice &voice, PatchError &error) {
    bool ok = true;
    if (voice.circuit > 0) ok = !Refused(Sivo_Delete(ctx_, voice.circuit), Location{}, "cannot delete a voice", error);
    for (int32_t token : voice.units) {
        ok = !Refused(Sivo_Delete(ctx_, token), Location{}, "cannot delete a voice", error) && ok;
    }
    voice = Voice{};
    live_--;
    return ok;
}

bool Voices::Collect(int32_t tick, PatchError &error) {
    for (size_t number = 0; number < voices_.size(); number++) {
        Voice &voice = voices_[number];
        if (!voice.inUse || voice.stopTick < 0 || voice.stopTick >= tick) continue;
        if (!DeleteVoice(voice, error)) return false;
        free_.push_back(static_cast<int32_t>(number));
    }
    return true;
}

void Voices::Nudge() {
    for (size_t i = 0; i < mixes_.size(); i++) {
        if (!mixes_[i].busReaders.empty()) {
            Sivo_SetPort(ctx_, mixes_[i].busReaders[0], SIVO_PORT_AMPLITUDE, 0, patch_.instruments[i].gain);
            return;
        }
    }
}

int32_t Voices::Sounding(int32_t tick) const {
    int32_t count = 0;
    for (const Voice &voice : voices_) count += voice.inUse && (voice.stopTick < 0 || voice.stopTick >= tick);
    return count;
}

bool NotePlayer::Advance(int32_t base, int64_t until, int32_t now, PatchError &error) {
    auto later = [](const std::pair<int32_t, int32_t> &a, const std::pair<int32_t, int32_t> &b) { return a.first > b.first; };
    if (!voices_.Collect(now, error)) return false;
    for (;;) {
        bool startNext = nextNote_ < patch_.notes.size() && patch_.notes[nextNote_].tick < until;
        bool releaseNext = !releases_.empty() && releases_.front().first < until;
        if (!startNext && !releaseNext) return true;
        // A release before a start at the same tick, so a voice ends before
        // the next note's voice begins.
        if (releaseNext && (!startNext || releases_.front().first <= patch_.notes[nextNote_].tick)) {
            std::pop_heap(releases_.begin(), releases_.end(), later);
            auto [end, voice] = releases_.back();
            releases_.pop_back();
            if (!voices_.Release(voice, base + end, error)) return false;
            continue;
        }
        const NoteDesc &note = patch_.notes[nextNote_++];
        int32_t voice = voices_.Start(note.instrument, note.frequency, note.velocity, note.params, base + note.tick,
                                      note.where, error);
        if (voice < 0) return false;
        releases_.push_back({note.endTick, voice});
        std::push_heap(releases_.begin(), releases_.end(), later);
    }
}

int64_t NotePlayer::NextTick() const {
    int64_t next = -1;
    if (nextNote_ < patch_.notes.size()) next = patch_.notes[nextNote_].tick;
    if (!releases_.empty() && (next < 0 || releases_.front().first < next)) next = releases_.front().first;
    return next;
}

}  // namespace sivo_tool
