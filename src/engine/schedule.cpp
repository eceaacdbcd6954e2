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
//  - are neither of them a unit that writes data or a bus other units read
//    (sample recorders, bus writers and readers), a fence nothing moves
//    past.
// The schedule is an order that keeps every such pair as the run order has
// it, so each unit reads the very values it would have read.
//
// Among those orders it prefers one that places ready units of one type up
// to eight at a time (the width of a group of voices), the type being that
// of the earliest ready unit in run order, and each output unit (ChannelOut,
// LineOut) as soon as it may run, right after the source it plays, where
// the group functions look for it. Voices started unit by unit (saw,
// filter, envelope, product, output; saw, ...) come out stage by stage,
// eight voices a stage; voices whose sources all started before their
// outputs come out source, output, source, output, as if started that way.
//
// A patch with more connections than the room kept for them, or none of
// the above freedom, runs in its run order.
#include "engine/schedule.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "units/unit_types.h"

namespace {

constexpr int32_t kPlaceAtOnce = 8;

// Appends `unit` to the run order; a circuit is appended as its members in
// their order, which is how a circuit runs them (circuits nest at most
// kMaxCircuitDepth deep).
void AppendOpened(SivoContext *ctx, Unit *unit, int32_t &count) {
    if (!unit->svu_IsCircuit) {
        if (count < kMaxThings) {
            ctx->runOrder[count++] = unit;
        }
        return;
    }
    DLL_Node *head = &reinterpret_cast<Circuit *>(unit)->svu_Subunits;
    for (DLL_Node *node = head->next; node != head; node = node->next) {
        AppendOpened(ctx, reinterpret_cast<Unit *>(node), count);
    }
}

// The index in the run order of the unit whose record holds `values`, or -1
// (a unit that does not run, whose outputs no block changes).
int32_t ProducerOf(const RunSchedule &s, int32_t count, const float *values) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(values);
    int32_t low = 0;
    int32_t high = count;
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        if (s.byAddress[middle].start <= address) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (low == 0 || address >= s.byAddress[low - 1].end) {
        return -1;
    }
    return s.byAddress[low - 1].index;
}

class Scheduler {
public:
    explicit Scheduler(SivoContext *ctx) : s_(ctx->schedule), order_(ctx->runOrder), count_(ctx->runOrderCount) {}

    void Take() {
        s_.count = count_;
        if (!BuildEdges()) {
            std::memcpy(s_.order, order_, static_cast<size_t>(count_) * sizeof(order_[0]));
            return;
        }
        placedCount_ = 0;
        int32_t start = 0;
        while (start < count_) {
            int32_t end = start + 1;
            while (end < count_ && s_.fence[end] == start) {
                end++;
            }
            PlaceStretch(start, end);
            start = end;
        }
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
        for (int32_t i = 0; i < count_; i++) {
            const uintptr_t start = reinterpret_cast<uintptr_t>(order_[i]);
            s_.byAddress[i] = {start, start + order_[i]->svu_Info->instanceSize, i};
        }
        std::sort(s_.byAddress, s_.byAddress + count_,
                  [](const RunSchedule::Span &a, const RunSchedule::Span &b) { return a.start < b.start; });
        int32_t stretch = 0;
        for (int32_t i = 0; i < count_; i++) {
            if (SharingAt(i) & kSharesData) {
                s_.fence[i] = i;
                stretch = i + 1;
            } else {
                s_.fence[i] = stretch;
            }
        }
        edgeCount_ = 0;
        int32_t lastOutput = -1;
        int32_t lastRandom = -1;
        for (int32_t i = 0; i < count_; i++) {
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
                if (port.kind != kKindInput) {
                    continue;
                }
                for (int32_t part = 0; part < port.numParts; part++) {
                    const InputPart *input = SivoS_GetInput(unit, &port, part);
                    const float *values = InputValues(*input);
                    if (values == input->ownValues) {
                        continue;
                    }
                    const int32_t j = ProducerOf(s_, count_, values);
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
        std::memset(s_.firstEdge, 0, static_cast<size_t>(count_ + 1) * sizeof(s_.firstEdge[0]));
        std::memset(s_.pending, 0, static_cast<size_t>(count_) * sizeof(s_.pending[0]));
        for (int32_t e = 0; e < edgeCount_; e++) {
            s_.firstEdge[s_.edgeFrom[e] + 1]++;
            s_.pending[s_.edgeTo[e]]++;
        }
        for (int32_t i = 0; i < count_; i++) {
            s_.firstEdge[i + 1] += s_.firstEdge[i];
            s_.stack[i] = s_.firstEdge[i];
        }
        for (int32_t e = 0; e < edgeCount_; e++) {
            s_.edges[s_.stack[s_.edgeFrom[e]]++] = s_.edgeTo[e];
        }
        return true;
    }

    void MakeReady(int32_t i) {
        s_.heap[heapSize_++] = i;
        std::push_heap(s_.heap, s_.heap + heapSize_, std::greater<int32_t>());
        const int32_t slot = SlotAt(i);
        s_.nextReady[i] = -1;
        if (s_.typeTail[slot] < 0) {
            s_.typeHead[slot] = i;
        } else {
            s_.nextReady[s_.typeTail[slot]] = i;
        }
        s_.typeTail[slot] = i;
    }

    // The earliest ready unit not yet placed (there is one while units are left).
    int32_t EarliestReady() {
        for (;;) {
            const int32_t i = s_.heap[0];
            if (!s_.placed[i]) {
                return i;
            }
            std::pop_heap(s_.heap, s_.heap + heapSize_, std::greater<int32_t>());
            heapSize_--;
        }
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

    // Places unit `i`, then every output unit that this lets run.
    void Place(int32_t i) {
        int32_t top = 0;
        s_.stack[top++] = i;
        while (top > 0) {
            const int32_t u = s_.stack[--top];
            s_.order[placedCount_++] = order_[u];
            s_.placed[u] = 1;
            for (int32_t e = s_.firstEdge[u]; e < s_.firstEdge[u + 1]; e++) {
                const int32_t w = s_.edges[e];
                if (--s_.pending[w] == 0) {
                    if (SharingAt(w) & kSharesOutputFrame) {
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
            s_.order[placedCount_++] = order_[start];
            return;
        }
        for (int32_t i = start; i < end; i++) {
            s_.typeHead[SlotAt(i)] = -1;
            s_.typeTail[SlotAt(i)] = -1;
            s_.placed[i] = 0;
        }
        heapSize_ = 0;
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
    const int32_t count_;
    int32_t edgeCount_ = 0;
    int32_t heapSize_ = 0;
    int32_t placedCount_ = 0;
};

}  // namespace

void SivoB_TakeRunOrder(SivoContext *ctx) {
    if (ctx->runOrderChanges == ctx->runListChanges) {
        return;
    }
    int32_t count = 0;
    for (int32_t p = kNumPriorities - 1; p >= 0; p--) {
        DLL_Node *head = &ctx->audioUnits[p];
        for (DLL_Node *node = head->next; node != head; node = node->next) {
            AppendOpened(ctx, reinterpret_cast<Unit *>(node), count);
        }
    }
    ctx->runOrderCount = count;
    ctx->runOrderChanges = ctx->runListChanges;
    ctx->schedule.valid = false;
}

const RunSchedule &SivoB_CurrentSchedule(SivoContext *ctx) {
    RunSchedule &s = ctx->schedule;
    const uint32_t connections = ctx->connectionsMade.load(std::memory_order_acquire);
    if (!s.valid || s.connectionsSeen != connections) {
        // The count is read before the connections are, so a connection made
        // while they are read brings the schedule back here next block.
        s.connectionsSeen = connections;
        s.valid = true;
        Scheduler(ctx).Take();
        std::memset(ctx->runOrderNotes, 0, static_cast<size_t>(s.count) * sizeof(ctx->runOrderNotes[0]));
    }
    return s;
}
