// Variable-rate sample playback: 200 SampleRead16V2 voices looping one stereo
// sample of a second, each at its own rate between half and one and a half
// times the sample's speed, so the voices step through the data differently
// and cross block ends at different frames.
#include <cmath>
#include <cstdint>
#include <vector>

#include "support/bench_engine.h"

namespace {

constexpr uint32_t kSampleFrames = 44100;

int32_t LoopingSample(SivoContext *ctx) {
    int32_t sample = Sivo_CreateSample(ctx, kSampleFrames, 2);
    if (sample < 0) {
        return sample;
    }
    std::vector<int16_t> frames(2 * kSampleFrames);
    for (uint32_t i = 0; i < kSampleFrames; i++) {
        frames[2 * i] = static_cast<int16_t>(16000.0 * std::sin(i * 0.01));
        frames[2 * i + 1] = static_cast<int16_t>(16000.0 * std::cos(i * 0.013));
    }
    int32_t result = Sivo_WriteSample(ctx, sample, 0, frames.data(), kSampleFrames);
    return result < 0 ? result : sample;
}

void BM_SampleRead16V2(benchmark::State &state) {
    int32_t sample = 0;
    RunUnits(state, kTypeSampleRead16V2, 200, [&sample](SivoContext *ctx, int32_t unit, int32_t i, int32_t) {
        if (i == 0) {
            sample = LoopingSample(ctx);
        }
        return sample > 0 && Sivo_SetPort(ctx, unit, kPortRate, 0, 22050.0 + 220.5 * i) >= 0 &&
               Sivo_QueueData(ctx, unit, kPortQueue, sample, 0, kSampleFrames, QUEUE_REPEAT) >= 0;
    });
}
BENCHMARK(BM_SampleRead16V2);

}  // namespace
