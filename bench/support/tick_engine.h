// A mono engine without a device for one benchmark, rendered one tick per
// iteration through Sivo_RenderTicks and torn down at the end, with the
// processor's best vector path restored.
#ifndef SIVO_BENCH_SUPPORT_TICK_ENGINE_H
#define SIVO_BENCH_SUPPORT_TICK_ENGINE_H

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "sivo/sivo.h"
#include "unitgens/vector.h"

constexpr int32_t kTickFrames = 64;

// Runs the benchmark on vector path `path`; false, with the benchmark
// skipped, when this processor cannot run it.
inline bool ForcePath(benchmark::State &state, int64_t path) {
    if (SivoS_SetVectorPath(static_cast<int32_t>(path)) != SIVO_OK) {
        state.SkipWithError("this processor cannot run the path");
        return false;
    }
    return true;
}

class TickEngine {
public:
    TickEngine() : ctx_(Sivo_CreateContext()), output_(kTickFrames) {
        ok_ = Sivo_Initialize(ctx_) == 0 && Sivo_StartDevices(ctx_, SIVO_FLAG_NO_DEVICE, 44100.0, -1, 0, -1, 1) == 0;
    }
    ~TickEngine() {
        Sivo_StopEngine(ctx_);
        Sivo_DeleteContext(ctx_);
        SivoS_SetVectorPath(SivoS_BestVectorPath());
    }
    TickEngine(const TickEngine &) = delete;
    TickEngine &operator=(const TickEngine &) = delete;

    SivoContext *ctx() const { return ctx_; }
    bool ok() const { return ok_; }

    // Renders one tick per iteration, after a first one that must succeed;
    // `itemsPerTick` is what one tick counts, `counter` its time.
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

#endif
