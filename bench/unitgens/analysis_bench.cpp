// PeriodDetector: 100 detectors, each fed a sine of its own near 441 Hz (each
// detector and its source count as one unit), so the analysis runs on every
// crossing as in use; and the same fed white noise.
#include "support/bench_engine.h"

namespace {

bool SineInput(SivoContext *ctx, int32_t detector, int32_t index, int32_t) {
    int32_t sine = Sivo_CreateUnit(ctx, kTypeSineOscillator, 0, 0);
    return sine > 0 && Sivo_SetPriority(ctx, sine, 2) == 0 &&
           Sivo_SetPort(ctx, sine, kPortFrequency, 0, 441.0 + index) >= 0 &&
           Sivo_SetPort(ctx, sine, kPortAmplitude, 0, 0.5) >= 0 &&
           Sivo_ConnectUnits(ctx, sine, kPortOutput, 0, detector, kPortInput, 0) == 0 && Sivo_StartUnit(ctx, sine) == 0;
}

// The worst case: full-scale noise crosses the threshold nearly every other
// frame, and every crossing runs the analysis over a full ring.
bool NoiseInput(SivoContext *ctx, int32_t detector, int32_t, int32_t) {
    int32_t noise = Sivo_CreateUnit(ctx, kTypeWhiteNoise, 0, 0);
    return noise > 0 && Sivo_SetPriority(ctx, noise, 2) == 0 &&
           Sivo_ConnectUnits(ctx, noise, kPortOutput, 0, detector, kPortInput, 0) == 0 &&
           Sivo_StartUnit(ctx, noise) == 0;
}

void BM_PeriodDetector(benchmark::State &state) { RunUnits(state, kTypePeriodDetector, 100, SineInput); }
void BM_PeriodDetectorOnNoise(benchmark::State &state) { RunUnits(state, kTypePeriodDetector, 100, NoiseInput); }

BENCHMARK(BM_PeriodDetector);
BENCHMARK(BM_PeriodDetectorOnNoise);

}  // namespace
