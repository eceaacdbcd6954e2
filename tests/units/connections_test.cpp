// Signal and bus connections: fan-out, reconnection, the errors of connect and
// disconnect, units freed while they feed others, bus summing, and a long
// random run of connects, disconnects, deletes and creations checked against
// a model of the wiring after every call.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "core/context.h"
#include "support/engine_fixture.h"
#include "support/test_unit.h"
#include "unitgens/loaders.h"
#include "units/unit_types.h"

namespace {

// A linear search of the type's port table by ID. It returns null when the type has no such port,
// and the helpers below pass that on unchecked.
const PortInfo *PortOf(Unit *unit, uint32_t portID) {
    for (uint32_t i = 0; i < unit->svu_Info->numPorts; i++) {
        if (unit->svu_Info->ports[i].portID == portID) {
            return &unit->svu_Info->ports[i];
        }
    }
    return nullptr;
}

// The helpers below assume the token names a live unit with the given port; they are test
// shortcuts for reaching a part's record.
InputPart *Input(SivoContext *ctx, int32_t token, uint32_t portID = kPortInput, int32_t part = 0) {
    Unit *unit = UnitOf(ctx, token);
    return SivoS_GetInput(unit, PortOf(unit, portID), part);
}

OutputPart *Output(SivoContext *ctx, int32_t token, uint32_t portID = kPortOutput, int32_t part = 0) {
    Unit *unit = UnitOf(ctx, token);
    return SivoS_GetOutput(unit, PortOf(unit, portID), part);
}

// Bus helpers always take part 0; every bus test here uses single-part bus ports.
BusOutputPart *BusOutput(SivoContext *ctx, int32_t token) {
    Unit *unit = UnitOf(ctx, token);
    return SivoF_GetBusOutput(unit, PortOf(unit, kPortBusOutput), 0);
}

BusInputPart *BusInput(SivoContext *ctx, int32_t token) {
    Unit *unit = UnitOf(ctx, token);
    return SivoF_GetBusInput(unit, PortOf(unit, kPortBusInput), 0);
}

bool SelfLinked(const DLL_Node &node) {
    return node.next == &node && node.previous == &node;
}

// One sawtooth feeds three channel outputs, each of which has its own different value underneath.
TEST(Connections, FanOutFeedsEveryInputUntilTheOutputIsDisconnected) {
    TestEngine engine(3);
    SivoContext *ctx = engine.ctx();
    int32_t saw = engine.Create(kTypeSawtoothOscillator);
    engine.Start(saw);
    // The own values differ, so after the disconnect each channel shows its own value and none
    // shows the sawtooth.
    const float own[] = {0.125f, 0.25f, 0.375f};
    int32_t outs[3];
    for (int32_t c = 0; c < 3; c++) {
        outs[c] = engine.Create(kTypeChannelOut, c);
        engine.Set(outs[c], kPortInput, own[c]);
        engine.Connect(saw, kPortOutput, outs[c], kPortInput);
        ASSERT_EQ(Sivo_SetPriority(ctx, outs[c], 0), 0);
        engine.Start(outs[c]);
    }
    // One connect per channel, so the output's targets list holds three nodes.
    EXPECT_EQ(DLL_CountNodes(&Output(ctx, saw)->targets), 3);
    std::vector<float> frames = engine.Render(2);
    std::vector<float> first = engine.Channel(frames, 0);
    // The first and last samples of a tick differ, so the equal channels carry the moving sawtooth
    // and not a constant.
    EXPECT_NE(first[0], first[63]);
    for (int32_t c = 1; c < 3; c++) {
        EXPECT_EQ(engine.Channel(frames, c), first) << "channel " << c;
    }
    for (int32_t c = 0; c < 3; c++) {
        // A connected input's values pointer is the output's own buffer: no copy is made per
        // target.
        EXPECT_EQ(InputValues(*Input(ctx, outs[c])), Output(ctx, saw)->values) << "read in place";
    }

    // Disconnecting the output detaches every target at once. Each input falls back to its own
    // values, and the targets list becomes empty.
    EXPECT_EQ(Sivo_DisconnectUnits(ctx, saw, kPortOutput, 0), 0);
    EXPECT_TRUE(DLL_IsEmpty(&Output(ctx, saw)->targets));
    frames = engine.Render(1);
    for (int32_t c = 0; c < 3; c++) {
        for (float f : engine.Channel(frames, c)) {
            ASSERT_EQ(f, own[c]) << "channel " << c;
        }
        // The inputs were already detached by the output's disconnect, so disconnecting each again
        // only warns.
        EXPECT_EQ(Sivo_DisconnectUnits(ctx, outs[c], kPortInput, 0), SIVO_WARN_NOT_CONNECTED);
    }
    // An output never warns: with no targets, disconnecting it still returns 0.
    EXPECT_EQ(Sivo_DisconnectUnits(ctx, saw, kPortOutput, 0), 0) << "an output without targets";
}

TEST(Connections, ReconnectingMovesTheInputAndWarns) {
    TestEngine engine(1);
    SivoContext *ctx = engine.ctx();
    int32_t slow = engine.Create(kTypeSawtoothOscillator);
    int32_t fast = engine.Create(kTypeSawtoothOscillator);
    engine.Set(fast, kPortFrequency, 3000.0);
    engine.Start(slow);
    engine.Start(fast);
    // The probe's input is already fed by slow, so the connect from fast below must warn.
    int32_t out = engine.Probe(slow);
    int32_t other = engine.Create(kTypeChannelOut);
    engine.Connect(slow, kPortOutput, other, kPortInput);

    EXPECT_EQ(Sivo_ConnectUnits(ctx, fast, kPortOutput, 0, out, kPortInput, 0), SIVO_WARN_ALREADY_CONNECTED);
    // Moving the probe's input off slow leaves only other on slow's targets list.
    EXPECT_EQ(DLL_CountNodes(&Output(ctx, slow)->targets), 1) << "only the other input stays";
    EXPECT_EQ(Output(ctx, slow)->targets.next, &Input(ctx, other)->node);
    EXPECT_EQ(Input(ctx, out)->source, Output(ctx, fast));

    // The same pair again: one connection, moved to the tail.
    int32_t second = engine.Create(kTypeChannelOut);
    engine.Connect(fast, kPortOutput, second, kPortInput);
    EXPECT_EQ(Sivo_ConnectUnits(ctx, fast, kPortOutput, 0, out, kPortInput, 0), SIVO_WARN_ALREADY_CONNECTED);
    ASSERT_EQ(DLL_CountNodes(&Output(ctx, fast)->targets), 2);
    EXPECT_EQ(Output(ctx, fast)->targets.next, &Input(ctx, second)->node);
    EXPECT_EQ(Output(ctx, fast)->targets.previous, &Input(ctx, out)->node);

    std::vector<float> heard = engine.Render(1);
    // The probe's last sample matches fast's output buffer, so fast is the source the probe hears.
    EXPECT_EQ(heard[63], Output(ctx, fast)->values[7]);
    EXPECT_EQ(Sivo_DisconnectUnits(ctx, slow, kPortOutput, 0), 0);
    // The probe is no longer on slow's list, so clearing slow's targets does not touch it.
    EXPECT_EQ(Input(ctx, out)->source, Output(ctx, fast)) << "disconnecting the old source leaves it alone";
}

TEST(Connections, FailedConnectsAndDisconnectsChangeNothing) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int32_t sine = engine.Create(kTypeSineOscillator);
    int32_t out = engine.Create(kTypeChannelOut);
    int32_t line = engine.Create(kTypeLineOut);
    int32_t writer = engine.Create(kTypeBusWrite);
    int32_t reader = engine.Create(kTypeBusRead);
    engine.Connect(sine, kPortOutput, out, kPortInput);
    // A one-member circuit gives a token that is valid but names no unit, so any port looked up on
    // it is not found.
    const int32_t members[] = {engine.Create(kTypeChannelOut)};
    int32_t circuit = Sivo_CreateCircuit(ctx, members, 1, 0);
    // This token belonged to a unit that is already deleted; it is used to test a stale token.
    int32_t gone = engine.Create(kTypeChannelOut);
    ASSERT_EQ(Sivo_Delete(ctx, gone), 0);

    struct Case {
        const char *what;
        int32_t source;
        uint32_t sourcePort;
        int32_t sourcePart;
        int32_t dest;
        uint32_t destPort;
        int32_t destPart;
        int32_t result;
    };
    // The order of checks shows in some cases. A part too large on the source fails before a zero
    // dest token is looked at. With both tokens zero, the source token is reported. A deleted
    // source fails on its token before its wrong port kind is noticed.
    const Case cases[] = {
        {"from an input", out, kPortInput, 0, line, kPortInput, 0, SIVO_ERR_INVALID_PORT_TYPE},
        {"from a variable", sine, kPortPhase, 0, line, kPortInput, 0, SIVO_ERR_INVALID_PORT_TYPE},
        {"from a bus input", reader, kPortBusInput, 0, line, kPortInput, 0, SIVO_ERR_INVALID_PORT_TYPE},
        {"into an output", sine, kPortOutput, 0, reader, kPortOutput, 0, SIVO_ERR_INVALID_PORT_TYPE},
        {"into a bus output", writer, kPortBusOutput, 0, writer, kPortBusOutput, 0, SIVO_ERR_INVALID_PORT_TYPE},
        {"output into a bus input", sine, kPortOutput, 0, reader, kPortBusInput, 0, SIVO_ERR_INCOMPATIBLE_PORTS},
        {"bus output into an input", writer, kPortBusOutput, 0, out, kPortInput, 0, SIVO_ERR_INCOMPATIBLE_PORTS},
        {"source part numParts", sine, kPortOutput, 1, line, kPortInput, 0, SIVO_ERR_INVALID_PART},
        {"source part -1", sine, kPortOutput, -1, line, kPortInput, 0, SIVO_ERR_INVALID_PART},
        {"bus source part 1", writer, kPortBusOutput, 1, reader, kPortBusInput, 0, SIVO_ERR_INVALID_PART},
        {"dest part numParts", sine, kPortOutput, 0, line, kPortInput, 2, SIVO_ERR_INVALID_PART},
        {"dest part -1", sine, kPortOutput, 0, out, kPortInput, -1, SIVO_ERR_INVALID_PART},
        {"bus dest part 1", writer, kPortBusOutput, 0, reader, kPortBusInput, 1, SIVO_ERR_INVALID_PART},
        {"source part before dest token", sine, kPortOutput, 3, 0, kPortInput, 0, SIVO_ERR_INVALID_PART},
        {"source token first", 0, kPortOutput, 0, 0, kPortInput, 0, SIVO_ERR_INVALID_TOKEN},
        {"deleted source", gone, kPortInput, 0, out, kPortInput, 0, SIVO_ERR_INVALID_TOKEN},
        {"deleted dest", sine, kPortOutput, 0, gone, kPortInput, 0, SIVO_ERR_INVALID_TOKEN},
        {"unknown source port", sine, 0x00ABCDEF, 0, out, kPortInput, 0, SIVO_ERR_NOT_FOUND},
        {"unknown dest port", sine, kPortOutput, 0, out, 0x00ABCDEF, 0, SIVO_ERR_NOT_FOUND},
        {"circuit as dest", sine, kPortOutput, 0, circuit, kPortInput, 0, SIVO_ERR_NOT_FOUND},
        {"circuit as source", circuit, kPortOutput, 0, out, kPortInput, 0, SIVO_ERR_NOT_FOUND},
    };
    // The only real link is sine to out. Both parts of line are free, the writer has no bus, the
    // reader has no writers, and the circuit member's input is untouched; after each failed call
    // all of this must still hold.
    auto unchanged = [&]() {
        EXPECT_EQ(Input(ctx, out)->source, Output(ctx, sine));
        EXPECT_EQ(DLL_CountNodes(&Output(ctx, sine)->targets), 1);
        for (int32_t part = 0; part < 2; part++) {
            EXPECT_EQ(Input(ctx, line, kPortInput, part)->source, nullptr);
            EXPECT_TRUE(SelfLinked(Input(ctx, line, kPortInput, part)->node));
        }
        EXPECT_EQ(BusOutput(ctx, writer)->bus, nullptr);
        EXPECT_EQ(BusOutput(ctx, writer)->sink, ctx->writeOnlySignalBucket);
        EXPECT_TRUE(DLL_IsEmpty(&BusInput(ctx, reader)->writers));
        EXPECT_EQ(Input(ctx, members[0])->source, nullptr);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Sivo_ConnectUnits(ctx, c.source, c.sourcePort, c.sourcePart, c.dest, c.destPort, c.destPart),
                  c.result);
        unchanged();
    }
    // A null context is rejected before any token is looked at.
    EXPECT_EQ(Sivo_ConnectUnits(nullptr, sine, kPortOutput, 0, line, kPortInput, 0), SIVO_ERR_INVALID_CONTEXT);
    EXPECT_EQ(Sivo_DisconnectUnits(nullptr, out, kPortInput, 0), SIVO_ERR_INVALID_CONTEXT);

    struct DisconnectCase {
        const char *what;
        int32_t unit;
        uint32_t portID;
        int32_t part;
        int32_t result;
    };
    // An unconnected input or bus output warns, but a bus input with no writers or an output with
    // no targets returns OK, as outputs did in the fan-out test. None of these may change the
    // wiring.
    const DisconnectCase disconnects[] = {
        {"input part numParts", out, kPortInput, 1, SIVO_ERR_INVALID_PART},
        {"input part -1", out, kPortInput, -1, SIVO_ERR_INVALID_PART},
        {"output part 1", sine, kPortOutput, 1, SIVO_ERR_INVALID_PART},
        {"variable", sine, kPortPhase, 0, SIVO_ERR_INVALID_PORT_TYPE},
        {"unknown port", out, 0x00ABCDEF, 0, SIVO_ERR_NOT_FOUND},
        {"circuit", circuit, kPortInput, 0, SIVO_ERR_NOT_FOUND},
        {"deleted unit", gone, kPortInput, 0, SIVO_ERR_INVALID_TOKEN},
        {"unconnected input", line, kPortInput, 1, SIVO_WARN_NOT_CONNECTED},
        {"unconnected bus output", writer, kPortBusOutput, 0, SIVO_WARN_NOT_CONNECTED},
        {"bus input without writers", reader, kPortBusInput, 0, SIVO_OK},
        {"output without targets", reader, kPortOutput, 0, SIVO_OK},
    };
    for (const DisconnectCase &c : disconnects) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Sivo_DisconnectUnits(ctx, c.unit, c.portID, c.part), c.result);
        unchanged();
    }
    // The only real connection comes undone once; a second try then finds nothing and warns.
    EXPECT_EQ(Sivo_DisconnectUnits(ctx, out, kPortInput, 0), 0);
    EXPECT_EQ(Sivo_DisconnectUnits(ctx, out, kPortInput, 0), SIVO_WARN_NOT_CONNECTED);
}

TEST(Connections, FreeingAFeedingUnitLeavesItsTargetsOnTheirOwnValues) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int32_t saw = engine.Create(kTypeSawtoothOscillator);
    engine.Start(saw);
    int32_t out = engine.Create(kTypeChannelOut, 0);
    int32_t line = engine.Create(kTypeLineOut, 0);
    engine.Set(out, kPortInput, 0.25);
    // Line's part 1 gets its own value, and the sawtooth is connected over it, so both targets
    // have a value of their own to fall back to.
    engine.Set(line, kPortInput, 0.125, 1);
    engine.Connect(saw, kPortOutput, out, kPortInput);
    engine.Connect(saw, kPortOutput, line, kPortInput, 0, 1);
    for (int32_t unit : {out, line}) {
        ASSERT_EQ(Sivo_SetPriority(ctx, unit, 0), 0);
        engine.Start(unit);
    }
    engine.Render(1);
    ASSERT_EQ(Sivo_Delete(ctx, saw), 0);
    // The batch that takes the release stops the sawtooth; its flattened
    // output still feeds both inputs until the front frees it. The return
    // list hands a node out only once another has arrived behind it: the set
    // event executed after the release is that node.
    EXPECT_EQ(Sivo_SetPort(ctx, out, kPortInput, 0, 0.25), SIVO_WARN_ALREADY_CONNECTED);
    std::vector<float> frames = engine.Render(1);
    // The deleted sawtooth still counts as an object, since only a later client call frees it.
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 3);
    // Every sample is the same nonzero value: the stopped sawtooth's held output, still read by
    // both inputs.
    EXPECT_NE(frames[0], 0.0f);
    for (size_t i = 0; i < frames.size(); i++) {
        ASSERT_EQ(frames[i], frames[0]) << "sample " << i;
    }
    // The next client call frees it, which disconnects its targets.
    EXPECT_EQ(engine.Get(out, kPortInput), 0.25);
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 2);
    EXPECT_EQ(engine.Get(line, kPortInput, 1), 0.125);
    // Freeing the source detached the input, so a disconnect now finds nothing.
    EXPECT_EQ(Sivo_DisconnectUnits(ctx, out, kPortInput, 0), SIVO_WARN_NOT_CONNECTED);
    frames = engine.Render(1);
    // Frames alternate between the two channels: out's own 0.25 and line part 1's own 0.125.
    for (size_t i = 0; i < frames.size(); i += 2) {
        ASSERT_EQ(frames[i], 0.25f);
        ASSERT_EQ(frames[i + 1], 0.125f);
    }
}

TEST(Connections, BusWritersSumUntilTheBusInputIsDisconnected) {
    TestEngine engine(1);
    SivoContext *ctx = engine.ctx();
    int32_t reader = engine.Create(kTypeBusRead);
    engine.Start(reader);
    engine.Probe(reader);
    const float values[] = {0.25f, 0.5f};
    int32_t writers[2];
    for (int32_t w = 0; w < 2; w++) {
        writers[w] = engine.Create(kTypeBusWrite);
        engine.Set(writers[w], kPortInput, values[w]);
        ASSERT_EQ(Sivo_SetPriority(ctx, writers[w], 2), 0);
        engine.Start(writers[w]);
        engine.Connect(writers[w], kPortBusOutput, reader, kPortBusInput);
        EXPECT_EQ(BusOutput(ctx, writers[w])->sink, BusInput(ctx, reader)->accumulator);
    }
    // Both writers add into one accumulator, and the reader scales the sum by its default
    // amplitude: 0.75 × kDefaultAmplitude for every sample.
    const float expected = (0.25f + 0.5f) * kDefaultAmplitude;
    for (float f : engine.Render(2)) {
        ASSERT_EQ(f, expected);
    }

    // Disconnecting the bus input detaches every writer. Each writer's sink goes back to the
    // shared write-only bucket, so the reader hears silence.
    EXPECT_EQ(Sivo_DisconnectUnits(ctx, reader, kPortBusInput, 0), 0);
    EXPECT_TRUE(DLL_IsEmpty(&BusInput(ctx, reader)->writers));
    for (int32_t w = 0; w < 2; w++) {
        EXPECT_EQ(BusOutput(ctx, writers[w])->bus, nullptr);
        EXPECT_EQ(BusOutput(ctx, writers[w])->sink, ctx->writeOnlySignalBucket);
        EXPECT_TRUE(SelfLinked(BusOutput(ctx, writers[w])->node));
        EXPECT_EQ(Sivo_DisconnectUnits(ctx, writers[w], kPortBusOutput, 0), SIVO_WARN_NOT_CONNECTED);
    }
    for (float f : engine.Render(1)) {
        ASSERT_EQ(f, 0.0f);
    }

    // A writer moved to another bus warns and leaves the first one.
    int32_t second = engine.Create(kTypeBusRead);
    // Moving a connected writer to a second bus warns, empties the first bus's list and points the
    // writer's sink at the new accumulator.
    engine.Connect(writers[0], kPortBusOutput, reader, kPortBusInput);
    EXPECT_EQ(Sivo_ConnectUnits(ctx, writers[0], kPortBusOutput, 0, second, kPortBusInput, 0),
              SIVO_WARN_ALREADY_CONNECTED);
    EXPECT_TRUE(DLL_IsEmpty(&BusInput(ctx, reader)->writers));
    EXPECT_EQ(BusOutput(ctx, writers[0])->sink, BusInput(ctx, second)->accumulator);
}

// ---- The random run ----

struct PartRef {
    int32_t unit;  // index into the model's units
    int32_t port;  // index into the type's port table
    int32_t part;
    // The defaulted comparison orders refs by unit, then port, then part, so refs can serve as map
    // keys.
    auto operator<=>(const PartRef &) const = default;
};

// A unit moves from live to deleted on Sivo_Delete, to released on the next rendered tick, and to
// freed on the draining call after that.
enum class Life { kLive, kDeleted, kReleased, kFreed };

// The record pointer is kept after deletion, so the parts of a deleted but unfreed unit can still
// be checked.
struct ModelUnit {
    int32_t token;
    Unit *record;
    Life life;
};

// What the wiring must be, kept apart from the engine. Connections of a
// deleted unit stay until the front frees its record: the batch after the
// delete releases it, the next draining call frees it.
class WiringModel {
public:
    // The anchor is created outside units_, so it is never picked for random calls and is counted
    // separately in Verify.
    explicit WiringModel(TestEngine &engine)
        : engine_(engine), ctx_(engine.ctx()), anchor_(engine.Create(kTypeChannelOut, 7)) {}

    int32_t Live() const {
        int32_t n = 0;
        for (const ModelUnit &u : units_) {
            n += u.life == Life::kLive ? 1 : 0;
        }
        return n;
    }

    // Drain runs after the create because the create is itself a draining call; the new unit is
    // live, so Drain cannot free it.
    void Create(uint32_t typeID, int32_t parameter) {
        int32_t token = Sivo_CreateUnit(ctx_, typeID, 0, parameter);
        ASSERT_GT(token, 0);
        units_.push_back(ModelUnit{token, UnitOf(ctx_, token), Life::kLive});
        Drain();
        ASSERT_EQ(Sivo_StartUnit(ctx_, token), 0);
    }

    // Drain comes first because Sivo_Delete drains before acting. A bad token or one that is not
    // live must fail with invalid token, and the model leaves its units alone.
    void Delete(int32_t token) {
        Drain();
        int32_t index = Resolve(token);
        ASSERT_EQ(Sivo_Delete(ctx_, token), index < 0 ? SIVO_ERR_INVALID_TOKEN : 0);
        if (index >= 0) {
            units_[index].life = Life::kDeleted;
        }
    }

    // Renders a tick. A set on the anchor unit executes after the batch's
    // releases, so every thing released in it can be handed back at once.
    void Render() {
        // Drain mirrors the freeing done by SetPort on the anchor. Only units deleted before this
        // render become released, and only the next draining call frees them.
        Drain();
        ASSERT_EQ(Sivo_SetPort(ctx_, anchor_, kPortInput, 0, 0.5), 0);
        engine_.Render(1);
        for (ModelUnit &u : units_) {
            if (u.life == Life::kDeleted) {
                u.life = Life::kReleased;
            }
        }
    }

    // Works out the expected result in the engine's order: source token, port, kind and part; then
    // the same for the dest; then whether the two kinds match.
    void Connect(int32_t sourceToken, uint32_t sourcePort, int32_t sourcePart, int32_t destToken, uint32_t destPort,
                 int32_t destPart) {
        Drain();
        PartRef from{};
        PartRef to{};
        uint8_t fromKind = 0;
        uint8_t toKind = 0;
        // The source must be an output or a bus output; an input, variable or bus input given here
        // yields invalid port type.
        int32_t expected = Lookup(sourceToken, sourcePort, sourcePart, kKindOutput | kKindBusOutput, &from, &fromKind);
        if (expected == 0) {
            expected = Lookup(destToken, destPort, destPart, kKindInput | kKindBusInput, &to, &toKind);
        }
        if (expected == 0) {
            bool signal = fromKind == kKindOutput && toKind == kKindInput;
            bool bus = fromKind == kKindBusOutput && toKind == kKindBusInput;
            if (!signal && !bus) {
                expected = SIVO_ERR_INCOMPATIBLE_PORTS;
            } else {
                // The input (signal) or the bus output (bus) has at most one partner.
                PartRef single = signal ? to : from;
                PartRef many = signal ? from : to;
                expected = Unlink(single) ? SIVO_WARN_ALREADY_CONNECTED : SIVO_OK;
                partner_[single] = many;
                // Appending to the tail matches the engine, which moves a reconnected node to the
                // end of the list even when the source is the same.
                members_[many].push_back(single);
            }
        }
        ASSERT_EQ(Sivo_ConnectUnits(ctx_, sourceToken, sourcePort, sourcePart, destToken, destPort, destPart),
                  expected);
        connectResults_[expected]++;
    }

    // An input or bus output warns when it had no partner. An output or bus input always succeeds
    // and loses all its members.
    void Disconnect(int32_t token, uint32_t portID, int32_t part) {
        Drain();
        PartRef ref{};
        uint8_t kind = 0;
        int32_t expected =
            Lookup(token, portID, part, kKindInput | kKindOutput | kKindBusInput | kKindBusOutput, &ref, &kind);
        if (expected == 0) {
            if (kind == kKindInput || kind == kKindBusOutput) {
                expected = Unlink(ref) ? SIVO_OK : SIVO_WARN_NOT_CONNECTED;
            } else {
                UnlinkAll(ref);
            }
        }
        ASSERT_EQ(Sivo_DisconnectUnits(ctx_, token, portID, part), expected);
        disconnectResults_[expected]++;
    }

    // Compares every part of every record still allocated with the model.
    void Verify() const {
        // The count starts at 1 for the anchor. Deleted and released units still hold their
        // records and are counted until they are freed.
        int32_t allocated = 1;  // the anchor
        for (int32_t u = 0; u < static_cast<int32_t>(units_.size()); u++) {
            if (units_[u].life == Life::kFreed) {
                continue;
            }
            allocated++;
            Unit *record = units_[u].record;
            const UnitInfo *info = record->svu_Info;
            for (int32_t p = 0; p < static_cast<int32_t>(info->numPorts); p++) {
                const PortInfo *d = &info->ports[p];
                for (int32_t part = 0; part < d->numParts; part++) {
                    SCOPED_TRACE(testing::Message() << "unit " << u << " port " << p << " part " << part);
                    VerifyPart(PartRef{u, p, part}, record, d);
                }
            }
        }
        EXPECT_EQ(Sivo_GetObjectCount(ctx_), allocated);
    }

    std::vector<ModelUnit> &units() { return units_; }
    std::map<int32_t, int32_t> connectResults_;
    std::map<int32_t, int32_t> disconnectResults_;
    int32_t frees_ = 0;

private:
    // The draining calls free what the back has released.
    void Drain() {
        for (int32_t u = 0; u < static_cast<int32_t>(units_.size()); u++) {
            if (units_[u].life != Life::kReleased) {
                continue;
            }
            units_[u].life = Life::kFreed;
            frees_++;
            for (auto it = partner_.begin(); it != partner_.end();) {
                if (it->first.unit == u || it->second.unit == u) {
                    std::vector<PartRef> &list = members_[it->second];
                    std::erase(list, it->first);
                    it = partner_.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }

    // Only live units resolve; a token of a deleted unit gives -1, just as a bad token does.
    int32_t Resolve(int32_t token) const {
        for (int32_t u = 0; u < static_cast<int32_t>(units_.size()); u++) {
            if (units_[u].life == Life::kLive && units_[u].token == token) {
                return u;
            }
        }
        return -1;
    }

    // The checks run in the engine's order: a token that is not live, then the first port with the
    // ID, then a wrong kind, then a part outside 0..numParts-1. An ID no port has gives not found.
    int32_t Lookup(int32_t token, uint32_t portID, int32_t part, uint32_t kinds, PartRef *ref, uint8_t *kind) const {
        int32_t u = Resolve(token);
        if (u < 0) {
            return SIVO_ERR_INVALID_TOKEN;
        }
        const UnitInfo *info = units_[u].record->svu_Info;
        for (int32_t p = 0; p < static_cast<int32_t>(info->numPorts); p++) {
            const PortInfo &d = info->ports[p];
            if (d.portID != portID) {
                continue;
            }
            if ((d.kind & kinds) == 0) {
                return SIVO_ERR_INVALID_PORT_TYPE;
            }
            if (part < 0 || part >= d.numParts) {
                return SIVO_ERR_INVALID_PART;
            }
            *ref = PartRef{u, p, part};
            *kind = d.kind;
            return SIVO_OK;
        }
        return SIVO_ERR_NOT_FOUND;
    }

    // Drops the one partner of an input or bus output; true if it had one.
    bool Unlink(const PartRef &single) {
        auto it = partner_.find(single);
        if (it == partner_.end()) {
            return false;
        }
        std::erase(members_[it->second], single);
        partner_.erase(it);
        return true;
    }

    // Clears the partner entry of each member before emptying the list, so no member is left
    // pointing at this part.
    void UnlinkAll(const PartRef &many) {
        for (const PartRef &single : members_[many]) {
            partner_.erase(single);
        }
        members_[many].clear();
    }

    // Finds a part by adding the port's storage offset to the record address and then indexing by
    // part number.
    template <typename Part>
    Part *PartOf(const PartRef &ref) const {
        Unit *record = units_[ref.unit].record;
        const PortInfo *d = &record->svu_Info->ports[ref.port];
        return reinterpret_cast<Part *>(reinterpret_cast<char *>(record) + d->storage) + ref.part;
    }

    // The nodes of a list, checking that its links agree both ways.
    static std::vector<const DLL_Node *> Walk(const DLL_Node &head) {
        std::vector<const DLL_Node *> nodes;
        const DLL_Node *previous = &head;
        for (const DLL_Node *n = head.next; n != &head && nodes.size() < 64; n = n->next) {
            EXPECT_EQ(n->previous, previous);
            nodes.push_back(n);
            previous = n;
        }
        EXPECT_EQ(head.previous, previous);
        return nodes;
    }

    // The nodes are listed in members_ order, which is connection order, so comparing them with
    // the walk also checks the order of the engine's list.
    std::vector<const DLL_Node *> ExpectedMembers(const PartRef &ref, bool bus) const {
        std::vector<const DLL_Node *> nodes;
        auto it = members_.find(ref);
        if (it != members_.end()) {
            for (const PartRef &single : it->second) {
                nodes.push_back(bus ? &PartOf<BusOutputPart>(single)->node : &PartOf<InputPart>(single)->node);
            }
        }
        return nodes;
    }

    // Checks one part against the model. A part with a partner must name it and read or write its
    // buffer, and be linked. A part without one must be detached and use its own buffer or the
    // bucket. Outputs and bus inputs must hold exactly the expected members, in order.
    void VerifyPart(const PartRef &ref, Unit *record, const PortInfo *d) const {
        auto partner = partner_.find(ref);
        switch (d->kind) {
            case kKindInput: {
                InputPart *input = SivoS_GetInput(record, d, ref.part);
                if (partner != partner_.end()) {
                    OutputPart *source = PartOf<OutputPart>(partner->second);
                    EXPECT_EQ(input->source, source);
                    EXPECT_EQ(InputValues(*input), source->values);
                    EXPECT_FALSE(SelfLinked(input->node));
                } else {
                    EXPECT_EQ(input->source, nullptr);
                    EXPECT_EQ(InputValues(*input), input->ownValues);
                    EXPECT_TRUE(SelfLinked(input->node));
                }
                break;
            }
            case kKindOutput: {
                OutputPart *output = SivoS_GetOutput(record, d, ref.part);
                EXPECT_EQ(Walk(output->targets), ExpectedMembers(ref, false));
                for (const DLL_Node *n : Walk(output->targets)) {
                    EXPECT_EQ(reinterpret_cast<const InputPart *>(n)->source, output);
                }
                break;
            }
            case kKindBusInput: {
                BusInputPart *busInput = SivoF_GetBusInput(record, d, ref.part);
                EXPECT_EQ(Walk(busInput->writers), ExpectedMembers(ref, true));
                for (const DLL_Node *n : Walk(busInput->writers)) {
                    EXPECT_EQ(reinterpret_cast<const BusOutputPart *>(n)->bus, busInput);
                }
                break;
            }
            case kKindBusOutput: {
                BusOutputPart *busOutput = SivoF_GetBusOutput(record, d, ref.part);
                if (partner != partner_.end()) {
                    BusInputPart *bus = PartOf<BusInputPart>(partner->second);
                    EXPECT_EQ(busOutput->bus, bus);
                    EXPECT_EQ(BusSink(*busOutput), bus->accumulator);
                    EXPECT_FALSE(SelfLinked(busOutput->node));
                } else {
                    EXPECT_EQ(busOutput->bus, nullptr);
                    EXPECT_EQ(BusSink(*busOutput), ctx_->writeOnlySignalBucket);
                    EXPECT_TRUE(SelfLinked(busOutput->node));
                }
                break;
            }
            default:
                break;
        }
    }

    TestEngine &engine_;
    SivoContext *ctx_;
    // Set once on the anchor during each Render makes the batch's releases come back together.
    int32_t anchor_;  // outside the random set; never deleted
    std::vector<ModelUnit> units_;
    // Each single side has at most one entry: an input mapped to its output, or a bus output
    // mapped to its bus input.
    std::map<PartRef, PartRef> partner_;               // input -> output, bus output -> bus input
    std::map<PartRef, std::vector<PartRef>> members_;  // output -> inputs, bus input -> bus outputs, in order
};

TEST(Connections, RandomWiringKeepsEveryInvariant) {
    const uint32_t types[] = {kTypeSineOscillator, kTypeChannelOut, kTypeLineOut, kTypeLineIn,
                              kTypeBusWrite,       kTypeBusRead,    kTypeSawtoothOscillator};
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        // Each seed gets a fresh engine and model, so a failure names one seed's sequence.
        TestEngine engine(2, 2);
        WiringModel model(engine);
        std::mt19937 random(seed);
        auto pick = [&random](int32_t n) { return static_cast<int32_t>(random() % static_cast<uint32_t>(n)); };
        // A token: mostly a live unit's, sometimes a dead unit's or a bad one.
        auto token = [&]() {
            std::vector<ModelUnit> &units = model.units();
            int32_t r = pick(20);
            if (r == 0) {
                return pick(2) == 0 ? 0 : -7;
            }
            if (r == 1) {
                return units[pick(static_cast<int32_t>(units.size()))].token;
            }
            std::vector<int32_t> live;
            for (int32_t u = 0; u < static_cast<int32_t>(units.size()); u++) {
                if (units[u].life == Life::kLive) {
                    live.push_back(u);
                }
            }
            return units[live[pick(static_cast<int32_t>(live.size()))]].token;
        };
        // A dead or bad token falls back to the sine oscillator's table, so a port can still be
        // picked; the connect or disconnect then fails on the token.
        auto typeOf = [&](int32_t t) {
            for (const ModelUnit &u : model.units()) {
                if (u.token == t && u.life == Life::kLive) {
                    return u.record->svu_Info;
                }
            }
            return static_cast<const UnitInfo *>(SVU_LoadSineOscillator());
        };
        auto hasKind = [&](int32_t t, uint32_t kinds) {
            const UnitInfo *info = typeOf(t);
            for (uint32_t i = 0; i < info->numPorts; i++) {
                if (info->ports[i].kind & kinds) {
                    return true;
                }
            }
            return false;
        };
        // A port of the token's type, mostly one of `kinds`, now and then an
        // unknown one, with a part near the valid range.
        auto port = [&](int32_t t, uint32_t kinds, int32_t *part, uint8_t *kind) {
            const UnitInfo *info = typeOf(t);
            *part = 0;
            *kind = 0;
            if (pick(30) == 0) {
                return 0x00ABCDEFu;
            }
            std::vector<const PortInfo *> fitting;
            for (uint32_t i = 0; i < info->numPorts; i++) {
                if (info->ports[i].kind & kinds) {
                    fitting.push_back(&info->ports[i]);
                }
            }
            const PortInfo *d = !fitting.empty() && pick(6) != 0
                                    ? fitting[pick(static_cast<int32_t>(fitting.size()))]
                                    : &info->ports[pick(static_cast<int32_t>(info->numPorts))];
            *part = pick(15) == 0 ? (pick(2) == 0 ? -1 : d->numParts) : pick(d->numParts);
            *kind = d->kind;
            return d->portID;
        };
        for (int32_t step = 0; step < 3000; step++) {
            SCOPED_TRACE(testing::Message() << "step " << step);
            int32_t op = pick(100);
            uint8_t kind = 0;
            // Fewer than three live units forces a create; below seven, creates also take 4 of
            // every 100 steps.
            if (model.Live() < 3 || (op < 4 && model.Live() < 7)) {
                model.Create(types[pick(7)], pick(3));
            } else if (op < 8) {
                model.Delete(token());
            } else if (op < 16) {
                model.Render();
            } else if (op < 70) {
                int32_t sourcePart = 0;
                int32_t destPart = 0;
                int32_t source = token();
                // Up to three more tries look for a source whose type has an output or bus output,
                // so most connects get past the port-kind check.
                for (int32_t tries = 0; tries < 3 && !hasKind(source, kKindOutput | kKindBusOutput); tries++) {
                    source = token();
                }
                uint32_t sourcePort = port(source, kKindOutput | kKindBusOutput, &sourcePart, &kind);
                // Mostly the matching kind at the other end, so most connects succeed.
                uint32_t wanted = kind == kKindBusOutput ? kKindBusInput : kKindInput;
                if (pick(8) == 0) {
                    wanted = kKindInput | kKindBusInput;
                }
                int32_t dest = token();
                for (int32_t tries = 0; tries < 4 && !hasKind(dest, wanted); tries++) {
                    dest = token();
                }
                uint32_t destPort = port(dest, wanted, &destPart, &kind);
                model.Connect(source, sourcePort, sourcePart, dest, destPort, destPart);
            } else {
                int32_t part = 0;
                int32_t unit = token();
                uint32_t portID = port(unit, kKindAny, &part, &kind);
                model.Disconnect(unit, portID, part);
            }
            model.Verify();
            // The seed stops at the first failing step, so the log shows that step and not
            // thousands of follow-on failures.
            if (HasFailure()) {
                return;
            }
        }
        // The run reached every outcome, so the checks above saw each path.
        for (int32_t code : {SIVO_OK, SIVO_WARN_ALREADY_CONNECTED, SIVO_ERR_INVALID_TOKEN, SIVO_ERR_NOT_FOUND,
                             SIVO_ERR_INVALID_PORT_TYPE, SIVO_ERR_INVALID_PART, SIVO_ERR_INCOMPATIBLE_PORTS}) {
            EXPECT_GT(model.connectResults_[code], 0) << "connect result " << code;
        }
        for (int32_t code : {SIVO_OK, SIVO_WARN_NOT_CONNECTED, SIVO_ERR_INVALID_PORT_TYPE}) {
            EXPECT_GT(model.disconnectResults_[code], 0) << "disconnect result " << code;
        }
        // More than 20 frees show that the release-then-free path ran many times under random
        // wiring.
        EXPECT_GT(model.frees_, 20);
    }
}

// While a device callback runs, a freed unit's record is released only after
// the back has taken in a batch: a block in progress may still be reading its
// output through the pointer it loaded before the disconnect.
TEST(Connections, RecordOfAFreedSourceOutlivesTheBlockInProgress) {
    TestEngine engine(1);
    SivoContext *ctx = engine.ctx();
    int32_t saw = engine.Create(kTypeSawtoothOscillator);
    engine.Start(saw);
    int32_t probe = engine.Probe(saw);
    engine.Render(2);
    ASSERT_EQ(Sivo_Delete(ctx, saw), 0);
    engine.Set(probe, kPortInput, 0.25);  // an event node returns behind the released unit
    engine.Render(1);
    // The same debug query is read again below to compare the engine's count before and after the
    // free.
    int32_t allocations = Sivo_Debug(ctx, 5, 0);
    // Pretend a callback runs while the front frees the unit.
    static int dummyStream;
    // A non-null stream makes the check act as if a callback were live, and it is set back to null
    // at once so the renders that follow run without it.
    ctx->stream = &dummyStream;
    ASSERT_EQ(Sivo_CheckEngineErrors(ctx), 0);
    ctx->stream = nullptr;
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 1) << "the unit is freed as a thing";
    EXPECT_EQ(Sivo_Debug(ctx, 5, 0), allocations) << "but its record is kept until a batch has passed";
    double value = 0.0;
    // The freed source detached the probe, so its input reads the value set earlier again.
    ASSERT_EQ(Sivo_ReadPort(ctx, probe, kPortInput, 0, &value), 0);
    EXPECT_EQ(value, 0.25) << "the probe reads its own value again";
    // One more client event and rendered batch let the back take the kept record in, and the next
    // check then releases it.
    engine.Set(probe, kPortInput, 0.5);
    engine.Render(1);
    ASSERT_EQ(Sivo_CheckEngineErrors(ctx), 0);
    EXPECT_EQ(Sivo_Debug(ctx, 5, 0), allocations - 1) << "the record came back and was released";
}

}  // namespace
