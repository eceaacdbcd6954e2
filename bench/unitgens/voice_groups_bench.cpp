// Voices of one oscillator type side by side: N voices (8 to 1000), each an
// oscillator and the ChannelOut that plays it, started in signal order on a
// mono engine without a device. On the AVX paths the runs of a type that has
// a group function are computed eight voices at a time; the baseline path
// runs every unit alone. The counter ns_per_voice_frame is the time of one
// voice (oscillator and ChannelOut) for one frame.
// Arguments: the type (index into kVoiceTypes), the voice count, the vector
// path.
#include <benchmark/benchmark.h>

#include "support/tick_engine.h"
#include "support/voice_patches.h"
#include "unitgens/vector.h"

namespace {

void BM_Voices(benchmark::State &state) {
    const VoiceType &type = kVoiceTypes[state.range(0)];
    const int32_t voices = static_cast<int32_t>(state.range(1));
    state.SetLabel(type.name);
    if (!ForcePath(state, state.range(2))) {
        return;
    }
    TickEngine engine;
    const int32_t result = engine.ok() ? BuildVoices(engine.ctx(), type, voices) : SIVO_ERR_ENGINE_NOT_STARTED;
    if (result < 0) {
        state.SkipWithError(Sivo_ErrorCodeToText(result));
        return;
    }
    engine.Run(state, static_cast<double>(voices) * kTickFrames, "ns_per_voice_frame");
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
