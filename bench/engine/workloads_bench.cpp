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

#include "support/workloads.h"
#include "unitgens/vector.h"

namespace {

constexpr int32_t kTickFrames = 64;

// An engine for one benchmark, torn down at the end; -87 from the patch
// builder means a unit type the workload needs is not in this build.
class BenchEngine {
public:
    BenchEngine() : ctx_(Sivo_CreateContext()), output_(kTickFrames) {
        ok_ = Sivo_Initialize(ctx_) == 0 && Sivo_StartDevices(ctx_, SIVO_FLAG_NO_DEVICE, 44100.0, -1, 0, -1, 1) == 0;
    }
    ~BenchEngine() {
        Sivo_StopEngine(ctx_);
        Sivo_DeleteContext(ctx_);
        SivoS_SetVectorPath(SivoS_BestVectorPath());
    }
    SivoContext *ctx() const { return ctx_; }
    bool ok() const { return ok_; }

    // Renders one tick per iteration; `items` is what one tick counts.
    void Run(benchmark::State &state, double itemsPerTick, const char *counter) {
        ok_ = ok_ && Sivo_RenderTicks(ctx_, 1, nullptr, output_.data()) == 0;
        if (!ok_) {
            state.SkipWithError("could not build the patch");
            return;
        }
        for (auto _ : state) {
            Sivo_RenderTicks(ctx_, 1, nullptr, output_.data());
            benchmark::DoNotOptimize(output_.data());
            benchmark::ClobberMemory();
        }
        const double items = static_cast<double>(state.iterations()) * itemsPerTick;
        state.counters[counter] = benchmark::Counter(items, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }

private:
    SivoContext *ctx_;
    std::vector<float> output_;
    bool ok_;
};

bool ForcePath(benchmark::State &state) {
    if (SivoS_SetVectorPath(static_cast<int32_t>(state.range(0))) != SIVO_OK) {
        state.SkipWithError("this processor cannot run the path");
        return false;
    }
    return true;
}

void RunWorkload(benchmark::State &state, Workload w, const char *needs) {
    if (!ForcePath(state)) {
        return;
    }
    BenchEngine engine;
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
    BenchEngine engine;
    engine.Run(state, 1.0, "ns_per_tick");
}

// One unit call and nothing else: 1000 ChannelOut units on a channel the
// mono device does not have, so each call returns at once.
void BM_UnitCall(benchmark::State &state) {
    BenchEngine engine;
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
