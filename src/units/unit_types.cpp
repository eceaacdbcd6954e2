// Port lookup, the part accessors and the signal-type conversion shared by
// the front (client values, defaults) and the back (set-port events).
#include "units/unit_types.h"

#include <cmath>

// Finds the unit by token, then scans its port table for the first entry with `portID`. That entry
// alone decides: a kind outside `kindMask` ends the search with SIVO_ERR_INVALID_PORT_TYPE, even
// if a later entry repeats the ID. `*descriptor` is written only on success.
int32_t SivoF_FindHashedPortInfo(SivoContext *ctx, int32_t unitToken, uint32_t portID, uint32_t kindMask,
                                 Thing **thing, const PortInfo **descriptor) {
    Thing *found = nullptr;
    int32_t result = SivoF_ValidateThing(ctx, unitToken, kThingUnit, &found);
    if (result < 0) {
        return result;
    }
    // Sivo_GetNumParts passes a null `thing` because it needs only the descriptor; the unit is
    // stored even when the port lookup then fails.
    if (thing != nullptr) {
        *thing = found;
    }
    const UnitInfo *info = reinterpret_cast<Unit *>(found)->svu_Info;
    uint32_t numPorts = info->numPorts & 0xFFFFu;
    for (uint32_t i = 0; i < numPorts; i++) {
        const PortInfo *port = &info->ports[i];
        if (port->portID == portID) {
            if ((port->kind & kindMask) == 0) {
                return SIVO_ERR_INVALID_PORT_TYPE;
            }
            *descriptor = port;
            return SIVO_OK;
        }
    }
    return SIVO_ERR_NOT_FOUND;
}

// A port's part records lie back to back from the byte offset `storage`, so part 2 is two whole
// Part records past it. The index is not checked here; the shown callers keep it below numParts.
template <typename Part>
static Part *PartAt(Unit *unit, const PortInfo *descriptor, int32_t part) {
    char *base = reinterpret_cast<char *>(unit) + descriptor->storage;
    return reinterpret_cast<Part *>(base) + part;
}

InputPart *SivoS_GetInput(Unit *unit, const PortInfo *descriptor, int32_t part) {
    return PartAt<InputPart>(unit, descriptor, part);
}

OutputPart *SivoS_GetOutput(Unit *unit, const PortInfo *descriptor, int32_t part) {
    return PartAt<OutputPart>(unit, descriptor, part);
}

VariablePart *SivoS_GetVariable(Unit *unit, const PortInfo *descriptor, int32_t part) {
    return PartAt<VariablePart>(unit, descriptor, part);
}

BusInputPart *SivoF_GetBusInput(Unit *unit, const PortInfo *descriptor, int32_t part) {
    return PartAt<BusInputPart>(unit, descriptor, part);
}

BusOutputPart *SivoF_GetBusOutput(Unit *unit, const PortInfo *descriptor, int32_t part) {
    return PartAt<BusOutputPart>(unit, descriptor, part);
}

QueuePortState *SivoS_GetQueuePort(Unit *unit, const PortInfo *descriptor, int32_t part) {
    return PartAt<QueuePortState>(unit, descriptor, part);
}

TablePortState *SivoS_GetTablePort(Unit *unit, const PortInfo *descriptor, int32_t part) {
    return PartAt<TablePortState>(unit, descriptor, part);
}

int32_t SivoS_ConvertSignalToNative(SivoContext *ctx, int32_t signalType, int32_t rate, float x, float *native) {
    (void)rate;  // only the audio rate exists
    switch (signalType) {
        // Clamps to -1..1, so 1.5 becomes 1.0; UNSIGNED below clamps to 0..2.
        case SIVO_SIGNAL_SIGNED:
            *native = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
            return SIVO_OK;
        case SIVO_SIGNAL_UNSIGNED:
            *native = x < 0.0f ? 0.0f : (x > 2.0f ? 2.0f : x);
            return SIVO_OK;
        case SIVO_SIGNAL_FREQUENCY:
        case SIVO_SIGNAL_SAMPLE_RATE:
        case SIVO_SIGNAL_RAW:
            *native = x;
            return SIVO_OK;
        // Values under two frame periods give 1. Otherwise p = 1 / (x * frameRate) and the result
        // is 1 - 0.5^p, so x * frameRate of 1000 gives about 0.000693.
        case SIVO_SIGNAL_HALF_LIFE:
            if (static_cast<double>(x) < 2.0 * ctx->framePeriod) {
                *native = 1.0f;
            } else {
                double p = 1.0 / (static_cast<double>(x) * ctx->frameRate);
                *native = static_cast<float>(1.0 - std::pow(0.5, p));
            }
            return SIVO_OK;
        // Same cutoff as HALF_LIFE; above it the result is the reciprocal of x * frameRate, so 400
        // gives 0.0025.
        case SIVO_SIGNAL_DURATION:
            if (static_cast<double>(x) < 2.0 * ctx->framePeriod) {
                *native = 1.0f;
            } else {
                *native = static_cast<float>(1.0 / (static_cast<double>(x) * ctx->frameRate));
            }
            return SIVO_OK;
        // Gives 2 * sin(pi * x * framePeriod); when x * framePeriod is 1/6 the sine is 0.5 and the
        // result is 1.0.
        case SIVO_SIGNAL_SVF_FREQUENCY: {
            float angle = x * 3.1415927f;
            *native = static_cast<float>(2.0 * std::sin(static_cast<double>(angle) * ctx->framePeriod));
            return SIVO_OK;
        }
        // An unknown type leaves `*native` unwritten, and SivoB_SetPortValue then keeps the old
        // value.
        default:
            return SIVO_ERR_INVALID_SIGNAL_TYPE;
    }
}
