// The code path the vectorised unit bodies take: chosen once from what the
// processor offers, and switchable by tests and benchmarks so that every path
// can be compared bit for bit with the scalar reference.
#include "unitgens/vector.h"

namespace {

int32_t DetectBestPath() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) {
        return kVectorAvx512;
    }
    if (__builtin_cpu_supports("avx2")) {
        return kVectorAvx2;
    }
#endif
    return kVectorBaseline;
}

}  // namespace

std::atomic<int32_t> gVectorPath{DetectBestPath()};

int32_t SivoS_BestVectorPath(void) {
    static const int32_t best = DetectBestPath();
    return best;
}

int32_t SivoS_GetVectorPath(void) { return gVectorPath.load(std::memory_order_relaxed); }

int32_t SivoS_SetVectorPath(int32_t path) {
    if (path < kVectorReference || path > SivoS_BestVectorPath()) {
        return SIVO_ERR_OUT_OF_RANGE;
    }
    gVectorPath.store(path, std::memory_order_relaxed);
    return SIVO_OK;
}
