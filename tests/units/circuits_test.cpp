// Circuits: the checks of creation, execution in list order (nested ones
// included), start, stop, defaults and self-requested stops acting on the
// whole tree, priorities, and what deleting a circuit or its members frees.
#include <gtest/gtest.h>

#include <pthread.h>

#include <array>
#include <cstddef>
#include <vector>

#include "core/context.h"
#include "support/engine_fixture.h"
#include "support/test_unit.h"
#include "units/unit_types.h"

namespace {

// A test-only unit that counts: each block continues from the last value of
// its output, which its type resets to 0.75 at every start. It logs every
// call and can ask to be stopped on a chosen call.
struct CounterUnit {
    // The unit must stay the first member: CounterFunction and the Counter helper cast a Unit
    // pointer straight to CounterUnit.
    Unit unit;
    OutputPart output;
    int32_t id;          /* written in the log */
    int32_t calls;       /* blocks computed */
    int32_t stopAtCall;  /* 1-based call that asks for a stop; 0 never */
};

// The type id that sCounterInfo registers and that the Counter helper passes to engine.Create.
constexpr uint32_t kTypeCounter = 0x7E570401;
constexpr float kCounterStart = 0.75f;

// Filled by the unit function; a fixed array, since the batch must not allocate.
std::array<int32_t, 4096> sCallLog;
// Next free slot of sCallLog. SetUp zeroes it, since the log is shared by every test in the file.
size_t sCallCount = 0;
// Holds what SVLL_AutoStopUnit returned, so a test can check which unit got marked. SetUp clears
// it.
Unit *sMarkedByAutoStop = nullptr;

// Runs once per block. The running value carries over from the previous block's last frame. With
// the output at 0.75 after a start, eight calls leave the last frame at 0.75 + 64, which is what
// the tests expect per tick, so each block adds one per frame over 8 frames.
void CounterFunction(SivoContext *ctx, Unit *unit) {
    (void)ctx;
    CounterUnit *u = reinterpret_cast<CounterUnit *>(unit);
    u->calls++;
    // Entries past the end of the array are dropped silently, but calls still counts them.
    if (sCallCount < sCallLog.size()) {
        sCallLog[sCallCount++] = u->id;
    }
    float v = u->output.values[kFramesPerBlock - 1];
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        v += 1.0f;
        u->output.values[i] = v;
    }
    // calls is incremented first, so it is at least 1 here and a stopAtCall of 0 never matches.
    // The comparison is against the running total, so a unit asks for a stop at most once in its
    // life.
    if (u->calls == u->stopAtCall) {
        sMarkedByAutoStop = SVLL_AutoStopUnit(unit);
    }
}

// A single output port. Its start default of kCounterStart is written when the unit starts, not
// when it is created.
const PortInfo kCounterPorts[] = {
    PortRow(kPortOutput, kKindOutput, SIVO_SIGNAL_RAW, offsetof(CounterUnit, output), 1, kCounterStart,
            kApplyAtStart),
};

// The link field starts null and is set in SetUp, which pushes this record onto the context's type
// list.
UnitInfo sCounterInfo = {nullptr, kTypeCounter, sizeof(CounterUnit), 1, kCounterPorts, nullptr, nullptr,
                         CounterFunction, nullptr, 0, kSharesNothing, 0};

class Circuits : public ::testing::Test {
protected:
    // The channel count goes to the engine. The default is two; the three-channel fixture passes
    // three so it has room for a reference probe.
    explicit Circuits(int32_t outputChannels = 2) : engine(outputChannels) {}

    void SetUp() override {
        // The head is saved so TearDown can unhook the test type.
        previousHead = ctx()->unitTypes;
        // The link is set before the head is replaced, so the list is whole at every step.
        sCounterInfo.link = previousHead;
        ctx()->unitTypes = &sCounterInfo;
        sCallCount = 0;
        sMarkedByAutoStop = nullptr;
    }
    void TearDown() override { ctx()->unitTypes = previousHead; }

    SivoContext *ctx() const { return engine.ctx(); }

    // A counter and its record; the record stays valid while the test holds
    // the token or a circuit holds the unit.
    CounterUnit *Counter(int32_t id, int32_t *token) {
        *token = engine.Create(kTypeCounter);
        // Token and record come from the same Create call, so the id is written before any start
        // can run the unit.
        CounterUnit *u = reinterpret_cast<CounterUnit *>(UnitOf(ctx(), *token));
        u->id = id;
        return u;
    }

    int32_t MakeCircuit(std::vector<int32_t> members) {
        // Flags are always 0 here. A failed creation is reported with its error text, but the
        // returned value is still passed on.
        int32_t token = Sivo_CreateCircuit(ctx(), members.data(), static_cast<int32_t>(members.size()), 0);
        EXPECT_GT(token, 0) << Sivo_ErrorCodeToText(token);
        return token;
    }

    // Lets deleted things come back: a batch that takes the releases and
    // executes an event after them (the return list hands a node out only
    // once another follows it), then a call that drains the list.
    void Settle() {
        // The sentinel is made on the first Settle only, then reused by later calls in the same
        // test.
        if (sentinel == 0) {
            sentinel = engine.Create(kTypeChannelOut);
        }
        // Stopping a unit that never started is still queued as an event. That gives the batch
        // something to execute after the pending releases.
        ASSERT_EQ(Sivo_StopUnit(ctx(), sentinel), 0);
        engine.Render(1);
        // Priority 1 is the default, so this confirms the sentinel is still a live unit. It is
        // also the call that drains the return list.
        ASSERT_EQ(Sivo_GetPriority(ctx(), sentinel), 1);
    }

    // Only the filled part of the fixed log is copied.
    std::vector<int32_t> Log() const { return std::vector<int32_t>(sCallLog.begin(), sCallLog.begin() + sCallCount); }

    TestEngine engine;
    UnitInfo *previousHead = nullptr;
    int32_t sentinel = 0;
};

TEST_F(Circuits, CreationChecksInOrderAndChangesNothingOnFailure) {
    int32_t a = 0;
    int32_t b = 0;
    int32_t r = 0;
    int32_t m = 0;
    Counter(1, &a);
    // Checks that a's token has all the bits under 0xFFF clear. The foreign token below is checked
    // the same way, so both name the same slot and only the context can tell them apart.
    ASSERT_EQ(a & 0xFFF, 0);
    Counter(2, &b);
    CounterUnit *running = Counter(3, &r);
    Counter(4, &m);
    int32_t held = MakeCircuit({m});
    // Rendering once executes the queued start, so r really counts as running in the cases below.
    engine.Start(r);
    engine.Render(1);
    ASSERT_EQ(running->unit.svu_State, kUnitRunning);
    // Created and then deleted, giving a token that names nothing.
    int32_t gone = engine.Create(kTypeChannelOut);
    ASSERT_EQ(Sivo_Delete(ctx(), gone), 0);
    // A live object of this context that is not a unit.
    int32_t sample = SivoF_CreateThing(ctx(), sizeof(DataThing), kThingSample);
    ASSERT_GT(sample, 0);
    TestEngine other;
    int32_t foreign = other.Create(kTypeSineOscillator);
    ASSERT_EQ(foreign & 0xFFF, 0) << "same slot as a, another context";

    struct Case {
        const char *what;
        std::vector<int32_t> tokens;
        int32_t count;  // -1000: the number of tokens
        int32_t flags;
        int32_t result;
    };
    // The order of the errors shows the order of the checks. The count is checked for zero first,
    // then the flags, then the sign of the count. Each token is checked in list order, and the
    // first bad token decides the error. Duplicates are checked only after every token has passed.
    const Case cases[] = {
        {"no subunits, even with a bad flag", {}, 0, 1, SIVO_ERR_EMPTY_CIRCUIT},
        {"no subunits", {a}, 0, 0, SIVO_ERR_EMPTY_CIRCUIT},
        {"a flag", {a, b}, -1000, 1, SIVO_ERR_INVALID_FLAG},
        {"a flag before the tokens", {0}, -1000, 0x100, SIVO_ERR_INVALID_FLAG},
        {"negative count", {a}, -1, 0, SIVO_ERR_OUT_OF_RANGE},
        {"token 0", {a, 0}, -1000, 0, SIVO_ERR_INVALID_TOKEN},
        {"deleted token", {a, gone}, -1000, 0, SIVO_ERR_INVALID_TOKEN},
        {"unit of another context", {a, foreign}, -1000, 0, SIVO_ERR_FOREIGN_OBJECT},
        {"not a unit", {a, sample}, -1000, 0, SIVO_ERR_INVALID_TOKEN_TYPE},
        {"a running unit", {a, r}, -1000, 0, SIVO_ERR_UNIT_STARTED},
        {"a unit of another circuit", {a, m}, -1000, 0, SIVO_ERR_UNIT_IN_CIRCUIT},
        {"the same unit twice", {a, b, a}, -1000, 0, SIVO_ERR_UNIT_TWICE},
        {"the same circuit twice", {held, held}, -1000, 0, SIVO_ERR_UNIT_TWICE},
        {"running before held", {r, m}, -1000, 0, SIVO_ERR_UNIT_STARTED},
        {"held before running", {m, r}, -1000, 0, SIVO_ERR_UNIT_IN_CIRCUIT},
        {"every token is checked before duplicates", {a, a, 0}, -1000, 0, SIVO_ERR_INVALID_TOKEN},
        {"running after a duplicate", {a, a, r}, -1000, 0, SIVO_ERR_UNIT_STARTED},
    };
    // Baseline used to prove that every refusal creates nothing.
    const int32_t objects = Sivo_GetObjectCount(ctx());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // For example, {a, b, a} with -1000 gives a count of 3.
        int32_t count = c.count == -1000 ? static_cast<int32_t>(c.tokens.size()) : c.count;
        // An empty list is passed as a null pointer, so a count of 0 must be refused before the
        // pointer is read.
        EXPECT_EQ(Sivo_CreateCircuit(ctx(), c.tokens.empty() ? nullptr : c.tokens.data(), count, c.flags), c.result);
        EXPECT_EQ(Sivo_GetObjectCount(ctx()), objects);
        // After any refusal, a and b keep no parent and a single reference. Their list node still
        // points to itself, so neither was linked anywhere.
        for (int32_t token : {a, b}) {
            Unit *unit = UnitOf(ctx(), token);
            EXPECT_EQ(unit->svu_Parent, nullptr);
            EXPECT_EQ(ThingReferences(&unit->header), 1);
            EXPECT_EQ(unit->header.svt_Node.next, &unit->header.svt_Node);
        }
        // The circuit that already holds m keeps it, even after lists that named m were refused.
        EXPECT_EQ(UnitOf(ctx(), m)->svu_Parent, UnitOf(ctx(), held));
        EXPECT_EQ(DLL_CountNodes(&reinterpret_cast<Circuit *>(UnitOf(ctx(), held))->svu_Subunits), 1);
    }
    const int32_t none[] = {0};
    // A null context is reported ahead of the zero count and the bad flag.
    EXPECT_EQ(Sivo_CreateCircuit(nullptr, none, 0, 1), SIVO_ERR_INVALID_CONTEXT);

    // The same units are accepted once the list is right.
    int32_t circuit = MakeCircuit({b, a});
    EXPECT_EQ(Sivo_GetObjectCount(ctx()), objects + 1);
    Circuit *record = reinterpret_cast<Circuit *>(UnitOf(ctx(), circuit));
    EXPECT_EQ(record->unit.svu_IsCircuit, 1);
    EXPECT_EQ(record->unit.svu_State, kUnitStopped);
    // A new circuit starts stopped, with the default priority of 1.
    EXPECT_EQ(Sivo_GetPriority(ctx(), circuit), 1);
    ASSERT_EQ(DLL_CountNodes(&record->svu_Subunits), 2);
    EXPECT_EQ(record->svu_Subunits.next, &UnitOf(ctx(), b)->header.svt_Node);
    EXPECT_EQ(record->svu_Subunits.previous, &UnitOf(ctx(), a)->header.svt_Node);
    for (int32_t token : {a, b}) {
        EXPECT_EQ(UnitOf(ctx(), token)->svu_Parent, &record->unit);
        // The second reference, on top of the client's token, is the circuit's hold.
        EXPECT_EQ(ThingReferences(&UnitOf(ctx(), token)->header), 2) << "the circuit's reference";
    }
}

class CircuitsThreeChannels : public Circuits {
protected:
    CircuitsThreeChannels() : Circuits(3) {}
};

// Channels 0 and 1 each get a sawtooth routed through a circuit. Channel 2 gets a free-running
// reference sawtooth.
TEST_F(CircuitsThreeChannels, ListOrderDecidesWhetherTheOutputHearsTheSameBlock) {
    int32_t before = engine.Create(kTypeSawtoothOscillator);
    int32_t outBefore = engine.Create(kTypeChannelOut, 0);
    engine.Connect(before, kPortOutput, outBefore, kPortInput);
    // Oscillator first: the output reads the value written earlier in the same block.
    int32_t first = MakeCircuit({before, outBefore});
    int32_t after = engine.Create(kTypeSawtoothOscillator);
    int32_t outAfter = engine.Create(kTypeChannelOut, 1);
    engine.Connect(after, kPortOutput, outAfter, kPortInput);
    // Output first: in each block the output reads what the oscillator wrote in the block before.
    int32_t second = MakeCircuit({outAfter, after});
    int32_t reference = engine.Create(kTypeSawtoothOscillator);
    engine.Start(reference);
    engine.Probe(reference, kPortOutput, 2);
    // Subunits' own priorities play no part.
    ASSERT_EQ(Sivo_SetPriority(ctx(), outAfter, 0), 0);
    engine.Start(first);
    engine.Start(second);
    std::vector<float> frames = engine.Render(2);
    std::vector<float> same = engine.Channel(frames, 2);
    // A non-zero first frame shows the reference has signal, so the equality checks mean
    // something.
    ASSERT_NE(same[0], 0.0f);
    EXPECT_EQ(engine.Channel(frames, 0), same) << "oscillator listed first: heard in its own block";
    std::vector<float> late = engine.Channel(frames, 1);
    for (size_t i = 0; i < late.size(); i++) {
        // The late channel is one block behind. Frames 0 to 7 are silent, and frame 8 equals the
        // reference's frame 0.
        ASSERT_EQ(late[i], i < 8 ? 0.0f : same[i - 8]) << "frame " << i;
    }
}

TEST_F(Circuits, StartStopAndDefaultsActOnTheWholeTree) {
    int32_t t1 = 0;
    int32_t t2 = 0;
    int32_t t3 = 0;
    CounterUnit *c1 = Counter(1, &t1);
    CounterUnit *c2 = Counter(2, &t2);
    CounterUnit *c3 = Counter(3, &t3);
    int32_t inner = MakeCircuit({t2, t3});
    int32_t outer = MakeCircuit({t1, inner});
    CounterUnit *counters[] = {c1, c2, c3};
    for (CounterUnit *c : counters) {
        // Every counter's output is still 0 from creation.
        EXPECT_EQ(c->output.values[7], 0.0f) << "the start default is not applied at creation";
    }
    // Neither start is queued against anything that runs, so the tick logs no call.
    EXPECT_EQ(Sivo_StartUnit(ctx(), t2), 0) << "a subunit's start is accepted and ignored";
    EXPECT_EQ(Sivo_StartUnit(ctx(), inner), 0);
    engine.Render(1);
    EXPECT_TRUE(Log().empty());

    engine.Start(outer);
    engine.Render(1);
    for (CounterUnit *c : counters) {
        SCOPED_TRACE(c->id);
        EXPECT_EQ(c->calls, 8);
        // 0.75 set at start, plus 8 blocks of 8 frames, gives 64.75.
        EXPECT_EQ(c->output.values[7], kCounterStart + 64.0f) << "defaults applied to every subunit";
        EXPECT_EQ(c->unit.svu_State, kUnitStopped) << "subunits are never in a run list";
    }
    EXPECT_EQ(UnitOf(ctx(), outer)->svu_State, kUnitRunning);
    EXPECT_EQ(UnitOf(ctx(), inner)->svu_State, kUnitStopped);
    // Only the outer circuit is in the run list at index 1. The inner circuit and the counters are
    // reached through it.
    EXPECT_EQ(DLL_CountNodes(&ctx()->audioUnits[1]), 1);

    // A subunit's stop is ignored by the back.
    EXPECT_EQ(Sivo_StopUnit(ctx(), t3), 0);
    EXPECT_EQ(Sivo_StopUnit(ctx(), inner), 0);
    engine.Render(1);
    // Had t3 been stopped, it would still be at 8 calls instead of 16.
    EXPECT_EQ(c3->calls, 16);

    // The first and last frames differ before the stop, so the flattening checked below is a real
    // change.
    ASSERT_NE(c2->output.values[0], c2->output.values[7]);
    EXPECT_EQ(Sivo_StopUnit(ctx(), outer), 0);
    engine.Render(1);
    EXPECT_EQ(DLL_CountNodes(&ctx()->audioUnits[1]), 0);
    EXPECT_EQ(UnitOf(ctx(), outer)->svu_State, kUnitStopped);
    for (CounterUnit *c : counters) {
        SCOPED_TRACE(c->id);
        EXPECT_EQ(c->calls, 16);
        for (float v : c->output.values) {
            // After 16 blocks the last frame is 0.75 + 128. Stopping copies it to all 8 frames of
            // every subunit, at every level.
            EXPECT_EQ(v, kCounterStart + 128.0f) << "flattened down the tree";
        }
    }

    // Every start applies the start defaults again.
    engine.Start(outer);
    engine.Render(1);
    for (CounterUnit *c : counters) {
        // The outputs are reset to 0.75 before this tick, so they read 64.75 again, not 192.75.
        EXPECT_EQ(c->output.values[7], kCounterStart + 64.0f);
    }
}

TEST_F(Circuits, SubunitAskingToStopStopsTheOutermostCircuitAfterTheTick) {
    int32_t t1 = 0;
    int32_t t2 = 0;
    int32_t t3 = 0;
    int32_t tAlone = 0;
    CounterUnit *c1 = Counter(1, &t1);
    CounterUnit *c2 = Counter(2, &t2);
    CounterUnit *c3 = Counter(3, &t3);
    CounterUnit *alone = Counter(4, &tAlone);
    // c3 asks for a stop during its third block of the first tick.
    c3->stopAtCall = 3;
    int32_t inner = MakeCircuit({t2, t3});
    int32_t outer = MakeCircuit({t1, inner});
    engine.Start(outer);
    engine.Start(tAlone);
    engine.Render(1);
    // The request comes from c3 inside the inner circuit, but the returned unit is the outer one.
    EXPECT_EQ(sMarkedByAutoStop, UnitOf(ctx(), outer)) << "the outermost circuit is the one marked";
    for (CounterUnit *c : {c1, c2, c3}) {
        EXPECT_EQ(c->calls, 8) << "the circuit runs to the end of the tick";
        for (float v : c->output.values) {
            // Each output is flat, as after a client stop.
            EXPECT_EQ(v, c->output.values[7]);
        }
    }
    EXPECT_EQ(UnitOf(ctx(), outer)->svu_State, kUnitStopped);
    for (int32_t token : {outer, inner, t3}) {
        // The flags on the circuits and the requesting unit are cleared, so nothing is left over
        // to stop the next start.
        EXPECT_EQ(UnitOf(ctx(), token)->svu_Flags, 0);
    }
    engine.Render(1);
    EXPECT_EQ(c1->calls, 8);
    // The lone counter is in the same run list and keeps counting: 8 calls per tick, 16 after two
    // ticks.
    EXPECT_EQ(alone->calls, 16) << "units outside the circuit go on";

    // Started again, it runs on; the request was for one stop only.
    engine.Start(outer);
    engine.Render(2);
    // 8 calls in the first tick plus 16 now. calls has passed 3, so no new request is made.
    EXPECT_EQ(c3->calls, 24);
    EXPECT_EQ(UnitOf(ctx(), outer)->svu_State, kUnitRunning);
}

TEST_F(Circuits, PriorityOfTheCircuitOrdersItAmongOtherUnits) {
    int32_t tInside = 0;
    int32_t tOutside = 0;
    Counter(1, &tInside);
    Counter(2, &tOutside);
    // Setting the member's priority to 0 tests that it is ignored once the member is inside a
    // circuit.
    ASSERT_EQ(Sivo_SetPriority(ctx(), tInside, 0), 0);
    int32_t circuit = MakeCircuit({tInside});
    EXPECT_EQ(Sivo_GetPriority(ctx(), circuit), 1);
    // 3 is refused while 2 is accepted, so circuits share the range that units have.
    EXPECT_EQ(Sivo_SetPriority(ctx(), circuit, 3), SIVO_ERR_INVALID_PRIORITY);
    ASSERT_EQ(Sivo_SetPriority(ctx(), circuit, 2), 0);
    engine.Start(tOutside);
    engine.Start(circuit);
    engine.Render(1);
    std::vector<int32_t> expected;
    for (int32_t b = 0; b < 8; b++) {
        // In each block the circuit's member (id 1) runs before the outside counter (id 2). The
        // circuit's priority 2 orders it ahead of priority 1, one block at a time.
        expected.insert(expected.end(), {1, 2});
    }
    EXPECT_EQ(Log(), expected) << "the circuit's priority counts, not its member's";
}

TEST_F(Circuits, StartQueuedBeforeJoiningACircuitDoesNothing) {
    int32_t t = 0;
    CounterUnit *c = Counter(1, &t);
    engine.Start(t);  // executes only at the next batch
    // The unit joins the circuit before the batch that would carry out its start.
    int32_t circuit = MakeCircuit({t});
    engine.Render(2);
    // The queued start found a subunit and was ignored, even over two ticks.
    EXPECT_EQ(c->calls, 0);
    EXPECT_EQ(c->unit.svu_State, kUnitStopped);
    engine.Start(circuit);
    engine.Render(1);
    EXPECT_EQ(c->calls, 8);
}

TEST_F(Circuits, DeletingACircuitLeavesHeldSubunitsStoppedAndIndependent) {
    int32_t t1 = 0;
    int32_t t2 = 0;
    CounterUnit *c1 = Counter(1, &t1);
    CounterUnit *c2 = Counter(2, &t2);
    int32_t circuit = MakeCircuit({t1, t2});
    engine.Start(circuit);
    engine.Render(1);
    // Settling first returns earlier releases, so the baseline below counts only live objects.
    Settle();
    const int32_t objects = Sivo_GetObjectCount(ctx());
    ASSERT_EQ(Sivo_Delete(ctx(), circuit), 0);
    // The token is dead as soon as Delete returns, even though the record is freed later.
    EXPECT_EQ(Sivo_StartUnit(ctx(), circuit), SIVO_ERR_INVALID_TOKEN);
    Settle();
    // Only the circuit is freed. Both counters are still held by their tokens.
    EXPECT_EQ(Sivo_GetObjectCount(ctx()), objects - 1);
    for (CounterUnit *c : {c1, c2}) {
        EXPECT_EQ(c->unit.svu_Parent, nullptr);
        EXPECT_EQ(c->unit.svu_State, kUnitStopped);
        // References minus releases is the net hold count, and the circuit's hold is gone.
        EXPECT_EQ(ThingReferences(&c->unit.header) - ThingReleases(&c->unit.header), 1) << "only the client's hold";
        for (float v : c->output.values) {
            EXPECT_EQ(v, c->output.values[7]) << "flattened when the circuit stopped";
        }
    }
    int32_t calls = c1->calls;
    engine.Render(1);
    // Leaving the circuit did not put them in a run list.
    EXPECT_EQ(c1->calls, calls);

    // Each can now run on its own or join a new circuit.
    engine.Start(t1);
    int32_t again = MakeCircuit({t2});
    engine.Start(again);
    engine.Render(1);
    EXPECT_EQ(c1->calls, calls + 8);
    // Both ran the same number of blocks while in the circuit, so both are now at calls + 8.
    EXPECT_EQ(c2->calls, calls + 8);
}

TEST_F(Circuits, DeletingASubunitTokenThenTheCircuitFreesBoth) {
    int32_t t1 = 0;
    int32_t t2 = 0;
    CounterUnit *c1 = Counter(1, &t1);
    CounterUnit *c2 = Counter(2, &t2);
    int32_t circuit = MakeCircuit({t1, t2});
    // The start is executed by the render inside Settle.
    engine.Start(circuit);
    Settle();
    const int32_t objects = Sivo_GetObjectCount(ctx());
    ASSERT_EQ(Sivo_Delete(ctx(), t1), 0);
    // The client's token is dead, even though the unit is still in use.
    EXPECT_EQ(Sivo_GetPriority(ctx(), t1), SIVO_ERR_INVALID_TOKEN);
    Settle();
    EXPECT_EQ(Sivo_GetObjectCount(ctx()), objects) << "the circuit keeps it alive";
    int32_t calls = c1->calls;
    engine.Render(1);
    EXPECT_EQ(c1->calls, calls + 8) << "and running with the circuit";

    ASSERT_EQ(Sivo_Delete(ctx(), circuit), 0);
    Settle();
    // The circuit and c1 are freed together. c2 is still held by t2.
    EXPECT_EQ(Sivo_GetObjectCount(ctx()), objects - 2);
    EXPECT_EQ(c2->unit.svu_Parent, nullptr);
    EXPECT_EQ(Sivo_GetPriority(ctx(), t2), 1);
}

TEST_F(Circuits, NestedCircuitsRunInListOrderAndFreeAsATree) {
    // Index 0 is unused, so t[id] matches the counter's id.
    int32_t t[5] = {};
    for (int32_t id = 1; id <= 4; id++) {
        Counter(id, &t[id]);
    }
    int32_t inner = MakeCircuit({t[2], t[3]});
    int32_t outer = MakeCircuit({t[1], inner, t[4]});
    EXPECT_EQ(UnitOf(ctx(), inner)->svu_Parent, UnitOf(ctx(), outer));
    // Starting a nested circuit is ignored, so the log has no second pass over 2 and 3.
    EXPECT_EQ(Sivo_StartUnit(ctx(), inner), 0);
    engine.Start(outer);
    engine.Render(1);
    std::vector<int32_t> expected;
    for (int32_t b = 0; b < 8; b++) {
        // Members run depth first in list order: 1, then the inner circuit's 2 and 3, then 4.
        expected.insert(expected.end(), {1, 2, 3, 4});
    }
    EXPECT_EQ(Log(), expected);

    // Deleting a member of the inner circuit, the inner circuit and then the
    // outer one frees those three; the units still held stay.
    Settle();
    const int32_t objects = Sivo_GetObjectCount(ctx());
    ASSERT_EQ(Sivo_Delete(ctx(), t[2]), 0);
    ASSERT_EQ(Sivo_Delete(ctx(), inner), 0);
    Settle();
    // Nothing is freed yet: outer still holds inner, and inner holds t[2].
    EXPECT_EQ(Sivo_GetObjectCount(ctx()), objects);
    ASSERT_EQ(Sivo_Delete(ctx(), outer), 0);
    Settle();
    // Outer, inner and the deleted t[2] are freed. The other counters still have tokens.
    EXPECT_EQ(Sivo_GetObjectCount(ctx()), objects - 3);
    for (int32_t id : {1, 3, 4}) {
        EXPECT_EQ(UnitOf(ctx(), t[id])->svu_Parent, nullptr) << id;
        EXPECT_EQ(Sivo_GetPriority(ctx(), t[id]), 1);
    }
}

// Both counters end up held only by a tree that is still running when the engine shuts down.
TEST_F(Circuits, TerminationFreesRunningTreesWithDeletedMembers) {
    int32_t t1 = 0;
    int32_t t2 = 0;
    Counter(1, &t1);
    Counter(2, &t2);
    int32_t inner = MakeCircuit({t2});
    int32_t outer = MakeCircuit({t1, inner});
    engine.Start(outer);
    engine.Render(1);
    ASSERT_EQ(Sivo_Delete(ctx(), t2), 0);
    ASSERT_EQ(Sivo_Delete(ctx(), t1), 0);
    ctx()->unitTypes = previousHead;  // the test type goes before termination
    // Shutdown has to stop the running tree and free it together with its orphaned members.
    EXPECT_EQ(engine.Shutdown(), 0) << "every block of the tree returned";
}


// A token with the always-zero bits set names no unit, so a unit cannot join
// one circuit twice through two spellings of its token.
TEST_F(Circuits, AliasedTokenCannotAddAUnitTwice) {
    int32_t t = 0;
    Counter(1, &t);
    // The second entry is t with the 0x1000 bit set. It is rejected as a token before any
    // duplicate check can see it.
    int32_t twice[] = {t, t | 0x1000};
    EXPECT_EQ(Sivo_CreateCircuit(ctx(), twice, 2, 0), SIVO_ERR_INVALID_TOKEN);
    int32_t same[] = {t, t};
    // With both spellings the same, the duplicate check is what refuses the list.
    EXPECT_EQ(Sivo_CreateCircuit(ctx(), same, 2, 0), SIVO_ERR_UNIT_TWICE);
    EXPECT_EQ(UnitOf(ctx(), t)->svu_Parent, nullptr);
    // Neither refusal left a parent or an extra reference.
    EXPECT_EQ(ThingReferences(&UnitOf(ctx(), t)->header), 1);
}

// Runs `work` on a thread with a small stack, as audio threads often have.
void RunOnSmallStack(void (*work)(void *), void *argument) {
    pthread_attr_t attributes;
    // 256 KiB of stack for the worker thread.
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    // The Call lives on this function's stack. That is fine because pthread_join below waits for
    // the thread to finish.
    struct Call {
        void (*work)(void *);
        void *argument;
    } call{work, argument};
    // A lambda with no captures converts to the plain function pointer that pthread_create takes.
    auto trampoline = [](void *p) -> void * {
        Call *c = static_cast<Call *>(p);
        c->work(c->argument);
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, trampoline, &call), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// Starting, running, stopping and freeing walk a circuit level by level; the
// depth is bounded at creation so that the walk fits a small stack.
TEST_F(Circuits, NestingIsBoundedAndTheDeepestTreeRunsOnASmallStack) {
    int32_t leaf = 0;
    CounterUnit *counter = Counter(1, &leaf);
    int32_t top = leaf;
    // Each pass wraps the previous top in a new circuit, kMaxCircuitDepth levels in all.
    for (int32_t depth = 1; depth <= kMaxCircuitDepth; depth++) {
        top = MakeCircuit({top});
        ASSERT_GT(top, 0) << "depth " << depth;
    }
    int32_t tooDeep[] = {top};
    // One more level is refused as out of range, and top keeps no parent.
    EXPECT_EQ(Sivo_CreateCircuit(ctx(), tooDeep, 1, 0), SIVO_ERR_OUT_OF_RANGE);
    EXPECT_EQ(UnitOf(ctx(), top)->svu_Parent, nullptr) << "a refused circuit changes nothing";
    engine.Start(top);
    // Two ticks on the small stack, 8 blocks each, give 16 calls to the leaf.
    RunOnSmallStack([](void *c) { EXPECT_EQ(Sivo_RenderTicks(static_cast<SivoContext *>(c), 2, nullptr, nullptr), 0); },
                    ctx());
    EXPECT_EQ(counter->calls, 16);
    ASSERT_EQ(Sivo_StopUnit(ctx(), top), 0);
    RunOnSmallStack([](void *c) { EXPECT_EQ(Sivo_RenderTicks(static_cast<SivoContext *>(c), 1, nullptr, nullptr), 0); },
                    ctx());
    // The stop was carried out during the tick, so the leaf ran no more blocks.
    EXPECT_EQ(counter->calls, 16);
    EXPECT_EQ(Sivo_Delete(ctx(), top), 0);
    // Settle runs on this thread and returns the freed chain of circuits.
    Settle();
}

}  // namespace
