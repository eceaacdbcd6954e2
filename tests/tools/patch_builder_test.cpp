// The builder, tested without a patch file: descriptions made in code are
// built on a device-less engine, and every refusal comes back at the place
// the description names, with the engine's own text.
#include "patch_builder.h"

#include <gtest/gtest.h>
#include <sivo/sivo.h>
#include <sivo/sivo_units.h>

#include "render.h"
#include "signal_checks.h"

using namespace sivo_tool;
using sivo_test::Audio;

namespace {

// Every location points into one file name at column 1. A refusal can then be matched by its line
// number alone.
Location Line(int line) {
    return Location{"built.toml", line, 1};
}

// Builds a unit description with both its type name and its numeric type ID. The name is what
// refusal messages print, and the ID is passed through as given.
UnitDesc Unit(const std::string &name, const std::string &typeName, uint32_t typeID, int line) {
    UnitDesc unit;
    unit.name = name;
    unit.typeName = typeName;
    unit.typeID = typeID;
    unit.where = Line(line);
    return unit;
}

// The source side always uses part 0. Only the destination part can be chosen, which is what the
// "part beyond the port" cases change.
ConnectionDesc Connection(const std::string &from, const std::string &fromPort, const std::string &to,
                          const std::string &toPort, int32_t toPart, int line) {
    ConnectionDesc connection;
    connection.from = PortRef{from, fromPort, 0, Line(line)};
    connection.to = PortRef{to, toPort, toPart, Line(line)};
    connection.where = Line(line);
    return connection;
}

Action Do(ActionKind kind, const std::string &target, int line) {
    Action action;
    action.kind = kind;
    action.target = target;
    action.where = Line(line);
    return action;
}

// A set has an empty target. The unit is named by the port reference, together with the port and
// part to set.
Action Set(const std::string &unit, const std::string &port, double value, int line) {
    Action action = Do(ActionKind::Set, "", line);
    action.port = PortRef{unit, port, 0, Line(line)};
    action.value = value;
    return action;
}

// A mono sine into a ChannelOut, started at tick 0.
PatchDesc SinePatch() {
    PatchDesc patch;
    patch.file = "built.toml";
    // One channel for 0.5 s gives the 22050 frames checked below at 44100 Hz.
    patch.engine.outputChannels = 1;
    patch.engine.duration = 0.5;
    UnitDesc sine = Unit("osc", "SineOscillator", SIVO_UNIT_SINE_OSCILLATOR, 1);
    sine.values.push_back({"frequency", 0, 441.0, Line(2)});
    sine.values.push_back({"amplitude", 0, 0.5, Line(2)});
    // The sine's priority of 2 is read back from the engine in the priorities test.
    sine.priority = 2;
    patch.units.push_back(sine);
    patch.units.push_back(Unit("out", "ChannelOut", SIVO_UNIT_CHANNEL_OUT, 3));
    patch.connections.push_back(Connection("osc", "output", "out", "input", 0, 4));
    ScoreEvent start;
    start.tick = 0;
    start.actions = {Do(ActionKind::Start, "osc", 5), Do(ActionKind::Start, "out", 5)};
    patch.score.push_back(start);
    return patch;
}

bool Render(const PatchDesc &patch, Audio &audio, PatchError &error) {
    // The audio is reset each call, so a refused build is seen to leave it empty. The sink appends
    // count frames of interleaved samples for however many channels the patch has.
    audio = Audio{};
    audio.channels = patch.engine.outputChannels;
    audio.frameRate = patch.engine.frameRate;
    auto sink = [&](const float *frames, int64_t count) {
        audio.samples.insert(audio.samples.end(), frames, frames + count * audio.channels);
        return true;
    };
    return RenderPatch(patch, std::nullopt, sink, nullptr, error);
}

TEST(PatchBuilder, BuildsAndRendersADescription) {
    Audio audio;
    PatchError error;
    ASSERT_TRUE(Render(SinePatch(), audio, error)) << error.Text();
    // 0.5 s at 44100 Hz is 22050 frames.
    EXPECT_EQ(audio.Frames(), 22050);
    EXPECT_NEAR(sivo_test::Peak(audio), 0.5, 1e-3);
    // The crossing rate must match the set 441 Hz within 3 Hz.
    EXPECT_NEAR(sivo_test::CrossingRate(audio, 0, 0, audio.Frames()), 441.0, 3.0);
}

// A set at tick 100 changes the sound from frame 6400 on, exactly.
TEST(PatchBuilder, ScoreEventsLandOnTheirTick) {
    PatchDesc patch = SinePatch();
    ScoreEvent mute;
    // Tick 100 begins at frame 100 × 64 = 6400. The tick just before it, frames 6336 to 6399,
    // still sounds, and everything from 6400 on is silent.
    mute.tick = 100;
    mute.actions = {Set("osc", "amplitude", 0.0, 7)};
    patch.score.push_back(mute);
    Audio audio;
    PatchError error;
    ASSERT_TRUE(Render(patch, audio, error)) << error.Text();
    EXPECT_FALSE(sivo_test::Silent(audio, 0, 6400 - 64, 6400));
    EXPECT_TRUE(sivo_test::Silent(audio, 0, 6400, audio.Frames()));
}

// This test builds on its own device-less context instead of through Render. That way it can read
// priorities and start the circuit by hand.
TEST(PatchBuilder, PrioritiesAndCircuitsReachTheEngine) {
    PatchDesc patch = SinePatch();
    CircuitDesc circuit;
    circuit.name = "voice";
    circuit.members = {"osc", "out"};
    circuit.priority = 0;
    circuit.where = Line(9);
    patch.circuits.push_back(circuit);
    SivoContext *ctx = Sivo_CreateContext();
    ASSERT_EQ(Sivo_Initialize(ctx), 0);
    ASSERT_EQ(Sivo_StartDevices(ctx, SIVO_FLAG_NO_DEVICE, 44100.0, -1, 0, -1, 1), 0);
    BuiltPatch built;
    PatchError error;
    // built.units maps description names to engine handles, and the circuit appears there under
    // its own name alongside the units.
    ASSERT_TRUE(BuildPatch(ctx, patch, built, error)) << error.Text();
    EXPECT_EQ(Sivo_GetPriority(ctx, built.units.at("osc")), 2);
    EXPECT_EQ(Sivo_GetPriority(ctx, built.units.at("voice")), 0);
    ScoreEvent start;
    start.actions = {Do(ActionKind::Start, "voice", 10)};
    // Only the circuit's start is scheduled; the description's score event at tick 0 is not. Any
    // sound can therefore come only from starting the circuit.
    ASSERT_TRUE(ScheduleEvent(ctx, patch, built, start, Sivo_GetTickCount(ctx), error)) << error.Text();
    float frames[64 * 2];
    ASSERT_EQ(Sivo_RenderTicks(ctx, 2, nullptr, frames), 0);
    // Two mono ticks fill 128 floats. Index 74 lies in the second tick, where the started sine
    // must be nonzero.
    EXPECT_NE(frames[64 + 10], 0.0f);
    // The engine is stopped before the context is deleted.
    EXPECT_EQ(Sivo_StopEngine(ctx), 0);
    Sivo_DeleteContext(ctx);
}

// Each refusal spoils a fresh SinePatch. It names the line the error must point at and a piece of
// text the message must contain.
struct Refusal {
    const char *what;
    void (*spoil)(PatchDesc &);
    int line;
    const char *message;
};

const Refusal kRefusals[] = {
    {"output to a bus input",
     [](PatchDesc &p) {
         p.units.push_back(Unit("bus", "BusRead", SIVO_UNIT_BUS_READ, 20));
         p.connections.push_back(Connection("osc", "output", "bus", "busInput", 0, 21));
     },
     21, "cannot connect osc.output to bus.busInput: the engine refused: Attempt to connect incompatible ports. (-92)"},
    {"part beyond the port",
     [](PatchDesc &p) { p.connections.push_back(Connection("osc", "output", "out", "input", 3, 22)); },
     22, "the engine refused: Invalid partnum. (-96)"},
    {"bus writer connected to two buses",
     [](PatchDesc &p) {
         p.units.push_back(Unit("w", "BusWrite", SIVO_UNIT_BUS_WRITE, 20));
         p.units.push_back(Unit("r1", "BusRead", SIVO_UNIT_BUS_READ, 20));
         p.units.push_back(Unit("r2", "BusRead", SIVO_UNIT_BUS_READ, 20));
         p.connections.push_back(Connection("w", "busOutput", "r1", "busInput", 0, 22));
         p.connections.push_back(Connection("w", "busOutput", "r2", "busInput", 0, 23));
     },
     23, "w.busOutput is already connected; a bus writer feeds one bus"},
    {"value on an output",
     [](PatchDesc &p) { p.units[0].values.push_back({"output", 0, 1.0, Line(24)}); },
     24, "cannot set osc.output: the engine refused: Invalid port type. (-99)"},
    {"signal type beyond 7",
     [](PatchDesc &p) { p.units[0].signalTypes.push_back({"frequency", 0, 9, Line(25)}); },
     25, "Invalid signal type. (-94)"},
    {"unit type the engine lacks",
     [](PatchDesc &p) { p.units.push_back(Unit("tri", "TriangleOscillatorBL", 0x0493A5C9, 26)); },
     26, "unit type TriangleOscillatorBL is not available in this build of the engine"},
    {"priority beyond 2",
     [](PatchDesc &p) { p.units[1].priority = 7; p.units[1].where = Line(27); },
     27, "cannot set the priority: the engine refused: Invalid priority. (-95)"},
    {"a running unit in a circuit",
     [](PatchDesc &p) {
         CircuitDesc circuit;
         circuit.name = "c";
         circuit.members = {"osc", "osc"};
         circuit.where = Line(28);
         p.circuits.push_back(circuit);
     },
     28, "cannot create circuit \"c\": the engine refused: Unit in Circuit twice. (-60)"},
    // A refused connection says why in words and what would work.
    {"output into a variable",
     [](PatchDesc &p) {
         p.units.push_back(Unit("lag", "LagLinear", SIVO_UNIT_LAG_LINEAR, 20));
         p.connections.push_back(Connection("osc", "output", "lag", "input", 0, 30));
     },
     30, "cannot connect osc.output to lag.input: the engine refused: Invalid port type. (-99); LagLinear's input is a "
         "variable: a variable holds one value set by the patch or the score and is never connected; a connection ends "
         "at an input or a bus input, and LagLinear has no input that can be connected"},
    {"an input as the source",
     [](PatchDesc &p) { p.connections.push_back(Connection("out", "input", "osc", "frequency", 0, 31)); },
     31, "(-99); ChannelOut's input is an input: an input receives a signal and cannot send one; a connection starts at "
         "an output or a bus output, and ChannelOut has no output"},
    {"a variable into a queue",
     [](PatchDesc &p) {
         p.units.push_back(Unit("env", "EnvelopeLinear", SIVO_UNIT_ENVELOPE_LINEAR, 20));
         p.connections.push_back(Connection("osc", "phase", "env", "queue", 0, 32));
     },
     32, "(-99); SineOscillator's phase is a variable: a variable holds one value set by the patch or the score and is "
         "never connected; a connection starts at an output or a bus output, and SineOscillator's outputs are: output; "
         "also, EnvelopeLinear's queue is a queue port: a queue port plays what the score queues on it and is never "
         "connected; a connection ends at an input or a bus input, and EnvelopeLinear's connectable inputs are: rate, "
         "amplitude"},
    {"output to a bus input, explained",
     [](PatchDesc &p) {
         p.units.push_back(Unit("bus", "BusRead", SIVO_UNIT_BUS_READ, 20));
         p.connections.push_back(Connection("osc", "output", "bus", "busInput", 0, 33));
     },
     33, "(-92); SineOscillator's output is an output, which feeds inputs, and BusRead's busInput is a bus input, which "
         "only the busOutput of a BusWrite feeds: connect SineOscillator's output to a BusWrite's input and put that "
         "BusWrite among the bus's writers"},
    {"a bus output into an input",
     [](PatchDesc &p) {
         p.units.push_back(Unit("w", "BusWrite", SIVO_UNIT_BUS_WRITE, 20));
         p.connections.push_back(Connection("w", "busOutput", "out", "input", 0, 34));
     },
     34, "(-92); BusWrite's busOutput is a bus output, which feeds only the busInput of a BusRead, and ChannelOut's input "
         "is an input: put the BusWrite on a bus and connect that bus's BusRead output to ChannelOut's input"},
    {"several sources into one input, one of them a variable",
     [](PatchDesc &p) {
         p.units.push_back(Unit("lag", "LagExp", SIVO_UNIT_LAG_EXP, 20));
         p.connections.push_back(Connection("lag", "current", "out", "input", 0, 35));
     },
     35, "(-99); LagExp's current is a variable: a variable holds one value set by the patch or the score and is never "
         "connected; a connection starts at an output or a bus output, and LagExp's outputs are: output"},
    {"set of a part beyond the port",
     [](PatchDesc &p) {
         Action set = Set("osc", "frequency", 1.0, 29);
         set.port.part = 1;
         p.score[0].actions.push_back(set);
     },
     29, "cannot set osc.frequency[1]: the engine refused: Invalid partnum. (-96)"},
};

TEST(PatchBuilder, RefusalsAreReportedWithTheEngineText) {
    for (const Refusal &r : kRefusals) {
        SCOPED_TRACE(r.what);
        PatchDesc patch = SinePatch();
        // The spoiled patch must fail to render. The error must point at the expected line, and no
        // sample may reach the sink.
        r.spoil(patch);
        Audio audio;
        PatchError error;
        ASSERT_FALSE(Render(patch, audio, error));
        EXPECT_EQ(error.where.line, r.line) << error.Text();
        EXPECT_NE(error.message.find(r.message), std::string::npos) << error.Text();
        EXPECT_TRUE(audio.samples.empty());
    }
}

// A sample whose channel count the player's queue does not take is refused
// (-66) with the type that takes it; an envelope goes on any queue.
TEST(PatchBuilder, QueueRefusalsNameThePlayerThatFits) {
    // Queue checks need data objects, so builds without them skip the test.
    if (!DataObjectsAvailable()) GTEST_SKIP() << "no data objects in this build";
    struct Case {
        const char *type;
        uint32_t typeID;
        int32_t channels;
        const char *hint;  // empty: accepted
    } cases[] = {
        {"SampleRead16F1", SIVO_UNIT_SAMPLE_READ16_F1, 2,
         "(-66); SampleRead16F1's queue takes samples of 1 channel and this one has 2 channels: use SampleRead16F2 for it"},
        {"SampleRead16V2", SIVO_UNIT_SAMPLE_READ16_V2, 1,
         "(-66); SampleRead16V2's queue takes samples of 2 channels and this one has 1 channel: use SampleRead16V1 for it"},
        {"SampleWrite16F2", SIVO_UNIT_SAMPLE_WRITE16_F2, 1, "use SampleWrite16F1 for it"},
        {"EnvelopeLinear", SIVO_UNIT_ENVELOPE_LINEAR, 2,
         "EnvelopeLinear's queue takes samples of 1 channel and this one has 2 channels: the types whose queue takes "
         "2 channels are SampleWrite16F2, SampleRead16F2, SampleRead16V2"},
        {"SampleRead16F2", SIVO_UNIT_SAMPLE_READ16_F2, 2, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        PatchDesc patch = SinePatch();
        DataDesc sample;
        sample.name = "clip";
        sample.kind = DataKind::Sample;
        sample.channels = c.channels;
        sample.frames = 2;
        // The sample holds frames × channels values: 2 values for one channel and 4 for two.
        sample.sampleValues.assign(2 * c.channels, 1000);
        sample.where = Line(50);
        patch.data.push_back(sample);
        patch.units.push_back(Unit("player", c.type, c.typeID, 51));
        Action queue = Do(ActionKind::Queue, "", 52);
        queue.port = PortRef{"player", "queue", 0, Line(52)};
        queue.data = "clip";
        patch.score[0].actions.push_back(queue);
        Audio audio;
        PatchError error;
        bool rendered = Render(patch, audio, error);
        if (std::string(c.hint).empty()) {
            EXPECT_TRUE(rendered) << error.Text();
            continue;
        }
        ASSERT_FALSE(rendered);
        EXPECT_EQ(error.where.line, 52);
        // An rfind at position 0 returning 0 means the message starts with the engine's mismatch
        // text. The hint is searched for further on.
        EXPECT_EQ(error.message.rfind("cannot queue \"clip\" on player: the engine refused: ChannelsPerFrame mismatch.", 0),
                  0u) << error.Text();
        EXPECT_NE(error.message.find(c.hint), std::string::npos) << error.Text();
    }
}

// Ports whose kinds pair get no explanation: a refusal for another reason
// (here a part beyond the port) ends with the engine's text.
TEST(PatchBuilder, RefusalsOfPortsThatPairAreNotExplained) {
    PatchDesc patch = SinePatch();
    // Part 1 of out.input lies beyond the mono ChannelOut. The output and input kinds pair, so the
    // message must be exactly the engine's text with nothing appended.
    patch.connections.push_back(Connection("osc", "output", "out", "input", 1, 36));
    Audio audio;
    PatchError error;
    ASSERT_FALSE(Render(patch, audio, error));
    EXPECT_EQ(error.message, "cannot connect osc.output to out.input[1]: the engine refused: Invalid partnum. (-96)");
}

// Until the engine has data objects, a patch with data is refused by name;
// with them, an envelope queued on an EnvelopeLinear shapes the output.
TEST(PatchBuilder, DataObjects) {
    PatchDesc patch = SinePatch();
    DataDesc envelope;
    envelope.name = "shape";
    envelope.kind = DataKind::Envelope;
    envelope.frames = 2;
    // Two frames of (duration, level): rise to 1.0 over 0.1 s, then fall to 0.0 over the next 0.1
    // s.
    envelope.envelopeValues = {0.1, 1.0, 0.1, 0.0};
    envelope.where = Line(30);
    patch.data.push_back(envelope);
    Audio audio;
    PatchError error;
    // Without data objects the build fails at the envelope's own line, 30, before any unit that
    // would use it.
    if (!DataObjectsAvailable()) {
        ASSERT_FALSE(Render(patch, audio, error));
        EXPECT_EQ(error.where.line, 30);
        EXPECT_NE(error.message.find("not available in this build"), std::string::npos) << error.Text();
        return;
    }
    patch.units.push_back(Unit("env", "EnvelopeLinear", SIVO_UNIT_ENVELOPE_LINEAR, 31));
    patch.connections.push_back(Connection("env", "output", "osc", "amplitude", 0, 32));
    Action queue = Do(ActionKind::Queue, "", 33);
    queue.port = PortRef{"env", "queue", 0, Line(33)};
    queue.data = "shape";
    patch.score[0].actions.push_back(queue);
    patch.score[0].actions.push_back(Do(ActionKind::Start, "env", 33));
    ASSERT_TRUE(Render(patch, audio, error)) << error.Text();
    // The level rises for 0.1 s, falls for 0.1 s, then the envelope is done.
    EXPECT_GT(sivo_test::Rms(audio, 0, 4000, 5000), 0.3);
    EXPECT_LT(sivo_test::Rms(audio, 0, 9500, 22050), 0.01);
}

// A listed sample played by SampleRead16F1 gives its values back, and a table
// bound to a WaveOscillator shapes its wave.
TEST(PatchBuilder, SamplesAndTables) {
    PatchDesc patch = SinePatch();
    DataDesc sample;
    sample.name = "clip";
    sample.kind = DataKind::Sample;
    sample.frames = 3;
    // Each 16-bit value over 32768 gives the float expected: 16384 gives 0.5, -8192 gives -0.25
    // and 4096 gives 0.125.
    sample.sampleValues = {16384, -8192, 4096};
    sample.where = Line(40);
    patch.data.push_back(sample);
    DataDesc table;
    table.name = "ramp";
    table.kind = DataKind::Table;
    table.frames = 2;
    table.tableValues = {-0.5, 0.5};
    table.where = Line(41);
    patch.data.push_back(table);
    // The ChannelOut is replaced with a two-channel LineOut and the sine's values are cleared. The
    // score below starts only the player, the wave and the output, so the sine is never started.
    patch.units[1] = Unit("out", "LineOut", SIVO_UNIT_LINE_OUT, 3);
    patch.engine.outputChannels = 2;
    patch.connections.clear();
    patch.units[0].values.clear();
    UnitDesc player = Unit("player", "SampleRead16F1", SIVO_UNIT_SAMPLE_READ16_F1, 42);
    player.values.push_back({"amplitude", 0, 1.0, Line(42)});
    patch.units.push_back(player);
    UnitDesc wave = Unit("wave", "WaveOscillator", SIVO_UNIT_WAVE_OSCILLATOR, 43);
    wave.table = "ramp";
    // The table binding has its own location, separate from the unit's, so a refusal of the
    // binding can point at its line.
    wave.tableWhere = Line(44);
    wave.values.push_back({"amplitude", 0, 1.0, Line(43)});
    patch.units.push_back(wave);
    patch.connections.push_back(Connection("player", "output", "out", "input", 0, 45));
    // The sample player feeds channel 0 and the table wave feeds channel 1, so each can be checked
    // on its own channel.
    patch.connections.push_back(Connection("wave", "output", "out", "input", 1, 46));
    Action queue = Do(ActionKind::Queue, "", 47);
    queue.port = PortRef{"player", "queue", 0, Line(47)};
    queue.data = "clip";
    patch.score[0].actions = {queue, Do(ActionKind::Start, "player", 47), Do(ActionKind::Start, "wave", 47),
                              Do(ActionKind::Start, "out", 47)};
    Audio audio;
    PatchError error;
    if (!DataObjectsAvailable()) {
        ASSERT_FALSE(Render(patch, audio, error));
        EXPECT_EQ(error.where.line, 40);
        return;
    }
    ASSERT_TRUE(Render(patch, audio, error)) << error.Text();
    EXPECT_FLOAT_EQ(audio.At(0, 0), 0.5f);
    EXPECT_FLOAT_EQ(audio.At(1, 0), -0.25f);
    EXPECT_FLOAT_EQ(audio.At(2, 0), 0.125f);
    // The reader holds the last value to the end of its block, then falls silent.
    EXPECT_FLOAT_EQ(audio.At(7, 0), 0.125f);
    EXPECT_TRUE(sivo_test::Silent(audio, 0, 8, audio.Frames()));
    // The wave stays within the table's values and uses the whole range.
    double low = 0.0;
    double high = 0.0;
    for (int64_t i = 0; i < audio.Frames(); i++) {
        low = std::min(low, static_cast<double>(audio.At(i, 1)));
        high = std::max(high, static_cast<double>(audio.At(i, 1)));
    }
    EXPECT_NEAR(low, -0.5, 0.01);
    EXPECT_NEAR(high, 0.5, 0.01);
}

}  // namespace
