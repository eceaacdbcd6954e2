// The harness of the unit benchmarks: a device-less engine with `count`
// running units of one type, rendered one tick per iteration. Items are
// unit-frames, and the counter per_unit_frame shows the time of one.
#ifndef SIVO_BENCH_SUPPORT_BENCH_ENGINE_H
#define SIVO_BENCH_SUPPORT_BENCH_ENGINE_H

#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

#include "sivo/sivo.h"
#include "units/port_ids.h"

// Prepares unit number `index` (already created, not yet started); returns
// false when that failed.
using UnitSetup = std::function<bool(SivoContext *ctx, int32_t unit, int32_t index, int32_t previous)>;

inline void RunUnits(benchmark::State &state, uint32_t typeID, int32_t count, const UnitSetup &setup = nullptr) {
    constexpr int32_t kTickFrames = 64;
    SivoContext *ctx = Sivo_CreateContext();
    std::vector<float> output(2 * kTickFrames);
    bool ok = Sivo_Initialize(ctx) == 0 && Sivo_StartDevices(ctx, SIVO_FLAG_NO_DEVICE, 44100.0, -1, 0, -1, 2) == 0;
    int32_t previous = 0;
    for (int32_t i = 0; i < count && ok; i++) {
        int32_t unit = Sivo_CreateUnit(ctx, typeID, 0, 0);
        ok = unit > 0 && (!setup || setup(ctx, unit, i, previous)) && Sivo_StartUnit(ctx, unit) == 0;
        previous = unit;
    }
    ok = ok && Sivo_RenderTicks(ctx, 1, nullptr, output.data()) == 0;
    if (!ok) {
        state.SkipWithError("could not build the patch");
    }
    for (auto _ : state) {
        Sivo_RenderTicks(ctx, 1, nullptr, output.data());
        benchmark::DoNotOptimize(output.data());
    }
    const double unitFrames = static_cast<double>(state.iterations()) * kTickFrames * (count > 0 ? count : 1);
    state.SetItemsProcessed(static_cast<int64_t>(unitFrames));
    state.counters["per_unit_frame"] =
        benchmark::Counter(unitFrames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (Sivo_StopEngine(ctx) != 0) {
        state.SkipWithError("termination reported unreturned blocks");
    }
    Sivo_DeleteContext(ctx);
}

// Sets one port of every unit, to a value that may depend on the unit's index.
inline UnitSetup SetPort(uint32_t portID, std::function<double(int32_t index)> value) {
    return [portID, value](SivoContext *ctx, int32_t unit, int32_t index, int32_t) {
        return Sivo_SetPort(ctx, unit, portID, 0, value(index)) >= 0;
    };
}

#endif
