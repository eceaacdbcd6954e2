// Unit instances: creation and its defaults, start and stop at a tick,
// flattening, priorities and deletion.
#include <gtest/gtest.h>

#include "core/context.h"
#include "support/engine_fixture.h"
#include "support/test_unit.h"
#include "units/unit_types.h"

namespace {

// Checks the unit calls of the engine through a test fixture: creation and the defaults it writes
// into ports, starting, stopping and flattening outputs, priorities, token checks, subunit starts
// inside a circuit, and deletion when the command FIFO refuses. Each test builds its own
// TestEngine and reads results either through the public Sivo_ calls or by looking straight into
// unit memory via UnitOf and the port table. Several tests rely on a block of eight frames per
// Render(1), as shown by the loops over eight output values.
TEST(Units, CreationRefusesUnknownTypesAndRatesLeavingNothing) {
    struct Case {
        const char *what;
        uint32_t typeID;
        int32_t rate;
        int32_t parameter;
        int32_t result;
    };
    // Each row names the call's arguments and the error it must return; the last row passes -1 as
    // parameter so the type's init function fails after the unit is set up.
    const Case cases[] = {
        {"unknown type", 0x12345678, 0, 0, SIVO_ERR_NOT_FOUND},
        {"the circuit descriptor cannot be created", 0, 0, 0, SIVO_ERR_NOT_FOUND},
        {"a type that exists but is not registered", 0x05DEDA23, 0, 0, SIVO_ERR_NOT_FOUND},
        {"control rate", kTypeSineOscillator, 1, 0, SIVO_ERR_INVALID_RATE},
        {"negative rate", kTypeSineOscillator, -1, 0, SIVO_ERR_INVALID_RATE},
        {"a failing init function", kTypeChannelIn, 0, -1, SIVO_ERR_CHANNELS_MISMATCH},
    };
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    // Read once before the loop so every failed creation can be compared against it: a refused
    // creation must leave this value and the object count exactly as they were.
    int32_t allocations = Sivo_Debug(ctx, 5, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Sivo_CreateUnit(ctx, c.typeID, c.rate, c.parameter), c.result);
        EXPECT_EQ(Sivo_GetObjectCount(ctx), 0);
        EXPECT_EQ(Sivo_Debug(ctx, 5, 0), allocations);
    }
    // Once all the refusals are done, the first successful creation must get a token whose low
    // twelve bits are zero, which the test takes to mean the first slot was never kept by a failed
    // attempt.
    int32_t first = engine.Create(kTypeSineOscillator);
    EXPECT_EQ(first & 0xFFF, 0) << "the failed creations left their slot free";
}

TEST(Units, NewUnitsCarryTheirCreationDefaults) {
    struct Case {
        const char *what;
        uint32_t typeID;
        uint32_t portID;
        double value;
    };
    const Case cases[] = {
        {"sine frequency", kTypeSineOscillator, kPortFrequency, 440.0},
        {"sine amplitude", kTypeSineOscillator, kPortAmplitude, 32767.0 / 32768.0},
        {"sine phase is never defaulted", kTypeSineOscillator, kPortPhase, 0.0},
        {"triangle phase", kTypeTriangleOscillator, kPortPhase, -0.5},
        {"pulse width is never defaulted", kTypePulseOscillator, kPortWidth, 0.0},
        {"mass-spring amplitude", kTypeMassSpring, kPortAmplitude, 32767.0 / 32768.0},
        {"mass-spring stiffness", kTypeMassSpring, kPortStiffness, 0.0},
        {"bus read amplitude", kTypeBusRead, kPortAmplitude, 32767.0 / 32768.0},
        {"an output starts at zero", kTypeSawtoothOscillator, kPortOutput, 0.0},
    };
    TestEngine engine;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int32_t unit = engine.Create(c.typeID);
        // The expected value is passed through float because inputs hold floats, so 32767/32768 is
        // compared after the same rounding the engine applies.
        EXPECT_EQ(engine.Get(unit, c.portID), static_cast<double>(static_cast<float>(c.value)));
    }
    // All eight own values of an input get the default, not only the first.
    int32_t sine = engine.Create(kTypeSineOscillator);
    const Unit *unit = UnitOf(engine.ctx(), sine);
    // Index 0 of the sine's port table is taken to be its frequency input; the loop then checks
    // every own value of that input, not only the one Get reads.
    const PortInfo *frequency = &unit->svu_Info->ports[0];
    for (float own : SivoS_GetInput(const_cast<Unit *>(unit), frequency, 0)->ownValues) {
        EXPECT_EQ(own, 440.0f);
    }
}

TEST(Units, StartingTwiceKeepsPlaceAndValues) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    InstallRecorderType(ctx);
    RecorderLog().clear();
    RecorderLog().reserve(256);
    int32_t a = engine.Create(kTypeRecorder);
    int32_t b = engine.Create(kTypeRecorder);
    engine.Start(a);
    engine.Start(b);
    engine.Render(1);
    // Two recorders are started, so one block puts 16 entries in the log, eight from each; a must
    // still come first and its call count must reach 16 over two blocks, which a restart would
    // have reset or moved behind b.
    engine.Start(a);  // already running: neither moves nor restarts
    RecorderLog().clear();
    engine.Render(1);
    ASSERT_EQ(RecorderLog().size(), 16u);
    EXPECT_EQ(RecorderLog()[0].token, a);
    EXPECT_EQ(RecorderLog()[1].token, b);
    EXPECT_EQ(RecorderOf(ctx, a)->calls, 16);
}

TEST(Units, StopFlattensOutputsAndStoppingAgainChangesNothing) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int32_t saw = engine.Create(kTypeSawtoothOscillator);
    engine.Start(saw);
    engine.Render(2);
    // Points directly at the output buffer of port 3 in the unit's memory, so the same pointer
    // shows the frames written by every later render.
    const float *values = reinterpret_cast<OutputPart *>(reinterpret_cast<char *>(UnitOf(ctx, saw)) +
                                                         UnitOf(ctx, saw)->svu_Info->ports[3].storage)
                              ->values;
    // The last frame of the running block; after the stop, all eight frames of the next block must
    // equal it.
    float last = values[7];
    EXPECT_NE(values[0], last);
    ASSERT_EQ(Sivo_StopUnit(ctx, saw), 0);
    engine.Render(1);
    for (int32_t i = 0; i < 8; i++) {
        EXPECT_EQ(values[i], last) << "frame " << i;
    }
    EXPECT_EQ(UnitOf(ctx, saw)->svu_State, kUnitStopped);
    // A second stop on an already stopped unit still returns 0 and leaves the flattened output
    // untouched.
    EXPECT_EQ(Sivo_StopUnit(ctx, saw), 0);
    engine.Render(1);
    EXPECT_EQ(values[0], last);
    // Restarting continues the phase where it stopped.
    double phase = engine.Get(saw, kPortPhase);
    engine.Start(saw);
    engine.Render(1);
    EXPECT_NE(engine.Get(saw, kPortPhase), phase);
}

TEST(Units, PrioritiesAreCheckedAndUsedAtTheNextStart) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int32_t sine = engine.Create(kTypeSineOscillator);
    EXPECT_EQ(Sivo_GetPriority(ctx, sine), 1);
    // Valid priorities run from 0 to 2; each of these is refused and the stored priority stays at
    // its default of 1.
    const int32_t bad[] = {3, -1, 255, INT32_MIN};
    for (int32_t priority : bad) {
        EXPECT_EQ(Sivo_SetPriority(ctx, sine, priority), SIVO_ERR_INVALID_PRIORITY) << priority;
    }
    EXPECT_EQ(Sivo_GetPriority(ctx, sine), 1);
    EXPECT_EQ(Sivo_SetPriority(ctx, sine, 2), 0);
    EXPECT_EQ(Sivo_GetPriority(ctx, sine), 2);
    engine.Start(sine);
    engine.Render(1);
    // After the start with priority 2 the unit sits in list 2; changing the priority to 0 while it
    // runs does not move it, since the list is chosen at start.
    EXPECT_EQ(DLL_CountNodes(&ctx->audioUnits[2]), 1);
    EXPECT_EQ(Sivo_SetPriority(ctx, sine, 0), 0);
    engine.Render(1);
    EXPECT_EQ(DLL_CountNodes(&ctx->audioUnits[2]), 1) << "a running unit stays in its list";
    EXPECT_EQ(Sivo_GetPriority(ctx, 0x00010FFF), SIVO_ERR_INVALID_TOKEN);
}

TEST(Units, TokenChecksOfTheUnitCalls) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int32_t sine = engine.Create(kTypeSineOscillator);
    ASSERT_EQ(Sivo_Delete(ctx, sine), 0);
    // The deleted token, its neighbour, zero and a negative value must all be refused by every
    // unit call, whatever their other arguments.
    const int32_t tokens[] = {0, -5, sine, sine + 1};
    for (int32_t token : tokens) {
        SCOPED_TRACE(token);
        EXPECT_EQ(Sivo_StartUnit(ctx, token), SIVO_ERR_INVALID_TOKEN);
        EXPECT_EQ(Sivo_StopUnitAt(ctx, 3, token), SIVO_ERR_INVALID_TOKEN);
        EXPECT_EQ(Sivo_SetPriority(ctx, token, 1), SIVO_ERR_INVALID_TOKEN);
        EXPECT_EQ(Sivo_Delete(ctx, token), SIVO_ERR_INVALID_TOKEN);
    }
}

TEST(Units, SubunitStartIsIgnoredUntilItsCircuitStarts) {
    TestEngine engine(1);
    SivoContext *ctx = engine.ctx();
    int32_t out = engine.Create(kTypeChannelOut);
    engine.Set(out, kPortInput, 0.25);
    const int32_t members[] = {out};
    int32_t circuit = Sivo_CreateCircuit(ctx, members, 1, 0);
    ASSERT_GT(circuit, 0);
    // The start of a circuit member returns success but has no effect, so the first block is
    // silent; only starting the circuit makes the channel output its 0.25 input.
    EXPECT_EQ(Sivo_StartUnit(ctx, out), 0);
    std::vector<float> silent = engine.Render(1);
    EXPECT_EQ(silent[0], 0.0f);
    engine.Start(circuit);
    std::vector<float> sound = engine.Render(1);
    EXPECT_EQ(sound[0], 0.25f);
}

TEST(Units, DeleteThatCannotReachTheBackKeepsTheToken) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int32_t sine = engine.Create(kTypeSineOscillator);
    void *storage = ctx->commandFifo.data;
    ctx->commandFifo.data = nullptr;  // a FIFO without storage accepts nothing
    // The failed delete must leave the unit alive, and the storage is put back before the retry so
    // the second delete can reach the engine.
    EXPECT_EQ(Sivo_Delete(ctx, sine), SIVO_ERR_FIFO_FULL);
    ctx->commandFifo.data = storage;
    EXPECT_EQ(Sivo_GetPriority(ctx, sine), 1) << "the token still names the unit";
    EXPECT_EQ(Sivo_Delete(ctx, sine), 0);
    EXPECT_EQ(Sivo_GetPriority(ctx, sine), SIVO_ERR_INVALID_TOKEN);
}

}  // namespace
