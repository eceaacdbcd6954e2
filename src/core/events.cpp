// The event buffer: a small hash of tick-ordered lists. Scheduling walks a
// bucket from its end, so events sent in tick order insert in constant time;
// execution (in the engine) only looks at the front of the buckets of the
// ticks that are due.
#include "core/events.h"

#include "core/bridge.h"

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
    DLL_Node *head = &buffer->buckets[EB_BucketOf(t)];
    DLL_Node *position = head->previous;
    while (position != head && TickDifference(EB_AsEvent(position)->tick, t) > 0) {
        position = position->previous;
    }
    DLL_InsertAfter(position, &node->node);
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
