// Clock queries, the sleep until a tick, the bench timer wrappers and the
// diagnostics: debug report, trace flags, event log and memory dump.
#include "engine/time.h"

#include <cstdio>

#include "audio/audio.h"
#include "core/bridge.h"
#include "core/host.h"
#include "engine/batch.h"

// The pin is held for the whole call, and an invalid context is reported through the same int32
// return as the count.
int32_t Sivo_GetTickCount(SivoContext *ctx) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    return ctx->tickCount.load(std::memory_order_acquire);
}

int32_t Sivo_GetFrameCount(SivoContext *ctx) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    return ctx->frameCount.load(std::memory_order_relaxed);
}

// The answer is a constant, yet the context is still pinned, so a stale or closed context reports
// an error here like every other query.
int32_t Sivo_GetFramesPerTick(SivoContext *ctx) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    return kFramesPerTick;
}

// The error code is converted to a double on this path. The rate is read through atomic_ref
// because the field is a plain double that another thread may store.
double Sivo_GetFrameRate(SivoContext *ctx) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    return std::atomic_ref<double>(ctx->frameRate).load(std::memory_order_relaxed);
}

// Ticks per second equal frames per second divided by the frames in one tick; for example, 48000
// frames a second at 64 frames per tick would give 750.
double Sivo_GetTickRate(SivoContext *ctx) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    return std::atomic_ref<double>(ctx->frameRate).load(std::memory_order_relaxed) / kFramesPerTick;
}

// Without a device no thread advances the clock, so the caller synthesizes the ticks itself under
// the host lock. With a device, the audio layer does the waiting. A target beyond the horizon of
// the current tick is rejected before either path.
int32_t SivoF_SleepUntilTick(SivoContext *ctx, int32_t tick) {
    if (!TickWithinHorizon(tick, ctx->tickCount.load(std::memory_order_acquire))) {
        return SIVO_ERR_OUT_OF_RANGE;
    }
    if (std::atomic_ref<uint32_t>(ctx->engineFlags).load(std::memory_order_relaxed) & SIVO_FLAG_NO_DEVICE) {
        int32_t result = SVHost_ForbidPeers(ctx);
        if (result < 0) {
            return result;
        }
        // The clock runs only while the engine is started. The batches run in
        // runs of a few ticks, between which a deletion of the context is
        // noticed: the sleep then ends (-63) instead of holding it up.
        if (ctx->front.svf_StartCount > 0) {
            // For example, from tick 100 to tick 300 the steps end at 164, 228 and 292, then at
            // 300 itself, because only 8 ticks remain.
            constexpr int32_t kTicksBetweenLooks = 64;
            int32_t now;
            // The current tick is reloaded on every pass. The loop ends once the target is
            // reached, a batch run fails, or the context starts closing. A target at or before now
            // ends the sleep at once with the result of taking the lock.
            while (result >= 0 && (now = ctx->tickCount.load(std::memory_order_relaxed), TickDifference(tick, now) > 0)) {
                if (SivoF_ContextClosing(ctx)) {
                    result = SIVO_ERR_INVALID_CONTEXT;
                    break;
                }
                int32_t step = TickDifference(tick, now) < kTicksBetweenLooks ? tick : TickAdd(now, kTicksBetweenLooks);
                result = SivoS_CalcUntilTick(ctx, step);
            }
        } else {
            result = SIVO_ERR_ENGINE_NOT_STARTED;
        }
        // The lock is released on every path once ForbidPeers has succeeded, including the
        // not-started and closing cases.
        SVHost_PermitPeers(ctx);
        return result;
    }
    return SVAudio_SleepUntilTick(ctx, tick);
}

int32_t Sivo_SleepUntilTick(SivoContext *ctx, int32_t tick) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    return SivoF_SleepUntilTick(ctx, tick);
}

int32_t Sivo_SleepForTicks(SivoContext *ctx, int32_t ticks) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    // Both bounds are exclusive. A negative count names an earlier tick, and the sleep returns at
    // once.
    if (ticks <= -kTickHorizon || ticks >= kTickHorizon) {
        return SIVO_ERR_OUT_OF_RANGE;
    }
    return SivoF_SleepUntilTick(ctx, TickAdd(ctx->tickCount.load(std::memory_order_acquire), ticks));
}

// Each tick is rendered synchronously by one batch. This works only while the engine is started
// without a device, and a count of 0 renders nothing.
int32_t Sivo_RenderTicks(SivoContext *ctx, int32_t numTicks, const float *input, float *output) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    if (numTicks < 0) {
        return SIVO_ERR_OUT_OF_RANGE;
    }
    // The start state is read under the lock, which the start and stop calls
    // change it under; an engine without host services is not started either.
    int32_t result = SVHost_ForbidPeers(ctx);
    if (result < 0) {
        // A host that failed to initialize counts as an engine that is not started, matching the
        // check below.
        return result == SIVO_ERR_HOST_INIT ? SIVO_ERR_ENGINE_NOT_STARTED : result;
    }
    if (ctx->front.svf_StartCount <= 0 || !(ctx->engineFlags & SIVO_FLAG_NO_DEVICE)) {
        SVHost_PermitPeers(ctx);
        return SIVO_ERR_ENGINE_NOT_STARTED;
    }
    // In display mode a caller without its own buffer still gets the printout.
    if (output == nullptr) {
        output = ctx->displayBuffer;
    }
    // The display buffer holds a single tick and is overwritten on each pass. A caller's own
    // buffer advances by one tick of frames for all its channels.
    bool advanceOutput = output != ctx->displayBuffer;
    // The loop stops at the first negative batch result, which becomes the call's result.
    for (int32_t t = 0; t < numTicks && result >= 0; t++) {
        if (SivoF_ContextClosing(ctx)) {
            result = SIVO_ERR_INVALID_CONTEXT;  // being deleted: the deletion waits for this call
            break;
        }
        result = SivoB_SynthesizeBatch(ctx, input, output);
        if (input != nullptr) {
            input += ctx->inputChannels * kFramesPerTick;
        }
        if (output != nullptr && advanceOutput) {
            output += ctx->outputChannels * kFramesPerTick;
        }
    }
    SVHost_PermitPeers(ctx);
    return result;
}

int32_t Sivo_StartBenchTimer(SivoContext *ctx) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    // The bench timer is the host's and takes no context, so the pin only validates the argument.
    return SVHost_StartBenchTimer();
}

int32_t Sivo_StopBenchTimer(SivoContext *ctx) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    return SVHost_StopBenchTimer();
}

double Sivo_GetBenchTimer(SivoContext *ctx) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    return SVHost_GetBenchTimer();
}

// There is no return value, so flags given for an invalid context are dropped silently.
void Sivo_SetTrace(SivoContext *ctx, uint32_t flags) {
    ContextPin pin(ctx);
    if (pin) {
        ctx->traceFlags = flags;
    }
}

int32_t Sivo_GetTrace(SivoContext *ctx) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    return static_cast<int32_t>(ctx->traceFlags);
}

// The live things are counted by type. A type index beyond kThingTable is printed as bogus rather
// than counted. The unit count itself is requested from the back by the command sent last.
static void DebugReport(SivoContext *ctx) {
    SivoF_FreeFreeNodes(ctx);
    int32_t counts[4] = {0, 0, 0, 0};
    for (int32_t slot = 0; slot < kMaxThings; slot++) {
        Thing *thing = SivoF_ThingInSlot(ctx, slot);
        if (thing == nullptr) {
            continue;
        }
        if (thing->svt_Type <= kThingTable) {
            counts[thing->svt_Type]++;
        } else {
            std::printf("Bogus svt_Type = 0x%x\n", thing->svt_Type);
        }
    }
    std::printf("    Current time = %d, Num Allocs = %d", ctx->tickCount.load(std::memory_order_relaxed),
                ctx->front.svf_AllocationCount.load(std::memory_order_relaxed));
    std::printf("   Things    = %d,\n", ctx->front.svf_ObjectCount.load(std::memory_order_relaxed));
    static const char *const kLines[4] = {"   Units     = %d,\n", "   Samples   = %d,\n", "   Envelopes = %d,\n",
                                          "   Tables    = %d,\n"};
    for (int32_t kind = 0; kind < 4; kind++) {
        if (counts[kind] > 0) {
            std::printf(kLines[kind], counts[kind]);
        }
    }
    std::printf("\n");
    std::fflush(stdout);
    SivoS_SendToBack(ctx, kCommandCountUnits, nullptr);
}

// Requests 1, 5 and 6 are handled here and any other goes to the host. Request 1 prints nothing
// when the host lock cannot be taken, and it still returns 0.
int32_t Sivo_Debug(SivoContext *ctx, int32_t request, int32_t argument) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    int32_t result = 0;
    switch (request) {
        case 1:
            // The report recycles the pools and sends a command, both of which
            // belong to whoever holds the host lock: it runs only when the lock is free.
            if (SVHost_ForbidPeers(ctx) == SIVO_OK) {
                DebugReport(ctx);
                SVHost_PermitPeers(ctx);
            }
            break;
        case 5:
            result = ctx->front.svf_AllocationCount.load(std::memory_order_relaxed);
            break;
        case 6:
            std::printf("INTERNAL DEBUG, i = %d, f = %g\n", ctx->debugInt, static_cast<double>(ctx->debugFloat));
            std::fflush(stdout);
            break;
        default:
            result = SVHost_Debug(ctx, request, argument);
            break;
    }
    return result;
}

// ---- Event log: process-wide, unprotected, for ad-hoc instrumentation ----

struct EventLogRecord {
    // The event's sequence number taken from gWatchCount; -1 marks a record written by a clear
    // rather than by an event.
    int32_t count;
    int32_t v1;
    int32_t v2;
    int32_t v3;
    float v4;
};

constexpr int32_t kEventLogSize = 1024;
static EventLogRecord eventLog[kEventLogSize];
// Counts every event logged, including those not stored once the log is full.
int32_t gWatchCount = 0;
// Bit 0 makes the log wrap to slot 0 when it is full.
int32_t gWatchFlags = 0;
// After a clear this index sits past the end, so without bit 0 later events are only counted and
// never stored.
int32_t gWatchIndex = 0;

void SVLL_ClearEventLog(int32_t flags) {
    gWatchCount = 0;
    gWatchFlags = flags;
    for (int32_t i = 0; i < kEventLogSize; i++) {
        eventLog[i].count = -1;
    }
    gWatchIndex = kEventLogSize;
}

void SivoS_LogEvent(int32_t v1, int32_t v2, int32_t v3, float v4) {
    int32_t i = gWatchIndex;
    bool record = true;
    if (i > kEventLogSize - 1) {
        if (gWatchFlags & 1) {
            i = 0;
        } else {
            record = false;
        }
    }
    if (record) {
        eventLog[i] = EventLogRecord{gWatchCount, v1, v2, v3, v4};
        gWatchIndex = i + 1;
    }
    gWatchCount++;
}

// Records print in slot order, which after a wrap is not the order the events came in.
void SivoS_DumpEventLog(void) {
    std::printf("Dump Logged Events\n");
    for (int32_t i = 0; i < kEventLogSize; i++) {
        const EventLogRecord &r = eventLog[i];
        if (r.count >= 0) {
            std::printf("Event: %d : v1 = %4d, v2 = %4d, v3 = %4d, v4 = %g\n", r.count, r.v1, r.v2, r.v3,
                        static_cast<double>(r.v4));
        }
    }
    std::printf("gWatchCount = %d\n", gWatchCount);
    std::fflush(stdout);
}

// Bytes are printed in hex, sixteen to a line, and a count of zero or less prints nothing. With 20
// bytes, the second line shows 4 values followed by 12 blank fields.
void SivoF_DumpMemory(const void *address, int32_t byteCount) {
    if (address == nullptr) {
        std::printf("SivoF_DumpMemory: attempt to dump NULL pointer.\n");
        std::fflush(stdout);
        return;
    }
    // Only the bytes given are read: the last line is padded with blanks of
    // the same width instead of showing whatever follows the region.
    const unsigned char *bytes = static_cast<const unsigned char *>(address);
    // The count is widened to 64 bits so that start + 16 cannot overflow near the int32 limit.
    int64_t count = byteCount;
    for (int64_t start = 0; start < count; start += 16) {
        std::printf("    ");
        for (int64_t i = start; i < start + 16; i++) {
            if (i < count) {
                std::printf("%2x ", bytes[i]);
            } else {
                std::printf("   ");
            }
        }
        std::printf("\n");
    }
    std::fflush(stdout);
}
