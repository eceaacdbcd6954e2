// Host services: the non-waiting host lock (no nesting, no double release,
// nothing after termination, exactly one winner when two threads race), the
// wall-clock bench timer and the debug hook.
#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <thread>
#include <vector>

#include "core/context.h"
#include "core/host.h"

namespace {

// A bare context with host services only: the lock word is all these tests need.
class HostLock : public testing::Test {
protected:
    // Stdout is captured only around SVHost_Initialize, so banner_ holds exactly what
    // initialization printed and nothing from creating the context.
    void SetUp() override {
        ctx_ = Sivo_CreateContext();
        ASSERT_NE(ctx_, nullptr);
        testing::internal::CaptureStdout();
        ASSERT_EQ(SVHost_Initialize(ctx_), 0);
        banner_ = testing::internal::GetCapturedStdout();
    }
    void TearDown() override {
        // A test that already terminated leaves hostLock null, and a second terminate would return
        // SIVO_ERR_HOST_INIT, so termination is only checked while the word is still published.
        if (ctx_->hostLock != nullptr) {
            EXPECT_EQ(SVHost_Terminate(ctx_), 0);
        }
        // Every test must end with the allocation counter back at zero.
        EXPECT_EQ(ctx_->front.svf_AllocationCount.load(), 0);
        Sivo_DeleteContext(ctx_);
    }
    // Reads the published lock word, 0 when free and 1 while held; it is only valid while hostLock
    // is non-null, between Initialize and Terminate.
    int32_t Word() const { return *ctx_->hostLock; }

    SivoContext *ctx_ = nullptr;
    std::string banner_;
};

// The word lives in the context record, so that a client that looked it up
// just before a termination never takes or releases freed memory.
TEST_F(HostLock, InitializePrintsTheBannerAndPublishesAFreeWordOfTheRecord) {
    EXPECT_EQ(banner_, "Arvel for OS X,  Built on Dec 23 2007.\n");
    // The published pointer must address the word embedded in the context record, not a separate
    // block.
    ASSERT_EQ(ctx_->hostLock, &ctx_->hostLockWord);
    EXPECT_EQ(Word(), 0);
    EXPECT_EQ(ctx_->front.svf_AllocationCount.load(), 0) << "nothing is allocated for the word";
}

// Terminate only nulls the pointer; hostLockWord keeps its value, so a holder that terminates
// still holds the word and a later Initialize republishes it still held until Unclaim frees it.
TEST_F(HostLock, TerminationWithdrawsTheWordButLeavesItsState) {
    ASSERT_EQ(SVHost_ForbidPeers(ctx_), 0);
    ASSERT_EQ(SVHost_Terminate(ctx_), 0);
    EXPECT_EQ(ctx_->hostLockWord, 1) << "the terminating holder still holds it";
    // Claim works on the record's word directly, so it still sees the word held while hostLock is
    // null.
    EXPECT_EQ(SVHost_Claim(ctx_), SIVO_ERR_HOST_MUTEX) << "nobody else takes it meanwhile";
    SVHost_Unclaim(ctx_);
    EXPECT_EQ(SVHost_ForbidPeers(ctx_), SIVO_ERR_HOST_INIT);
    EXPECT_EQ(SVHost_Claim(ctx_), 0) << "the lifecycle calls take it without host services";
    EXPECT_EQ(SVHost_Initialize(ctx_), 0);
    EXPECT_EQ(SVHost_ForbidPeers(ctx_), SIVO_ERR_HOST_MUTEX) << "published as it was: held";
    SVHost_Unclaim(ctx_);
    EXPECT_EQ(SVHost_ForbidPeers(ctx_), 0);
    EXPECT_EQ(SVHost_PermitPeers(ctx_), 0);
}

TEST_F(HostLock, DoesNotNestAndRefusesADoubleRelease) {
    EXPECT_EQ(SVHost_ForbidPeers(ctx_), 0);
    EXPECT_EQ(Word(), 1);
    // The lock does not nest: a second ForbidPeers from the holder fails at once with
    // SIVO_ERR_HOST_MUTEX instead of waiting.
    EXPECT_EQ(SVHost_ForbidPeers(ctx_), SIVO_ERR_HOST_MUTEX) << "the same thread cannot take it twice";
    EXPECT_EQ(Word(), 1) << "the holder keeps the lock";
    EXPECT_EQ(SVHost_PermitPeers(ctx_), 0);
    EXPECT_EQ(Word(), 0);
    EXPECT_EQ(SVHost_PermitPeers(ctx_), SIVO_ERR_HOST_MUTEX) << "a second release";
    EXPECT_EQ(Word(), 0);
    EXPECT_EQ(SVHost_ForbidPeers(ctx_), 0) << "a refused release does not break the lock";
    EXPECT_EQ(SVHost_PermitPeers(ctx_), 0);
}

// After Terminate, every host call, a second Terminate included, reports SIVO_ERR_HOST_INIT, and
// TearDown skips its own terminate because hostLock is null.
TEST_F(HostLock, EveryOperationFailsAfterTerminate) {
    ASSERT_EQ(SVHost_Terminate(ctx_), 0);
    EXPECT_EQ(ctx_->hostLock, nullptr);
    EXPECT_EQ(SVHost_ForbidPeers(ctx_), SIVO_ERR_HOST_INIT);
    EXPECT_EQ(SVHost_PermitPeers(ctx_), SIVO_ERR_HOST_INIT);
    EXPECT_EQ(SVHost_Terminate(ctx_), SIVO_ERR_HOST_INIT);
}

TEST_F(HostLock, ExactlyOneOfTwoRacingThreadsWinsEachRound) {
    constexpr int32_t kRounds = 20000;
    // Each thread writes only its own vector at its own round index, so the results need no
    // locking; the joins below make them visible to the checks.
    std::vector<int32_t> results[2] = {std::vector<int32_t>(kRounds), std::vector<int32_t>(kRounds)};
    std::barrier sync(2);
    auto contender = [&](int32_t id) {
        for (int32_t round = 0; round < kRounds; round++) {
            sync.arrive_and_wait();  // both start the round together
            results[id][round] = SVHost_ForbidPeers(ctx_);
            sync.arrive_and_wait();  // both have tried before the winner lets go
            if (results[id][round] == 0) {
                // Only the winner releases, so the word is free again before the next round's
                // first barrier.
                SVHost_PermitPeers(ctx_);
            }
        }
    };
    std::thread first(contender, 0);
    std::thread second(contender, 1);
    first.join();
    second.join();
    for (int32_t round = 0; round < kRounds; round++) {
        int32_t a = results[0][round];
        int32_t b = results[1][round];
        // Both 0 would mean two holders at once; both refused would mean the word was still held
        // from an earlier round.
        ASSERT_TRUE((a == 0 && b == SIVO_ERR_HOST_MUTEX) || (a == SIVO_ERR_HOST_MUTEX && b == 0))
            << "round " << round << ": " << a << ", " << b;
    }
    // Every winner released, so the word ends free.
    EXPECT_EQ(Word(), 0);
}

// The expected value is (nowSeconds - startSeconds) + (nowMicros - startMicros) / 1e6, with a
// negative microsecond difference borrowing from the seconds: 12 - 10 = 2 and (300000 - 800000) /
// 1e6 = -0.5 give 1.5; 6 - 5 = 1 and -999999 / 1e6 give 0.000001.
TEST(BenchTimer, ElapsedSecondsBalancesMicrosecondsAgainstSeconds) {
    struct Case {
        int64_t startSeconds, startMicros, nowSeconds, nowMicros;
        double seconds;
    };
    const Case cases[] = {
        {10, 800000, 12, 300000, 1.5},
        {10, 300000, 12, 800000, 2.5},
        {10, 500000, 10, 500000, 0.0},
        {5, 999999, 6, 0, 0.000001},
        {1700000000, 999999, 1700000001, 1, 0.000002},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seconds);
        // The last case uses large second counts and must still come out within 1e-9 of 0.000002.
        EXPECT_NEAR(SVHost_ElapsedSeconds(c.startSeconds, c.startMicros, c.nowSeconds, c.nowMicros), c.seconds, 1e-9);
    }
}

// GetBenchTimer reports seconds since the last StartBenchTimer; StopBenchTimer returns 0 but the
// reading keeps advancing, so after the 30 ms sleep it must have grown by at least 25 ms, leaving
// slack for sleep and clock granularity.
TEST(BenchTimer, RunsFromTheStartAndStopDoesNotFreezeIt) {
    EXPECT_EQ(SVHost_StartBenchTimer(), 0);
    double first = SVHost_GetBenchTimer();
    EXPECT_GE(first, 0.0);
    EXPECT_LT(first, 1.0);
    EXPECT_EQ(SVHost_StopBenchTimer(), 0);
    double stopped = SVHost_GetBenchTimer();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    double later = SVHost_GetBenchTimer();
    EXPECT_GE(later - stopped, 0.025) << "the timer kept running after the stop";

    // A new start measures from the new moment.
    EXPECT_EQ(SVHost_StartBenchTimer(), 0);
    // Restarting moves the origin, so the new reading is smaller than the one taken before the
    // restart.
    EXPECT_LT(SVHost_GetBenchTimer(), later);
}

// SVHost_Debug returns 0 for request 2 and -1 for every other request in the table, prints
// nothing, and answers the same with a null context.
TEST(HostDebug, AnswersRequestTwoOnly) {
    struct Case {
        int32_t request;
        int32_t result;
    };
    const Case cases[] = {{2, 0}, {0, -1}, {3, -1}, {7, -1}, {-2, -1}};
    SivoContext *ctx = Sivo_CreateContext();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        testing::internal::CaptureStdout();
        EXPECT_EQ(SVHost_Debug(ctx, c.request, 123), c.result);
        EXPECT_EQ(SVHost_Debug(nullptr, c.request, 0), c.result) << "the hook needs no context";
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    // The public call hands requests it does not know itself to the hook.
    EXPECT_EQ(Sivo_Debug(ctx, 2, 0), 0);
    EXPECT_EQ(Sivo_Debug(ctx, 7, 0), -1);
    // Neither the hook nor the forwarded calls allocate anything in the context.
    EXPECT_EQ(ctx->front.svf_AllocationCount.load(), 0);
    Sivo_DeleteContext(ctx);
}

}  // namespace
