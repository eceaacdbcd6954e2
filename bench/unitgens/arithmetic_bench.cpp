// Cost of the arithmetic units, with Multiply as the typical two-operand
// unit: 1000 running units rendered device-less, one tick per iteration.
#include <benchmark/benchmark.h>

#include <vector>

#include "sivo/sivo.h"
#include "units/port_ids.h"

namespace {

constexpr int32_t kUnits = 1000;
constexpr int32_t kFramesPerTick = 64;

// Every other unit reads operandA from its neighbour's output, so both the
// own-value and the connected input path are exercised.
bool StartMultiplies(SivoContext *ctx) {
    std::vector<float> output(2 * kFramesPerTick);
    int32_t previous = 0;
    for (int32_t i = 0; i < kUnits; i++) {
        int32_t unit = Sivo_CreateUnit(ctx, kTypeMultiply, 0, 0);
        if (unit <= 0) {
            return false;
        }
        bool ok = Sivo_SetPort(ctx, unit, kPortOperandA, 0, 0.5) >= 0 &&
                  Sivo_SetPort(ctx, unit, kPortOperandB, 0, 0.999) >= 0 && Sivo_StartUnit(ctx, unit) == 0;
        if (i % 2 == 1) {
            ok = ok && Sivo_ConnectUnits(ctx, previous, kPortOutput, 0, unit, kPortOperandA, 0) == 0;
        }
        if (!ok) {
            return false;
        }
        previous = unit;
        // Keep the command FIFO drained while the patch is built.
        if (i % 100 == 99 && Sivo_RenderTicks(ctx, 1, nullptr, output.data()) != 0) {
            return false;
        }
    }
    return Sivo_RenderTicks(ctx, 1, nullptr, output.data()) == 0;
}

void BM_Multiply(benchmark::State &state) {
    SivoContext *ctx = Sivo_CreateContext();
    Sivo_Initialize(ctx);
    Sivo_StartDevices(ctx, SIVO_FLAG_NO_DEVICE, 44100.0, -1, 0, -1, 2);
    if (!StartMultiplies(ctx)) {
        state.SkipWithError("could not build the patch");
    }
    std::vector<float> output(2 * kFramesPerTick);
    for (auto _ : state) {
        Sivo_RenderTicks(ctx, 1, nullptr, output.data());
        benchmark::DoNotOptimize(output.data());
    }
    // Items are unit-frames; the counter shows seconds per unit-frame.
    const double unitFrames = static_cast<double>(state.iterations()) * kFramesPerTick * kUnits;
    state.SetItemsProcessed(static_cast<int64_t>(unitFrames));
    state.counters["per_unit_frame"] =
        benchmark::Counter(unitFrames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (Sivo_StopEngine(ctx) != 0) {
        state.SkipWithError("termination reported unreturned blocks");
    }
    Sivo_DeleteContext(ctx);
}
BENCHMARK(BM_Multiply);

}  // namespace
