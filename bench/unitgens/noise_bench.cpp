// One benchmark per noise type: 1000 running units of the type, one
// iteration = one tick; items are unit-frames, so ns per unit-frame is
// 1e9 / items_per_second.
#include <benchmark/benchmark.h>

#include <vector>

#include "sivo/sivo.h"
#include "units/port_ids.h"

namespace {

void RunNoise(benchmark::State &state, uint32_t typeID) {
    SivoContext *ctx = Sivo_CreateContext();
    Sivo_Initialize(ctx);
    Sivo_StartDevices(ctx, SIVO_FLAG_NO_DEVICE, 44100.0, -1, 0, -1, 2);
    constexpr int32_t kUnits = 1000;
    for (int32_t i = 0; i < kUnits; i++) {
        int32_t unit = Sivo_CreateUnit(ctx, typeID, 0, 0);
        if (typeID == kTypeRedNoise) {
            Sivo_SetPort(ctx, unit, kPortFrequency, 0, 1000.0 + i);
        }
        Sivo_StartUnit(ctx, unit);
    }
    std::vector<float> output(2 * 64);
    Sivo_RenderTicks(ctx, 1, nullptr, output.data());
    for (auto _ : state) {
        Sivo_RenderTicks(ctx, 1, nullptr, output.data());
        benchmark::DoNotOptimize(output.data());
    }
    state.SetItemsProcessed(state.iterations() * 64 * kUnits);
    if (Sivo_StopEngine(ctx) != 0) {
        state.SkipWithError("termination reported unreturned blocks");
    }
    Sivo_DeleteContext(ctx);
}

void BM_WhiteNoise(benchmark::State &state) { RunNoise(state, kTypeWhiteNoise); }
void BM_RedNoise(benchmark::State &state) { RunNoise(state, kTypeRedNoise); }
void BM_PinkNoise(benchmark::State &state) { RunNoise(state, kTypePinkNoise); }

BENCHMARK(BM_WhiteNoise);
BENCHMARK(BM_RedNoise);
BENCHMARK(BM_PinkNoise);

}  // namespace
