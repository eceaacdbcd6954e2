// Data queues: the front's checks when a block is queued, the queue and
// clear events, and SVLL_NextChannelFrame stepped by hand on the port of a
// unit that is not running, so every step and its reference bookkeeping can
// be watched: plain blocks, repeat, auto-stop, drop-if-followed, the frame
// counter, refused sends, and data deleted while it waits or plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "data/envelopes.h"
#include "data/queues.h"
#include "data/samples.h"
#include "core/context.h"
#include "support/engine_fixture.h"
#include "support/test_unit.h"
#include "units/unit_types.h"

namespace {

QueuePortState *QueueOf(SivoContext *ctx, int32_t unit) {
    const PortInfo *descriptor = nullptr;
    EXPECT_EQ(SivoF_FindHashedPortInfo(ctx, unit, kPortQueue, kKindQueue, nullptr, &descriptor), 0);
    return SivoS_GetQueuePort(UnitOf(ctx, unit), descriptor, 0);
}

Thing *ThingOf(SivoContext *ctx, int32_t token) {
    return SivoF_ThingInSlot(ctx, token & 0xFFF);
}

// References the back has not given back yet.
int32_t Outstanding(const Thing *thing) {
    return ThingReferences(thing) - ThingReleases(thing);
}

// A mono reader (never started) and a mono sample whose frame i holds i.
class QueueSteps : public ::testing::Test {
protected:
    void SetUp() override {
        ctx = engine.ctx();
        reader = engine.Create(kTypeSampleRead16F1);
        spare = engine.Create(kTypeAdd);
        sample = Sivo_CreateSample(ctx, 8, 1);
        ASSERT_GT(sample, 0);
        int16_t frames[8] = {0, 1, 2, 3, 4, 5, 6, 7};
        ASSERT_EQ(Sivo_WriteSample(ctx, sample, 0, frames, 8), 0);
        port = QueueOf(ctx, reader);
        data = static_cast<int16_t *>(reinterpret_cast<Sample *>(ThingOf(ctx, sample))->dataBlock);
    }

    // Queues and lets the next batch execute the event; the unit does not run.
    void Queue(int32_t start, int32_t count, uint32_t flags, int32_t token = 0) {
        ASSERT_EQ(Sivo_QueueData(ctx, reader, kPortQueue, token ? token : sample, start, count, flags), 0);
        engine.Render(1);
    }

    // Things the back hands over are freed once a later node has come back:
    // an event on the spare unit pushes them through, and a drain frees them.
    void Flush() {
        ASSERT_EQ(Sivo_SetPort(ctx, spare, kPortOperandA, 0, 0.0), 0);
        engine.Render(1);
        ASSERT_EQ(Sivo_CheckEngineErrors(ctx), 0);
    }

    // One step: the result, and the frame index it left currentFrame on (-1 for none).
    struct Step {
        int32_t result;
        int32_t frame;
    };
    Step Next() {
        int32_t result = SVLL_NextChannelFrame(ctx, port, 2);
        int32_t frame = port->currentFrame == nullptr
                            ? -1
                            : static_cast<int32_t>(static_cast<int16_t *>(port->currentFrame) - data);
        return {result, frame};
    }

    void ExpectSteps(const std::vector<Step> &expected) {
        for (size_t i = 0; i < expected.size(); i++) {
            Step got = Next();
            EXPECT_EQ(got.result, expected[i].result) << "step " << i;
            EXPECT_EQ(got.frame, expected[i].frame) << "step " << i;
        }
    }

    TestEngine engine;
    SivoContext *ctx = nullptr;
    int32_t reader = 0;
    int32_t spare = 0;
    int32_t sample = 0;
    QueuePortState *port = nullptr;
    int16_t *data = nullptr;
};

TEST_F(QueueSteps, PlainBlockPlaysOnceThenGoesIdleAndLetsGo) {
    Queue(0, 3, 0);
    EXPECT_EQ(Outstanding(ThingOf(ctx, sample)), 2) << "client hold and the block";
    ExpectSteps({{3, 0}, {1, 1}, {0, 2}, {0, -1}, {0, -1}});
    EXPECT_EQ(port->heldObject, nullptr);
    EXPECT_EQ(Outstanding(ThingOf(ctx, sample)), 1) << "the port gave the block's reference back";
    EXPECT_EQ(port->framesPlayed, 3u) << "idle calls count nothing";
}

TEST_F(QueueSteps, RepeatLoopsUntilAnotherBlockArrivesAtTheEndOfAPass) {
    Queue(2, 3, kQueueRepeat);
    ExpectSteps({{3, 2}, {1, 3}, {0, 4}, {3, 2}, {1, 3}});
    Queue(6, 2, 0);  // arrives in the middle of a pass
    ExpectSteps({{0, 4}, {2, 6}, {0, 7}, {0, -1}});
    EXPECT_EQ(port->framesPlayed, 8u) << "repeats count too";
    EXPECT_EQ(Outstanding(ThingOf(ctx, sample)), 1);
}

// The end of an auto-stop block is reported by the step after its last
// frame, and that step moves on as it would without the flag: the block's
// last frame is never handed out a second time.
TEST_F(QueueSteps, AutoStopReportsTheEndOnceAndMovesOn) {
    Queue(0, 3, kQueueAutoStop);
    ExpectSteps({{3, 0}, {1, 1}, {0, 2}, {-1, -1}, {0, -1}});
    EXPECT_EQ(port->framesPlayed, 3u) << "the report counts no frame";
    EXPECT_EQ(port->heldObject, nullptr) << "the port let go with the report";
    EXPECT_EQ(Outstanding(ThingOf(ctx, sample)), 1);
}

TEST_F(QueueSteps, AutoStopHandsOverToAWaitingBlockWithItsReport) {
    Queue(0, 2, kQueueAutoStop);
    Queue(5, 1, 0);
    ExpectSteps({{2, 0}, {0, 1}, {-1, 5}, {0, -1}});
    EXPECT_EQ(port->framesPlayed, 3u);
}

TEST_F(QueueSteps, AutoStopWithRepeatReportsOnceAndRepeats) {
    Queue(0, 2, kQueueAutoStop | kQueueRepeat);
    ExpectSteps({{2, 0}, {0, 1}, {-1, 0}, {0, 1}, {2, 0}, {0, 1}, {2, 0}});
}

TEST_F(QueueSteps, DroppedBlockNeverPlaysAndLosesItsReference) {
    int32_t other = Sivo_CreateSample(ctx, 4, 1);
    ASSERT_GT(other, 0);
    Queue(0, 2, 0);
    EXPECT_EQ(Next().frame, 0) << "the first block plays";
    Queue(0, 4, kQueueDropIfFollowed, other);
    EXPECT_EQ(Outstanding(ThingOf(ctx, other)), 2);
    Queue(4, 2, 0);  // replaces the waiting block
    EXPECT_EQ(Outstanding(ThingOf(ctx, other)), 1) << "the dropped block gave its reference back";
    ExpectSteps({{0, 1}, {2, 4}, {0, 5}, {0, -1}});
    EXPECT_EQ(Sivo_Delete(ctx, other), 0);
    Flush();
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 3) << "the dropped sample was freed";
}

TEST_F(QueueSteps, PlayingDropBlockIsNotReplacedButFollowed) {
    Queue(0, 2, kQueueDropIfFollowed);
    EXPECT_EQ(Next().frame, 0);
    Queue(4, 1, 0);
    ExpectSteps({{0, 1}, {1, 4}, {0, -1}});
}

TEST_F(QueueSteps, ClearStopsTheBlockAndReturnsEveryWaitingOne) {
    Queue(0, 4, kQueueRepeat);
    Queue(4, 2, 0);
    Queue(6, 2, 0);
    EXPECT_EQ(Next().frame, 0);
    EXPECT_EQ(Outstanding(ThingOf(ctx, sample)), 4);
    ASSERT_EQ(Sivo_ClearDataQueue(ctx, reader, kPortQueue), 0);
    engine.Render(1);
    EXPECT_EQ(port->currentFrame, nullptr);
    EXPECT_EQ(port->heldObject, nullptr);
    EXPECT_EQ(port->flags, 0u);
    EXPECT_EQ(Outstanding(ThingOf(ctx, sample)), 1);
    ExpectSteps({{0, -1}}) ;
}

TEST_F(QueueSteps, ClearAndQueueAtOneTickRunInTheOrderIssued) {
    int32_t tick = Sivo_GetTickCount(ctx) + 3;
    ASSERT_EQ(Sivo_QueueDataAt(ctx, tick, reader, kPortQueue, sample, 0, 2, 0), 0);
    ASSERT_EQ(Sivo_ClearDataQueueAt(ctx, tick, reader, kPortQueue), 0);
    ASSERT_EQ(Sivo_QueueDataAt(ctx, tick, reader, kPortQueue, sample, 5, 1, 0), 0);
    engine.Render(2);
    ExpectSteps({{0, -1}}) ;  // nothing yet
    engine.Render(2);
    ExpectSteps({{1, 5}, {0, -1}});
}

TEST_F(QueueSteps, ReaderLeavesAnEnvelopeBlockInsideTheEnvelope) {
    int32_t envelope = Sivo_CreateEnvelope(ctx, 3);
    ASSERT_GT(envelope, 0);
    Queue(1, 2, 0, envelope);
    char *first = static_cast<char *>(reinterpret_cast<Envelope *>(ThingOf(ctx, envelope))->dataBlock);
    EXPECT_EQ(SVLL_NextChannelFrame(ctx, port, 2), 2);
    EXPECT_EQ(port->currentFrame, first + 16) << "blocks of envelopes start at 16 bytes per frame";
}

struct QueueError {
    const char *what;
    int32_t unitKind;   /* 0 mono reader, 1 stereo reader, 2 EnvelopeLinear */
    uint32_t portID;
    int32_t dataKind;   /* 0 mono sample, 1 stereo sample, 2 envelope, 3 table, 4 stale, 5 the unit itself */
    uint32_t start;
    uint32_t count;
    int32_t expected;
};

const QueueError kQueueErrors[] = {
    {"whole object", 0, kPortQueue, 0, 0, 4, 0},
    {"zero frames", 0, kPortQueue, 0, 0, 0, SIVO_ERR_OUT_OF_RANGE},
    {"start at the end", 0, kPortQueue, 0, 4, 1, SIVO_ERR_OUT_OF_RANGE},
    {"past the end", 0, kPortQueue, 0, 2, 3, SIVO_ERR_OUT_OF_RANGE},
    {"count above the length", 0, kPortQueue, 0, 0, 5, SIVO_ERR_OUT_OF_RANGE},
    {"sum wraps 32 bits", 0, kPortQueue, 0, 1, 0xFFFFFFFFu, SIVO_ERR_OUT_OF_RANGE},
    {"huge start", 0, kPortQueue, 0, 0xFFFFFFFFu, 1, SIVO_ERR_OUT_OF_RANGE},
    {"stereo sample on a mono port", 0, kPortQueue, 1, 0, 1, SIVO_ERR_CHANNELS_MISMATCH},
    {"mono sample on a stereo port", 1, kPortQueue, 0, 0, 1, SIVO_ERR_CHANNELS_MISMATCH},
    {"stereo sample on a stereo port", 1, kPortQueue, 1, 0, 4, 0},
    {"envelope on a sample port", 0, kPortQueue, 2, 0, 4, 0},
    {"envelope on a stereo port", 1, kPortQueue, 2, 0, 4, 0},
    {"envelope on EnvelopeLinear", 2, kPortQueue, 2, 0, 4, 0},
    {"mono sample on EnvelopeLinear", 2, kPortQueue, 0, 0, 1, SIVO_ERR_INVALID_DATA_TYPE},
    {"stereo sample on EnvelopeLinear", 2, kPortQueue, 1, 0, 1, SIVO_ERR_CHANNELS_MISMATCH},
    {"table token", 0, kPortQueue, 3, 0, 1, SIVO_ERR_INVALID_TOKEN_TYPE},
    {"unit token as data", 0, kPortQueue, 5, 0, 1, SIVO_ERR_INVALID_TOKEN_TYPE},
    {"stale data token", 0, kPortQueue, 4, 0, 1, SIVO_ERR_INVALID_TOKEN},
    {"input port", 0, kPortAmplitude, 0, 0, 1, SIVO_ERR_INVALID_PORT_TYPE},
    {"unknown port", 0, 0x12345678u, 0, 0, 1, SIVO_ERR_NOT_FOUND},
};

TEST(Queues, QueueingChecksPortObjectAndRange) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    const int32_t units[3] = {engine.Create(kTypeSampleRead16F1), engine.Create(kTypeSampleRead16F2),
                              engine.Create(kTypeEnvelopeLinear)};
    int32_t stale = Sivo_CreateSample(ctx, 4, 1);
    ASSERT_EQ(Sivo_Delete(ctx, stale), 0);
    const int32_t data[6] = {Sivo_CreateSample(ctx, 4, 1), Sivo_CreateSample(ctx, 4, 2), Sivo_CreateEnvelope(ctx, 4),
                             Sivo_CreateTable(ctx, 4), stale, units[0]};
    for (const QueueError &c : kQueueErrors) {
        SCOPED_TRACE(c.what);
        int32_t pooled = DLL_CountNodes(&ctx->front.svf_FreeDataNodes);
        int32_t references = c.dataKind < 3 ? ThingReferences(ThingOf(ctx, data[c.dataKind])) : 0;
        int32_t result = Sivo_QueueData(ctx, units[c.unitKind], c.portID, data[c.dataKind], c.start, c.count, 0);
        EXPECT_EQ(result, c.expected);
        if (result < 0) {
            EXPECT_EQ(DLL_CountNodes(&ctx->front.svf_FreeDataNodes), pooled) << "no node taken";
            if (c.dataKind < 3) {
                EXPECT_EQ(ThingReferences(ThingOf(ctx, data[c.dataKind])), references) << "no reference taken";
            }
        }
    }
    EXPECT_EQ(Sivo_QueueData(ctx, data[0], kPortQueue, data[0], 0, 1, 0), SIVO_ERR_INVALID_TOKEN_TYPE);
    EXPECT_EQ(Sivo_QueueData(nullptr, units[0], kPortQueue, data[0], 0, 1, 0), SIVO_ERR_INVALID_CONTEXT);
    EXPECT_EQ(Sivo_ClearDataQueue(ctx, units[0], kPortAmplitude), SIVO_ERR_INVALID_PORT_TYPE);
    EXPECT_EQ(Sivo_ClearDataQueue(ctx, -5, kPortQueue), SIVO_ERR_INVALID_TOKEN);
    EXPECT_EQ(Sivo_ClearDataQueueAt(nullptr, 0, units[0], kPortQueue), SIVO_ERR_INVALID_CONTEXT);
}

// A command the bridge refuses gives back both nodes and every reference.
TEST_F(QueueSteps, RefusedSendGivesNodesAndReferencesBack) {
    Queue(0, 1, 0);  // fills both pools with a returned node each
    ExpectSteps({{1, 0}, {0, -1}});
    Flush();
    Thing *unitRecord = ThingOf(ctx, reader);
    int32_t unitReferences = ThingReferences(unitRecord);
    int32_t sampleReferences = ThingReferences(ThingOf(ctx, sample));
    int32_t dataNodes = DLL_CountNodes(&ctx->front.svf_FreeDataNodes);
    int32_t eventNodes = DLL_CountNodes(&ctx->front.svf_FreeEventNodes);
    void *storage = ctx->commandFifo.data;
    ctx->commandFifo.data = nullptr;  // a FIFO without storage accepts nothing
    EXPECT_EQ(Sivo_QueueData(ctx, reader, kPortQueue, sample, 0, 2, 0), SIVO_ERR_FIFO_FULL);
    EXPECT_EQ(Sivo_ClearDataQueue(ctx, reader, kPortQueue), SIVO_ERR_FIFO_FULL);
    ctx->commandFifo.data = storage;
    EXPECT_EQ(ThingReferences(unitRecord), unitReferences);
    EXPECT_EQ(ThingReferences(ThingOf(ctx, sample)), sampleReferences);
    EXPECT_EQ(DLL_CountNodes(&ctx->front.svf_FreeDataNodes), std::max(dataNodes, 1));
    EXPECT_EQ(DLL_CountNodes(&ctx->front.svf_FreeEventNodes), std::max(eventNodes, 1));
    ExpectSteps({{0, -1}}) ;
}

// A sample deleted while it waits and while it plays stays readable until the
// port lets it go, then it is freed.
TEST_F(QueueSteps, DeletedSampleLivesUntilThePortLetsGo) {
    Queue(0, 2, 0);
    Queue(3, 2, 0);
    ASSERT_EQ(Sivo_Delete(ctx, sample), 0);
    Flush();
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 3) << "queued data outlives its token";
    ExpectSteps({{2, 0}, {0, 1}, {2, 3}});
    EXPECT_EQ(data[3], 3) << "the data is still readable";
    Flush();
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 3) << "the port still plays it";
    ExpectSteps({{0, 4}, {0, -1}});
    Flush();
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 2) << "freed once the port let go";
}

// Deleting the unit hands its waiting blocks back on the front and drops
// every reference they and the port held.
TEST_F(QueueSteps, FreedUnitReleasesItsQueue) {
    Queue(0, 2, kQueueRepeat);
    Queue(2, 2, 0);
    EXPECT_EQ(Next().frame, 0);
    ASSERT_EQ(Sivo_Delete(ctx, sample), 0);
    ASSERT_EQ(Sivo_Delete(ctx, reader), 0);
    Flush();
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 1) << "only the spare unit is left";
}

}  // namespace

namespace {

// Every order of queueing (with repeat and replace), clearing, and deleting
// the data and the unit, on a running reader: every result is 0 or the stale
// token's -98, every object is freed once the last hold goes, and termination
// returns every block.
TEST(Queues, QueueClearAndDeleteInEveryOrderFreeEverything) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int32_t spare = engine.Create(kTypeAdd);
    std::vector<int32_t> order = {0, 1, 2, 3, 4, 5};
    int32_t permutations = 0;
    do {
        int32_t reader = engine.Create(kTypeSampleRead16V1);
        int32_t a = Sivo_CreateSample(ctx, 5, 1);
        int32_t b = Sivo_CreateSample(ctx, 3, 1);
        engine.Set(reader, kPortRate, 44100.0 * 1.5);
        engine.Start(reader);
        bool aDeleted = false;
        bool bDeleted = false;
        bool unitDeleted = false;
        for (int32_t op : order) {
            int32_t result = 0;
            switch (op) {
                case 0:
                    result = Sivo_QueueData(ctx, reader, kPortQueue, a, 1, 4, QUEUE_REPEAT | QUEUE_DROP_IF_FOLLOWED);
                    break;
                case 1:
                    result = Sivo_QueueData(ctx, reader, kPortQueue, b, 0, 3, QUEUE_AUTO_STOP);
                    break;
                case 2:
                    result = Sivo_ClearDataQueue(ctx, reader, kPortQueue);
                    break;
                case 3:
                    result = Sivo_Delete(ctx, a);
                    aDeleted = true;
                    break;
                case 4:
                    result = Sivo_Delete(ctx, reader);
                    unitDeleted = true;
                    break;
                default:
                    result = Sivo_Delete(ctx, b);
                    bDeleted = true;
                    break;
            }
            ASSERT_TRUE(result == 0 || result == SIVO_ERR_INVALID_TOKEN) << result;
            engine.Render(op % 2 + 1);
        }
        ASSERT_TRUE(aDeleted && bDeleted && unitDeleted);
        ASSERT_EQ(Sivo_SetPort(ctx, spare, kPortOperandA, 0, 0.0), 0);
        engine.Render(1);
        ASSERT_EQ(Sivo_CheckEngineErrors(ctx), 0);
        ASSERT_EQ(Sivo_GetObjectCount(ctx), 1) << "permutation " << permutations;
        permutations++;
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(permutations, 720);
    EXPECT_EQ(engine.Shutdown(), 0);
}

// Data and units left queued and playing at termination are all freed.
TEST(Queues, TerminationFreesQueuedAndPlayingData) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int32_t reader = engine.Create(kTypeSampleRead16F2);
    int32_t env = engine.Create(kTypeEnvelopeLinear);
    int32_t sample = Sivo_CreateSample(ctx, 100, 2);
    int32_t envelope = Sivo_CreateEnvelope(ctx, 4);
    ASSERT_EQ(Sivo_QueueData(ctx, reader, kPortQueue, sample, 0, 100, QUEUE_REPEAT), 0);
    ASSERT_EQ(Sivo_QueueData(ctx, reader, kPortQueue, sample, 10, 10, 0), 0);
    ASSERT_EQ(Sivo_QueueData(ctx, env, kPortQueue, envelope, 0, 4, QUEUE_REPEAT), 0);
    engine.Start(reader);
    engine.Start(env);
    engine.Render(1);
    ASSERT_EQ(Sivo_QueueDataAt(ctx, Sivo_GetTickCount(ctx) + 100, reader, kPortQueue, sample, 0, 1, 0), 0);
    ASSERT_EQ(Sivo_Delete(ctx, sample), 0);
    EXPECT_EQ(engine.Shutdown(), 0);
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 0);
}

}  // namespace

namespace {

// One thread renders while another queues, clears, rebinds, rewrites and
// deletes: every locked call either works or finds the lock taken (-80), the
// frame counter is read without the lock, and termination returns every block.
TEST(Queues, ClientCallsWhileAnotherThreadRenders) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int32_t reader = engine.Create(kTypeSampleRead16V2);
    int32_t lookup = engine.Create(kTypeTableLookup);
    int32_t sample = Sivo_CreateSample(ctx, 256, 2);
    ASSERT_EQ(Sivo_QueueData(ctx, reader, kPortQueue, sample, 0, 256, QUEUE_REPEAT), 0);
    engine.Start(reader);
    engine.Start(lookup);
    std::atomic<bool> done{false};
    std::thread renderer([&] {
        std::vector<float> output(2 * 64);
        while (!done.load()) {
            int32_t result = Sivo_RenderTicks(ctx, 1, nullptr, output.data());
            EXPECT_TRUE(result == 0 || result == SIVO_ERR_HOST_MUTEX) << result;
        }
    });
    auto tolerated = [](int32_t result) { return result >= 0 || result == SIVO_ERR_HOST_MUTEX; };
    std::vector<int16_t> frames(512, 1000);
    for (int32_t i = 0; i < 2000; i++) {
        int32_t table = Sivo_CreateTable(ctx, 1 + i % 7);
        EXPECT_TRUE(tolerated(table));
        EXPECT_TRUE(tolerated(Sivo_UseTable(ctx, lookup, kPortTable, 0, table > 0 ? table : 0)));
        EXPECT_TRUE(tolerated(Sivo_Delete(ctx, table)) || table < 0);
        EXPECT_TRUE(tolerated(Sivo_QueueData(ctx, reader, kPortQueue, sample, i % 200, 50, QUEUE_DROP_IF_FOLLOWED)));
        EXPECT_TRUE(tolerated(Sivo_WriteSample(ctx, sample, 0, frames.data(), 256)));
        if (i % 50 == 0) {
            EXPECT_TRUE(tolerated(Sivo_ClearDataQueue(ctx, reader, kPortQueue)));
        }
        EXPECT_GE(Sivo_GetPortFrames(ctx, reader, kPortQueue, 0), 0);
    }
    done.store(true);
    renderer.join();
    EXPECT_EQ(engine.Shutdown(), 0);
}

}  // namespace
