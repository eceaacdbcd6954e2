// Context creation and validation, tokens, the object table, the two-sided
// reference count, the counting allocator and the two node pools.
#include "engine/context.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/bridge.h"
#include "units/unit_types.h"

// Supplies context identities; contexts are created from one thread at a time,
// but the counter is atomic so that a mistake there cannot tear it.
static std::atomic<int32_t> nextContextID{0};

SivoContext *Sivo_CreateContext(void) {
    void *memory = std::calloc(1, sizeof(SivoContext));
    if (memory == nullptr) {
        return nullptr;
    }
    // The record is zero-filled; every atomic member starts at zero as well.
    SivoContext *ctx = static_cast<SivoContext *>(memory);
    ctx->magic = kContextMagic;
    ctx->contextID = nextContextID.fetch_add(1, std::memory_order_relaxed);
    return ctx;
}

SivoContext *SivoF_ValidateContext(SivoContext *ctx) {
    if (ctx == nullptr || ctx->magic != kContextMagic) {
        return nullptr;
    }
    return ctx;
}

int32_t SivoF_ValidateToken(SivoContext *ctx, int32_t token, Thing **thing) {
    *thing = nullptr;
    if (token <= 0) {
        return SIVO_ERR_INVALID_TOKEN;
    }
    int32_t slot = token & 0xFFF;
    Thing *found = SivoF_ThingInSlot(ctx, slot);
    uint32_t check = (static_cast<uint32_t>(token) >> 16) & 0xFFu;
    if (found == nullptr || ctx->front.svf_ThingChecks[slot] != check) {
        return SIVO_ERR_INVALID_TOKEN;
    }
    if (((static_cast<uint32_t>(token) >> 24) & 0x7Fu) != (static_cast<uint32_t>(ctx->contextID) & 0x7Fu)) {
        return SIVO_ERR_FOREIGN_OBJECT;
    }
    *thing = found;
    return SIVO_OK;
}

int32_t SivoF_ValidateThing(SivoContext *ctx, int32_t token, int32_t type, Thing **thing) {
    int32_t result = SivoF_ValidateToken(ctx, token, thing);
    if (result == SIVO_OK && (*thing)->svt_Type != type) {
        result = SIVO_ERR_INVALID_TOKEN_TYPE;
    }
    return result;
}

int32_t SivoF_CreateThing(SivoContext *ctx, uint32_t size, int32_t type) {
    // Find the first free slot and claim it atomically, so that a creation that
    // takes no host lock cannot collide with another one.
    int32_t slot = -1;
    for (int32_t i = 0; i < kMaxThings; i++) {
        Thing *expected = nullptr;
        if (SivoF_ThingInSlot(ctx, i) == nullptr) {
            // Reserve the slot with a marker until the record exists.
            if (ctx->front.svf_Things[i].compare_exchange_strong(expected, SlotReservedMarker(),
                                                                std::memory_order_acq_rel)) {
                slot = i;
                break;
            }
        }
    }
    if (slot < 0) {
        return SIVO_ERR_TOO_MANY_TOKENS;
    }
    Thing *thing = static_cast<Thing *>(SivoF_AllocateMemory(ctx, size, "SivoF_CreateThing"));
    if (thing == nullptr) {
        ctx->front.svf_Things[slot].store(nullptr, std::memory_order_release);
        return SIVO_ERR_NO_MEMORY;
    }
    DLL_InitNode(&thing->svt_Node);
    thing->svt_Type = static_cast<uint8_t>(type);
    thing->svt_Counts.store(1, std::memory_order_relaxed);  // the client's own hold
    uint32_t check = (ctx->front.svf_ThingChecks[slot] + 1u) & 0xFFu;
    if (check == 0) {
        check = 1;
    }
    int32_t token = static_cast<int32_t>(((static_cast<uint32_t>(ctx->contextID) & 0x7Fu) << 24) | (check << 16) |
                                         static_cast<uint32_t>(slot));
    thing->svt_Token = token;
    ctx->front.svf_ThingChecks[slot] = static_cast<uint16_t>(check);
    ctx->front.svf_Things[slot].store(thing, std::memory_order_release);
    ctx->front.svf_ObjectCount.fetch_add(1, std::memory_order_relaxed);
    return token;
}

static void ClearSlotOf(SivoContext *ctx, int32_t token) {
    ctx->front.svf_Things[token & 0xFFF].store(nullptr, std::memory_order_release);
}

int32_t SivoF_DeleteThing(SivoContext *ctx, Thing *thing) {
    // The release is sent first, so a delete that cannot reach the back leaves
    // the thing in its slot, still the client's. The back never reads the
    // token, and the record cannot be freed before the caller's next drain.
    int32_t result = SivoS_SendToBack(ctx, kCommandRelease, thing);
    if (result == SIVO_OK) {
        ClearSlotOf(ctx, thing->svt_Token);
        thing->svt_Token = 0;
    }
    return result;
}

// Returns a freed record to the allocator. While an audio callback runs, a
// block in progress may still read a unit's outputs (or add into its bus)
// through a pointer it loaded before the front disconnected the unit; the
// record then makes one trip through the bridge and is released when it comes
// back, after the back has finished that block.
static void ReleaseRecord(SivoContext *ctx, Thing *thing) {
    if (thing->svt_Type == kThingUnit && SivoF_IsEngineRunning(ctx)) {
        DLL_InitNode(&thing->svt_Node);
        if (SivoS_SendToBack(ctx, kCommandRetire, thing) == SIVO_OK) {
            return;
        }
    }
    SivoF_FreeMemory(ctx, thing);
}

int32_t SivoF_FreeThing(SivoContext *ctx, Thing *thing) {
    int32_t result = SIVO_OK;
    if (thing->svt_Type == kThingUnit) {
        Unit *unit = reinterpret_cast<Unit *>(thing);
        if (unit->svu_IsCircuit) {
            SivoS_ClearCircuit(ctx, unit);
        }
        SivoF_DisconnectAllPorts(ctx, unit);
        if (unit->svu_Info != nullptr && unit->svu_Info->termFunction != nullptr) {
            result = unit->svu_Info->termFunction(ctx, unit);
        }
    } else if (thing->svt_Type <= kThingTable) {
        DataThing *data = reinterpret_cast<DataThing *>(thing);
        if (data->dataBlock != nullptr) {
            SivoF_FreeMemory(ctx, data->dataBlock);
        }
    }
    if (thing->svt_Token != 0) {
        ClearSlotOf(ctx, thing->svt_Token);
    }
    ctx->front.svf_ObjectCount.fetch_sub(1, std::memory_order_relaxed);
    ReleaseRecord(ctx, thing);
    return result;
}

int32_t SivoF_DecrementReference(SivoContext *ctx, Thing *thing) {
    // One atomic step: drop a reference and see whether the back's releases
    // have caught up. Only the step that makes them catch up frees.
    uint64_t before = thing->svt_Counts.fetch_sub(1, std::memory_order_acq_rel);
    int32_t references = static_cast<int32_t>(before & 0xFFFFFFFFu) - 1;
    int32_t releases = static_cast<int32_t>(before >> 32);
    if (references <= releases) {
        SivoF_FreeThing(ctx, thing);
    }
    return SIVO_OK;
}

void SVLL_UnReference(SivoContext *ctx, Thing *thing) {
    uint64_t before = thing->svt_Counts.fetch_add(uint64_t{1} << 32, std::memory_order_acq_rel);
    int32_t references = static_cast<int32_t>(before & 0xFFFFFFFFu);
    int32_t releases = static_cast<int32_t>(before >> 32) + 1;
    if (releases >= references) {
        if (thing->svt_Type == kThingUnit) {
            SivoB_StopUnit(ctx, reinterpret_cast<Unit *>(thing));
        }
        SivoS_SendToFront(ctx, &thing->svt_Node, kReturnThing);
    }
}

void *SivoF_AllocateMemory(SivoContext *ctx, size_t size, const char *label) {
    (void)label;  // names the requester when investigating leaks; not stored
    void *block = std::calloc(1, size == 0 ? 1 : size);
    if (block != nullptr) {
        ctx->front.svf_AllocationCount.fetch_add(1, std::memory_order_relaxed);
    }
    return block;
}

void SivoF_FreeMemory(SivoContext *ctx, void *block) {
    if (block == nullptr) {
        return;
    }
    std::free(block);
    ctx->front.svf_AllocationCount.fetch_sub(1, std::memory_order_relaxed);
}

void *SivoF_AllocateQueuedNode(SivoContext *ctx, DLL_Node *pool, size_t size) {
    DLL_Node *node = DLL_RemoveFirst(pool);
    if (node != nullptr) {
        return node;
    }
    node = static_cast<DLL_Node *>(SivoF_AllocateMemory(ctx, size, "SivoF_AllocateQueuedNode"));
    if (node != nullptr) {
        DLL_InitNode(node);
    }
    return node;
}

static void FreePool(SivoContext *ctx, DLL_Node *pool) {
    DLL_Node *node;
    while ((node = DLL_RemoveFirst(pool)) != nullptr) {
        SivoF_FreeMemory(ctx, node);
    }
}

void SivoF_FreeFreeNodes(SivoContext *ctx) {
    FreePool(ctx, &ctx->front.svf_FreeDataNodes);
    FreePool(ctx, &ctx->front.svf_FreeEventNodes);
}

int32_t Sivo_GetObjectCount(SivoContext *ctx) {
    if (SivoF_ValidateContext(ctx) == nullptr) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    return ctx->front.svf_ObjectCount.load(std::memory_order_relaxed);
}
