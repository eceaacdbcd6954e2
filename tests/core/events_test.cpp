// Tick-scheduled events: ordering within and across ticks, shared buckets,
// past ticks, start/stop races at one tick, and the reference an event holds.
#include <gtest/gtest.h>

#include "core/context.h"
#include "core/events.h"
#include "support/engine_fixture.h"
#include "support/test_unit.h"
#include "units/unit_types.h"

namespace {

// Renders until the engine's clock reads `tick` (the events of `tick` not yet run).
void RenderTo(TestEngine &engine, int32_t tick) {
    // Reads the clock, refuses a target already behind it, and renders the difference. From clock
    // 3, a target of 5 renders two ticks, running ticks 3 and 4, so tick 5's events are still
    // pending. A failed ASSERT here returns only from this helper, not from the calling test.
    int32_t now = Sivo_GetTickCount(engine.ctx());
    ASSERT_GE(tick, now);
    if (tick > now) {
        engine.Render(tick - now);
    }
}

// Reads the frequency port back through the fixture's getter, after whatever events have run so
// far.
double Frequency(TestEngine &engine, int32_t unit) {
    return engine.Get(unit, kPortFrequency);
}

TEST(Events, SameTickRunsInSendingOrderAcrossLaterTicks) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int32_t sine = engine.Create(kTypeSineOscillator);
    // Three sets for tick 5 (1, 2, 3) are interleaved with sets for ticks 6 and 7. Tick 5's events
    // must keep their own sending order whatever is queued between them.
    ASSERT_EQ(Sivo_SetPortAt(ctx, 5, sine, kPortFrequency, 0, 1.0), 0);
    ASSERT_EQ(Sivo_SetPortAt(ctx, 6, sine, kPortFrequency, 0, 100.0), 0);
    ASSERT_EQ(Sivo_SetPortAt(ctx, 5, sine, kPortFrequency, 0, 2.0), 0);
    ASSERT_EQ(Sivo_SetPortAt(ctx, 7, sine, kPortFrequency, 0, 300.0), 0);
    ASSERT_EQ(Sivo_SetPortAt(ctx, 5, sine, kPortFrequency, 0, 3.0), 0);
    // The clock reads 5, so ticks 0 to 4 ran and none had an event. The oscillator still has its
    // starting 440.
    RenderTo(engine, 5);
    EXPECT_EQ(Frequency(engine, sine), 440.0);
    RenderTo(engine, 6);
    EXPECT_EQ(Frequency(engine, sine), 3.0) << "the last set sent for tick 5 wins";
    RenderTo(engine, 7);
    EXPECT_EQ(Frequency(engine, sine), 100.0);
    RenderTo(engine, 8);
    EXPECT_EQ(Frequency(engine, sine), 300.0);
}

TEST(Events, TicksOneBucketApartRunAtTheirOwnTicks) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int32_t sine = engine.Create(kTypeSineOscillator);
    // Sent in reverse order, so the later tick is already in the bucket.
    ASSERT_EQ(Sivo_SetPortAt(ctx, 3 + 256, sine, kPortFrequency, 0, 7.0), 0);
    ASSERT_EQ(Sivo_SetPortAt(ctx, 3, sine, kPortFrequency, 0, 5.0), 0);
    // Rendering to 4 runs tick 3 only. The set for 259, found in the same bucket, has to be passed
    // over rather than run or dropped.
    RenderTo(engine, 4);
    EXPECT_EQ(Frequency(engine, sine), 5.0);
    RenderTo(engine, 3 + 256);
    EXPECT_EQ(Frequency(engine, sine), 5.0) << "the event of tick 259 ran early";
    // Only once tick 259 itself has run does its 7.0 arrive.
    RenderTo(engine, 3 + 257);
    EXPECT_EQ(Frequency(engine, sine), 7.0);
}

TEST(Events, PastTickRunsAtTheNextBatch) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int32_t sine = engine.Create(kTypeSineOscillator);
    RenderTo(engine, 9);
    // The clock reads 9 when a set for tick 5 is sent. Nothing runs until the next render, whose
    // first tick takes the overdue event.
    ASSERT_EQ(Sivo_SetPortAt(ctx, 5, sine, kPortFrequency, 0, 55.0), 0);
    EXPECT_EQ(Frequency(engine, sine), 440.0);
    engine.Render(1);
    EXPECT_EQ(Frequency(engine, sine), 55.0);
}

TEST(Events, WrappedClockStillOrdersByTick) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int32_t sine = engine.Create(kTypeSineOscillator);
    // Move the clock just below the wrap before anything is scheduled.
    ctx->tickCount.store(INT32_MAX - 1);
    ctx->events.nextTick = INT32_MAX - 1;
    // Adding in unsigned form avoids signed overflow. 0x7FFFFFFF plus 2 is 0x80000001, which reads
    // as INT32_MIN + 1, three ticks after INT32_MAX - 1.
    int32_t afterWrap = static_cast<int32_t>(static_cast<uint32_t>(INT32_MAX) + 2u);
    // The wrapped target is sent first, so a plain signed comparison would run it before the set
    // for INT32_MAX.
    ASSERT_EQ(Sivo_SetPortAt(ctx, afterWrap, sine, kPortFrequency, 0, 9.0), 0);
    ASSERT_EQ(Sivo_SetPortAt(ctx, INT32_MAX, sine, kPortFrequency, 0, 8.0), 0);
    engine.Render(2);  // runs ticks MAX-1 and MAX
    EXPECT_EQ(Frequency(engine, sine), 8.0);
    engine.Render(1);  // runs MIN
    EXPECT_EQ(Frequency(engine, sine), 8.0);
    engine.Render(1);  // runs MIN+1, the wrapped target
    EXPECT_EQ(Frequency(engine, sine), 9.0);
}

TEST(Events, StartAndStopAtOneTickFollowSendingOrder) {
    struct Case {
        const char *what;
        bool startFirst;
        uint8_t state;
    };
    const Case cases[] = {
        {"start then stop leaves it stopped", true, kUnitStopped},
        {"stop then start leaves it running", false, kUnitRunning},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestEngine engine;
        SivoContext *ctx = engine.ctx();
        int32_t sine = engine.Create(kTypeSineOscillator);
        if (c.startFirst) {
            ASSERT_EQ(Sivo_StartUnitAt(ctx, 2, sine), 0);
            ASSERT_EQ(Sivo_StopUnitAt(ctx, 2, sine), 0);
        } else {
            ASSERT_EQ(Sivo_StopUnitAt(ctx, 2, sine), 0);
            ASSERT_EQ(Sivo_StartUnitAt(ctx, 2, sine), 0);
        }
        // Three ticks run ticks 0 to 2, so both events for tick 2 have run before the state is
        // read.
        engine.Render(3);
        Unit *unit = UnitOf(ctx, sine);
        EXPECT_EQ(unit->svu_State, c.state);
    }
}

TEST(Events, DeletedUnitWithPendingStartNeverComputesAndIsFreedByTheEvent) {
    TestEngine engine(1);
    SivoContext *ctx = engine.ctx();
    int32_t out = engine.Create(kTypeChannelOut);
    // Feeding 0.5 into the output means any block the unit computed would show up as a nonzero
    // frame.
    engine.Set(out, kPortInput, 0.5);
    ASSERT_EQ(Sivo_StartUnitAt(ctx, 5, out), 0);
    Thing *record = SivoF_ThingInSlot(ctx, out & 0xFFF);
    ASSERT_EQ(Sivo_Delete(ctx, out), 0);
    EXPECT_EQ(Sivo_StartUnit(ctx, out), SIVO_ERR_INVALID_TOKEN);
    // Ticks 0 to 2 run. The start for tick 5 is still queued and holds its reference.
    engine.Render(3);
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 1) << "the pending start holds the record";
    EXPECT_EQ(ThingReferences(record), 3) << "client hold, the set (executed) and the start";
    // These five ticks cover tick 5, where the start runs on a deleted unit, so every frame must
    // stay silent.
    std::vector<float> frames = engine.Render(5);
    for (float f : frames) {
        ASSERT_EQ(f, 0.0f) << "the deleted unit computed a block";
    }
    // Checking errors drains the return list, which frees the record that the start's event handed
    // back.
    EXPECT_EQ(Sivo_CheckEngineErrors(ctx), 0);
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 0);
}

TEST(Events, TerminationExecutesPendingEventsAndFreesEverything) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int32_t sine = engine.Create(kTypeSineOscillator);
    // Both events lie far ahead of the clock, so only termination can run them and give back their
    // references.
    ASSERT_EQ(Sivo_StartUnitAt(ctx, 1000, sine), 0);
    ASSERT_EQ(Sivo_SetPortAt(ctx, 2000, sine, kPortFrequency, 0, 1.0), 0);
    ASSERT_EQ(Sivo_Delete(ctx, sine), 0);
    EXPECT_EQ(engine.Shutdown(), 0);
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 0);
}

TEST(Events, FailedSendGivesTheNodeAndReferenceBack) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int32_t sine = engine.Create(kTypeSineOscillator);
    Thing *record = SivoF_ThingInSlot(ctx, sine & 0xFFF);
    ASSERT_EQ(Sivo_SetPort(ctx, sine, kPortFrequency, 0, 1.0), 0);
    // Two ticks let the set run and its node come back, so the pool and the counts are steady
    // before they are sampled.
    engine.Render(2);
    ASSERT_EQ(Sivo_CheckEngineErrors(ctx), 0);  // the pool holds every returned node but the resident one
    int32_t references = ThingReferences(record);
    int32_t pooled = DLL_CountNodes(&ctx->front.svf_FreeEventNodes);
    // Debug query 5 returns the allocation count, so a replacement node shows up as one more.
    int32_t allocations = Sivo_Debug(ctx, 5, 0);
    // A FIFO without storage accepts nothing, so the send fails with -71.
    void *storage = ctx->commandFifo.data;
    ctx->commandFifo.data = nullptr;
    EXPECT_EQ(Sivo_SetPort(ctx, sine, kPortFrequency, 0, 2.0), SIVO_ERR_FIFO_FULL);
    EXPECT_EQ(Sivo_StartUnit(ctx, sine), SIVO_ERR_FIFO_FULL);
    ctx->commandFifo.data = storage;
    EXPECT_EQ(ThingReferences(record), references) << "the references taken for the events were dropped";
    // The first failure took one new node; it went home and served the second.
    EXPECT_EQ(DLL_CountNodes(&ctx->front.svf_FreeEventNodes), pooled + 1) << "the node went back to the pool";
    EXPECT_EQ(Sivo_Debug(ctx, 5, 0), allocations + 1) << "a lost node was replaced";
    // With storage restored, two ticks run the first set, so the frequency is 1.0, untouched by
    // the two refused sends.
    engine.Render(2);
    EXPECT_EQ(Frequency(engine, sine), 1.0);
}


// An event half the clock range away must neither be taken for one that is
// due now nor hide the events behind it in its bucket.
TEST(Events, TickHalfTheRangeAwayIsRefusedAndHidesNothing) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    InstallRecorderType(ctx);
    // Five ticks put the clock at 5 before the offsets are added to it.
    engine.Render(5);
    int32_t a = engine.Create(kTypeRecorder);
    int32_t b = engine.Create(kTypeRecorder);
    int32_t now = Sivo_GetTickCount(ctx);
    // Each offset is at least 2^30 ticks from now in one direction or the other, and both kinds of
    // send refuse it.
    for (int32_t offset : {INT32_MIN, INT32_MAX, 1 << 30, -(1 << 30)}) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(Sivo_StartUnitAt(ctx, static_cast<int32_t>(static_cast<uint32_t>(now) + offset), a),
                  SIVO_ERR_OUT_OF_RANGE);
        EXPECT_EQ(Sivo_SetPortAt(ctx, static_cast<int32_t>(static_cast<uint32_t>(now) + offset), a, kPortInput, 0,
                                 0.5),
                  SIVO_ERR_OUT_OF_RANGE);
    }
    // In wrapped arithmetic, absolute INT32_MIN is 2^31 - 5 ticks ahead of tick 5, so it too is
    // refused.
    EXPECT_EQ(Sivo_StartUnitAt(ctx, INT32_MIN, a), SIVO_ERR_OUT_OF_RANGE) << "INT_MIN at tick 5";
    EXPECT_EQ(ThingReferences(&RecorderOf(ctx, a)->unit.header), 1) << "refused events hold nothing";
    // Unit b is started at once and records 32 calls over four ticks. Unit a, whose events were
    // all refused, records none.
    ASSERT_EQ(Sivo_StartUnit(ctx, b), 0);
    engine.Render(4);
    EXPECT_EQ(RecorderOf(ctx, b)->calls, 32);
    EXPECT_EQ(RecorderOf(ctx, a)->calls, 0);
}

// The back orders every pending event in one total order: a tick whose
// difference from the next tick is -2^31 counts as past and runs at once.
TEST(Events, ScheduledTickHalfTheRangeAwayCountsAsPast) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    InstallRecorderType(ctx);
    int32_t a = engine.Create(kTypeRecorder);
    int32_t b = engine.Create(kTypeRecorder);
    EventNode far = {};
    EventNode due = {};
    // Zeroed stack nodes are self-linked here so the schedule can link them in directly.
    DLL_InitNode(&far.node);
    DLL_InitNode(&due.node);
    int32_t next = ctx->events.nextTick;
    // The far node is 2^31 ahead of the next tick, exactly half the range, and it is scheduled
    // before the due one.
    EB_ScheduleNode(&ctx->events, static_cast<int32_t>(static_cast<uint32_t>(next) + 0x80000000u), &far);
    EB_ScheduleNode(&ctx->events, next, &due);
    // Both nodes end up stamped with the next tick, because the far one is treated as past.
    EXPECT_EQ(far.tick, next);
    EXPECT_EQ(due.tick, next);
    EXPECT_EQ(far.node.next, &due.node) << "sending order among equal ticks";
    // The nodes live on this stack frame, so they are unlinked before the test returns. Left
    // linked, the schedule would point into a dead frame.
    DLL_Remove(&far.node);
    DLL_Remove(&due.node);
    (void)a;
    (void)b;
}

}  // namespace
