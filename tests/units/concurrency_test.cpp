// Two client threads on one device-less engine: one renders tick after tick
// while the other patches. Every call either does its work or finds the host
// lock taken (-80); the calls that take no lock never fail on it. Afterwards
// the wiring is consistent and termination returns every block.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "core/context.h"
#include "support/engine_fixture.h"
#include "units/unit_types.h"

namespace {

// A node whose next and previous both point back to itself belongs to no list; the wiring check
// expects this of every unconnected input and every bus output without a bus.
bool SelfLinked(const DLL_Node &node) {
    return node.next == &node && node.previous == &node;
}

// Walks from the head's next link until it returns to the head, giving up after 4096 steps. A list
// whose links never lead back to the head therefore ends the search with false instead of looping
// forever.
bool InList(const DLL_Node &head, const DLL_Node *node) {
    int32_t guard = 0;
    for (const DLL_Node *n = head.next; n != &head && guard < 4096; n = n->next, guard++) {
        if (n == node) {
            return true;
        }
    }
    return false;
}

// Walks every unit in the object table and checks both ends of every connection.
void ExpectConsistentWiring(SivoContext *ctx) {
    // Scans every slot of the object table; empty slots and things that are not units are skipped,
    // so circuits and freed slots add no checks.
    for (int32_t slot = 0; slot < kMaxThings; slot++) {
        Thing *thing = SivoF_ThingInSlot(ctx, slot);
        if (thing == nullptr || thing->svt_Type != kThingUnit) {
            continue;
        }
        // The cast happens only after the type tag says the thing is a unit; the unit's info table
        // then drives the walk over every port and part.
        Unit *unit = reinterpret_cast<Unit *>(thing);
        const UnitInfo *info = unit->svu_Info;
        for (uint32_t p = 0; p < info->numPorts; p++) {
            const PortInfo *d = &info->ports[p];
            for (int32_t part = 0; part < d->numParts; part++) {
                // Any failure below carries the slot, port index and part, which helps because the
                // patch was built by random calls and is hard to reconstruct.
                SCOPED_TRACE(testing::Message() << "slot " << slot << " port " << p << " part " << part);
                if (d->kind == kKindInput) {
                    InputPart *input = SivoS_GetInput(unit, d, part);
                    // An input without a source must read its own buffer and be detached; a
                    // connected one reads the source's buffer in place and must sit on that
                    // source's targets list.
                    if (input->source == nullptr) {
                        EXPECT_EQ(InputValues(*input), input->ownValues);
                        EXPECT_TRUE(SelfLinked(input->node));
                    } else {
                        EXPECT_EQ(InputValues(*input), input->source->values);
                        EXPECT_TRUE(InList(input->source->targets, &input->node));
                    }
                } else if (d->kind == kKindOutput) {
                    OutputPart *output = SivoS_GetOutput(unit, d, part);
                    // Each node on an output's targets list is taken as an InputPart, so each must
                    // name this output as its source; the next/previous check catches a broken
                    // backward link anywhere along the list.
                    for (DLL_Node *n = output->targets.next; n != &output->targets; n = n->next) {
                        EXPECT_EQ(reinterpret_cast<InputPart *>(n)->source, output);
                        EXPECT_EQ(n->next->previous, n);
                    }
                } else if (d->kind == kKindBusOutput) {
                    BusOutputPart *writer = SivoF_GetBusOutput(unit, d, part);
                    // A bus output without a bus writes into the context's shared write-only
                    // bucket and must be detached; one with a bus writes into that bus's
                    // accumulator and sits on its writers list.
                    if (writer->bus == nullptr) {
                        EXPECT_EQ(BusSink(*writer), ctx->writeOnlySignalBucket);
                        EXPECT_TRUE(SelfLinked(writer->node));
                    } else {
                        EXPECT_EQ(BusSink(*writer), writer->bus->accumulator);
                        EXPECT_TRUE(InList(writer->bus->writers, &writer->node));
                    }
                } else if (d->kind == kKindBusInput) {
                    BusInputPart *bus = SivoF_GetBusInput(unit, d, part);
                    // Every writer on a bus input's list must name this bus input as its bus, the
                    // reverse of the check made from the writer's side.
                    for (DLL_Node *n = bus->writers.next; n != &bus->writers; n = n->next) {
                        EXPECT_EQ(reinterpret_cast<BusOutputPart *>(n)->bus, bus);
                    }
                }
            }
        }
    }
}

// A call made on the patching thread and the results it may give.
enum class Call {
    kSet,
    kSetAt,
    kConnect,
    kConnectBus,
    kDisconnect,
    kStart,
    kStop,
    kDelete,
    kCreate,
    kPriority,
    kSignalType,
    kNumParts
};

// For each call, the result codes it may give while the renderer runs. Any call missing here, such
// as kNumParts, is held to {0} when the results are checked. Priority and signal type may give
// only 0.
const std::map<Call, std::set<int32_t>> kAllowed = {
    {Call::kSet, {0, 100, -80}},
    {Call::kSetAt, {0, 100, -80}},
    {Call::kConnect, {0, 100, -80}},
    {Call::kConnectBus, {0, 100, -80}},
    {Call::kDisconnect, {0, 101, -80}},
    {Call::kStart, {0, -80}},
    {Call::kStop, {0, -80}},
    {Call::kDelete, {0, -80}},
    // A deleted unit keeps its token slot until the synthesis side lets go of
    // it; when the renderer is starved for long, the slots can all be taken.
    {Call::kCreate, {0, -88}},
    {Call::kPriority, {0}},
    {Call::kSignalType, {0}},
};

TEST(Concurrency, PatchingWhileAnotherThreadRenders) {
    // The engine is shared by both threads. The renderer thread reaches it only through
    // Sivo_RenderTicks; every other call comes from this thread.
    TestEngine engine(2);
    SivoContext *ctx = engine.ctx();
    const uint32_t sources[] = {kTypeSawtoothOscillator, kTypeSineOscillator, kTypeLineIn};
    const uint32_t sinks[] = {kTypeChannelOut, kTypeLineOut, kTypeBusRead};
    std::vector<int32_t> outputs;  // units with an output port
    std::vector<int32_t> inputs;   // units with an input port
    std::vector<int32_t> writers;
    std::vector<int32_t> readers;
    // Three rounds, each creating three sources, three sinks, one bus writer and one bus reader:
    // 24 units. The i % 2 argument alternates the parameter between 0 and 1 for the sources and
    // sinks.
    for (int32_t i = 0; i < 3; i++) {
        for (uint32_t type : sources) {
            outputs.push_back(engine.Create(type, i % 2));
        }
        for (uint32_t type : sinks) {
            inputs.push_back(engine.Create(type, i % 2));
        }
        writers.push_back(engine.Create(kTypeBusWrite));
        readers.push_back(engine.Create(kTypeBusRead));
    }
    // Bus readers also have an output; their plain input is the amplitude.
    outputs.insert(outputs.end(), readers.begin(), readers.end());
    // Any sink with a bus-input part is treated like a reader, which includes the kTypeBusRead
    // among the sinks.
    std::set<int32_t> busReaders(readers.begin(), readers.end());
    for (int32_t unit : inputs) {
        if (Sivo_GetNumParts(ctx, unit, kPortBusInput) > 0) {
            busReaders.insert(unit);
        }
    }
    // For a bus reader the signal input to set or connect is its amplitude port; for any other
    // unit it is kPortInput.
    auto inputPort = [&busReaders](int32_t unit) { return busReaders.count(unit) ? kPortAmplitude : kPortInput; };

    // The flag stops the renderer, and the three counters sort its results into rendered ticks,
    // host-lock refusals and anything else, which must stay zero.
    std::atomic<bool> done{false};
    std::atomic<int32_t> rendered{0};
    std::atomic<int32_t> renderRefused{0};
    std::atomic<int32_t> renderOther{0};
    // Renders one tick at a time into a buffer of 2 * 64 floats until told to stop, tallying each
    // result.
    std::thread renderer([&]() {
        std::vector<float> out(2 * 64);
        while (!done.load()) {
            int32_t result = Sivo_RenderTicks(ctx, 1, nullptr, out.data());
            if (result == 0) {
                rendered.fetch_add(1);
            } else if (result == SIVO_ERR_HOST_MUTEX) {
                renderRefused.fetch_add(1);
            } else {
                renderOther.fetch_add(1);
            }
            // A renderer that never lets go of the processor starves the
            // patcher on a loaded machine; a real one waits for its device.
            std::this_thread::yield();
        }
    });

    // The fixed seed makes the patcher's sequence of calls repeatable, although how it interleaves
    // with the renderer still varies from run to run.
    std::mt19937 random(7);
    auto pick = [&random](const std::vector<int32_t> &from) { return from[random() % from.size()]; };
    std::map<Call, std::map<int32_t, int32_t>> results;
    std::vector<int32_t> created;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int32_t ops = 0;
    // Runs until at least 200000 calls have been made and 2000 ticks rendered, but stops at the
    // 60-second deadline whichever comes first. Afterwards, ops holds the number of calls made.
    for (; ops < 200000 || rendered.load() < 2000; ops++) {
        if (std::chrono::steady_clock::now() > deadline) {
            break;
        }
        // r falls in 0..99 and picks the call by band: set 15, set-at 5, connect 20, bus connect
        // 8, disconnect 17, start 10, stop 7, create or delete 3, priority 7, signal type 5, part
        // count 3.
        int32_t r = static_cast<int32_t>(random() % 100);
        Call call;
        int32_t result;
        if (r < 15) {
            call = Call::kSet;
            int32_t unit = pick(inputs);
            result = Sivo_SetPort(ctx, unit, inputPort(unit), 0, static_cast<double>(random() % 100) / 100.0);
        } else if (r < 20) {
            call = Call::kSetAt;
            // Schedules the set 0 to 3 ticks after the current tick count. The renderer may
            // advance that count between the read and the call.
            result = Sivo_SetPortAt(ctx, Sivo_GetTickCount(ctx) + static_cast<int32_t>(random() % 4), pick(outputs),
                                    kPortAmplitude, 0, 0.5);
            // Skipping with continue leaves that call out of the tally entirely, so not-found
            // never has to appear among the allowed results.
            if (result == SIVO_ERR_NOT_FOUND) {
                continue;  // LineIn has no amplitude
            }
        } else if (r < 40) {
            call = Call::kConnect;
            int32_t dest = pick(inputs);
            result = Sivo_ConnectUnits(ctx, pick(outputs), kPortOutput, 0, dest, inputPort(dest), 0);
        } else if (r < 48) {
            call = Call::kConnectBus;
            result = Sivo_ConnectUnits(ctx, pick(writers), kPortBusOutput, 0, pick(readers), kPortBusInput, 0);
        } else if (r < 65) {
            call = Call::kDisconnect;
            // Each of the four port kinds is disconnected with equal chance; inputs and bus
            // readers reach their ports through the same inputPort choice used for connects.
            switch (random() % 4) {
                case 0: {
                    int32_t unit = pick(inputs);
                    result = Sivo_DisconnectUnits(ctx, unit, inputPort(unit), 0);
                    break;
                }
                case 1: result = Sivo_DisconnectUnits(ctx, pick(outputs), kPortOutput, 0); break;
                case 2: result = Sivo_DisconnectUnits(ctx, pick(writers), kPortBusOutput, 0); break;
                default: result = Sivo_DisconnectUnits(ctx, pick(readers), kPortBusInput, 0); break;
            }
        } else if (r < 75) {
            call = Call::kStart;
            // Outputs are picked half the time, inputs and writers a quarter each.
            std::vector<int32_t> &group = random() % 2 ? outputs : (random() % 2 ? inputs : writers);
            result = Sivo_StartUnit(ctx, pick(group));
        } else if (r < 82) {
            call = Call::kStop;
            std::vector<int32_t> &group = random() % 2 ? outputs : (random() % 2 ? inputs : writers);
            result = Sivo_StopUnitAt(ctx, Sivo_GetTickCount(ctx) + static_cast<int32_t>(random() % 3), pick(group));
        } else if (r < 85) {
            // Units made and deleted while the other thread renders.
            if (created.size() < 4 || random() % 2 == 0) {
                call = Call::kCreate;
                result = Sivo_CreateUnit(ctx, kTypeSineOscillator, 0, 0);
                // A positive result is the new unit's token. It is kept for later deletion and
                // then counted as 0.
                if (result > 0) {
                    created.push_back(result);
                    result = 0;
                }
            } else {
                call = Call::kDelete;
                size_t index = random() % created.size();
                result = Sivo_Delete(ctx, created[index]);
                // A unit leaves the created list only on a successful delete, so a delete refused
                // by the host lock is simply tried again later.
                if (result == 0) {
                    created.erase(created.begin() + static_cast<std::ptrdiff_t>(index));
                }
            }
            // After a successful create, created.back() is the new unit; it is wired at once to a
            // random input, and that connect is tallied as kConnect.
            if (call == Call::kCreate && result == 0 && !created.empty()) {
                int32_t dest = pick(inputs);
                int32_t connect = Sivo_ConnectUnits(ctx, created.back(), kPortOutput, 0, dest, inputPort(dest), 0);
                results[Call::kConnect][connect]++;
            }
        } else if (r < 92) {
            call = Call::kPriority;
            result = Sivo_SetPriority(ctx, pick(outputs), static_cast<int32_t>(random() % 3));
        } else if (r < 97) {
            call = Call::kSignalType;
            result = Sivo_SetPortSignalType(ctx, pick(writers), kPortInput, 0, static_cast<int32_t>(random() % 8));
        } else {
            call = Call::kNumParts;
            // Turns the part-count query into 0 when the writer reports exactly one bus-output
            // part and -1 otherwise. Because -1 is not allowed, a changed count fails the check.
            result = Sivo_GetNumParts(ctx, pick(writers), kPortBusOutput) == 1 ? 0 : -1;
        }
        results[call][result]++;
    }
    // The renderer must have stopped and been joined before the single-threaded checks below touch
    // the engine.
    done.store(true);
    renderer.join();

    for (const auto &[call, counts] : results) {
        for (const auto &[result, count] : counts) {
            // A call without an entry in kAllowed may only have given 0.
            std::set<int32_t> allowed = kAllowed.count(call) ? kAllowed.at(call) : std::set<int32_t>{0};
            EXPECT_TRUE(allowed.count(result)) << "call " << static_cast<int>(call) << " gave " << result << " ("
                                               << count << " times)";
        }
    }
    // The renderer must only ever have rendered or found the host lock taken.
    EXPECT_EQ(renderOther.load(), 0);
    EXPECT_GT(rendered.load(), 100) << "the renderer made progress";
    // Both results that leave a connection in place count as progress, whether or not the connect
    // was fresh.
    EXPECT_GT(results[Call::kConnect][0] + results[Call::kConnect][100], 100) << "the patcher made progress";
    // Printed so that a run's mix of refusals can be seen even when every check passes.
    std::printf("%d calls, %d ticks rendered, %d renders refused, %d connects refused\n", ops, rendered.load(),
                renderRefused.load(), results[Call::kConnect][SIVO_ERR_HOST_MUTEX]);

    // Settle: take every pending event and release, then drain.
    for (int32_t i = 0; i < 6; i++) {
        // Each round renders a tick and then makes a client call. Six rounds let pending events
        // and deleted units pass through release and be freed. A result of zero or more lets
        // warnings through.
        engine.Render(1);
        ASSERT_GE(Sivo_StartUnit(ctx, outputs[0]), 0);
    }
    // The wiring check runs only after settling, when no release or free is still pending.
    ExpectConsistentWiring(ctx);
    // Only the units still alive remain: the 24 from setup (12 in outputs, 9 in inputs, 3 in
    // writers) plus the made units that were never deleted.
    EXPECT_EQ(Sivo_GetObjectCount(ctx), static_cast<int32_t>(outputs.size() + inputs.size() + writers.size() +
                                                             created.size()));
    // The patch still renders finite values, single-threaded.
    for (float f : engine.Render(4)) {
        ASSERT_TRUE(std::isfinite(f));
    }
}

}  // namespace
