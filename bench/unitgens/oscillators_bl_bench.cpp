// One benchmark per band-limited oscillator type: 1000 running units of the
// type at frequencies spread over the table levels.
#include "support/bench_engine.h"

namespace {

void RunOscillators(benchmark::State &state, uint32_t typeID) {
    RunUnits(state, typeID, 1000, SetPort(kPortFrequency, [](int32_t i) { return 100.0 + 5.0 * i; }));
}

void BM_SawtoothOscillatorBL(benchmark::State &state) { RunOscillators(state, kTypeSawtoothOscillatorBL); }
void BM_SquareOscillatorBL(benchmark::State &state) { RunOscillators(state, kTypeSquareOscillatorBL); }
void BM_PulseOscillatorBL(benchmark::State &state) { RunOscillators(state, kTypePulseOscillatorBL); }
void BM_ImpulseOscillatorBL(benchmark::State &state) { RunOscillators(state, kTypeImpulseOscillatorBL); }

BENCHMARK(BM_SawtoothOscillatorBL);
BENCHMARK(BM_SquareOscillatorBL);
BENCHMARK(BM_PulseOscillatorBL);
BENCHMARK(BM_ImpulseOscillatorBL);

}  // namespace
