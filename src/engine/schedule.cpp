// The run order and its schedule.
//
// A block runs its units one after the other, each reading the outputs its
// inputs are connected to and writing its own outputs and state. Running
// them in another order gives exactly the same bits when every two units
// whose relative order changes
//  - do not read each other's outputs: a reader placed after the unit it
//    reads sees this block's values and one placed before it the last
//    block's, so a connection, feedback included, pins the order of its two
//    ends;
//  - do not both add into one shared sum (the device's output frames: float
//    addition is not associative, so the sums into them keep their order)
//    nor both step the context's random generator (each noise unit draws
//    the values its turn gives it);
//  - do not both add into or empty the accumulator of one bus (bus writers
//    and the reader of that bus);
//  - are neither of them a unit that writes data other units read (sample
//    recorders, and any unit of a type not registered here), a fence
//    nothing moves past.
// The schedule is an order that keeps every such pair as the run order has
// it, so each unit reads the very values it would have read.
//
// Among those orders it prefers one that places ready units of one type up
// to eight at a time (the width of a group of voices), the type being that
// of the earliest ready unit in run order; and an output unit (ChannelOut,
// LineOut) that an oscillator lets run right after it, where the
// oscillators' group functions look for it. Voices started unit by unit (saw,
// filter, envelope, product, output; saw, ...) come out stage by stage,
// eight voices a stage; oscillators that all started before their outputs
// come out oscillator, output, oscillator, output, as if started that way.
//
// A patch with more connections or buses than the room kept for them runs
// in its run order.
//
// Working the schedule out costs a few hundred instructions a unit, as much
// as a tick of a light unit, and notes start and stop units nearly every
// tick. So a change of the run order only brings the schedule up to date:
// the units that left are taken out, and the units added since it was last
// worked out in full, the ones that came among them, are worked out again
// among themselves at its end, which keeps every pair in an allowed order
// (see UpdateSchedule). It is worked out in full again once the run order
// has stood still for two ticks, once enough units were added at its end,
// and after a connection between two units that may run.
//
// The front connects units while blocks run. A connection made during a
// block is seen, as in the run order, by the units that read their inputs
// after it, and by the schedule from the next block on; in that one block a
// unit the schedule placed before the unit it now reads hears that unit's
// previous block, as if the connection had been made a block later.
#include "engine/schedule.h"

#include <algorithm>
#include <cstring>

#include "units/unit_types.h"

namespace {

constexpr int32_t kPlaceAtOnce = 8;
// Blocks the run order stands still before a schedule with units added at
// its end is worked out in full.
constexpr int32_t kQuietBlocks = 2 * kBlocksPerTick;
// Units added at the end that call for working it out in full at once:
// this many, or a quarter of the schedule if that is more.
constexpr int32_t kAppendedAtMost = 32;
// The most units of a tail worked out again on each change: a longer tail
// joins the body as it stands, so that bringing the schedule up to date
// stays cheap in a large patch (a tail of 128 holds 32 notes of four units).
constexpr int32_t kTailAtMost = 128;

// Appends `unit` to the run order; a circuit is appended as its members in
// their order, which is how a circuit runs them (circuits nest at most
// kMaxCircuitDepth deep).
void AppendOpened(SivoContext *ctx, Unit *unit, uint16_t serial, int32_t &count) {
    if (!unit->svu_IsCircuit) {
        if (count < kMaxThings) {
            ctx->runOrderSerials[count] = serial;
            ctx->runOrder[count++] = unit;
        }
        return;
    }
    DLL_Node *head = &reinterpret_cast<Circuit *>(unit)->svu_Subunits;
    for (DLL_Node *node = head->next; node != head; node = node->next) {
        AppendOpened(ctx, reinterpret_cast<Unit *>(node), serial, count);
    }
}

// The index in the run order of the unit whose record holds `values`, or -1
// (a unit that does not run, whose outputs no block changes).
int32_t ProducerOf(const RunSchedule &s, int32_t count, const float *values) {
    if (count == 0) {
        return -1;
    }
    // The last record that starts at or before the address, found without
    // branches on the data: the search is as long for every address.
    const uintptr_t address = reinterpret_cast<uintptr_t>(values);
    const RunSchedule::Span *base = s.byAddress;
    int32_t n = count;
    while (n > 1) {
        const int32_t half = n / 2;
        base = base[half].start <= address ? base + half : base;
        n -= half;
    }
    if (address < base->start || address >= base->end) {
        return -1;
    }
    return base->index;
}

// Works out the schedule of the units of the run order from `first` on,
// placing them in the schedule from place `at` on.
class Scheduler {
public:
    Scheduler(SivoContext *ctx, int32_t first, int32_t at)
        : s_(ctx->schedule), order_(ctx->runOrder), first_(first), count_(ctx->runOrderCount), at_(at) {}

    void Take() {
        s_.count = at_ + (count_ - first_);
        if (!BuildEdges()) {
            for (int32_t i = first_; i < count_; i++) {
                const int32_t p = at_ + (i - first_);
                s_.order[p] = order_[i];
                s_.types[p] = order_[i]->svu_Info;
                s_.source[p] = i;
                s_.free[p] = 0;
            }
            return;
        }
        placedCount_ = at_;
        int32_t start = first_;
        while (start < count_) {
            int32_t end = start + 1;
            while (end < count_ && s_.fence[end] == start) {
                end++;
            }
            PlaceStretch(start, end);
            start = end;
        }
        MarkFree();
    }

private:
    // A type of no registered family (a client's own) may touch anything: a fence.
    uint8_t SharingAt(int32_t i) const {
        const UnitInfo *info = order_[i]->svu_Info;
        return info->ordinal == 0 ? uint8_t{kSharesData} : info->sharing;
    }
    int32_t SlotAt(int32_t i) const { return order_[i]->svu_Info->ordinal % kScheduleTypeSlots; }

    bool AddEdge(int32_t a, int32_t b) {
        if (edgeCount_ == kMaxScheduleEdges) {
            return false;
        }
        s_.edgeFrom[edgeCount_] = std::min(a, b);
        s_.edgeTo[edgeCount_] = std::max(a, b);
        edgeCount_++;
        return true;
    }

    // The pairs whose order must stay, as edges from the earlier unit to the
    // later, and the stretches between fences; false when they do not fit.
    bool BuildEdges() {
        const int32_t units = count_ - first_;
        for (int32_t i = first_; i < count_; i++) {
            const uintptr_t start = reinterpret_cast<uintptr_t>(order_[i]);
            s_.byAddress[i - first_] = {start, start + order_[i]->svu_Info->instanceSize, i};
        }
        std::sort(s_.byAddress, s_.byAddress + units,
                  [](const RunSchedule::Span &a, const RunSchedule::Span &b) { return a.start < b.start; });
        int32_t stretch = first_;
        for (int32_t i = first_; i < count_; i++) {
            if (SharingAt(i) & kSharesData) {
                s_.fence[i] = i;
                stretch = i + 1;
            } else {
                s_.fence[i] = stretch;
            }
        }
        edgeCount_ = 0;
        // A new round of the bus slots: the slots of earlier rounds count as
        // free, without clearing them all each time.
        if (++s_.busRound == 0) {
            for (RunSchedule::Bus &bus : s_.buses) {
                bus.round = 0;
            }
            s_.busRound = 1;
        }
        int32_t lastOutput = -1;
        int32_t lastRandom = -1;
        for (int32_t i = first_; i < count_; i++) {
            const uint8_t sharing = SharingAt(i);
            if (sharing & kSharesData) {
                continue;
            }
            if (sharing & kSharesOutputFrame) {
                if (lastOutput >= s_.fence[i] && !AddEdge(lastOutput, i)) {
                    return false;
                }
                lastOutput = i;
            }
            if (sharing & kSharesRandom) {
                if (lastRandom >= s_.fence[i] && !AddEdge(lastRandom, i)) {
                    return false;
                }
                lastRandom = i;
            }
            Unit *unit = order_[i];
            const UnitInfo *info = unit->svu_Info;
            for (uint32_t p = 0; p < info->numPorts; p++) {
                const PortInfo &port = info->ports[p];
                if (port.kind & (kKindBusInput | kKindBusOutput)) {
                    for (int32_t part = 0; part < port.numParts; part++) {
                        if (!ChainOnBus(i, BusOf(unit, port, part))) {
                            return false;
                        }
                    }
                    continue;
                }
                if (port.kind != kKindInput) {
                    continue;
                }
                for (int32_t part = 0; part < port.numParts; part++) {
                    const InputPart *input = SivoS_GetInput(unit, &port, part);
                    const float *values = InputValues(*input);
                    if (values == input->ownValues) {
                        continue;
                    }
                    // A producer before `first` is placed already.
                    const int32_t j = ProducerOf(s_, units, values);
                    if (j < 0 || j == i || s_.fence[j] != s_.fence[i]) {
                        continue;
                    }
                    if (!AddEdge(i, j)) {
                        return false;
                    }
                }
            }
        }
        // The edges by their earlier unit, and each unit's count of earlier
        // units it waits for.
        std::memset(s_.firstEdge + first_, 0, static_cast<size_t>(units + 1) * sizeof(s_.firstEdge[0]));
        std::memset(s_.pending + first_, 0, static_cast<size_t>(units) * sizeof(s_.pending[0]));
        for (int32_t e = 0; e < edgeCount_; e++) {
            s_.firstEdge[s_.edgeFrom[e] + 1]++;
            s_.pending[s_.edgeTo[e]]++;
        }
        for (int32_t i = first_; i < count_; i++) {
            s_.firstEdge[i + 1] += s_.firstEdge[i];
            s_.stack[i] = s_.firstEdge[i];
        }
        for (int32_t e = 0; e < edgeCount_; e++) {
            s_.edges[s_.stack[s_.edgeFrom[e]]++] = s_.edgeTo[e];
        }
        return true;
    }

    // The accumulator a bus port of a unit adds into or empties.
    static const void *BusOf(Unit *unit, const PortInfo &port, int32_t part) {
        if (port.kind == kKindBusOutput) {
            return BusSink(*SivoF_GetBusOutput(unit, &port, part));
        }
        return SivoF_GetBusInput(unit, &port, part)->accumulator;
    }

    // Keeps unit `i` after the unit before it on the same bus; false when
    // there are more buses than slots.
    bool ChainOnBus(int32_t i, const void *key) {
        const uintptr_t hash = reinterpret_cast<uintptr_t>(key) >> 5;
        for (int32_t probe = 0; probe < kScheduleBusSlots; probe++) {
            RunSchedule::Bus &bus = s_.buses[(hash + static_cast<uintptr_t>(probe)) % kScheduleBusSlots];
            if (bus.round != s_.busRound) {
                bus.key = key;
                bus.last = i;
                bus.round = s_.busRound;
                return true;
            }
            if (bus.key == key) {
                const bool kept = bus.last < s_.fence[i] || bus.last == i || AddEdge(bus.last, i);
                bus.last = i;
                return kept;
            }
        }
        return false;
    }

    // Works out `free`: the runs of like units in the schedule (output units
    // between them do not end a run), and every unit a connection, or a
    // shared sum, ties to an earlier unit of its run.
    //
    // Placed after units already in the schedule, the first run may carry
    // on a run of like units placed before; nothing was worked out about
    // those, so that run's units are not free.
    void MarkFree() {
        int32_t *positionOf = s_.pending; /* each run-order index: its place in the schedule */
        int32_t *runOf = s_.stack;        /* each place: the first place of its run, or -1 */
        const UnitInfo *carriedOn = nullptr;
        for (int32_t p = at_ - 1; p >= 0 && carriedOn == nullptr; p--) {
            const UnitInfo *type = s_.types[p];
            if (!(type->sharing & kSharesOutputFrame)) {
                carriedOn = type;
            }
        }
        int32_t runStart = -1;
        const UnitInfo *runType = nullptr;
        for (int32_t p = at_; p < placedCount_; p++) {
            positionOf[s_.source[p]] = p;
            s_.free[p] = 1;
            const UnitInfo *type = s_.types[p];
            if (type->sharing & kSharesOutputFrame) {
                runOf[p] = -1;
                continue;
            }
            if (type != runType) {
                runType = type;
                runStart = p;
            }
            runOf[p] = runStart;
        }
        for (int32_t p = at_; p < placedCount_ && carriedOn != nullptr; p++) {
            const UnitInfo *type = s_.types[p];
            if (type->sharing & kSharesOutputFrame) {
                continue;
            }
            if (type != carriedOn) {
                break;
            }
            s_.free[p] = 0;
        }
        for (int32_t u = first_; u < count_; u++) {
            for (int32_t e = s_.firstEdge[u]; e < s_.firstEdge[u + 1]; e++) {
                const int32_t a = positionOf[u];
                const int32_t b = positionOf[s_.edges[e]];
                if (runOf[a] >= 0 && runOf[a] == runOf[b]) {
                    s_.free[std::max(a, b)] = 0;
                }
            }
        }
    }

    void MakeReady(int32_t i) {
        const int32_t slot = SlotAt(i);
        s_.nextReady[i] = -1;
        if (s_.typeTail[slot] < 0) {
            s_.typeHead[slot] = i;
        } else {
            s_.nextReady[s_.typeTail[slot]] = i;
        }
        s_.typeTail[slot] = i;
    }

    // The earliest unit not yet placed, which is ready: every unit it waits
    // for comes before it in run order, and all of those are placed.
    int32_t EarliestReady() {
        while (s_.placed[earliest_]) {
            earliest_++;
        }
        return earliest_;
    }

    // The ready unit of a type slot that became ready first and is not yet placed, or -1.
    int32_t TakeReady(int32_t slot) {
        while (s_.typeHead[slot] >= 0) {
            const int32_t i = s_.typeHead[slot];
            s_.typeHead[slot] = s_.nextReady[i];
            if (s_.typeHead[slot] < 0) {
                s_.typeTail[slot] = -1;
            }
            if (!s_.placed[i]) {
                return i;
            }
        }
        return -1;
    }

    // Places unit `i`, then, if its type's group takes them, every output
    // unit that this lets run.
    void Place(int32_t i) {
        int32_t top = 0;
        s_.stack[top++] = i;
        while (top > 0) {
            const int32_t u = s_.stack[--top];
            s_.source[placedCount_] = u;
            s_.types[placedCount_] = order_[u]->svu_Info;
            s_.order[placedCount_++] = order_[u];
            s_.placed[u] = 1;
            const bool outputsFollow = order_[u]->svu_Info->groupTakesOutputs != 0;
            for (int32_t e = s_.firstEdge[u]; e < s_.firstEdge[u + 1]; e++) {
                const int32_t w = s_.edges[e];
                if (--s_.pending[w] == 0) {
                    if (outputsFollow && (SharingAt(w) & kSharesOutputFrame)) {
                        s_.stack[top++] = w;
                    } else {
                        MakeReady(w);
                    }
                }
            }
        }
    }

    void PlaceStretch(int32_t start, int32_t end) {
        if (end - start == 1) {
            s_.source[placedCount_] = start;
            s_.types[placedCount_] = order_[start]->svu_Info;
            s_.order[placedCount_++] = order_[start];
            return;
        }
        for (int32_t i = start; i < end; i++) {
            s_.typeHead[SlotAt(i)] = -1;
            s_.typeTail[SlotAt(i)] = -1;
            s_.placed[i] = 0;
        }
        earliest_ = start;
        for (int32_t i = start; i < end; i++) {
            if (s_.pending[i] == 0) {
                MakeReady(i);
            }
        }
        const int32_t goal = placedCount_ + (end - start);
        while (placedCount_ < goal) {
            const int32_t slot = SlotAt(EarliestReady());
            for (int32_t taken = 0; taken < kPlaceAtOnce; taken++) {
                const int32_t i = TakeReady(slot);
                if (i < 0) {
                    break;
                }
                Place(i);
            }
        }
    }

    RunSchedule &s_;
    Unit *const *order_;
    const int32_t first_;
    const int32_t count_;
    const int32_t at_;
    int32_t edgeCount_ = 0;
    int32_t earliest_ = 0;
    int32_t placedCount_ = 0;
};

// Brings the schedule up to date with a new run order without working it
// out again. Walking the old run order beside the new one, each unit that
// stands next in the new one is kept and the others left. The schedule has a
// body, the units placed when it was last worked out in full, and a tail,
// the units added since, which all come after the body's units in run order
// (a unit added in front of a unit of the body makes that unit leave and be
// added again). The units of the body that are kept keep their places; the
// tail is worked out again, among the tail's units alone, with the units
// added: every unit kept has the same order and the same connections in both
// run orders (a connection makes the schedule be worked out in full), and
// every unit of the tail comes after every unit of the body in the new run
// order too, so every pair stays in an allowed order. Working the tail out
// again is what lets units added a few at a time, as notes start, join one
// another in runs of like units; a tail grown long joins the body as it
// stands. False, with nothing changed, when so many units would have been
// added since the schedule was worked out in full that it is worth working
// it out in full now.
bool UpdateSchedule(SivoContext *ctx) {
    RunSchedule &s = ctx->schedule;
    const int32_t count = ctx->runOrderCount;
    int32_t *now = s.pending; /* each old run-order index: its new one, or -1 */
    int32_t j = 0;
    for (int32_t i = 0; i < s.previousCount; i++) {
        // A unit that left may have been freed and its record taken by a
        // unit started since: the run serial tells them apart.
        if (j < count && s.previous[i] == ctx->runOrder[j] && s.previousSerials[i] == ctx->runOrderSerials[j]) {
            now[i] = j++;
        } else {
            now[i] = -1;
        }
    }
    if (s.appended + (count - j) >= std::max(kAppendedAtMost, count / 4)) {
        return false;
    }
    // A unit of the body stays free unless leaving units joins its run to
    // the run of like units before it (a unit of another type that stood
    // between them left); from there on, the joined run's units are not free.
    int32_t kept = 0;
    const UnitInfo *runType = nullptr;
    bool otherLeft = false;
    bool joined = false;
    for (int32_t e = 0; e < s.bodyCount; e++) {
        const UnitInfo *type = s.types[e]; /* the unit itself may be gone */
        const bool output = (type->sharing & kSharesOutputFrame) != 0;
        const int32_t index = now[s.source[e]];
        if (index < 0) {
            otherLeft |= !output && type != runType;
            continue;
        }
        uint8_t free = s.free[e];
        if (!output) {
            joined = type == runType && (joined || otherLeft);
            runType = type;
            otherLeft = false;
            free = joined ? 0 : free;
        }
        s.order[kept] = s.order[e];
        s.types[kept] = type;
        s.source[kept] = index;
        s.free[kept] = free;
        kept++;
    }
    // The body's units kept are the first of the new run order; the tail is
    // the rest of it, worked out among themselves after the body.
    s.bodyCount = kept;
    s.count = kept;
    s.appended += count - j;
    if (kept < count) {
        Scheduler(ctx, kept, kept).Take();
    }
    if (s.count - s.bodyCount >= kTailAtMost) {
        s.bodyCount = s.count;
    }
    return true;
}

// Works the schedule out in full for the current run order and connections.
void TakeSchedule(SivoContext *ctx) {
    RunSchedule &s = ctx->schedule;
    // The count is read before the connections are, so a connection made
    // while they are read brings the schedule back here next block.
    s.connectionsSeen = ctx->connectionsMade.load(std::memory_order_acquire);
    s.valid = true;
    s.appended = 0;
    Scheduler(ctx, 0, 0).Take();
    s.bodyCount = s.count;
}

}  // namespace

void SivoB_TakeRunOrder(SivoContext *ctx) {
    if (ctx->runOrderChanges == ctx->runListChanges) {
        return;
    }
    int32_t count = 0;
    for (int32_t p = kNumPriorities - 1; p >= 0; p--) {
        DLL_Node *head = &ctx->audioUnits[p];
        for (DLL_Node *node = head->next; node != head; node = node->next) {
            Unit *unit = reinterpret_cast<Unit *>(node);
            AppendOpened(ctx, unit, unit->svu_RunSerial, count);
        }
    }
    ctx->runOrderCount = count;
    ctx->runOrderChanges = ctx->runListChanges;
}

const RunSchedule &SivoB_CurrentSchedule(SivoContext *ctx) {
    RunSchedule &s = ctx->schedule;
    bool changed = false;
    if (!s.valid || s.connectionsSeen != ctx->connectionsMade.load(std::memory_order_acquire)) {
        TakeSchedule(ctx);
        changed = true;
    } else if (s.runOrderSeen != ctx->runOrderChanges) {
        if (!UpdateSchedule(ctx)) {
            TakeSchedule(ctx);
        }
        changed = true;
    } else if (s.appended > 0 && ++s.quietBlocks >= kQuietBlocks) {
        TakeSchedule(ctx);
        changed = true;
    }
    if (changed) {
        if (s.runOrderSeen != ctx->runOrderChanges) {
            s.quietBlocks = 0;
        }
        s.runOrderSeen = ctx->runOrderChanges;
        s.previousCount = ctx->runOrderCount;
        std::memcpy(s.previous, ctx->runOrder, static_cast<size_t>(s.previousCount) * sizeof(s.previous[0]));
        std::memcpy(s.previousSerials, ctx->runOrderSerials,
                    static_cast<size_t>(s.previousCount) * sizeof(s.previousSerials[0]));
        std::memset(ctx->runOrderNotes, 0, static_cast<size_t>(s.count) * sizeof(ctx->runOrderNotes[0]));
    }
    return s;
}
