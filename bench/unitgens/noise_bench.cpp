// One benchmark per noise type: 1000 running units of the type.
#include "support/bench_engine.h"

namespace {

void BM_WhiteNoise(benchmark::State &state) { RunUnits(state, kTypeWhiteNoise, 1000); }
void BM_RedNoise(benchmark::State &state) {
    RunUnits(state, kTypeRedNoise, 1000, SetPort(kPortFrequency, [](int32_t i) { return 1000.0 + i; }));
}
void BM_PinkNoise(benchmark::State &state) { RunUnits(state, kTypePinkNoise, 1000); }

BENCHMARK(BM_WhiteNoise);
BENCHMARK(BM_RedNoise);
BENCHMARK(BM_PinkNoise);

}  // namespace
