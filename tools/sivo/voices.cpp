/*
 * Plays the notes of a patch on the sound engine, giving each note its own voice: a fresh copy of
 * its instrument's units, wired and ordered into one circuit that feeds the instrument's shared
 * mix over a bus. Prepare must run first. For each instrument it builds the mix, a bus reader per
 * output part scaled by gain and pan into channel outputs, and a plan that turns unit and port
 * names into indices and port identifiers once, so Start only makes engine calls. Start takes a
 * free voice number or a new one; Release schedules the envelope's release and the circuit's stop;
 * Collect deletes voices whose stop has passed and returns their numbers for reuse. NotePlayer
 * walks the patch's notes and a heap of pending note ends in tick order, starting and releasing
 * voices through Voices.
 */
#include "voices.h"

#include <sivo/sivo_units.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <type_traits>

#include "unit_catalog.h"

namespace sivo_tool {

namespace {

// Priority given to each voice's circuit; every unit of an instrument's mix gets kMixPriority
// instead.
constexpr int32_t kVoicePriority = 1;
constexpr int32_t kMixPriority = 0;

// The envelope's frames: the attack rises to 1, the decay falls to the
// sustain level, where the level then stays; the release, queued alone,
// falls from wherever the level is to 0.
constexpr uint32_t kAttackDecayFrames = 2;
// Index of the release frame in the envelope data PrepareMix writes; the quick release frame
// follows it.
constexpr uint32_t kReleaseFrame = 2;
// A voice taken for a new note fades out this fast instead of being cut.
constexpr uint32_t kQuickReleaseFrame = 3;
// Length of the quick-release frame, written beside the shape's attack, decay and release; Release
// turns it into ticks by treating it as seconds times the frame rate.
constexpr double kQuickRelease = 0.005;

// The level of output channel `channel` for output part `part` of an
// instrument: a mono voice reaches every channel, a stereo one its left and
// right; pan takes level from the far side only, so the centre keeps both
// at full level.
double ChannelLevel(const InstrumentDesc &instrument, int32_t part, int32_t channel, int32_t channels) {
    int32_t parts = static_cast<int32_t>(instrument.outputs.size());
    if (channels == 1) return 1.0;
    // A stereo instrument sends part 0 only to channel 0 and part 1 only to channel 1, whatever
    // the channel count; the lines below then apply pan to that channel.
    if (parts == 2 && channel > 1) return 0.0;
    if (parts == 2 && part != channel) return 0.0;
    // A mono part with more than two channels reaches every channel at full level, so pan has no
    // effect there.
    if (channels != 2 && parts == 1) return 1.0;
    // Example: pan 0.25 gives channel 0 the level 0.75 and channel 1 min(1, 1.25) = 1; pan 0
    // leaves both at 1, which PrepareMix wires without a Multiply unit.
    if (channel == 0) return std::min(1.0, 1.0 - instrument.pan);
    if (channel == 1) return std::min(1.0, 1.0 + instrument.pan);
    return 0.0;
}

// The name a voice's envelope unit goes by; no unit of an instrument can
// have it.
const char *const kEnvelopeName = " envelope";

// True, with `error` set, when the engine refused a call. `what` says what
// was refused: a text, or a function that makes it, called only on refusal
// so that a call that succeeds builds no string.
template <typename What>
bool Refused(int32_t result, const Location &where, const What &what, PatchError &error) {
    // Any negative result counts as a refusal; zero and positive results, such as new tokens,
    // pass.
    if (result >= 0) [[likely]] return false;
    // Both branches overwrite error, so after several refusals the caller sees the latest one.
    if constexpr (std::is_invocable_v<const What &>) {
        error = PatchError{where, std::string(what()) + ": " + EngineText(result)};
    } else {
        error = PatchError{where, std::string(what) + ": " + EngineText(result)};
    }
    return true;
}

}  // namespace

// Makes no engine calls; Prepare must run before any voice is started.
Voices::Voices(SivoContext *ctx, const PatchDesc &patch, const BuiltPatch &built)
    : ctx_(ctx), patch_(patch), built_(built) {}

// Builds an instrument's shared mix: the envelope data its voices queue, then for each output part
// a bus reader scaled by the gain, and for each channel with a nonzero level an optional Multiply
// by that level and a channel output. Units are collected in started and started only after all
// are made and connected; the first refusal returns false at once.
bool Voices::PrepareMix(const InstrumentDesc &instrument, Mix &mix, PatchError &error) {
    const Location &where = instrument.where;
    if (instrument.envelope) {
        const EnvelopeShape &shape = *instrument.envelope;
        // Four frames, each a length followed by the level it ends at: attack to 1, decay to
        // sustain, release to 0, quick release to 0; frames 0 and 1 are queued at a note's start,
        // frame 2 or 3 at its end.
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
    // Makes one mix unit with kMixPriority and records it for starting later; a negative token is
    // passed back for Refused to report.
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
            // Channels this part does not reach get no units at all.
            if (level == 0.0) continue;
            int32_t source = reader;
            // A Multiply is placed only for a partial level; at level 1 the reader connects
            // straight to the channel output.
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
            // The channel index is given as the output unit's creation parameter, so each one
            // writes its own channel.
            int32_t out = unit(SIVO_UNIT_CHANNEL_OUT, channel);
            if (Refused(out, where, "cannot create the output of instrument \"" + instrument.name + "\"", error) ||
                Refused(Sivo_ConnectUnits(ctx_, source, SIVO_PORT_OUTPUT, 0, out, SIVO_PORT_INPUT, 0), where,
                        "cannot connect the output", error)) {
                return false;
            }
        }
    }
    // Started in creation order, only once the whole mix is wired.
    for (int32_t token : started) {
        if (Refused(Sivo_StartUnit(ctx_, token), where, "cannot start the mixer", error)) return false;
    }
    return true;
}

// Prepares each instrument in patch order and stops at the first refusal, leaving error set;
// afterwards mixes_ and plans_ are indexed by instrument number.
bool Voices::Prepare(PatchError &error) {
    mixes_.resize(patch_.instruments.size());
    plans_.resize(patch_.instruments.size());
    for (size_t i = 0; i < patch_.instruments.size(); i++) {
        if (!PrepareMix(patch_.instruments[i], mixes_[i], error) ||
            !PreparePlan(patch_.instruments[i], plans_[i], error)) {
            return false;
        }
    }
    return true;
}

// Resolves an instrument once into indices and port identifiers that Start uses for every note.
// The indices must match the order Start fills voice.units: the instrument's units 0..unitCount-1,
// the envelope at unitCount, the Add units of each feed in feed order, then one bus writer per
// output part.
bool Voices::PreparePlan(const InstrumentDesc &desc, Plan &plan, PatchError &error) {
    plan = Plan{};
    int32_t unitCount = static_cast<int32_t>(desc.units.size());
    std::map<std::string, int32_t> unitIndex;
    // emplace keeps the first index when two units share a name.
    for (int32_t i = 0; i < unitCount; i++) unitIndex.emplace(desc.units[i].name, i);
    // The envelope takes the index just after the instrument's units, the place Start gives it in
    // voice.units.
    if (desc.envelope) unitIndex.emplace(kEnvelopeName, unitCount);
    auto slotOf = [&](const PortRef &ref) {
        auto found = unitIndex.find(ref.unit);
        // An unknown unit gives index -1; the port name is looked up on its own and gives 0 when
        // unknown.
        return Slot{found == unitIndex.end() ? -1 : found->second, PortIDByName(ref.port), ref.part};
    };
    // Every port a voice is made with must belong to the instrument.
    auto resolved = [&](const PortRef &ref, Slot &slot) {
        slot = slotOf(ref);
        if (slot.unit >= 0) return true;
        error = PatchError{ref.where, "unknown unit \"" + ref.unit + "\" in instrument \"" + desc.name + "\""};
        return false;
    };

    for (const UnitDesc &unit : desc.units) {
        // Port identifiers are kept parallel to unit.signalTypes and unit.values, so Start indexes
        // both lists with the same k.
        std::vector<uint32_t> &types = plan.signalTypePorts.emplace_back();
        for (const PortSignalType &type : unit.signalTypes) types.push_back(PortIDByName(type.port));
        std::vector<uint32_t> &values = plan.valuePorts.emplace_back();
        for (const PortValue &value : unit.values) values.push_back(PortIDByName(value.port));
    }

    // A copy, so the envelope's output can be added as one more source of the port it drives.
    std::vector<ConnectionDesc> connections = desc.connections;
    if (desc.envelope) {
        connections.push_back(ConnectionDesc{PortRef{kEnvelopeName, "output", 0, desc.envelope->where},
                                             desc.envelope->port, desc.envelope->where});
    }
    // The Add units of a feed are made after the instrument's units and the
    // envelope, one fewer than its sources, and run just before the unit
    // they feed.
    int32_t next = unitCount + (desc.envelope ? 1 : 0);
    // Example: three units and an envelope, with one feed of three sources into unit 2: next
    // starts at 4, its Adds get 4 and 5, the order becomes 0, 1, 4, 5, 2, then the bus writer at
    // 6, and unitCount is 7.
    std::vector<std::vector<int32_t>> adds(desc.units.size());
    for (InputFeed &feed : FeedsOf(connections, desc.units)) {
        FeedPlan &feedPlan = plan.feeds.emplace_back();
        if (!resolved(feed.to, feedPlan.to)) return false;
        for (const PortRef &from : feed.from) {
            if (!resolved(from, feedPlan.from.emplace_back())) return false;
        }
        for (size_t k = 1; k < feed.from.size(); k++) {
            // Only targets among the instrument's units get their Adds listed before them; next
            // advances for each Add either way, keeping indices in step with ConnectFeed.
            if (feedPlan.to.unit < unitCount) adds[static_cast<size_t>(feedPlan.to.unit)].push_back(next);
            next++;
        }
        // The feed's port references are kept for ConnectFeed's messages and place in the patch.
        feedPlan.feed = std::move(feed);
    }
    for (int32_t i = 0; i < unitCount; i++) {
        const std::vector<int32_t> &before = adds[static_cast<size_t>(i)];
        plan.order.insert(plan.order.end(), before.begin(), before.end());
        plan.order.push_back(i);
    }
    for (const PortRef &output : desc.outputs) {
        if (!resolved(output, plan.outputs.emplace_back())) return false;
        // Each output part adds one bus writer, run after every unit of the instrument.
        plan.order.push_back(next++);
    }
    // The number of tokens a voice will hold, used to reserve voice.units.
    plan.unitCount = static_cast<size_t>(next);

    for (const PortRef &pitch : desc.pitch) {
        if (!resolved(pitch, plan.pitch.emplace_back())) return false;
    }
    if (desc.velocity && !resolved(*desc.velocity, plan.velocity)) return false;
    for (const auto &param : desc.params) {
        if (!resolved(param.second, plan.params.emplace_back())) return false;
    }
    // Controls are set while playing, on the voices that have their unit.
    for (const InstrumentDesc::Control &control : desc.controls) plan.controls.push_back(slotOf(control.port));
    // The release length in ticks, computed once from the engine's frame rate.
    plan.releaseTicks = desc.ReleaseTicks(patch_.engine.frameRate);
    return true;
}

// Creates one unit of a voice and appends its token, so each token's index in voice.units is its
// place in creation order; returns -1 with error set on refusal.
int32_t Voices::NewUnit(uint32_t typeID, int32_t parameter, Voice &voice, const Location &where, PatchError &error) {
    int32_t token = Sivo_CreateUnit(ctx_, typeID, 0, parameter);
    if (Refused(token, where, "cannot create a voice", error)) return -1;
    voice.units.push_back(token);
    return token;
}

// The engine calls of ConnectFeed in the builder, made from the plan: one
// connection for a single source, else a chain of Add units that the voice
// owns, (a + b) + c ..., so that the input reads the sum in the order written.
bool Voices::ConnectFeed(const FeedPlan &plan, Voice &voice, PatchError &error) {
    // Example with sources a, b, c: the first Add takes a on operand A and b on B, the second
    // takes the first Add's output on A and c on B, and the target reads the second Add's output.
    const InputFeed &feed = plan.feed;
    auto tokenOf = [&](const Slot &slot) { return voice.units[static_cast<size_t>(slot.unit)]; };
    auto connect = [&](int32_t fromToken, uint32_t fromPort, int32_t fromPart, int32_t toToken, uint32_t toPort,
                       int32_t toPart, const auto &what) {
        int32_t result = Sivo_ConnectUnits(ctx_, fromToken, fromPort, fromPart, toToken, toPort, toPart);
        return !Refused(result, feed.where, what, error);
    };
    auto sourceText = [&](size_t i) {
        // The message function holds only the feed and the index, and is run only if the
        // connection is refused.
        return [&feed, i]() { return "cannot connect " + PortText(feed.from[i]) + " to " + PortText(feed.to); };
    };
    const Slot &to = plan.to;
    int32_t target = tokenOf(to);
    if (plan.from.size() == 1) {
        const Slot &from = plan.from[0];
        return connect(tokenOf(from), from.port, from.part, target, to.port, to.part, sourceText(0));
    }
    // Holds the last Add made; with two or more sources the loop sets it at least once.
    int32_t previous = 0;
    for (size_t i = 1; i < plan.from.size(); i++) {
        int32_t add = Sivo_CreateUnit(ctx_, SIVO_UNIT_ADD, 0, 0);
        if (Refused(add, feed.where, [&] { return "cannot create the mixing for " + PortText(feed.to); }, error)) {
            return false;
        }
        // Appended in the order PreparePlan numbered the Adds, so later slot indices still name
        // the right tokens.
        voice.units.push_back(add);
        const Slot &first = plan.from[0];
        const Slot &next = plan.from[i];
        bool firstIn = i == 1 ? connect(tokenOf(first), first.port, first.part, add, SIVO_PORT_OPERAND_A, 0, sourceText(0))
                              : connect(previous, SIVO_PORT_OUTPUT, 0, add, SIVO_PORT_OPERAND_A, 0,
                                        [&] { return "cannot mix into " + PortText(feed.to); });
        if (!firstIn || !connect(tokenOf(next), next.port, next.part, add, SIVO_PORT_OPERAND_B, 0, sourceText(i))) {
            return false;
        }
        previous = add;
    }
    return connect(previous, SIVO_PORT_OUTPUT, 0, target, to.port, to.part,
                   [&] { return "cannot connect the sum of its sources to " + PortText(feed.to); });
}

// Builds and schedules one note's voice and returns its number, or -1 with error set. On any
// refusal fail() deletes what was made, keeps the first error and returns the number to free_.
int32_t Voices::Start(int32_t instrument, double frequency, double velocity, const std::vector<NoteParam> &params,
                      int32_t tick, const Location &where, PatchError &error) {
    const InstrumentDesc &desc = patch_.instruments[instrument];
    const Plan &plan = plans_[instrument];
    const Mix &mix = mixes_[instrument];
    int32_t number = 0;
    // Freed numbers are reused last in, first out before the list grows.
    if (!free_.empty()) {
        number = free_.back();
        free_.pop_back();
    } else {
        number = static_cast<int32_t>(voices_.size());
        voices_.emplace_back();
    }
    // Taken after emplace_back, which may move the elements, so the reference stays valid for the
    // rest of the call.
    Voice &voice = voices_[number];
    // The list of units keeps its room from the voice's last note.
    voice.units.clear();
    voice.units.reserve(plan.unitCount);
    voice.inUse = true;
    voice.instrument = instrument;
    voice.circuit = 0;
    voice.envelopeUnit = 0;
    voice.stopTick = -1;
    // Counted before anything is built because fail() goes through DeleteVoice, which counts it
    // down again.
    live_++;
    auto fail = [&]() {
        // A separate error, so a refusal during cleanup does not replace the one being reported.
        PatchError ignored;
        DeleteVoice(voice, ignored);
        free_.push_back(number);
        return -1;
    };
    // Used only for slots whose tokens already exist: feeds, outputs and note values are set after
    // every unit they name is made.
    auto tokenOf = [&](const Slot &slot) { return voice.units[static_cast<size_t>(slot.unit)]; };

    for (size_t i = 0; i < desc.units.size(); i++) {
        const UnitDesc &unit = desc.units[i];
        int32_t token = NewUnit(unit.typeID, unit.parameter, voice, unit.where, error);
        if (token < 0) return fail();
        const std::vector<uint32_t> &typePorts = plan.signalTypePorts[i];
        for (size_t k = 0; k < unit.signalTypes.size(); k++) {
            const PortSignalType &type = unit.signalTypes[k];
            // Signal types are set on each unit before its port values.
            if (Refused(Sivo_SetPortSignalType(ctx_, token, typePorts[k], type.part, type.signalType), type.where,
                        [&] { return "cannot set the signal type of " + unit.name + "." + type.port; }, error)) {
                return fail();
            }
        }
        const std::vector<uint32_t> &valuePorts = plan.valuePorts[i];
        for (size_t k = 0; k < unit.values.size(); k++) {
            const PortValue &value = unit.values[k];
            if (Refused(Sivo_SetPort(ctx_, token, valuePorts[k], value.part, value.value), value.where,
                        [&] { return "cannot set " + unit.name + "." + value.port; }, error)) {
                return fail();
            }
        }
        // Only units that name a table get one bound.
        if (!unit.table.empty() && !BindTable(ctx_, built_, token, unit.table, unit.tableWhere, error)) return fail();
    }

    if (desc.envelope) {
        voice.envelopeUnit = NewUnit(SIVO_UNIT_ENVELOPE_LINEAR, 0, voice, desc.envelope->where, error);
        if (voice.envelopeUnit < 0) return fail();
        // When the instrument routes velocity to a port of its own, the envelope peaks at 1;
        // otherwise the velocity becomes the envelope's level.
        double amplitude = desc.velocity ? 1.0 : velocity;
        if (Refused(Sivo_SetPort(ctx_, voice.envelopeUnit, SIVO_PORT_AMPLITUDE, 0, amplitude), desc.envelope->where,
                    "cannot set the envelope's level", error)) {
            return fail();
        }
    }
    // Feeds are wired only after every unit and the envelope exist, since any of them may be a
    // source or a target.
    for (const FeedPlan &feed : plan.feeds) {
        if (!ConnectFeed(feed, voice, error)) return fail();
    }
    for (size_t part = 0; part < plan.outputs.size(); part++) {
        const PortRef &output = desc.outputs[part];
        const Slot &slot = plan.outputs[part];
        // Each output part gets its own bus writer, joined to the bus reader of the same part in
        // the instrument's mix.
        int32_t writer = NewUnit(SIVO_UNIT_BUS_WRITE, 0, voice, desc.where, error);
        if (writer < 0 ||
            Refused(Sivo_ConnectUnits(ctx_, tokenOf(slot), slot.port, slot.part, writer, SIVO_PORT_INPUT, 0),
                    output.where, [&] { return "cannot connect " + PortText(output) + " to the mix"; }, error) ||
            Refused(Sivo_ConnectUnits(ctx_, writer, SIVO_PORT_BUS_OUTPUT, 0, mix.busReaders[part], SIVO_PORT_BUS_INPUT, 0),
                    output.where, "cannot connect the voice to the mix", error)) {
            return fail();
        }
    }
    // The circuit runs the envelope, then each unit after the mixing of its
    // inputs, then the bus writers.
    order_.clear();
    // order_ is scratch reused between notes; the envelope goes first, outside plan.order, then
    // the planned order of units, Adds and bus writers.
    if (voice.envelopeUnit > 0) order_.push_back(voice.envelopeUnit);
    for (int32_t index : plan.order) order_.push_back(voice.units[static_cast<size_t>(index)]);
    voice.circuit = Sivo_CreateCircuit(ctx_, order_.data(), static_cast<int32_t>(order_.size()), 0);
    if (Refused(voice.circuit, where, "cannot create a voice", error) ||
        Refused(Sivo_SetPriority(ctx_, voice.circuit, kVoicePriority), where, "cannot set a voice's priority", error)) {
        // A refused circuit leaves a negative result; resetting it to 0 keeps DeleteVoice from
        // deleting it.
        if (voice.circuit < 0) voice.circuit = 0;
        return fail();
    }

    // What the note gives its voice.
    for (size_t i = 0; i < plan.pitch.size(); i++) {
        const Slot &slot = plan.pitch[i];
        if (Refused(Sivo_SetPort(ctx_, tokenOf(slot), slot.port, slot.part, frequency), desc.pitch[i].where,
                    [&] { return "cannot set the pitch on " + PortText(desc.pitch[i]); }, error)) {
            return fail();
        }
    }
    if (desc.velocity) {
        const Slot &slot = plan.velocity;
        if (Refused(Sivo_SetPort(ctx_, tokenOf(slot), slot.port, slot.part, velocity), desc.velocity->where,
                    [&] { return "cannot set the velocity on " + PortText(*desc.velocity); }, error)) {
            return fail();
        }
    }
    for (const NoteParam &param : params) {
        // param.param indexes desc.params, which plan.params follows in the same order.
        const Slot &slot = plan.params[static_cast<size_t>(param.param)];
        if (Refused(Sivo_SetPort(ctx_, tokenOf(slot), slot.port, slot.part, param.value), param.where,
                    [&] { return "cannot set " + PortText(desc.params[static_cast<size_t>(param.param)].second); },
                    error)) {
            return fail();
        }
    }
    // The attack and decay frames are queued for the note's tick, before the circuit is started at
    // that same tick.
    if (desc.envelope &&
        Refused(Sivo_QueueDataAt(ctx_, tick, voice.envelopeUnit, SIVO_PORT_QUEUE, mix.envelope, 0, kAttackDecayFrames, 0),
                where, "cannot start the envelope", error)) {
        return fail();
    }
    if (Refused(Sivo_StartUnitAt(ctx_, tick, voice.circuit), where, "cannot start a voice", error)) return fail();
    return number;
}

// Schedules the end of a note: the envelope's release from its current level, then the circuit's
// stop after releaseTicks. With quickly the short release is used instead of the instrument's.
bool Voices::Release(int32_t number, int32_t tick, PatchError &error, bool quickly) {
    Voice &voice = voices_[number];
    if (!voice.inUse) return true;
    const InstrumentDesc &desc = patch_.instruments[voice.instrument];
    // At 48000 frames a second the quick release is 0.005 * 48000 = 240 frames, divided by
    // kFramesPerTick and rounded up so the stop comes no earlier than the fade's end.
    int32_t releaseTicks = quickly ? static_cast<int32_t>(std::ceil(kQuickRelease * patch_.engine.frameRate / kFramesPerTick))
                                   : plans_[voice.instrument].releaseTicks;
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
    // Without an envelope nothing fades, so the circuit stops at the release tick itself.
    if (voice.envelopeUnit <= 0) releaseTicks = 0;
    voice.stopTick = tick + releaseTicks;
    // When a quick release shortens a voice already released, a second, earlier stop is scheduled.
    return !Refused(Sivo_StopUnitAt(ctx_, voice.stopTick, voice.circuit), desc.where, "cannot stop a voice", error);
}

// Sets one port of a voice at a tick; a voice not in use, or a slot whose unit the instrument
// lacks (controls may name one), counts as success.
bool Voices::SetSlot(Voice &voice, const Slot &slot, const PortRef &port, double value, int32_t tick,
                     PatchError &error) {
    if (!voice.inUse || slot.unit < 0) return true;
    return !Refused(Sivo_SetPortAt(ctx_, tick, voice.units[static_cast<size_t>(slot.unit)], slot.port, slot.part, value),
                    port.where, [&] { return "cannot set " + PortText(port); }, error);
}

// Sets the frequency on every pitch port of the voice at tick; the patch's pitch list and the
// plan's slots run in parallel.
bool Voices::SetPitch(int32_t number, double frequency, int32_t tick, PatchError &error) {
    Voice &voice = voices_[number];
    if (!voice.inUse) return true;
    const std::vector<PortRef> &pitch = patch_.instruments[voice.instrument].pitch;
    const std::vector<Slot> &slots = plans_[voice.instrument].pitch;
    for (size_t i = 0; i < slots.size(); i++) {
        if (!SetSlot(voice, slots[i], pitch[i], frequency, tick, error)) return false;
    }
    return true;
}

// control indexes the instrument's controls, which plan.controls follows in the same order.
bool Voices::SetControl(int32_t number, size_t control, double value, int32_t tick, PatchError &error) {
    Voice &voice = voices_[number];
    if (!voice.inUse) return true;
    return SetSlot(voice, plans_[voice.instrument].controls[control],
                   patch_.instruments[voice.instrument].controls[control].port, value, tick, error);
}

// Deletes the circuit, then each unit, carrying on past refusals; the result is false if any was
// refused and error holds the last one. The voice is reset to unused and live_ counted down
// whether or not the deletions succeeded.
bool Voices::DeleteVoice(Voice &voice, PatchError &error) {
    // Deletions have no place in the patch text to point at.
    static const Location nowhere;
    bool ok = true;
    if (voice.circuit > 0) ok = !Refused(Sivo_Delete(ctx_, voice.circuit), nowhere, "cannot delete a voice", error);
    for (int32_t token : voice.units) {
        ok = !Refused(Sivo_Delete(ctx_, token), nowhere, "cannot delete a voice", error) && ok;
    }
    // The list of units keeps its room for the voice's next note.
    voice.units.clear();
    voice.inUse = false;
    voice.instrument = 0;
    voice.circuit = 0;
    voice.envelopeUnit = 0;
    voice.stopTick = -1;
    live_--;
    return ok;
}

// A voice is deleted only once its stop tick is strictly before tick, so one stopping at tick
// still counts in Sounding.
bool Voices::Collect(int32_t tick, PatchError &error) {
    for (size_t number = 0; number < voices_.size(); number++) {
        Voice &voice = voices_[number];
        if (!voice.inUse || voice.stopTick < 0 || voice.stopTick >= tick) continue;
        if (!DeleteVoice(voice, error)) return false;
        free_.push_back(static_cast<int32_t>(number));
    }
    return true;
}

// Writes the first instrument that has a mix back to its own gain, the value PrepareMix already
// set, so no level changes; the result is not checked.
void Voices::Nudge() {
    for (size_t i = 0; i < mixes_.size(); i++) {
        if (!mixes_[i].busReaders.empty()) {
            Sivo_SetPort(ctx_, mixes_[i].busReaders[0], SIVO_PORT_AMPLITUDE, 0, patch_.instruments[i].gain);
            return;
        }
    }
}

// Counts voices in use with no stop scheduled, or whose stop is at or after tick.
int32_t Voices::Sounding(int32_t tick) const {
    int32_t count = 0;
    for (const Voice &voice : voices_) count += voice.inUse && (voice.stopTick < 0 || voice.stopTick >= tick);
    return count;
}

// First deletes voices that have stopped by now, then handles in tick order every note start and
// note end before until. Patch ticks are relative, and base is added when scheduling. Notes are
// taken in list order, and note ends wait in releases_, a heap keyed on end tick.
bool NotePlayer::Advance(int32_t base, int64_t until, int32_t now, PatchError &error) {
    // With this greater-than comparison the std heap functions keep the smallest end tick at the
    // front.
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
        // The note's end is stored without base, which is added when it is released.
        releases_.push_back({note.endTick, voice});
        std::push_heap(releases_.begin(), releases_.end(), later);
    }
}

// The earliest pending tick, without base: the next note's start or the earliest note end,
// whichever comes first; -1 when nothing remains.
int64_t NotePlayer::NextTick() const {
    int64_t next = -1;
    if (nextNote_ < patch_.notes.size()) next = patch_.notes[nextNote_].tick;
    if (!releases_.empty() && (next < 0 || releases_.front().first < next)) next = releases_.front().first;
    return next;
}

}  // namespace sivo_tool
