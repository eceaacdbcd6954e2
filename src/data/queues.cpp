// Data queues. The front prepares a queued block and an event and sends them
// through the bridge; the back appends or clears at the event's tick (the
// event kinds 3 and 4) and the unit functions take frames one by one. Nodes
// are allocated and recycled only on the front: the back links, unlinks and
// hands them back on the return list.
#include "data/queues.h"

#include "data/envelopes.h"
#include "data/samples.h"
#include "core/bridge.h"
#include "core/events.h"
#include "units/port_ids.h"

static void CountFramePlayed(QueuePortState *port) {
    std::atomic_ref<uint32_t>(port->framesPlayed).store(port->framesPlayed + 1, std::memory_order_relaxed);
}

// The step after the last frame of a block: the oldest waiting block begins,
// else the block repeats, else the port goes idle.
static int32_t MoveToNextBlock(SivoContext *ctx, QueuePortState *port) {
    DLL_Node *node = DLL_RemoveFirst(&port->waiting);
    if (node != nullptr) {
        QueuedBlock *block = reinterpret_cast<QueuedBlock *>(node);
        port->blockStart = block->firstFrame;
        port->currentFrame = block->firstFrame;
        port->blockFrames = block->numFrames;
        port->framesLeft = block->numFrames - 1;
        port->flags = static_cast<uint16_t>(block->flags & 0xFFFFu);
        CountFramePlayed(port);
        if (port->heldObject != nullptr) {
            SVLL_UnReference(ctx, port->heldObject);
        }
        port->heldObject = block->object;  // the block's reference passes to the port
        block->object = nullptr;
        SivoS_SendToFront(ctx, node, kReturnDataNode);
        return static_cast<int32_t>(port->blockFrames);
    }
    if (port->flags & kQueueRepeat) {
        port->currentFrame = port->blockStart;
        port->framesLeft = port->blockFrames - 1;
        CountFramePlayed(port);
        return static_cast<int32_t>(port->blockFrames);
    }
    port->currentFrame = nullptr;
    port->blockFrames = 0;
    port->framesLeft = 0;
    if (port->heldObject != nullptr) {
        SVLL_UnReference(ctx, port->heldObject);
        port->heldObject = nullptr;
    }
    return 0;
}

int32_t SVLL_NextChannelFrame(SivoContext *ctx, QueuePortState *port, uint32_t bytesPerFrame) {
    if (port->framesLeft > 0) {
        port->framesLeft--;
        port->currentFrame = static_cast<char *>(port->currentFrame) + bytesPerFrame;
        CountFramePlayed(port);
        return static_cast<int32_t>(port->framesLeft);
    }
    // The end of an auto-stop block is reported once, by the same step that
    // moves on. Its last frame was taken by the previous step and must not be
    // taken again: a recorder would write the next input frame over it, and
    // every player would fall one frame behind the block that follows.
    if (port->flags & kQueueAutoStop) {
        port->flags = static_cast<uint16_t>(port->flags & ~kQueueAutoStop);
        MoveToNextBlock(ctx, port);
        return -1;
    }
    return MoveToNextBlock(ctx, port);
}

// Bytes a player steps per frame on its queue port: EnvelopeLinear takes whole
// 16-byte breakpoints, the sample players and recorders one 16-bit value per
// channel.
static uint32_t PlayerFrameBytes(const Unit *unit, const QueuePortState *port) {
    if (unit->svu_Info->typeID == kTypeEnvelopeLinear) {
        return kEnvelopeFrameBytes;
    }
    return 2u * port->channelsPerFrame;
}

// Where a block of `dataToken` starts, checked against the port. A block may
// only be played by a player whose frames fit inside the object's frames, so
// it is read and written within the object's data: a sample queued on
// EnvelopeLinear is refused (-90), an envelope on a sample port is accepted.
static int32_t LocateBlock(SivoContext *ctx, const Unit *unit, const QueuePortState *port, int32_t dataToken,
                           uint32_t startFrame, uint32_t numFrames, Thing **object, void **firstFrame) {
    Thing *thing = nullptr;
    uint32_t objectFrames = 0;
    uint32_t objectFrameBytes = 0;
    char *data = nullptr;
    if (SivoF_ValidateThing(ctx, dataToken, kThingSample, &thing) == SIVO_OK) {
        Sample *sample = reinterpret_cast<Sample *>(thing);
        if (sample->channelsPerFrame != port->channelsPerFrame) {
            return SIVO_ERR_CHANNELS_MISMATCH;
        }
        objectFrames = sample->numFrames;
        objectFrameBytes = SivoS_FramesToBytes(sample, 1);
        data = static_cast<char *>(sample->dataBlock);
    } else {
        int32_t result = SivoF_ValidateThing(ctx, dataToken, kThingEnvelope, &thing);
        if (result < 0) {
            return result;
        }
        Envelope *envelope = reinterpret_cast<Envelope *>(thing);
        objectFrames = envelope->numFrames;
        objectFrameBytes = kEnvelopeFrameBytes;
        data = static_cast<char *>(envelope->dataBlock);
    }
    if (PlayerFrameBytes(unit, port) > objectFrameBytes) {
        return SIVO_ERR_INVALID_DATA_TYPE;
    }
    if (!(startFrame < objectFrames && numFrames <= objectFrames && numFrames != 0 &&
          uint64_t{startFrame} + numFrames <= objectFrames)) {
        return SIVO_ERR_OUT_OF_RANGE;
    }
    *object = thing;
    *firstFrame = data + size_t{startFrame} * objectFrameBytes;
    return SIVO_OK;
}

// Looks up the unit's queue port (kind 8, part 0).
static int32_t FindQueuePort(SivoContext *ctx, int32_t unitToken, uint32_t portID, Unit **unit,
                             QueuePortState **port) {
    Thing *thing = nullptr;
    const PortInfo *descriptor = nullptr;
    int32_t result = SivoF_FindHashedPortInfo(ctx, unitToken, portID, kKindQueue, &thing, &descriptor);
    if (result < 0) {
        return result;
    }
    *unit = reinterpret_cast<Unit *>(thing);
    *port = SivoS_GetQueuePort(*unit, descriptor, 0);
    return SIVO_OK;
}

// Gives a prepared block back to the pool with the reference it held.
static void ReturnBlock(SivoContext *ctx, QueuedBlock *block) {
    Thing *object = block->object;
    block->object = nullptr;
    DLL_InitNode(&block->links);
    DLL_InsertBefore(&ctx->front.svf_FreeDataNodes, &block->links);
    if (object != nullptr) {
        SivoF_DecrementReference(ctx, object);
    }
}

static int32_t QueueLocked(SivoContext *ctx, int32_t tick, int32_t unitToken, uint32_t portID, int32_t dataToken,
                           uint32_t startFrame, uint32_t numFrames, uint32_t flags) {
    Unit *unit = nullptr;
    QueuePortState *port = nullptr;
    int32_t result = FindQueuePort(ctx, unitToken, portID, &unit, &port);
    if (result < 0) {
        return result;
    }
    Thing *object = nullptr;
    void *firstFrame = nullptr;
    result = LocateBlock(ctx, unit, port, dataToken, startFrame, numFrames, &object, &firstFrame);
    if (result < 0) {
        return result;
    }
    QueuedBlock *block = static_cast<QueuedBlock *>(
        SivoF_AllocateQueuedNode(ctx, &ctx->front.svf_FreeDataNodes, sizeof(QueuedBlock)));
    if (block == nullptr) {
        return SIVO_ERR_NO_MEMORY;
    }
    block->flags = flags;
    block->firstFrame = firstFrame;
    block->numFrames = numFrames;
    block->object = object;
    SivoF_AddReference(object);
    EventNode *node = SivoF_AllocateEventNode(ctx);
    if (node == nullptr) {
        ReturnBlock(ctx, block);
        return SIVO_ERR_NO_MEMORY;
    }
    node->dataNode = block;
    node->port = port;
    // A refused send takes the event node and the unit's reference home itself.
    result = SivoF_SendEvent(ctx, node, kEventQueueData, tick, &unit->header);
    if (result < 0) {
        ReturnBlock(ctx, block);
    }
    return result;
}

int32_t Sivo_QueueDataAt(SivoContext *ctx, int32_t tick, int32_t unitToken, uint32_t portID, int32_t dataToken,
                         uint32_t startFrame, uint32_t numFrames, uint32_t flags) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    int32_t result = SivoF_EnterFront(ctx);
    if (result < 0) {
        return result;
    }
    result = QueueLocked(ctx, tick, unitToken, portID, dataToken, startFrame, numFrames, flags);
    return SivoF_LeaveFront(ctx, result);
}

int32_t Sivo_QueueData(SivoContext *ctx, int32_t unitToken, uint32_t portID, int32_t dataToken, uint32_t startFrame,
                       uint32_t numFrames, uint32_t flags) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    return Sivo_QueueDataAt(ctx, ctx->tickCount.load(std::memory_order_acquire), unitToken, portID, dataToken,
                            startFrame, numFrames, flags);
}

int32_t Sivo_ClearDataQueueAt(SivoContext *ctx, int32_t tick, int32_t unitToken, uint32_t portID) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    int32_t result = SivoF_EnterFront(ctx);
    if (result < 0) {
        return result;
    }
    Unit *unit = nullptr;
    QueuePortState *port = nullptr;
    result = FindQueuePort(ctx, unitToken, portID, &unit, &port);
    if (result >= 0) {
        EventNode *node = SivoF_AllocateEventNode(ctx);
        if (node == nullptr) {
            result = SIVO_ERR_NO_MEMORY;
        } else {
            node->dataNode = nullptr;
            node->port = port;
            result = SivoF_SendEvent(ctx, node, kEventClearQueue, tick, &unit->header);
        }
    }
    return SivoF_LeaveFront(ctx, result);
}

int32_t Sivo_ClearDataQueue(SivoContext *ctx, int32_t unitToken, uint32_t portID) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    return Sivo_ClearDataQueueAt(ctx, ctx->tickCount.load(std::memory_order_acquire), unitToken, portID);
}
