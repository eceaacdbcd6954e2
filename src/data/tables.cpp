// Tables: creation, writing entries from 16-bit values or doubles, and
// binding a table to a unit's table port. Writes go straight into the entries
// on the front. A binding travels to the back as an event, so a running unit
// sees the table and its scale change together between two blocks, and the
// table it let go of is released by the back once no block can read it.
#include "data/tables.h"

#include <cfloat>
#include <cmath>
#include <cstddef>

#include "data/samples.h"
#include "core/bridge.h"
#include "core/events.h"

// The generic free step finds the data block where every data thing keeps it.
static_assert(offsetof(Table, dataBlock) == offsetof(DataThing, dataBlock));

int32_t Sivo_CreateTable(SivoContext *ctx, uint32_t numEntries) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    // The entries must be addressable by a 32-bit byte count.
    uint64_t bytes = uint64_t{numEntries} * sizeof(float);
    if (numEntries == 0 || bytes > 0xFFFFFFFFull) {
        return SIVO_ERR_OUT_OF_RANGE;
    }
    int32_t result = SivoF_EnterFront(ctx);
    if (result < 0) {
        return result;
    }
    DataThing *record = nullptr;
    int32_t token = SivoF_CreateDataThing(ctx, sizeof(Table), kThingTable, bytes, "Sivo_CreateTable", &record);
    if (token < 0) {
        return SivoF_LeaveFront(ctx, token);
    }
    reinterpret_cast<Table *>(record)->numEntries = numEntries;
    return SivoF_LeaveFront(ctx, token);
}

// A double as a table entry; values beyond the float range become infinities
// instead of an undefined conversion.
static float EntryFromDouble(double value) {
    if (value > static_cast<double>(FLT_MAX)) {
        return HUGE_VALF;
    }
    if (value < -static_cast<double>(FLT_MAX)) {
        return -HUGE_VALF;
    }
    return static_cast<float>(value);
}

int32_t SivoF_WriteTable(SivoContext *ctx, int32_t token, uint32_t startIndex, uint32_t count, const void *source,
                         uint32_t sourceBytes, int32_t isDouble) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    int32_t result = SivoF_EnterFront(ctx);
    if (result < 0) {
        return result;
    }
    Thing *thing = nullptr;
    result = SivoF_ValidateThing(ctx, token, kThingTable, &thing);
    if (result < 0) {
        return SivoF_LeaveFront(ctx, result);
    }
    const Table *table = reinterpret_cast<Table *>(thing);
    const uint32_t total = table->numEntries;
    const uint64_t bytes = uint64_t{count} * (isDouble ? sizeof(double) : sizeof(int16_t));
    if (startIndex > total || count > total || uint64_t{startIndex} + count > total || bytes > sourceBytes ||
        (source == nullptr && count != 0)) {
        return SivoF_LeaveFront(ctx, SIVO_ERR_OUT_OF_RANGE);
    }
    float *entries = static_cast<float *>(table->dataBlock) + startIndex;
    for (uint32_t k = 0; k < count; k++) {
        entries[k] = isDouble ? EntryFromDouble(static_cast<const double *>(source)[k])
                              : static_cast<float>(static_cast<const int16_t *>(source)[k]) / 32768.0f;
    }
    return SivoF_LeaveFront(ctx, SIVO_OK);
}

int32_t Sivo_WriteTable(SivoContext *ctx, int32_t token, uint32_t startIndex, const int16_t *shorts, uint32_t count) {
    return SivoF_WriteTable(ctx, token, startIndex, count, shorts, kUncheckedBufferBytes, 0);
}

int32_t Sivo_WriteTableDoubles(SivoContext *ctx, int32_t token, uint32_t startIndex, const double *doubles,
                               uint32_t count) {
    return SivoF_WriteTable(ctx, token, startIndex, count, doubles, kUncheckedBufferBytes, 1);
}

int32_t Sivo_WriteTableJava(SivoContext *ctx, int32_t token, uint32_t startIndex, uint32_t count,
                            const int16_t *shorts, uint32_t arrayOffset, uint32_t arrayLength) {
    if (arrayOffset > arrayLength) {
        return SIVO_ERR_OUT_OF_RANGE;
    }
    const int16_t *source = shorts == nullptr ? nullptr : shorts + arrayOffset;
    return SivoF_WriteTable(ctx, token, startIndex, count, source, ArrayBytes(arrayLength - arrayOffset, 2), 0);
}

int32_t Sivo_WriteTableDoublesJava(SivoContext *ctx, int32_t token, uint32_t startIndex, uint32_t count,
                                   const double *doubles, uint32_t arrayOffset, uint32_t arrayLength) {
    if (arrayOffset > arrayLength) {
        return SIVO_ERR_OUT_OF_RANGE;
    }
    const double *source = doubles == nullptr ? nullptr : doubles + arrayOffset;
    return SivoF_WriteTable(ctx, token, startIndex, count, source, ArrayBytes(arrayLength - arrayOffset, 8), 1);
}

void SivoB_BindTable(SivoContext *ctx, TablePortState *port, Thing *table, float tableScale) {
    Thing *previous = port->boundTable;
    port->boundTable = table;
    if (table != nullptr) {
        port->tableScale = tableScale;  // an unbound port keeps its old scale
    }
    if (previous != nullptr) {
        SVLL_UnReference(ctx, previous);
    }
}

// Looks up the port and the table, and sends the binding with one reference
// taken on the new table; a binding that cannot be sent gives it back.
static int32_t SendBinding(SivoContext *ctx, int32_t unitToken, uint32_t portID, int32_t tableToken) {
    Thing *unit = nullptr;
    const PortInfo *descriptor = nullptr;
    int32_t result = SivoF_FindHashedPortInfo(ctx, unitToken, portID, kKindTable, &unit, &descriptor);
    if (result < 0) {
        return result;
    }
    Thing *table = nullptr;
    float scale = 0.0f;
    if (tableToken != 0) {
        result = SivoF_ValidateThing(ctx, tableToken, kThingTable, &table);
        if (result < 0) {
            return result;
        }
        scale = TableScaleOf(reinterpret_cast<Table *>(table)->numEntries);
    }
    EventNode *node = SivoF_AllocateEventNode(ctx);
    if (node == nullptr) {
        return SIVO_ERR_NO_MEMORY;
    }
    node->port = SivoS_GetTablePort(reinterpret_cast<Unit *>(unit), descriptor, 0);
    node->dataNode = table;
    node->value = scale;
    if (table != nullptr) {
        SivoF_AddReference(table);
    }
    result = SivoF_SendEvent(ctx, node, kEventBindTable, ctx->tickCount.load(std::memory_order_acquire), unit);
    if (result < 0 && table != nullptr) {
        SivoF_DecrementReference(ctx, table);
    }
    return result;
}

int32_t Sivo_UseTable(SivoContext *ctx, int32_t unitToken, uint32_t portID, int32_t reserved, int32_t tableToken) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    int32_t result = SivoF_EnterFront(ctx);
    if (result < 0) {
        return result;
    }
    if (reserved != 0) {
        return SivoF_LeaveFront(ctx, SIVO_ERR_OUT_OF_RANGE);
    }
    return SivoF_LeaveFront(ctx, SendBinding(ctx, unitToken, portID, tableToken));
}
