// Context creation and validation, tokens, the object table, the two-sided
// reference count, the counting allocator and the two node pools.
#include "core/context.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <chrono>
#include <new>
#include <thread>

#include "core/bridge.h"

// The process-wide registry of live contexts. A context is valid exactly while
// its address is registered, so a call on a deleted context is refused without
// reading the released record. Lookups are lock-free (open addressing over
// atomic pointers); registering, closing and unregistering, which happen only
// at creation and deletion, take a mutex. A removed entry leaves a marker, so
// that the probe of any other context still runs through it; a later
// registration reuses the marker's slot.
//
// Each entry has a count of the calls in flight on its context (pins). A call
// raises the count, then checks that the entry still names its context; a
// deletion first tags the entry (so that new pins fail), then waits for the
// count to reach zero before it releases the record. Both sides use
// sequentially consistent steps, so either the deletion sees the pin or the
// pin sees the tag.
constexpr int32_t kRegistrySize = 2048;
constexpr int32_t kContextIdentities = 128;  // a token holds 7 bits of the identity
static std::atomic<uintptr_t> gRegistry[kRegistrySize];
static std::atomic<int32_t> gPins[kRegistrySize];
static std::mutex gRegistryMutex;
static bool gIdentityInUse[kContextIdentities];  // under gRegistryMutex
static int32_t gNextIdentity = 0;                  // under gRegistryMutex
static int32_t gIdentityOf[kRegistrySize];         // of each entry's context; under gRegistryMutex

// Entry values: 0 never used, 1 removed, else the context's address with a tag
// in its low bits (the record is allocated with at least 8-byte alignment).
constexpr uintptr_t kRemoved = 1;
constexpr uintptr_t kTagClosing = 1;   // refuses calls; the record is still there
constexpr uintptr_t kTagDeleting = 2;  // one deletion has claimed it
constexpr uintptr_t kTagMask = 7;

static uintptr_t Live(const SivoContext *ctx) {
    return reinterpret_cast<uintptr_t>(ctx);
}

static int32_t RegistryHome(const SivoContext *ctx) {
    uint64_t v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(ctx));
    v ^= v >> 29;
    v *= 0x9E3779B97F4A7C15ull;
    return static_cast<int32_t>((v >> 40) & static_cast<uint64_t>(kRegistrySize - 1));
}

// Index of the registry entry of `ctx` in any state (live, closing, being
// deleted), or -1. Never reads the record.
static int32_t FindRegistered(const SivoContext *ctx) {
    int32_t index = RegistryHome(ctx);
    for (int32_t probe = 0; probe < kRegistrySize; probe++) {
        uintptr_t entry = gRegistry[index].load(std::memory_order_seq_cst);
        if (entry == 0) {
            return -1;
        }
        if (entry != kRemoved && (entry & ~kTagMask) == Live(ctx)) {
            return index;
        }
        index = (index + 1) & (kRegistrySize - 1);
    }
    return -1;
}

// An identity no live context holds, the least recently handed out first,
// so that tokens of a deleted context stay foreign for as long as possible.
static int32_t TakeIdentity() {
    for (int32_t probe = 0; probe < kContextIdentities; probe++) {
        int32_t id = gNextIdentity;
        gNextIdentity = (gNextIdentity + 1) % kContextIdentities;
        if (!gIdentityInUse[id]) {
            gIdentityInUse[id] = true;
            return id;
        }
    }
    return -1;
}

static bool RegisterContext(SivoContext *ctx) {
    std::lock_guard<std::mutex> guard(gRegistryMutex);
    int32_t id = TakeIdentity();
    if (id < 0) {
        return false;  // every identity is held by a live context
    }
    ctx->contextID = id;
    int32_t index = RegistryHome(ctx);
    while (true) {
        uintptr_t entry = gRegistry[index].load(std::memory_order_relaxed);
        if (entry == 0 || entry == kRemoved) {
            gIdentityOf[index] = id;
            gRegistry[index].store(Live(ctx), std::memory_order_seq_cst);
            return true;
        }
        index = (index + 1) & (kRegistrySize - 1);
    }
}

// Tags the entry of a live context (or, with fromClosing, of a closing one)
// and marks the record closing; the entry's index, or -1.
static int32_t TagEntry(SivoContext *ctx, uintptr_t tag, bool fromClosing) {
    if (ctx == nullptr) {
        return -1;
    }
    std::lock_guard<std::mutex> guard(gRegistryMutex);
    int32_t index = FindRegistered(ctx);
    if (index < 0) {
        return -1;
    }
    uintptr_t entry = gRegistry[index].load(std::memory_order_relaxed);
    if (entry != Live(ctx) && !(fromClosing && entry == (Live(ctx) | kTagClosing))) {
        return -1;
    }
    gRegistry[index].store(Live(ctx) | tag, std::memory_order_seq_cst);
    // The record is still allocated: only the deletion that tags it
    // kTagDeleting releases it, after this.
    ctx->closing.store(true, std::memory_order_release);
    return index;
}

int32_t SivoF_PinContext(SivoContext *ctx) {
    if (ctx == nullptr) {
        return -1;
    }
    int32_t index = FindRegistered(ctx);
    if (index < 0) {
        return -1;
    }
    gPins[index].fetch_add(1, std::memory_order_seq_cst);
    if (gRegistry[index].load(std::memory_order_seq_cst) != Live(ctx) || ctx->magic != kContextMagic) {
        gPins[index].fetch_sub(1, std::memory_order_seq_cst);
        return -1;
    }
    return index;
}

void SivoF_UnpinContext(int32_t pin) {
    gPins[pin].fetch_sub(1, std::memory_order_seq_cst);
}

SivoContext *SivoF_ValidateContext(SivoContext *ctx) {
    if (ctx == nullptr) {
        return nullptr;
    }
    int32_t index = FindRegistered(ctx);
    if (index < 0 || gRegistry[index].load(std::memory_order_seq_cst) != Live(ctx)) {
        return nullptr;
    }
    return ctx;
}

SivoContext *Sivo_CreateContext(void) {
    void *memory = std::calloc(1, sizeof(SivoContext));
    if (memory == nullptr) {
        return nullptr;
    }
    // The record is zero-filled; every atomic member starts at zero as well.
    SivoContext *ctx = static_cast<SivoContext *>(memory);
    ctx->magic = kContextMagic;
    if (!RegisterContext(ctx)) {
        std::free(memory);
        return nullptr;
    }
    return ctx;
}

int32_t Sivo_CloseContext(SivoContext *ctx) {
    return TagEntry(ctx, kTagClosing, false) < 0 ? SIVO_ERR_INVALID_CONTEXT : SIVO_OK;
}

int32_t SivoF_ClaimForDeletion(SivoContext *ctx) {
    int32_t index = TagEntry(ctx, kTagDeleting, true);
    if (index < 0) {
        return -1;
    }
    // Calls in flight finish (a sleep or render notices `closing` and ends);
    // none can begin any more.
    for (int32_t spins = 0; gPins[index].load(std::memory_order_seq_cst) != 0; spins++) {
        if (spins < 64) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    return index;
}

void SivoF_ReleaseContext(SivoContext *ctx, int32_t index) {
    {
        std::lock_guard<std::mutex> guard(gRegistryMutex);
        gIdentityInUse[gIdentityOf[index]] = false;
        gRegistry[index].store(kRemoved, std::memory_order_seq_cst);
    }
    ctx->magic = 0;
    std::free(ctx);
}

// Check values are written by a creation that takes no host lock while a
// reader on another thread may be validating a token of the same slot.
static uint32_t SlotCheck(SivoContext *ctx, int32_t slot) {
    return std::atomic_ref<uint16_t>(ctx->front.svf_ThingChecks[slot]).load(std::memory_order_relaxed);
}

int32_t SivoF_ValidateToken(SivoContext *ctx, int32_t token, Thing **thing) {
    *thing = nullptr;
    // Bits 15-12 are always 0 in a token: a value with any of them set would
    // otherwise name the same slot as a real token and alias its thing.
    if (token <= 0 || (token & 0xF000) != 0) {
        return SIVO_ERR_INVALID_TOKEN;
    }
    int32_t slot = token & 0xFFF;
    Thing *found = SivoF_ThingInSlot(ctx, slot);
    uint32_t check = (static_cast<uint32_t>(token) >> 16) & 0xFFu;
    if (found == nullptr || SlotCheck(ctx, slot) != check) {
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

namespace {

// Claims the first free slot in [from, to) with the reservation marker;
// the slot, or -1.
int32_t ClaimSlot(SivoContext *ctx, int32_t from, int32_t to) {
    for (int32_t i = from; i < to; i++) {
        Thing *expected = nullptr;
        if (ctx->front.svf_Things[i].load(std::memory_order_acquire) == nullptr &&
            ctx->front.svf_Things[i].compare_exchange_strong(expected, SlotReservedMarker(),
                                                             std::memory_order_seq_cst)) {
            return i;
        }
    }
    return -1;
}

// Empties a slot, then lets the search for a free slot start no later than
// it (and tells creations in progress that a slot was freed).
void FreeSlot(SivoContext *ctx, int32_t slot) {
    ctx->front.svf_Things[slot].store(nullptr, std::memory_order_release);
    uint64_t search = ctx->front.svf_FreeSearch.load(std::memory_order_acquire);
    for (;;) {
        const uint64_t start = std::min<uint64_t>(search & 0xFFFFFFFFu, static_cast<uint64_t>(slot));
        const uint64_t freed = (search >> 32) + 1;
        if (ctx->front.svf_FreeSearch.compare_exchange_weak(search, (freed << 32) | start,
                                                            std::memory_order_acq_rel)) {
            return;
        }
    }
}

}  // namespace

int32_t SivoF_ReserveThing(SivoContext *ctx, uint32_t size, int32_t type, Thing **thing) {
    *thing = nullptr;
    // A terminated (or never initialized) engine has no table to hold things.
    if (!ctx->front.svf_ThingsOpen.load(std::memory_order_seq_cst)) {
        return SIVO_ERR_HOST_INIT;
    }
    // Find the first free slot and claim it atomically, so that a creation that
    // takes no host lock cannot collide with another one. The search starts
    // where every slot below is known taken, and then moves that start past
    // the slot claimed, unless a slot was freed meanwhile.
    const uint64_t search = ctx->front.svf_FreeSearch.load(std::memory_order_acquire);
    const int32_t start = std::min(static_cast<int32_t>(search & 0xFFFFFFFFu), kMaxThings);
    int32_t slot = ClaimSlot(ctx, start, kMaxThings);
    if (slot >= 0) {
        uint64_t seen = search;
        ctx->front.svf_FreeSearch.compare_exchange_strong(seen, (search & ~uint64_t{0xFFFFFFFFu}) |
                                                                    static_cast<uint64_t>(slot + 1),
                                                          std::memory_order_acq_rel);
    } else {
        // Taken slots below the start are freed only with word of it, but a
        // creation on another thread may have moved the start meanwhile.
        slot = ClaimSlot(ctx, 0, start);
    }
    if (slot < 0) {
        return SIVO_ERR_TOO_MANY_TOKENS;
    }
    // Checked again now that the slot is claimed: a termination that began
    // meanwhile either sees the claim and waits for it, or is seen here.
    if (!ctx->front.svf_ThingsOpen.load(std::memory_order_seq_cst)) {
        FreeSlot(ctx, slot);
        return SIVO_ERR_HOST_INIT;
    }
    Thing *record = static_cast<Thing *>(SivoF_AllocateMemory(ctx, size, "SivoF_CreateThing"));
    if (record == nullptr) {
        FreeSlot(ctx, slot);
        return SIVO_ERR_NO_MEMORY;
    }
    DLL_InitNode(&record->svt_Node);
    record->svt_Type = static_cast<uint8_t>(type);
    record->svt_Counts.store(1, std::memory_order_relaxed);  // the client's own hold
    uint32_t check = (SlotCheck(ctx, slot) + 1u) & 0xFFu;
    if (check == 0) {
        check = 1;
    }
    int32_t token = static_cast<int32_t>(((static_cast<uint32_t>(ctx->contextID) & 0x7Fu) << 24) | (check << 16) |
                                         static_cast<uint32_t>(slot));
    record->svt_Token = token;
    std::atomic_ref<uint16_t>(ctx->front.svf_ThingChecks[slot]).store(static_cast<uint16_t>(check),
                                                                     std::memory_order_relaxed);
    ctx->front.svf_ObjectCount.fetch_add(1, std::memory_order_relaxed);
    *thing = record;
    return token;
}

void SivoF_PublishThing(SivoContext *ctx, Thing *thing) {
    ctx->front.svf_Things[thing->svt_Token & 0xFFF].store(thing, std::memory_order_release);
}

int32_t SivoF_CreateThing(SivoContext *ctx, uint32_t size, int32_t type) {
    Thing *thing = nullptr;
    int32_t token = SivoF_ReserveThing(ctx, size, type, &thing);
    if (token >= 0) {
        SivoF_PublishThing(ctx, thing);
    }
    return token;
}

int32_t SivoF_CreateDataThing(SivoContext *ctx, uint32_t size, int32_t type, uint64_t bytes, const char *label,
                              DataThing **record) {
    *record = nullptr;
    void *data = SivoF_AllocateMemory(ctx, static_cast<size_t>(bytes), label);
    if (data == nullptr) {
        return SIVO_ERR_NO_MEMORY;
    }
    int32_t token = SivoF_CreateThing(ctx, size, type);
    if (token < 0) {
        SivoF_FreeMemory(ctx, data);
        return token;
    }
    *record = reinterpret_cast<DataThing *>(SivoF_ThingInSlot(ctx, token & 0xFFF));
    (*record)->dataBlock = data;
    return token;
}

static void ClearSlotOf(SivoContext *ctx, int32_t token) {
    FreeSlot(ctx, token & 0xFFF);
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
// back, after the back has finished that block. When the FIFO has no room for
// the trip, the record waits on the front and is sent at a later call.
static void ReleaseRecord(SivoContext *ctx, Thing *thing) {
    if (thing->svt_Type == kThingUnit && SivoF_IsEngineRunning(ctx)) {
        DLL_InitNode(&thing->svt_Node);
        if (SivoS_SendToBack(ctx, kCommandRetire, thing) != SIVO_OK) {
            DLL_InsertBefore(&ctx->front.svf_PendingRetires, &thing->svt_Node);
        }
        return;
    }
    SivoF_FreeRecord(ctx, thing);
}

// What a unit or data record owns besides itself: circuit membership,
// connections, what its type's termination releases, its data block.
static int32_t FreeContents(SivoContext *ctx, Thing *thing) {
    int32_t result = SIVO_OK;
    if (thing->svt_Type == kThingUnit) {
        result = ctx->upcalls.releaseUnit(ctx, thing);
    } else if (thing->svt_Type <= kThingTable) {
        DataThing *data = reinterpret_cast<DataThing *>(thing);
        if (data->dataBlock != nullptr) {
            SivoF_FreeMemory(ctx, data->dataBlock);
        }
    }
    return result;
}

int32_t SivoF_FreeThing(SivoContext *ctx, Thing *thing) {
    int32_t result = FreeContents(ctx, thing);
    if (thing->svt_Token != 0) {
        ClearSlotOf(ctx, thing->svt_Token);
    }
    ctx->front.svf_ObjectCount.fetch_sub(1, std::memory_order_relaxed);
    ReleaseRecord(ctx, thing);
    return result;
}

void SivoF_DiscardThing(SivoContext *ctx, Thing *thing) {
    FreeContents(ctx, thing);
    ClearSlotOf(ctx, thing->svt_Token);
    ctx->front.svf_ObjectCount.fetch_sub(1, std::memory_order_relaxed);
    SivoF_FreeMemory(ctx, thing);
}

// Reads the count of unlocked readers with a read-modify-write, which the
// readers' own increments are ordered against (see UnlockedRead).
static bool NoUnlockedReader(SivoContext *ctx) {
    return ctx->front.svf_UnlockedReaders.fetch_add(0, std::memory_order_acq_rel) == 0;
}

void SivoF_FreeRecord(SivoContext *ctx, void *record) {
    if (NoUnlockedReader(ctx)) {
        SivoF_FreeMemory(ctx, record);
        return;
    }
    DLL_Node *node = static_cast<DLL_Node *>(record);
    DLL_InitNode(node);
    DLL_InsertBefore(&ctx->front.svf_DeferredFrees, node);
}

static void FreeDeferred(SivoContext *ctx) {
    DLL_Node *node;
    while ((node = DLL_RemoveFirst(&ctx->front.svf_DeferredFrees)) != nullptr) {
        SivoF_FreeMemory(ctx, node);
    }
}

void SivoF_ReleaseDeferredRecords(SivoContext *ctx) {
    if (ctx->front.svf_DeferredFrees.next == nullptr) {
        return;  // the lists are prepared by initialization
    }
    DLL_Node *node;
    while ((node = DLL_RemoveFirst(&ctx->front.svf_PendingRetires)) != nullptr) {
        if (!SivoF_IsEngineRunning(ctx)) {
            SivoF_FreeRecord(ctx, node);
        } else if (SivoS_SendToBack(ctx, kCommandRetire, node) != SIVO_OK) {
            DLL_InsertAfter(&ctx->front.svf_PendingRetires, node);  // still no room: keep it first
            break;
        }
    }
    if (DLL_IsEmpty(&ctx->front.svf_DeferredFrees)) {
        return;
    }
    if (NoUnlockedReader(ctx)) {
        FreeDeferred(ctx);
    }
}

void SivoF_FlushDeferredRecords(SivoContext *ctx) {
    if (ctx->front.svf_DeferredFrees.next == nullptr) {
        return;
    }
    DLL_Node *node;
    while ((node = DLL_RemoveFirst(&ctx->front.svf_PendingRetires)) != nullptr) {
        SivoF_FreeMemory(ctx, node);  // no stream is open any more at termination
    }
    // Unlocked reads are short and never wait, so this ends quickly.
    while (ctx->front.svf_UnlockedReaders.load(std::memory_order_acquire) != 0) {
        std::this_thread::yield();
    }
    FreeDeferred(ctx);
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
            ctx->upcalls.stopUnit(ctx, thing);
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
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    return ctx->front.svf_ObjectCount.load(std::memory_order_relaxed);
}
