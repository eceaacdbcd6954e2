// Both directions of the bridge, the drain every client call performs and the
// front call pattern built on it.
#include "core/bridge.h"

#include <cstdio>

#include "core/events.h"
#include "core/host.h"

// The resident node the return list starts with: a link and a code word.
int32_t SivoS_InitBridge(SivoContext *ctx) {
    DLL_Node *resident = static_cast<DLL_Node *>(SivoF_AllocateMemory(ctx, sizeof(DLL_Node), "SivoS_InitBridge"));
    if (resident == nullptr) {
        return SIVO_ERR_NO_MEMORY;
    }
    // The code word lives in the `previous` field as an integer; kReturnBlock lets the resident
    // node be freed as a plain record whenever it is the last node left.
    resident->previous = reinterpret_cast<DLL_Node *>(static_cast<intptr_t>(kReturnBlock));
    ASLINK_Init(&ctx->returnList, resident);
    AFIFO_Init(&ctx->commandFifo, kCommandFifoSize, sizeof(CommandEntry), ctx->commandStorage);
    return SIVO_OK;
}

int32_t SivoS_TermBridge(SivoContext *ctx) {
    // The drain never hands out the tail (ASLINK_RemoveNode stops when head reaches it), so the
    // one node left after a drain is released here according to its own code word.
    DLL_Node *resident = ctx->returnList.tail;
    ctx->returnList.head = nullptr;
    ctx->returnList.tail = nullptr;
    if (resident == nullptr) {
        return SIVO_OK;
    }
    return SivoF_ProcessBackNode(ctx, resident);
}

int32_t SivoF_IsEngineRunning(SivoContext *ctx) {
    return ctx->stream != nullptr ? 1 : 0;
}

int32_t SivoS_SendToBack(SivoContext *ctx, int32_t code, void *object) {
    CommandEntry *entry = static_cast<CommandEntry *>(AFIFO_NextWritable(&ctx->commandFifo));
    if (entry == nullptr) {
        if (SivoF_IsEngineRunning(ctx)) {
            // Give the audio thread two batches to take the commands in, but
            // no more than about that long: if it does not drain, the FIFO is full.
            int32_t result = ctx->upcalls.waitForBack(ctx, TickAdd(ctx->tickCount.load(std::memory_order_relaxed), 2));
            // The wait also returns 0 when its time runs out, so only a negative result ends the
            // call here; the retry below decides whether room appeared.
            if (result < 0) {
                return result;
            }
        } else {
            // No audio thread: the caller holds the host lock and may run the back.
            SivoB_ProcessCommandsFromFront(ctx);
        }
        entry = static_cast<CommandEntry *>(AFIFO_NextWritable(&ctx->commandFifo));
        if (entry == nullptr) {
            return SIVO_ERR_FIFO_FULL;
        }
    }
    // Both fields are written before AdvanceWriter publishes the entry with release order, so the
    // back never sees the new index ahead of the contents.
    entry->code = code;
    entry->object = object;
    AFIFO_AdvanceWriter(&ctx->commandFifo);
    return SIVO_OK;
}

void SivoS_SendToFront(SivoContext *ctx, DLL_Node *node, int32_t code) {
    // This overwrites the node's `previous` link, so the node must already be off every doubly
    // linked list.
    node->previous = reinterpret_cast<DLL_Node *>(static_cast<intptr_t>(code));
    ASLINK_AddNode(&ctx->returnList, node);
}

static int32_t CountRunningUnits(SivoContext *ctx) {
    int32_t count = 0;
    for (int32_t p = 0; p < kNumPriorities; p++) {
        count += DLL_CountNodes(&ctx->audioUnits[p]);
    }
    return count;
}

void SivoB_ProcessCommandsFromFront(SivoContext *ctx) {
    CommandEntry *entry;
    // Each entry is released only after it is handled, so the writer cannot refill a slot the
    // switch is still reading.
    while ((entry = static_cast<CommandEntry *>(AFIFO_NextReadable(&ctx->commandFifo))) != nullptr) {
        switch (entry->code) {
            case kCommandSchedule: {
                EventNode *event = static_cast<EventNode *>(entry->object);
                EB_ScheduleNode(&ctx->events, event->tick, event);
                break;
            }
            case kCommandRelease:
                SVLL_UnReference(ctx, static_cast<Thing *>(entry->object));
                break;
            case kCommandRetire:
                // Taken in at the start of a batch: every block that could have
                // read through an old connection to the record has finished.
                SivoS_SendToFront(ctx, static_cast<DLL_Node *>(entry->object), kReturnBlock);
                break;
            case kCommandCountUnits:
                std::printf("    Number of Audio   Units running = %d\n", CountRunningUnits(ctx));
                std::fflush(stdout);
                break;
            default:
                // An unknown code is posted for the front rather than returned: the next
                // SivoF_ProcessCommandsFromBack reports it before draining anything.
                ctx->engineError.store(SIVO_ERR_F2B_FIFO, std::memory_order_release);
                break;
        }
        AFIFO_AdvanceReader(&ctx->commandFifo);
    }
}

int32_t SivoF_ProcessBackNode(SivoContext *ctx, DLL_Node *node) {
    int32_t code = static_cast<int32_t>(reinterpret_cast<intptr_t>(node->previous));
    switch (code) {
        case kReturnBlock:
            SivoF_FreeRecord(ctx, node);
            return SIVO_OK;
        case kReturnEventNode:
            // The `previous` word still holds the return code, so the links are reset before the
            // node joins its pool.
            DLL_InitNode(node);
            DLL_InsertBefore(&ctx->front.svf_FreeEventNodes, node);
            return SIVO_OK;
        case kReturnThing:
            DLL_InitNode(node);
            return SivoF_FreeThing(ctx, reinterpret_cast<Thing *>(node));
        case kReturnDataNode:
            DLL_InitNode(node);
            DLL_InsertBefore(&ctx->front.svf_FreeDataNodes, node);
            return SIVO_OK;
        default:
            return SIVO_ERR_B2F_FIFO;
    }
}

int32_t SivoF_ProcessCommandsFromBack(SivoContext *ctx) {
    // The exchange clears the posted error, so each one is reported once, and ahead of any
    // returned nodes.
    int32_t posted = ctx->engineError.exchange(0, std::memory_order_acq_rel);
    if (posted != 0) {
        return posted;
    }
    DLL_Node *node;
    while ((node = ASLINK_RemoveNode(&ctx->returnList)) != nullptr) {
        int32_t result = SivoF_ProcessBackNode(ctx, node);
        // The first failing node stops the drain; the nodes after it stay on the return list for
        // the next call.
        if (result != 0) {
            return result;
        }
    }
    // Runs after the drain, which may itself have deferred records or queued returned units for
    // another retire trip.
    SivoF_ReleaseDeferredRecords(ctx);
    return SIVO_OK;
}

int32_t SivoF_EnterFront(SivoContext *ctx) {
    int32_t result = SVHost_ForbidPeers(ctx);
    if (result < 0) {
        return result;
    }
    result = SivoF_ProcessCommandsFromBack(ctx);
    if (result < 0) {
        // A failed drain releases the lock here, so the caller must not also call
        // SivoF_LeaveFront.
        SVHost_PermitPeers(ctx);
        return result;
    }
    return SIVO_OK;
}

int32_t SivoF_LeaveFront(SivoContext *ctx, int32_t result) {
    SVHost_PermitPeers(ctx);
    return result;
}

int32_t SivoF_EnterFrontOptional(SivoContext *ctx, bool *locked) {
    *locked = SVHost_ForbidPeers(ctx) == SIVO_OK;
    if (!*locked) {
        return SIVO_OK;
    }
    int32_t result = SivoF_ProcessCommandsFromBack(ctx);
    if (result < 0) {
        SVHost_PermitPeers(ctx);
        *locked = false;
        return result;
    }
    return SIVO_OK;
}

int32_t SivoF_LeaveFrontOptional(SivoContext *ctx, bool locked, int32_t result) {
    if (locked) {
        SVHost_PermitPeers(ctx);
    }
    return result;
}
