// Cost of the batch itself: an empty tick, and a tick of 1000 running sine
// oscillators, rendered device-less on the benchmark thread.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "sivo/sivo.h"
#include "units/port_ids.h"

namespace {

SivoContext *StartEngine() {
    SivoContext *ctx = Sivo_CreateContext();
    Sivo_Initialize(ctx);
    Sivo_StartDevices(ctx, SIVO_FLAG_NO_DEVICE, 44100.0, -1, 0, -1, 2);
    return ctx;
}

void StopEngine(SivoContext *ctx, benchmark::State &state) {
    if (Sivo_StopEngine(ctx) != 0) {
        state.SkipWithError("termination reported unreturned blocks");
    }
    Sivo_DeleteContext(ctx);
}

void BM_EmptyBatch(benchmark::State &state) {
    SivoContext *ctx = StartEngine();
    std::vector<float> output(2 * 64);
    for (auto _ : state) {
        Sivo_RenderTicks(ctx, 1, nullptr, output.data());
        benchmark::DoNotOptimize(output.data());
    }
    state.SetItemsProcessed(state.iterations() * 64);
    StopEngine(ctx, state);
}
BENCHMARK(BM_EmptyBatch);

// One iteration is one tick; items are unit-frames, so 1e9 / items_per_second
// is the cost of one unit-frame in nanoseconds.
void BM_SineOscillators1000(benchmark::State &state) {
    SivoContext *ctx = StartEngine();
    constexpr int32_t kUnits = 1000;
    for (int32_t i = 0; i < kUnits; i++) {
        int32_t sine = Sivo_CreateUnit(ctx, kTypeSineOscillator, 0, 0);
        Sivo_SetPort(ctx, sine, kPortFrequency, 0, 100.0 + i);
        Sivo_StartUnit(ctx, sine);
    }
    std::vector<float> output(2 * 64);
    Sivo_RenderTicks(ctx, 1, nullptr, output.data());
    for (auto _ : state) {
        Sivo_RenderTicks(ctx, 1, nullptr, output.data());
        benchmark::DoNotOptimize(output.data());
    }
    state.SetItemsProcessed(state.iterations() * 64 * kUnits);
    StopEngine(ctx, state);
}
BENCHMARK(BM_SineOscillators1000);

}  // namespace
