// Line, channel and bus units: where the output units add into the device
// block, what the input units read or keep, the check of the first channel,
// and the timing and summing of buses.
#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <vector>

#include "core/context.h"
#include "support/engine_fixture.h"
#include "support/test_unit.h"
#include "units/unit_types.h"

namespace {

// Looks up the port whose ID is kPortOutput in the unit's type descriptor and returns that part's
// output block. Returns nullptr when the type has no such port.
OutputPart *OutputOf(SivoContext *ctx, int32_t token, int32_t part = 0) {
    Unit *unit = UnitOf(ctx, token);
    for (uint32_t i = 0; i < unit->svu_Info->numPorts; i++) {
        if (unit->svu_Info->ports[i].portID == kPortOutput) {
            return SivoS_GetOutput(unit, &unit->svu_Info->ports[i], part);
        }
    }
    return nullptr;
}

BusOutputPart *BusOutputOf(SivoContext *ctx, int32_t token) {
    Unit *unit = UnitOf(ctx, token);
    // Takes the second port row of the type without checking its kind. The only callers pass
    // BusWrite units.
    return SivoF_GetBusOutput(unit, &unit->svu_Info->ports[1], 0);
}

// A BusRead with no amplitude set scales its summed bus by the default amplitude, so the expected
// bus values are written as multiples of this.
const float kBusGain = kDefaultAmplitude;

// Each case renders two ticks on a fresh engine. ChannelOut gets 0.5 on its one input part, and
// LineOut gets 0.5 and -0.25 on parts 0 and 1. The "LineOut from channel 1 of two" row expects
// silence on both channels: a LineOut whose second channel falls outside the device writes neither
// channel, not just the first.
TEST(DeviceOutputUnits, AddIntoTheirChannelsOrStaySilent) {
    struct Case {
        const char *what;
        int32_t outputChannels;
        uint32_t typeID;
        int32_t channel;
        std::vector<float> expected;  // per device channel, every frame
    };
    // The largest int32 channel, where a LineOut's second channel would lie past the int32 range;
    // both unit types must still stay silent.
    const int32_t kHuge = std::numeric_limits<int32_t>::max();
    const Case cases[] = {
        {"ChannelOut on channel 1 of two", 2, kTypeChannelOut, 1, {0.0f, 0.5f}},
        {"ChannelOut on channel 0 of two", 2, kTypeChannelOut, 0, {0.5f, 0.0f}},
        {"ChannelOut beyond the device", 2, kTypeChannelOut, 2, {0.0f, 0.0f}},
        {"ChannelOut far beyond the device", 2, kTypeChannelOut, kHuge, {0.0f, 0.0f}},
        {"ChannelOut on a mono device", 1, kTypeChannelOut, 0, {0.5f}},
        {"LineOut on channels 0 and 1", 2, kTypeLineOut, 0, {0.5f, -0.25f}},
        {"LineOut from channel 1 of two", 2, kTypeLineOut, 1, {0.0f, 0.0f}},
        {"LineOut from channel 1 of three", 3, kTypeLineOut, 1, {0.0f, 0.5f, -0.25f}},
        {"LineOut far beyond the device", 3, kTypeLineOut, kHuge, {0.0f, 0.0f, 0.0f}},
        {"LineOut on a mono device", 1, kTypeLineOut, 0, {0.0f}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestEngine engine(c.outputChannels);
        // The creation parameter is the first device channel the unit writes.
        int32_t unit = engine.Create(c.typeID, c.channel);
        engine.Set(unit, kPortInput, 0.5, 0);
        // Only LineOut has a part 1; it lands on the channel after the first.
        if (c.typeID == kTypeLineOut) {
            engine.Set(unit, kPortInput, -0.25, 1);
        }
        engine.Start(unit);
        std::vector<float> frames = engine.Render(2);
        for (int32_t ch = 0; ch < c.outputChannels; ch++) {
            for (float f : engine.Channel(frames, ch)) {
                ASSERT_EQ(f, c.expected[ch]) << "channel " << ch;
            }
        }
    }
}

// The device block starts each tick at zero and every ChannelOut adds into it in run order. So the
// expected channel-0 value is (0 + 0.5) + 0.7, compared bit for bit. The LineOut's unset part 0
// adds 0 to channel 0, and its part 1 (0.75) goes to channel 1.
TEST(DeviceOutputUnits, UnitsOnOneChannelAreSummedUnclipped) {
    TestEngine engine(2);
    int32_t first = engine.Create(kTypeChannelOut, 0);
    int32_t second = engine.Create(kTypeChannelOut, 0);
    int32_t line = engine.Create(kTypeLineOut, 0);
    engine.Set(first, kPortInput, 0.5);
    engine.Set(second, kPortInput, 0.7);
    engine.Set(line, kPortInput, 0.75, 1);
    engine.Start(first);
    engine.Start(second);
    engine.Start(line);
    const float sum = (0.0f + 0.5f) + 0.7f;
    std::vector<float> frames = engine.Render(1);
    for (float f : engine.Channel(frames, 0)) {
        ASSERT_EQ(FloatBits(f), FloatBits(sum));
    }
    // 1.2 passes through unchanged, so nothing clips the sum.
    EXPECT_GT(frames[0], 1.0f);
    for (float f : engine.Channel(frames, 1)) {
        ASSERT_EQ(f, 0.75f);
    }
    // The output buffer is cleared every tick, so the sum does not grow.
    frames = engine.Render(1);
    // In the interleaved stereo output, index 126 is frame 63 of channel 0, the last frame of this
    // tick. It must still equal the single-tick sum, not twice it.
    EXPECT_EQ(FloatBits(frames[126]), FloatBits(sum));
}

// Input frames whose values tell the frame and the channel apart.
std::vector<float> NumberedInput(int32_t ticks, int32_t channels) {
    // The input is interleaved, so index i is frame i / channels of channel i % channels. Each
    // value is frame / 128 + channel / 4 - 0.5, which is exact in float. For example, frame 120 of
    // channel 2 gives 0.9375 + 0.5 - 0.5 = 0.9375.
    std::vector<float> input(static_cast<size_t>(ticks) * 64 * static_cast<size_t>(channels));
    for (size_t i = 0; i < input.size(); i++) {
        size_t frame = i / static_cast<size_t>(channels);
        size_t channel = i % static_cast<size_t>(channels);
        input[i] = static_cast<float>(frame) * 0.0078125f + static_cast<float>(channel) * 0.25f - 0.5f;
    }
    return input;
}

TEST(DeviceInputUnits, ReadTheirChannelsOfTheInputBlock) {
    const int32_t inputs = 3;
    TestEngine engine(4, inputs);
    SivoContext *ctx = engine.ctx();
    // The ChannelIn reads input channel 2. The LineIn at parameter 1 reads input channels 1 and 2
    // as its parts 0 and 1.
    int32_t single = engine.Create(kTypeChannelIn, 2);
    int32_t first = engine.Create(kTypeChannelIn, 0);
    int32_t line = engine.Create(kTypeLineIn, 1);
    for (int32_t unit : {single, first, line}) {
        engine.Start(unit);
    }
    // Each probe copies one output part to one device output channel. This gives the mapping in
    // `source` below.
    engine.Probe(single, kPortOutput, 0);
    engine.Probe(line, kPortOutput, 1, 0);
    engine.Probe(line, kPortOutput, 2, 1);
    engine.Probe(first, kPortOutput, 3);
    std::vector<float> input = NumberedInput(2, inputs);
    auto in = [&](size_t frame, int32_t channel) { return input[frame * inputs + static_cast<size_t>(channel)]; };

    std::vector<float> frames = engine.Render(2, &input);
    const int32_t source[] = {2, 1, 2, 0};  // the input channel each output channel carries
    for (int32_t ch = 0; ch < 4; ch++) {
        std::vector<float> heard = engine.Channel(frames, ch);
        for (size_t f = 0; f < heard.size(); f++) {
            ASSERT_EQ(heard[f], in(f, source[ch])) << "channel " << ch << " frame " << f;
        }
    }
    // Two ticks are 128 frames in blocks of 8. The expected value is the first frame of the last
    // block, input frame 120.
    EXPECT_EQ(engine.Get(single, kPortOutput), static_cast<double>(in(120, 2)));

    // Without an input buffer they keep the last block they read.
    frames = engine.Render(1);
    for (int32_t ch = 0; ch < 4; ch++) {
        std::vector<float> heard = engine.Channel(frames, ch);
        for (size_t f = 0; f < heard.size(); f++) {
            // With no input buffer, the units repeat their last 8-frame block (input frames 120 to
            // 127) in every block of the new tick.
            ASSERT_EQ(heard[f], in(120 + f % 8, source[ch])) << "channel " << ch << " frame " << f;
        }
    }
    // Part 1 of the LineIn is input channel 2, and frame 7 of its kept block is input frame 127.
    EXPECT_EQ(OutputOf(ctx, line, 1)->values[7], in(127, 2));
}

// Every case needs at least one channel the input device lacks, or there is no input device at
// all. For example, "LineIn from channel 1 of two" would need channel 2 as well.
TEST(DeviceInputUnits, KeepTheirOutputsBeyondTheDeviceOrWithoutInput) {
    struct Case {
        const char *what;
        int32_t inputChannels;
        uint32_t typeID;
        int32_t channel;
    };
    const Case cases[] = {
        {"ChannelIn on channel 5 of two", 2, kTypeChannelIn, 5},
        {"ChannelIn on channel 2 of two", 2, kTypeChannelIn, 2},
        {"LineIn from channel 1 of two", 2, kTypeLineIn, 1},
        {"LineIn on a mono input", 1, kTypeLineIn, 0},
        {"ChannelIn without an input device", 0, kTypeChannelIn, 0},
        {"LineIn without an input device", 0, kTypeLineIn, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestEngine engine(2, c.inputChannels);
        SivoContext *ctx = engine.ctx();
        int32_t unit = engine.Create(c.typeID, c.channel);
        int32_t parts = Sivo_GetNumParts(ctx, unit, kPortOutput);
        EXPECT_EQ(engine.Get(unit, kPortOutput), 0.0) << "outputs start at 0";
        // Stand-ins for values read earlier; the unit must leave them.
        for (int32_t part = 0; part < parts; part++) {
            // Writing 0.375 straight into the output blocks makes it visible whether the unit
            // overwrites them.
            for (float &v : OutputOf(ctx, unit, part)->values) {
                v = 0.375f;
            }
        }
        engine.Start(unit);
        for (int32_t part = 0; part < parts; part++) {
            engine.Probe(unit, kPortOutput, part, part);
        }
        // 0.875 is distinct from 0.375, so any frame the unit did read would show in the output.
        std::vector<float> input(static_cast<size_t>(2 * 64 * c.inputChannels), 0.875f);
        std::vector<float> frames = engine.Render(2, c.inputChannels > 0 ? &input : nullptr);
        // ChannelIn has one output part and LineIn has two, each probed to the device channel of
        // the same number.
        for (int32_t ch = 0; ch < parts; ch++) {
            for (float f : engine.Channel(frames, ch)) {
                ASSERT_EQ(f, 0.375f) << "channel " << ch;
            }
        }
    }
}

TEST(DeviceUnits, NegativeFirstChannelIsRefusedWithoutTrace) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    // The value Sivo_Debug returns for this selector must not change across the refused creations.
    const int32_t allocations = Sivo_Debug(ctx, 5, 0);
    for (uint32_t typeID : {kTypeChannelIn, kTypeChannelOut, kTypeLineIn, kTypeLineOut}) {
        for (int32_t channel : {-1, -2, std::numeric_limits<int32_t>::min()}) {
            SCOPED_TRACE(testing::Message() << std::hex << typeID << std::dec << " channel " << channel);
            // The 4 types times 3 negative channels make 12 creations, and each must fail with
            // this code.
            EXPECT_EQ(Sivo_CreateUnit(ctx, typeID, 0, channel), SIVO_ERR_CHANNELS_MISMATCH);
            EXPECT_EQ(Sivo_GetObjectCount(ctx), 0);
            EXPECT_EQ(Sivo_Debug(ctx, 5, 0), allocations);
        }
    }
    // Buses take no channel: any parameter is fine.
    EXPECT_GT(Sivo_CreateUnit(ctx, kTypeBusRead, 0, -1), 0);
    int32_t unit = Sivo_CreateUnit(ctx, kTypeChannelOut, 0, 0);
    // The low 12 bits of the token are expected to be 1. This holds only if none of the twelve
    // refused creations kept a slot.
    EXPECT_EQ(unit & 0xFFF, 1) << "the refused creations left no slot taken";
}

// Units run in the order they were started. A writer started after its reader fills the bus only
// after the reader has read it, so the reader hears the value one 8-frame block late.
TEST(Buses, WriterStartedBeforeTheReaderIsHeardInTheSameBlock) {
    struct Case {
        const char *what;
        bool writerFirst;
        int32_t lagFrames;
    };
    const Case cases[] = {
        {"writer started first", true, 0},
        {"writer started after the reader", false, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestEngine engine(1);
        int32_t writer = engine.Create(kTypeBusWrite);
        int32_t reader = engine.Create(kTypeBusRead);
        engine.Set(writer, kPortInput, 0.25);
        engine.Connect(writer, kPortBusOutput, reader, kPortBusInput);
        engine.Start(c.writerFirst ? writer : reader);
        engine.Start(c.writerFirst ? reader : writer);
        engine.Probe(reader);
        std::vector<float> frames = engine.Render(2);
        for (size_t f = 0; f < frames.size(); f++) {
            ASSERT_EQ(frames[f], f < static_cast<size_t>(c.lagFrames) ? 0.0f : 0.25f * kBusGain) << "frame " << f;
        }
    }
}

TEST(Buses, ReaderOutputsTheSumOfItsWritersTimesAmplitude) {
    struct Case {
        const char *what;
        bool setAmplitude;
        double amplitude;
        float expected;
    };
    const Case cases[] = {
        {"default amplitude", false, 0.0, (0.25f + 0.5f) * kBusGain},
        {"amplitude 0.5", true, 0.5, 0.375f},
        {"negative amplitude", true, -2.0, -1.5f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestEngine engine(1);
        SivoContext *ctx = engine.ctx();
        int32_t reader = engine.Create(kTypeBusRead);
        if (c.setAmplitude) {
            engine.Set(reader, kPortAmplitude, c.amplitude);
        }
        for (double value : {0.25, 0.5}) {
            int32_t writer = engine.Create(kTypeBusWrite);
            engine.Set(writer, kPortInput, value);
            // Priority 2 makes both writers compute before the reader in each block, so the sum
            // arrives without a block's lag. With amplitude 0.5 the sum (0.25 + 0.5) gives 0.375,
            // and with -2 it gives -1.5.
            ASSERT_EQ(Sivo_SetPriority(ctx, writer, 2), 0);
            engine.Connect(writer, kPortBusOutput, reader, kPortBusInput);
            engine.Start(writer);
        }
        engine.Start(reader);
        engine.Probe(reader);
        for (float f : engine.Render(2)) {
            ASSERT_EQ(f, c.expected);
        }
    }
}

TEST(Buses, StoppedReaderKeepsSummingAndStoppedWriterAddsNothing) {
    TestEngine engine(1);
    SivoContext *ctx = engine.ctx();
    int32_t writer = engine.Create(kTypeBusWrite);
    int32_t reader = engine.Create(kTypeBusRead);
    engine.Set(writer, kPortInput, 0.25);
    ASSERT_EQ(Sivo_SetPriority(ctx, writer, 2), 0);
    engine.Connect(writer, kPortBusOutput, reader, kPortBusInput);
    engine.Start(writer);
    engine.Probe(reader);
    // The writer keeps adding into the bus while the reader is stopped. Three ticks of 8 blocks
    // each is 24 blocks.
    for (float f : engine.Render(3)) {
        ASSERT_EQ(f, 0.0f) << "a stopped reader outputs nothing";
    }

    // Its first block carries all 24 blocks written while it was stopped,
    // and the one written just before it in that block.
    engine.Start(reader);
    std::vector<float> frames = engine.Render(1);
    for (size_t f = 0; f < frames.size(); f++) {
        // The first block holds 24 × 0.25 = 6.0 from the stopped period, plus the 0.25 written in
        // that block, which makes 6.25. Later blocks carry 0.25 each.
        ASSERT_EQ(frames[f], (f < 8 ? 6.25f : 0.25f) * kBusGain) << "frame " << f;
    }

    ASSERT_EQ(Sivo_StopUnit(ctx, writer), 0);
    for (float f : engine.Render(1)) {
        ASSERT_EQ(f, 0.0f);
    }
}

TEST(Buses, UnconnectedWritersAddIntoTheirOwnContextsSink) {
    TestEngine first(1);
    TestEngine second(1);
    int32_t a = first.Create(kTypeBusWrite);
    int32_t b = second.Create(kTypeBusWrite);
    // A BusWrite with no connection points its sink at its own context's write-only bucket, not a
    // bucket shared between contexts.
    EXPECT_EQ(BusOutputOf(first.ctx(), a)->sink, first.ctx()->writeOnlySignalBucket);
    EXPECT_EQ(BusOutputOf(second.ctx(), b)->sink, second.ctx()->writeOnlySignalBucket);
    first.Set(a, kPortInput, 0.25);
    first.Start(a);
    // This reader has no writer connected, so it must output zeros.
    int32_t reader = first.Create(kTypeBusRead);
    first.Start(reader);
    first.Probe(reader);
    for (float f : first.Render(2)) {
        ASSERT_EQ(f, 0.0f) << "a reader without writers";
    }
    // The bucket is never read or cleared by anything here. Two ticks of 8 blocks leave 16 × 0.25
    // in element 0.
    EXPECT_EQ(first.ctx()->writeOnlySignalBucket[0], 16 * 0.25f);
    for (float v : second.ctx()->writeOnlySignalBucket) {
        EXPECT_EQ(v, 0.0f) << "another context's sink is untouched";
    }
}

}  // namespace
