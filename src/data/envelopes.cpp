// Envelopes: creation, and copies between a client's breakpoints and the
// frame array. Copies are made on the front under the host lock and take
// effect when a player next reads the frame; a write holding a NaN is
// refused before anything is copied.
#include "data/envelopes.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "data/samples.h"
#include "core/bridge.h"

// The generic free step finds the data block where every data thing keeps it.
static_assert(offsetof(Envelope, dataBlock) == offsetof(DataThing, dataBlock));

// Whether any duration or value of `numFrames` breakpoints is a NaN. A NaN
// has no meaning as a time or a level, and once a player took one its level
// would stay NaN, so a write holding one is refused as a whole.
static bool HoldsNaN(const void *buffer, uint32_t numFrames) {
    const char *bytes = static_cast<const char *>(buffer);
    for (size_t i = 0; i < size_t{numFrames} * 2u; i++) {
        double x;
        std::memcpy(&x, bytes + i * sizeof(double), sizeof(x));
        if (std::isnan(x)) {
            return true;
        }
    }
    return false;
}

int32_t Sivo_CreateEnvelope(SivoContext *ctx, uint32_t numFrames) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    int32_t result = SivoF_EnterFront(ctx);
    if (result < 0) {
        return result;
    }
    // The frame array must be addressable by a 32-bit byte count: below 2^28 frames.
    uint64_t bytes = uint64_t{numFrames} * kEnvelopeFrameBytes;
    if (numFrames == 0 || bytes > 0xFFFFFFFFull) {
        return SivoF_LeaveFront(ctx, SIVO_ERR_OUT_OF_RANGE);
    }
    DataThing *record = nullptr;
    int32_t token = SivoF_CreateDataThing(ctx, sizeof(Envelope), kThingEnvelope, bytes, "Sivo_CreateEnvelope", &record);
    if (token < 0) {
        return SivoF_LeaveFront(ctx, token);
    }
    reinterpret_cast<Envelope *>(record)->numFrames = numFrames;
    return SivoF_LeaveFront(ctx, token);
}

int32_t Sivo_ReadWriteEnvelope(SivoContext *ctx, int32_t token, uint32_t startFrame, uint32_t numFrames, void *buffer,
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
    result = SivoF_ValidateThing(ctx, token, kThingEnvelope, &thing);
    if (result < 0) {
        return SivoF_LeaveFront(ctx, result);
    }
    const Envelope *envelope = reinterpret_cast<Envelope *>(thing);
    const uint32_t total = envelope->numFrames;
    const uint64_t bytes = uint64_t{numFrames} * kEnvelopeFrameBytes;
    if (startFrame > total || numFrames > total || uint64_t{startFrame} + numFrames > total || bytes > bufferBytes ||
        (buffer == nullptr && bytes != 0)) {
        return SivoF_LeaveFront(ctx, SIVO_ERR_OUT_OF_RANGE);
    }
    if (write && HoldsNaN(buffer, numFrames)) {
        return SivoF_LeaveFront(ctx, SIVO_ERR_OUT_OF_RANGE);
    }
    if (bytes != 0) {
        char *frames = static_cast<char *>(envelope->dataBlock) + size_t{startFrame} * kEnvelopeFrameBytes;
        if (write) {
            std::memcpy(frames, buffer, static_cast<size_t>(bytes));
        } else {
            std::memcpy(buffer, frames, static_cast<size_t>(bytes));
        }
    }
    return SivoF_LeaveFront(ctx, SIVO_OK);
}

int32_t Sivo_WriteEnvelope(SivoContext *ctx, int32_t token, uint32_t startFrame, const double *frames,
                           uint32_t numFrames) {
    return Sivo_ReadWriteEnvelope(ctx, token, startFrame, numFrames, const_cast<double *>(frames),
                                  kUncheckedBufferBytes, 1);
}

int32_t Sivo_ReadEnvelope(SivoContext *ctx, int32_t token, uint32_t startFrame, double *frames, uint32_t numFrames) {
    return Sivo_ReadWriteEnvelope(ctx, token, startFrame, numFrames, frames, kUncheckedBufferBytes, 0);
}

// The Java variants count their offset in frames (pairs of doubles) and their
// length in doubles.
static int32_t ReadWriteEnvelopeJava(SivoContext *ctx, int32_t token, uint32_t startFrame, uint32_t numFrames,
                                     double *doubles, uint32_t arrayOffset, uint32_t arrayLength, int32_t write) {
    uint64_t offsetDoubles = uint64_t{arrayOffset} * 2u;
    if (offsetDoubles > arrayLength) {
        return SIVO_ERR_OUT_OF_RANGE;
    }
    double *buffer = doubles == nullptr ? nullptr : doubles + offsetDoubles;
    return Sivo_ReadWriteEnvelope(ctx, token, startFrame, numFrames, buffer,
                                  ArrayBytes(arrayLength - offsetDoubles, 8), write);
}

int32_t Sivo_WriteEnvelopeJava(SivoContext *ctx, int32_t token, uint32_t startFrame, uint32_t numFrames,
                               double *doubles, uint32_t arrayOffset, uint32_t arrayLength) {
    return ReadWriteEnvelopeJava(ctx, token, startFrame, numFrames, doubles, arrayOffset, arrayLength, 1);
}

int32_t Sivo_ReadEnvelopeJava(SivoContext *ctx, int32_t token, uint32_t startFrame, uint32_t numFrames,
                              double *doubles, uint32_t arrayOffset, uint32_t arrayLength) {
    return ReadWriteEnvelopeJava(ctx, token, startFrame, numFrames, doubles, arrayOffset, arrayLength, 0);
}
