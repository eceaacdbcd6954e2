// Runs of filters computed one by one and side by side. The baseline path
// (1) runs every unit alone; the AVX paths (2 AVX2, 3 AVX-512) compute
// consecutive filters of one type up to 8 at a time. Rendered through
// Sivo_RenderTicks one tick per iteration on a mono engine without a device.
//   BM_LowPassRun         N consecutive low-pass filters (Q 2, cut-offs
//                         spread over 500 to 5000 Hz), all fed by one white
//                         noise that runs first; ns_per_filter_frame
//   BM_SubtractiveStages  W5's 200 voices laid out stage by stage (every
//                         saw, every envelope, every filter, ...), so that
//                         the filters are consecutive; ns_per_voice_frame
//   BM_SubtractiveSignalOrder  W5 itself, each voice's units in signal order,
//                         where no two filters are consecutive
#include <benchmark/benchmark.h>

#include <vector>

#include "support/tick_engine.h"
#include "support/workloads.h"
#include "unitgens/vector.h"

namespace {

void BM_LowPassRun(benchmark::State &state) {
    if (!ForcePath(state, state.range(1))) {
        return;
    }
    TickEngine engine;
    const int32_t count = static_cast<int32_t>(state.range(0));
    WorkloadBuilder b(engine.ctx());
    const int32_t noise = b.Create(kTypeWhiteNoise);
    b.Set(noise, kPortAmplitude, 0.01);
    if (b.result() >= 0) {
        Sivo_SetPriority(engine.ctx(), noise, 2);
    }
    b.Start(noise);
    const double spread = count > 1 ? 1.0 / (count - 1) : 0.0;
    for (int32_t i = 0; i < count; i++) {
        int32_t filter = b.Create(kTypeFilterLowPass);
        b.Set(filter, kPortFrequency, 500.0 + 4500.0 * spread * i);
        b.Set(filter, kPortQ, 2.0);
        b.Connect(noise, filter, kPortInput);
        b.Start(filter);
    }
    if (b.result() < 0) {
        state.SkipWithError("could not build the patch");
        return;
    }
    engine.Run(state, static_cast<double>(count) * kTickFrames, "ns_per_filter_frame");
}

void RunSubtractive(benchmark::State &state, bool stages) {
    if (!ForcePath(state, state.range(0))) {
        return;
    }
    TickEngine engine;
    const int32_t voices = WorkloadOf(kW5).voices;
    const int32_t built =
        stages ? BuildSubtractiveVoices(engine.ctx(), voices, true) : BuildWorkload(engine.ctx(), kW5, voices);
    if (built < 0) {
        state.SkipWithError("could not build the patch");
        return;
    }
    engine.Run(state, static_cast<double>(voices) * kTickFrames, "ns_per_voice_frame");
}

void BM_SubtractiveStages(benchmark::State &state) { RunSubtractive(state, true); }
void BM_SubtractiveSignalOrder(benchmark::State &state) { RunSubtractive(state, false); }

void CountsAndPaths(benchmark::internal::Benchmark *b) {
    b->ArgNames({"filters", "path"});
    for (int64_t count : {8, 16, 64, 200}) {
        for (int64_t path : {kVectorBaseline, kVectorAvx2, kVectorAvx512}) {
            b->Args({count, path});
        }
    }
}

void Paths(benchmark::internal::Benchmark *b) {
    b->ArgName("path")->Arg(kVectorBaseline)->Arg(kVectorAvx2)->Arg(kVectorAvx512);
}

BENCHMARK(BM_LowPassRun)->Apply(CountsAndPaths);
BENCHMARK(BM_SubtractiveStages)->Apply(Paths);
BENCHMARK(BM_SubtractiveSignalOrder)->Apply(Paths);

}  // namespace
