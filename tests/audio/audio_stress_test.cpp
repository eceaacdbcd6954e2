// Eight client threads hammer an engine running on a device stream with
// creations, port sets, connections, unit starts and stops and deletions,
// sharing their units so that every call may meet another thread's work.
// Each call must work or return a documented code; afterwards everything is
// deleted and termination returns every block.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/context.h"
#include "support/device.h"
#include "units/port_ids.h"

namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// Sanitized builds run each client for 3 seconds, other builds for 10; each client measures this
// from its own start, so the test lasts about this long plus setup.
constexpr auto kRunTime = std::chrono::seconds(3);  // sanitized builds run several times slower
#else
constexpr auto kRunTime = std::chrono::seconds(10);
#endif

// Each client owns slots index*8 to index*8+7 of the 64-slot pool. Only the owner creates into or
// deletes from those slots, while every client reads any slot as a target for the other calls.
constexpr int32_t kThreads = 8;
constexpr int32_t kSlotsPerThread = 8;

// Types whose creation cannot fail on a stereo engine.
const uint32_t kTypes[] = {kTypeSineOscillator, kTypeSawtoothOscillator, kTypeSquareOscillator, kTypeAdd,
                           kTypeMultiply,       kTypeWhiteNoise,        kTypeLagExp,          kTypeLineOut,
                           kTypeChannelOut};
// Ports are drawn from this list for any unit type, so a type without the drawn port answers
// SIVO_ERR_NOT_FOUND, which kAllowed accepts.
const uint32_t kPorts[] = {kPortFrequency, kPortAmplitude, kPortInput, kPortOperandA, kPortOperandB, kPortOutput};

// What a call on a shared, possibly just deleted unit may answer besides success.
const std::set<int32_t> kAllowed = {
    0,
    SIVO_WARN_ALREADY_CONNECTED,
    SIVO_WARN_NOT_CONNECTED,
    SIVO_ERR_HOST_MUTEX,          // another client holds the lock
    SIVO_ERR_INVALID_TOKEN,       // the unit was deleted meanwhile
    SIVO_ERR_INVALID_TOKEN_TYPE,
    SIVO_ERR_NOT_FOUND,           // the type has no such port
    SIVO_ERR_INVALID_PORT_TYPE,
    SIVO_ERR_INVALID_PART,
    SIVO_ERR_INCOMPATIBLE_PORTS,
    SIVO_ERR_BAD_CONNECTION,
    SIVO_ERR_FIFO_FULL,
};

// A call name and the unexpected code it returned; the client threads collect these, and the main
// thread reports them after joining.
struct Failure {
    std::string call;
    int32_t result;
};

class Stress {
public:
    // Zero marks an empty slot: a successful creation returns a token greater than 0.
    explicit Stress(SivoContext *ctx) : ctx_(ctx) {
        for (auto &slot : pool_) {
            slot.store(0);
        }
    }

    // Seeds differ per thread but repeat between runs: index 2 seeds 2*7919+17 = 15855. Each loop
    // draws one of eight cases: 1/8 create, 2/8 set a port, and 1/8 each for connect, disconnect,
    // start, stop and delete.
    void Client(int32_t index) {
        std::mt19937 random(static_cast<uint32_t>(index) * 7919u + 17u);
        // Returns 0..n-1 as the generator's output modulo n.
        auto pick = [&](int32_t n) { return static_cast<int32_t>(random() % static_cast<uint32_t>(n)); };
        // May return 0 for an empty slot, or a token that its owner is deleting at the same
        // moment; that is why kAllowed holds SIVO_ERR_INVALID_TOKEN.
        auto any = [&]() { return pool_[static_cast<size_t>(pick(kThreads * kSlotsPerThread))].load(); };
        const auto end = std::chrono::steady_clock::now() + kRunTime;
        while (std::chrono::steady_clock::now() < end) {
            // Picks one of this client's own slots, e.g. index 3 and pick 5 give slot 29.
            const int32_t own = index * kSlotsPerThread + pick(kSlotsPerThread);
            std::atomic<int32_t> &slot = pool_[static_cast<size_t>(own)];
            switch (pick(8)) {
                case 0: {
                    // Only the owner stores into this slot, so no other thread can fill it between
                    // this check and the store below.
                    if (slot.load() != 0) {
                        break;
                    }
                    uint32_t type = kTypes[pick(static_cast<int32_t>(std::size(kTypes)))];
                    // ChannelOut gets a parameter of 0 or 1; every other type gets 0.
                    int32_t token = Sivo_CreateUnit(ctx_, type, 0, type == kTypeChannelOut ? pick(2) : 0);
                    if (token > 0) {
                        slot.store(token);
                    } else {
                        // Creation of these types may fail only with SIVO_ERR_HOST_MUTEX. Any
                        // other code is recorded, and the slot stays empty.
                        Note("create", token, {SIVO_ERR_HOST_MUTEX});
                    }
                    break;
                }
                case 1:
                case 2: {
                    // Values range from -2 to 2000, so negative values reach the ports as well as
                    // audio-rate frequencies.
                    double value = std::uniform_real_distribution<double>(-2.0, 2000.0)(random);
                    // The unit, port and part (0 or 1) are all random, so the target may be empty,
                    // deleted or lack the port.
                    Note("set", Sivo_SetPort(ctx_, any(), kPorts[pick(std::size(kPorts))], pick(2), value));
                    break;
                }
                case 3:
                    // Connects part 0 or 1 of one random unit's output to a random port of another
                    // random unit, which may be the same unit or an empty slot.
                    Note("connect", Sivo_ConnectUnits(ctx_, any(), kPortOutput, pick(2), any(),
                                                      kPorts[pick(std::size(kPorts))], pick(2)));
                    break;
                case 4:
                    Note("disconnect", Sivo_DisconnectUnits(ctx_, any(), kPorts[pick(std::size(kPorts))], pick(2)));
                    break;
                case 5:
                    Note("start", Sivo_StartUnit(ctx_, any()));
                    break;
                case 6:
                    // Schedules the stop 0 to 3 ticks after the current tick.
                    Note("stop", Sivo_StopUnitAt(ctx_, Sivo_GetTickCount(ctx_) + pick(4), any()));
                    break;
                case 7: {
                    // Only this client clears or fills the slot, so the token read here is still
                    // the one it stored.
                    int32_t token = slot.load();
                    if (token == 0) {
                        break;
                    }
                    int32_t result = Sivo_Delete(ctx_, token);
                    if (result == 0) {
                        // The slot is cleared only when the deletion succeeded. A refused unit
                        // keeps its token, so a later case 7 or DeleteAll retries it.
                        slot.store(0);
                    } else {
                        // A release the busy audio thread has no room for is refused; the unit stays.
                        Note("delete", result, {SIVO_ERR_HOST_MUTEX, SIVO_ERR_FIFO_FULL});
                    }
                    break;
                }
            }
            // Relaxed order is enough: calls() is read only after every client thread has joined.
            calls_.fetch_add(1, std::memory_order_relaxed);
        }
    }

    // Deletes what is left; no other client runs any more.
    void DeleteAll() {
        // Runs after the clients have joined, so no call can fail for lack of the lock and each
        // deletion is expected to succeed.
        for (auto &slot : pool_) {
            if (slot.load() != 0) {
                EXPECT_EQ(Sivo_Delete(ctx_, slot.load()), 0);
                slot.store(0);
            }
        }
    }

    // Returns a copy taken under the lock that Note writes under.
    std::vector<Failure> failures() {
        std::lock_guard<std::mutex> guard(mutex_);
        return failures_;
    }
    int64_t calls() const { return calls_.load(); }

private:
    // Records a result that is not in the allowed set, keeping at most 20 so a broken engine does
    // not flood the report. The create and delete cases pass narrower sets than kAllowed.
    void Note(const char *call, int32_t result, std::set<int32_t> allowed = kAllowed) {
        if (allowed.count(result) == 0) {
            std::lock_guard<std::mutex> guard(mutex_);
            if (failures_.size() < 20) {
                failures_.push_back(Failure{call, result});
            }
        }
    }

    SivoContext *ctx_;
    std::array<std::atomic<int32_t>, kThreads * kSlotsPerThread> pool_;
    std::atomic<int64_t> calls_{0};
    std::mutex mutex_;
    std::vector<Failure> failures_;
};

// The test runs the stream with input at 44100 Hz, lets eight clients run until the deadline,
// checks the results, then deletes the remaining units and tears down.
TEST(DeviceStress, EightClientsOnARunningStream) {
    SIVO_REQUIRE_DEVICE_SERVER();
    NameAudioClientForThisProcess();
    SivoContext *ctx = Sivo_CreateContext();
    ASSERT_EQ(Sivo_Initialize(ctx), 0);
    ASSERT_EQ(Sivo_Start(ctx, SIVO_FLAG_INPUT, 44100.0), 0);
    ASSERT_NE(ctx->stream, nullptr);
    // Baseline for the check below that the device clock advanced during the run.
    const int32_t tick = Sivo_GetTickCount(ctx);

    Stress stress(ctx);
    std::vector<std::thread> clients;
    for (int32_t i = 0; i < kThreads; i++) {
        // Captures i by value so each thread gets its own index and thus its own slots and seed.
        clients.emplace_back([&stress, i] { stress.Client(i); });
    }
    for (std::thread &t : clients) {
        t.join();
    }
    for (const Failure &f : stress.failures()) {
        ADD_FAILURE() << f.call << " returned " << f.result << " (" << Sivo_ErrorCodeToText(f.result) << ")";
    }
    // More than 1000 calls across all clients shows the clients were not stuck waiting.
    EXPECT_GT(stress.calls(), 1000);
    EXPECT_GT(Sivo_GetTickCount(ctx) - tick, 100) << "the stream kept running";
    EXPECT_EQ(Sivo_CheckEngineErrors(ctx), 0);

    stress.DeleteAll();
    // Lets the running stream process 8 more ticks after the deletions, before the stop and
    // termination check that every block was returned.
    ASSERT_EQ(Sivo_SleepForTicks(ctx, 8), 0);
    EXPECT_EQ(Sivo_Stop(ctx), 0);
    EXPECT_EQ(Sivo_Terminate(ctx), 0) << "blocks were never returned";
    Sivo_DeleteContext(ctx);
}

}  // namespace
