// PeriodDetector: 100 detectors, each fed a 441 Hz sine of its own (each
// detector and its sine count as one unit), so the analysis runs on every
// crossing as in use.
#include "support/bench_engine.h"

namespace {

bool SineInput(SivoContext *ctx, int32_t detector, int32_t index, int32_t) {
    int32_t sine = Sivo_CreateUnit(ctx, kTypeSineOscillator, 0, 0);
    return sine > 0 && Sivo_SetPriority(ctx, sine, 2) == 0 &&
           Sivo_SetPort(ctx, sine, kPortFrequency, 0, 441.0 + index) >= 0 &&
           Sivo_SetPort(ctx, sine, kPortAmplitude, 0, 0.5) >= 0 &&
           Sivo_ConnectUnits(ctx, sine, kPortOutput, 0, detector, kPortInput, 0) == 0 && Sivo_StartUnit(ctx, sine) == 0;
}

void BM_PeriodDetector(benchmark::State &state) { RunUnits(state, kTypePeriodDetector, 100, SineInput); }

BENCHMARK(BM_PeriodDetector);

}  // namespace
