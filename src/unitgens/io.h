// What other unit families need of ChannelOut: its record and the sum of one
// block into the output, so that a group of voices can hand each voice's
// block to its ChannelOut without another call through the run list.
#ifndef SIVO_UNITGENS_IO_H
#define SIVO_UNITGENS_IO_H

#include <cstdint>

#include "unitgens/vector.h"
#include "units/unit_types.h"

struct ChannelOutUnit {
    Unit unit;
    InputPart input;
    int32_t channel;
};

// The unit function of ChannelOut; the group functions recognise the unit by it.
void ChannelOutFunction(SivoContext *ctx, Unit *unit);

// Adds one block of `input` into the unit's channel of the output block (no
// output or a channel the device lacks: nothing).
inline void ChannelOutSum(SivoContext *ctx, const ChannelOutUnit *u, const float *input) {
    const int32_t channels = ctx->outputChannels;
    if (ctx->outputFrame == nullptr || u->channel > channels - 1) {
        return;
    }
    float *out = ctx->outputFrame + u->channel;
    if (channels == 1) {
        // A mono block is contiguous: one vector add.
        vec::Store(out, vec::Load<vec::Lanes<8>::Floats>(out) + vec::Load<vec::Lanes<8>::Floats>(input));
        return;
    }
#pragma GCC unroll 8
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        out[i * channels] += input[i];
    }
}

#endif
