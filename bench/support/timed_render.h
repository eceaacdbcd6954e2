// Renders a built patch device-less, tick by tick into one mono output
// block, timing it and hashing the output (FNV-1a over the bits), for the
// programs that print a workload's time per voice-frame and its checksum.
#ifndef SIVO_BENCH_SUPPORT_TIMED_RENDER_H
#define SIVO_BENCH_SUPPORT_TIMED_RENDER_H

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sivo/sivo.h"

struct TimedRender {
    double nsPerVoiceFrame;
    uint64_t checksum;
};

inline TimedRender RenderTimed(SivoContext *ctx, int32_t ticks, int32_t voices) {
    std::vector<float> output(64);
    uint64_t checksum = 1469598103934665603ull;
    auto start = std::chrono::steady_clock::now();
    for (int32_t t = 0; t < ticks; t++) {
        Sivo_RenderTicks(ctx, 1, nullptr, output.data());
        for (float f : output) {
            uint32_t bits;
            std::memcpy(&bits, &f, sizeof(bits));
            checksum = (checksum ^ bits) * 1099511628211ull;
        }
    }
    std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
    return {elapsed.count() / (static_cast<double>(ticks) * 64.0 * voices), checksum};
}

#endif
