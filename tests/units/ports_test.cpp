// Port values and signal types: setting at a tick, reading back, frame
// counters, per-port signal types with their conversions, part counts, and
// every error of the port calls in the order the lookup checks them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>

#include "core/context.h"
#include "core/host.h"
#include "support/engine_fixture.h"
#include "support/test_unit.h"
#include "units/unit_types.h"

namespace {

// A test-only type with one port of every kind, so each kind's acceptance by
// each call can be checked; the built-in types lack queue ports so far.
struct AllKindsUnit {
    // The engine's unit header comes first, so AllKindsOf can cast a slot's record straight to
    // this struct, and each port row below finds its state by offsetof from the record's start.
    Unit unit;
    // Two input parts, matching the count of 2 in the input row; the conversion checks write part
    // 1 and expect part 0 to keep its zero.
    InputPart input[2];
    OutputPart output;
    VariablePart phase;
    // The queue row gives this port a signed default type, and the frame counter tests write its
    // framesPlayed directly.
    QueuePortState queue;
    TablePortState table;
    BusInputPart busInput;
    BusOutputPart busOutput;
};

// The identifier Create passes to find this descriptor, which SetUp links at the head of the
// context's type list.
constexpr uint32_t kTypeAllKinds = 0x7E570301;

// Each row names the port, its kind, the signal type a fresh unit reports for it and where its
// state lives in the record. Rows without a count report one part, as PartCountsOfEveryKind
// expects for the queue and table ports.
const PortInfo kAllKindsPorts[] = {
    PortRow(kPortInput, kKindInput, SIVO_SIGNAL_RAW, offsetof(AllKindsUnit, input), 2),
    PortRow(kPortOutput, kKindOutput, SIVO_SIGNAL_RAW, offsetof(AllKindsUnit, output)),
    PortRow(kPortPhase, kKindVariable, SIVO_SIGNAL_SIGNED, offsetof(AllKindsUnit, phase)),
    PortRow(kPortQueue, kKindQueue, SIVO_SIGNAL_SIGNED, offsetof(AllKindsUnit, queue), 1, 1.0f),
    PortRow(kPortTable, kKindTable, SIVO_SIGNAL_RAW, offsetof(AllKindsUnit, table)),
    PortRow(kPortBusInput, kKindBusInput, SIVO_SIGNAL_RAW, offsetof(AllKindsUnit, busInput)),
    PortRow(kPortBusOutput, kKindBusOutput, SIVO_SIGNAL_RAW, offsetof(AllKindsUnit, busOutput)),
};

// An empty processing function, so rendering changes nothing but what the port calls themselves
// write.
void AllKindsFunction(SivoContext *ctx, Unit *unit) {
    (void)ctx;
    (void)unit;
}

// The 7 equals the number of rows in kAllKindsPorts. The leading null link is filled in by SetUp
// on each test.
UnitInfo sAllKindsInfo = {nullptr,        kTypeAllKinds, sizeof(AllKindsUnit), 7, kAllKindsPorts,
                          nullptr,        nullptr,       AllKindsFunction, nullptr, 0, kSharesNothing, 0};

AllKindsUnit *AllKindsOf(SivoContext *ctx, int32_t token) {
    // The low 12 bits of a token are its slot index; the tests assert slot 0 with the same mask.
    return reinterpret_cast<AllKindsUnit *>(SivoF_ThingInSlot(ctx, token & 0xFFF));
}

// The native form of a client value as the engine must store it, written out
// here on its own so that the engine's conversion is checked against it.
float ExpectedNative(int32_t signalType, double given, double frameRate) {
    const float x = static_cast<float>(given);  // the API rounds the double once
    // Half of the time-type threshold: below two periods, 2/44100 ≈ 4.54e-5 s at 44100, both time
    // types give 1.
    const double framePeriod = 1.0 / frameRate;
    switch (signalType) {
        case SIVO_SIGNAL_SIGNED:
            // Clamps to [-1, 1], e.g. 1.5 gives 1.0 and -3.0 gives -1.0.
            return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
        case SIVO_SIGNAL_UNSIGNED:
            // Clamps to [0, 2], e.g. 2.5 gives 2.0 and -0.5 gives 0.0.
            return x < 0.0f ? 0.0f : (x > 2.0f ? 2.0f : x);
        case SIVO_SIGNAL_HALF_LIFE:
            if (static_cast<double>(x) < 2.0 * framePeriod) {
                return 1.0f;
            }
            // The per-frame coefficient c with (1 - c) raised to the half-life in frames equal to
            // 0.5. For 0.1 s at 44100 that is 4410 frames, so c = 1 - 0.5^(1/4410) ≈ 1.57e-4.
            return static_cast<float>(1.0 - std::pow(0.5, 1.0 / (static_cast<double>(x) * frameRate)));
        case SIVO_SIGNAL_DURATION:
            if (static_cast<double>(x) < 2.0 * framePeriod) {
                return 1.0f;
            }
            // The step per frame that adds up to 1 over the duration, e.g. 0.1 s at 44100 gives
            // 1/4410 ≈ 2.27e-4.
            return static_cast<float>(1.0 / (static_cast<double>(x) * frameRate));
        case SIVO_SIGNAL_SVF_FREQUENCY: {
            // The product is kept in float, as written, because CheckConversions compares bit
            // patterns and a double product could round differently.
            const float angle = x * 3.1415927f;
            // 2 sin(pi f / rate). For f = rate / 6 this is 2 sin(pi/6) = 1.
            return static_cast<float>(2.0 * std::sin(static_cast<double>(angle) * framePeriod));
        }
        default:
            // Any other type stores the once-rounded float unchanged, so a huge double becomes an
            // infinity and 1e-40 becomes a subnormal float.
            return x;
    }
}

// An engine with the all-kinds type linked in front of the registered types;
// the head is put back before the engine terminates.
class Ports : public ::testing::Test {
protected:
    // The frame rate feeds both the engine and the expected conversions; PortsAt48k passes 48000.
    explicit Ports(double frameRate = 44100.0) : engine(2, 0, frameRate) {}
    void SetUp() override {
        // The current head is saved so TearDown can restore it; the descriptor's link then points
        // at it, keeping every registered type reachable behind the test type.
        previousHead = ctx()->unitTypes;
        sAllKindsInfo.link = previousHead;
        ctx()->unitTypes = &sAllKindsInfo;
    }
    // gtest runs TearDown before the fixture is destroyed, so the list is restored while the
    // engine still exists.
    void TearDown() override { ctx()->unitTypes = previousHead; }

    SivoContext *ctx() const { return engine.ctx(); }
    int32_t AllKinds() { return engine.Create(kTypeAllKinds); }
    // A thing that is not a unit: a bare sample record.
    int32_t SampleThing() {
        // A sample record occupies a slot like a unit, but the port calls refuse it by its thing
        // type.
        int32_t token = SivoF_CreateThing(ctx(), sizeof(DataThing), kThingSample);
        EXPECT_GT(token, 0);
        return token;
    }

    TestEngine engine;
    UnitInfo *previousHead = nullptr;
};

TEST_F(Ports, EveryCallChecksTokenPortKindAndPartInOrder) {
    // The all-kinds unit takes slot 0, so a unit of another context in slot 0
    // passes the slot check and fails on the context.
    int32_t unit = AllKinds();
    // The slot index must be 0 so that the foreign unit below shares it.
    ASSERT_EQ(unit & 0xFFF, 0);
    TestEngine other;
    int32_t foreign = other.Create(kTypeSineOscillator);
    // The other context's first unit also sits in slot 0, so its token names a live slot here and
    // can only fail on the context.
    ASSERT_EQ(foreign & 0xFFF, 0);
    // Kept so the end of the test can check that nothing set through the circuit reached its
    // member.
    const int32_t members[] = {engine.Create(kTypeSineOscillator)};
    int32_t circuit = Sivo_CreateCircuit(ctx(), members, 1, 0);
    ASSERT_GT(circuit, 0);
    int32_t sample = SampleThing();
    // Created and then deleted, so the token names a slot that no longer holds this unit.
    int32_t deleted = engine.Create(kTypeSineOscillator);
    ASSERT_EQ(Sivo_Delete(ctx(), deleted), 0);

    // Tokens exist only at run time, so each row names a target and the loop maps it to a token.
    enum Target { kUnit, kCircuit, kSample, kDeleted, kZero, kNegative, kForeign };
    struct Case {
        const char *what;
        Target target;
        uint32_t portID;
        int32_t part;
        int32_t set;        // Sivo_SetPort
        int32_t read;       // Sivo_ReadPort
        int32_t setType;    // Sivo_SetPortSignalType with a valid type
        int32_t getType;    // Sivo_GetPortSignalType
        int32_t numParts;   // Sivo_GetNumParts
        int32_t frames;     // Sivo_ReadPortFrames
    };
    // Short aliases keep the rows readable as columns.
    const int32_t kPart = SIVO_ERR_INVALID_PART;
    const int32_t kKind = SIVO_ERR_INVALID_PORT_TYPE;
    const int32_t kMissing = SIVO_ERR_NOT_FOUND;
    const int32_t kToken = SIVO_ERR_INVALID_TOKEN;
    // The rows fix the order of the checks. A bad token wins over a bad part, and an unknown port
    // wins over a bad part. A known port's kind wins over its part for sets, while reads check the
    // output's part. Input and variable ports take sets, reads and types; an output takes only
    // reads; a queue takes only types and frames; table and bus ports take none. A part count
    // works for any known port.
    const Case cases[] = {
        {"input part 0", kUnit, kPortInput, 0, 0, 0, 0, SIVO_SIGNAL_RAW, 2, kKind},
        {"input, last part", kUnit, kPortInput, 1, 0, 0, 0, SIVO_SIGNAL_RAW, 2, kKind},
        {"input, part numParts", kUnit, kPortInput, 2, kPart, kPart, kPart, kPart, 2, kKind},
        {"input, part -1", kUnit, kPortInput, -1, kPart, kPart, kPart, kPart, 2, kKind},
        {"input, huge part", kUnit, kPortInput, 0x10000, kPart, kPart, kPart, kPart, 2, kKind},
        {"output", kUnit, kPortOutput, 0, kKind, 0, kKind, kKind, 1, kKind},
        {"output, part numParts", kUnit, kPortOutput, 1, kKind, kPart, kKind, kKind, 1, kKind},
        {"variable", kUnit, kPortPhase, 0, 0, 0, 0, SIVO_SIGNAL_SIGNED, 1, kKind},
        {"variable, part -1", kUnit, kPortPhase, -1, kPart, kPart, kPart, kPart, 1, kKind},
        {"queue", kUnit, kPortQueue, 0, kKind, kKind, 0, SIVO_SIGNAL_SIGNED, 1, 0},
        {"queue, part numParts", kUnit, kPortQueue, 1, kKind, kKind, kPart, kPart, 1, kPart},
        {"queue, part -1", kUnit, kPortQueue, -1, kKind, kKind, kPart, kPart, 1, kPart},
        {"table", kUnit, kPortTable, 0, kKind, kKind, kKind, kKind, 1, kKind},
        {"bus input", kUnit, kPortBusInput, 0, kKind, kKind, kKind, kKind, 1, kKind},
        {"bus output", kUnit, kPortBusOutput, 0, kKind, kKind, kKind, kKind, 1, kKind},
        {"unknown port", kUnit, 0x00ABCDEF, 0, kMissing, kMissing, kMissing, kMissing, kMissing, kMissing},
        {"unknown port, bad part", kUnit, 0x00ABCDEF, -1, kMissing, kMissing, kMissing, kMissing, kMissing, kMissing},
        {"circuit, port its member has", kCircuit, kPortFrequency, 0, kMissing, kMissing, kMissing, kMissing,
         kMissing, kMissing},
        {"circuit, output", kCircuit, kPortOutput, 0, kMissing, kMissing, kMissing, kMissing, kMissing, kMissing},
        {"sample, a real port identifier", kSample, kPortInput, 0, SIVO_ERR_INVALID_TOKEN_TYPE,
         SIVO_ERR_INVALID_TOKEN_TYPE, SIVO_ERR_INVALID_TOKEN_TYPE, SIVO_ERR_INVALID_TOKEN_TYPE,
         SIVO_ERR_INVALID_TOKEN_TYPE, SIVO_ERR_INVALID_TOKEN_TYPE},
        {"deleted unit", kDeleted, kPortFrequency, 0, kToken, kToken, kToken, kToken, kToken, kToken},
        {"token 0", kZero, kPortInput, 0, kToken, kToken, kToken, kToken, kToken, kToken},
        {"negative token", kNegative, kPortInput, 0, kToken, kToken, kToken, kToken, kToken, kToken},
        {"invalid token and invalid part", kZero, kPortInput, 9, kToken, kToken, kToken, kToken, kToken, kToken},
        {"unit of another context", kForeign, kPortFrequency, 0, SIVO_ERR_FOREIGN_OBJECT, SIVO_ERR_FOREIGN_OBJECT,
         SIVO_ERR_FOREIGN_OBJECT, SIVO_ERR_FOREIGN_OBJECT, SIVO_ERR_FOREIGN_OBJECT, SIVO_ERR_FOREIGN_OBJECT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int32_t token = 0;
        // Each row resolves its token again, so the deleted and foreign tokens are tried against
        // every call.
        switch (c.target) {
            case kUnit: token = unit; break;
            case kCircuit: token = circuit; break;
            case kSample: token = sample; break;
            case kDeleted: token = deleted; break;
            case kZero: token = 0; break;
            case kNegative: token = -2; break;
            case kForeign: token = foreign; break;
        }
        EXPECT_EQ(Sivo_SetPort(ctx(), token, c.portID, c.part, 0.5), c.set);
        // The timed set must fail or succeed exactly like the plain one; its tick is five ahead,
        // so the final render never reaches it.
        EXPECT_EQ(Sivo_SetPortAt(ctx(), Sivo_GetTickCount(ctx()) + 5, token, c.portID, c.part, 0.5), c.set);
        // A sentinel shows whether a failed read writes to the out value.
        double value = -123.0;
        EXPECT_EQ(Sivo_ReadPort(ctx(), token, c.portID, c.part, &value), c.read);
        if (c.read < 0) {
            EXPECT_EQ(value, -123.0) << "a failed read writes nothing";
            // GetPort returns a failure as the error code minus 1,000,000, e.g. an error of -63
            // reads as -1000063.0.
            EXPECT_EQ(Sivo_GetPort(ctx(), token, c.portID, c.part), static_cast<double>(c.read) - 1000000.0);
        } else {
            EXPECT_EQ(Sivo_GetPort(ctx(), token, c.portID, c.part), value);
        }
        // A valid type that is the port's own, so the successful rows change nothing.
        int32_t type = c.getType >= 0 ? c.getType : SIVO_SIGNAL_RAW;
        EXPECT_EQ(Sivo_SetPortSignalType(ctx(), token, c.portID, c.part, type), c.setType);
        EXPECT_EQ(Sivo_GetPortSignalType(ctx(), token, c.portID, c.part), c.getType);
        EXPECT_EQ(Sivo_GetNumParts(ctx(), token, c.portID), c.numParts);
        int32_t frames = -123;
        EXPECT_EQ(Sivo_ReadPortFrames(ctx(), token, c.portID, c.part, &frames), c.frames);
        // GetPortFrames folds every failure to -1; the one successful row is the fresh queue,
        // whose count is 0.
        EXPECT_EQ(Sivo_GetPortFrames(ctx(), token, c.portID, c.part), c.frames < 0 ? -1 : 0);
    }
    // Only the three successful sets changed anything, and only at their tick.
    engine.Render(1);
    AllKindsUnit *record = AllKindsOf(ctx(), unit);
    // Index 7 is the last of the eight own values a set fills; both input parts and the variable
    // took 0.5.
    EXPECT_EQ(record->input[0].ownValues[7], 0.5f);
    EXPECT_EQ(record->input[1].ownValues[7], 0.5f);
    EXPECT_EQ(record->phase.value, 0.5f);
    // Setting the queue's own type left it signed.
    EXPECT_EQ(record->queue.signalType, SIVO_SIGNAL_SIGNED);
    // The output refused every set and stays at zero.
    EXPECT_EQ(record->output.values[0], 0.0f);
    // The circuit's member keeps its default 440 Hz, so no call on the circuit reached it.
    EXPECT_EQ(engine.Get(members[0], kPortFrequency), 440.0);
}

// With a null context every call fails on the context first, even with an out-of-range signal
// type, and no out value is written.
TEST_F(Ports, InvalidContextFailsEveryCall) {
    int32_t unit = AllKinds();
    double value = 7.0;
    int32_t frames = 7;
    EXPECT_EQ(Sivo_SetPort(nullptr, unit, kPortInput, 0, 1.0), SIVO_ERR_INVALID_CONTEXT);
    EXPECT_EQ(Sivo_SetPortAt(nullptr, 0, unit, kPortInput, 0, 1.0), SIVO_ERR_INVALID_CONTEXT);
    EXPECT_EQ(Sivo_ReadPort(nullptr, unit, kPortInput, 0, &value), SIVO_ERR_INVALID_CONTEXT);
    EXPECT_EQ(value, 7.0);
    // The -63 in this expected value is the context error, shifted by GetPort's -1,000,000.
    EXPECT_EQ(Sivo_GetPort(nullptr, unit, kPortInput, 0), -63.0 - 1000000.0);
    EXPECT_EQ(Sivo_ReadPortFrames(nullptr, unit, kPortQueue, 0, &frames), SIVO_ERR_INVALID_CONTEXT);
    EXPECT_EQ(frames, 7);
    // GetPortFrames gives -1 on failure rather than an error code.
    EXPECT_EQ(Sivo_GetPortFrames(nullptr, unit, kPortQueue, 0), -1);
    EXPECT_EQ(Sivo_SetPortSignalType(nullptr, unit, kPortInput, 0, 1), SIVO_ERR_INVALID_CONTEXT);
    // Type 8 lies outside the valid range 0 to 7, yet the context error is still the one reported.
    EXPECT_EQ(Sivo_SetPortSignalType(nullptr, unit, kPortInput, 0, 8), SIVO_ERR_INVALID_CONTEXT);
    EXPECT_EQ(Sivo_GetPortSignalType(nullptr, unit, kPortInput, 0), SIVO_ERR_INVALID_CONTEXT);
    EXPECT_EQ(Sivo_GetNumParts(nullptr, unit, kPortInput), SIVO_ERR_INVALID_CONTEXT);
}

// An invalid signal type fails before the token, port, kind or part is looked at, so every row,
// good or bad, gives the same error.
TEST_F(Ports, BadSignalTypeIsRefusedBeforeTheLookup) {
    int32_t unit = AllKinds();
    int32_t sample = SampleThing();
    const int32_t members[] = {engine.Create(kTypeSineOscillator)};
    int32_t circuit = Sivo_CreateCircuit(ctx(), members, 1, 0);
    struct Case {
        const char *what;
        int32_t token;
        uint32_t portID;
        int32_t part;
    };
    const Case cases[] = {
        {"valid input", unit, kPortInput, 0},
        {"valid queue", unit, kPortQueue, 0},
        {"invalid token", 0, kPortInput, 0},
        {"negative token", -1, kPortInput, 0},
        {"unknown port", unit, 0x00ABCDEF, 0},
        {"output", unit, kPortOutput, 0},
        {"invalid part", unit, kPortInput, 5},
        {"circuit", circuit, kPortInput, 0},
        {"sample", sample, kPortInput, 0},
    };
    // Values just past the valid top of 7, byte-sized ones, -1 and both int32 extremes.
    const int32_t badTypes[] = {8, 9, 255, 256, -1, std::numeric_limits<int32_t>::min(),
                                std::numeric_limits<int32_t>::max()};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (int32_t type : badTypes) {
            EXPECT_EQ(Sivo_SetPortSignalType(ctx(), c.token, c.portID, c.part, type), SIVO_ERR_INVALID_SIGNAL_TYPE)
                << type;
        }
    }
    // The refused types left the defaults in place.
    EXPECT_EQ(Sivo_GetPortSignalType(ctx(), unit, kPortInput, 0), SIVO_SIGNAL_RAW);
    EXPECT_EQ(Sivo_GetPortSignalType(ctx(), unit, kPortQueue, 0), SIVO_SIGNAL_SIGNED);
}

// Signal types are stored per part and per port.
TEST_F(Ports, SignalTypesAreKeptPerPartAndForQueues) {
    int32_t unit = AllKinds();
    for (int32_t type = 0; type <= 7; type++) {
        SCOPED_TRACE(type);
        ASSERT_EQ(Sivo_SetPortSignalType(ctx(), unit, kPortInput, 1, type), 0);
        // The queue gets 7 - type, which never equals type, so a store shared between the two
        // ports would show in the checks below.
        ASSERT_EQ(Sivo_SetPortSignalType(ctx(), unit, kPortQueue, 0, 7 - type), 0);
        ASSERT_EQ(Sivo_SetPortSignalType(ctx(), unit, kPortPhase, 0, type), 0);
        EXPECT_EQ(Sivo_GetPortSignalType(ctx(), unit, kPortInput, 1), type);
        EXPECT_EQ(Sivo_GetPortSignalType(ctx(), unit, kPortInput, 0), SIVO_SIGNAL_RAW) << "part 0 is its own";
        EXPECT_EQ(Sivo_GetPortSignalType(ctx(), unit, kPortQueue, 0), 7 - type);
        EXPECT_EQ(Sivo_GetPortSignalType(ctx(), unit, kPortPhase, 0), type);
    }
    // Each unit has its own types: a second unit starts from the descriptor's.
    int32_t second = AllKinds();
    EXPECT_EQ(Sivo_GetPortSignalType(ctx(), second, kPortInput, 1), SIVO_SIGNAL_RAW);
    EXPECT_EQ(Sivo_GetPortSignalType(ctx(), second, kPortQueue, 0), SIVO_SIGNAL_SIGNED);
}

TEST_F(Ports, FrameCountersAreReadFromTheQueueState) {
    int32_t unit = AllKinds();
    QueuePortState &queue = AllKindsOf(ctx(), unit)->queue;
    struct Case {
        uint32_t framesPlayed;
        int32_t read;
        int32_t get;
    };
    // The counter is unsigned while the calls return int32. Its bits are read as signed, so
    // 0xFFFFFFFE is -2. For 0xFFFFFFFF the read gives -1, but GetPortFrames gives -2, since -1 is
    // its failure value.
    const Case cases[] = {{0, 0, 0}, {5, 5, 5}, {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
                          {0xFFFFFFFE, -2, -2}, {0xFFFFFFFF, -1, -2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.framesPlayed);
        // Written straight into the unit's record; the calls only read it.
        queue.framesPlayed = c.framesPlayed;
        int32_t count = 0;
        EXPECT_EQ(Sivo_ReadPortFrames(ctx(), unit, kPortQueue, 0, &count), 0);
        EXPECT_EQ(count, c.read);
        EXPECT_EQ(Sivo_GetPortFrames(ctx(), unit, kPortQueue, 0), c.get);
    }
    // A type with no queue port fails, and the failure reads as -1.
    EXPECT_EQ(Sivo_GetPortFrames(ctx(), engine.Create(kTypeSineOscillator), kPortFrequency, 0), -1)
        << "a type without queue ports";
}

TEST_F(Ports, SetTakesEffectAtItsTickAndReadsShowNativeValues) {
    int32_t sine = engine.Create(kTypeSineOscillator);
    // A set is queued and applied at the start of the next rendered batch, so the read before
    // Render still gives the default 440.
    ASSERT_EQ(Sivo_SetPort(ctx(), sine, kPortFrequency, 0, 880.0), 0);
    EXPECT_EQ(engine.Get(sine, kPortFrequency), 440.0) << "the set waits for the next batch";
    engine.Render(1);
    EXPECT_EQ(engine.Get(sine, kPortFrequency), 880.0);

    int32_t now = Sivo_GetTickCount(ctx());
    // Timed two ticks ahead: two rendered batches still show 880, and the third shows 220.
    ASSERT_EQ(Sivo_SetPortAt(ctx(), now + 2, sine, kPortFrequency, 0, 220.0), 0);
    engine.Render(2);
    EXPECT_EQ(engine.Get(sine, kPortFrequency), 880.0);
    engine.Render(1);
    EXPECT_EQ(engine.Get(sine, kPortFrequency), 220.0);

    // A value is rounded to a float once; the read widens it back.
    ASSERT_EQ(Sivo_SetPort(ctx(), sine, kPortAmplitude, 0, 0.1), 0);
    engine.Render(1);
    // 0.1 is not exact in float, so the read returns 0.1f widened to double, not 0.1.
    EXPECT_EQ(engine.Get(sine, kPortAmplitude), static_cast<double>(0.1f));

    // Clamping types store the bound in all eight own values.
    int32_t out = engine.Create(kTypeChannelOut);
    // The ChannelOut input clamps to [-1, 1], so 1.5 stores 1.0 and -3.0 stores -1.0.
    ASSERT_EQ(Sivo_SetPort(ctx(), out, kPortInput, 0, 1.5), 0);
    engine.Render(1);
    // The input's state is reached through the unit's first port row and part 0.
    const InputPart *input = SivoS_GetInput(UnitOf(ctx(), out), &UnitOf(ctx(), out)->svu_Info->ports[0], 0);
    for (float own : input->ownValues) {
        EXPECT_EQ(own, 1.0f);
    }
    ASSERT_EQ(Sivo_SetPort(ctx(), out, kPortInput, 0, -3.0), 0);
    engine.Render(1);
    // The same pointer is read after the next batch, so the part's storage stays in place across
    // sets.
    for (float own : input->ownValues) {
        EXPECT_EQ(own, -1.0f);
    }
}

TEST_F(Ports, SettingAConnectedInputWarnsAndShowsAfterDisconnect) {
    int32_t saw = engine.Create(kTypeSawtoothOscillator);
    engine.Start(saw);
    int32_t out = engine.Probe(saw);
    // A connected input takes the value but warns, and the connection keeps feeding the unit.
    EXPECT_EQ(Sivo_SetPort(ctx(), out, kPortInput, 0, 0.25), SIVO_WARN_ALREADY_CONNECTED);
    EXPECT_EQ(Sivo_SetPortAt(ctx(), Sivo_GetTickCount(ctx()), out, kPortInput, 0, 0.25),
              SIVO_WARN_ALREADY_CONNECTED);
    // Index 56 is, per the message below, the first frame of the last block, the value a read of
    // the saw's output returns.
    std::vector<float> heard = engine.Channel(engine.Render(1), 0);
    EXPECT_NE(heard[63], 0.25f) << "the probe still hears the sawtooth";
    EXPECT_EQ(heard[56], static_cast<float>(engine.Get(saw, kPortOutput))) << "first frame of the last block";
    // A read of a connected input gives its source's output, not the stored 0.25.
    EXPECT_EQ(engine.Get(out, kPortInput), engine.Get(saw, kPortOutput)) << "a connected input reads its source";

    ASSERT_EQ(Sivo_DisconnectUnits(ctx(), out, kPortInput, 0), 0);
    // Once disconnected, the 0.25 stored by the refused-looking set shows at once, and every frame
    // of the next batch carries it.
    EXPECT_EQ(engine.Get(out, kPortInput), 0.25);
    for (float f : engine.Channel(engine.Render(1), 0)) {
        ASSERT_EQ(f, 0.25f);
    }
    // The disconnected input takes a set without the warning.
    EXPECT_EQ(Sivo_SetPort(ctx(), out, kPortInput, 0, 0.5), 0) << "no longer connected";
}

// Conversion cases, each set on an input part and on a variable.
struct ConversionCase {
    // A signal type in the valid range 0 to 7.
    int32_t type;
    double value;
};

// Cases depend on the frame rate, because the time-type threshold and the SVF frequency scale with
// it.
std::vector<ConversionCase> ConversionCases(double frameRate) {
    // The floats on both sides of the threshold of the time types.
    const double threshold = 2.0 / frameRate;
    float above = static_cast<float>(threshold);
    while (static_cast<double>(above) < threshold) {
        above = std::nextafter(above, 1.0f);
    }
    float below = std::nextafter(above, 0.0f);
    // Cover values inside, at and past each clamp bound, negative zero, both sides of the time
    // threshold, rate / 6 for the SVF, and huge and tiny raw values.
    return {
        {0, 0.25},  {0, 1.5},    {0, -3.0},   {0, 1.0},     {0, -1.0},    {0, -0.0},    {0, 0.1},
        {1, -0.5},  {1, 2.5},    {1, 1.5},    {1, 0.0},     {1, 2.0},     {2, 440.0},   {2, -3.0},
        {2, 1e6},   {3, 22050.5}, {3, 0.1},   {4, 0.1},     {4, 1.0},     {4, 0.0},     {4, -1.0},
        {4, below}, {4, above},  {4, 1e-3},   {4, 1e30},    {5, 0.5},     {5, 2.0},     {5, below},
        {5, above}, {5, 1e-5},   {5, -2.0},   {6, 1000.0},  {6, 0.0},     {6, frameRate / 6.0},
        {6, 20000.0}, {6, -1000.0}, {6, 0.1}, {7, 123.456}, {7, -7e6},    {7, 1e30},    {7, 1e-40},
    };
}

void CheckConversions(TestEngine &engine, int32_t unit, double frameRate) {
    SivoContext *ctx = engine.ctx();
    AllKindsUnit *record = AllKindsOf(ctx, unit);
    for (const ConversionCase &c : ConversionCases(frameRate)) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " value " << c.value);
        // The types are set before the values, so each queued set converts with the new type.
        ASSERT_EQ(Sivo_SetPortSignalType(ctx, unit, kPortInput, 1, c.type), 0);
        ASSERT_EQ(Sivo_SetPortSignalType(ctx, unit, kPortPhase, 0, c.type), 0);
        ASSERT_EQ(Sivo_SetPort(ctx, unit, kPortInput, 1, c.value), 0);
        ASSERT_EQ(Sivo_SetPort(ctx, unit, kPortPhase, 0, c.value), 0);
        engine.Render(1);
        float expected = ExpectedNative(c.type, c.value, frameRate);
        for (float own : record->input[1].ownValues) {
            // Bits are compared so that -0.0 and 0.0, which compare equal, are told apart.
            ASSERT_EQ(FloatBits(own), FloatBits(expected)) << own << " vs " << expected;
        }
        EXPECT_EQ(FloatBits(record->phase.value), FloatBits(expected));
        // The read widens the stored float to double exactly.
        EXPECT_EQ(engine.Get(unit, kPortInput, 1), static_cast<double>(expected));
        // Part 0 is never set and keeps its zero, so a conversion must write only the addressed
        // part.
        EXPECT_EQ(FloatBits(record->input[0].ownValues[0]), FloatBits(0.0f)) << "the other part is untouched";
    }
}

TEST_F(Ports, EverySignalTypeConvertsExactly) {
    // The same cases at 44100; PortsAt48k repeats them at 48000.
    CheckConversions(engine, AllKinds(), 44100.0);
}

class PortsAt48k : public Ports {
protected:
    // Only the frame rate changes, so the same checks show that the thresholds and coefficients
    // track it.
    PortsAt48k() : Ports(48000.0) {}
};

TEST_F(PortsAt48k, EverySignalTypeConvertsExactly) {
    CheckConversions(engine, AllKinds(), 48000.0);
}

TEST_F(Ports, TimeTypesMeanWhatTheySay) {
    // Anchors that do not restate the formulas: a lag coefficient that halves
    // the distance in the half-life, a step that covers 1 in the duration.
    int32_t unit = AllKinds();
    ASSERT_EQ(Sivo_SetPortSignalType(ctx(), unit, kPortInput, 0, SIVO_SIGNAL_HALF_LIFE), 0);
    ASSERT_EQ(Sivo_SetPortSignalType(ctx(), unit, kPortInput, 1, SIVO_SIGNAL_DURATION), 0);
    ASSERT_EQ(Sivo_SetPortSignalType(ctx(), unit, kPortPhase, 0, SIVO_SIGNAL_SVF_FREQUENCY), 0);
    ASSERT_EQ(Sivo_SetPort(ctx(), unit, kPortInput, 0, 0.1), 0);
    ASSERT_EQ(Sivo_SetPort(ctx(), unit, kPortInput, 1, 0.1), 0);
    ASSERT_EQ(Sivo_SetPort(ctx(), unit, kPortPhase, 0, 44100.0 / 6.0), 0);
    engine.Render(1);
    double c = engine.Get(unit, kPortInput, 0);
    // 0.1 s at 44100 is 4410 frames; applying the coefficient that many times halves the remaining
    // distance.
    EXPECT_NEAR(std::pow(1.0 - c, 4410.0), 0.5, 1e-4);
    // A step of 1/4410 sums to 1 over the 4410 frames of 0.1 s.
    EXPECT_NEAR(engine.Get(unit, kPortInput, 1) * 4410.0, 1.0, 1e-6);
    EXPECT_NEAR(engine.Get(unit, kPortPhase), 1.0, 1e-6) << "2 sin(pi/6)";
}

TEST_F(Ports, NewSignalTypeAppliesToTheNextSetOnly) {
    int32_t unit = AllKinds();
    // Set as raw, so 0.1f is stored.
    ASSERT_EQ(Sivo_SetPort(ctx(), unit, kPortInput, 0, 0.1), 0);
    engine.Render(1);
    ASSERT_EQ(Sivo_SetPortSignalType(ctx(), unit, kPortInput, 0, SIVO_SIGNAL_HALF_LIFE), 0);
    engine.Render(1);
    // A type change alone does not convert the value already stored.
    EXPECT_EQ(engine.Get(unit, kPortInput), static_cast<double>(0.1f)) << "the stored value is not converted again";
    ASSERT_EQ(Sivo_SetPort(ctx(), unit, kPortInput, 0, 0.1), 0);
    engine.Render(1);
    // A set made after the change converts with the new type.
    EXPECT_EQ(engine.Get(unit, kPortInput),
              static_cast<double>(ExpectedNative(SIVO_SIGNAL_HALF_LIFE, 0.1, 44100.0)));

    // A type changed while the set is still pending applies to that set.
    ASSERT_EQ(Sivo_SetPort(ctx(), unit, kPortInput, 0, 3.0), 0);
    ASSERT_EQ(Sivo_SetPortSignalType(ctx(), unit, kPortInput, 0, SIVO_SIGNAL_SIGNED), 0);
    engine.Render(1);
    // The set was queued as 3.0 before the type changed, and it is converted when applied, so the
    // signed type clamps it to 1.0.
    EXPECT_EQ(engine.Get(unit, kPortInput), 1.0);
}

// Part counts come from the descriptors; types missing from the build are skipped.
TEST_F(Ports, PartCountsOfEveryKind) {
    struct Case {
        const char *what;
        uint32_t typeID;
        uint32_t portID;
        int32_t numParts;
    };
    const Case cases[] = {
        {"LineOut input", kTypeLineOut, kPortInput, 2},
        {"LineIn output", kTypeLineIn, kPortOutput, 2},
        {"ChannelOut input", kTypeChannelOut, kPortInput, 1},
        {"ChannelIn output", kTypeChannelIn, kPortOutput, 1},
        {"BusRead bus input", kTypeBusRead, kPortBusInput, 1},
        {"BusRead amplitude", kTypeBusRead, kPortAmplitude, 1},
        {"BusWrite bus output", kTypeBusWrite, kPortBusOutput, 1},
        {"sine phase", kTypeSineOscillator, kPortPhase, 1},
        {"sine output", kTypeSineOscillator, kPortOutput, 1},
        {"Pan output", kTypePan, kPortOutput, 2},
        {"Pan pan", kTypePan, kPortPan, 1},
        {"PanControl output", kTypePanControl, kPortOutput, 2},
        {"TwoInDualOut output", kTypeTwoInDualOut, kPortOutput, 2},
        {"DualInTwoOut input", kTypeDualInTwoOut, kPortInput, 2},
        {"CrossFade input", kTypeCrossFade, kPortInput, 2},
        {"FourWayFade input", kTypeFourWayFade, kPortInput, 4},
        {"queue port", kTypeAllKinds, kPortQueue, 1},
        {"table port", kTypeAllKinds, kPortTable, 1},
        {"two-part input", kTypeAllKinds, kPortInput, 2},
    };
    int32_t checked = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int32_t unit = Sivo_CreateUnit(ctx(), c.typeID, 0, 0);
        // Types this build lacks return not found and are skipped.
        if (unit == SIVO_ERR_NOT_FOUND) {
            continue;  // a family this build does not have yet
        }
        ASSERT_GT(unit, 0);
        EXPECT_EQ(Sivo_GetNumParts(ctx(), unit, c.portID), c.numParts);
        EXPECT_EQ(Sivo_GetNumParts(ctx(), unit, 0x00ABCDEF), SIVO_ERR_NOT_FOUND);
        checked++;
    }
    // At least 12 of the rows must have run, so the test cannot pass by skipping nearly
    // everything.
    EXPECT_GE(checked, 12);
}

TEST_F(Ports, LockFreeCallsNeitherWaitNorDrainWhileTheLockIsHeld) {
    int32_t unit = AllKinds();
    int32_t other = AllKinds();
    // Holding the host lock splits the calls: those that skip it must still work, and those that
    // take it must fail at once rather than wait.
    ASSERT_EQ(SVHost_ForbidPeers(ctx()), 0);
    // An error posted by the back must stay for a caller that holds the lock.
    ctx()->engineError.store(SIVO_ERR_F2B_FIFO);
    double value = 0.0;
    EXPECT_EQ(Sivo_ReadPort(ctx(), unit, kPortInput, 0, &value), 0);
    EXPECT_EQ(Sivo_GetPort(ctx(), unit, kPortPhase, 0), 0.0);
    EXPECT_EQ(Sivo_GetNumParts(ctx(), unit, kPortInput), 2);
    EXPECT_EQ(Sivo_SetPortSignalType(ctx(), unit, kPortInput, 0, SIVO_SIGNAL_SIGNED), 0);
    EXPECT_EQ(Sivo_GetPortSignalType(ctx(), unit, kPortInput, 0), SIVO_SIGNAL_SIGNED);
    EXPECT_EQ(Sivo_SetPriority(ctx(), unit, 2), 0);
    int32_t frames = -1;
    EXPECT_EQ(Sivo_ReadPortFrames(ctx(), unit, kPortQueue, 0, &frames), 0);
    // The calls that take the lock give -80 and change nothing.
    EXPECT_EQ(Sivo_SetPort(ctx(), unit, kPortInput, 0, 0.5), SIVO_ERR_HOST_MUTEX);
    EXPECT_EQ(Sivo_SetPortAt(ctx(), 0, unit, kPortInput, 0, 0.5), SIVO_ERR_HOST_MUTEX);
    EXPECT_EQ(Sivo_ConnectUnits(ctx(), unit, kPortOutput, 0, other, kPortInput, 0), SIVO_ERR_HOST_MUTEX);
    EXPECT_EQ(Sivo_DisconnectUnits(ctx(), unit, kPortInput, 0), SIVO_ERR_HOST_MUTEX);
    // The posted error survived every call made while the lock was held.
    EXPECT_EQ(ctx()->engineError.load(), SIVO_ERR_F2B_FIFO);
    ASSERT_EQ(SVHost_PermitPeers(ctx()), 0);

    // After the lock is freed, the first draining call reports the error and clears it, so the
    // next read succeeds.
    EXPECT_EQ(Sivo_ReadPort(ctx(), unit, kPortInput, 0, &value), SIVO_ERR_F2B_FIFO) << "the next drain reports it";
    EXPECT_EQ(Sivo_ReadPort(ctx(), unit, kPortInput, 0, &value), 0);
    engine.Render(1);
    // The refused set never reached the input, while the priority set without the lock took
    // effect.
    EXPECT_EQ(engine.Get(unit, kPortInput), 0.0);
    EXPECT_EQ(Sivo_GetPriority(ctx(), unit), 2);
}

TEST_F(Ports, PostedBackErrorsAreReportedOnceByTheDrainingCalls) {
    int32_t unit = AllKinds();
    double value = 0.0;
    int32_t frames = 0;
    struct Case {
        const char *what;
        // Captureless lambdas convert to this plain function pointer, so one signature covers
        // calls with different out parameters.
        int32_t (*call)(SivoContext *, int32_t, double *, int32_t *);
    };
    const Case cases[] = {
        {"set", [](SivoContext *c, int32_t u, double *, int32_t *) { return Sivo_SetPort(c, u, kPortInput, 0, 0.5); }},
        {"read", [](SivoContext *c, int32_t u, double *v, int32_t *) { return Sivo_ReadPort(c, u, kPortInput, 0, v); }},
        {"frames",
         [](SivoContext *c, int32_t u, double *, int32_t *f) { return Sivo_ReadPortFrames(c, u, kPortQueue, 0, f); }},
        {"set type, even an invalid one",
         [](SivoContext *c, int32_t u, double *, int32_t *) { return Sivo_SetPortSignalType(c, u, kPortInput, 0, 9); }},
        {"part count", [](SivoContext *c, int32_t u, double *, int32_t *) { return Sivo_GetNumParts(c, u, kPortInput); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh error for each case, so each call is checked on its own as the first drainer.
        ctx()->engineError.store(SIVO_ERR_B2F_FIFO);
        // GetPortSignalType does not drain, so the error is still waiting for the call under test.
        EXPECT_EQ(Sivo_GetPortSignalType(ctx(), unit, kPortInput, 0), SIVO_SIGNAL_RAW) << "does not drain";
        // The draining call reports the posted error instead of its own result; even an invalid
        // signal type gives the posted error.
        EXPECT_EQ(c.call(ctx(), unit, &value, &frames), SIVO_ERR_B2F_FIFO);
        // The second call no longer sees the error.
        EXPECT_NE(c.call(ctx(), unit, &value, &frames), SIVO_ERR_B2F_FIFO) << "reported once";
    }
    engine.Render(1);
    // The set case's 0.5 was still queued and shows after the batch.
    EXPECT_EQ(Sivo_GetPort(ctx(), unit, kPortInput, 0), 0.5);
}

// Doubles beyond the float range arrive as infinities (then clipped by the
// port's signal type), never as an undefined conversion.
TEST(PortValues, DoublesBeyondTheFloatRangeBecomeInfinities) {
    struct Case {
        const char *what;
        uint32_t portID;
        double given;
        double stored;
    };
    // 1e300 exceeds float range and becomes infinity. The signed phase clamps that infinity to 1.
    // 3.4028234663852886e38 is the largest finite float and survives the rounding exactly.
    const Case cases[] = {
        {"raw input, huge", kPortAmplitude, 1e300, HUGE_VAL},
        {"raw input, huge negative", kPortAmplitude, -1e300, -HUGE_VAL},
        {"signed variable clips the infinity", kPortPhase, 1e300, 1.0},
        {"largest float is kept", kPortAmplitude, 3.4028234663852886e38, 3.4028234663852886e38},
    };
    TestEngine engine;
    int32_t sine = engine.Create(kTypeSineOscillator);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case is set through the harness and rendered before it is read back.
        engine.Set(sine, c.portID, c.given);
        engine.Render(1);
        EXPECT_EQ(engine.Get(sine, c.portID), c.stored);
    }
}


// A NaN passes every clamp by comparison and would stay in a unit's state
// (an oscillator's phase) for good.
TEST(PortValues, NaNIsRefusedAndChangesNothing) {
    TestEngine engine;
    int32_t sine = engine.Create(kTypeSineOscillator);
    // A known frequency and a running, probed unit, so a stored NaN would show in the output.
    engine.Set(sine, kPortFrequency, 441.0);
    engine.Probe(sine);
    engine.Start(sine);
    engine.Render(1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN fails every comparison, so no clamp would catch it; each port must refuse it outright.
    for (uint32_t port : {kPortFrequency, kPortAmplitude, kPortPhase}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(Sivo_SetPort(engine.ctx(), sine, port, 0, nan), SIVO_ERR_OUT_OF_RANGE);
        // A negated NaN, set at a later tick, is refused as well.
        EXPECT_EQ(Sivo_SetPortAt(engine.ctx(), Sivo_GetTickCount(engine.ctx()) + 1, sine, port, 0, -nan),
                  SIVO_ERR_OUT_OF_RANGE);
    }
    // Four batches later every rendered sample is finite, so no NaN reached the oscillator.
    for (float f : engine.Render(4)) {
        ASSERT_TRUE(std::isfinite(f));
    }
    // The earlier frequency is unchanged, so the refused sets queued nothing.
    EXPECT_DOUBLE_EQ(engine.Get(sine, kPortFrequency), 441.0);
    EXPECT_TRUE(std::isfinite(engine.Get(sine, kPortPhase)));
}

}  // namespace
