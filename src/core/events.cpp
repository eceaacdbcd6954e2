// The event buffer: a small hash of tick-ordered lists. Scheduling walks a
// bucket from its end, so events sent in tick order insert in constant time;
// execution only looks at the front of the buckets of the ticks that are due.
#include "core/events.h"

#include "data/tables.h"
#include "core/bridge.h"
#include "units/unit_types.h"

static int32_t BucketOf(int32_t tick) {
    uint32_t t = static_cast<uint32_t>(tick);
    return static_cast<int32_t>((t ^ (t >> 8)) & 0xFFu);
}

static EventNode *AsEvent(DLL_Node *node) {
    return reinterpret_cast<EventNode *>(node);
}

int32_t EB_Init(EventBuffer *buffer, int32_t nextTick, SivoContext *ctx) {
    buffer->nextTick = nextTick;
    for (int32_t i = 0; i < kNumBuckets; i++) {
        DLL_InitList(&buffer->buckets[i]);
    }
    buffer->context = ctx;
    return 0;
}

void EB_ScheduleNode(EventBuffer *buffer, int32_t tick, EventNode *node) {
    // A tick whose wrapped difference from the next tick is negative (half
    // the range away included) is past and runs at the next tick, so every
    // pending event lies less than 2^31 ticks ahead and their order is total.
    int32_t t = TickDifference(tick, buffer->nextTick) < 0 ? buffer->nextTick : tick;
    node->tick = t;
    DLL_Node *head = &buffer->buckets[BucketOf(t)];
    DLL_Node *position = head->previous;
    while (position != head && TickDifference(AsEvent(position)->tick, t) > 0) {
        position = position->previous;
    }
    DLL_InsertAfter(position, &node->node);
}

void EB_ExecuteNodes(EventBuffer *buffer, int32_t now) {
    SivoContext *ctx = buffer->context;
    int32_t i = buffer->nextTick;
    while (TickDifference(now, i) >= 0) {
        DLL_Node *head = &buffer->buckets[BucketOf(i)];
        while (!DLL_IsEmpty(head) && AsEvent(head->next)->tick == i) {
            DLL_Node *node = head->next;
            DLL_Remove(node);
            EB_ProcessNode(ctx, AsEvent(node));
        }
        i = TickAdd(i, 1);
        buffer->nextTick = i;
    }
}

// Removes every waiting block of a queue and hands the nodes back.
static void ClearWaitingBlocks(SivoContext *ctx, QueuePortState *queue);

// Appends a block; a last waiting block marked drop-if-followed is replaced.
static void QueueBlock(SivoContext *ctx, QueuePortState *queue, QueuedBlock *block) {
    if (!DLL_IsEmpty(&queue->waiting)) {
        QueuedBlock *last = reinterpret_cast<QueuedBlock *>(queue->waiting.previous);
        if (last->flags & kQueueDropIfFollowed) {
            DLL_Remove(&last->links);
            if (last->object != nullptr) {
                SVLL_UnReference(ctx, last->object);
            }
            SivoS_SendToFront(ctx, &last->links, kReturnDataNode);
        }
    }
    DLL_InsertBefore(&queue->waiting, &block->links);
}

int32_t EB_ProcessNode(SivoContext *ctx, EventNode *node) {
    Unit *unit = reinterpret_cast<Unit *>(node->target);
    switch (node->kind) {
        case kEventSetPort:
            SivoB_SetPortValue(ctx, unit, static_cast<const PortInfo *>(node->port), node->part, node->value);
            break;
        case kEventStartUnit:
            SivoB_StartUnit(ctx, unit);
            break;
        case kEventStopUnit:
            SivoB_StopUnit(ctx, unit);
            break;
        case kEventClearQueue: {
            QueuePortState *queue = static_cast<QueuePortState *>(node->port);
            ClearWaitingBlocks(ctx, queue);
            queue->flags = 0;
            queue->framesLeft = 0;
            queue->currentFrame = nullptr;
            if (queue->heldObject != nullptr) {
                SVLL_UnReference(ctx, queue->heldObject);
                queue->heldObject = nullptr;
            }
            break;
        }
        case kEventQueueData: {
            QueueBlock(ctx, static_cast<QueuePortState *>(node->port), static_cast<QueuedBlock *>(node->dataNode));
            break;
        }
        case kEventBindTable:
            SivoB_BindTable(ctx, static_cast<TablePortState *>(node->port), static_cast<Thing *>(node->dataNode),
                            node->value);
            break;
        default:
            break;
    }
    // The event's reference goes last, so a unit deleted while the event was
    // pending is handed back only now.
    if (node->target != nullptr) {
        SVLL_UnReference(ctx, node->target);
    }
    SivoS_SendToFront(ctx, &node->node, kReturnEventNode);
    return 0;
}

static void ClearWaitingBlocks(SivoContext *ctx, QueuePortState *queue) {
    DLL_Node *node;
    while ((node = DLL_RemoveFirst(&queue->waiting)) != nullptr) {
        QueuedBlock *block = reinterpret_cast<QueuedBlock *>(node);
        if (block->object != nullptr) {
            SVLL_UnReference(ctx, block->object);
        }
        SivoS_SendToFront(ctx, node, kReturnDataNode);
    }
}

int32_t EB_FreeNode(SivoContext *ctx, EventNode *node) {
    return EB_ProcessNode(ctx, node);
}

void EB_Clear(EventBuffer *buffer) {
    for (int32_t i = 0; i < kNumBuckets; i++) {
        DLL_Node *node;
        while ((node = DLL_RemoveFirst(&buffer->buckets[i])) != nullptr) {
            EB_ProcessNode(buffer->context, AsEvent(node));
        }
    }
}

void EB_Term(EventBuffer *buffer) {
    EB_Clear(buffer);
}

EventNode *SivoF_AllocateEventNode(SivoContext *ctx) {
    return static_cast<EventNode *>(
        SivoF_AllocateQueuedNode(ctx, &ctx->front.svf_FreeEventNodes, sizeof(EventNode)));
}

int32_t SivoF_SendEvent(SivoContext *ctx, EventNode *node, int8_t kind, int32_t tick, Thing *target) {
    if (!TickWithinHorizon(tick, ctx->tickCount.load(std::memory_order_acquire))) {
        DLL_InitNode(&node->node);
        DLL_InsertBefore(&ctx->front.svf_FreeEventNodes, &node->node);
        return SIVO_ERR_OUT_OF_RANGE;
    }
    node->kind = kind;
    node->tick = tick;
    node->target = target;
    if (target != nullptr) {
        SivoF_AddReference(target);
    }
    int32_t result = SivoS_SendToBack(ctx, kCommandSchedule, node);
    if (result < 0) {
        // The back never saw the node: it goes home, and its reference is dropped.
        DLL_InitNode(&node->node);
        DLL_InsertBefore(&ctx->front.svf_FreeEventNodes, &node->node);
        if (target != nullptr) {
            SivoF_DecrementReference(ctx, target);
        }
    }
    return result;
}

int32_t SivoF_RequestUnitStop(SivoContext *ctx, int32_t tick, Unit *unit) {
    EventNode *node = SivoF_AllocateEventNode(ctx);
    if (node == nullptr) {
        return SIVO_ERR_NO_MEMORY;
    }
    return SivoF_SendEvent(ctx, node, kEventStopUnit, tick, &unit->header);
}
