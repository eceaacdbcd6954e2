// Calls racing the end of their context: a call that has begun finishes on an
// intact record (its host lock word included) however another thread
// terminates or deletes the context meanwhile, a sleep in progress ends early
// when the context is deleted, and live contexts never share the identity
// their tokens carry. The races are run for a bounded time; AddressSanitizer
// sees any read of a released record, ThreadSanitizer any unordered access.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "core/context.h"
#include "sivo/sivo.h"
#include "support/device.h"
#include "units/port_ids.h"
#include "units/unit_types.h"

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds Seconds(double plain) {
    return std::chrono::milliseconds(static_cast<int64_t>(plain * 1000.0));
}

// Ends the process if a test outlives its bound, so that a regression that
// hangs (a deletion waiting for a sleep that never ends) fails instead.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit) {
        thread_ = std::thread([this, limit] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
                std::fprintf(stderr, "watchdog: the test did not end within %lld s\n",
                             static_cast<long long>(limit.count()));
                std::fflush(stderr);
                std::_Exit(3);
            }
        });
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread thread_;
};

bool OneOf(int32_t result, std::initializer_list<int32_t> allowed) {
    for (int32_t a : allowed) {
        if (result == a) {
            return true;
        }
    }
    return false;
}

// One thread writes a sample and reads a port without end while another
// brings the engine up and down: every locked call and every call that takes
// the lock only when it is free looks up the lock word that the termination
// withdraws.
TEST(ContextLifetime, LockedCallsBesideInitializeAndTerminateLoops) {
    Watchdog watchdog(std::chrono::seconds(60));
    SivoContext *ctx = Sivo_CreateContext();
    ASSERT_NE(ctx, nullptr);
    std::atomic<bool> done{false};
    std::atomic<int32_t> cycles{0};
    std::thread lifecycle([&] {
        while (!done.load()) {
            if (Sivo_Initialize(ctx) != 0) {
                continue;  // -80: the other thread holds the lock
            }
            int32_t result;
            while ((result = Sivo_Terminate(ctx)) == SIVO_ERR_HOST_MUTEX) {
            }
            EXPECT_EQ(result, 0) << "a full termination returns every block";
            cycles.fetch_add(1);
        }
    });
    // Two clients, so that one is mostly between its lookup of the lock word
    // and its use of it when the termination withdraws the word.
    auto client = [&] {
        const int16_t frames[4] = {1, 2, 3, 4};
        int32_t token = 0x00010000;  // the first sample of context 0: mostly stale or foreign
        auto end = Clock::now() + Seconds(2.0);
        while (Clock::now() < end) {
            int32_t result = Sivo_WriteSample(ctx, token, 0, frames, 2);
            EXPECT_TRUE(OneOf(result, {0, SIVO_ERR_INVALID_TOKEN, SIVO_ERR_FOREIGN_OBJECT, SIVO_ERR_HOST_MUTEX,
                                       SIVO_ERR_HOST_INIT}))
                << result;
            if (result == SIVO_ERR_INVALID_TOKEN || result == SIVO_ERR_FOREIGN_OBJECT) {
                int32_t made = Sivo_CreateSample(ctx, 4, 1);
                if (made > 0) {
                    token = made;
                }
            }
            result = Sivo_GetPriority(ctx, token);
            EXPECT_TRUE(OneOf(result, {SIVO_ERR_INVALID_TOKEN, SIVO_ERR_INVALID_TOKEN_TYPE, SIVO_ERR_FOREIGN_OBJECT,
                                       SIVO_ERR_HOST_INIT}))
                << result;
        }
    };
    std::thread first(client);
    std::thread second(client);
    first.join();
    second.join();
    done.store(true);
    lifecycle.join();
    EXPECT_GT(cycles.load(), 0);
    Sivo_DeleteContext(ctx);
}

// Queries on a context that another thread creates and deletes over and over:
// each answers its value or -63, never from a released record.
TEST(ContextLifetime, QueriesBesideCreateAndDelete) {
    Watchdog watchdog(std::chrono::seconds(60));
    std::atomic<SivoContext *> shared{nullptr};
    std::atomic<bool> done{false};
    std::thread owner([&] {
        while (!done.load()) {
            SivoContext *ctx = Sivo_CreateContext();
            ASSERT_NE(ctx, nullptr);
            if (Sivo_Initialize(ctx) == 0) {
                Sivo_StartDevices(ctx, SIVO_FLAG_NO_DEVICE, 44100.0, -1, 0, -1, 2);
            }
            shared.store(ctx);
            std::this_thread::yield();
            Sivo_DeleteContext(ctx);
        }
    });
    std::vector<std::thread> readers;
    for (int32_t r = 0; r < 2; r++) {
        readers.emplace_back([&] {
            auto end = Clock::now() + Seconds(1.0);
            while (Clock::now() < end) {
                SivoContext *ctx = shared.load();
                int32_t tick = Sivo_GetTickCount(ctx);
                EXPECT_TRUE(tick >= 0 || tick == SIVO_ERR_INVALID_CONTEXT) << tick;
                double rate = Sivo_GetFrameRate(ctx);
                EXPECT_TRUE(rate == 44100.0 || rate == 0.0 || rate == -63.0) << rate;
                int32_t count = Sivo_GetObjectCount(ctx);
                EXPECT_TRUE(count >= 0 || count == SIVO_ERR_INVALID_CONTEXT) << count;
                int32_t slept = Sivo_SleepForTicks(ctx, 1);
                EXPECT_TRUE(OneOf(slept, {0, SIVO_ERR_INVALID_CONTEXT, SIVO_ERR_HOST_MUTEX, SIVO_ERR_HOST_INIT,
                                          SIVO_ERR_ENGINE_NOT_STARTED}))
                    << slept;
            }
        });
    }
    for (std::thread &t : readers) {
        t.join();
    }
    done.store(true);
    owner.join();
}

// Deleting a context ends a sleep in progress on it at once, instead of
// waiting for a tick far ahead; the sleep returns -63 and the deletion ends.
void ExpectDeletionEndsSleep(SivoContext *ctx, int32_t ticksAhead) {
    std::promise<int32_t> slept;
    std::future<int32_t> result = slept.get_future();
    std::atomic<bool> sleeping{false};
    std::thread sleeper([&] {
        sleeping.store(true);
        slept.set_value(Sivo_SleepForTicks(ctx, ticksAhead));
    });
    while (!sleeping.load()) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // well into the sleep
    ASSERT_NE(result.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the sleep ended by itself";
    auto start = Clock::now();
    Sivo_DeleteContext(ctx);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sleeper.join();
    EXPECT_TRUE(OneOf(result.get(), {SIVO_ERR_INVALID_CONTEXT, SIVO_ERR_ENGINE_NOT_STARTED}));
    EXPECT_LT(seconds, 5.0) << "the deletion waited for the sleep";
    EXPECT_EQ(Sivo_GetTickCount(ctx), SIVO_ERR_INVALID_CONTEXT);
}

TEST(ContextLifetime, DeletionEndsASleepWithoutADevice) {
    Watchdog watchdog(std::chrono::seconds(60));
    SivoContext *ctx = Sivo_CreateContext();
    ASSERT_EQ(Sivo_Initialize(ctx), 0);
    ASSERT_EQ(Sivo_StartDevices(ctx, SIVO_FLAG_NO_DEVICE, 44100.0, -1, 0, -1, 2), 0);
    int32_t sine = Sivo_CreateUnit(ctx, kTypeSineOscillator, 0, 0);
    ASSERT_GT(sine, 0);
    ASSERT_EQ(Sivo_StartUnit(ctx, sine), 0);
    ExpectDeletionEndsSleep(ctx, 1 << 29);  // days of rendering
}

TEST(ContextLifetime, DeletionEndsASleepOnARunningDevice) {
    SIVO_REQUIRE_DEVICE_SERVER();
    Watchdog watchdog(std::chrono::seconds(60));
    NameAudioClientForThisProcess();
    SivoContext *ctx = Sivo_CreateContext();
    ASSERT_EQ(Sivo_Initialize(ctx), 0);
    int32_t started = Sivo_Start(ctx, 0, 44100.0);
    ASSERT_EQ(started, 0) << Sivo_ErrorCodeToText(started);
    ExpectDeletionEndsSleep(ctx, 1 << 20);  // hours of playing
}

// A context that is closed refuses every call but still accepts its deletion.
TEST(ContextLifetime, ClosedContextRefusesCallsUntilDeleted) {
    SivoContext *ctx = Sivo_CreateContext();
    ASSERT_EQ(Sivo_Initialize(ctx), 0);
    EXPECT_EQ(Sivo_CloseContext(ctx), 0);
    EXPECT_EQ(Sivo_CloseContext(ctx), SIVO_ERR_INVALID_CONTEXT) << "closed once";
    EXPECT_EQ(Sivo_GetTickCount(ctx), SIVO_ERR_INVALID_CONTEXT);
    EXPECT_EQ(Sivo_CreateSample(ctx, 4, 1), SIVO_ERR_INVALID_CONTEXT);
    EXPECT_EQ(Sivo_Terminate(ctx), SIVO_ERR_INVALID_CONTEXT);
    Sivo_DeleteContext(ctx);  // terminates what the refused calls could not
    EXPECT_EQ(Sivo_CloseContext(ctx), SIVO_ERR_INVALID_CONTEXT);
    EXPECT_EQ(Sivo_CloseContext(nullptr), SIVO_ERR_INVALID_CONTEXT);
}

// The first sample of every context has slot 0 and check value 1: only the
// context identity tells their tokens apart, in both directions.
void ExpectForeign(SivoContext *a, int32_t tokenOfA, SivoContext *b, int32_t tokenOfB) {
    const int16_t frames[2] = {7, 7};
    EXPECT_EQ(Sivo_WriteSample(b, tokenOfA, 0, frames, 1), SIVO_ERR_FOREIGN_OBJECT);
    EXPECT_EQ(Sivo_WriteSample(a, tokenOfB, 0, frames, 1), SIVO_ERR_FOREIGN_OBJECT);
}

SivoContext *ContextWithASample(int32_t *token) {
    SivoContext *ctx = Sivo_CreateContext();
    if (ctx == nullptr) {
        return nullptr;
    }
    EXPECT_EQ(Sivo_Initialize(ctx), 0);
    *token = Sivo_CreateSample(ctx, 4, 1);
    EXPECT_EQ(*token & 0x00FFFFFF, 0x00010000) << "slot 0, check value 1";
    return ctx;
}

TEST(ContextIdentities, TokensStayForeignOver129CreationsWithTheEarlierOnesDeleted) {
    int32_t tokenOfA = 0;
    SivoContext *a = ContextWithASample(&tokenOfA);
    ASSERT_NE(a, nullptr);
    for (int32_t n = 0; n < 129; n++) {
        SCOPED_TRACE(n);
        int32_t tokenOfB = 0;
        SivoContext *b = ContextWithASample(&tokenOfB);
        ASSERT_NE(b, nullptr);
        EXPECT_NE(tokenOfA, tokenOfB);
        ExpectForeign(a, tokenOfA, b, tokenOfB);
        Sivo_DeleteContext(b);
        if (HasFailure()) {
            break;
        }
    }
    Sivo_DeleteContext(a);
}

// With 128 live contexts every identity is taken: the next creation is
// refused, and one deletion makes room for one more.
TEST(ContextIdentities, LiveContextsHaveDistinctIdentitiesAndTheCreationBeyondIsRefused) {
    std::vector<SivoContext *> live;
    std::vector<int32_t> tokens;
    std::set<int32_t> distinct;
    for (int32_t n = 0; n < 129; n++) {
        int32_t token = 0;
        SivoContext *ctx = ContextWithASample(&token);
        if (ctx == nullptr) {
            break;
        }
        live.push_back(ctx);
        tokens.push_back(token);
        distinct.insert(token);
    }
    EXPECT_EQ(live.size(), 128u) << "one context per identity";
    EXPECT_EQ(distinct.size(), live.size()) << "every first sample has a token of its own";
    ExpectForeign(live.front(), tokens.front(), live.back(), tokens.back());
    Sivo_DeleteContext(live.front());
    int32_t token = 0;
    SivoContext *again = ContextWithASample(&token);
    ASSERT_NE(again, nullptr) << "a deleted context's identity is free again";
    ExpectForeign(live.back(), tokens.back(), again, token);
    Sivo_DeleteContext(again);
    for (size_t i = 1; i < live.size(); i++) {
        Sivo_DeleteContext(live[i]);
    }
}

// Client threads call every family (data, queues, units and ports, sleeps,
// queries) on a few contexts while other threads initialize, start,
// terminate, delete and recreate the same contexts. Every answer is a value
// or a documented refusal, and every full termination returns every block.
TEST(ContextLifetime, EveryFamilyWhileOthersInitializeTerminateAndDelete) {
    Watchdog watchdog(std::chrono::seconds(120));
    constexpr int32_t kContexts = 3;
    std::array<std::atomic<SivoContext *>, kContexts> contexts;
    for (auto &c : contexts) {
        c.store(Sivo_CreateContext());
    }
    std::atomic<bool> done{false};
    std::atomic<int64_t> accepted{0};
    auto lifecycle = [&](uint32_t seed) {
        std::mt19937 random(seed);
        while (!done.load()) {
            std::atomic<SivoContext *> &slot = contexts[random() % kContexts];
            SivoContext *ctx = slot.load();
            int32_t result = 0;
            switch (random() % 6) {
                case 0:
                case 1:
                    result = Sivo_Initialize(ctx);
                    EXPECT_TRUE(OneOf(result, {0, SIVO_ERR_INVALID_CONTEXT, SIVO_ERR_HOST_MUTEX})) << result;
                    result = Sivo_StartDevices(ctx, SIVO_FLAG_NO_DEVICE, 44100.0, -1, 0, -1, 2);
                    EXPECT_TRUE(OneOf(result, {0, SIVO_ERR_INVALID_CONTEXT, SIVO_ERR_HOST_MUTEX, SIVO_ERR_HOST_INIT}))
                        << result;
                    break;
                case 2:
                case 3:
                    result = Sivo_Terminate(ctx);
                    EXPECT_TRUE(OneOf(result, {0, SIVO_ERR_INVALID_CONTEXT, SIVO_ERR_HOST_MUTEX, SIVO_ERR_HOST_INIT}))
                        << "a full termination returned " << result << " blocks short";
                    break;
                case 4:
                    result = Sivo_Stop(ctx);
                    EXPECT_TRUE(OneOf(result, {0, SIVO_ERR_INVALID_CONTEXT, SIVO_ERR_HOST_MUTEX, SIVO_ERR_HOST_INIT}))
                        << result;
                    break;
                default: {
                    SivoContext *fresh = Sivo_CreateContext();
                    ASSERT_NE(fresh, nullptr);
                    SivoContext *old = slot.exchange(fresh);
                    Sivo_DeleteContext(old);
                    break;
                }
            }
        }
    };
    auto client = [&](uint32_t seed) {
        std::mt19937 random(seed);
        const int16_t frames[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        int16_t readBack[8];
        const double breakpoints[4] = {0.001, 1.0, 0.001, 0.0};
        int32_t sample = 0;
        int32_t envelope = 0;
        int32_t player = 0;
        int32_t sine = 0;
        while (!done.load()) {
            SivoContext *ctx = contexts[random() % kContexts].load();
            int32_t r = 0;
            switch (random() % 12) {
                case 0:
                    r = Sivo_CreateSample(ctx, 8, 1);
                    sample = r > 0 ? r : sample;
                    break;
                case 1:
                    r = Sivo_WriteSample(ctx, sample, 0, frames, 8);
                    break;
                case 2:
                    r = Sivo_ReadSample(ctx, sample, 0, readBack, 8);
                    break;
                case 3:
                    r = Sivo_CreateEnvelope(ctx, 2);
                    envelope = r > 0 ? r : envelope;
                    if (r > 0) {
                        r = Sivo_WriteEnvelope(ctx, envelope, 0, breakpoints, 2);
                    }
                    break;
                case 4:
                    r = Sivo_CreateUnit(ctx, kTypeSampleRead16F1, 0, 0);
                    player = r > 0 ? r : player;
                    break;
                case 5:
                    r = Sivo_QueueData(ctx, player, kPortQueue, sample, 0, 8, QUEUE_AUTO_STOP);
                    break;
                case 6:
                    r = Sivo_ClearDataQueue(ctx, player, kPortQueue);
                    break;
                case 7:
                    r = Sivo_CreateUnit(ctx, kTypeSineOscillator, 0, 0);
                    sine = r > 0 ? r : sine;
                    if (r > 0) {
                        r = Sivo_StartUnit(ctx, sine);
                    }
                    break;
                case 8:
                    r = Sivo_SetPort(ctx, sine, kPortFrequency, 0, 220.0);
                    if (r >= 0) {
                        r = Sivo_SetPriority(ctx, sine, 2);
                    }
                    break;
                case 9:
                    r = Sivo_SleepForTicks(ctx, 2);
                    break;
                case 10:
                    r = Sivo_GetTickCount(ctx);
                    if (r >= 0) {
                        r = Sivo_GetPortFrames(ctx, player, kPortQueue, 0);
                        r = r == -1 ? 0 : r;  // -1: the token was stale; the call folds every error
                    }
                    if (r >= 0) {
                        double value = Sivo_GetPort(ctx, sine, kPortFrequency, 0);
                        r = value > -1000000.0 ? 0 : static_cast<int32_t>(value + 1000000.0);
                    }
                    break;
                default:
                    r = Sivo_Delete(ctx, random() % 2 ? sine : player);
                    break;
            }
            EXPECT_TRUE(r >= 0 || OneOf(r, {SIVO_ERR_INVALID_CONTEXT, SIVO_ERR_HOST_MUTEX, SIVO_ERR_HOST_INIT,
                                            SIVO_ERR_INVALID_TOKEN, SIVO_ERR_FOREIGN_OBJECT,
                                            SIVO_ERR_INVALID_TOKEN_TYPE, SIVO_ERR_ENGINE_NOT_STARTED,
                                            SIVO_ERR_OUT_OF_RANGE, SIVO_ERR_CHANNELS_MISMATCH, SIVO_ERR_TOO_MANY_TOKENS}))
                << r;
            if (r >= 0) {
                accepted.fetch_add(1);
            }
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(lifecycle, 1u);
    threads.emplace_back(lifecycle, 2u);
    threads.emplace_back(client, 3u);
    threads.emplace_back(client, 4u);
    threads.emplace_back(client, 5u);
    std::this_thread::sleep_for(Seconds(2.0));
    done.store(true);
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_GT(accepted.load(), 0);
    for (auto &c : contexts) {
        Sivo_DeleteContext(c.load());
    }
}

}  // namespace
