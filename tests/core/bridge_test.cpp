// The front/back bridge: a full command ring drained on the calling thread
// when no audio thread runs, errors the back posts (reported once, before
// anything else of the next call), unknown return codes, the empty drain, and
// two client threads sharing one context through the host lock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/bridge.h"
#include "core/context.h"
#include "core/events.h"
#include "core/host.h"
#include "support/engine_fixture.h"
#include "units/port_ids.h"
#include "units/unit_types.h"

namespace {

// The live-block count of the front's allocator: a free lowers it and an allocation raises it.
int32_t Allocations(SivoContext *ctx) {
    return ctx->front.svf_AllocationCount.load();
}

int32_t CommandsWaiting(SivoContext *ctx) {
    const AFIFO &fifo = ctx->commandFifo;
    // The indices run modulo twice the capacity, so a full ring and an empty ring differ. Masking
    // with 2 * capacity - 1 takes the difference in that range when the capacity is a power of
    // two, e.g. a write index of 1030 and a read index of 6 give 1024 waiting.
    return static_cast<int32_t>((fifo.writeIndex.load() - fifo.readIndex.load()) & (2u * fifo.capacity - 1u));
}

int32_t EventsScheduled(SivoContext *ctx) {
    int32_t count = 0;
    // Each executed set-port command leaves one event in a bucket, so the total counts the
    // commands already drained.
    for (DLL_Node &bucket : ctx->events.buckets) {
        count += DLL_CountNodes(&bucket);
    }
    return count;
}

// Sends a raw command the way an API call does, under the host lock.
int32_t SendLocked(SivoContext *ctx, int32_t code, void *object) {
    // The lock is taken and released around the raw send, as an API call does; the send's result
    // is returned after the release.
    EXPECT_EQ(SVHost_ForbidPeers(ctx), 0);
    int32_t result = SivoS_SendToBack(ctx, code, object);
    EXPECT_EQ(SVHost_PermitPeers(ctx), 0);
    return result;
}

TEST(Bridge, FullRingIsDrainedOnTheCallingThreadWithoutAnAudioThread) {
    struct Case {
        int32_t commands;
        int32_t waiting;  // left in the ring afterwards
    };
    // With 1024 commands the ring is full but not drained. The 1025th finds it full and drains
    // 1024, leaving 1; 2049 drains twice, leaving 1; 3000 leaves 3000 - 2048 = 952.
    const Case cases[] = {{1024, 1024}, {1025, 1}, {2049, 1}, {3000, 952}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.commands);
        TestEngine engine;
        SivoContext *ctx = engine.ctx();
        int32_t unit = engine.Create(kTypeSineOscillator);
        // With no stream there is no audio thread, so only the calling thread can empty a full
        // ring.
        ASSERT_EQ(Sivo_Stop(ctx), 0);
        ASSERT_EQ(ctx->stream, nullptr);
        for (int32_t i = 0; i < c.commands; i++) {
            ASSERT_EQ(Sivo_SetPort(ctx, unit, kPortFrequency, 0, i), 0) << "command " << i + 1;
        }
        EXPECT_EQ(CommandsWaiting(ctx), c.waiting);
        EXPECT_EQ(EventsScheduled(ctx), c.commands - c.waiting) << "the drained commands were executed in order";
        // The low twelve bits of the token pick the slot. The record holds one reference of its
        // own plus one for each command sent, so 1024 commands give 1025.
        EXPECT_EQ(ThingReferences(SivoF_ThingInSlot(ctx, unit & 0xFFF)), c.commands + 1);
        EXPECT_EQ(engine.Shutdown(), 0) << "every command and event was honoured at termination";
    }
}

TEST(Bridge, UnknownCommandIsReportedByTheNextCallOnly) {
    struct Case {
        const char *what;
        std::function<int32_t(SivoContext *, int32_t unit)> call;
        int32_t normal;  // what the call gives when nothing is posted
    };
    const Case cases[] = {
        {"set port", [](SivoContext *c, int32_t u) { return Sivo_SetPort(c, u, kPortFrequency, 0, 5.0); }, 0},
        {"start", [](SivoContext *c, int32_t u) { return Sivo_StartUnit(c, u); }, 0},
        {"delete", [](SivoContext *c, int32_t u) { return Sivo_Delete(c, u); }, 0},
        {"check errors", [](SivoContext *c, int32_t) { return Sivo_CheckEngineErrors(c); }, 0},
        {"bad token", [](SivoContext *c, int32_t u) { return Sivo_StartUnit(c, u + 0x100); },
         SIVO_ERR_INVALID_TOKEN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestEngine engine;
        SivoContext *ctx = engine.ctx();
        int32_t unit = engine.Create(kTypeSineOscillator);
        Thing *record = SivoF_ThingInSlot(ctx, unit & 0xFFF);
        // 77 is no command the back knows. After one rendered tick the back has consumed it and
        // posted the F2B error.
        ASSERT_EQ(SendLocked(ctx, 77, nullptr), 0);
        engine.Render(1);
        EXPECT_EQ(ctx->engineError.load(), SIVO_ERR_F2B_FIFO);
        EXPECT_EQ(CommandsWaiting(ctx), 0) << "the unknown entry is consumed";

        // Every case, the bad token included, gets the posted error before it does any work of its
        // own.
        EXPECT_EQ(c.call(ctx, unit), SIVO_ERR_F2B_FIFO);
        EXPECT_EQ(CommandsWaiting(ctx), 0) << "the failed call sent nothing";
        // Still only the record's own reference, because nothing was queued.
        EXPECT_EQ(ThingReferences(record), 1);
        EXPECT_EQ(SivoF_ThingInSlot(ctx, unit & 0xFFF), record) << "the failed call did nothing";
        EXPECT_EQ(*ctx->hostLock, 0) << "the failed call let go of the lock";

        // The posted error is cleared once it has been reported, so a repeat of the call gives its
        // normal result.
        EXPECT_EQ(c.call(ctx, unit), c.normal) << "reported once only";
    }
}

TEST(Bridge, PostedErrorComesBeforeEverythingElseOfTheNextCall) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int32_t doomed = engine.Create(kTypeSineOscillator);
    int32_t other = engine.Create(kTypeSineOscillator);
    ASSERT_EQ(Sivo_Delete(ctx, doomed), 0);
    ASSERT_EQ(Sivo_SetPort(ctx, other, kPortFrequency, 0, 2.0), 0);
    // The queue is now a record return, an event, then the unknown code -5, in the order the back
    // will meet them.
    ASSERT_EQ(SendLocked(ctx, -5, nullptr), 0);
    // The back hands the record back, posts the error, then returns the event node.
    engine.Render(1);
    // Both units are still counted, because the deleted record has not been drained from the
    // return list yet.
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 2);

    const int32_t bogus = other + 0x300;  // an empty slot: -98 on its own
    // The posted error is reported before the token is even checked, and nothing is drained in
    // that call.
    EXPECT_EQ(Sivo_StartUnit(ctx, bogus), SIVO_ERR_F2B_FIFO) << "before the token check";
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 2) << "nothing else was drained in that call";
    EXPECT_EQ(Sivo_StartUnit(ctx, bogus), SIVO_ERR_INVALID_TOKEN);
    // The second call drains the deleted record before it refuses the token.
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 1) << "the next call drained the record";
}

TEST(Bridge, EmptyReturnListDrainsToNothing) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    DLL_Node *resident = ctx->returnList.head;
    ASSERT_EQ(resident, ctx->returnList.tail);
    int32_t allocations = Allocations(ctx);
    ASSERT_EQ(SVHost_ForbidPeers(ctx), 0);
    // With only the resident node on the list, each drain finds nothing to hand out and returns 0.
    EXPECT_EQ(SivoF_ProcessCommandsFromBack(ctx), 0);
    EXPECT_EQ(SivoF_ProcessCommandsFromBack(ctx), 0);
    ASSERT_EQ(SVHost_PermitPeers(ctx), 0);
    EXPECT_EQ(Allocations(ctx), allocations) << "the resident node is not freed";
    EXPECT_EQ(ctx->returnList.head, resident);
    EXPECT_EQ(ctx->returnList.tail, resident);
}

TEST(Bridge, UnknownReturnCodeStopsTheDrainWithMinus69) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int32_t unit = engine.Create(kTypeSineOscillator);
    int32_t allocations = Allocations(ctx);
    auto *bad = static_cast<DLL_Node *>(SivoF_AllocateMemory(ctx, 32, "test"));
    auto *data = static_cast<DLL_Node *>(SivoF_AllocateMemory(ctx, 32, "test"));
    auto *last = static_cast<DLL_Node *>(SivoF_AllocateMemory(ctx, 32, "test"));
    // Played as the back would: resident block, unknown code, data node, block.
    SivoS_SendToFront(ctx, bad, 9);
    SivoS_SendToFront(ctx, data, kReturnDataNode);
    SivoS_SendToFront(ctx, last, kReturnBlock);

    EXPECT_EQ(Sivo_SetPort(ctx, unit, kPortFrequency, 0, 3.0), SIVO_ERR_B2F_FIFO);
    EXPECT_EQ(CommandsWaiting(ctx), 0) << "the call stopped at the drain";
    // Three blocks were allocated and one, the resident, was freed: allocations + 2.
    EXPECT_EQ(Allocations(ctx), allocations + 2) << "the resident block went before the bad node";
    EXPECT_TRUE(DLL_IsEmpty(&ctx->front.svf_FreeDataNodes)) << "the drain stopped at the bad node";

    // The second call drains the data node onto the free data nodes list; last stays behind as the
    // resident tail.
    EXPECT_EQ(Sivo_SetPort(ctx, unit, kPortFrequency, 0, 3.0), 0) << "the rest drains normally";
    EXPECT_EQ(DLL_CountNodes(&ctx->front.svf_FreeDataNodes), 1);
    EXPECT_EQ(ctx->returnList.tail, last);
    // bad left the list without being processed, so the test frees it itself.
    SivoF_FreeMemory(ctx, bad);  // the unprocessed node is the caller's to deal with
}

// A unit type that counts how often its records are freed, and whose
// termination function can be made to fail.
constexpr uint32_t kTypeCounted = 0x7E570020;
int32_t gCountedFrees = 0;
int32_t gCountedTermResult = 0;

// Counts each termination and returns whatever result the test has set.
int32_t CountedTerm(SivoContext *, Unit *) {
    gCountedFrees++;
    return gCountedTermResult;
}
void CountedRun(SivoContext *, Unit *) {}

// The first field is the link that InstallCounted sets, the second the type code; CountedTerm and
// CountedRun serve as the termination and run functions.
UnitInfo gCountedInfo{nullptr, kTypeCounted, sizeof(Unit), 0, nullptr, nullptr, CountedTerm, CountedRun, nullptr, 0, kSharesNothing, 0};

// Pushes the type onto the front of the context's type list and resets the counters. It has to run
// before any unit of kTypeCounted is created on that context.
void InstallCounted(SivoContext *ctx, int32_t termResult) {
    gCountedInfo.link = ctx->unitTypes;
    ctx->unitTypes = &gCountedInfo;
    gCountedFrees = 0;
    gCountedTermResult = termResult;
}

TEST(Bridge, FailingTerminationIsReportedByTheDrainOnce) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    InstallCounted(ctx, SIVO_ERR_NOT_SUPPORTED);
    int32_t doomed = engine.Create(kTypeCounted);
    int32_t other = engine.Create(kTypeSineOscillator);
    ASSERT_EQ(Sivo_Delete(ctx, doomed), 0);
    ASSERT_EQ(Sivo_SetPort(ctx, other, kPortFrequency, 0, 2.0), 0);
    // The back returns the deleted record first and the set-port event behind it.
    engine.Render(1);  // the record comes back, then the event node behind it

    // The drain at the start of the call meets the failing termination and reports its result, so
    // the set-port command is never sent.
    EXPECT_EQ(Sivo_SetPort(ctx, other, kPortFrequency, 0, 3.0), SIVO_ERR_NOT_SUPPORTED);
    EXPECT_EQ(gCountedFrees, 1);
    // Termination ran once and the record is freed anyway, leaving only other counted.
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 1) << "the record is freed all the same";
    EXPECT_EQ(CommandsWaiting(ctx), 0) << "the call stopped at the drain";
    EXPECT_EQ(Sivo_SetPort(ctx, other, kPortFrequency, 0, 3.0), 0);
}

TEST(Bridge, PostedErrorDoesNotKeepDeleteContextFromTearingDown) {
    struct Case {
        const char *what;
        int32_t termResult;
        bool postError;
    };
    const Case cases[] = {
        {"error posted by the back", 0, true},
        {"failing termination on the return list", SIVO_ERR_NOT_SUPPORTED, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SivoContext *ctx = Sivo_CreateContext();
        ASSERT_EQ(Sivo_Initialize(ctx), 0);
        ASSERT_EQ(Sivo_StartDevices(ctx, SIVO_FLAG_NO_DEVICE, 44100.0, -1, 0, -1, 2), 0);
        InstallCounted(ctx, c.termResult);
        int32_t units[3];
        for (int32_t &unit : units) {
            unit = Sivo_CreateUnit(ctx, kTypeCounted, 0, 0);
            ASSERT_GT(unit, 0);
        }
        ASSERT_EQ(Sivo_Delete(ctx, units[0]), 0);
        // Starting a unit puts a return behind the deleted record, so deletion of the context
        // meets both.
        ASSERT_EQ(Sivo_StartUnit(ctx, units[1]), 0);  // a return behind the deleted record
        if (c.postError) {
            ASSERT_EQ(SendLocked(ctx, 77, nullptr), 0);
        }
        ASSERT_EQ(Sivo_RenderTicks(ctx, 1, nullptr, nullptr), 0);
        gCountedTermResult = c.termResult;
        Sivo_DeleteContext(ctx);
        // One free for the deleted unit and two for the live units torn down with the context,
        // whether an error was posted or a termination fails.
        EXPECT_EQ(gCountedFrees, 3) << "every unit was freed before the context went";
    }
}

// Two client threads share one context. Every call either does its work or is
// refused with -80 because the other thread holds the lock; the refused call
// is retried. Nothing may be lost or freed twice.
TEST(Bridge, TwoClientThreadsShareOneContextThroughTheLock) {
    // Each thread runs at least kMinRounds rounds and goes on until it has
    // been refused a few times, so the two really do overlap.
    constexpr int32_t kMinRounds = 300;
    // kMaxRounds caps a thread that would never be refused.
    constexpr int32_t kMaxRounds = 20000;
    constexpr int32_t kMinRefusals = 50;
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    std::mutex failuresMutex;
    std::vector<std::string> failures;
    std::atomic<int32_t> refused[2] = {0, 0};
    // Neither thread begins its rounds until both have arrived, so the two overlap from the start.
    std::latch go(2);

    auto client = [&](int32_t id) {
        std::vector<float> output(2 * 2 * 64);  // two ticks of two channels
        // Runs a call until the lock lets it through; any result but the
        // expected one or -80 is a failure.
        auto call = [&](const char *what, int32_t expected, const std::function<int32_t()> &fn) {
            // The retry cap turns a lock that is never granted into a failure instead of a hang.
            for (int32_t attempt = 0; attempt < 1000000; attempt++) {
                int32_t result = fn();
                if (result == SIVO_ERR_HOST_MUTEX) {
                    refused[id]++;
                    std::this_thread::yield();
                    continue;
                }
                if (result != expected) {
                    std::lock_guard<std::mutex> guard(failuresMutex);
                    failures.push_back(std::string(what) + " gave " + std::to_string(result));
                }
                return;
            }
            std::lock_guard<std::mutex> guard(failuresMutex);
            failures.push_back(std::string(what) + " never got the lock");
        };
        go.arrive_and_wait();
        // A thread stops after kMaxRounds, or once it has run kMinRounds and been refused
        // kMinRefusals times.
        for (int32_t round = 0; round < kMaxRounds && (round < kMinRounds || refused[id] < kMinRefusals);
             round++) {
            int32_t osc = Sivo_CreateUnit(ctx, kTypeSineOscillator, 0, 0);
            int32_t out = Sivo_CreateUnit(ctx, kTypeChannelOut, 0, id);
            if (osc <= 0 || out <= 0) {
                std::lock_guard<std::mutex> guard(failuresMutex);
                failures.push_back("creation gave " + std::to_string(osc) + ", " + std::to_string(out));
                return;
            }
            call("connect", 0, [&] { return Sivo_ConnectUnits(ctx, osc, kPortOutput, 0, out, kPortInput, 0); });
            call("set", 0, [&] { return Sivo_SetPort(ctx, osc, kPortFrequency, 0, 100.0 + round); });
            call("priority", 0, [&] { return Sivo_SetPriority(ctx, out, 0); });
            call("start osc", 0, [&] { return Sivo_StartUnit(ctx, osc); });
            call("start out", 0, [&] { return Sivo_StartUnit(ctx, out); });
            call("render", 0, [&] { return Sivo_RenderTicks(ctx, 1, nullptr, output.data()); });
            double value = 0.0;
            call("read", 0, [&] { return Sivo_ReadPort(ctx, osc, kPortFrequency, 0, &value); });
            // A stop is scheduled three ticks ahead, and both units are deleted within the same
            // round.
            call("stop later", 0, [&] { return Sivo_StopUnitAt(ctx, Sivo_GetTickCount(ctx) + 3, osc); });
            // Even rounds delete out and then osc. Odd rounds delete osc, render two more ticks,
            // and only then delete out.
            if (round % 2 == 0) {
                call("delete out", 0, [&] { return Sivo_Delete(ctx, out); });
                call("delete osc", 0, [&] { return Sivo_Delete(ctx, osc); });
            } else {
                call("delete osc", 0, [&] { return Sivo_Delete(ctx, osc); });
                call("render", 0, [&] { return Sivo_RenderTicks(ctx, 2, nullptr, output.data()); });
                call("delete out", 0, [&] { return Sivo_Delete(ctx, out); });
            }
            call("check", 0, [&] { return Sivo_CheckEngineErrors(ctx); });
        }
    };
    std::thread first(client, 0);
    std::thread second(client, 1);
    first.join();
    second.join();

    // Worker threads collect failures under the mutex, and they are reported here after both
    // threads have joined.
    for (const std::string &failure : failures) {
        ADD_FAILURE() << failure;
    }
    // At least one refusal shows that the threads really contended for the lock.
    EXPECT_GT(refused[0] + refused[1], 0) << "the threads never met at the lock";
    RecordProperty("refused", refused[0] + refused[1]);
    // A clean shutdown shows that every block came back once, with nothing lost or freed twice
    // across the two threads.
    EXPECT_EQ(engine.Shutdown(), 0) << "every block came back exactly once";
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 0);
}

}  // namespace
