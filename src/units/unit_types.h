// The unit model: static type descriptors and their port tables, the storage
// of each port kind inside a unit record, the unit header, port lookup by
// identifier, and the conversion of client values into the native form the
// unit functions use.
#ifndef SIVO_UNITS_UNIT_TYPES_H
#define SIVO_UNITS_UNIT_TYPES_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/context.h"

struct Unit;

using UnitFunction = void (*)(SivoContext *ctx, Unit *unit);
using UnitInitFunction = int32_t (*)(SivoContext *ctx, Unit *unit, int32_t parameter);
using UnitTermFunction = int32_t (*)(SivoContext *ctx, Unit *unit);
// Runs the unit at `index` of the block's run order (`count` units) and,
// when it can, units after it that it computes together with it (several
// voices of one type at once); returns the index the walk goes on from.
using UnitGroupFunction = int32_t (*)(SivoContext *ctx, Unit *const *order, int32_t index, int32_t count);

// Port kinds are single bits so that a lookup can accept a set of them.
enum PortKind : uint8_t {
    kKindInput = 1,
    kKindOutput = 2,
    kKindVariable = 4,
    kKindQueue = 8,
    kKindTable = 16,
    kKindBusInput = 32,
    kKindBusOutput = 64,
    kKindAny = 127
};

// When a port's default is written into a unit.
enum DefaultMask : uint8_t {
    kApplyNever = 0,
    kApplyAtCreation = 1,
    kApplyAtStart = 2
};

struct PortInfo {
    uint32_t portID;      /* identifier shared with the host */
    float defaultValue;   /* converted by signalType when applied; a queue port's channel count */
    uint8_t defaultMask;  /* DefaultMask bits */
    uint8_t kind;         /* one PortKind bit */
    uint8_t signalType;   /* initial signal type, 0..7 */
    uint8_t numParts;     /* channels of the port */
    uint16_t storage;     /* byte offset of part 0 in the unit record */
    uint16_t reserved;
};

struct UnitInfo {
    UnitInfo *link;                /* next registered type; written once per process */
    uint32_t typeID;
    uint32_t instanceSize;         /* bytes of the unit record, header included */
    uint32_t numPorts;
    const PortInfo *ports;
    UnitInitFunction initFunction; /* runs after the creation defaults; may be null */
    UnitTermFunction termFunction; /* runs when the record is freed; may be null */
    UnitFunction unitFunction;     /* computes one block of 8 frames */
    UnitGroupFunction groupFunction; /* runs a unit with its like neighbours; may be null */
    uint16_t ordinal;              /* 1.. in registration order; 0 for circuits */
    uint8_t sharing;               /* UnitSharing bits: what the unit touches besides its own record */
    uint8_t groupTakesOutputs;     /* 1: the group function also runs the ChannelOut right after each unit */
};

// What a unit function reads or writes besides its own record and the
// outputs its inputs are connected to. The schedule keeps the run order
// among units that share one of these.
enum UnitSharing : uint8_t {
    kSharesNothing = 0,
    kSharesOutputFrame = 1, /* adds into the device's output frames */
    kSharesRandom = 2,      /* steps the context's random generator */
    kSharesData = 4,        /* writes data that other units read: nothing moves past it */
    kSharesBus = 8,         /* adds into or empties the accumulator of the bus its port is connected to */
};

enum UnitState : uint8_t { kUnitStopped = 0, kUnitRunning = 2 };
enum UnitFlags : uint8_t { kUnitStopRequested = 1 };

// Header of every unit and circuit record.
struct Unit {
    Thing header;
    const UnitInfo *svu_Info;
    Unit *svu_Parent;          /* enclosing circuit, or null */
    UnitFunction svu_Function;
    UnitGroupFunction svu_Group; /* the type's group function, or null; the run-list walk prefers it */
    uint8_t svu_Priority;      /* 0..2; written by the front, read by the back at a start */
    uint8_t svu_Rate;          /* always 0, audio rate */
    uint8_t svu_IsCircuit;
    uint8_t svu_State;         /* UnitState; back only */
    uint8_t svu_Flags;         /* UnitFlags; back only */
    uint8_t svu_Claim;         /* UnitClaim: who links the unit's node; changed by compare-and-swap */
    uint16_t svu_RunSerial;    /* back only: the run-list change that started it last, so that the
                                  schedule tells it from a unit that later took its record */
};

// A unit's list node is linked either into a run list by the back or into a
// circuit by the front, never both. Each side claims the node with one
// compare-and-swap from kClaimFree, so a start executing on the back and a
// circuit being created on the front cannot both take the same unit: a start
// that finds the unit in a circuit does nothing, and a circuit that finds a
// member running is refused.
enum UnitClaim : uint8_t { kClaimFree = 0, kClaimRunList = 1, kClaimCircuit = 2 };
inline bool ClaimUnit(Unit *unit, uint8_t claim) {
    uint8_t expected = kClaimFree;
    return std::atomic_ref<uint8_t>(unit->svu_Claim)
        .compare_exchange_strong(expected, claim, std::memory_order_acq_rel, std::memory_order_acquire);
}
inline void ReleaseClaim(Unit *unit) {
    std::atomic_ref<uint8_t>(unit->svu_Claim).store(kClaimFree, std::memory_order_release);
}
inline uint8_t ClaimOf(Unit *unit) {
    return std::atomic_ref<uint8_t>(unit->svu_Claim).load(std::memory_order_acquire);
}

// The enclosing circuit is set and cleared by the front while the back may be
// executing a stop event for the unit.
inline Unit *ParentOf(Unit *unit) {
    return std::atomic_ref<Unit *>(unit->svu_Parent).load(std::memory_order_acquire);
}
inline void SetParent(Unit *unit, Unit *parent) {
    std::atomic_ref<Unit *>(unit->svu_Parent).store(parent, std::memory_order_release);
}

// Circuits nest, and starting, stopping, running and freeing one walk its
// members level by level: the depth is bounded so that the walk fits any
// thread's stack.
constexpr int32_t kMaxCircuitDepth = 64;

struct Circuit {
    Unit unit;
    DLL_Node svu_Subunits;     /* subunits in execution order */
    int32_t svu_Depth;         /* 1 + the deepest member circuit's depth; set at creation */
};

// ---- Port storage, one record per part ----

struct OutputPart {
    float values[kFramesPerBlock]; /* written by the unit function */
    DLL_Node targets;              /* connected input parts, in connection order */
};

struct InputPart {
    DLL_Node node;                    /* in the source's targets list while connected */
    float *values;                    /* ownValues, or the source's values */
    float ownValues[kFramesPerBlock]; /* set by defaults and set-port events */
    OutputPart *source;               /* connected output, or null */
    uint8_t signalType;
};

struct VariablePart {
    float value;
    uint8_t signalType;
};

struct BusInputPart {
    DLL_Node writers;                   /* connected bus output parts */
    float accumulator[kFramesPerBlock]; /* writers add, the reader empties */
};

struct BusOutputPart {
    DLL_Node node;      /* in the bus input's writers list while connected */
    BusInputPart *bus;  /* connected bus input, or null */
    float *sink;        /* the bus accumulator, or the context's write-only bucket */
};

struct QueuePortState {
    void *blockStart;
    void *currentFrame;        /* null when nothing plays */
    uint32_t blockFrames;
    uint32_t framesLeft;
    uint32_t framesPlayed;
    uint16_t flags;
    uint8_t signalType;
    uint8_t channelsPerFrame;
    Thing *heldObject;
    DLL_Node waiting;
};

// A block of sample or envelope frames waiting on a queue port.
struct QueuedBlock {
    DLL_Node links;      /* in a port's waiting list or in the pool */
    uint32_t flags;      /* the client's flag word */
    Thing *object;       /* the sample or envelope; the block holds a reference */
    void *firstFrame;
    uint32_t numFrames;
};

enum QueueFlags : uint32_t {
    kQueueRepeat = 0x08,
    kQueueAutoStop = 0x10,
    kQueueDropIfFollowed = 0x80
};

// While the unit lives, written only by the back (a binding is an event), so
// a unit function always sees a table together with its own scale.
struct TablePortState {
    Thing *boundTable;         /* bound table, or null; the port holds a reference */
    float tableScale;          /* (numEntries - 1) / 2 of the bound table, as a float */
};

// The values a unit function reads for an input part. The front may repoint
// `values` while the back runs (a connection), so the pointer is read as one
// atomic word. The source may be a record the front has only just created:
// publishing with release and reading with acquire makes its zero-filled
// values visible to the audio thread before they are read.
inline const float *InputValues(const InputPart &part) {
    return std::atomic_ref<float *>(const_cast<float *&>(part.values)).load(std::memory_order_acquire);
}
inline void SetInputValues(InputPart &part, float *values) {
    std::atomic_ref<float *>(part.values).store(values, std::memory_order_release);
}
inline float *BusSink(const BusOutputPart &part) {
    return std::atomic_ref<float *>(const_cast<float *&>(part.sink)).load(std::memory_order_acquire);
}
inline void SetBusSink(BusOutputPart &part, float *sink) {
    std::atomic_ref<float *>(part.sink).store(sink, std::memory_order_release);
}

// A part number names an existing part of the port (negative ones never do).
inline bool SivoS_ValidPart(const PortInfo *descriptor, int32_t part) {
    return part >= 0 && part < descriptor->numParts;
}

// Row builders for port tables, so a table reads like the port list.
constexpr PortInfo PortRow(uint32_t portID, PortKind kind, uint8_t signalType, size_t storage, uint8_t numParts = 1,
                           float defaultValue = 0.0f, uint8_t defaultMask = kApplyNever) {
    return PortInfo{portID, defaultValue, defaultMask, static_cast<uint8_t>(kind), signalType, numParts,
                    static_cast<uint16_t>(storage), 0};
}

// A type descriptor whose port count is taken from its port table.
template <size_t N>
constexpr UnitInfo MakeUnitInfo(uint32_t typeID, uint32_t instanceSize, const PortInfo (&ports)[N],
                                UnitFunction unitFunction, UnitInitFunction initFunction = nullptr,
                                UnitTermFunction termFunction = nullptr,
                                UnitGroupFunction groupFunction = nullptr) {
    return UnitInfo{nullptr,      typeID,       instanceSize,  N, ports, initFunction,
                    termFunction, unitFunction, groupFunction, 0, kSharesNothing, 0};
}

constexpr float kDefaultAmplitude = 32767.0f / 32768.0f;

extern "C" {

// Port lookup by identifier: 0, or -98, -62, -100, -87, -99 in that order of checks.
int32_t SivoF_FindHashedPortInfo(SivoContext *ctx, int32_t unitToken, uint32_t portID, uint32_t kindMask,
                                 Thing **thing, const PortInfo **descriptor);
InputPart *SivoS_GetInput(Unit *unit, const PortInfo *descriptor, int32_t part);
OutputPart *SivoS_GetOutput(Unit *unit, const PortInfo *descriptor, int32_t part);
VariablePart *SivoS_GetVariable(Unit *unit, const PortInfo *descriptor, int32_t part);
BusInputPart *SivoF_GetBusInput(Unit *unit, const PortInfo *descriptor, int32_t part);
BusOutputPart *SivoF_GetBusOutput(Unit *unit, const PortInfo *descriptor, int32_t part);
QueuePortState *SivoS_GetQueuePort(Unit *unit, const PortInfo *descriptor, int32_t part);
TablePortState *SivoS_GetTablePort(Unit *unit, const PortInfo *descriptor, int32_t part);
int32_t SivoS_ConvertSignalToNative(SivoContext *ctx, int32_t signalType, int32_t rate, float x, float *native);

// Unit instances.
int32_t SivoS_SetUnitPortDefaults(SivoContext *ctx, Unit *unit, int32_t mask);
int32_t SivoF_RequestUnitStop(SivoContext *ctx, int32_t tick, Unit *unit);
int32_t SivoB_StartUnit(SivoContext *ctx, Unit *unit);
int32_t SivoB_StopUnit(SivoContext *ctx, Unit *unit);
int32_t SVLL_FlattenOutputs(Unit *unit);
Unit *SVLL_AutoStopUnit(Unit *unit);
// True when SVLL_AutoStopUnit ran (for any context) since this context last
// asked; the batch then sweeps its running units for stop requests.
bool SivoB_TakeStopRequests(SivoContext *ctx);
void SivoB_SetPortValue(SivoContext *ctx, Unit *unit, const PortInfo *descriptor, int32_t part, float value);

// Connections.
int32_t SivoF_DisconnectInput(InputPart *input);
int32_t SivoF_DisconnectOutput(OutputPart *output);
int32_t SivoF_DisconnectBusInput(SivoContext *ctx, BusInputPart *busInput);
int32_t SivoF_DisconnectBusOutput(SivoContext *ctx, BusOutputPart *busOutput);
int32_t SivoF_DisconnectAllPorts(SivoContext *ctx, Unit *unit);

// Circuits.
extern UnitInfo CircuitUnitInfo;
void Sivo_CircuitFunction(SivoContext *ctx, Unit *circuit);
void SivoS_ClearCircuit(SivoContext *ctx, Unit *circuit);

// Registration of the built-in types, in their fixed order.
UnitInfo *SivoS_RegisterUnitTypes(void);

}  // extern "C"

#endif
