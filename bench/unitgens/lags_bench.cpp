// LagExp throughput: 1000 running units following constant inputs with a
// half-life long enough that none of them settles during the run; one
// iteration = one tick, items are unit-frames.
#include <benchmark/benchmark.h>

#include <vector>

#include "sivo/sivo.h"
#include "units/port_ids.h"

namespace {

constexpr int32_t kUnits = 1000;
constexpr int32_t kFramesPerTick = 64;

void BM_LagExp(benchmark::State &state) {
    SivoContext *ctx = Sivo_CreateContext();
    Sivo_Initialize(ctx);
    Sivo_StartDevices(ctx, SIVO_FLAG_NO_DEVICE, 44100.0, -1, 0, -1, 2);
    for (int32_t i = 0; i < kUnits; i++) {
        int32_t unit = Sivo_CreateUnit(ctx, kTypeLagExp, 0, 0);
        Sivo_SetPort(ctx, unit, kPortInput, 0, 1.0 - 0.001 * i);
        Sivo_SetPort(ctx, unit, kPortHalfLife, 0, 1000.0);
        Sivo_StartUnit(ctx, unit);
    }
    std::vector<float> output(2 * kFramesPerTick);
    Sivo_RenderTicks(ctx, 1, nullptr, output.data());
    for (auto _ : state) {
        Sivo_RenderTicks(ctx, 1, nullptr, output.data());
        benchmark::DoNotOptimize(output.data());
    }
    const double unitFrames = static_cast<double>(state.iterations()) * kFramesPerTick * kUnits;
    state.SetItemsProcessed(static_cast<int64_t>(unitFrames));
    // Seconds per unit-frame, shown with an SI prefix (n = nanoseconds).
    state.counters["time_per_unit_frame"] =
        benchmark::Counter(unitFrames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    Sivo_Stop(ctx);
    if (Sivo_Terminate(ctx) != 0) {
        state.SkipWithError("termination reported unreturned blocks");
    }
    Sivo_DeleteContext(ctx);
}

BENCHMARK(BM_LagExp);

}  // namespace
