// Renders one reference workload for a number of ticks and prints the time
// per voice-frame and a checksum of the output; for whole-process timings
// and for instruction counts under callgrind (collect inside
// Sivo_RenderTicks only, then divide by ticks x 64 x voices).
//   render_workload W1|W2|W3|W3n|W5|W1s|W3s|W1c|W3c|W5stages ticks [path]
// W5stages is W5 laid out stage by stage (BuildSubtractiveVoices, stage by stage).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/timed_render.h"
#include "support/workloads.h"
#include "unitgens/vector.h"

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s W1|W2|W3|W3n|W5|W1s|W3s|W1c|W3c|W5stages ticks [path]\n", argv[0]);
        return 2;
    }
    const bool stages = std::strcmp(argv[1], "W5stages") == 0;
    int32_t w = stages ? static_cast<int32_t>(kW5) : 0;
    while (!stages && w < kNumWorkloads && std::strcmp(WorkloadOf(static_cast<Workload>(w)).name, argv[1]) != 0) {
        w++;
    }
    const int32_t ticks = std::atoi(argv[2]);
    if (w >= kNumWorkloads || ticks <= 0) {
        std::fprintf(stderr, "unknown workload %s or bad tick count %s\n", argv[1], argv[2]);
        return 2;
    }
    if (argc > 3 && SivoS_SetVectorPath(std::atoi(argv[3])) != SIVO_OK) {
        std::fprintf(stderr, "this processor cannot run path %s\n", argv[3]);
        return 2;
    }
    const Workload workload = static_cast<Workload>(w);
    const int32_t voices = WorkloadOf(workload).voices;
    SivoContext *ctx = Sivo_CreateContext();
    int32_t result = Sivo_Initialize(ctx);
    result = result < 0 ? result : Sivo_StartDevices(ctx, SIVO_FLAG_NO_DEVICE, 44100.0, -1, 0, -1, 1);
    result = result < 0 ? result : (stages ? BuildSubtractiveVoices(ctx, voices, true) : BuildWorkload(ctx, workload, voices));
    if (result < 0) {
        std::printf("%s: %s\n", argv[1], Sivo_ErrorCodeToText(result));
        return 1;
    }
    const TimedRender timed = RenderTimed(ctx, ticks, voices);
    std::printf("%s path %d: %.3f ns per voice-frame, checksum %016llx\n", argv[1], SivoS_GetVectorPath(), timed.nsPerVoiceFrame,
                static_cast<unsigned long long>(timed.checksum));
    Sivo_StopEngine(ctx);
    Sivo_DeleteContext(ctx);
    return 0;
}
