// Samples: engine-owned buffers of 16-bit audio frames, mono or stereo, that
// clients write and read and queue onto the sample players and recorders.
#ifndef SIVO_DATA_SAMPLES_H
#define SIVO_DATA_SAMPLES_H

#include <cstdint>

#include "core/context.h"

// A thing of kind 1. The data block comes right after the header, where the
// generic free step looks for it.
struct Sample {
    Thing header;
    void *dataBlock;           /* numFrames frames of channelsPerFrame int16 values; owned */
    uint32_t numFrames;        /* fixed at creation; never 0 */
    uint8_t bytesPerSample;    /* always 2 */
    uint8_t channelsPerFrame;  /* 1 or 2 */
};

extern "C" {

// Bytes of `frames` frames of the sample.
uint32_t SivoS_FramesToBytes(const Sample *sample, uint32_t frames);
// Front: copies frames between `buffer` (room for `bufferBytes`) and the sample,
// into the sample when `write` is non-zero. 0, or -63, -80, -84, -98, -62, -100.
int32_t SivoF_ReadWriteSample(SivoContext *ctx, int32_t token, uint32_t startFrame, uint32_t numFrames, void *buffer,
                              uint32_t bufferBytes, int32_t write);

}  // extern "C"

// The byte capacity the plain (non-Java) copy calls assume for the caller's array.
constexpr uint32_t kUncheckedBufferBytes = 0x7FFFFFFFu;

// A Java array capacity in bytes, limited to what a 32-bit byte count can say.
inline uint32_t ArrayBytes(uint64_t elements, uint32_t elementSize) {
    uint64_t bytes = elements * elementSize;
    return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
}

#endif
