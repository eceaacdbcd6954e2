// The record of one engine instance, the thing header shared by every object a
// client can name, tokens, the object table, the counting allocator and the
// two node pools.
#ifndef SIVO_CORE_CONTEXT_H
#define SIVO_CORE_CONTEXT_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "containers/fifo.h"
#include "containers/lists.h"
#include "sivo/sivo.h"

struct UnitInfo;
struct Unit;

constexpr uint32_t kContextMagic = 0xA358F817u;
constexpr int32_t kMaxThings = 4096;
constexpr int32_t kCommandFifoSize = 1024;
constexpr int32_t kNumBuckets = 256;
constexpr int32_t kFramesPerBlock = 8;
constexpr int32_t kBlocksPerTick = 8;
constexpr int32_t kFramesPerTick = 64;
constexpr int32_t kNumPriorities = 3;

enum ThingKind : uint8_t { kThingUnit = 0, kThingSample = 1, kThingEnvelope = 2, kThingTable = 3 };

// Tick and frame counters wrap: differences and sums are taken modulo 2^32
// and read as signed, so comparisons stay right across the wrap.
inline int32_t TickDifference(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t TickAdd(int32_t a, int32_t n) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(n));
}

// How far from the current tick a client may name a tick. Ticks are compared
// by their wrapped difference, which cannot tell a tick 2^31 ahead from one
// 2^31 behind; the engine accepts only ticks less than 2^30 away in either
// direction (about 18 days at 44100 frames per second), where the order is
// unambiguous, and refuses the rest with -84.
constexpr int32_t kTickHorizon = 1 << 30;
inline bool TickWithinHorizon(int32_t tick, int32_t now) {
    int32_t d = TickDifference(tick, now);
    return d > -kTickHorizon && d < kTickHorizon;
}

// Common header of units, circuits, samples, envelopes and tables.
//
// The reference count has two sides: the front raises the references it hands
// out, the back counts the ones it gives back. Both counters live in one
// 64-bit word so that each side updates its counter and compares it with the
// other's in a single atomic step; the moment at which the releases catch up
// with the references is then seen by exactly one side, which frees the thing.
struct Thing {
    DLL_Node svt_Node;                 /* run list or circuit membership; self-linked otherwise */
    int32_t svt_Token;                 /* 0 once the client deleted the thing */
    std::atomic<uint64_t> svt_Counts;  /* low 32 bits: references (front); high 32 bits: releases (back) */
    uint8_t svt_Type;                  /* ThingKind */
};

inline int32_t ThingReferences(const Thing *thing) {
    return static_cast<int32_t>(thing->svt_Counts.load(std::memory_order_acquire) & 0xFFFFFFFFu);
}
inline int32_t ThingReleases(const Thing *thing) {
    return static_cast<int32_t>(thing->svt_Counts.load(std::memory_order_acquire) >> 32);
}
// Front: one more reference handed to the back or kept by a front link.
inline void SivoF_AddReference(Thing *thing) {
    thing->svt_Counts.fetch_add(1, std::memory_order_acq_rel);
}

// Sample, envelope and table records all keep their data block right after the
// header, so the generic free step can release it.
struct DataThing {
    Thing header;
    void *dataBlock;
};

// One entry of the front-to-back command FIFO.
struct CommandEntry {
    int32_t code;
    void *object;
};

enum CommandCode : int32_t {
    kCommandSchedule = 0,   /* object: event node */
    kCommandRelease = 1,    /* object: thing */
    kCommandCountUnits = 2, /* no object */
    kCommandRetire = 3      /* object: a freed unit record, handed back once no block can still read it */
};

enum ReturnCode : int32_t {
    kReturnBlock = 0,      /* a plain allocator block */
    kReturnEventNode = 1,
    kReturnThing = 2,
    kReturnDataNode = 3
};

struct EventBuffer {
    int32_t nextTick;             /* earliest tick not yet executed */
    DLL_Node buckets[kNumBuckets];
    SivoContext *context;
};

// The wave tables of the band-limited oscillators: a sine and seven
// band-limited sawtooths, built at initialization and only read afterwards.
struct SawTables {
    int32_t numTables;     /* 8 once built */
    int32_t tableSize;     /* 1024; each table holds one more entry, a guard equal to entry 0 */
    float indexScale;      /* 512: maps the phase [-1, +1] onto table positions [0, 1024] */
    float **tablePointers; /* numTables tables, or null when none are built; all lie in the block of table 0 */
};

// What the shared base and the device layer call in the layers above them.
// The engine fills these in when it first initializes a context, before any
// thing can be created or any stream opened; below the engine nothing names
// a unit, a data record or a batch by its function.
struct SivoUpcalls {
    // Front, under the host lock: releases what a unit owns besides its
    // record (circuit membership, connections, what its type's termination
    // frees). 0 or the type's error.
    int32_t (*releaseUnit)(SivoContext *ctx, Thing *unit);
    // Back: the last reference to a unit came back; it leaves the run lists.
    void (*stopUnit)(SivoContext *ctx, Thing *unit);
    // Front: waits, bounded in time, for the audio thread to reach `tick`
    // (the bridge's FIFO is full). 0, or an error when no stream is open.
    int32_t (*waitForBack)(SivoContext *ctx, int32_t tick);
    // Back: one batch of the device callback; negative ends the stream.
    int32_t (*runBatch)(SivoContext *ctx, const float *input, float *output);
};

struct SivoFront {
    // Changed under the host lock; read without it by the calls that take no lock.
    std::atomic<int32_t> svf_InitCount;
    int32_t svf_StartCount;
    std::atomic<int32_t> svf_ObjectCount;      /* things created and not yet freed */
    DLL_Node svf_FreeDataNodes;
    DLL_Node svf_FreeEventNodes;
    std::atomic<int32_t> svf_AllocationCount;  /* allocator blocks not yet returned */
    std::atomic<Thing *> svf_Things[kMaxThings];
    // Where the search for a free slot starts (low 32 bits): every slot below
    // it is taken or being taken. The high 32 bits count the slots freed, so
    // that a creation that scanned past a slot freed meanwhile does not move
    // the start past it.
    std::atomic<uint64_t> svf_FreeSearch;
    uint16_t svf_ThingChecks[kMaxThings];      /* 1..255 once a slot was used */
    std::atomic<int32_t> svf_UnlockedReaders;  /* port reads in progress without the host lock */
    DLL_Node svf_DeferredFrees;                /* freed records an unlocked reader may still hold */
    DLL_Node svf_PendingRetires;               /* unit records whose trip through the bridge waits for room */
    // Whether new things may be created: set by initialization, cleared when
    // termination begins, so that a creation taking no host lock either
    // finishes before the teardown looks at the table or is refused (-83).
    std::atomic<bool> svf_ThingsOpen;
};

struct Unit;

// Room for the schedule of the run order and the work of taking it (kept in
// the context record so that the audio thread never allocates for it).
constexpr int32_t kMaxScheduleEdges = 8 * kMaxThings;
constexpr int32_t kScheduleTypeSlots = 128;
constexpr int32_t kScheduleBusSlots = 512;
struct RunSchedule {
    Unit *order[kMaxThings];
    int32_t source[kMaxThings];   /* the index in the run order of each unit of `order` */
    int32_t count;
    bool valid;                   /* false until taken, and whenever the engine is initialized */
    uint32_t connectionsSeen;     /* connectionsMade when it was last worked out in full */
    uint32_t runOrderSeen;        /* runOrderChanges when it was last brought up to date */
    Unit *previous[kMaxThings];   /* the run order it was last brought up to date with (never read through) */
    uint16_t previousSerials[kMaxThings];
    const struct UnitInfo *types[kMaxThings]; /* the type of each unit of `order`, kept to be read after the unit left */
    int32_t previousCount;
    int32_t appended;             /* units added at its end in run order since it was worked out in full */
    int32_t bodyCount;            /* the places of `order` kept from when it was worked out in full; the
                                     units after them, its tail, come after those in run order too */
    int32_t quietBlocks;          /* blocks run since the run order last changed */
    struct Bus {
        const void *key;          /* the accumulator */
        int32_t last;             /* the last unit so far that writes or reads it */
        uint32_t round;           /* the slot is taken when this is busRound */
    } buses[kScheduleBusSlots];
    uint32_t busRound;            /* counts the times the edges were worked out; never 0 once they were */
    struct Span {
        uintptr_t start;
        uintptr_t end;
        int32_t index;
    } byAddress[kMaxThings];      /* the units' records, by address */
    int32_t pending[kMaxThings];  /* predecessors not yet placed */
    int32_t firstEdge[kMaxThings + 1];
    int32_t edges[kMaxScheduleEdges];
    int32_t edgeFrom[kMaxScheduleEdges];
    int32_t edgeTo[kMaxScheduleEdges];
    int32_t nextReady[kMaxThings];
    int32_t stack[kMaxThings];
    int32_t fence[kMaxThings];    /* first unit of the stretch between fences each unit is in */
    int32_t typeHead[kScheduleTypeSlots];
    int32_t typeTail[kScheduleTypeSlots];
    uint8_t placed[kMaxThings];
    // For each unit of `order`: 1 when it reads the output of no unit of its
    // type placed before it in the run of like units it stands in, as the
    // connections were when the schedule was worked out in full (kept through
    // updates where no runs join; 0 for units an update added). A group function may then take it with
    // the units before it without looking at its inputs: a connection that
    // would make it read one of them joins two units that may run, and so
    // makes the schedule be worked out again first.
    uint8_t free[kMaxThings];
};

struct SivoContext {
    uint32_t magic;
    int32_t contextID;                    /* 0..127, distinct among live contexts; enters every token */
    DLL_Node audioUnits[kNumPriorities];  /* running units by priority; back only */
    uint32_t runListChanges;              /* counts the starts and stops that changed a run list; back only */
    uint32_t randomSeed;                  /* engine random generator; back only */
    uint32_t stopRequestsSeen;            /* stop requests counted at the last sweep; back only */
    float *outputFrame;                   /* current block of output frames, or null */
    float *inputFrame;                    /* current block of input frames, or null */
    int32_t *hostLock;                    /* &hostLockWord while host services are initialized, else null */
    int32_t hostLockWord;                 /* 0 free, 1 held; lives as long as the record (atomic access only) */
    std::atomic<bool> closing;            /* set once deletion began: sleeps and renders end early */
    EventBuffer events;
    SawTables sawTables;
    float *displayBuffer;                 /* outputChannels * 64 floats in display mode */
    void *stream;                         /* open PortAudio stream, or null */
    // Output capture: whole ticks of the output the device callback played,
    // in a ring the callback fills and one client reads (Sivo_ReadOutput).
    // Asked for while no stream is open; the ring exists only while one is.
    int32_t captureTicks;                 /* ticks the ring holds, a power of two; 0: no capture */
    AFIFO captureRing;                    /* entries of one tick of interleaved output frames */
    void *captureStorage;                 /* the ring's entries while a stream is open, else null */
    std::atomic<int64_t> captureLost;     /* ticks the callback found no room for since the stream opened */
    std::atomic<int64_t> dropouts;        /* callbacks with an underflow or overflow since the stream opened */
    SivoUpcalls upcalls;                  /* set once by the first initialization */
    std::atomic<int32_t> callbackCount;   /* written by the callback only, read by clients */
    int32_t debugInt;
    float debugFloat;
    double frameRate;                     /* frames per second */
    double framePeriod;                   /* seconds per frame */
    float phaseScale;                     /* 2 / frameRate in single precision */
    uint32_t engineFlags;
    uint32_t traceFlags;
    float maxUsage;
    int32_t inputDevice;
    int32_t inputChannels;
    int32_t outputDevice;
    int32_t outputChannels;
    double suggestedInputLatency;
    double suggestedOutputLatency;
    std::atomic<int32_t> frameCount;      /* written by the back, read by the front */
    std::atomic<int32_t> tickCount;       /* written by the back, read by the front */
    UnitInfo *unitTypes;
    AFIFO commandFifo;
    CommandEntry commandStorage[kCommandFifoSize];
    ASLINK_List returnList;
    std::atomic<int32_t> engineError;     /* posted by the back, cleared by the front */
    SivoFront front;
    float writeOnlySignalBucket[kFramesPerBlock]; /* sink of unconnected bus writers; never read */
    // The running units in the order a block runs them (priority 2 first,
    // each run list in start order), rebuilt by the back when the run lists
    // changed since it was taken. Walking it loads the unit records
    // independently of each other, where the lists chain each load to the
    // one before.
    uint32_t runOrderChanges;             /* runListChanges when runOrder was taken; back only */
    int32_t runOrderCount;
    Unit *runOrder[kMaxThings];
    uint16_t runOrderSerials[kMaxThings]; /* the run serial of the run-list unit each came from */
    // The run order with independent units of a type brought together (see
    // engine/schedule.cpp), which the paths that compute several units at
    // once walk instead of runOrder; taken again when the run order changes
    // or the front makes a connection. Back only.
    RunSchedule schedule;
    std::atomic<uint32_t> connectionsMade; /* bumped by the front after each signal connection */
    // What a group function noted about the units from each position on of
    // the order it is handed (the schedule), so that it need not work the
    // same out again every block; 0 (nothing noted) whenever the schedule is
    // taken. Back only.
    uint32_t runOrderNotes[kMaxThings];
};

extern "C" {

// The context itself when it is live, else null. Reading the record after
// this answer is safe only while the context is pinned (ContextPin below).
SivoContext *SivoF_ValidateContext(SivoContext *ctx);
// Pins a live context: its record is not released before the pin is let go.
// The pin's number (for SivoF_UnpinContext), or -1 for a null, unknown,
// closing or deleted context. Any client thread; never waits.
int32_t SivoF_PinContext(SivoContext *ctx);
void SivoF_UnpinContext(int32_t pin);
// Whether deletion of a pinned context has begun; long calls (sleeps,
// renders) check it and end early so that the deletion need not wait.
inline bool SivoF_ContextClosing(SivoContext *ctx) {
    return ctx->closing.load(std::memory_order_acquire);
}
// Deletion in two steps. The claim refuses every new call (-63), lets one
// deletion through (the others get -1) and returns once no call is in flight
// on the context; the release gives its identity back and frees the record.
int32_t SivoF_ClaimForDeletion(SivoContext *ctx);
void SivoF_ReleaseContext(SivoContext *ctx, int32_t claim);
int32_t SivoF_ValidateToken(SivoContext *ctx, int32_t token, Thing **thing);
int32_t SivoF_ValidateThing(SivoContext *ctx, int32_t token, int32_t type, Thing **thing);
int32_t SivoF_CreateThing(SivoContext *ctx, uint32_t size, int32_t type);
// Front, under the host lock: a sample, envelope or table record with a
// zero-filled data block of `bytes` bytes from the allocator (labelled with
// `label`). The token and the record, or -88 / -89 with nothing allocated.
int32_t SivoF_CreateDataThing(SivoContext *ctx, uint32_t size, int32_t type, uint64_t bytes, const char *label,
                              DataThing **record);
// Creation in two steps for things that need work before any other call may
// see them: the token's slot stays reserved until the record is published.
// A reserved thing that fails its preparation is discarded at once: no other
// thread and no command can have seen it.
int32_t SivoF_ReserveThing(SivoContext *ctx, uint32_t size, int32_t type, Thing **thing);
void SivoF_PublishThing(SivoContext *ctx, Thing *thing);
void SivoF_DiscardThing(SivoContext *ctx, Thing *thing);
int32_t SivoF_DeleteThing(SivoContext *ctx, Thing *thing);
int32_t SivoF_FreeThing(SivoContext *ctx, Thing *thing);
int32_t SivoF_DecrementReference(SivoContext *ctx, Thing *thing);
void SVLL_UnReference(SivoContext *ctx, Thing *thing);
void *SivoF_AllocateMemory(SivoContext *ctx, size_t size, const char *label);
void SivoF_FreeMemory(SivoContext *ctx, void *block);
void *SivoF_AllocateQueuedNode(SivoContext *ctx, DLL_Node *pool, size_t size);
void SivoF_FreeFreeNodes(SivoContext *ctx);
// Front, under the host lock: returns a freed thing record (or a block that
// came back from the bridge) to the allocator, unless a port read without the
// host lock is in progress; the record then waits until no such read runs.
void SivoF_FreeRecord(SivoContext *ctx, void *record);
// Front, under the host lock: frees the waiting records once no unlocked read
// runs, and sends the unit records that still owe their trip through the bridge.
void SivoF_ReleaseDeferredRecords(SivoContext *ctx);
// Front, at termination: waits out the unlocked reads, then frees every
// waiting record.
void SivoF_FlushDeferredRecords(SivoContext *ctx);

}  // extern "C"

// Every public call on a context holds one of these for its whole length:
// `if (!pin) return -63;` replaces the plain validity test, and the context's
// record (its host lock word included) stays allocated until the pin is let
// go, however another thread deletes the context meanwhile.
class ContextPin {
public:
    explicit ContextPin(SivoContext *ctx) : pin_(SivoF_PinContext(ctx)) {}
    ~ContextPin() {
        if (pin_ >= 0) {
            SivoF_UnpinContext(pin_);
        }
    }
    explicit operator bool() const { return pin_ >= 0; }
    ContextPin(const ContextPin &) = delete;
    ContextPin &operator=(const ContextPin &) = delete;

private:
    int32_t pin_;
};

// Brackets a read of a unit record that takes no host lock. While any such
// read runs, freed records wait instead of going back to the heap, so a
// reader that found a unit (or a connected output) just before another
// thread deleted it never reads freed memory.
class UnlockedRead {
public:
    // Entering is a read-modify-write of the counter that the freeing side
    // also reads with one (SivoF_FreeRecord): the two are ordered, so either
    // the free sees this reader, or this reader sees everything the front did
    // before the free (the slot cleared, the connection gone).
    explicit UnlockedRead(SivoContext *ctx) : ctx_(ctx) {
        ctx_->front.svf_UnlockedReaders.fetch_add(1, std::memory_order_acq_rel);
    }
    ~UnlockedRead() { ctx_->front.svf_UnlockedReaders.fetch_sub(1, std::memory_order_release); }
    UnlockedRead(const UnlockedRead &) = delete;
    UnlockedRead &operator=(const UnlockedRead &) = delete;

private:
    SivoContext *ctx_;
};

// Marks a slot claimed by a creation whose record is not ready yet.
inline Thing *SlotReservedMarker() {
    return reinterpret_cast<Thing *>(uintptr_t{1});
}

// Thing of a table slot, or null (also while the slot is only reserved).
inline Thing *SivoF_ThingInSlot(SivoContext *ctx, int32_t slot) {
    Thing *thing = ctx->front.svf_Things[slot].load(std::memory_order_acquire);
    return thing == SlotReservedMarker() ? nullptr : thing;
}

#endif
