// Signal and bus connections. A connection is only pointers: a connected
// input reads its source's values in place, a bus writer adds into the bus
// input's accumulator. The front rewires under the host lock; the back reads
// each pointer once per block and sees either the old or the new wiring.
#include "core/bridge.h"
#include "units/unit_types.h"

int32_t SivoF_DisconnectInput(InputPart *input) {
    if (input->source == nullptr) {
        return SIVO_WARN_NOT_CONNECTED;
    }
    input->source = nullptr;
    SetInputValues(*input, input->ownValues);
    DLL_Remove(&input->node);
    return SIVO_OK;
}

int32_t SivoF_DisconnectOutput(OutputPart *output) {
    while (!DLL_IsEmpty(&output->targets)) {
        InputPart *input = reinterpret_cast<InputPart *>(output->targets.next);
        if (input->source != output) {
            return SIVO_ERR_BAD_CONNECTION;
        }
        SivoF_DisconnectInput(input);
    }
    return SIVO_OK;
}

int32_t SivoF_DisconnectBusOutput(SivoContext *ctx, BusOutputPart *busOutput) {
    if (busOutput->bus == nullptr) {
        return SIVO_WARN_NOT_CONNECTED;
    }
    busOutput->bus = nullptr;
    SetBusSink(*busOutput, ctx->writeOnlySignalBucket);
    DLL_Remove(&busOutput->node);
    return SIVO_OK;
}

int32_t SivoF_DisconnectBusInput(SivoContext *ctx, BusInputPart *busInput) {
    while (!DLL_IsEmpty(&busInput->writers)) {
        BusOutputPart *writer = reinterpret_cast<BusOutputPart *>(busInput->writers.next);
        if (writer->bus != busInput) {
            return SIVO_ERR_BAD_CONNECTION;
        }
        SivoF_DisconnectBusOutput(ctx, writer);
    }
    return SIVO_OK;
}

static int32_t ConnectSignal(OutputPart *output, InputPart *input) {
    int32_t result = SIVO_OK;
    if (input->source != nullptr) {
        SivoF_DisconnectInput(input);
        result = SIVO_WARN_ALREADY_CONNECTED;
    }
    SetInputValues(*input, output->values);
    DLL_InsertBefore(&output->targets, &input->node);
    input->source = output;
    return result;
}

static int32_t ConnectBus(SivoContext *ctx, BusOutputPart *writer, BusInputPart *busInput) {
    int32_t result = SIVO_OK;
    if (writer->bus != nullptr) {
        SivoF_DisconnectBusOutput(ctx, writer);
        result = SIVO_WARN_ALREADY_CONNECTED;
    }
    SetBusSink(*writer, busInput->accumulator);
    DLL_InsertBefore(&busInput->writers, &writer->node);
    writer->bus = busInput;
    return result;
}

// A new connection (of a signal, or of a bus writer to a bus) may join two
// units that the batch's schedule runs in another order than the run order;
// the count tells it to work the schedule out again. Only units that run, or
// may (members of a circuit), are in the schedule: a unit that starts after
// this call is added at the schedule's end in run order, which is safe with
// any connection, so a connection with an end that was never started (a
// voice wired up before it plays) needs no word. Nor does breaking a
// connection: a schedule stays safe with one constraint fewer.
static void NoteConnection(SivoContext *ctx, Unit *source, Unit *dest) {
    if (ClaimOf(source) != kClaimFree && ClaimOf(dest) != kClaimFree) {
        ctx->connectionsMade.fetch_add(1, std::memory_order_release);
    }
}

// Both ends looked up with their kinds and parts checked.
static int32_t ConnectLocked(SivoContext *ctx, int32_t sourceUnit, uint32_t sourcePortID, int32_t sourcePart,
                             int32_t destUnit, uint32_t destPortID, int32_t destPart) {
    Thing *source = nullptr;
    Thing *dest = nullptr;
    const PortInfo *from = nullptr;
    const PortInfo *to = nullptr;
    int32_t result =
        SivoF_FindHashedPortInfo(ctx, sourceUnit, sourcePortID, kKindOutput | kKindBusOutput, &source, &from);
    if (result < 0) {
        return result;
    }
    if (!SivoS_ValidPart(from, sourcePart)) {
        return SIVO_ERR_INVALID_PART;
    }
    result = SivoF_FindHashedPortInfo(ctx, destUnit, destPortID, kKindInput | kKindBusInput, &dest, &to);
    if (result < 0) {
        return result;
    }
    if (!SivoS_ValidPart(to, destPart)) {
        return SIVO_ERR_INVALID_PART;
    }
    Unit *sourceRecord = reinterpret_cast<Unit *>(source);
    Unit *destRecord = reinterpret_cast<Unit *>(dest);
    if (from->kind == kKindOutput && to->kind == kKindInput) {
        result = ConnectSignal(SivoS_GetOutput(sourceRecord, from, sourcePart), SivoS_GetInput(destRecord, to, destPart));
        NoteConnection(ctx, sourceRecord, destRecord);
        return result;
    }
    if (from->kind == kKindBusOutput && to->kind == kKindBusInput) {
        result = ConnectBus(ctx, SivoF_GetBusOutput(sourceRecord, from, sourcePart),
                            SivoF_GetBusInput(destRecord, to, destPart));
        NoteConnection(ctx, sourceRecord, destRecord);
        return result;
    }
    return SIVO_ERR_INCOMPATIBLE_PORTS;
}

int32_t Sivo_ConnectUnits(SivoContext *ctx, int32_t sourceUnit, uint32_t sourcePortID, int32_t sourcePart,
                          int32_t destUnit, uint32_t destPortID, int32_t destPart) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    int32_t result = SivoF_EnterFront(ctx);
    if (result < 0) {
        return result;
    }
    result = ConnectLocked(ctx, sourceUnit, sourcePortID, sourcePart, destUnit, destPortID, destPart);
    return SivoF_LeaveFront(ctx, result);
}

// Undoes every connection of one part of a port, by the port's kind.
static int32_t DisconnectPart(SivoContext *ctx, Unit *unit, const PortInfo *d, int32_t part) {
    switch (d->kind) {
        case kKindInput:
            return SivoF_DisconnectInput(SivoS_GetInput(unit, d, part));
        case kKindOutput:
            return SivoF_DisconnectOutput(SivoS_GetOutput(unit, d, part));
        case kKindBusInput:
            return SivoF_DisconnectBusInput(ctx, SivoF_GetBusInput(unit, d, part));
        case kKindBusOutput:
            return SivoF_DisconnectBusOutput(ctx, SivoF_GetBusOutput(unit, d, part));
        default:
            return SIVO_OK;
    }
}

int32_t Sivo_DisconnectUnits(SivoContext *ctx, int32_t unitToken, uint32_t portID, int32_t part) {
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
    result = SivoF_FindHashedPortInfo(ctx, unitToken, portID, kKindInput | kKindOutput | kKindBusInput | kKindBusOutput,
                                      &thing, &descriptor);
    if (result >= 0) {
        result = SivoS_ValidPart(descriptor, part)
                     ? DisconnectPart(ctx, reinterpret_cast<Unit *>(thing), descriptor, part)
                     : SIVO_ERR_INVALID_PART;
    }
    return SivoF_LeaveFront(ctx, result);
}

// Hands back the blocks waiting on a queue port and the object it plays.
static void ReleaseQueue(SivoContext *ctx, QueuePortState *queue) {
    DLL_Node *node;
    while ((node = DLL_RemoveFirst(&queue->waiting)) != nullptr) {
        QueuedBlock *block = reinterpret_cast<QueuedBlock *>(node);
        if (block->object != nullptr) {
            SivoF_DecrementReference(ctx, block->object);
            block->object = nullptr;
        }
        DLL_InsertBefore(&ctx->front.svf_FreeDataNodes, node);
    }
    if (queue->heldObject != nullptr) {
        SivoF_DecrementReference(ctx, queue->heldObject);
        queue->heldObject = nullptr;
    }
}

int32_t SivoF_DisconnectAllPorts(SivoContext *ctx, Unit *unit) {
    const UnitInfo *info = unit->svu_Info;
    for (uint32_t i = 0; i < (info->numPorts & 0xFFFFu); i++) {
        const PortInfo *d = &info->ports[i];
        for (int32_t part = 0; part < d->numParts; part++) {
            if (d->kind == kKindQueue) {
                ReleaseQueue(ctx, SivoS_GetQueuePort(unit, d, part));
            } else if (d->kind == kKindTable) {
                TablePortState *tablePort = SivoS_GetTablePort(unit, d, part);
                if (tablePort->boundTable != nullptr) {
                    Thing *table = tablePort->boundTable;
                    tablePort->boundTable = nullptr;
                    int32_t result = SivoF_DecrementReference(ctx, table);
                    if (result < 0) {
                        return result;
                    }
                }
            } else {
                DisconnectPart(ctx, unit, d, part);
            }
        }
    }
    return SIVO_OK;
}
