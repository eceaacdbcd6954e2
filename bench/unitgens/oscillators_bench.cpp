// One benchmark per basic oscillator type: 1000 running units of the type,
// one iteration = one tick; items are unit-frames.
#include <benchmark/benchmark.h>

#include <vector>

#include "sivo/sivo.h"
#include "units/port_ids.h"

namespace {

void RunOscillators(benchmark::State &state, uint32_t typeID) {
    SivoContext *ctx = Sivo_CreateContext();
    Sivo_Initialize(ctx);
    Sivo_StartDevices(ctx, SIVO_FLAG_NO_DEVICE, 44100.0, -1, 0, -1, 2);
    constexpr int32_t kUnits = 1000;
    for (int32_t i = 0; i < kUnits; i++) {
        int32_t unit = Sivo_CreateUnit(ctx, typeID, 0, 0);
        Sivo_SetPort(ctx, unit, typeID == kTypeMassSpring ? kPortStiffness : kPortFrequency, 0,
                     typeID == kTypeMassSpring ? 0.01 : 100.0 + i);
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

void BM_SineOscillator(benchmark::State &state) { RunOscillators(state, kTypeSineOscillator); }
void BM_SawtoothOscillator(benchmark::State &state) { RunOscillators(state, kTypeSawtoothOscillator); }
void BM_SawtoothOscillatorDPW(benchmark::State &state) { RunOscillators(state, kTypeSawtoothOscillatorDPW); }
void BM_SquareOscillator(benchmark::State &state) { RunOscillators(state, kTypeSquareOscillator); }
void BM_TriangleOscillator(benchmark::State &state) { RunOscillators(state, kTypeTriangleOscillator); }
void BM_PulseOscillator(benchmark::State &state) { RunOscillators(state, kTypePulseOscillator); }
void BM_ImpulseOscillator(benchmark::State &state) { RunOscillators(state, kTypeImpulseOscillator); }
void BM_MassSpring(benchmark::State &state) { RunOscillators(state, kTypeMassSpring); }

BENCHMARK(BM_SineOscillator);
BENCHMARK(BM_SawtoothOscillator);
BENCHMARK(BM_SawtoothOscillatorDPW);
BENCHMARK(BM_SquareOscillator);
BENCHMARK(BM_TriangleOscillator);
BENCHMARK(BM_PulseOscillator);
BENCHMARK(BM_ImpulseOscillator);
BENCHMARK(BM_MassSpring);

}  // namespace
