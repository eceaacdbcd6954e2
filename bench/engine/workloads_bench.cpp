// The reference workloads W1, W2, W3, W3n and W5 and the reordered layouts
// W1s, W3s, W1c and W3c (see support/workloads.h),
// rendered through Sivo_RenderTicks one tick per iteration on a mono engine
// without a device, with the cost of an empty tick and of one unit call.
// The counter ns_per_voice_frame is the time of one voice for one frame
// (ns_per_call for the unit call). The argument is the vector path
// (0 reference, 1 baseline, 2 AVX2, 3 AVX-512); paths this processor
// cannot run are skipped.
#include <benchmark/benchmark.h>

#include <vector>

#include "support/tick_engine.h"
#include "support/workloads.h"
#include "unitgens/vector.h"

namespace {

void RunWorkload(benchmark::State &state, Workload w, const char *needs) {
    if (!ForcePath(state, state.range(0))) {
        return;
    }
    // -87 from the patch builder means a unit type the workload needs is not
    // in this build.
    TickEngine engine;
    const int32_t voices = WorkloadOf(w).voices;
    int32_t result = engine.ok() ? BuildWorkload(engine.ctx(), w, voices) : SIVO_ERR_ENGINE_NOT_STARTED;
    if (result == SIVO_ERR_NOT_FOUND) {
        state.SkipWithError(needs);
        return;
    }
    if (result < 0) {
        state.SkipWithError(Sivo_ErrorCodeToText(result));
        return;
    }
    engine.Run(state, static_cast<double>(voices) * kTickFrames, "ns_per_voice_frame");
}

void BM_W1(benchmark::State &state) { RunWorkload(state, kW1, "needs SineOscillator"); }
void BM_W2(benchmark::State &state) { RunWorkload(state, kW2, "needs FilterLowPass"); }
void BM_W3(benchmark::State &state) { RunWorkload(state, kW3, "needs SawtoothOscillatorBL"); }
void BM_W3n(benchmark::State &state) { RunWorkload(state, kW3n, "needs SawtoothOscillator"); }
void BM_W5(benchmark::State &state) {
    RunWorkload(state, kW5, "needs SawtoothOscillatorBL, FilterLowPass, EnvelopeLinear, Multiply");
}
void BM_W1s(benchmark::State &state) { RunWorkload(state, kW1s, "needs SineOscillator"); }
void BM_W3s(benchmark::State &state) { RunWorkload(state, kW3s, "needs SawtoothOscillatorBL"); }
void BM_W1c(benchmark::State &state) { RunWorkload(state, kW1c, "needs SineOscillator"); }
void BM_W3c(benchmark::State &state) { RunWorkload(state, kW3c, "needs SawtoothOscillatorBL"); }

// A tick with no running unit: the batch's own bookkeeping.
void BM_EmptyTick(benchmark::State &state) {
    TickEngine engine;
    engine.Run(state, 1.0, "ns_per_tick");
}

// One unit call and nothing else: 1000 ChannelOut units on a channel the
// mono device does not have, so each call returns at once.
void BM_UnitCall(benchmark::State &state) {
    TickEngine engine;
    constexpr int32_t kUnits = 1000;
    WorkloadBuilder b(engine.ctx());
    for (int32_t i = 0; i < kUnits; i++) {
        b.Start(b.Create(kTypeChannelOut, 5));
    }
    if (b.result() < 0) {
        state.SkipWithError(Sivo_ErrorCodeToText(b.result()));
        return;
    }
    engine.Run(state, static_cast<double>(kUnits) * (kTickFrames / kFramesPerBlock), "ns_per_call");
}

void Paths(benchmark::internal::Benchmark *b) {
    b->ArgName("path")->Arg(kVectorReference)->Arg(kVectorBaseline)->Arg(kVectorAvx2)->Arg(kVectorAvx512);
}

BENCHMARK(BM_W1)->Apply(Paths);
BENCHMARK(BM_W2)->Apply(Paths);
BENCHMARK(BM_W3)->Apply(Paths);
BENCHMARK(BM_W3n)->Apply(Paths);
BENCHMARK(BM_W5)->Apply(Paths);
BENCHMARK(BM_W1s)->Apply(Paths);
BENCHMARK(BM_W3s)->Apply(Paths);
BENCHMARK(BM_W1c)->Apply(Paths);
BENCHMARK(BM_W3c)->Apply(Paths);
BENCHMARK(BM_EmptyTick);
BENCHMARK(BM_UnitCall);

}  // namespace
