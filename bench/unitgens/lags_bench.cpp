// LagExp throughput: 1000 running units following constant inputs with a
// half-life long enough that none of them settles during the run.
#include "support/bench_engine.h"

namespace {

void BM_LagExp(benchmark::State &state) {
    RunUnits(state, kTypeLagExp, 1000, [](SivoContext *ctx, int32_t unit, int32_t i, int32_t) {
        return Sivo_SetPort(ctx, unit, kPortInput, 0, 1.0 - 0.001 * i) >= 0 &&
               Sivo_SetPort(ctx, unit, kPortHalfLife, 0, 1000.0) >= 0;
    });
}
BENCHMARK(BM_LagExp);

}  // namespace
