// The engine on a real PortAudio stream: a JACK server with its dummy driver
// (named by JACK_DEFAULT_SERVER) is the device. Device tests skip without it;
// the queries with invalid device indices run either way.
#include <gtest/gtest.h>
#include <portaudio.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "audio/audio.h"
#include "core/context.h"
#include "support/device.h"
#include "units/port_ids.h"

namespace {

// Sleeps on the device clock until the tap holds `frames` frames (or ~5 s).
bool WaitForTap(SivoContext *ctx, int32_t frames) {
    // Up to 400 sleeps of 8 ticks each: 3200 ticks of 64 frames is 204800 frames, about 4.6 s at
    // 44100 Hz. A failing sleep, such as on a stopped engine, ends the wait at once with false.
    for (int32_t i = 0; i < 400 && Tap().written.load(std::memory_order_acquire) < frames; i++) {
        if (Sivo_SleepForTicks(ctx, 8) != 0) {
            return false;
        }
    }
    return Tap().written.load(std::memory_order_acquire) >= frames;
}

class Device : public ::testing::Test {
protected:
    // The server check comes first, so without a device server the test is skipped before any
    // context exists. The tap type is installed before a test creates a kTypeTap unit.
    void SetUp() override {
        SIVO_REQUIRE_DEVICE_SERVER();
        NameAudioClientForThisProcess();
        ctx = Sivo_CreateContext();
        ASSERT_EQ(Sivo_Initialize(ctx), 0);
        InstallTapType(ctx);
    }
    void TearDown() override {
        // A test that terminated and deleted the context itself sets ctx to null, and there is
        // nothing left to tear down.
        if (ctx == nullptr) {
            return;
        }
        // Each Sivo_Stop undoes one nested start, so a test that started twice needs two stops
        // before termination.
        while (ctx->front.svf_StartCount > 0) {
            ASSERT_EQ(Sivo_Stop(ctx), 0);
        }
        EXPECT_EQ(Sivo_Terminate(ctx), 0) << "blocks were never returned";
        Sivo_DeleteContext(ctx);
    }
    // The default input and output devices, two channels each.
    void StartDefault() {
        // SIVO_FLAG_INPUT opens the default input together with the default output at 44100 Hz.
        ASSERT_EQ(Sivo_Start(ctx, SIVO_FLAG_INPUT, 44100.0), 0);
        ASSERT_NE(ctx->stream, nullptr);
    }
    // Returns the token even when creation failed. EXPECT_GT logs the error text and the test goes
    // on to fail later.
    int32_t Create(uint32_t type, int32_t parameter = 0) {
        int32_t token = Sivo_CreateUnit(ctx, type, 0, parameter);
        EXPECT_GT(token, 0) << Sivo_ErrorCodeToText(token);
        return token;
    }
    SivoContext *ctx = nullptr;
};

// Checks that a default start records the default devices and flags, and that the tick clock
// advances with the device callback.
TEST_F(Device, DefaultDevicesOpenAndTheClockFollowsTheCallback) {
    StartDefault();
    EXPECT_EQ(ctx->inputDevice, Pa_GetDefaultInputDevice());
    EXPECT_EQ(ctx->outputDevice, Pa_GetDefaultOutputDevice());
    EXPECT_EQ(ctx->engineFlags, static_cast<uint32_t>(SIVO_FLAG_INPUT));
    EXPECT_EQ(Sivo_GetFrameRate(ctx), 44100.0);
    int32_t tick = Sivo_GetTickCount(ctx);
    int32_t callbacks = ctx->callbackCount.load();
    ASSERT_EQ(Sivo_SleepForTicks(ctx, 100), 0);
    int32_t ticks = Sivo_GetTickCount(ctx) - tick;
    int32_t calls = ctx->callbackCount.load() - callbacks;
    EXPECT_GE(ticks, 100);
    // Four batches per 256-frame callback; the two counters are read a batch
    // or a callback apart, so allow a few either way.
    EXPECT_NEAR(calls * 4, ticks, 8) << calls << " callbacks for " << ticks << " ticks";
    EXPECT_EQ(Sivo_GetFrameCount(ctx) % 64, 0) << "the clock is read between batches";
    EXPECT_GE(Sivo_GetUsage(ctx), 0.0);
    EXPECT_LT(Sivo_GetUsage(ctx), 0.9);

    // A tick already reached, or none to wait for, returns at once.
    auto before = std::chrono::steady_clock::now();
    // The target tick is 50 ticks in the past, so the sleep returns without waiting.
    EXPECT_EQ(Sivo_SleepUntilTick(ctx, Sivo_GetTickCount(ctx) - 50), 0);
    EXPECT_EQ(Sivo_SleepForTicks(ctx, 0), 0);
    // The device-level sleep, asked for the current tick, also returns at once.
    EXPECT_EQ(SVAudio_SleepUntilTick(ctx, Sivo_GetTickCount(ctx)), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(100));
}

TEST_F(Device, SeveralClientsMayWaitForTheCallbackAtOnce) {
    // The device sleep takes no lock: while one client waits, another may
    // wait too, and both see the clock reach their tick.
    StartDefault();
    // Client 0 waits for target and client 1 for target - 10, so the two sleeps overlap.
    const int32_t target = Sivo_GetTickCount(ctx) + 40;
    std::atomic<int32_t> seen[2] = {0, 0};
    std::thread clients[2];
    for (int32_t i = 0; i < 2; i++) {
        clients[i] = std::thread([this, target, i, &seen] {
            EXPECT_EQ(Sivo_SleepUntilTick(ctx, target - 10 * i), 0);
            seen[i].store(Sivo_GetTickCount(ctx));
        });
    }
    for (std::thread &t : clients) {
        t.join();
    }
    EXPECT_GE(seen[0].load(), target);
    EXPECT_GE(seen[1].load(), target - 10);
}

TEST_F(Device, ASleeperLearnsThatAnotherClientStoppedTheEngine) {
    StartDefault();
    // 2000 ticks of 64 frames at 44100 Hz last about 2.9 s, so the sleeper is still waiting when
    // the stop comes.
    const int32_t target = Sivo_GetTickCount(ctx) + 2000;  // about three seconds away
    // 1 stands for "not returned yet"; the sleep's own results checked in these tests are 0 or
    // negative error codes.
    std::atomic<int32_t> result{1};
    std::thread sleeper([this, target, &result] { result.store(Sivo_SleepUntilTick(ctx, target)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(Sivo_Stop(ctx), 0);
    // Polls for up to about a second for the sleeper to report.
    for (int32_t i = 0; i < 1000 && result.load() == 1; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int32_t seen = result.load();
    if (seen == 1) {
        // Still waiting for a clock that stands: let it run again so the thread can end.
        ASSERT_EQ(Sivo_Start(ctx, SIVO_FLAG_INPUT, 44100.0), 0);
    }
    sleeper.join();
    EXPECT_EQ(seen, SIVO_ERR_ENGINE_NOT_STARTED) << "the sleep did not notice the stop within a second";
}

TEST_F(Device, ASinePlayedOutComesBackThroughTheLoop) {
    StartDefault();
    // At 441 Hz each period lasts 100 frames, so 44100 frames hold exactly 441 periods.
    constexpr int32_t kFrames = 44100;  // one second: exactly 441 periods of 441 Hz
    ResetTap(kFrames);
    int32_t sine = Create(kTypeSineOscillator);
    ASSERT_EQ(Sivo_SetPort(ctx, sine, kPortFrequency, 0, 441.0), 0);
    ASSERT_EQ(Sivo_SetPort(ctx, sine, kPortAmplitude, 0, 0.5), 0);
    int32_t lineOut = Create(kTypeLineOut);
    ASSERT_EQ(Sivo_ConnectUnits(ctx, sine, kPortOutput, 0, lineOut, kPortInput, 0), 0);
    // The sine feeds both parts of the line output, so both looped channels carry it.
    ASSERT_EQ(Sivo_ConnectUnits(ctx, sine, kPortOutput, 0, lineOut, kPortInput, 1), 0);
    int32_t lineIn = Create(kTypeLineIn);
    int32_t tap = Create(kTypeTap);
    ASSERT_EQ(Sivo_ConnectUnits(ctx, lineIn, kPortOutput, 0, tap, kPortInput, 0), 0);
    for (int32_t unit : {sine, lineOut, lineIn}) {
        ASSERT_EQ(Sivo_StartUnit(ctx, unit), 0);
    }
    std::string error;
    // Looping the stream's outputs back to its inputs must connect two ports; the error text
    // explains a failure.
    ASSERT_EQ(LoopStreamOutputsToInputs(&error), 2) << error;
    // The loop returns a port's frames one JACK period (256 frames, 4 ticks)
    // later; start listening once the first looped frames have arrived.
    ASSERT_EQ(Sivo_SleepForTicks(ctx, 20), 0);
    ASSERT_EQ(Sivo_StartUnit(ctx, tap), 0);
    ASSERT_TRUE(WaitForTap(ctx, kFrames));

    const std::vector<float> &heard = Tap().samples;
    int32_t upward = 0;
    float peak = 0.0f;
    for (size_t i = 0; i < heard.size(); i++) {
        peak = std::max(peak, std::fabs(heard[i]));
        // Counts upward zero crossings, one per period of the sine.
        upward += i > 0 && heard[i - 1] < 0.0f && heard[i] >= 0.0f;
    }
    // 441 periods in the window; depending on where the window starts one
    // crossing may fall just outside it.
    EXPECT_GE(upward, 440);
    EXPECT_LE(upward, 441);
    // 100 frames per period: the largest sample lies within 0.5 (1 - cos(pi/100))
    // = 2.5e-4 of the amplitude, and the loop copies samples unchanged.
    EXPECT_NEAR(peak, 0.5f, 1e-3f);
}

// Before a start there is no stream and both latencies read 0. After a start they must match
// PortAudio's stream info, and a null context answers -63.
TEST_F(Device, LatencyQueriesReturnTheStreamsLatencies) {
    EXPECT_EQ(Sivo_GetInputLatency(ctx), 0.0) << "no stream yet";
    EXPECT_EQ(Sivo_GetOutputLatency(ctx), 0.0);
    StartDefault();
    const PaStreamInfo *info = Pa_GetStreamInfo(static_cast<PaStream *>(ctx->stream));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(Sivo_GetInputLatency(ctx), info->inputLatency);
    EXPECT_EQ(Sivo_GetOutputLatency(ctx), info->outputLatency);
    EXPECT_GT(Sivo_GetOutputLatency(ctx), 0.0);
    EXPECT_EQ(Sivo_GetInputLatency(nullptr), -63.0);
    EXPECT_EQ(Sivo_GetUsage(nullptr), -63.0);
}

// SivoF_ChooseLatency maps a suggestion to a request. Zero takes the default low latency, and a
// suggestion above twice the default high latency is cut to that value. The result never drops
// below 0.02: a suggestion of 0.001 becomes 0.02.
TEST_F(Device, EverySuggestedLatencyOpensAStream) {
    int32_t device = Pa_GetDefaultOutputDevice();
    ASSERT_GE(device, 0);
    const double low = Sivo_GetDefaultLowOutputLatency(device);
    const double high = Sivo_GetDefaultHighOutputLatency(device);
    ASSERT_GT(high, 0.0);
    struct Case {
        const char *what;
        double suggested;
        double requested;
    };
    const Case cases[] = {
        {"0 takes the default low latency", 0.0, std::max(low, 0.02)},
        {"below the floor takes 0.02", 0.001, 0.02},
        {"a negative one takes 0.02", -1.0, 0.02},
        {"10 s takes twice the default high latency", 10.0, std::max(2.0 * high, 0.02)},
        {"inside the range is kept", 0.03, std::min(0.03, 2.0 * high) < 0.02 ? 0.02 : std::min(0.03, 2.0 * high)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SivoF_ChooseLatency(c.suggested, low, high), c.requested);
        // Each case also opens and closes a real stream with the suggestion, so every chosen
        // latency must open.
        ASSERT_EQ(Sivo_SetSuggestedOutputLatency(ctx, c.suggested), 0);
        ASSERT_EQ(Sivo_SetSuggestedInputLatency(ctx, c.suggested), 0);
        ASSERT_EQ(Sivo_Start(ctx, SIVO_FLAG_INPUT, 44100.0), 0);
        EXPECT_NE(ctx->stream, nullptr);
        ASSERT_EQ(Sivo_SleepForTicks(ctx, 4), 0);
        ASSERT_EQ(Sivo_Stop(ctx), 0);
    }
    // A device whose high latency is tiny cannot push the request below the floor.
    EXPECT_EQ(SivoF_ChooseLatency(10.0, 0.001, 0.005), 0.02);
}

TEST_F(Device, AStartOnAMissingDeviceFailsAndLeavesNoStream) {
    const int32_t count = Pa_GetDeviceCount();
    struct Case {
        const char *what;
        int32_t inputDevice, inputChannels, outputDevice, outputChannels;
        const char *message;
    };
    // count + 5 is past the last device index, so PortAudio finds no device info for it.
    const std::string missing = std::to_string(count + 5);
    const std::string outputMessage = "Pa_OpenStream error: output Pa_GetDeviceInfo(" + missing + ") returned NULL\n";
    const std::string inputMessage = "Pa_OpenStream error: input Pa_GetDeviceInfo(" + missing + ") returned NULL\n";
    const Case cases[] = {
        {"output device past the last", -1, 0, count + 5, 2, outputMessage.c_str()},
        {"input device past the last", count + 5, 2, 0, 2, inputMessage.c_str()},
        {"more channels than the device has", -1, 0, 0, 64, "Pa_OpenStream error: Invalid number of channels\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Captures stdout so the exact printed PortAudio error and the failure line can be
        // compared.
        testing::internal::CaptureStdout();
        int32_t result =
            Sivo_StartDevices(ctx, 0, 44100.0, c.inputDevice, c.inputChannels, c.outputDevice, c.outputChannels);
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, SIVO_ERR_HOST_INIT);
        EXPECT_EQ(printed, std::string(c.message) + "SivoF_StartAudio failed!\n");
        EXPECT_EQ(ctx->stream, nullptr);
        // A failed start leaves no stream and no start counted, and device sleeps report the
        // engine not started.
        EXPECT_EQ(ctx->front.svf_StartCount, 0);
        EXPECT_EQ(Sivo_SleepForTicks(ctx, 1), SIVO_ERR_ENGINE_NOT_STARTED);
    }
    // The context stays initialized and starts on a real device afterwards.
    StartDefault();
}

TEST_F(Device, NestedStartsShareTheStreamAndDifferentDevicesAreRefused) {
    StartDefault();
    void *stream = ctx->stream;
    // A second start on the same devices only counts; the stream and the 44100 Hz frame rate stay
    // the same.
    ASSERT_EQ(Sivo_Start(ctx, SIVO_FLAG_INPUT, 22050.0), 0) << "same devices, the rate is not compared";
    EXPECT_EQ(ctx->stream, stream);
    EXPECT_EQ(ctx->front.svf_StartCount, 2);
    EXPECT_EQ(Sivo_GetFrameRate(ctx), 44100.0);
    const int32_t in = ctx->inputDevice;
    const int32_t out = ctx->outputDevice;
    // Starting without input asks for devices other than the open ones, so it is refused, as are
    // one output channel and no output below.
    EXPECT_EQ(Sivo_Start(ctx, 0, 44100.0), SIVO_ERR_DOUBLE_START) << "no input this time";
    EXPECT_EQ(Sivo_StartDevices(ctx, 0, 44100.0, in, 2, out, 1), SIVO_ERR_DOUBLE_START);
    EXPECT_EQ(Sivo_StartDevices(ctx, 0, 44100.0, in, 2, -1, 0), SIVO_ERR_DOUBLE_START);
    EXPECT_EQ(Sivo_StartDevices(ctx, 0, 44100.0, in, 2, out, 2), 0) << "the same devices given explicitly";
    EXPECT_EQ(ctx->front.svf_StartCount, 3);
    EXPECT_EQ(ctx->stream, stream);

    // Three starts were counted, so two stops leave the stream open and its clock running.
    ASSERT_EQ(Sivo_Stop(ctx), 0);
    ASSERT_EQ(Sivo_Stop(ctx), 0);
    EXPECT_EQ(ctx->stream, stream) << "one start is still open";
    int32_t tick = Sivo_GetTickCount(ctx);
    ASSERT_EQ(Sivo_SleepForTicks(ctx, 8), 0);
    EXPECT_GE(Sivo_GetTickCount(ctx), tick + 8);
    // The third stop closes the stream and brings the count to zero.
    ASSERT_EQ(Sivo_Stop(ctx), 0);
    EXPECT_EQ(ctx->stream, nullptr);
    EXPECT_EQ(ctx->front.svf_StartCount, 0);
}

TEST_F(Device, StopAndRestartResumeTheSamePatchAndClock) {
    StartDefault();
    // 64*400 = 25600 frames, room for 400 ticks of the sawtooth.
    ResetTap(64 * 400);
    int32_t saw = Create(kTypeSawtoothOscillator);
    int32_t tap = Create(kTypeTap);
    ASSERT_EQ(Sivo_ConnectUnits(ctx, saw, kPortOutput, 0, tap, kPortInput, 0), 0);
    ASSERT_EQ(Sivo_StartUnit(ctx, saw), 0);
    ASSERT_EQ(Sivo_StartUnit(ctx, tap), 0);
    ASSERT_EQ(Sivo_SleepForTicks(ctx, 20), 0);
    ASSERT_EQ(Sivo_Stop(ctx), 0);
    ASSERT_EQ(ctx->stream, nullptr);

    const int32_t stoppedTick = Sivo_GetTickCount(ctx);
    const int32_t heard = Tap().written.load();
    // The tap was started just before the 20-tick sleep; at least 19 ticks of 64 frames must have
    // reached it.
    EXPECT_GE(heard, 19 * 64);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(Sivo_GetTickCount(ctx), stoppedTick) << "the clock stands while stopped";
    EXPECT_EQ(Tap().written.load(), heard);
    EXPECT_EQ(Sivo_SleepForTicks(ctx, 1), SIVO_ERR_ENGINE_NOT_STARTED);

    StartDefault();
    ASSERT_EQ(Sivo_SleepForTicks(ctx, 20), 0);
    EXPECT_GE(Sivo_GetTickCount(ctx), stoppedTick + 20) << "the clock goes on from where it stood";
    EXPECT_GE(Tap().written.load(), heard + 20 * 64) << "the units kept running";
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 2);
    // The sawtooth went on from its phase: no restart at the beginning of a period.
    const std::vector<float> &s = Tap().samples;
    // The step between the first two samples is the sawtooth's rise per frame.
    const float step = s[1] - s[0];
    // Checks the 16 frames around the point where the stream stopped and restarted.
    for (int32_t i = heard - 8; i < heard + 8; i++) {
        float d = s[static_cast<size_t>(i + 1)] - s[static_cast<size_t>(i)];
        // Every difference must be the normal rise or a wrap-around drop of more than 1.5, so the
        // phase carried on across the restart.
        EXPECT_TRUE(std::fabs(d - step) < 1e-4f || d < -1.5f) << "frame " << i;
    }
}

// Terminating with the stream open must close it, zero the start and init counts, and leave no
// objects.
TEST_F(Device, TerminateWithTheStreamOpenClosesItFirst) {
    StartDefault();
    int32_t sine = Create(kTypeSineOscillator);
    int32_t lineOut = Create(kTypeLineOut);
    ASSERT_EQ(Sivo_ConnectUnits(ctx, sine, kPortOutput, 0, lineOut, kPortInput, 0), 0);
    ASSERT_EQ(Sivo_StartUnit(ctx, sine), 0);
    ASSERT_EQ(Sivo_StartUnit(ctx, lineOut), 0);
    ASSERT_EQ(Sivo_Start(ctx, SIVO_FLAG_INPUT, 44100.0), 0);
    ASSERT_EQ(Sivo_SleepForTicks(ctx, 10), 0);
    EXPECT_EQ(Sivo_Terminate(ctx), 0);
    EXPECT_EQ(ctx->stream, nullptr);
    EXPECT_EQ(ctx->front.svf_StartCount, 0);
    EXPECT_EQ(ctx->front.svf_InitCount, 0);
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 0);
    Sivo_DeleteContext(ctx);
    // Null ctx makes TearDown skip the context, which was already deleted here.
    ctx = nullptr;
}

// A test-only unit that holds the audio thread inside its batch while armed,
// so the command FIFO is not drained.
std::atomic<bool> gStallArmed{false};
std::atomic<bool> gStalled{false};

struct StallUnit {
    Unit unit;
};

// While armed, the function spins inside the audio thread's batch and sets gStalled so the test
// thread knows the audio thread is held.
void StallFunction(SivoContext *ctx, Unit *unit) {
    (void)ctx;
    (void)unit;
    if (gStallArmed.load(std::memory_order_acquire)) {
        gStalled.store(true, std::memory_order_release);
        while (gStallArmed.load(std::memory_order_acquire)) {
        }
        gStalled.store(false, std::memory_order_release);
    }
}

// A type id used only by this test's stall unit.
constexpr uint32_t kTypeStall = 0x7E570003;

TEST_F(Device, AFullFifoWaitsTwoTicksForTheCallbackThenFails) {
    // Static, because the context's type list keeps a pointer to this entry after the statement
    // ends. The entry is added at the head of the list before the stream starts.
    static UnitInfo stallInfo{nullptr, kTypeStall, sizeof(StallUnit), 0, nullptr, nullptr, nullptr, StallFunction, nullptr, 0, kSharesNothing, 0};
    stallInfo.link = ctx->unitTypes;
    ctx->unitTypes = &stallInfo;
    StartDefault();
    int32_t add = Create(kTypeAdd);
    int32_t stall = Create(kTypeStall);
    ASSERT_EQ(Sivo_StartUnit(ctx, stall), 0);
    // Gives the stream time to start running the stall unit before the stall is armed.
    ASSERT_EQ(Sivo_SleepForTicks(ctx, 8), 0);

    gStallArmed.store(true);
    // Waits up to about 2 s for the audio thread to enter the stall.
    for (int32_t i = 0; i < 2000 && !gStalled.load(); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(gStalled.load()) << "the audio thread never reached the stall unit";
    const int32_t tick = Sivo_GetTickCount(ctx);
    // With the audio thread held, the FIFO is never drained, so these kCommandFifoSize commands
    // fill it. Each command is still accepted.
    for (int32_t i = 0; i < kCommandFifoSize; i++) {
        ASSERT_EQ(Sivo_SetPort(ctx, add, kPortOperandA, 0, i / 2048.0), 0) << "command " << i;
    }
    auto before = std::chrono::steady_clock::now();
    // One command more finds the FIFO full: it waits for the held callback, then fails.
    int32_t result = Sivo_SetPort(ctx, add, kPortOperandA, 0, 0.75);
    auto waited = std::chrono::steady_clock::now() - before;
    // An unchanged tick shows the audio thread did not run while the command waited.
    EXPECT_EQ(Sivo_GetTickCount(ctx), tick) << "the audio thread was held throughout";
    // Releases the audio thread so it drains the queued commands.
    gStallArmed.store(false);

    EXPECT_EQ(result, SIVO_ERR_FIFO_FULL);
    // At least the time of two ticks (2.9 ms); the wait gives up after 100 ms
    // (the floor that tolerates a late callback), well before JACK's own
    // timeout would drop a client.
    EXPECT_GE(waited, std::chrono::microseconds(2900));
    EXPECT_LT(waited, std::chrono::milliseconds(400));

    // Once the audio thread runs again every queued command takes effect, the
    // refused one does not, and the engine accepts commands again.
    ASSERT_EQ(Sivo_SleepForTicks(ctx, 8), 0);
    double value = 0.0;
    ASSERT_EQ(Sivo_ReadPort(ctx, add, kPortOperandA, 0, &value), 0);
    // The value read is the last queued one, 1023/2048 here, and not the refused 0.75.
    EXPECT_EQ(value, 1023 / 2048.0);
    ASSERT_EQ(Sivo_SetPort(ctx, add, kPortOperandA, 0, 0.25), 0);
    ASSERT_EQ(Sivo_SleepForTicks(ctx, 8), 0);
    ASSERT_EQ(Sivo_ReadPort(ctx, add, kPortOperandA, 0, &value), 0);
    EXPECT_EQ(value, 0.25);
    // Nothing leaked: every node and the unit's references come home, checked
    // by the full teardown in TearDown.
}

// Checks that each device query returns the matching PaDeviceInfo field, then traces the name copy
// against buffers of many sizes.
TEST_F(Device, DeviceQueriesDescribeTheServersDevice) {
    const int32_t device = Pa_GetDefaultOutputDevice();
    ASSERT_GE(device, 0);
    const PaDeviceInfo *info = Pa_GetDeviceInfo(device);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(Sivo_GetMaxInputChannels(device), info->maxInputChannels);
    EXPECT_EQ(Sivo_GetMaxOutputChannels(device), info->maxOutputChannels);
    EXPECT_EQ(Sivo_GetDefaultLowInputLatency(device), info->defaultLowInputLatency);
    EXPECT_EQ(Sivo_GetDefaultHighInputLatency(device), info->defaultHighInputLatency);
    EXPECT_EQ(Sivo_GetDefaultLowOutputLatency(device), info->defaultLowOutputLatency);
    EXPECT_EQ(Sivo_GetDefaultHighOutputLatency(device), info->defaultHighOutputLatency);

    const std::string name = info->name;
    ASSERT_GE(name.size(), 4u);
    const int32_t length = static_cast<int32_t>(name.size());
    struct Case {
        const char *what;
        int32_t bufferLength;
        int32_t placed;
        bool terminated;
    };
    // Given room for the name and its terminator, the whole name plus '\0' is written. A shorter
    // buffer gets bufferLength - 1 characters and no terminator: a 4-byte buffer gets 3
    // characters.
    const Case cases[] = {
        {"room to spare", length + 5, length, true},
        {"an exact fit with its terminator", length + 1, length, true},
        {"one short: cut, no terminator", length, length - 1, false},
        {"four bytes: three characters", 4, 3, false},
        {"one byte: nothing", 1, 0, false},
        {"no room at all", 0, 0, false},
        {"a negative length", -3, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        char buffer[256];
        // Filling with '#' shows exactly which bytes the call wrote.
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(Sivo_DeviceIDToNameJava(device, buffer, c.bufferLength), c.placed);
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(c.placed)), name.substr(0, static_cast<size_t>(c.placed)));
        EXPECT_EQ(buffer[c.placed], c.terminated ? '\0' : '#') << "nothing is written past the characters";
        if (c.bufferLength > 0) {
            // The byte just past the stated length must stay untouched.
            EXPECT_EQ(buffer[c.bufferLength], '#') << "nothing past the buffer";
        }
    }
}

// Device queries with indices no device has: they need the audio library
// initialized, not a server.
TEST(DeviceQueries, InvalidIndicesAreRefused) {
    SivoContext *ctx = Sivo_CreateContext();
    ASSERT_EQ(Sivo_Initialize(ctx), 0);
    const int32_t count = Pa_GetDeviceCount();
    // Covers negative indices, the first index past the last device and the int extremes.
    for (int32_t device : {-1, -2, count, count + 1, 1000, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(device);
        EXPECT_EQ(Sivo_GetMaxInputChannels(device), SIVO_ERR_INVALID_DEVICE);
        EXPECT_EQ(Sivo_GetMaxOutputChannels(device), SIVO_ERR_INVALID_DEVICE);
        // Latency queries answer 0.0 for an unknown device, while channel and name queries answer
        // SIVO_ERR_INVALID_DEVICE.
        EXPECT_EQ(Sivo_GetDefaultLowInputLatency(device), 0.0);
        EXPECT_EQ(Sivo_GetDefaultHighInputLatency(device), 0.0);
        EXPECT_EQ(Sivo_GetDefaultLowOutputLatency(device), 0.0);
        EXPECT_EQ(Sivo_GetDefaultHighOutputLatency(device), 0.0);
        char buffer[8] = "#######";
        EXPECT_EQ(Sivo_DeviceIDToNameJava(device, buffer, sizeof buffer), SIVO_ERR_INVALID_DEVICE);
        // A refused name query leaves the buffer as it was.
        EXPECT_STREQ(buffer, "#######");
    }
    EXPECT_EQ(Sivo_Terminate(ctx), 0);
    Sivo_DeleteContext(ctx);
}

TEST(DeviceQueries, NoStreamMeansNoUsageLatencyOrDeviceSleep) {
    SivoContext *ctx = Sivo_CreateContext();
    ASSERT_EQ(Sivo_Initialize(ctx), 0);
    // With SIVO_FLAG_NO_DEVICE the engine starts without a stream. Usage and latencies then read
    // 0, and the device-level sleep and wait report the engine not started.
    ASSERT_EQ(Sivo_Start(ctx, SIVO_FLAG_NO_DEVICE, 44100.0), 0);
    EXPECT_EQ(Sivo_GetUsage(ctx), 0.0);
    EXPECT_EQ(Sivo_GetInputLatency(ctx), 0.0);
    EXPECT_EQ(Sivo_GetOutputLatency(ctx), 0.0);
    EXPECT_EQ(SVAudio_SleepUntilTick(ctx, 5), SIVO_ERR_ENGINE_NOT_STARTED);
    EXPECT_EQ(SVAudio_WaitForBack(ctx, 5), SIVO_ERR_ENGINE_NOT_STARTED);
    EXPECT_EQ(Sivo_SetSuggestedInputLatency(nullptr, 0.1), -63);
    EXPECT_EQ(Sivo_StopEngine(ctx), 0);
    Sivo_DeleteContext(ctx);
}

}  // namespace
