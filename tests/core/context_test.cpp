// Tokens, the object table, the counting allocator and the two-sided
// reference count: check values that change on every reuse of a slot, tokens
// refused after a delete or from another context, a full table, the wrong
// kind, and things that stay alive (and counted) until the back has given
// back every reference and a later drain has freed them.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "core/bridge.h"
#include "core/context.h"
#include "support/engine_fixture.h"
#include "units/port_ids.h"
#include "units/unit_types.h"

namespace {

int32_t SlotOf(int32_t token) {
    return token & 0xFFF;
}
int32_t CheckOf(int32_t token) {
    return (token >> 16) & 0xFF;
}
int32_t Allocations(SivoContext *ctx) {
    return ctx->front.svf_AllocationCount.load();
}
// Validation result only; the out value must be null on every error.
int32_t Validate(SivoContext *ctx, int32_t token) {
    Thing *thing = reinterpret_cast<Thing *>(uintptr_t{0x1234});
    int32_t result = SivoF_ValidateToken(ctx, token, &thing);
    if (result < 0) {
        EXPECT_EQ(thing, nullptr) << "the out value on error " << result;
    } else {
        EXPECT_EQ(thing, SivoF_ThingInSlot(ctx, SlotOf(token)));
    }
    return result;
}

TEST(Tokens, CheckValueOfAReusedSlotRunsOneTo255ThenWrapsToOne) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int32_t previous = 0;
    for (int32_t i = 0; i < 300; i++) {
        SCOPED_TRACE(i);
        int32_t token = engine.Create(kTypeSineOscillator);
        ASSERT_GT(token, 0);
        EXPECT_EQ(SlotOf(token), 0) << "the lowest free slot is reused";
        EXPECT_EQ(CheckOf(token), i % 255 + 1);
        EXPECT_EQ(token & 0xF000, 0);
        EXPECT_EQ((token >> 24) & 0x7F, ctx->contextID & 0x7F);
        EXPECT_NE(token, previous);
        EXPECT_EQ(ctx->front.svf_ThingChecks[0], CheckOf(token));
        EXPECT_EQ(Validate(ctx, token), 0);
        ASSERT_EQ(Sivo_Delete(ctx, token), 0);
        EXPECT_EQ(Validate(ctx, token), SIVO_ERR_INVALID_TOKEN);
        previous = token;
        if (i % 50 == 0) {
            engine.Render(1);  // let the back give the deleted records back
        }
    }
}

TEST(Tokens, DeletedTokenIsRefusedWhileItsRecordStillLives) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int32_t unit = engine.Create(kTypeSineOscillator);
    Thing *record = SivoF_ThingInSlot(ctx, SlotOf(unit));
    // A start far in the future keeps the record alive after the delete.
    ASSERT_EQ(Sivo_StartUnitAt(ctx, 1000000, unit), 0);
    ASSERT_EQ(Sivo_Delete(ctx, unit), 0);
    engine.Render(2);
    ASSERT_EQ(Sivo_CheckEngineErrors(ctx), 0);
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 1) << "the record lives on";
    EXPECT_EQ(record->svt_Token, 0);
    EXPECT_EQ(ThingReleases(record), 1) << "the delete's release reached the back";

    EXPECT_EQ(Validate(ctx, unit), SIVO_ERR_INVALID_TOKEN);
    EXPECT_EQ(Sivo_StartUnit(ctx, unit), SIVO_ERR_INVALID_TOKEN);
    EXPECT_EQ(Sivo_SetPort(ctx, unit, kPortFrequency, 0, 1.0), SIVO_ERR_INVALID_TOKEN);
    EXPECT_EQ(Sivo_Delete(ctx, unit), SIVO_ERR_INVALID_TOKEN) << "a second delete must not release again";
    EXPECT_EQ(ThingReferences(record), 2);

    // The slot is free at once; its next occupant gets the next check value.
    int32_t next = engine.Create(kTypeSineOscillator);
    EXPECT_EQ(SlotOf(next), SlotOf(unit));
    EXPECT_EQ(CheckOf(next), CheckOf(unit) + 1);
    EXPECT_EQ(Validate(ctx, next), 0);
    EXPECT_EQ(Validate(ctx, unit), SIVO_ERR_INVALID_TOKEN) << "the old token does not name the new thing";
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 2);
}

TEST(Tokens, ForeignTokenIsRefusedByIdentityOnlyWhenSlotAndCheckMatch) {
    TestEngine first;
    TestEngine second;
    SivoContext *a = first.ctx();
    SivoContext *b = second.ctx();
    if ((a->contextID & 0x7F) == (b->contextID & 0x7F)) {
        b->contextID = a->contextID + 1;
    }
    // In the first context: slot 0 with check 1, slot 1 with check 2, slot 2 empty.
    int32_t a0 = first.Create(kTypeSineOscillator);
    ASSERT_EQ(Sivo_Delete(a, first.Create(kTypeSineOscillator)), 0);
    int32_t a1 = first.Create(kTypeSineOscillator);
    ASSERT_EQ(CheckOf(a0), 1);
    ASSERT_EQ(SlotOf(a1), 1);
    ASSERT_EQ(CheckOf(a1), 2);
    // In the second: slots 0 to 2, all with check 1.
    int32_t b0 = second.Create(kTypeSineOscillator);
    int32_t b1 = second.Create(kTypeSineOscillator);
    int32_t b2 = second.Create(kTypeSineOscillator);

    struct Case {
        const char *what;
        int32_t token;
        int32_t result;
    };
    const Case cases[] = {
        {"slot and check match a live thing", b0, SIVO_ERR_FOREIGN_OBJECT},
        {"check differs", b1, SIVO_ERR_INVALID_TOKEN},
        {"slot empty", b2, SIVO_ERR_INVALID_TOKEN},
        {"own token", a0, 0},
        {"zero", 0, SIVO_ERR_INVALID_TOKEN},
        {"negative", -a0, SIVO_ERR_INVALID_TOKEN},
        {"own slot with check zero", a0 & ~0x00FF0000, SIVO_ERR_INVALID_TOKEN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Validate(a, c.token), c.result);
        EXPECT_EQ(Sivo_StartUnit(a, c.token), c.result) << "the public calls refuse it alike";
    }
    EXPECT_EQ(Validate(b, b0), 0) << "each token is good in its own context";
}

TEST(ObjectTable, ACreationTakesTheLowestFreeSlotWhateverTheOrderOfDeletions) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    std::vector<int32_t> tokens;
    for (int32_t i = 0; i < 12; i++) {
        tokens.push_back(engine.Create(kTypeChannelOut));
        ASSERT_EQ(SlotOf(tokens.back()), i);
    }
    for (int32_t slot : {9, 3, 7}) {
        ASSERT_EQ(Sivo_Delete(ctx, tokens[static_cast<size_t>(slot)]), 0);
    }
    for (int32_t expected : {3, 7, 9, 12, 13}) {
        EXPECT_EQ(SlotOf(engine.Create(kTypeChannelOut)), expected);
    }
    // A refused creation leaves the lowest free slot to the next one.
    ASSERT_EQ(Sivo_Delete(ctx, tokens[5]), 0);
    EXPECT_LT(Sivo_CreateUnit(ctx, 0x7FFFFFF0u, 0, 0), 0);
    EXPECT_EQ(SlotOf(engine.Create(kTypeChannelOut)), 5);
    // Termination empties the table: the search starts at slot 0 again.
    EXPECT_EQ(engine.Shutdown(), 0);
    ASSERT_EQ(Sivo_Initialize(ctx), 0);
    int32_t first = Sivo_CreateUnit(ctx, kTypeChannelOut, 0, 0);
    EXPECT_EQ(SlotOf(first), 0);
    EXPECT_EQ(Sivo_Terminate(ctx), 0);
}

TEST(ObjectTable, FullTableRefusesTheNextThingAndAllocatesNothing) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    std::vector<int32_t> tokens;
    for (int32_t i = 0; i < kMaxThings; i++) {
        int32_t token = Sivo_CreateUnit(ctx, kTypeChannelOut, 0, 0);
        ASSERT_GT(token, 0) << "creation " << i;
        ASSERT_EQ(SlotOf(token), i);
        tokens.push_back(token);
    }
    EXPECT_EQ(Sivo_GetObjectCount(ctx), kMaxThings);
    int32_t allocations = Allocations(ctx);
    EXPECT_EQ(Sivo_CreateUnit(ctx, kTypeChannelOut, 0, 0), SIVO_ERR_TOO_MANY_TOKENS);
    EXPECT_EQ(SivoF_CreateThing(ctx, sizeof(DataThing), kThingSample), SIVO_ERR_TOO_MANY_TOKENS);
    EXPECT_EQ(Sivo_GetObjectCount(ctx), kMaxThings);
    EXPECT_EQ(Allocations(ctx), allocations) << "a refused creation allocates nothing";

    // Deleting one frees its slot for the next creation, which is the lowest free one.
    ASSERT_EQ(Sivo_Delete(ctx, tokens[100]), 0);
    int32_t again = Sivo_CreateUnit(ctx, kTypeChannelOut, 0, 0);
    EXPECT_EQ(SlotOf(again), 100);
    EXPECT_EQ(CheckOf(again), 2);
    EXPECT_EQ(Sivo_GetObjectCount(ctx), kMaxThings + 1) << "the deleted record is counted until freed";
    EXPECT_EQ(Sivo_CreateUnit(ctx, kTypeChannelOut, 0, 0), SIVO_ERR_TOO_MANY_TOKENS);

    // Termination deletes 4096 things, more than the command ring holds at once.
    EXPECT_EQ(engine.Shutdown(), 0);
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 0);
}

TEST(ObjectTable, WrongKindIsRefusedWithTheThingAtHand) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int32_t unit = engine.Create(kTypeSineOscillator);
    int32_t sample = SivoF_CreateThing(ctx, sizeof(DataThing), kThingSample);
    ASSERT_GT(sample, 0);
    DataThing *record = reinterpret_cast<DataThing *>(SivoF_ThingInSlot(ctx, SlotOf(sample)));
    EXPECT_EQ(ThingReferences(&record->header), 1);
    EXPECT_EQ(ThingReleases(&record->header), 0);
    EXPECT_EQ(record->header.svt_Type, kThingSample);
    EXPECT_TRUE(record->header.svt_Node.next == &record->header.svt_Node) << "a new thing is self-linked";

    Thing *found = nullptr;
    EXPECT_EQ(SivoF_ValidateThing(ctx, sample, kThingUnit, &found), SIVO_ERR_INVALID_TOKEN_TYPE);
    EXPECT_EQ(found, &record->header) << "the thing is given even when its kind is wrong";
    EXPECT_EQ(SivoF_ValidateThing(ctx, unit, kThingTable, &found), SIVO_ERR_INVALID_TOKEN_TYPE);
    EXPECT_EQ(SivoF_ValidateThing(ctx, sample, kThingSample, &found), 0);
    EXPECT_EQ(Sivo_StartUnit(ctx, sample), SIVO_ERR_INVALID_TOKEN_TYPE);
    EXPECT_EQ(Sivo_SetPort(ctx, sample, kPortFrequency, 0, 1.0), SIVO_ERR_INVALID_TOKEN_TYPE);

    // Freeing a data thing returns its data block too.
    int32_t before = Allocations(ctx);
    record->dataBlock = SivoF_AllocateMemory(ctx, 64, "test data");
    ASSERT_EQ(Sivo_Delete(ctx, sample), 0);
    engine.Render(1);
    ASSERT_EQ(Sivo_SetPort(ctx, unit, kPortFrequency, 0, 1.0), 0);  // a later return
    engine.Render(1);
    ASSERT_EQ(Sivo_CheckEngineErrors(ctx), 0);
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 1);
    EXPECT_EQ(Allocations(ctx), before - 1) << "record and data block both returned";
}

TEST(Allocator, CountsBlocksAndIgnoresANullFree) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int32_t before = Allocations(ctx);
    SivoF_FreeMemory(ctx, nullptr);
    EXPECT_EQ(Allocations(ctx), before);
    EXPECT_EQ(Sivo_Debug(ctx, 5, 0), before);

    auto *block = static_cast<unsigned char *>(SivoF_AllocateMemory(ctx, 256, "test"));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(Allocations(ctx), before + 1);
    for (int32_t i = 0; i < 256; i++) {
        ASSERT_EQ(block[i], 0) << "zero-filled";
    }
    SivoF_FreeMemory(ctx, block);
    EXPECT_EQ(Allocations(ctx), before);
}

TEST(Allocator, PoolsHandOutRecycledNodesBeforeAllocating) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    DLL_Node *pool = &ctx->front.svf_FreeDataNodes;
    ASSERT_TRUE(DLL_IsEmpty(pool));
    int32_t before = Allocations(ctx);
    auto *fresh = static_cast<DLL_Node *>(SivoF_AllocateQueuedNode(ctx, pool, 48));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(Allocations(ctx), before + 1);
    EXPECT_TRUE(fresh->next == fresh && fresh->previous == fresh) << "a new node is self-linked";
    reinterpret_cast<int32_t *>(fresh)[5] = 77;  // payload beyond the links

    DLL_InsertBefore(pool, fresh);
    auto *reused = static_cast<DLL_Node *>(SivoF_AllocateQueuedNode(ctx, pool, 48));
    EXPECT_EQ(reused, fresh);
    EXPECT_EQ(Allocations(ctx), before + 1) << "a pooled node costs no allocation";
    EXPECT_EQ(reinterpret_cast<int32_t *>(reused)[5], 77) << "a pooled node is not cleared";
    EXPECT_TRUE(DLL_IsEmpty(pool));

    DLL_InsertBefore(pool, reused);
    DLL_InsertBefore(&ctx->front.svf_FreeEventNodes,
                     static_cast<DLL_Node *>(SivoF_AllocateQueuedNode(ctx, &ctx->front.svf_FreeEventNodes, 64)));
    SivoF_FreeFreeNodes(ctx);
    EXPECT_TRUE(DLL_IsEmpty(pool));
    EXPECT_TRUE(DLL_IsEmpty(&ctx->front.svf_FreeEventNodes));
    EXPECT_EQ(Allocations(ctx), before);
}

TEST(ObjectTable, DeletedThingIsCountedUntilALaterReturnAndDrainFreeIt) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int32_t doomed = engine.Create(kTypeSineOscillator);
    int32_t other = engine.Create(kTypeSineOscillator);
    int32_t allocations = Allocations(ctx);
    ASSERT_EQ(Sivo_Delete(ctx, doomed), 0);
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 2);

    engine.Render(1);  // the back gives the last reference back: the record returns
    ASSERT_EQ(Sivo_CheckEngineErrors(ctx), 0);
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 2) << "the record is the resident node of the return list";

    ASSERT_EQ(Sivo_SetPort(ctx, other, kPortFrequency, 0, 2.0), 0);
    engine.Render(1);  // the event node comes back behind the record
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 2) << "nothing is freed before a drain";
    ASSERT_EQ(Sivo_CheckEngineErrors(ctx), 0);
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 1);
    // The record and the initial resident block went; one event node came.
    EXPECT_EQ(Allocations(ctx), allocations - 1);
    EXPECT_EQ(Validate(ctx, other), 0);
}

TEST(ReferenceCounts, EachEventInFlightHoldsAReferenceUntilItRuns) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int32_t unit = engine.Create(kTypeSineOscillator);
    Thing *record = SivoF_ThingInSlot(ctx, SlotOf(unit));
    ASSERT_EQ(Sivo_SetPortAt(ctx, 2, unit, kPortFrequency, 0, 3.0), 0);
    ASSERT_EQ(Sivo_StartUnitAt(ctx, 4, unit), 0);
    ASSERT_EQ(Sivo_StopUnitAt(ctx, 6, unit), 0);
    EXPECT_EQ(ThingReferences(record), 4) << "the client's hold and three events";
    EXPECT_EQ(ThingReleases(record), 0);

    struct Step {
        int32_t ticks;
        int32_t releases;
    };
    // Ticks 0-1: nothing due; 2: the set; 3: nothing; 4: the start; 5: nothing; 6: the stop.
    const Step steps[] = {{2, 0}, {1, 1}, {1, 1}, {1, 2}, {1, 2}, {1, 3}, {3, 3}};
    for (const Step &s : steps) {
        engine.Render(s.ticks);
        SCOPED_TRACE(Sivo_GetTickCount(ctx));
        EXPECT_EQ(ThingReleases(record), s.releases);
        EXPECT_EQ(ThingReferences(record), 4) << "the front's counter only grows";
    }
    ASSERT_EQ(Sivo_CheckEngineErrors(ctx), 0);
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 1) << "the client's own hold keeps it";
    EXPECT_EQ(Validate(ctx, unit), 0);
}

TEST(ReferenceCounts, DeletedUnitWithAPendingStartIsFreedOnlyAfterTheEventRan) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int32_t unit = engine.Create(kTypeSineOscillator);
    Thing *record = SivoF_ThingInSlot(ctx, SlotOf(unit));
    ASSERT_EQ(Sivo_StartUnitAt(ctx, 5, unit), 0);
    ASSERT_EQ(Sivo_Delete(ctx, unit), 0);
    EXPECT_EQ(ThingReferences(record), 2);
    EXPECT_EQ(ThingReleases(record), 0) << "the release is still in the command ring";

    engine.Render(5);  // ticks 0 to 4: the release arrives, the start waits
    ASSERT_EQ(Sivo_CheckEngineErrors(ctx), 0);
    EXPECT_EQ(ThingReleases(record), 1);
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 1) << "the pending start holds the record";

    engine.Render(1);  // tick 5: the start runs and gives the last reference back
    EXPECT_EQ(ThingReleases(record), 2);
    EXPECT_EQ(reinterpret_cast<Unit *>(record)->svu_State, kUnitStopped) << "handed back, not left running";
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 1) << "freed on the front only at a drain";
    ASSERT_EQ(Sivo_CheckEngineErrors(ctx), 0);  // the event node came back after the record
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 0);
}

TEST(ReferenceCounts, FrontDropAndBackReleaseFreeExactlyOnceInEitherOrder) {
    struct Case {
        const char *what;
        bool backFirst;
    };
    const Case cases[] = {{"back releases first", true}, {"front drops first", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestEngine engine;
        SivoContext *ctx = engine.ctx();
        int32_t token = SivoF_CreateThing(ctx, sizeof(DataThing), kThingTable);
        Thing *thing = SivoF_ThingInSlot(ctx, SlotOf(token));
        SivoF_AddReference(thing);  // a link the front keeps, as a table bound to a unit
        ASSERT_EQ(Sivo_Delete(ctx, token), 0);
        if (c.backFirst) {
            engine.Render(1);
            EXPECT_EQ(ThingReleases(thing), 1);
            EXPECT_EQ(Sivo_GetObjectCount(ctx), 1) << "the front's link still holds it";
            EXPECT_EQ(SivoF_DecrementReference(ctx, thing), 0);
            EXPECT_EQ(Sivo_GetObjectCount(ctx), 0) << "the front's drop frees at once";
        } else {
            EXPECT_EQ(SivoF_DecrementReference(ctx, thing), 0);
            EXPECT_EQ(Sivo_GetObjectCount(ctx), 1) << "the release is still on its way";
            engine.Render(1);
            ASSERT_EQ(Sivo_CheckEngineErrors(ctx), 0);
            EXPECT_EQ(Sivo_GetObjectCount(ctx), 1) << "handed back: resident until another return";
        }
        EXPECT_EQ(engine.Shutdown(), 0) << "freed exactly once";
        EXPECT_EQ(Sivo_GetObjectCount(ctx), 0);
    }
}

// The front drops its link while the back gives its release back, on two
// threads at once: each thing must be freed by exactly one of them.
TEST(ReferenceCounts, RacingFrontDropAndBackReleaseFreeExactlyOnce) {
    constexpr int32_t kRounds = 25;
    constexpr int32_t kThings = 2000;
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    for (int32_t round = 0; round < kRounds; round++) {
        SCOPED_TRACE(round);
        std::vector<Thing *> things;
        for (int32_t i = 0; i < kThings; i++) {
            int32_t token = SivoF_CreateThing(ctx, sizeof(DataThing), kThingTable);
            ASSERT_GT(token, 0);
            Thing *thing = SivoF_ThingInSlot(ctx, SlotOf(token));
            ASSERT_NE(thing, nullptr);
            SivoF_AddReference(thing);  // a link the front keeps
            // Deleted as the client's delete does it, minus the command: the
            // back thread below plays its release.
            ctx->front.svf_Things[SlotOf(token)].store(nullptr);
            thing->svt_Token = 0;
            things.push_back(thing);
        }
        // The two sides go in lockstep, each waiting for the other to be done
        // with the previous thing, so that both hit the same thing together.
        std::atomic<int32_t> progress[2] = {0, 0};
        auto side = [&](int32_t me, auto &&step) {
            for (int32_t i = 0; i < kThings; i++) {
                while (progress[1 - me].load() < i) {
                    std::this_thread::yield();
                }
                step(things[i]);
                progress[me].store(i + 1);
            }
        };
        std::thread back(side, 0, [&](Thing *thing) { SVLL_UnReference(ctx, thing); });
        std::thread front(side, 1, [&](Thing *thing) { SivoF_DecrementReference(ctx, thing); });
        back.join();
        front.join();

        // What the front did not free must be on the return list, once.
        int32_t handedBack = 0;
        for (DLL_Node *n = ctx->returnList.head;; n = n->next) {
            if (reinterpret_cast<intptr_t>(n->previous) == kReturnThing) {
                handedBack++;
            }
            if (n == ctx->returnList.tail) {
                break;
            }
        }
        ASSERT_EQ(Sivo_GetObjectCount(ctx), handedBack);
        ASSERT_EQ(Sivo_CheckEngineErrors(ctx), 0);  // frees all but the resident node
    }
    EXPECT_EQ(engine.Shutdown(), 0);
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 0);
}


TEST(Tokens, ValuesWithTheAlwaysZeroBitsSetAreRefused) {
    TestEngine engine;
    int32_t unit = engine.Create(kTypeSineOscillator);
    for (int32_t bits : {0x1000, 0x2000, 0x4000, 0x8000, 0xF000}) {
        SCOPED_TRACE(bits);
        EXPECT_EQ(Validate(engine.ctx(), unit | bits), SIVO_ERR_INVALID_TOKEN);
        EXPECT_EQ(Sivo_StartUnit(engine.ctx(), unit | bits), SIVO_ERR_INVALID_TOKEN);
        EXPECT_EQ(Sivo_Delete(engine.ctx(), unit | bits), SIVO_ERR_INVALID_TOKEN);
    }
    EXPECT_EQ(Validate(engine.ctx(), unit), 0);
}

// Every call on a deleted context is refused without touching the released
// record (AddressSanitizer reports any read of it), and a second delete does
// nothing.
TEST(Contexts, DeletedContextIsInvalidWithoutBeingRead) {
    SivoContext *ctx = Sivo_CreateContext();
    ASSERT_EQ(Sivo_Initialize(ctx), 0);
    ASSERT_EQ(Sivo_StartDevices(ctx, SIVO_FLAG_NO_DEVICE, 44100.0, -1, 0, -1, 2), 0);
    ASSERT_GT(Sivo_CreateUnit(ctx, kTypeSineOscillator, 0, 0), 0);
    Sivo_DeleteContext(ctx);
    EXPECT_EQ(Sivo_GetTickCount(ctx), SIVO_ERR_INVALID_CONTEXT);
    EXPECT_EQ(Sivo_CreateUnit(ctx, kTypeSineOscillator, 0, 0), SIVO_ERR_INVALID_CONTEXT);
    EXPECT_EQ(Sivo_Initialize(ctx), SIVO_ERR_INVALID_CONTEXT);
    EXPECT_EQ(Sivo_GetFrameRate(ctx), -63.0);
    EXPECT_EQ(Sivo_GetPort(ctx, 0x10000, kPortOutput, 0), -63.0 - 1000000.0);
    Sivo_SetTrace(ctx, 1);
    Sivo_DeleteContext(ctx);
}

// A terminated engine, and one never initialized, refuse creations and
// allocate nothing.
TEST(Contexts, CreationsNeedAnInitializedEngine) {
    SivoContext *ctx = Sivo_CreateContext();
    EXPECT_EQ(Sivo_CreateUnit(ctx, kTypeSineOscillator, 0, 0), SIVO_ERR_HOST_INIT);
    ASSERT_EQ(Sivo_Initialize(ctx), 0);
    ASSERT_EQ(Sivo_Terminate(ctx), 0);
    EXPECT_EQ(Sivo_CreateUnit(ctx, kTypeSineOscillator, 0, 0), SIVO_ERR_HOST_INIT);
    int32_t members[] = {0x10000};
    EXPECT_EQ(Sivo_CreateCircuit(ctx, members, 1, 0), SIVO_ERR_HOST_INIT);
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 0);
    EXPECT_EQ(Allocations(ctx), 0);
    Sivo_DeleteContext(ctx);
}

}  // namespace
