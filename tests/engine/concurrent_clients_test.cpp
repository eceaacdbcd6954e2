// Client threads misusing the engine the way a hurried client would: reading
// units that another thread deletes, failing creations next to port sets,
// circuits made of units whose start is still on its way, and a free-for-all
// of every call family, against a device-less engine and a running device.
// Every call either does its work or returns a documented refusal; nothing
// reads freed memory (AddressSanitizer), races (ThreadSanitizer) or leaks
// (termination returns 0).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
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

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SIVO_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SIVO_TEST_SANITIZED 1
#endif

std::chrono::milliseconds RunTime(int32_t plainMilliseconds) {
#ifdef SIVO_TEST_SANITIZED
    return std::chrono::milliseconds(plainMilliseconds / 2);
#else
    return std::chrono::milliseconds(plainMilliseconds);
#endif
}

SivoContext *StartDeviceLess() {
    SivoContext *ctx = Sivo_CreateContext();
    EXPECT_EQ(Sivo_Initialize(ctx), 0);
    EXPECT_EQ(Sivo_StartDevices(ctx, SIVO_FLAG_NO_DEVICE, 44100.0, -1, 0, -1, 2), 0);
    return ctx;
}

SivoContext *StartOnDevice() {
    NameAudioClientForThisProcess();
    SivoContext *ctx = Sivo_CreateContext();
    EXPECT_EQ(Sivo_Initialize(ctx), 0);
    int32_t result = Sivo_Start(ctx, 0, 44100.0);
    EXPECT_EQ(result, 0) << Sivo_ErrorCodeToText(result);
    EXPECT_NE(ctx->stream, nullptr);
    return ctx;
}

// Deletes whatever is left, stops and terminates: termination must find every
// block returned.
void Finish(SivoContext *ctx) {
    EXPECT_EQ(Sivo_Stop(ctx), 0);
    EXPECT_EQ(Sivo_Terminate(ctx), 0) << "termination reported unreturned blocks";
    Sivo_DeleteContext(ctx);
}

// A reader thread looks at a live ChannelOut whose input the main thread keeps
// connecting to a fresh sine and deleting again, and at the sine itself while
// it is being deleted: the reads race with the back's writes, never with a free.
TEST(ConcurrentClients, UnlockedReadsNeverSeeAFreedUnit) {
    SivoContext *ctx = StartDeviceLess();
    int32_t out = Sivo_CreateUnit(ctx, kTypeChannelOut, 0, 0);
    ASSERT_GT(out, 0);
    ASSERT_EQ(Sivo_StartUnit(ctx, out), 0);
    std::atomic<int32_t> sine{0};
    std::atomic<bool> done{false};
    std::atomic<int64_t> reads{0};
    std::thread reader([&]() {
        while (!done.load()) {
            double value = Sivo_GetPort(ctx, out, kPortInput, 0);
            EXPECT_GT(value, -2.0);
            int32_t s = sine.load();
            double sineValue = Sivo_GetPort(ctx, s, kPortOutput, 0);
            EXPECT_TRUE(sineValue > -2.0 || sineValue == -98.0 - 1000000.0) << sineValue;
            int32_t priority = Sivo_GetPriority(ctx, s);
            EXPECT_TRUE(priority == 1 || priority == SIVO_ERR_INVALID_TOKEN) << priority;
            int32_t signal = Sivo_GetPortSignalType(ctx, s, kPortFrequency, 0);
            EXPECT_TRUE(signal == SIVO_SIGNAL_FREQUENCY || signal == SIVO_ERR_INVALID_TOKEN) << signal;
            int32_t parts = Sivo_GetNumParts(ctx, s, kPortOutput);
            EXPECT_TRUE(parts == 1 || parts == SIVO_ERR_INVALID_TOKEN) << parts;
            reads.fetch_add(1);
        }
    });
    const auto end = std::chrono::steady_clock::now() + RunTime(1500);
    int32_t rounds = 0;
    while (std::chrono::steady_clock::now() < end || rounds < 200) {
        int32_t s = Sivo_CreateUnit(ctx, kTypeSineOscillator, 0, 0);
        ASSERT_GT(s, 0);
        sine.store(s);
        int32_t result;
        while ((result = Sivo_ConnectUnits(ctx, s, kPortOutput, 0, out, kPortInput, 0)) == SIVO_ERR_HOST_MUTEX) {
        }
        ASSERT_GE(result, 0);
        while ((result = Sivo_StartUnit(ctx, s)) == SIVO_ERR_HOST_MUTEX) {
        }
        ASSERT_EQ(result, 0);
        while ((result = Sivo_RenderTicks(ctx, 1, nullptr, nullptr)) == SIVO_ERR_HOST_MUTEX) {
        }
        ASSERT_EQ(result, 0);
        while ((result = Sivo_Delete(ctx, s)) == SIVO_ERR_HOST_MUTEX) {
        }
        ASSERT_EQ(result, 0);
        while ((result = Sivo_RenderTicks(ctx, 1, nullptr, nullptr)) == SIVO_ERR_HOST_MUTEX) {
        }
        ASSERT_EQ(result, 0);
        while ((result = Sivo_CheckEngineErrors(ctx)) == SIVO_ERR_HOST_MUTEX) {
        }
        ASSERT_EQ(result, 0);
        rounds++;
    }
    done.store(true);
    reader.join();
    EXPECT_GT(reads.load(), 0);
    Finish(ctx);
}

// A creation that fails after its record was made must free it without the
// bridge: the FIFO has one writer, whoever holds the host lock.
TEST(ConcurrentClients, FailedCreationsBesidePortSetsOnARunningDevice) {
    SIVO_REQUIRE_DEVICE_SERVER();
    SivoContext *ctx = StartOnDevice();
    int32_t sine = Sivo_CreateUnit(ctx, kTypeSineOscillator, 0, 0);
    ASSERT_GT(sine, 0);
    std::atomic<bool> done{false};
    std::thread setter([&]() {
        std::mt19937 random(3);
        while (!done.load()) {
            int32_t result = Sivo_SetPort(ctx, sine, kPortFrequency, 0, 100.0 + random() % 1000);
            // A client flooding commands faster than the callback takes them
            // in is told so after a bounded wait (-71).
            EXPECT_TRUE(result == 0 || result == SIVO_ERR_HOST_MUTEX || result == SIVO_ERR_FIFO_FULL) << result;
        }
    });
    const auto end = std::chrono::steady_clock::now() + RunTime(1500);
    int32_t failures = 0;
    while (std::chrono::steady_clock::now() < end) {
        // No input channels are open, so every ChannelIn is refused.
        EXPECT_EQ(Sivo_CreateUnit(ctx, kTypeChannelIn, 0, -1), SIVO_ERR_CHANNELS_MISMATCH);
        failures++;
    }
    done.store(true);
    setter.join();
    EXPECT_GT(failures, 100);
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 1);
    Finish(ctx);
}

// Walks a list with a bound, so a corrupted (self-linked) list fails the test
// instead of hanging it.
int32_t CountMembers(Circuit *circuit) {
    int32_t count = 0;
    for (DLL_Node *n = circuit->svu_Subunits.next; n != &circuit->svu_Subunits && count < 16; n = n->next) {
        count++;
    }
    return count;
}

// A start sent just before the unit joins a circuit executes on the audio
// thread at any moment: either the circuit is refused because the unit runs,
// or the start finds the unit in the circuit and does nothing. Never both.
TEST(ConcurrentClients, CircuitsOfFreshlyStartedUnitsOnARunningDevice) {
    SIVO_REQUIRE_DEVICE_SERVER();
    SivoContext *ctx = StartOnDevice();
    std::mt19937 random(5);
    std::map<int32_t, int32_t> results;
    const auto end = std::chrono::steady_clock::now() + RunTime(2000);
    std::vector<int32_t> things;
    while (std::chrono::steady_clock::now() < end) {
        int32_t unit = Sivo_CreateUnit(ctx, kTypeSineOscillator, 0, 0);
        ASSERT_GT(unit, 0);
        ASSERT_EQ(Sivo_StartUnit(ctx, unit), 0);
        // Wait anything up to about one callback period, so the start lands
        // before, during and after the circuit's creation.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 7000);
        while (std::chrono::steady_clock::now() < until) {
        }
        int32_t circuit = Sivo_CreateCircuit(ctx, &unit, 1, 0);
        results[circuit > 0 ? 1 : circuit]++;
        if (circuit > 0) {
            Circuit *record = reinterpret_cast<Circuit *>(SivoF_ThingInSlot(ctx, circuit & 0xFFF));
            ASSERT_EQ(CountMembers(record), 1);
            ASSERT_EQ(Sivo_StartUnit(ctx, circuit), 0);
            things.push_back(circuit);
        } else {
            ASSERT_EQ(circuit, SIVO_ERR_UNIT_STARTED);
        }
        things.push_back(unit);
        if (things.size() > 200) {
            for (int32_t token : things) {
                ASSERT_EQ(Sivo_Delete(ctx, token), 0);
            }
            things.clear();
            ASSERT_EQ(Sivo_SleepForTicks(ctx, 2), 0);
        }
    }
    for (const auto &[result, count] : results) {
        std::printf("circuit result %d: %d times\n", result, count);
    }
    EXPECT_GT(results[1], 0);
    EXPECT_GT(results[SIVO_ERR_UNIT_STARTED], 0);
    Finish(ctx);
}

// Results a client may legitimately see from a call on a busy engine whose
// things other threads delete at any time.
const std::set<int32_t> kRefusals = {
    SIVO_ERR_HOST_MUTEX,       SIVO_ERR_INVALID_TOKEN,    SIVO_ERR_UNIT_STARTED,   SIVO_ERR_UNIT_IN_CIRCUIT,
    SIVO_ERR_UNIT_TWICE,       SIVO_ERR_CHANNELS_MISMATCH, SIVO_ERR_NOT_FOUND,      SIVO_ERR_INVALID_TOKEN_TYPE,
    SIVO_ERR_OUT_OF_RANGE,     SIVO_ERR_INCOMPATIBLE_PORTS, SIVO_ERR_BAD_CONNECTION, SIVO_ERR_PORT_NOT_CONNECTED,
    SIVO_WARN_ALREADY_CONNECTED, SIVO_WARN_NOT_CONNECTED,
    SIVO_ERR_FIFO_FULL,  // commands sent faster than a device callback takes them in
};

struct Mix {
    std::mutex mutex;
    std::map<std::pair<int32_t, int32_t>, int32_t> unexpected;  // (call, result) -> times
    std::atomic<int64_t> calls{0};
};

void Note(Mix &mix, int32_t call, int32_t result) {
    mix.calls.fetch_add(1);
    if (result >= 0 && result != SIVO_WARN_ALREADY_CONNECTED && result != SIVO_WARN_NOT_CONNECTED) {
        return;
    }
    if (kRefusals.count(result) == 0) {
        std::lock_guard<std::mutex> guard(mix.mutex);
        mix.unexpected[{call, result}]++;
    }
}

// One client thread: every call family on a shared pool of tokens that any
// thread may delete.
void Client(SivoContext *ctx, std::vector<std::atomic<int32_t>> &pool, uint32_t seed,
            std::chrono::steady_clock::time_point end, Mix &mix) {
    std::mt19937 random(seed);
    const uint32_t types[] = {kTypeSineOscillator, kTypeChannelOut, kTypeLineOut, kTypeBusRead, kTypeBusWrite,
                              kTypeAdd, kTypeLagExp};
    auto any = [&]() -> std::atomic<int32_t> & { return pool[random() % pool.size()]; };
    while (std::chrono::steady_clock::now() < end) {
        int32_t call = static_cast<int32_t>(random() % 16);
        int32_t token = any().load();
        int32_t result = 0;
        switch (call) {
            case 0: {  // create into an empty place of the pool, or fail a creation
                int32_t made = Sivo_CreateUnit(ctx, types[random() % 7], 0, static_cast<int32_t>(random() % 2));
                if (random() % 4 == 0) {
                    result = Sivo_CreateUnit(ctx, kTypeChannelIn, 0, -1);
                    Note(mix, 100, result);
                }
                if (made > 0) {
                    int32_t expected = 0;
                    if (!any().compare_exchange_strong(expected, made)) {
                        while (Sivo_Delete(ctx, made) == SIVO_ERR_HOST_MUTEX) {
                        }
                    }
                }
                result = made;
                break;
            }
            case 1: {  // delete
                std::atomic<int32_t> &place = any();
                int32_t victim = place.exchange(0);
                if (victim != 0) {
                    while ((result = Sivo_Delete(ctx, victim)) == SIVO_ERR_HOST_MUTEX) {
                    }
                }
                break;
            }
            case 2:
                result = Sivo_SetPort(ctx, token, kPortAmplitude, 0, (random() % 100) / 100.0);
                result = result == SIVO_ERR_NOT_FOUND ? 0 : result;
                break;
            case 3:
                result = Sivo_SetPortAt(ctx, Sivo_GetTickCount(ctx) + static_cast<int32_t>(random() % 8), token,
                                        kPortFrequency, 0, 200.0);
                result = result == SIVO_ERR_NOT_FOUND ? 0 : result;
                break;
            case 4: {
                double value = 0.0;
                result = Sivo_ReadPort(ctx, token, kPortOutput, 0, &value);
                result = result == SIVO_ERR_NOT_FOUND ? 0 : result;
                break;
            }
            case 5:
                result = Sivo_ConnectUnits(ctx, token, kPortOutput, 0, any().load(), kPortInput, 0);
                break;
            case 6:
                result = Sivo_DisconnectUnits(ctx, token, kPortInput, 0);
                break;
            case 7:
                result = Sivo_StartUnit(ctx, token);
                break;
            case 8:
                result = Sivo_StopUnitAt(ctx, Sivo_GetTickCount(ctx) + static_cast<int32_t>(random() % 4), token);
                break;
            case 9: {  // a circuit of a freshly started unit and a random one
                int32_t members[2] = {token, any().load()};
                Sivo_StartUnit(ctx, members[0]);
                int32_t circuit = Sivo_CreateCircuit(ctx, members, 1 + static_cast<int32_t>(random() % 2), 0);
                if (circuit > 0) {
                    int32_t expected = 0;
                    if (!any().compare_exchange_strong(expected, circuit)) {
                        while (Sivo_Delete(ctx, circuit) == SIVO_ERR_HOST_MUTEX) {
                        }
                    }
                }
                result = circuit;
                break;
            }
            case 10:
                result = Sivo_SetPriority(ctx, token, static_cast<int32_t>(random() % 3));
                break;
            case 11:
                result = Sivo_GetPriority(ctx, token);
                break;
            case 12:
                result = Sivo_SetPortSignalType(ctx, token, kPortAmplitude, 0, static_cast<int32_t>(random() % 2));
                result = result == SIVO_ERR_NOT_FOUND ? 0 : result;
                break;
            case 13:
                result = Sivo_GetNumParts(ctx, token, kPortOutput);
                result = result == SIVO_ERR_NOT_FOUND ? 0 : result;
                break;
            case 14:
                result = Sivo_CheckEngineErrors(ctx);
                break;
            default:
                result = Sivo_Delete(ctx, token | 0x1000);  // an aliased token names nothing
                result = result == SIVO_ERR_INVALID_TOKEN || result == SIVO_ERR_HOST_MUTEX ? 0 : -1;
                break;
        }
        Note(mix, call, result);
    }
}

void RunClients(SivoContext *ctx, bool renderHere, std::chrono::milliseconds duration) {
    std::vector<std::atomic<int32_t>> pool(48);
    for (auto &place : pool) {
        place.store(0);
    }
    Mix mix;
    const auto end = std::chrono::steady_clock::now() + duration;
    std::vector<std::thread> clients;
    for (uint32_t i = 0; i < 4; i++) {
        clients.emplace_back(Client, ctx, std::ref(pool), 11 + i, end, std::ref(mix));
    }
    std::atomic<int32_t> rendered{0};
    std::thread clock([&]() {
        while (std::chrono::steady_clock::now() < end) {
            int32_t result = renderHere ? Sivo_RenderTicks(ctx, 1, nullptr, nullptr) : Sivo_SleepForTicks(ctx, 1);
            if (result == 0) {
                rendered.fetch_add(1);
            } else {
                Note(mix, 200, result);
            }
        }
    });
    for (std::thread &client : clients) {
        client.join();
    }
    clock.join();
    for (const auto &[key, count] : mix.unexpected) {
        ADD_FAILURE() << "call " << key.first << " gave " << key.second << " (" << Sivo_ErrorCodeToText(key.second)
                      << ") " << count << " times";
    }
    EXPECT_GT(rendered.load(), 10);
    std::printf("%lld calls, %d ticks\n", static_cast<long long>(mix.calls.load()), rendered.load());
    for (auto &place : pool) {
        int32_t token = place.exchange(0);
        int32_t result = 0;
        while (token != 0 && (result = Sivo_Delete(ctx, token)) == SIVO_ERR_FIFO_FULL) {
        }
        EXPECT_EQ(result, 0);
    }
}

TEST(ConcurrentClients, EveryCallFamilyAtOnceWithoutADevice) {
    SivoContext *ctx = StartDeviceLess();
    RunClients(ctx, true, RunTime(3000));
    EXPECT_EQ(Sivo_RenderTicks(ctx, 12, nullptr, nullptr), 0);
    EXPECT_EQ(Sivo_CheckEngineErrors(ctx), 0);
    Finish(ctx);
}

TEST(ConcurrentClients, EveryCallFamilyAtOnceOnARunningDevice) {
    SIVO_REQUIRE_DEVICE_SERVER();
    SivoContext *ctx = StartOnDevice();
    RunClients(ctx, false, RunTime(3000));
    EXPECT_EQ(Sivo_SleepForTicks(ctx, 12), 0);
    EXPECT_EQ(Sivo_CheckEngineErrors(ctx), 0);
    Finish(ctx);
}

}  // namespace
