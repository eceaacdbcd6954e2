// Bringing an engine instance up and down: initialization, start, stop,
// termination and deletion, each nesting by a count so that only the first
// call does the work and only the matching last undo tears it down.
#include "engine/lifecycle.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "audio/audio.h"
#include "core/bridge.h"
#include "core/context.h"
#include "core/events.h"
#include "core/host.h"
#include "engine/batch.h"
#include "engine/execute.h"
#include "engine/upcalls.h"
#include "unitgens/saw_tables.h"
#include "units/unit_types.h"

int32_t SivoS_Init(SivoContext *ctx) {
    for (int32_t p = 0; p < kNumPriorities; p++) {
        DLL_InitList(&ctx->audioUnits[p]);
    }
    ctx->runOrderCount = 0;
    ctx->runOrderChanges = ctx->runListChanges;
    ctx->schedule.valid = false;
    int32_t result = SV_SawBL_Init(ctx, &ctx->sawTables);
    if (result < 0) {
        return result;
    }
    EB_Init(&ctx->events, ctx->tickCount.load(std::memory_order_relaxed), ctx);
    return SIVO_OK;
}

int32_t SivoS_Term(SivoContext *ctx) {
    SivoB_ProcessCommandsFromFront(ctx);
    EB_Clear(&ctx->events);
    SV_SawBL_Term(ctx, &ctx->sawTables);
    return SIVO_OK;
}

// The first initialization's work; the caller holds the lock word.
static int32_t InitializeClaimed(SivoContext *ctx) {
    if (ctx->front.svf_InitCount != 0) {
        ctx->front.svf_InitCount++;
        return SIVO_OK;
    }
    std::printf("Sivo synthesis engine V%s, built %s %s\n", "14.4", __DATE__, __TIME__);
    if (ctx->traceFlags != 0) {
        std::printf("Sivo V%s %s%s%s\n", "14.4", "R", "", "-NoCapture");
    }
    std::fflush(stdout);
    ctx->maxUsage = 0.9f;
    SivoS_RegisterUpcalls(ctx);
    int32_t result = SivoS_InitBridge(ctx);
    if (result < 0) {
        return result;
    }
    for (int32_t slot = 0; slot < kMaxThings; slot++) {
        ctx->front.svf_Things[slot].store(nullptr, std::memory_order_relaxed);
    }
    ctx->front.svf_FreeSearch.store((ctx->front.svf_FreeSearch.load(std::memory_order_relaxed) >> 32 << 32) +
                                        (uint64_t{1} << 32),
                                    std::memory_order_release);
    ctx->front.svf_ObjectCount.store(0, std::memory_order_relaxed);
    DLL_InitList(&ctx->front.svf_FreeDataNodes);
    DLL_InitList(&ctx->front.svf_FreeEventNodes);
    DLL_InitList(&ctx->front.svf_DeferredFrees);
    DLL_InitList(&ctx->front.svf_PendingRetires);
    // The same list every time; a creation on another thread may be reading
    // the field of an earlier initialization, so an equal value is not stored again.
    UnitInfo *types = SivoS_RegisterUnitTypes();
    if (ctx->unitTypes != types) {
        ctx->unitTypes = types;
    }
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        ctx->writeOnlySignalBucket[i] = 0.0f;
    }
    result = SivoS_Init(ctx);
    if (result == SIVO_OK) {
        result = SVHost_Initialize(ctx);
    }
    if (result == SIVO_OK) {
        result = SivoF_InitAudio(ctx);
        if (result != SIVO_OK) {
            SVHost_Terminate(ctx);
        }
    }
    if (result != SIVO_OK) {
        // Undo the tables and the bridge so that a later call starts over without leaking.
        SV_SawBL_Term(ctx, &ctx->sawTables);
        SivoS_TermBridge(ctx);
        return result;
    }
    ctx->front.svf_ThingsOpen.store(true, std::memory_order_seq_cst);
    ctx->front.svf_InitCount = 1;
    return SIVO_OK;
}

int32_t Sivo_Initialize(SivoContext *ctx) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    // Initialization holds the lock word like every other change, so that it
    // never overlaps another initialization or a termination: a call on
    // another thread meanwhile is refused (-80, or -83 before the engine is up).
    int32_t result = SVHost_Claim(ctx);
    if (result < 0) {
        return result;
    }
    result = InitializeClaimed(ctx);
    SVHost_Unclaim(ctx);
    return result;
}

int32_t Sivo_Start(SivoContext *ctx, int32_t flags, double frameRate) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    int32_t inputDevice = -1;
    int32_t inputChannels = 0;
    int32_t outputDevice = -1;
    int32_t outputChannels = 0;
    if (flags & SIVO_FLAG_INPUT) {
        inputDevice = SivoF_DefaultInputDevice();
        inputChannels = 2;
    }
    if (!(flags & SIVO_FLAG_NO_OUTPUT)) {
        outputDevice = SivoF_DefaultOutputDevice();
        outputChannels = 2;
    }
    return Sivo_StartDevices(ctx, flags, frameRate, inputDevice, inputChannels, outputDevice, outputChannels);
}

// Channel counts the frame buffers can be sized for, and a rate that every
// derived quantity (frame period, phase scale) can represent.
static bool ValidStartParameters(double frameRate, int32_t inputChannels, int32_t outputChannels) {
    constexpr int32_t kMaxChannels = 4096;
    bool channelsOk = inputChannels >= 0 && inputChannels <= kMaxChannels && outputChannels >= 0 &&
                      outputChannels <= kMaxChannels;
    return channelsOk && std::isfinite(frameRate) && frameRate <= static_cast<double>(FLT_MAX);
}

static int32_t StartLocked(SivoContext *ctx, int32_t flags, double frameRate, int32_t inputDevice,
                           int32_t inputChannels, int32_t outputDevice, int32_t outputChannels);

int32_t Sivo_StartDevices(SivoContext *ctx, int32_t flags, double frameRate, int32_t inputDevice,
                          int32_t inputChannels, int32_t outputDevice, int32_t outputChannels) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    // A stream's callback runs batches over the event buffer and the bridge,
    // which only initialization prepares: nothing is opened before it, and
    // the lock keeps a termination from tearing them down meanwhile (-83
    // before initialization, -80 while another call holds the lock).
    int32_t result = SVHost_ForbidPeers(ctx);
    if (result < 0) {
        return result;
    }
    result = StartLocked(ctx, flags, frameRate, inputDevice, inputChannels, outputDevice, outputChannels);
    SVHost_PermitPeers(ctx);
    return result;
}

static int32_t StartLocked(SivoContext *ctx, int32_t flags, double frameRate, int32_t inputDevice,
                           int32_t inputChannels, int32_t outputDevice, int32_t outputChannels) {
    if (frameRate <= 1.0) {
        frameRate = 44100.0;  // a NaN is not replaced here; the checks below refuse it
    }
    uint32_t adjusted = static_cast<uint32_t>(flags);
    if (inputDevice != -1) {
        adjusted |= SIVO_FLAG_INPUT;
    }
    if (outputDevice == -1) {
        adjusted |= SIVO_FLAG_NO_OUTPUT;
    }
    if (adjusted & SIVO_FLAG_DISPLAY) {
        adjusted |= SIVO_FLAG_NO_DEVICE;
    }
    if (ctx->front.svf_StartCount >= 1) {
        if (adjusted != ctx->engineFlags || inputDevice != ctx->inputDevice || outputDevice != ctx->outputDevice ||
            inputChannels != ctx->inputChannels || outputChannels != ctx->outputChannels) {
            return SIVO_ERR_DOUBLE_START;
        }
        ctx->front.svf_StartCount++;
        if (ctx->traceFlags > 1) {
            std::printf("Sivo open in shared mode. sivocon->front.svf_StartCount = %d\n", ctx->front.svf_StartCount);
            std::fflush(stdout);
        }
        return SIVO_OK;
    }
    if (!ValidStartParameters(frameRate, inputChannels, outputChannels)) {
        return SIVO_ERR_OUT_OF_RANGE;
    }
    ctx->inputDevice = inputDevice;
    ctx->inputChannels = inputChannels;
    ctx->outputDevice = outputDevice;
    ctx->outputChannels = outputChannels;
    std::atomic_ref<uint32_t>(ctx->engineFlags).store(adjusted, std::memory_order_relaxed);
    ctx->front.svf_StartCount++;
    if (adjusted & SIVO_FLAG_DISPLAY) {
        ctx->displayBuffer =
            static_cast<float *>(std::calloc(static_cast<size_t>(outputChannels) * kFramesPerTick + 1, sizeof(float)));
        if (ctx->displayBuffer == nullptr) {
            ctx->front.svf_StartCount--;
            return SIVO_ERR_NO_MEMORY;
        }
    }
    // Read by the clock queries, which take no lock.
    std::atomic_ref<double>(ctx->frameRate).store(frameRate, std::memory_order_relaxed);
    // The stream may start calling back at once; the rates must be in place first.
    std::atomic_ref<double>(ctx->framePeriod).store(1.0 / frameRate, std::memory_order_relaxed);
    ctx->phaseScale = static_cast<float>(2.0 / frameRate);
    int32_t result = SivoF_StartAudio(ctx, static_cast<int32_t>(adjusted), &ctx->frameRate);
    if (result < 0) {
        ctx->front.svf_StartCount--;
        std::free(ctx->displayBuffer);
        ctx->displayBuffer = nullptr;
        return result;
    }
    return SIVO_OK;
}

int32_t Sivo_StartEngine(SivoContext *ctx, int32_t flags, double frameRate) {
    int32_t result = Sivo_Initialize(ctx);
    if (result < 0) {
        return result;
    }
    result = Sivo_Start(ctx, flags, frameRate);
    if (result < 0) {
        // A refused start changes nothing: the initialization it made is undone.
        Sivo_Terminate(ctx);
    }
    return result;
}

// Closes the stream and releases the display buffer: the end of the running state.
static void CloseDevices(SivoContext *ctx) {
    ctx->front.svf_StartCount = 0;
    SivoF_StopAudio(ctx);
    std::free(ctx->displayBuffer);
    ctx->displayBuffer = nullptr;
}

int32_t Sivo_Stop(SivoContext *ctx) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    int32_t result = SivoF_EnterFront(ctx);
    if (result < 0) {
        return result;
    }
    if (ctx->front.svf_StartCount == 1) {
        CloseDevices(ctx);
    } else if (ctx->front.svf_StartCount > 1) {
        ctx->front.svf_StartCount--;
    }
    return SivoF_LeaveFront(ctx, SIVO_OK);
}

// A creation that takes no host lock may still be filling in a thing it
// claimed a slot for: termination closes the table to new claims and waits
// for the claims in progress (they never wait themselves) before it deletes.
static void CloseThingTable(SivoContext *ctx) {
    ctx->front.svf_ThingsOpen.store(false, std::memory_order_seq_cst);
    for (int32_t slot = 0; slot < kMaxThings; slot++) {
        while (ctx->front.svf_Things[slot].load(std::memory_order_seq_cst) == SlotReservedMarker()) {
            std::this_thread::yield();
        }
    }
}

// Termination on a pinned context.
static int32_t TerminatePinned(SivoContext *ctx) {
    int32_t result = SivoF_EnterFront(ctx);
    if (result < 0) {
        return result;
    }
    if (ctx->front.svf_InitCount != 1) {
        if (ctx->front.svf_InitCount > 1) {
            ctx->front.svf_InitCount--;
        }
        return SivoF_LeaveFront(ctx, SIVO_OK);
    }
    // The back is torn down on this thread, so no audio callback may run a
    // batch any more: a stream still open is closed first.
    if (ctx->front.svf_StartCount > 0) {
        CloseDevices(ctx);
    }
    CloseThingTable(ctx);
    for (int32_t slot = 0; slot < kMaxThings; slot++) {
        Thing *thing = SivoF_ThingInSlot(ctx, slot);
        if (thing != nullptr) {
            SivoF_DeleteThing(ctx, thing);
        }
    }
    SivoS_Term(ctx);
    SivoF_TermAudio(ctx);
    // The whole teardown runs under the host lock, so a call on another
    // thread meanwhile is refused (-80) instead of finding half a context.
    while (SivoF_ProcessCommandsFromBack(ctx) != SIVO_OK) {
    }
    SivoS_TermBridge(ctx);
    SivoF_FreeFreeNodes(ctx);
    SivoF_FlushDeferredRecords(ctx);
    ctx->front.svf_InitCount--;
    // The word is withdrawn before it is let go: a call that takes it from
    // now on finds no host services (-83). It stays in the record, so a call
    // that looked it up just before still takes or fails on live memory.
    SVHost_Terminate(ctx);
    SVHost_Unclaim(ctx);
    return ctx->front.svf_AllocationCount.load(std::memory_order_relaxed);
}

int32_t Sivo_Terminate(SivoContext *ctx) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    return TerminatePinned(ctx);
}

int32_t Sivo_StopEngine(SivoContext *ctx) {
    int32_t result = Sivo_Stop(ctx);
    if (result < 0) {
        return result;
    }
    return Sivo_Terminate(ctx);
}

void Sivo_DeleteContext(SivoContext *ctx) {
    // From the claim on every new call is refused (-63) and the calls in
    // flight have finished (a sleep returns early): nothing else uses the
    // record while it is torn down and released. Of two deletions only one
    // gets the claim; the other does nothing.
    int32_t claim = SivoF_ClaimForDeletion(ctx);
    if (claim < 0) {
        return;
    }
    // The record goes only once everything it owns is gone: nested
    // initializations are unwound too, and an error posted by the back or met
    // while draining (each is reported once and consumed) is followed by
    // another terminate, so no thing, block or stream outlives the context.
    while (ctx->front.svf_InitCount > 0) {
        int32_t result = TerminatePinned(ctx);
        if (result == SIVO_ERR_HOST_MUTEX) {
            std::this_thread::yield();  // cannot last: no other call is in flight
        } else if (result == SIVO_ERR_HOST_INIT) {
            break;
        }
    }
    SivoF_ReleaseContext(ctx, claim);
}

int32_t Sivo_CheckEngineErrors(SivoContext *ctx) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    int32_t result = SVHost_ForbidPeers(ctx);
    if (result < 0) {
        return result;
    }
    result = SivoF_ProcessCommandsFromBack(ctx);
    SVHost_PermitPeers(ctx);
    return result;
}
