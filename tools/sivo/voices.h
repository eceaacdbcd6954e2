// Voices: each note of an instrument is a copy of the instrument's units of
// its own, created before its tick, started at its tick, released when the
// note ends, then stopped and deleted once its release has finished, so that
// tokens are recycled and a piece may hold any number of notes. The renderer,
// `sivo play` and live control all play notes through this piece.
//
// Every voice of an instrument adds into the instrument's bus; a small mixer
// per instrument (created once) scales the bus by the instrument's gain and
// pan and adds it into the output channels. Voices run at the default
// priority and the mixers at the lowest, so a voice is heard in the block it
// computes.
#ifndef SIVO_TOOLS_SIVO_VOICES_H
#define SIVO_TOOLS_SIVO_VOICES_H

#include <sivo/sivo.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "patch.h"
#include "patch_builder.h"

namespace sivo_tool {

class Voices {
  public:
    // `patch` and `built` (the patch's data objects) must outlive this.
    Voices(SivoContext *ctx, const PatchDesc &patch, const BuiltPatch &built);

    // Creates the instruments' envelopes and mixers, starts the mixers, and
    // resolves every instrument's unit names, ports and connections once, so
    // that a note's voice is made without looking anything up by name.
    bool Prepare(PatchError &error);

    // Creates a voice of `instrument` playing `frequency` Hz at `velocity`
    // (0 to 1) with `params`, started at engine tick `tick`. Returns its
    // number, or -1 with `error`.
    int32_t Start(int32_t instrument, double frequency, double velocity, const std::vector<NoteParam> &params,
                  int32_t tick, const Location &where, PatchError &error);
    // Begins the release of `voice` at `tick`: its envelope falls from
    // wherever it is, and the voice stops when the release has ended.
    // `quickly` fades it out in a few milliseconds instead, for a voice taken
    // by a new note; it also shortens a release already under way.
    bool Release(int32_t voice, int32_t tick, PatchError &error, bool quickly = false);
    // Sets the pitch ports of `voice` to `frequency` Hz at `tick`.
    bool SetPitch(int32_t voice, double frequency, int32_t tick, PatchError &error);
    // Sets the port of control `control` (an index into the instrument's
    // controls) in `voice` to `value` at `tick`; a control whose port names
    // no unit of the instrument is left alone.
    bool SetControl(int32_t voice, size_t control, double value, int32_t tick, PatchError &error);
    // The instrument of `voice`.
    int32_t InstrumentOf(int32_t voice) const { return voices_[voice].instrument; }
    // Whether `voice` has units and has not been released.
    bool Held(int32_t voice) const { return voices_[voice].inUse && voices_[voice].stopTick < 0; }
    bool InUse(int32_t voice) const { return voices_[voice].inUse; }
    // Deletes the voices that stopped before engine tick `tick`.
    bool Collect(int32_t tick, PatchError &error);

    // The engine hands a deleted thing back for freeing only once something
    // else follows it on its way back; this sends such a thing (a port set
    // that changes nothing), so the last voices deleted are freed in the
    // next tick.
    void Nudge();

    // Voices created and not yet stopped.
    int32_t Sounding(int32_t tick) const;
    // Voices whose units exist.
    int32_t Live() const { return live_; }
    // The tick at which `voice` stops (after Release), or -1.
    int32_t StopTick(int32_t voice) const { return voices_[voice].stopTick; }

  private:
    struct Mix {
        std::vector<int32_t> busReaders;  /* one per output part */
        int32_t envelope = 0;             /* the envelope data: attack, decay, release */
    };
    // A port of a voice: `unit` indexes the voice's units, -1 for a unit the
    // instrument does not have.
    struct Slot {
        int32_t unit = -1;
        uint32_t port = 0;
        int32_t part = 0;
    };
    // The sources of one input part, resolved; `feed` keeps their names for
    // the messages of a refusal.
    struct FeedPlan {
        InputFeed feed;
        Slot to;
        std::vector<Slot> from;
    };
    // An instrument resolved into indices and port identifiers. A voice's
    // units are made in one order: the instrument's units, its envelope
    // unit, the Add units that mix the feeds with several sources, then one
    // bus writer per output part; an index into that list stands for a unit.
    struct Plan {
        std::vector<std::vector<uint32_t>> signalTypePorts;  /* per unit, as its signalTypes */
        std::vector<std::vector<uint32_t>> valuePorts;       /* per unit, as its values */
        std::vector<FeedPlan> feeds;
        std::vector<Slot> outputs;
        std::vector<int32_t> order;  /* the circuit after the envelope: Add units, units and bus writers */
        std::vector<Slot> pitch;
        Slot velocity;
        std::vector<Slot> params;    /* as the instrument's params */
        std::vector<Slot> controls;  /* as the instrument's controls */
        size_t unitCount = 0;
        int32_t releaseTicks = 0;
    };
    struct Voice {
        bool inUse = false;
        int32_t instrument = 0;
        int32_t circuit = 0;
        int32_t envelopeUnit = 0;
        std::vector<int32_t> units;  /* every unit token in the order made, the circuit's members */
        int32_t stopTick = -1;
    };

    bool PrepareMix(const InstrumentDesc &instrument, Mix &mix, PatchError &error);
    bool PreparePlan(const InstrumentDesc &instrument, Plan &plan, PatchError &error);
    int32_t NewUnit(uint32_t typeID, int32_t parameter, Voice &voice, const Location &where, PatchError &error);
    bool ConnectFeed(const FeedPlan &plan, Voice &voice, PatchError &error);
    bool SetSlot(Voice &voice, const Slot &slot, const PortRef &port, double value, int32_t tick, PatchError &error);
    bool DeleteVoice(Voice &voice, PatchError &error);

    SivoContext *ctx_;
    const PatchDesc &patch_;
    const BuiltPatch &built_;
    std::vector<Mix> mixes_;
    std::vector<Plan> plans_;
    std::vector<Voice> voices_;
    std::vector<int32_t> order_;  /* a voice's circuit while it is made */
    std::vector<int32_t> free_;
    int32_t live_ = 0;
};

// Plays the notes of a patch through its voices: ahead of the clock, each
// note is started at its tick and released at its end, and the voices that
// have stopped are deleted.
class NotePlayer {
  public:
    NotePlayer(Voices &voices, const PatchDesc &patch) : voices_(voices), patch_(patch) {}

    // Sends every note that starts, and every release, before patch tick
    // `until`; `base` is the engine tick of patch tick 0, and `now` the
    // engine's tick, before which stopped voices are deleted.
    bool Advance(int32_t base, int64_t until, int32_t now, PatchError &error);
    // The patch tick of the next start or release not yet sent, or -1.
    int64_t NextTick() const;

  private:
    Voices &voices_;
    const PatchDesc &patch_;
    size_t nextNote_ = 0;
    std::vector<std::pair<int32_t, int32_t>> releases_;  /* (end tick, voice): a heap, earliest first */
};

}  // namespace sivo_tool

#endif
