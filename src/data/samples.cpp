// Samples: creation, and copies between a client's 16-bit frames and the
// sample data. Copies are made on the front under the host lock and do not
// pass through the bridge: players see a write when they next read the frames.
#include "data/samples.h"

#include <cstddef>
#include <cstring>

#include "core/bridge.h"

// The generic free step finds the data block where every data thing keeps it.
static_assert(offsetof(Sample, dataBlock) == offsetof(DataThing, dataBlock));

// Computed in 32 bits. Creation caps a whole sample at 0xFFFFFFFF bytes, so any frame count up to
// numFrames fits. For example, 10 stereo frames are 10 * 2 * 2 = 40 bytes.
uint32_t SivoS_FramesToBytes(const Sample *sample, uint32_t frames) {
    return frames * sample->channelsPerFrame * sample->bytesPerSample;
}

// Returns the new token or a negative error. The arguments are checked before the front is
// entered, so a bad request never enters it.
int32_t Sivo_CreateSample(SivoContext *ctx, uint32_t numFrames, int32_t channelsPerFrame) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    // The whole sample must be addressable by a 32-bit byte count.
    uint64_t bytes = uint64_t{numFrames} * static_cast<uint32_t>(channelsPerFrame) * 2u;
    // The byte count is formed in 64 bits, so 0x80000000 stereo frames (2^33 bytes) is rejected
    // here instead of wrapping. A negative channel count fails the 1-or-2 test.
    if (numFrames == 0 || (channelsPerFrame != 1 && channelsPerFrame != 2) || bytes > 0xFFFFFFFFull) {
        return SIVO_ERR_OUT_OF_RANGE;
    }
    // From here on, every return goes through SivoF_LeaveFront, which hands back the result it is
    // given.
    int32_t result = SivoF_EnterFront(ctx);
    if (result < 0) {
        return result;
    }
    DataThing *record = nullptr;
    int32_t token = SivoF_CreateDataThing(ctx, sizeof(Sample), kThingSample, bytes, "Sivo_CreateSample", &record);
    if (token < 0) {
        return SivoF_LeaveFront(ctx, token);
    }
    // The record's remaining fields are filled in while the front is still held. The data block
    // was already sized to `bytes`.
    Sample *sample = reinterpret_cast<Sample *>(record);
    sample->bytesPerSample = 2;
    sample->channelsPerFrame = static_cast<uint8_t>(channelsPerFrame);
    sample->numFrames = numFrames;
    return SivoF_LeaveFront(ctx, token);
}

// Returns SIVO_OK, or the first failure among the context, entering the front, the token and the
// range.
int32_t SivoF_ReadWriteSample(SivoContext *ctx, int32_t token, uint32_t startFrame, uint32_t numFrames, void *buffer,
                              uint32_t bufferBytes, int32_t write) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    int32_t result = SivoF_EnterFront(ctx);
    if (result < 0) {
        return result;
    }
    Thing *thing = nullptr;
    result = SivoF_ValidateThing(ctx, token, kThingSample, &thing);
    if (result < 0) {
        return SivoF_LeaveFront(ctx, result);
    }
    // The const covers only the record's fields; the frames behind dataBlock are still written on
    // the write path.
    const Sample *sample = reinterpret_cast<Sample *>(thing);
    const uint32_t total = sample->numFrames;
    const uint64_t bytes = uint64_t{numFrames} * sample->channelsPerFrame * sample->bytesPerSample;
    // The start and the count are each bounded before their 64-bit sum is tested, so nothing
    // wraps. For example, with 100 frames, start 90 and count 20 give 110 and are rejected. A zero
    // count with a null buffer passes and copies nothing.
    if (startFrame > total || numFrames > total || uint64_t{startFrame} + numFrames > total || bytes > bufferBytes ||
        (buffer == nullptr && bytes != 0)) {
        return SivoF_LeaveFront(ctx, SIVO_ERR_OUT_OF_RANGE);
    }
    if (bytes != 0) {
        // startFrame is at most numFrames here, so the 32-bit offset cannot overflow.
        char *frames = static_cast<char *>(sample->dataBlock) + SivoS_FramesToBytes(sample, startFrame);
        if (write) {
            std::memcpy(frames, buffer, static_cast<size_t>(bytes));
        } else {
            std::memcpy(buffer, frames, static_cast<size_t>(bytes));
        }
    }
    return SivoF_LeaveFront(ctx, SIVO_OK);
}

int32_t Sivo_WriteSample(SivoContext *ctx, int32_t token, uint32_t startFrame, const int16_t *samples,
                         uint32_t numFrames) {
    // With no known capacity, the size check can only reject copies above kUncheckedBufferBytes.
    // On the write path the buffer is only read from, despite the const_cast.
    return SivoF_ReadWriteSample(ctx, token, startFrame, numFrames, const_cast<int16_t *>(samples),
                                 kUncheckedBufferBytes, 1);
}

int32_t Sivo_ReadSample(SivoContext *ctx, int32_t token, uint32_t startFrame, int16_t *samples, uint32_t numFrames) {
    return SivoF_ReadWriteSample(ctx, token, startFrame, numFrames, samples, kUncheckedBufferBytes, 0);
}

// The Java variants count their offset and length in 16-bit values.
static int32_t ReadWriteSampleJava(SivoContext *ctx, int32_t token, uint32_t startFrame, uint32_t numFrames,
                                   int16_t *shorts, uint32_t arrayOffset, uint32_t arrayLength, int32_t write) {
    // Checked before anything else because arrayLength - arrayOffset below would wrap.
    if (arrayOffset > arrayLength) {
        return SIVO_ERR_OUT_OF_RANGE;
    }
    int16_t *buffer = shorts == nullptr ? nullptr : shorts + arrayOffset;
    // The capacity is the remaining shorts at 2 bytes each. For example, length 100 and offset 40
    // give 120 bytes, room for 60 mono or 30 stereo frames.
    return SivoF_ReadWriteSample(ctx, token, startFrame, numFrames, buffer, ArrayBytes(arrayLength - arrayOffset, 2),
                                 write);
}

int32_t Sivo_WriteSampleJava(SivoContext *ctx, int32_t token, uint32_t startFrame, uint32_t numFrames,
                             int16_t *shorts, uint32_t arrayOffset, uint32_t arrayLength) {
    return ReadWriteSampleJava(ctx, token, startFrame, numFrames, shorts, arrayOffset, arrayLength, 1);
}

int32_t Sivo_ReadSampleJava(SivoContext *ctx, int32_t token, uint32_t startFrame, uint32_t numFrames, int16_t *shorts,
                            uint32_t arrayOffset, uint32_t arrayLength) {
    return ReadWriteSampleJava(ctx, token, startFrame, numFrames, shorts, arrayOffset, arrayLength, 0);
}
