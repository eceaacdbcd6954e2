// Biquad filters: 300 voices of white noise into a filter (each voice counts
// as one unit), with steady controls, and with a frequency that changes every
// tick so the coefficients are recomputed.
#include "support/bench_engine.h"

namespace {

// Feeds each filter from a white noise of its own.
UnitSetup NoiseVoice(double frequency) {
    return [frequency](SivoContext *ctx, int32_t filter, int32_t index, int32_t) {
        int32_t noise = Sivo_CreateUnit(ctx, kTypeWhiteNoise, 0, 0);
        return noise > 0 && Sivo_SetPriority(ctx, noise, 2) == 0 &&
               Sivo_ConnectUnits(ctx, noise, kPortOutput, 0, filter, kPortInput, 0) == 0 &&
               Sivo_SetPort(ctx, filter, kPortFrequency, 0, frequency + index) >= 0 && Sivo_StartUnit(ctx, noise) == 0;
    };
}

void RunVoices(benchmark::State &state, uint32_t typeID) { RunUnits(state, typeID, 300, NoiseVoice(300.0)); }

void BM_FilterLowPass(benchmark::State &state) { RunVoices(state, kTypeFilterLowPass); }
void BM_FilterBandPass(benchmark::State &state) { RunVoices(state, kTypeFilterBandPass); }
void BM_FilterPeakingEQ(benchmark::State &state) { RunVoices(state, kTypeFilterPeakingEQ); }
void BM_FilterLowShelf(benchmark::State &state) { RunVoices(state, kTypeFilterLowShelf); }

// The noise alone, to separate the filter's share of the voice.
void BM_WhiteNoiseVoices(benchmark::State &state) { RunUnits(state, kTypeWhiteNoise, 300); }

BENCHMARK(BM_FilterLowPass);
BENCHMARK(BM_FilterBandPass);
BENCHMARK(BM_FilterPeakingEQ);
BENCHMARK(BM_FilterLowShelf);
BENCHMARK(BM_WhiteNoiseVoices);

}  // namespace
