// Bringing an engine up and down: nesting counts, start flags and repeated
// starts, teardown that returns every block, error texts, and the invalid
// context check of every public call.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "core/context.h"
#include "support/engine_fixture.h"

namespace {

// Creates and initializes a context. It uses EXPECT rather than ASSERT because gtest's fatal
// assertions only work in functions returning void, so a failed initialize is reported but the
// test goes on.
SivoContext *NewInitialized() {
    SivoContext *ctx = Sivo_CreateContext();
    EXPECT_EQ(Sivo_Initialize(ctx), 0);
    return ctx;
}

// Initialize and terminate nest by count: only the call that takes the count to zero tears down,
// and the host lock exists exactly while the count is above zero.
TEST(Lifecycle, InitializeAndTerminateNest) {
    SivoContext *ctx = NewInitialized();
    // Sivo_Debug(ctx, 5, 0) is read as a baseline. The nested initialize below must leave this
    // value unchanged.
    int32_t allocations = Sivo_Debug(ctx, 5, 0);
    // Stdout is captured around the nested call alone, so that any text printed by the first
    // initialize does not count.
    testing::internal::CaptureStdout();
    EXPECT_EQ(Sivo_Initialize(ctx), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a nested initialize prints nothing";
    EXPECT_EQ(Sivo_Debug(ctx, 5, 0), allocations) << "a nested initialize allocates nothing";
    EXPECT_EQ(Sivo_Terminate(ctx), 0);
    EXPECT_EQ(ctx->front.svf_InitCount, 1) << "the first terminate only counted down";
    // The count is still 1, so the host lock must survive the first terminate.
    EXPECT_NE(ctx->hostLock, nullptr);
    EXPECT_EQ(Sivo_Terminate(ctx), 0);
    EXPECT_EQ(ctx->front.svf_InitCount, 0);
    EXPECT_EQ(ctx->hostLock, nullptr);
    // Initialization starts over after a full teardown.
    EXPECT_EQ(Sivo_Initialize(ctx), 0);
    EXPECT_EQ(Sivo_Terminate(ctx), 0);
    Sivo_DeleteContext(ctx);
}

// Starts nest like initializes. A second start that differs only in frame rate succeeds but keeps
// the first rate, and each successful start needs its own stop.
TEST(Lifecycle, StartsNestAndOnlyTheLastStopStops) {
    SivoContext *ctx = NewInitialized();
    ASSERT_EQ(Sivo_StartDevices(ctx, SIVO_FLAG_NO_DEVICE, 22050.0, -1, 0, -1, 2), 0);
    ASSERT_EQ(Sivo_StartDevices(ctx, SIVO_FLAG_NO_DEVICE, 48000.0, -1, 0, -1, 2), 0);
    EXPECT_EQ(Sivo_GetFrameRate(ctx), 22050.0) << "the running engine keeps its rate";
    EXPECT_EQ(Sivo_Stop(ctx), 0);
    // Rendering is the probe for "started": it returns 0 while the engine runs and
    // SIVO_ERR_ENGINE_NOT_STARTED once the last stop has run.
    EXPECT_EQ(Sivo_RenderTicks(ctx, 1, nullptr, nullptr), 0) << "still running after one of two stops";
    EXPECT_EQ(Sivo_Stop(ctx), 0);
    EXPECT_EQ(Sivo_RenderTicks(ctx, 1, nullptr, nullptr), SIVO_ERR_ENGINE_NOT_STARTED);
    // A stop with the start count already at zero returns 0 and leaves the count from going
    // negative.
    EXPECT_EQ(Sivo_Stop(ctx), 0) << "a stop too many changes nothing";
    EXPECT_EQ(Sivo_StopEngine(ctx), 0);
    Sivo_DeleteContext(ctx);
}

// Each case starts a fresh engine at 44100 with no device, no input and two output channels, then
// repeats the start with one parameter changed. Only starts equal after flag adjustment are
// accepted.
TEST(Lifecycle, RepeatedStartWithOtherParametersFails) {
    struct Case {
        const char *what;
        int32_t flags, inputDevice, inputChannels, outputDevice, outputChannels;
        int32_t result;
    };
    // The second case passes NO_DEVICE | NO_OUTPUT, which matches the first start because starting
    // adds NO_OUTPUT to a device-less engine (see the next test).
    const Case cases[] = {
        {"identical", SIVO_FLAG_NO_DEVICE, -1, 0, -1, 2, 0},
        {"identical once adjusted", SIVO_FLAG_NO_DEVICE | SIVO_FLAG_NO_OUTPUT, -1, 0, -1, 2, 0},
        {"other output channel count", SIVO_FLAG_NO_DEVICE, -1, 0, -1, 1, SIVO_ERR_DOUBLE_START},
        {"other input channel count", SIVO_FLAG_NO_DEVICE, -1, 2, -1, 2, SIVO_ERR_DOUBLE_START},
        {"other flags", SIVO_FLAG_DISPLAY, -1, 0, -1, 2, SIVO_ERR_DOUBLE_START},
        {"an input device", SIVO_FLAG_NO_DEVICE, 0, 0, -1, 2, SIVO_ERR_DOUBLE_START},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SivoContext *ctx = NewInitialized();
        ASSERT_EQ(Sivo_StartDevices(ctx, SIVO_FLAG_NO_DEVICE, 44100.0, -1, 0, -1, 2), 0);
        EXPECT_EQ(Sivo_StartDevices(ctx, c.flags, 44100.0, c.inputDevice, c.inputChannels, c.outputDevice,
                                    c.outputChannels),
                  c.result);
        // Two output channels come from the first start. A refused repeat must not overwrite them.
        EXPECT_EQ(ctx->outputChannels, 2) << "a refused start changes nothing";
        // An accepted repeat adds a nesting level, giving a count of 2; a refused one leaves the
        // count at 1.
        EXPECT_EQ(ctx->front.svf_StartCount, c.result == 0 ? 2 : 1);
        EXPECT_EQ(Sivo_StopEngine(ctx), 0);
        Sivo_DeleteContext(ctx);
    }
}

// A rate of 0.0 selects the default of 44100. Asking for DISPLAY without a device also sets
// NO_DEVICE and NO_OUTPUT.
TEST(Lifecycle, StartAdjustsFlagsAndDefaultsTheFrameRate) {
    SivoContext *ctx = NewInitialized();
    ASSERT_EQ(Sivo_StartDevices(ctx, SIVO_FLAG_DISPLAY, 0.0, -1, 0, -1, 2), 0);
    EXPECT_EQ(ctx->engineFlags, static_cast<uint32_t>(SIVO_FLAG_DISPLAY | SIVO_FLAG_NO_DEVICE | SIVO_FLAG_NO_OUTPUT));
    EXPECT_EQ(Sivo_GetFrameRate(ctx), 44100.0);
    // A tick is 64 frames, so the tick rate is 44100 / 64 = 689.0625.
    EXPECT_EQ(Sivo_GetTickRate(ctx), 44100.0 / 64.0);
    // phaseScale is stored as a float, so the expected value is rounded the same way before the
    // exact comparison.
    EXPECT_EQ(ctx->phaseScale, static_cast<float>(2.0 / 44100.0));
    EXPECT_EQ(ctx->framePeriod, 1.0 / 44100.0);
    EXPECT_NE(ctx->displayBuffer, nullptr);
    EXPECT_EQ(Sivo_Stop(ctx), 0);
    // The display buffer exists only while the engine is started; the last stop frees it.
    EXPECT_EQ(ctx->displayBuffer, nullptr);
    EXPECT_EQ(Sivo_Terminate(ctx), 0);
    Sivo_DeleteContext(ctx);
}

// Each bad rate or channel count is refused with SIVO_ERR_OUT_OF_RANGE before any state changes.
// The start count stays at 0 and rendering still reports that the engine is not started.
TEST(Lifecycle, StartRefusesRatesAndChannelCountsItCannotServe) {
    struct Case {
        const char *what;
        double frameRate;
        int32_t inputChannels, outputChannels;
    };
    // 1e300 is finite as a double but cannot be held in a float, so the rate must fit the float
    // range as well as be finite.
    const Case cases[] = {
        {"not a number", std::nan(""), 0, 2},
        {"infinite", HUGE_VAL, 0, 2},
        {"beyond the float range", 1e300, 0, 2},
        {"negative input channels", 44100.0, -1, 2},
        {"negative output channels", 44100.0, 0, -2},
        {"absurd output channels", 44100.0, 0, 1 << 30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SivoContext *ctx = NewInitialized();
        EXPECT_EQ(Sivo_StartDevices(ctx, SIVO_FLAG_NO_DEVICE, c.frameRate, -1, c.inputChannels, -1,
                                    c.outputChannels),
                  SIVO_ERR_OUT_OF_RANGE);
        EXPECT_EQ(ctx->front.svf_StartCount, 0);
        EXPECT_EQ(Sivo_RenderTicks(ctx, 1, nullptr, nullptr), SIVO_ERR_ENGINE_NOT_STARTED);
        EXPECT_EQ(Sivo_Terminate(ctx), 0);
        Sivo_DeleteContext(ctx);
    }
}

// Terminate on a started engine with live units, a connection, a pending event and a circuit must
// leave zero objects.
TEST(Lifecycle, TerminateFreesUndeletedThingsAndReturnsZero) {
    SivoContext *ctx = NewInitialized();
    ASSERT_EQ(Sivo_StartDevices(ctx, SIVO_FLAG_NO_DEVICE, 44100.0, -1, 0, -1, 2), 0);
    int32_t sine = Sivo_CreateUnit(ctx, kTypeSineOscillator, 0, 0);
    int32_t out = Sivo_CreateUnit(ctx, kTypeLineOut, 0, 0);
    ASSERT_EQ(Sivo_ConnectUnits(ctx, sine, kPortOutput, 0, out, kPortInput, 0), 0);
    ASSERT_EQ(Sivo_StartUnit(ctx, sine), 0);
    ASSERT_EQ(Sivo_StartUnit(ctx, out), 0);
    // Tick 500 lies well beyond the three ticks rendered next, so this stop is still pending when
    // terminate runs.
    ASSERT_EQ(Sivo_StopUnitAt(ctx, 500, sine), 0);
    ASSERT_EQ(Sivo_RenderTicks(ctx, 3, nullptr, nullptr), 0);
    const int32_t group[] = {Sivo_CreateUnit(ctx, kTypeSquareOscillator, 0, 0),
                             Sivo_CreateUnit(ctx, kTypeChannelOut, 0, 0)};
    ASSERT_GT(Sivo_CreateCircuit(ctx, group, 2, 0), 0);
    // Five objects: the sine, the line out, the two group members, and the circuit itself, which
    // counts as one object of its own.
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 5);
    // No stop first: terminating a started engine closes it down too.
    EXPECT_EQ(Sivo_Terminate(ctx), 0);
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 0);
    Sivo_DeleteContext(ctx);
}

// Deleting a context tears everything down even when it was initialized and
// started more than once; the sanitizer build's leak check sees any block left.
TEST(Lifecycle, DeleteContextUnwindsNestedInitialization) {
    // Initialized twice and started once, with a display buffer, a running unit and a start
    // pending at tick 100. Deleting the context must unwind all of it without a matching stop or
    // terminate.
    SivoContext *ctx = NewInitialized();
    ASSERT_EQ(Sivo_Initialize(ctx), 0);
    ASSERT_EQ(Sivo_StartDevices(ctx, SIVO_FLAG_DISPLAY, 44100.0, -1, 0, -1, 1), 0);
    int32_t sine = Sivo_CreateUnit(ctx, kTypeSineOscillator, 0, 0);
    ASSERT_EQ(Sivo_StartUnit(ctx, sine), 0);
    ASSERT_EQ(Sivo_StartUnitAt(ctx, 100, Sivo_CreateUnit(ctx, kTypeSquareOscillator, 0, 0)), 0);
    // A positive value confirms there is something to free before the delete.
    ASSERT_GT(Sivo_Debug(ctx, 5, 0), 0);
    Sivo_DeleteContext(ctx);
}

// A posted engine error is returned by the first check and then cleared, so the second check
// reports 0.
TEST(Lifecycle, CheckEngineErrorsReportsAPostedErrorOnce) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    // The error is stored directly into the atomic, as if posted from the engine side.
    ctx->engineError.store(SIVO_ERR_F2B_FIFO);
    EXPECT_EQ(Sivo_CheckEngineErrors(ctx), SIVO_ERR_F2B_FIFO);
    EXPECT_EQ(Sivo_CheckEngineErrors(ctx), 0);
    EXPECT_EQ(Sivo_CheckEngineErrors(nullptr), SIVO_ERR_INVALID_CONTEXT);
}

// Rendering is refused when the engine is not started, for a negative tick count, for a null
// context, and while the host lock is held. Each refusal leaves the clock at 0.
TEST(Lifecycle, RenderTicksRefusesWhatItCannotDo) {
    SivoContext *ctx = NewInitialized();
    EXPECT_EQ(Sivo_RenderTicks(ctx, 1, nullptr, nullptr), SIVO_ERR_ENGINE_NOT_STARTED) << "not started";
    ASSERT_EQ(Sivo_StartDevices(ctx, SIVO_FLAG_NO_DEVICE, 44100.0, -1, 0, -1, 2), 0);
    EXPECT_EQ(Sivo_RenderTicks(ctx, -1, nullptr, nullptr), SIVO_ERR_OUT_OF_RANGE);
    EXPECT_EQ(Sivo_RenderTicks(nullptr, 1, nullptr, nullptr), SIVO_ERR_INVALID_CONTEXT);
    *ctx->hostLock = 1;  // as if another client held the lock
    // A held lock makes RenderTicks and SleepForTicks return SIVO_ERR_HOST_MUTEX rather than wait
    // for it.
    EXPECT_EQ(Sivo_RenderTicks(ctx, 1, nullptr, nullptr), SIVO_ERR_HOST_MUTEX);
    EXPECT_EQ(Sivo_SleepForTicks(ctx, 1), SIVO_ERR_HOST_MUTEX);
    *ctx->hostLock = 0;
    // None of the refused calls above advanced the clock.
    EXPECT_EQ(Sivo_GetTickCount(ctx), 0);
    // Rendering zero ticks is accepted and does nothing.
    EXPECT_EQ(Sivo_RenderTicks(ctx, 0, nullptr, nullptr), 0);
    EXPECT_EQ(Sivo_StopEngine(ctx), 0);
    Sivo_DeleteContext(ctx);
}

// Each code maps to exactly one text. Unused codes inside the range (-77, -59) and codes outside
// it (-101, 1, 102) all give the out-of-range warning. Only 100 and 101 are valid positive codes.
TEST(ErrorTexts, EveryCodeHasItsText) {
    struct Case {
        int32_t code;
        const char *text;
    };
    const Case cases[] = {
        {0, "No error."},
        {-100, "Invalid token type."},
        {-99, "Invalid port type."},
        {-98, "Invalid token."},
        {-97, "Invalid rate."},
        {-96, "Invalid partnum."},
        {-95, "Invalid priority."},
        {-94, "Invalid signal type."},
        {-93, "Attempt to switch signal signed <-> unsigned."},
        {-92, "Attempt to connect incompatible ports."},
        {-91, "Invalid flag."},
        {-90, "Invalid data type."},
        {-89, "Memory allocation failed."},
        {-88, "Too many tokens. Table size exceeded."},
        {-87, "Named thing not found."},
        {-86, "Port not settable."},
        {-85, "Output file i/o error."},
        {-84, "Parameter out of range."},
        {-83, "Host initialization failed."},
        {-82, "Port not connected."},
        {-81, "Bad connection."},
        {-80, "Host mutex failed."},
        {-78, "Engine double started with different parameters."},
        {-76, "Unit in Circuit. Not independant."},
        {-75, "Control versus Audio rate mismatch."},
        {-74, "Feature not supported by this object."},
        {-73, "Sivo or Arvel not currently running."},
        {-72, "Port index out of range."},
        {-71, "Front To Back FIFO Full."},
        {-70, "Internal F2B FIFO error."},
        {-69, "Internal B2F FIFO error."},
        {-68, "Unit already started. Can't be used in  circuit."},
        {-67, "Internal linked list error."},
        {-66, "ChannelsPerFrame mismatch."},
        {-65, "Synthesis Engine NOT started."},
        {-64, "Circuit cannot have zero subunits."},
        {-63, "SivoContext is invalid."},
        {-62, "Object not part of SivoContext."},
        {-61, "Invalid device ID."},
        {-60, "Unit in Circuit twice."},
        {100, "Port already connected."},
        {101, "Port not connected."},
        {-101, "Warning - Error Code out of range."},
        {-59, "Warning - Error Code out of range."},
        {-77, "Warning - Error Code out of range."},
        {1, "Warning - Error Code out of range."},
        {102, "Warning - Error Code out of range."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(Sivo_ErrorCodeToText(c.code), c.text);
    }
    // Only the first 33 characters of the -79 text are fixed, so it is compared as a prefix.
    EXPECT_EQ(std::strncmp(Sivo_ErrorCodeToText(-79), "Internal error #1. Please notify ", 33), 0);
    EXPECT_EQ(Sivo_GetVersion(), 144);
}

// The copy takes at most size - 1 characters, writes no terminator, and returns the count copied.
TEST(ErrorTexts, JavaCopyIsCutAndUnterminated) {
    char buffer[8];
    std::memset(buffer, 'x', sizeof(buffer));
    // With size 5, four characters "Inva" are copied and 4 is returned. The fifth byte keeps its
    // 'x', showing that no terminator is written.
    EXPECT_EQ(Sivo_ErrorCodeToTextJava(-98, buffer, 5), 4);
    EXPECT_EQ(std::string(buffer, 5), "Invax");
    // Size 1 leaves room for no character, size 0 and a null buffer copy nothing, and all three
    // return 0.
    EXPECT_EQ(Sivo_ErrorCodeToTextJava(-98, buffer, 1), 0);
    EXPECT_EQ(Sivo_ErrorCodeToTextJava(-98, buffer, 0), 0);
    EXPECT_EQ(Sivo_ErrorCodeToTextJava(-98, nullptr, 8), 0);
    char wide[64];
    // With room to spare, the whole nine-character text "No error." is copied and its length
    // returned.
    EXPECT_EQ(Sivo_ErrorCodeToTextJava(0, wide, 64), 9);
    EXPECT_EQ(std::string(wide, 9), "No error.");
}

// Every public call that takes a context refuses a null one and one whose
// identity mark is wrong, and changes nothing.
TEST(Lifecycle, EveryCallRefusesAnInvalidContext) {
    alignas(SivoContext) static unsigned char fake[sizeof(SivoContext)];
    std::memset(fake, 0x5A, sizeof(fake));
    SivoContext *bad[] = {nullptr, reinterpret_cast<SivoContext *>(fake)};
    // A single circuit member token, held outside the lambda so that CreateCircuit gets a pointer
    // that stays valid.
    const int32_t circuitTokens[] = {0x00010000};
    double value = 0.0;
    int32_t count = 0;
    // Each call is wrapped to return an int32_t so that one loop can check them all. Results of
    // floating-point calls are cast, and out-parameters point at locals captured by reference.
    const std::function<int32_t(SivoContext *)> calls[] = {
        [](SivoContext *c) { return Sivo_Initialize(c); },
        [](SivoContext *c) { return Sivo_Terminate(c); },
        [](SivoContext *c) { return Sivo_Start(c, SIVO_FLAG_NO_DEVICE, 44100.0); },
        [](SivoContext *c) { return Sivo_StartDevices(c, SIVO_FLAG_NO_DEVICE, 44100.0, -1, 0, -1, 2); },
        [](SivoContext *c) { return Sivo_StartEngine(c, SIVO_FLAG_NO_DEVICE, 44100.0); },
        [](SivoContext *c) { return Sivo_Stop(c); },
        [](SivoContext *c) { return Sivo_StopEngine(c); },
        [](SivoContext *c) { return Sivo_CheckEngineErrors(c); },
        [](SivoContext *c) { return Sivo_GetObjectCount(c); },
        [](SivoContext *c) { return Sivo_GetTickCount(c); },
        [](SivoContext *c) { return Sivo_GetFrameCount(c); },
        [](SivoContext *c) { return Sivo_GetFramesPerTick(c); },
        [](SivoContext *c) { return static_cast<int32_t>(Sivo_GetFrameRate(c)); },
        [](SivoContext *c) { return static_cast<int32_t>(Sivo_GetTickRate(c)); },
        [](SivoContext *c) { return Sivo_SleepUntilTick(c, 10); },
        [](SivoContext *c) { return Sivo_SleepForTicks(c, 10); },
        [](SivoContext *c) { return Sivo_StartBenchTimer(c); },
        [](SivoContext *c) { return Sivo_StopBenchTimer(c); },
        [](SivoContext *c) { return static_cast<int32_t>(Sivo_GetBenchTimer(c)); },
        [](SivoContext *c) { return Sivo_GetTrace(c); },
        [](SivoContext *c) { return Sivo_Debug(c, 1, 0); },
        [](SivoContext *c) { return Sivo_RenderTicks(c, 1, nullptr, nullptr); },
        [](SivoContext *c) { return static_cast<int32_t>(Sivo_GetUsage(c)); },
        [](SivoContext *c) { return Sivo_SetSuggestedInputLatency(c, 0.1); },
        [](SivoContext *c) { return Sivo_SetSuggestedOutputLatency(c, 0.1); },
        [](SivoContext *c) { return static_cast<int32_t>(Sivo_GetInputLatency(c)); },
        [](SivoContext *c) { return static_cast<int32_t>(Sivo_GetOutputLatency(c)); },
        [](SivoContext *c) { return Sivo_CreateUnit(c, kTypeSineOscillator, 0, 0); },
        [](SivoContext *c) { return Sivo_StartUnit(c, 0x00010000); },
        [](SivoContext *c) { return Sivo_StartUnitAt(c, 5, 0x00010000); },
        [](SivoContext *c) { return Sivo_StopUnit(c, 0x00010000); },
        [](SivoContext *c) { return Sivo_StopUnitAt(c, 5, 0x00010000); },
        [](SivoContext *c) { return Sivo_SetPriority(c, 0x00010000, 1); },
        [](SivoContext *c) { return Sivo_GetPriority(c, 0x00010000); },
        [](SivoContext *c) { return Sivo_Delete(c, 0x00010000); },
        [](SivoContext *c) { return Sivo_SetPort(c, 0x00010000, kPortFrequency, 0, 1.0); },
        [](SivoContext *c) { return Sivo_SetPortAt(c, 5, 0x00010000, kPortFrequency, 0, 1.0); },
        [&value](SivoContext *c) { return Sivo_ReadPort(c, 0x00010000, kPortFrequency, 0, &value); },
        [](SivoContext *c) { return static_cast<int32_t>(Sivo_GetPort(c, 0x00010000, kPortFrequency, 0) + 1000000.0); },
        [&count](SivoContext *c) { return Sivo_ReadPortFrames(c, 0x00010000, kPortQueue, 0, &count); },
        [](SivoContext *c) { return Sivo_SetPortSignalType(c, 0x00010000, kPortFrequency, 0, 1); },
        [](SivoContext *c) { return Sivo_GetPortSignalType(c, 0x00010000, kPortFrequency, 0); },
        [](SivoContext *c) { return Sivo_GetNumParts(c, 0x00010000, kPortFrequency); },
        [](SivoContext *c) { return Sivo_ConnectUnits(c, 0x00010000, kPortOutput, 0, 0x00010001, kPortInput, 0); },
        [](SivoContext *c) { return Sivo_DisconnectUnits(c, 0x00010000, kPortOutput, 0); },
        [&circuitTokens](SivoContext *c) { return Sivo_CreateCircuit(c, circuitTokens, 1, 0); },
    };
    // Every call is made once with a null context and once with the fake one.
    for (SivoContext *c : bad) {
        for (size_t i = 0; i < sizeof(calls) / sizeof(calls[0]); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(calls[i](c), SIVO_ERR_INVALID_CONTEXT);
        }
        // GetPortFrames reports an invalid context as -1, not as the error code, so it is checked
        // apart from the list.
        EXPECT_EQ(Sivo_GetPortFrames(c, 0x00010000, kPortQueue, 0), -1);
        // SetTrace and DeleteContext return nothing. They are called so that the byte check below
        // covers them as well.
        Sivo_SetTrace(c, 3);
        Sivo_DeleteContext(c);
    }
    for (unsigned char byte : fake) {
        ASSERT_EQ(byte, 0x5A) << "a call wrote into an invalid context";
    }
}


// A stream's callback would run batches over an event buffer and a bridge
// that only initialization prepares.
TEST(Lifecycle, StartOnAContextNeverInitializedOpensNothing) {
    // This context keeps the audio library initialized, so the failure below comes only from the
    // second context never having been initialized.
    SivoContext *initialized = NewInitialized();  // the audio library is up
    SivoContext *created = Sivo_CreateContext();
    // Every start path is tried: with a device, without one, and with a display buffer.
    for (int32_t flags : {0, int32_t{SIVO_FLAG_NO_DEVICE}, int32_t{SIVO_FLAG_DISPLAY}}) {
        SCOPED_TRACE(flags);
        // Each refusal must leave no stream open, no start counted and no display buffer
        // allocated.
        EXPECT_EQ(Sivo_Start(created, flags, 44100.0), SIVO_ERR_HOST_INIT);
        EXPECT_EQ(created->stream, nullptr);
        EXPECT_EQ(created->front.svf_StartCount, 0);
        EXPECT_EQ(created->displayBuffer, nullptr);
    }
    // StartEngine succeeds on the same uninitialized context, so it initializes before starting.
    EXPECT_EQ(Sivo_StartEngine(created, SIVO_FLAG_NO_DEVICE, 44100.0), 0) << "initializing first works";
    EXPECT_EQ(Sivo_StopEngine(created), 0);
    Sivo_DeleteContext(created);
    EXPECT_EQ(Sivo_Terminate(initialized), 0);
    Sivo_DeleteContext(initialized);
}

// The clock runs only while the engine is started.
TEST(Lifecycle, SleepsOnAnEngineThatIsNotStartedRunNothing) {
    // Sleeping advances the clock only on a started engine: it is refused before the first start,
    // after the last stop, and after a terminate followed by a new initialize.
    SivoContext *ctx = NewInitialized();
    EXPECT_EQ(Sivo_SleepForTicks(ctx, 100), SIVO_ERR_ENGINE_NOT_STARTED) << "initialized, never started";
    ASSERT_EQ(Sivo_StartDevices(ctx, SIVO_FLAG_NO_DEVICE, 44100.0, -1, 0, -1, 2), 0);
    ASSERT_EQ(Sivo_SleepForTicks(ctx, 10), 0);
    // Ten device-less ticks rendered by the sleep itself.
    ASSERT_EQ(Sivo_GetTickCount(ctx), 10);
    ASSERT_EQ(Sivo_Stop(ctx), 0);
    EXPECT_EQ(Sivo_SleepForTicks(ctx, 100), SIVO_ERR_ENGINE_NOT_STARTED);
    EXPECT_EQ(Sivo_SleepUntilTick(ctx, 500), SIVO_ERR_ENGINE_NOT_STARTED);
    // The refused sleeps rendered nothing, so the clock stays at 10.
    EXPECT_EQ(Sivo_GetTickCount(ctx), 10);
    ASSERT_EQ(Sivo_Terminate(ctx), 0);
    ASSERT_EQ(Sivo_Initialize(ctx), 0);
    EXPECT_EQ(Sivo_SleepForTicks(ctx, 100), SIVO_ERR_ENGINE_NOT_STARTED) << "initialized again, not started";
    // Terminate followed by initialize keeps the tick count at 10 rather than resetting it.
    EXPECT_EQ(Sivo_GetTickCount(ctx), 10);
    EXPECT_EQ(Sivo_Terminate(ctx), 0);
    Sivo_DeleteContext(ctx);
}

// Ticks half the clock range away are ambiguous: sleeps refuse them at once
// instead of rendering 2^31 batches under the host lock.
TEST(Lifecycle, SleepsRefuseTicksBeyondTheHorizon) {
    // The clock starts at tick 10. Targets are compared with now in wrapped 32-bit arithmetic, so
    // a target 2^30 or more away in either direction is refused without rendering.
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    engine.Render(10);
    struct Case { const char *what; int32_t tick; int32_t result; };
    // INT32_MIN is 2^31 + 10 ahead of tick 10 when wrapped. 10 + 2^31 is exactly half the range
    // away, which is ambiguous in either direction.
    const Case cases[] = {
        {"INT_MIN from tick 10", INT32_MIN, SIVO_ERR_OUT_OF_RANGE},
        {"half the range ahead", static_cast<int32_t>(10u + 0x80000000u), SIVO_ERR_OUT_OF_RANGE},
        {"2^30 ahead", 10 + (1 << 30), SIVO_ERR_OUT_OF_RANGE},
        {"2^30 behind", 10 - (1 << 30), SIVO_ERR_OUT_OF_RANGE},
        {"in the past", 3, 0},
        {"now", 10, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Sivo_SleepUntilTick(ctx, c.tick), c.result);
        // Whether refused or already reached, no case may render a tick.
        EXPECT_EQ(Sivo_GetTickCount(ctx), 10);
    }
    EXPECT_EQ(Sivo_SleepForTicks(ctx, 1 << 30), SIVO_ERR_OUT_OF_RANGE);
    EXPECT_EQ(Sivo_SleepForTicks(ctx, INT32_MIN), SIVO_ERR_OUT_OF_RANGE);
    // A negative tick count is treated like a tick already past: it returns 0 and renders nothing.
    EXPECT_EQ(Sivo_SleepForTicks(ctx, -5), 0);
    EXPECT_EQ(Sivo_SleepForTicks(ctx, 3), 0);
    // Only the sleep of 3 ticks rendered: 10 + 3 = 13.
    EXPECT_EQ(Sivo_GetTickCount(ctx), 13);
}

}  // namespace
