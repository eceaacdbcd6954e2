// Simple filters: 1000 running units of each type on their own (silent)
// inputs, so the time is the unit's alone.
#include "support/bench_engine.h"

namespace {

void BM_Filter1o1p(benchmark::State &state) { RunUnits(state, kTypeFilter1o1p, 1000); }
void BM_Filter2o2p2z(benchmark::State &state) {
    RunUnits(state, kTypeFilter2o2p2z, 1000, SetPort(kPortA0, [](int32_t) { return 0.25; }));
}
void BM_FilterSVF(benchmark::State &state) {
    RunUnits(state, kTypeFilterSVF, 1000, SetPort(kPortFrequency, [](int32_t i) { return 100.0 + i; }));
}
void BM_FilterOldSVF(benchmark::State &state) {
    RunUnits(state, kTypeFilterOldSVF, 1000, SetPort(kPortFrequency, [](int32_t i) { return 100.0 + i; }));
}

BENCHMARK(BM_Filter1o1p);
BENCHMARK(BM_Filter2o2p2z);
BENCHMARK(BM_FilterSVF);
BENCHMARK(BM_FilterOldSVF);

}  // namespace
