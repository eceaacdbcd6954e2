// Cost of the batch itself: an empty tick, a tick of 1000 running sine
// oscillators, rendered device-less on the benchmark thread, and the
// schedule of the run order.
#include "core/context.h"
#include "engine/schedule.h"
#include "support/bench_engine.h"
#include "support/workloads.h"

namespace {

void BM_EmptyBatch(benchmark::State &state) {
    RunUnits(state, kTypeSineOscillator, 0);
}
BENCHMARK(BM_EmptyBatch);

void BM_SineOscillators1000(benchmark::State &state) {
    RunUnits(state, kTypeSineOscillator, 1000, SetPort(kPortFrequency, [](int32_t i) { return 100.0 + i; }));
}
BENCHMARK(BM_SineOscillators1000);

}  // namespace

// The schedule of the run order, worked out on the audio thread: in full
// (after a connection, or once the run order stood still) and brought up to
// date (after units started or stopped), for 40 to 800 subtractive voices
// of five units each.
namespace {

template <bool kInFull>
void BM_Schedule(benchmark::State &state) {
    SivoContext *ctx = Sivo_CreateContext();
    std::vector<float> output(2 * 64);
    bool ok = ctx != nullptr && Sivo_Initialize(ctx) == 0 &&
              Sivo_StartDevices(ctx, SIVO_FLAG_NO_DEVICE, 44100.0, -1, 0, -1, 2) == 0 &&
              BuildWorkload(ctx, kW5, static_cast<int32_t>(state.range(0))) == 0 &&
              Sivo_RenderTicks(ctx, 1, nullptr, output.data()) == 0;
    if (!ok) {
        state.SkipWithError("could not build the voices");
    }
    for (auto _ : state) {
        if (kInFull) {
            ctx->schedule.valid = false;
        } else {
            ctx->schedule.runOrderSeen--;
        }
        benchmark::DoNotOptimize(SivoB_CurrentSchedule(ctx).count);
    }
    state.counters["units"] = static_cast<double>(ctx->runOrderCount);
    Sivo_StopEngine(ctx);
    Sivo_Terminate(ctx);
    Sivo_DeleteContext(ctx);
}
BENCHMARK(BM_Schedule<true>)->Name("BM_ScheduleInFull")->Arg(40)->Arg(200)->Arg(800);
BENCHMARK(BM_Schedule<false>)->Name("BM_ScheduleUpToDate")->Arg(40)->Arg(200)->Arg(800);

}  // namespace
