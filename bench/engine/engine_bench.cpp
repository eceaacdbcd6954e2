// Cost of the batch itself: an empty tick, and a tick of 1000 running sine
// oscillators, rendered device-less on the benchmark thread.
#include "support/bench_engine.h"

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
