// Cost of the arithmetic units, with Multiply as the typical two-operand unit.
#include "support/bench_engine.h"

namespace {

// Every other unit reads operandA from its neighbour's output, so both the
// own-value and the connected input path are exercised.
void BM_Multiply(benchmark::State &state) {
    RunUnits(state, kTypeMultiply, 1000, [](SivoContext *ctx, int32_t unit, int32_t i, int32_t previous) {
        bool ok = Sivo_SetPort(ctx, unit, kPortOperandA, 0, 0.5) >= 0 &&
                  Sivo_SetPort(ctx, unit, kPortOperandB, 0, 0.999) >= 0;
        if (i % 2 == 1) {
            ok = ok && Sivo_ConnectUnits(ctx, previous, kPortOutput, 0, unit, kPortOperandA, 0) == 0;
        }
        return ok;
    });
}
BENCHMARK(BM_Multiply);

}  // namespace
