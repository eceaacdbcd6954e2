// Renders N voices of one oscillator type (see support/voice_patches.h) for
// a number of ticks and prints the time per voice-frame and a checksum of
// the output; for instruction counts under callgrind (collect inside
// Sivo_RenderTicks only, then divide by ticks x 64 x voices).
//   render_voices TYPE voices ticks [path]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/timed_render.h"
#include "support/voice_patches.h"
#include "unitgens/vector.h"

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s TYPE voices ticks [path]; the types:", argv[0]);
        for (const VoiceType &type : kVoiceTypes) {
            std::fprintf(stderr, " %s", type.name);
        }
        std::fprintf(stderr, "\n");
        return 2;
    }
    int32_t t = 0;
    while (t < kNumVoiceTypes && std::strcmp(kVoiceTypes[t].name, argv[1]) != 0) {
        t++;
    }
    const int32_t voices = std::atoi(argv[2]);
    const int32_t ticks = std::atoi(argv[3]);
    if (t >= kNumVoiceTypes || voices <= 0 || ticks <= 0) {
        std::fprintf(stderr, "unknown type %s or bad voice or tick count\n", argv[1]);
        return 2;
    }
    if (argc > 4 && SivoS_SetVectorPath(std::atoi(argv[4])) != SIVO_OK) {
        std::fprintf(stderr, "this processor cannot run path %s\n", argv[4]);
        return 2;
    }
    SivoContext *ctx = Sivo_CreateContext();
    int32_t result = Sivo_Initialize(ctx);
    result = result < 0 ? result : Sivo_StartDevices(ctx, SIVO_FLAG_NO_DEVICE, 44100.0, -1, 0, -1, 1);
    result = result < 0 ? result : BuildVoices(ctx, kVoiceTypes[t], voices);
    if (result < 0) {
        std::printf("%s: %s\n", argv[1], Sivo_ErrorCodeToText(result));
        return 1;
    }
    const TimedRender timed = RenderTimed(ctx, ticks, voices);
    std::printf("%s x %d path %d: %.3f ns per voice-frame, checksum %016llx\n", argv[1], voices, SivoS_GetVectorPath(), timed.nsPerVoiceFrame,
                static_cast<unsigned long long>(timed.checksum));
    Sivo_StopEngine(ctx);
    Sivo_DeleteContext(ctx);
    return 0;
}
