// One batch: take in the front's commands and the due events, run every
// running unit for 8 blocks in priority order 2, 1, 0, stop the units that
// asked to stop, optionally print the frames, and advance the clock. Nothing
// here allocates, locks or waits (the display printing aside).
#include "engine/batch.h"

#include <cstdio>
#include <cstring>

#include "audio/audio.h"
#include "core/bridge.h"
#include "engine/execute.h"
#include "engine/schedule.h"
#include "unitgens/vector.h"
#include "units/unit_types.h"

// Numbers the lines of the sample display, across all contexts.
static int32_t lineCount = 0;

// Visits every running unit, priority 2 first, each list in start order. The
// next unit is fetched before each visit, so a visit may unlink its unit.
template <typename Visit>
static void ForEachRunningUnit(SivoContext *ctx, Visit visit) {
    for (int32_t p = kNumPriorities - 1; p >= 0; p--) {
        DLL_Node *head = &ctx->audioUnits[p];
        DLL_Node *node = head->next;
        while (node != head) {
            DLL_Node *next = node->next;
            visit(reinterpret_cast<Unit *>(node));
            node = next;
        }
    }
}

// Runs every running unit for one block. The paths that compute one unit at
// a time call each in run order. The paths that compute several voices at
// once walk the schedule (the run order with independent like units side
// by side, which gives the same bits): a unit whose type can do so hands the
// walk its group function, which runs it together with the like units that
// follow it (when that gives the same results as running them one by one)
// and tells the walk where to go on.
static void RunBlock(SivoContext *ctx, bool voiceGroups) {
    if (!voiceGroups) {
        Unit *const *const end = ctx->runOrder + ctx->runOrderCount;
        for (Unit *const *next = ctx->runOrder; next != end; next++) {
            (*next)->svu_Function(ctx, *next);
        }
        return;
    }
    const RunSchedule &schedule = SivoB_CurrentSchedule(ctx);
    Unit *const *order = schedule.order;
    Unit *const *const end = order + schedule.count;
    Unit *const *next = order;
    while (next != end) {
        Unit *unit = *next;
        if (__builtin_expect(unit->svu_Group != nullptr, 0)) {
            next = order + unit->svu_Group(ctx, order, static_cast<int32_t>(next - order),
                                           static_cast<int32_t>(end - order));
        } else {
            unit->svu_Function(ctx, unit);
            next++;
        }
    }
}

// Stops the units that asked to stop during this tick, if any did.
static void StopSweep(SivoContext *ctx) {
    if (!SivoB_TakeStopRequests(ctx)) {
        return;
    }
    ForEachRunningUnit(ctx, [ctx](Unit *unit) {
        if (unit->svu_Flags & kUnitStopRequested) {
            SivoB_StopUnit(ctx, unit);
            unit->svu_Flags &= static_cast<uint8_t>(~kUnitStopRequested);
        }
    });
}

static void DisplayBatch(SivoContext *ctx, const float *output) {
    int32_t channels = ctx->outputChannels;
    if (channels < 1) {
        return;  // no output channel: there is no sample to show
    }
    for (int32_t f = 0; f < kFramesPerTick; f++) {
        std::printf("%8d: ", lineCount);
        lineCount++;
        Sivo_DisplaySignal(output[f * channels]);
        if (channels >= 2) {
            Sivo_DisplaySignal(output[f * channels + 1]);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
}

int32_t SivoB_SynthesizeBatch(SivoContext *ctx, const float *input, float *output) {
    SivoB_ProcessCommandsFromFront(ctx);
    EB_ExecuteNodes(&ctx->events, ctx->tickCount.load(std::memory_order_relaxed));

    ctx->inputFrame = const_cast<float *>(input);
    ctx->outputFrame = output;
    if (output != nullptr) {
        for (int32_t i = 0; i < ctx->outputChannels * kFramesPerTick; i++) {
            output[i] = 0.0f;
        }
    }
    // The stream's load is measured once per callback, so one reading serves
    // the whole batch.
    const bool run = SVAudio_StreamLoad(ctx) < ctx->maxUsage;
    SivoB_TakeRunOrder(ctx);
    const bool voiceGroups = VoiceGroupsEnabled();
    for (int32_t b = 0; b < kBlocksPerTick; b++) {
        if (run) {
            RunBlock(ctx, voiceGroups);
        }
        if (input != nullptr) {
            ctx->inputFrame += ctx->inputChannels * kFramesPerBlock;
        }
        if (output != nullptr) {
            ctx->outputFrame += ctx->outputChannels * kFramesPerBlock;
        }
        ctx->frameCount.store(TickAdd(ctx->frameCount.load(std::memory_order_relaxed), kFramesPerBlock),
                              std::memory_order_relaxed);
    }
    StopSweep(ctx);
    if (output != nullptr && (ctx->engineFlags & SIVO_FLAG_DISPLAY)) {
        DisplayBatch(ctx, output);
    }
    ctx->tickCount.store(TickAdd(ctx->tickCount.load(std::memory_order_relaxed), 1), std::memory_order_release);
    return 0;
}

int32_t SivoS_CalcUntilTick(SivoContext *ctx, int32_t tick) {
    int32_t result = 0;
    while (TickDifference(tick, ctx->tickCount.load(std::memory_order_relaxed)) > 0 && result >= 0) {
        result = SivoB_SynthesizeBatch(ctx, nullptr, ctx->displayBuffer);
    }
    return result;
}

void Sivo_DisplaySignal(float value) {
    float clamped = value;
    if (clamped != clamped) {
        clamped = 0.0f;  // a NaN shows as silence rather than an undefined conversion
    } else if (clamped > 1.0f) {
        clamped = 1.0f;
    } else if (clamped < -1.0f) {
        clamped = -1.0f;
    }
    int32_t scaled = static_cast<int32_t>(clamped * 32768.0f);
    if (scaled > 32767) {
        scaled = 32767;
    } else if (scaled < -32768) {
        scaled = -32768;
    }
    int16_t v = static_cast<int16_t>(scaled);
    std::printf(" 0x%8x : ", static_cast<uint32_t>(static_cast<int32_t>(v)));
    std::fflush(stdout);
    int32_t n = (v >> 11) + 16;
    for (int32_t i = 0; i < 32; i++) {
        std::putchar(i < n ? '*' : '.');
        std::fflush(stdout);
    }
}
