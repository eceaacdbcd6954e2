/*
 * Implements the recorder unit type, along with helpers that register unit types in a context and
 * look up unit records by token. On each call a recorder logs its token, the frame count and the
 * device frame pointers into one shared log. It then writes its input plus its call count to its
 * output, and it can stop itself on a chosen call.
 */
#include "support/test_unit.h"

#include <cstddef>
#include <memory>

#include "units/port_ids.h"

std::vector<RecorderCall> &RecorderLog() {
    static std::vector<RecorderCall> log;
    return log;
}

static void RecorderFunction(SivoContext *ctx, Unit *unit) {
    RecorderUnit *r = reinterpret_cast<RecorderUnit *>(unit);
    r->calls++;
    std::vector<RecorderCall> &log = RecorderLog();
    // Entries are appended only within the reserved capacity, so the audio path never reallocates;
    // calls beyond that go unlogged.
    if (log.size() < log.capacity()) {
        log.push_back(RecorderCall{unit->header.svt_Token, ctx->frameCount.load(), ctx->inputFrame,
                                   ctx->outputFrame});
    }
    const float *input = InputValues(r->input);
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        // On the third call, an input of 0.5 gives 3.5, so each block shows which call produced
        // it.
        r->output.values[i] = input[i] + static_cast<float>(r->calls);
    }
    if (r->stopAtCall != 0 && r->calls == r->stopAtCall) {
        // `calls` is at least 1 after the increment, so a `stopAtCall` of 0 never matches.
        SVLL_AutoStopUnit(unit);
    }
}

static const PortInfo kRecorderPorts[] = {
    PortRow(kPortInput, kKindInput, SIVO_SIGNAL_RAW, offsetof(RecorderUnit, input)),
    PortRow(kPortOutput, kKindOutput, SIVO_SIGNAL_RAW, offsetof(RecorderUnit, output)),
};

void InstallRecorderType(SivoContext *ctx) {
    // One descriptor per context keeps the link of each context's list its own.
    static std::vector<std::unique_ptr<UnitInfo>> descriptors;
    descriptors.push_back(std::make_unique<UnitInfo>(UnitInfo{ctx->unitTypes, kTypeRecorder, sizeof(RecorderUnit), 2,
                                                              kRecorderPorts, nullptr, nullptr, RecorderFunction, nullptr, 0, kSharesNothing, 0}));
    ctx->unitTypes = descriptors.back().get();
}

void InstallUnitType(SivoContext *ctx, const UnitInfo *info) {
    static std::vector<std::unique_ptr<UnitInfo>> copies;
    // The caller's descriptor stays untouched; only the copy's link changes.
    copies.push_back(std::make_unique<UnitInfo>(*info));
    copies.back()->link = ctx->unitTypes;
    ctx->unitTypes = copies.back().get();
}

Unit *UnitOf(SivoContext *ctx, int32_t token) {
    // Only the low 12 bits of the token select the slot; the higher bits are ignored here.
    return reinterpret_cast<Unit *>(SivoF_ThingInSlot(ctx, token & 0xFFF));
}

RecorderUnit *RecorderOf(SivoContext *ctx, int32_t token) {
    return reinterpret_cast<RecorderUnit *>(UnitOf(ctx, token));
}
