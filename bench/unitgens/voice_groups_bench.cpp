// Voices of one oscillator type side by side: N voices (8 to 1000), each an
// oscillator and the ChannelOut that plays it, started in signal order on a
// mono engine without a device. On the AVX paths the runs of a type that has
// a group function are computed eight voices at a time; the baseline path
// runs every unit alone. The counter ns_per_voice_frame is the time of one
// voice (oscillator and ChannelOut) for one frame.
// Arguments: the type (index into kVoiceTypes), the voice count, the vector
// path.
#include <benchmark/benchmark.h>

#include <vector>

#include "support/voice_patches.h"
#include "unitgens/vector.h"

namespace {

constexpr int32_t kTickFrames = 64;

void BM_Voices(benchmark::State &state) {
    const VoiceType &type = kVoiceTypes[state.range(0)];
    const int32_t voices = static_cast<int32_t>(state.range(1));
    state.SetLabel(type.name);
    if (SivoS_SetVectorPath(static_cast<int32_t>(state.range(2))) != SIVO_OK) {
        state.SkipWithError("this processor cannot run the path");
        return;
    }
    SivoContext *ctx = Sivo_CreateContext();
    std::vector<float> output(kTickFrames);
    int32_t result = Sivo_Initialize(ctx);
    result = result < 0 ? result : Sivo_StartDevices(ctx, SIVO_FLAG_NO_DEVICE, 44100.0, -1, 0, -1, 1);
    result = result < 0 ? result : BuildVoices(ctx, type, voices);
    result = result < 0 ? result : Sivo_RenderTicks(ctx, 1, nullptr, output.data());
    if (result < 0) {
        state.SkipWithError(Sivo_ErrorCodeToText(result));
    } else {
        for (auto _ : state) {
            Sivo_RenderTicks(ctx, 1, nullptr, output.data());
            benchmark::DoNotOptimize(output.data());
            benchmark::ClobberMemory();
        }
        const double items = static_cast<double>(state.iterations()) * kTickFrames * voices;
        state.counters["ns_per_voice_frame"] =
            benchmark::Counter(items, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
    Sivo_StopEngine(ctx);
    Sivo_DeleteContext(ctx);
    SivoS_SetVectorPath(SivoS_BestVectorPath());
}

void Arguments(benchmark::internal::Benchmark *b) {
    b->ArgNames({"type", "voices", "path"});
    for (int32_t t = 0; t < kNumVoiceTypes; t++) {
        for (int32_t voices : {8, 64, 1000}) {
            for (int32_t path : {kVectorBaseline, kVectorAvx2, kVectorAvx512}) {
                b->Args({t, voices, path});
            }
        }
    }
}

BENCHMARK(BM_Voices)->Apply(Arguments);

}  // namespace
