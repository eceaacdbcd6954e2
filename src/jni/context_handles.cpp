// The table of live contexts behind the Java binding's int handles.
//
// A handle is (generation << 10) | slot. Slots are taken round-robin, so a
// freed slot waits for the other 1023 before it is taken again, and each take
// advances the slot's generation, so an old handle never names a new context
// until the generation wraps. Lookups read the slot's handle, then its
// context, then the handle again: a slot released and retaken in between
// shows a different handle and the lookup fails instead of answering with
// another context. Creation and release are rare and serialize on a mutex;
// lookups, made by every native method, take no lock.
//
// Each slot counts the native calls in flight through its handle (pins). A
// pin raises the count, then checks the handle; a release clears the handle,
// then waits for the count to fall to zero, and a slot is taken again only
// with no pin on it. Both sides use sequentially consistent steps, so either
// the release sees the pin or the pin sees the cleared handle.
#include "context_handles.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace {

constexpr int32_t kSlotBits = 10;
constexpr int32_t kSlots = 1 << kSlotBits;
constexpr uint32_t kGenerationLimit = 1u << 20;  // keeps every handle below 2^30

struct Slot {
    std::atomic<int32_t> handle{0};  // 0 while free
    std::atomic<SivoContext *> context{nullptr};
    std::atomic<int32_t> pins{0};    // native calls in flight through the handle
    uint32_t generation = 0;  // last generation handed out; under gTableMutex
};

Slot gSlots[kSlots];
std::mutex gTableMutex;
int32_t gNextSlot = 0;  // under gTableMutex

}  // namespace

SivoContext *ContextFromHandle(int32_t handle) {
    if (handle < kSlots) {
        return nullptr;  // 0, negative, or a value no generation produces
    }
    Slot &slot = gSlots[handle & (kSlots - 1)];
    if (slot.handle.load() != handle) {
        return nullptr;
    }
    SivoContext *ctx = slot.context.load();
    return slot.handle.load() == handle ? ctx : nullptr;
}

int32_t HandleForNewContext(SivoContext *ctx) {
    std::lock_guard<std::mutex> guard(gTableMutex);
    for (int32_t probe = 0; probe < kSlots; probe++) {
        int32_t index = gNextSlot;
        gNextSlot = (gNextSlot + 1) & (kSlots - 1);
        Slot &slot = gSlots[index];
        if (slot.handle.load() != 0 || slot.pins.load() != 0) {
            continue;
        }
        slot.generation = slot.generation + 1 < kGenerationLimit ? slot.generation + 1 : 1;
        int32_t handle = static_cast<int32_t>(slot.generation << kSlotBits) | index;
        slot.context.store(ctx);
        slot.handle.store(handle);
        return handle;
    }
    return 0;
}

SivoContext *ReleaseHandle(int32_t handle) {
    if (handle < kSlots) {
        return nullptr;
    }
    Slot &slot = gSlots[handle & (kSlots - 1)];
    SivoContext *ctx = nullptr;
    {
        std::lock_guard<std::mutex> guard(gTableMutex);
        if (slot.handle.load() != handle) {
            return nullptr;
        }
        ctx = slot.context.load();
        slot.handle.store(0);
    }
    // Calls that pinned the handle before it was cleared finish with its
    // context; the slot is not taken again before they have.
    while (slot.pins.load() != 0) {
        std::this_thread::yield();
    }
    return ctx;
}

PinnedContext::PinnedContext(int32_t handle) {
    if (handle < kSlots) {
        return;
    }
    Slot &slot = gSlots[handle & (kSlots - 1)];
    slot.pins.fetch_add(1);
    if (slot.handle.load() != handle) {
        slot.pins.fetch_sub(1);
        return;
    }
    slot_ = handle & (kSlots - 1);
    ctx_ = slot.context.load();
}

PinnedContext::~PinnedContext() {
    if (slot_ >= 0) {
        gSlots[slot_].pins.fetch_sub(1);
    }
}
