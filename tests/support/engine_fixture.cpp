/*
 * Wraps one engine context for device-less tests. The constructor creates and initializes the
 * engine, then starts it without a device. The methods create, connect, set and read units through
 * the public API and report any error code as a test failure, and Render drives the engine tick by
 * tick into an interleaved buffer. Shutdown stops and terminates the engine; the destructor calls
 * it only if the test has not, and only then deletes the context.
 */
#include "support/engine_fixture.h"

#include "units/unit_types.h"

#include <cfloat>
#include <cmath>
#include <cstring>

TestEngine::TestEngine(int32_t outputChannels, int32_t inputChannels, double frameRate)
    : outputChannels_(outputChannels), inputChannels_(inputChannels) {
    ctx_ = Sivo_CreateContext();
    EXPECT_NE(ctx_, nullptr);
    EXPECT_EQ(Sivo_Initialize(ctx_), 0);
    EXPECT_EQ(Sivo_StartDevices(ctx_, SIVO_FLAG_NO_DEVICE, frameRate, -1, inputChannels, -1, outputChannels), 0);
}

TestEngine::~TestEngine() {
    // The flag keeps a test that already called Shutdown from terminating twice. A nonzero result
    // from termination is reported as unreturned blocks.
    if (!shutDown_) {
        EXPECT_EQ(Shutdown(), 0) << "termination reported unreturned blocks";
    }
    Sivo_DeleteContext(ctx_);
}

int32_t TestEngine::Shutdown() {
    // The flag is set before stopping, so a stop that fails still does not lead the destructor to
    // try again.
    shutDown_ = true;
    EXPECT_EQ(Sivo_Stop(ctx_), 0);
    return Sivo_Terminate(ctx_);
}

int32_t TestEngine::Create(uint32_t typeID, int32_t parameter) {
    int32_t token = Sivo_CreateUnit(ctx_, typeID, 0, parameter);
    // Tokens are positive; zero or less is an error code, printed as text.
    EXPECT_GT(token, 0) << "creating type 0x" << std::hex << typeID << ": " << Sivo_ErrorCodeToText(token);
    return token;
}

void TestEngine::Set(int32_t unit, uint32_t portID, double value, int32_t part) {
    // The API must refuse a NaN. The NaN is then written straight into the port through SetRaw.
    if (std::isnan(value)) {
        EXPECT_EQ(Sivo_SetPort(ctx_, unit, portID, part, value), SIVO_ERR_OUT_OF_RANGE);
        SetRaw(unit, portID, value, part);
        return;
    }
    int32_t result = Sivo_SetPort(ctx_, unit, portID, part, value);
    // Any nonnegative result counts as success.
    EXPECT_GE(result, 0) << Sivo_ErrorCodeToText(result);
}

void TestEngine::SetRaw(int32_t unit, uint32_t portID, double value, int32_t part) {
    Thing *thing = nullptr;
    const PortInfo *descriptor = nullptr;
    // ASSERT returns from SetRaw at once if the port is neither an input nor a variable, or if the
    // part is invalid, so the pointers below are only used once they are found.
    ASSERT_EQ(SivoF_FindHashedPortInfo(ctx_, unit, portID, kKindInput | kKindVariable, &thing, &descriptor), 0);
    ASSERT_TRUE(SivoS_ValidPart(descriptor, part));
    // Out-of-range doubles become infinities: 1e39 gives +inf and -1e39 gives -inf. A NaN fails
    // both comparisons and stays NaN through the cast.
    float raw = value > FLT_MAX ? HUGE_VALF : value < -FLT_MAX ? -HUGE_VALF : static_cast<float>(value);
    Unit *record = reinterpret_cast<Unit *>(thing);
    if (descriptor->kind == kKindInput) {
        // Every own value of the input part gets the value, so the whole block sees it.
        for (float &own : SivoS_GetInput(record, descriptor, part)->ownValues) {
            own = raw;
        }
    } else {
        SivoS_GetVariable(record, descriptor, part)->value = raw;
    }
}

double TestEngine::Get(int32_t unit, uint32_t portID, int32_t part) {
    double value = 0.0;
    // If the read fails, 0.0 is returned alongside the reported failure.
    EXPECT_EQ(Sivo_ReadPort(ctx_, unit, portID, part, &value), 0);
    return value;
}

void TestEngine::Start(int32_t unit) {
    EXPECT_EQ(Sivo_StartUnit(ctx_, unit), 0);
}

void TestEngine::Connect(int32_t source, uint32_t sourcePort, int32_t dest, uint32_t destPort, int32_t sourcePart,
                         int32_t destPart) {
    int32_t result = Sivo_ConnectUnits(ctx_, source, sourcePort, sourcePart, dest, destPort, destPart);
    EXPECT_EQ(result, 0) << Sivo_ErrorCodeToText(result);
}

int32_t TestEngine::Probe(int32_t unit, uint32_t portID, int32_t channel, int32_t part) {
    // The channel is the ChannelOut's creation parameter, and the chosen part feeds the probe's
    // input part 0.
    int32_t out = Create(kTypeChannelOut, channel);
    Connect(unit, portID, out, kPortInput, part, 0);
    // Priority 0 runs after the default priority 1, so the probe hears the same block.
    EXPECT_EQ(Sivo_SetPriority(ctx_, out, 0), 0);
    Start(out);
    return out;
}

std::vector<float> TestEngine::Render(int32_t ticks, const std::vector<float> *input) {
    // Each tick is 64 frames per channel, so 3 ticks at 2 channels gives 384 floats. With no
    // output channels the buffer is empty, and a null pointer is passed instead.
    std::vector<float> frames(static_cast<size_t>(ticks) * 64 * static_cast<size_t>(outputChannels_));
    const float *in = nullptr;
    if (input != nullptr) {
        // A short input vector is reported but is still passed on.
        EXPECT_GE(input->size(), static_cast<size_t>(ticks) * 64 * static_cast<size_t>(inputChannels_));
        in = input->data();
    }
    int32_t result = Sivo_RenderTicks(ctx_, ticks, in, frames.empty() ? nullptr : frames.data());
    EXPECT_EQ(result, 0) << Sivo_ErrorCodeToText(result);
    return frames;
}

std::vector<float> TestEngine::Channel(const std::vector<float> &frames, int32_t channel) const {
    std::vector<float> samples;
    // Starts at the channel's offset and steps by the channel count: channel 1 of stereo takes
    // indices 1, 3, 5 and so on.
    for (size_t i = static_cast<size_t>(channel); i < frames.size(); i += static_cast<size_t>(outputChannels_)) {
        samples.push_back(frames[i]);
    }
    return samples;
}

uint32_t FloatBits(float value) {
    uint32_t bits;
    // memcpy reads the float's bit pattern without an aliasing violation. -0.0f gives 0x80000000,
    // while +0.0f gives 0.
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}
