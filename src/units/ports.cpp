// Setting ports at a tick, reading them back, frame counters of queue ports
// and per-port signal types. Sets travel as events and are converted by the
// signal type in force when they execute; reads are made on the front.
#include <cfloat>
#include <cmath>
#include <optional>

#include "core/bridge.h"
#include "core/events.h"
#include "units/unit_types.h"

// The client's double as the engine's float; values beyond the float range
// become infinities instead of an undefined conversion.
static float RoundToFloat(double value) {
    if (value > static_cast<double>(FLT_MAX)) {
        return HUGE_VALF;
    }
    if (value < -static_cast<double>(FLT_MAX)) {
        return -HUGE_VALF;
    }
    return static_cast<float>(value);
}

int32_t Sivo_SetPortAt(SivoContext *ctx, int32_t tick, int32_t unitToken, uint32_t portID, int32_t part, double value) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    int32_t result = SivoF_EnterFront(ctx);
    if (result < 0) {
        return result;
    }
    Thing *thing = nullptr;
    const PortInfo *descriptor = nullptr;
    result = SivoF_FindHashedPortInfo(ctx, unitToken, portID, kKindInput | kKindVariable, &thing, &descriptor);
    if (result < 0) {
        return SivoF_LeaveFront(ctx, result);
    }
    if (!SivoS_ValidPart(descriptor, part)) {
        return SivoF_LeaveFront(ctx, SIVO_ERR_INVALID_PART);
    }
    // A NaN would pass every clamp of the signal types and stay in the unit's
    // state for good (an oscillator's phase, a filter's memory).
    if (std::isnan(value)) {
        return SivoF_LeaveFront(ctx, SIVO_ERR_OUT_OF_RANGE);
    }
    EventNode *node = SivoF_AllocateEventNode(ctx);
    if (node == nullptr) {
        return SivoF_LeaveFront(ctx, SIVO_ERR_NO_MEMORY);
    }
    node->part = static_cast<uint16_t>(part);
    node->value = RoundToFloat(value);
    node->port = const_cast<PortInfo *>(descriptor);
    result = SivoF_SendEvent(ctx, node, kEventSetPort, tick, thing);
    if (result >= 0 && descriptor->kind == kKindInput &&
        SivoS_GetInput(reinterpret_cast<Unit *>(thing), descriptor, part)->source != nullptr) {
        result = SIVO_WARN_ALREADY_CONNECTED;
    }
    return SivoF_LeaveFront(ctx, result);
}

int32_t Sivo_SetPort(SivoContext *ctx, int32_t unitToken, uint32_t portID, int32_t part, double value) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    return Sivo_SetPortAt(ctx, ctx->tickCount.load(std::memory_order_acquire), unitToken, portID, part, value);
}

// Signal types may be changed by a client while the back converts a value.
static int32_t LoadSignalType(uint8_t &signalType) {
    return std::atomic_ref<uint8_t>(signalType).load(std::memory_order_relaxed);
}

void SivoB_SetPortValue(SivoContext *ctx, Unit *unit, const PortInfo *descriptor, int32_t part, float value) {
    float native = 0.0f;
    if (descriptor->kind == kKindInput) {
        InputPart *input = SivoS_GetInput(unit, descriptor, part);
        if (SivoS_ConvertSignalToNative(ctx, LoadSignalType(input->signalType), unit->svu_Rate, value, &native) ==
            SIVO_OK) {
            for (float &own : input->ownValues) {
                own = native;
            }
        }
    } else if (descriptor->kind == kKindVariable) {
        VariablePart *variable = SivoS_GetVariable(unit, descriptor, part);
        if (SivoS_ConvertSignalToNative(ctx, LoadSignalType(variable->signalType), unit->svu_Rate, value, &native) ==
            SIVO_OK) {
            variable->value = native;
        }
    }
}

// Lookup and part check shared by the calls that do not take the lock for
// their work; they drain the return list only when the lock can be had.
static int32_t FindPortUnlocked(SivoContext *ctx, int32_t unitToken, uint32_t portID, uint32_t kindMask, int32_t part,
                                Unit **unit, const PortInfo **descriptor) {
    Thing *thing = nullptr;
    int32_t result = SivoF_FindHashedPortInfo(ctx, unitToken, portID, kindMask, &thing, descriptor);
    if (result < 0) {
        return result;
    }
    if (!SivoS_ValidPart(*descriptor, part)) {
        return SIVO_ERR_INVALID_PART;
    }
    *unit = reinterpret_cast<Unit *>(thing);
    return SIVO_OK;
}

#if defined(__SANITIZE_THREAD__)
extern "C" void AnnotateIgnoreReadsBegin(const char *file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char *file, int line);
#endif

// A port read takes one aligned float atomically while the synthesis side may
// be writing it with a plain store: by design it sees this block's value or the
// last one. ThreadSanitizer is told not to record these reads (and only these);
// that the record is still allocated is AddressSanitizer's to check.
class IntendedRacyRead {
public:
#if defined(__SANITIZE_THREAD__)
    IntendedRacyRead() { AnnotateIgnoreReadsBegin(__FILE__, __LINE__); }
    ~IntendedRacyRead() { AnnotateIgnoreReadsEnd(__FILE__, __LINE__); }
#endif
};

static float ReadFirstValue(Unit *unit, const PortInfo *descriptor, int32_t part) {
    [[maybe_unused]] IntendedRacyRead intended;
    switch (descriptor->kind) {
        case kKindOutput:
            return std::atomic_ref<float>(SivoS_GetOutput(unit, descriptor, part)->values[0])
                .load(std::memory_order_relaxed);
        case kKindInput: {
            const float *values = InputValues(*SivoS_GetInput(unit, descriptor, part));
            return std::atomic_ref<float>(const_cast<float &>(values[0])).load(std::memory_order_relaxed);
        }
        default:
            return std::atomic_ref<float>(SivoS_GetVariable(unit, descriptor, part)->value)
                .load(std::memory_order_relaxed);
    }
}

// Runs `read` on a port looked up without taking the lock for the work
// itself; the return list is drained only when the lock can be had.
template <typename Read>
static int32_t ReadPortUnlocked(SivoContext *ctx, int32_t unitToken, uint32_t portID, uint32_t kindMask, int32_t part,
                                Read read) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    bool locked = false;
    int32_t result = SivoF_EnterFrontOptional(ctx, &locked);
    if (result < 0) {
        return result;
    }
    std::optional<UnlockedRead> guard;
    if (!locked) {
        guard.emplace(ctx);
    }
    Unit *unit = nullptr;
    const PortInfo *descriptor = nullptr;
    result = FindPortUnlocked(ctx, unitToken, portID, kindMask, part, &unit, &descriptor);
    if (result >= 0) {
        result = read(unit, descriptor);
    }
    return SivoF_LeaveFrontOptional(ctx, locked, result);
}

int32_t Sivo_ReadPort(SivoContext *ctx, int32_t unitToken, uint32_t portID, int32_t part, double *value) {
    return ReadPortUnlocked(ctx, unitToken, portID, kKindInput | kKindOutput | kKindVariable, part,
                            [&](Unit *unit, const PortInfo *descriptor) {
                                if (value == nullptr) {
                                    return SIVO_ERR_OUT_OF_RANGE;
                                }
                                *value = ReadFirstValue(unit, descriptor, part);
                                return SIVO_OK;
                            });
}

double Sivo_GetPort(SivoContext *ctx, int32_t unitToken, uint32_t portID, int32_t part) {
    double value = 0.0;
    int32_t result = Sivo_ReadPort(ctx, unitToken, portID, part, &value);
    if (result < 0) {
        return static_cast<double>(result) - 1000000.0;
    }
    return value;
}

int32_t Sivo_ReadPortFrames(SivoContext *ctx, int32_t unitToken, uint32_t portID, int32_t part, int32_t *count) {
    return ReadPortUnlocked(ctx, unitToken, portID, kKindQueue, part, [&](Unit *unit, const PortInfo *descriptor) {
        if (count == nullptr) {
            return SIVO_ERR_OUT_OF_RANGE;
        }
        QueuePortState *queue = SivoS_GetQueuePort(unit, descriptor, part);
        *count = static_cast<int32_t>(std::atomic_ref<uint32_t>(queue->framesPlayed).load(std::memory_order_relaxed));
        return SIVO_OK;
    });
}

int32_t Sivo_GetPortFrames(SivoContext *ctx, int32_t unitToken, uint32_t portID, int32_t part) {
    int32_t count = 0;
    int32_t result = Sivo_ReadPortFrames(ctx, unitToken, portID, part, &count);
    if (result < 0) {
        return -1;
    }
    return count == -1 ? -2 : count;
}

// The signal type byte of an input part, a variable or a queue port.
static uint8_t *SignalTypeOf(Unit *unit, const PortInfo *descriptor, int32_t part) {
    switch (descriptor->kind) {
        case kKindInput:
            return &SivoS_GetInput(unit, descriptor, part)->signalType;
        case kKindVariable:
            return &SivoS_GetVariable(unit, descriptor, part)->signalType;
        default:
            return &SivoS_GetQueuePort(unit, descriptor, part)->signalType;
    }
}

int32_t Sivo_SetPortSignalType(SivoContext *ctx, int32_t unitToken, uint32_t portID, int32_t part, int32_t signalType) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    bool locked = false;
    int32_t result = SivoF_EnterFrontOptional(ctx, &locked);
    if (result < 0) {
        return result;
    }
    if (static_cast<uint32_t>(signalType) > 7u) {
        return SivoF_LeaveFrontOptional(ctx, locked, SIVO_ERR_INVALID_SIGNAL_TYPE);
    }
    std::optional<UnlockedRead> guard;
    if (!locked) {
        guard.emplace(ctx);
    }
    Unit *unit = nullptr;
    const PortInfo *descriptor = nullptr;
    result =
        FindPortUnlocked(ctx, unitToken, portID, kKindInput | kKindVariable | kKindQueue, part, &unit, &descriptor);
    if (result >= 0) {
        std::atomic_ref<uint8_t>(*SignalTypeOf(unit, descriptor, part))
            .store(static_cast<uint8_t>(signalType), std::memory_order_relaxed);
    }
    return SivoF_LeaveFrontOptional(ctx, locked, result);
}

int32_t Sivo_GetPortSignalType(SivoContext *ctx, int32_t unitToken, uint32_t portID, int32_t part) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    UnlockedRead guard(ctx);
    Unit *unit = nullptr;
    const PortInfo *descriptor = nullptr;
    int32_t result =
        FindPortUnlocked(ctx, unitToken, portID, kKindInput | kKindVariable | kKindQueue, part, &unit, &descriptor);
    if (result < 0) {
        return result;
    }
    return std::atomic_ref<uint8_t>(*SignalTypeOf(unit, descriptor, part)).load(std::memory_order_relaxed);
}

int32_t Sivo_GetNumParts(SivoContext *ctx, int32_t unitToken, uint32_t portID) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    bool locked = false;
    int32_t result = SivoF_EnterFrontOptional(ctx, &locked);
    if (result < 0) {
        return result;
    }
    std::optional<UnlockedRead> guard;
    if (!locked) {
        guard.emplace(ctx);
    }
    const PortInfo *descriptor = nullptr;
    result = SivoF_FindHashedPortInfo(ctx, unitToken, portID, kKindAny, nullptr, &descriptor);
    if (result >= 0) {
        result = descriptor->numParts;
    }
    return SivoF_LeaveFrontOptional(ctx, locked, result);
}
