// The back's execution of tick-scheduled events: at the start of a batch the
// events of every tick that is due run in tick order, each on the unit or the
// data port it names, and go back to the front with the reference they held.
#include "engine/execute.h"

#include "core/bridge.h"
#include "data/tables.h"
#include "units/unit_types.h"

void EB_ExecuteNodes(EventBuffer *buffer, int32_t now) {
    SivoContext *ctx = buffer->context;
    int32_t i = buffer->nextTick;
    while (TickDifference(now, i) >= 0) {
        DLL_Node *head = &buffer->buckets[EB_BucketOf(i)];
        while (!DLL_IsEmpty(head) && EB_AsEvent(head->next)->tick == i) {
            DLL_Node *node = head->next;
            DLL_Remove(node);
            EB_ProcessNode(ctx, EB_AsEvent(node));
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
            EB_ProcessNode(buffer->context, EB_AsEvent(node));
        }
    }
}

void EB_Term(EventBuffer *buffer) {
    EB_Clear(buffer);
}
