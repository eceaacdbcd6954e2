// Units that meet the devices and the buses: ChannelIn and LineIn read one or
// two channels of the current input block, ChannelOut and LineOut add into
// the output block, BusWrite adds into a bus and BusRead empties it. Output
// units add, so several writers of one channel are summed, unclipped.
#include <cstddef>

#include "unitgens/io.h"
#include "unitgens/loaders.h"
#include "unitgens/vector.h"
#include "units/port_ids.h"

namespace {

// channel is the first device channel, stored by InitChannel from the creation parameter and
// checked against the device's channel count on every block.
struct ChannelInUnit {
    Unit unit;
    OutputPart output;
    int32_t channel; /* first device channel; set once at creation */
};

// output[0] carries the samples of channel and output[1] those of channel + 1.
struct LineInUnit {
    Unit unit;
    OutputPart output[2];
    int32_t channel;
};

struct LineOutUnit {
    Unit unit;
    InputPart input[2];
    int32_t channel;
};

// busInput.accumulator is read and then emptied on every block.
struct BusReadUnit {
    Unit unit;
    BusInputPart busInput;
    InputPart amplitude;
    OutputPart output;
};

struct BusWriteUnit {
    Unit unit;
    InputPart input;
    BusOutputPart busOutput;
};

const PortInfo kChannelInPorts[] = {
    PortRow(kPortOutput, kKindOutput, SIVO_SIGNAL_SIGNED, offsetof(ChannelInUnit, output)),
};
const PortInfo kChannelOutPorts[] = {
    PortRow(kPortInput, kKindInput, SIVO_SIGNAL_SIGNED, offsetof(ChannelOutUnit, input)),
};
const PortInfo kLineInPorts[] = {
    PortRow(kPortOutput, kKindOutput, SIVO_SIGNAL_SIGNED, offsetof(LineInUnit, output), 2),
};
const PortInfo kLineOutPorts[] = {
    PortRow(kPortInput, kKindInput, SIVO_SIGNAL_SIGNED, offsetof(LineOutUnit, input), 2),
};
const PortInfo kBusReadPorts[] = {
    PortRow(kPortBusInput, kKindBusInput, SIVO_SIGNAL_SIGNED, offsetof(BusReadUnit, busInput)),
    PortRow(kPortAmplitude, kKindInput, SIVO_SIGNAL_RAW, offsetof(BusReadUnit, amplitude), 1, kDefaultAmplitude,
            kApplyAtCreation),
    PortRow(kPortOutput, kKindOutput, SIVO_SIGNAL_RAW, offsetof(BusReadUnit, output)),
};
const PortInfo kBusWritePorts[] = {
    PortRow(kPortInput, kKindInput, SIVO_SIGNAL_RAW, offsetof(BusWriteUnit, input)),
    PortRow(kPortBusOutput, kKindBusOutput, SIVO_SIGNAL_SIGNED, offsetof(BusWriteUnit, busOutput)),
};

// The device units keep their first channel right after the ports; a
// negative channel cannot address any device frame.
template <typename Record>
int32_t InitChannel(SivoContext *ctx, Unit *unit, int32_t parameter) {
    (void)ctx;
    // Only negative channels are rejected here; too high a channel is caught on each block by the
    // run functions, which then skip the block.
    if (parameter < 0) {
        return SIVO_ERR_CHANNELS_MISMATCH;
    }
    reinterpret_cast<Record *>(unit)->channel = parameter;
    return SIVO_OK;
}

void ChannelInFunction(SivoContext *ctx, Unit *unit) {
    ChannelInUnit *u = reinterpret_cast<ChannelInUnit *>(unit);
    const int32_t channels = ctx->inputChannels;
    // Device frames are interleaved, so frame i of channel c sits at i * channels + c; with 2
    // input channels, channel 2 fails this test and the output values are not written.
    if (ctx->inputFrame == nullptr || u->channel > channels - 1) {
        return;
    }
    const float *in = ctx->inputFrame + u->channel;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        u->output.values[i] = in[i * channels];
    }
}

void LineIn_Gen(SivoContext *ctx, Unit *unit) {
    LineInUnit *u = reinterpret_cast<LineInUnit *>(unit);
    const int32_t channels = ctx->inputChannels;
    // Two adjacent channels are needed: with 2 device channels only channel 0 passes, and with 4,
    // channels 0 to 2 pass.
    if (ctx->inputFrame == nullptr || u->channel > channels - 2) {
        return;
    }
    const float *in = ctx->inputFrame + u->channel;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        u->output[0].values[i] = in[i * channels];
        u->output[1].values[i] = in[i * channels + 1];
    }
}

void LineOut_Gen(SivoContext *ctx, Unit *unit) {
    LineOutUnit *u = reinterpret_cast<LineOutUnit *>(unit);
    const int32_t channels = ctx->outputChannels;
    if (ctx->outputFrame == nullptr || u->channel > channels - 2) {
        return;
    }
    const float *left = InputValues(u->input[0]);
    const float *right = InputValues(u->input[1]);
    float *out = ctx->outputFrame + u->channel;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        // Adding rather than storing sums this unit with any other writers of the same channels in
        // the block.
        out[i * channels] += left[i];
        out[i * channels + 1] += right[i];
    }
}

void BusReadFunction(SivoContext *ctx, Unit *unit) {
    (void)ctx;
    BusReadUnit *u = reinterpret_cast<BusReadUnit *>(unit);
    const float *amplitude = InputValues(u->amplitude);
    float *accumulator = u->busInput.accumulator;
    using Block = vec::Lanes<8>::Floats;
    // The output is the bus sum scaled frame by frame by amplitude, handled 8 floats per load.
    vec::Store(u->output.values, vec::Load<Block>(accumulator) * vec::Load<Block>(amplitude));
    // Zeroing the accumulator right after reading means later additions start a fresh sum; a
    // second reader of the same bus sees only those.
    vec::Store(accumulator, Block{});
}

void BusWriteFunction(SivoContext *ctx, Unit *unit) {
    (void)ctx;
    BusWriteUnit *u = reinterpret_cast<BusWriteUnit *>(unit);
    const float *input = InputValues(u->input);
    float *sink = BusSink(u->busOutput);
    // The sink is a bus accumulator or the write-only bucket, never the
    // input's values: one vector add.
    using Block = vec::Lanes<8>::Floats;
    vec::Store(sink, vec::Load<Block>(sink) + vec::Load<Block>(input));
}

// The device units take InitChannel as their init and have no term function; the bus units below
// take neither.
UnitInfo sChannelInInfo =
    MakeUnitInfo(kTypeChannelIn, sizeof(ChannelInUnit), kChannelInPorts, ChannelInFunction, InitChannel<ChannelInUnit>);
UnitInfo sChannelOutInfo = MakeUnitInfo(kTypeChannelOut, sizeof(ChannelOutUnit), kChannelOutPorts, ChannelOutFunction,
                                        InitChannel<ChannelOutUnit>);
UnitInfo sLineInInfo = MakeUnitInfo(kTypeLineIn, sizeof(LineInUnit), kLineInPorts, LineIn_Gen, InitChannel<LineInUnit>);
UnitInfo sLineOutInfo =
    MakeUnitInfo(kTypeLineOut, sizeof(LineOutUnit), kLineOutPorts, LineOut_Gen, InitChannel<LineOutUnit>);
UnitInfo sBusReadInfo = MakeUnitInfo(kTypeBusRead, sizeof(BusReadUnit), kBusReadPorts, BusReadFunction);
UnitInfo sBusWriteInfo = MakeUnitInfo(kTypeBusWrite, sizeof(BusWriteUnit), kBusWritePorts, BusWriteFunction);

}  // namespace

// The sum into the device block is done by ChannelOutSum from this unit's input values.
void ChannelOutFunction(SivoContext *ctx, Unit *unit) {
    ChannelOutUnit *u = reinterpret_cast<ChannelOutUnit *>(unit);
    ChannelOutSum(ctx, u, InputValues(u->input));
}

UnitInfo *SVU_LoadChannelIn(void) { return &sChannelInInfo; }
UnitInfo *SVU_LoadChannelOut(void) { return &sChannelOutInfo; }
UnitInfo *SVU_LoadLineIn(void) { return &sLineInInfo; }
UnitInfo *SVU_LoadLineOut(void) { return &sLineOutInfo; }
UnitInfo *SVU_LoadBusRead(void) { return &sBusReadInfo; }
UnitInfo *SVU_LoadBusWrite(void) { return &sBusWriteInfo; }
