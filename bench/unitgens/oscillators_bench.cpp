// One benchmark per basic oscillator type: 1000 running units of the type.
#include "support/bench_engine.h"

namespace {

// The seven oscillator benchmarks share this setup. The frequency given to unit i is 100 + i, so
// unit 0 runs at 100 and unit 999 at 1099, and the units do not all run at one frequency.
void RunOscillators(benchmark::State &state, uint32_t typeID) {
    RunUnits(state, typeID, 1000, SetPort(kPortFrequency, [](int32_t i) { return 100.0 + i; }));
}

void BM_SineOscillator(benchmark::State &state) { RunOscillators(state, kTypeSineOscillator); }
void BM_SawtoothOscillator(benchmark::State &state) { RunOscillators(state, kTypeSawtoothOscillator); }
void BM_SawtoothOscillatorDPW(benchmark::State &state) { RunOscillators(state, kTypeSawtoothOscillatorDPW); }
void BM_SquareOscillator(benchmark::State &state) { RunOscillators(state, kTypeSquareOscillator); }
void BM_TriangleOscillator(benchmark::State &state) { RunOscillators(state, kTypeTriangleOscillator); }
void BM_PulseOscillator(benchmark::State &state) { RunOscillators(state, kTypePulseOscillator); }
void BM_ImpulseOscillator(benchmark::State &state) { RunOscillators(state, kTypeImpulseOscillator); }
// MassSpring uses the same count of 1000 units. Instead of a frequency spread, every unit gets the
// same stiffness, 0.01.
void BM_MassSpring(benchmark::State &state) {
    RunUnits(state, kTypeMassSpring, 1000, SetPort(kPortStiffness, [](int32_t) { return 0.01; }));
}

BENCHMARK(BM_SineOscillator);
BENCHMARK(BM_SawtoothOscillator);
BENCHMARK(BM_SawtoothOscillatorDPW);
BENCHMARK(BM_SquareOscillator);
BENCHMARK(BM_TriangleOscillator);
BENCHMARK(BM_PulseOscillator);
BENCHMARK(BM_ImpulseOscillator);
BENCHMARK(BM_MassSpring);

}  // namespace
