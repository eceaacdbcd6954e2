// The patch file reader, tested without an engine: every section becomes the
// expected description, and every class of mistake is reported at its file,
// line and column with what was expected.
#include "patch_file.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "unit_catalog.h"

#include <sivo/sivo.h>
#include <sivo/sivo_units.h>

using namespace sivo_tool;

namespace {

const char *kFullPatch = R"(
[engine]
frame_rate = 48000
output_channels = 1
input_channels = 2
duration = 1.5

[data.shape]
envelope = [[0.01, 0.8], [0.5, 0.0]]
[data.wave]
table = [-1.0, 0.0, 1.0]
[data.buffer]
sample = { frames = 4800, channels = 1 }
[data.listed]
sample = { channels = 2, values = [0, 32767, -32768, 0.5] }

[units.osc]
type = "SineOscillator"
priority = 2
ports = { frequency = 220.0, amplitude = 0.25 }
signal_types = { frequency = "raw" }

[units.table-osc]
type = "WaveOscillator"
table = "wave"

[units.pan]
type = "Pan"

[units.out]
type = "LineOut"
parameter = 0
ports = { input = [0.1, 0.2] }

[units.w]
type = "BusWrite"
[units.r]
type = "BusRead"

[units.env]
type = "EnvelopeLinear"

[circuits]
voice = ["osc", "pan"]
outer = { units = ["voice", "out"], priority = 0 }

[patch]
connections = [
  "osc.output -> pan.input",
  "pan.output[1]->out.input[1]",
]

[buses.mix]
reader = "r"
writers = "w"

[[score]]
time = 0.5
stop = "outer"
[[score]]
tick = 0
start = ["outer", "env"]
set = { "osc.frequency" = 330, "out.input[1]" = 0.5 }
queue = { port = "env.queue", data = "shape", start = 1, flags = ["auto_stop", "repeat"] }
[[score]]
tick = 10
clear = "env.queue"
queue = [{ port = "env.queue", data = "shape", frames = 1, flags = 128 }]
)";

TEST(PatchFile, ReadsEverySection) {
    PatchDesc patch;
    PatchError error;
    ASSERT_TRUE(ReadPatchText(kFullPatch, "full.toml", patch, error)) << error.Text();
    EXPECT_EQ(patch.engine.frameRate, 48000.0);
    EXPECT_EQ(patch.engine.outputChannels, 1);
    EXPECT_EQ(patch.engine.inputChannels, 2);
    // 1.5 seconds at 48000 frames per second is 72000 frames.
    EXPECT_EQ(patch.DurationFrames(), 72000);
    // A tick is 64 frames, so 72000 frames are 1125 ticks.
    EXPECT_EQ(patch.DurationTicks(), 1125);

    ASSERT_EQ(patch.data.size(), 4u);
    EXPECT_EQ(patch.data[0].kind, DataKind::Envelope);
    // The breakpoint pairs are flattened in order into duration, value, duration, value.
    EXPECT_EQ(patch.data[0].envelopeValues, (std::vector<double>{0.01, 0.8, 0.5, 0.0}));
    EXPECT_EQ(patch.data[1].kind, DataKind::Table);
    EXPECT_EQ(patch.data[1].tableValues, (std::vector<double>{-1.0, 0.0, 1.0}));
    EXPECT_EQ(patch.data[2].frames, 4800);
    // A sample given only by frames and channels has no values; only its size is kept.
    EXPECT_TRUE(patch.data[2].sampleValues.empty());
    EXPECT_EQ(patch.data[3].channels, 2);
    // Four values over two channels make two frames.
    EXPECT_EQ(patch.data[3].frames, 2);
    // Integers are kept as written, and the fraction 0.5 is scaled to 16384, half of 32768.
    EXPECT_EQ(patch.data[3].sampleValues, (std::vector<int16_t>{0, 32767, -32768, 16384}));

    // Units keep file order: osc at 0, table-osc at 1, pan at 2, out at 3.
    ASSERT_EQ(patch.units.size(), 7u);
    const UnitDesc &osc = patch.units[0];
    EXPECT_EQ(osc.name, "osc");
    EXPECT_EQ(osc.typeID, static_cast<uint32_t>(SIVO_UNIT_SINE_OSCILLATOR));
    EXPECT_EQ(osc.priority, 2);
    // Port values keep their written order, frequency first.
    ASSERT_EQ(osc.values.size(), 2u);
    EXPECT_EQ(osc.values[0].port, "frequency");
    EXPECT_EQ(osc.values[0].value, 220.0);
    ASSERT_EQ(osc.signalTypes.size(), 1u);
    // Only frequency has a signal type, and raw maps to SIVO_SIGNAL_RAW.
    EXPECT_EQ(osc.signalTypes[0].signalType, SIVO_SIGNAL_RAW);
    EXPECT_EQ(patch.units[1].table, "wave");
    const UnitDesc &out = patch.units[3];
    ASSERT_EQ(out.values.size(), 2u);
    // The list [0.1, 0.2] for input becomes one value per part, so the second value has part 1 and
    // value 0.2.
    EXPECT_EQ(out.values[1].part, 1);
    EXPECT_EQ(out.values[1].value, 0.2);

    ASSERT_EQ(patch.circuits.size(), 2u);
    // outer is at index 1 because voice is defined first. Its members mix a circuit and a unit,
    // and its priority comes from the table form.
    EXPECT_EQ(patch.circuits[1].members, (std::vector<std::string>{"voice", "out"}));
    EXPECT_EQ(patch.circuits[1].priority, 0);
    ASSERT_EQ(patch.connections.size(), 2u);
    // The second connection, written without spaces around the arrow, parses to pan's output part
    // 1 into out's input part 1.
    EXPECT_EQ(patch.connections[1].from.unit, "pan");
    EXPECT_EQ(patch.connections[1].from.part, 1);
    EXPECT_EQ(patch.connections[1].to.port, "input");
    EXPECT_EQ(patch.connections[1].to.part, 1);
    ASSERT_EQ(patch.buses.size(), 1u);
    // A single writer name given as a string becomes a one-element list.
    EXPECT_EQ(patch.buses[0].writers, (std::vector<std::string>{"w"}));

    // Score entries are in tick order; the time 0.5 s is tick 375 at 48000 frames per second.
    ASSERT_EQ(patch.score.size(), 3u);
    EXPECT_EQ(patch.score[0].tick, 0);
    EXPECT_EQ(patch.score[1].tick, 10);
    // The entry written first, at time 0.5, sorts last: 0.5 s × 48000 is 24000 frames, or 375
    // ticks of 64.
    EXPECT_EQ(patch.score[2].tick, 375);
    const std::vector<Action> &first = patch.score[0].actions;
    ASSERT_EQ(first.size(), 5u);  // set, set, queue, start, start
    // In the file, start is written before set and queue in this entry, so the actions are ordered
    // by kind, not by how they were written.
    EXPECT_EQ(first[0].kind, ActionKind::Set);
    EXPECT_EQ(first[2].kind, ActionKind::Queue);
    EXPECT_EQ(first[2].startFrame, 1);
    // start = 1 with no frames key leaves numFrames empty, and the two flag names are combined
    // into one mask.
    EXPECT_FALSE(first[2].numFrames.has_value());
    EXPECT_EQ(first[2].flags, kQueueAutoStop | kQueueRepeat);
    EXPECT_EQ(first[3].kind, ActionKind::Start);
    EXPECT_EQ(first[3].target, "outer");
    const std::vector<Action> &second = patch.score[1].actions;
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].kind, ActionKind::Clear);
    // In the second entry clear comes before the queue; flags given as the integer 128 must read
    // as kQueueDropIfFollowed, and frames = 1 sets numFrames.
    EXPECT_EQ(second[1].flags, kQueueDropIfFollowed);
    EXPECT_EQ(second[1].numFrames, 1);
}

// Without an [engine] section the duration is the last event's tick in frames plus one second: 689
// × 64 = 44096 frames, plus 44100, gives 88196.
TEST(PatchFile, DurationDefaultsToOneSecondAfterTheLastEvent) {
    PatchDesc patch;
    PatchError error;
    ASSERT_TRUE(ReadPatchText("[units.a]\ntype = \"Add\"\n[[score]]\ntick = 689\nstart = \"a\"\n", "d.toml", patch,
                              error))
        << error.Text();
    EXPECT_EQ(patch.DurationFrames(), 689 * 64 + 44100);
}

// Integers are numbers wherever a number is expected, also beyond 2^53,
// where they are taken as the nearest number instead of as 0.
TEST(PatchFile, LargeIntegersAreNumbers) {
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the nearest value 2^53 is
    // expected; -9223372036854775808 is -2^63, which a double holds exactly.
    PatchDesc patch;
    PatchError error;
    ASSERT_TRUE(ReadPatchText("[units.osc]\ntype = \"SineOscillator\"\n"
                              "ports = { frequency = 9007199254740993, amplitude = -9223372036854775808 }\n",
                              "big.toml", patch, error))
        << error.Text();
    ASSERT_EQ(patch.units[0].values.size(), 2u);
    EXPECT_EQ(patch.units[0].values[0].value, 9007199254740992.0);
    EXPECT_EQ(patch.units[0].values[1].value, -9223372036854775808.0);
    // The same patch object is reused after a successful read. The duration 1e17 is reported at
    // column 12, just after the eleven characters of duration = , and printed as 1e+17.
    ASSERT_FALSE(ReadPatchText("[engine]\nduration = 100000000000000000\n[units.a]\ntype = \"Add\"\n", "big.toml",
                               patch, error));
    EXPECT_EQ(error.Text(), "big.toml:2:12: expected a duration in seconds above 0 and at most 86400, found 1e+17");
}

// One refused text: the 1-based line and column where the error must point, and a piece of its
// message.
struct Mistake {
    const char *what;
    const char *text;
    int line;
    int column;
    const char *message;  // a part of the message that must appear
};

// Columns point at the offending token. In ports = { frequncy = 1 } the name starts at column 11,
// after ten characters. In ports = { input = [1, 2, 3] } the list starts at 19, and priority = 3
// puts the 3 at column 12. For the unclosed header [units.a the error is at column 9, just past
// its eight characters. Each text is read alone, so a case that needs a valid unit defines one.
const Mistake kMistakes[] = {
    {"not TOML", "[units.a\ntype = 1\n", 1, 9, "not valid TOML"},
    {"unknown section", "[unit.a]\ntype = \"Add\"\n", 1, 2, "unknown key \"unit\" in the top level; expected one of"},
    {"no units", "[engine]\nframe_rate = 44100\n", 1, 1, "the patch has no units"},
    {"unknown type with closest names", "[units.a]\ntype = \"SineOsc\"\n", 2, 8,
     "unknown unit type \"SineOsc\"; closest known types: SineOscillator"},
    {"misspelt type", "[units.a]\ntype = \"SawtoothOscilator\"\n", 2, 8,
     "closest known types: SawtoothOscillator"},
    {"unit without type", "[units.a]\npriority = 1\n", 1, 8, "unit \"a\" has no type"},
    {"unknown port with the type's ports", "[units.osc]\ntype = \"SineOscillator\"\nports = { frequncy = 1 }\n", 3, 11,
     "unknown port \"frequncy\" on SineOscillator; its ports: frequency, amplitude, phase, output"},
    {"value on an output", "[units.osc]\ntype = \"SineOscillator\"\nports = { output = 1 }\n", 3, 11,
     "is an output; values can be given only to inputs and variables"},
    {"too many parts", "[units.o]\ntype = \"LineOut\"\nports = { input = [1, 2, 3] }\n", 3, 19,
     "expected 1 to 2 values"},
    {"value not a number", "[units.osc]\ntype = \"SineOscillator\"\nports = { frequency = \"high\" }\n", 3, 23,
     "expected a number for port \"frequency\", found a string"},
    {"priority out of range", "[units.a]\ntype = \"Add\"\npriority = 3\n", 3, 12, "expected priority from 0 to 2, found 3"},
    {"bad signal type", "[units.a]\ntype = \"Add\"\nsignal_types = { operandA = \"loud\" }\n", 3, 29,
     "expected a signal type"},
    {"unknown engine key", "[engine]\nrate = 1\n[units.a]\ntype = \"Add\"\n", 2, 1,
     "unknown key \"rate\" in [engine]; expected one of: frame_rate"},
    {"frame rate out of range", "[engine]\nframe_rate = 10\n[units.a]\ntype = \"Add\"\n", 2, 14, "expected a frame rate"},
    {"no output channels", "[engine]\noutput_channels = 0\n[units.a]\ntype = \"Add\"\n", 2, 19,
     "expected output_channels from 1 to 64"},
    {"connection without arrow", "[units.a]\ntype = \"Add\"\n[patch]\nconnections = [\"a.output a.operandA\"]\n", 4, 16,
     "expected a connection \"unit.port[part] -> unit.port[part]\""},
    {"connection to an unknown unit",
     "[units.a]\ntype = \"Add\"\n[patch]\nconnections = [\"a.output -> b.operandA\"]\n", 4, 29, "unknown unit \"b\""},
    {"connection to an unknown port",
     "[units.a]\ntype = \"Add\"\n[patch]\nconnections = [\"a.output -> a.operand\"]\n", 4, 31,
     "unknown port \"operand\" on Add; its ports: operandA, operandB, output"},
    {"connection part out of range",
     "[units.a]\ntype = \"Add\"\n[patch]\nconnections = [\"a.output[1] -> a.operandA\"]\n", 4, 19,
     "part 1 is out of range for port \"output\" of Add, which has 1 part (0)"},
    {"malformed port reference", "[units.a]\ntype = \"Add\"\n[patch]\nconnections = [\"a.output[x] -> a.operandA\"]\n", 4,
     17, "expected unit.port or unit.port[part]"},
    {"circuit member unknown", "[units.a]\ntype = \"Add\"\n[circuits]\nc = [\"a\", \"z\"]\n", 4, 11, "unknown unit \"z\""},
    {"unit in two circuits", "[units.a]\ntype = \"Add\"\n[circuits]\nc = [\"a\"]\nd = [\"a\"]\n", 5, 6,
     "\"a\" is already in a circuit"},
    {"circuit holding itself", "[units.a]\ntype = \"Add\"\n[circuits]\nc = [\"a\", \"c\"]\n", 4, 11,
     "circuit \"c\" holds itself; a circuit cannot be one of its own members"},
    {"circuit holding itself through another", "[units.a]\ntype = \"Add\"\n[circuits]\nc = [\"a\", \"d\"]\nd = { units = [\"c\"] }\n",
     4, 11, "circuit \"c\" holds itself through \"d\";"},
    {"circuit holding itself through two others", "[units.a]\ntype = \"Add\"\n[circuits]\nc = [\"d\"]\nd = [\"e\"]\ne = [\"a\", \"c\"]\n",
     4, 6, "circuit \"c\" holds itself through \"d\", \"e\";"},
    {"later circuit holding itself", "[units.a]\ntype = \"Add\"\n[circuits]\nc = [\"d\"]\nd = [\"e\"]\ne = [\"d\", \"a\"]\n",
     4, 6, "circuit \"d\" holds itself through \"e\";"},
    {"circuit listed before it is defined", "[units.a]\ntype = \"Add\"\n[circuits]\nc = [\"d\"]\nd = [\"a\"]\n", 4, 6,
     "circuit \"d\" must be defined before the circuit that holds it"},
    {"bus reader of the wrong type", "[units.a]\ntype = \"Add\"\n[buses.m]\nreader = \"a\"\nwriters = []\n", 4, 10,
     "unit \"a\" is an Add; expected a BusRead unit"},
    {"data with two kinds", "[data.d]\ntable = [1]\nenvelope = [[1, 1]]\n[units.a]\ntype = \"Add\"\n", 1, 7,
     "needs exactly one of sample, envelope or table"},
    {"envelope breakpoint malformed", "[data.d]\nenvelope = [[1, 1], [2]]\n[units.a]\ntype = \"Add\"\n", 2, 21,
     "expected a breakpoint [duration, value]"},
    {"sample value out of range", "[data.d]\nsample = { values = [40000] }\n[units.a]\ntype = \"Add\"\n", 2, 22,
     "expected a 16-bit sample value from -32768 to 32767"},
    {"missing sound file", "[data.d]\nsample = \"no-such-file.wav\"\n[units.a]\ntype = \"Add\"\n", 2, 10,
     "cannot read the sound file"},
    {"table bound to a unit without a table port", "[data.t]\ntable = [1]\n[units.a]\ntype = \"Add\"\ntable = \"t\"\n", 5,
     9, "Add has no table port; its ports: operandA, operandB, output"},
    {"table name unknown", "[units.a]\ntype = \"TableLookup\"\ntable = \"t\"\n", 3, 9,
     "unknown data \"t\" for table; the patch defines no [data] sections"},
    {"score entry without a time", "[units.a]\ntype = \"Add\"\n[[score]]\nstart = \"a\"\n", 3, 1,
     "a score entry needs one of time = SECONDS, beat = BEATS or tick = TICK"},
    {"score entry without actions", "[units.a]\ntype = \"Add\"\n[[score]]\ntime = 1\n", 3, 1,
     "needs at least one of start, stop, set, queue, clear or tempo"},
    {"start of an unknown unit", "[units.a]\ntype = \"Add\"\n[[score]]\ntime = 0\nstart = [\"a\", \"b\"]\n", 5, 15,
     "unknown unit \"b\""},
    {"set of an output", "[units.a]\ntype = \"Add\"\n[[score]]\ntime = 0\nset = { \"a.output\" = 1 }\n", 5, 9,
     "cannot be set"},
    {"queue on a port that is no queue",
     "[data.e]\nenvelope = [[1, 1]]\n[units.a]\ntype = \"Add\"\n[[score]]\ntime = 0\n"
     "queue = { port = \"a.output\", data = \"e\" }\n",
     7, 19, "port \"output\" of Add is not a queue port"},
    {"queue of a table", "[data.t]\ntable = [1]\n[units.e]\ntype = \"EnvelopeLinear\"\n[[score]]\ntime = 0\n"
                         "queue = { port = \"e.queue\", data = \"t\" }\n",
     7, 36, "data \"t\" is a table; only samples and envelopes can be queued"},
    {"queue past the data's end", "[data.e]\nenvelope = [[1, 1], [1, 0]]\n[units.e]\ntype = \"EnvelopeLinear\"\n"
                                  "[[score]]\ntime = 0\nqueue = { port = \"e.queue\", data = \"e\", start = 2 }\n",
     7, 49, "expected start from 0 to 1, found 2"},
    {"unknown queue flag", "[data.e]\nenvelope = [[1, 1]]\n[units.e]\ntype = \"EnvelopeLinear\"\n[[score]]\ntime = 0\n"
                           "queue = { port = \"e.queue\", data = \"e\", flags = [\"loop\"] }\n",
     7, 50, "unknown queue flag \"loop\"; expected repeat, auto_stop or drop_if_followed"},
    {"not a finite duration", "[engine]\nduration = nan\n[units.a]\ntype = \"Add\"\n", 2, 12,
     "expected a finite number for duration"},
    {"infinite port value", "[units.a]\ntype = \"Add\"\nports = { operandA = inf }\n", 3, 22,
     "expected a finite number for port \"operandA\""},
    {"invalid UTF-8", "\xff\xfe[units.a]\n", 1, 1, "not valid TOML: "},
    {"nesting too deep", "[data.x]\ntable = [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
                         "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
                         "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[",
     2, 73, "arrays and inline tables nested more than 64 deep"},
    {"time beyond a day", "[units.a]\ntype = \"Add\"\n[[score]]\ntime = 1e300\nstart = \"a\"\n", 4, 8,
     "expected a time from 0 to 86400 seconds"},
    {"tick beyond a day", "[units.a]\ntype = \"Add\"\n[[score]]\ntick = 2000000000\nstart = \"a\"\n", 4, 8,
     "expected tick from 0 to 59535000, found 2000000000"},
    {"event after the end", "[engine]\nduration = 1.0\n[units.a]\ntype = \"Add\"\n[[score]]\ntime = 2\nstart = \"a\"\n", 5,
     1, "this event comes after the end of the patch"},
};

// Every mistake must fail the read, name bad.toml, point at the expected line and column, contain
// the expected piece, and start its full text with file:line:column: .
TEST(PatchFile, EachMistakeIsReportedWhereItWasWritten) {
    for (const Mistake &m : kMistakes) {
        SCOPED_TRACE(m.what);
        PatchDesc patch;
        PatchError error;
        ASSERT_FALSE(ReadPatchText(m.text, "bad.toml", patch, error));
        EXPECT_EQ(error.where.file, "bad.toml");
        EXPECT_EQ(error.where.line, m.line) << error.Text();
        EXPECT_EQ(error.where.column, m.column) << error.Text();
        EXPECT_NE(error.message.find(m.message), std::string::npos) << error.Text();
        std::string prefix = "bad.toml:" + std::to_string(m.line) + ":" + std::to_string(m.column) + ": ";
        // rfind from position 0 can only match at the start, so this is a starts-with test.
        EXPECT_EQ(error.Text().rfind(prefix, 0), 0u) << error.Text();
        // The patch is fresh for each case, so this shows that a failed read leaves no units
        // behind, even for texts that define valid units.
        EXPECT_TRUE(patch.units.empty());
    }
}

// A loop through many circuits is named by its first steps and a count, so
// that the message stays readable whatever the length of the loop.
TEST(PatchFile, LongCircuitLoopIsNamedShortly) {
    // Builds circuits c0 to c99, each holding the next; c99 holds unit a and c0, which closes a
    // loop of 100 circuits.
    std::string text = "[units.a]\ntype = \"Add\"\n[circuits]\n";
    for (int i = 0; i < 100; i++) {
        // For i = 99 the piece between the outer quotes is a", "c0, so the line reads c99 = ["a",
        // "c0"].
        text += "c" + std::to_string(i) + " = [\"" + (i == 99 ? "a\", \"c0" : "c" + std::to_string(i + 1)) + "\"]\n";
    }
    PatchDesc patch;
    PatchError error;
    ASSERT_FALSE(ReadPatchText(text, "loop.toml", patch, error));
    EXPECT_EQ(error.where.line, 4);
    // The loop passes through 99 other circuits; the message names the first eight, c1 to c8, and
    // counts the remaining 91.
    EXPECT_EQ(error.message,
              "circuit \"c0\" holds itself through \"c1\", \"c2\", \"c3\", \"c4\", \"c5\", \"c6\", \"c7\", \"c8\" and 91 "
              "more; a circuit cannot be one of its own members");
}

TEST(PatchFile, MissingFileIsReported) {
    PatchDesc patch;
    PatchError error;
    // A file that cannot be opened has no line or column, so the text is only the path and the
    // message.
    EXPECT_FALSE(ReadPatchFile("/nonexistent/patch.toml", patch, error));
    EXPECT_EQ(error.Text(), "/nonexistent/patch.toml: cannot open the patch file");
}

// A sample named by a sound file is read through libsndfile, relative to the
// patch file's folder.
TEST(PatchFile, ReadsSamplesFromSoundFiles) {
    // A folder per process ID holds the sound files and the patch that names them by relative
    // name.
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("sivo-patch-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *file = sf_open((folder / "clip.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    // Three stereo frames, interleaved left then right, make six values.
    const short frames[] = {1, -1, 1000, -1000, 32767, -32768};
    // libsndfile's writef functions count frames, not values, hence 3.
    sf_writef_short(file, frames, 3);
    sf_close(file);
    std::ofstream(folder / "p.toml") << "[data.clip]\nsample = \"clip.wav\"\n[units.a]\ntype = \"Add\"\n";

    PatchDesc patch;
    PatchError error;
    ASSERT_TRUE(ReadPatchFile((folder / "p.toml").string(), patch, error)) << error.Text();
    ASSERT_EQ(patch.data.size(), 1u);
    EXPECT_EQ(patch.data[0].channels, 2);
    EXPECT_EQ(patch.data[0].frames, 3);
    // 16-bit samples are read unchanged and kept interleaved.
    EXPECT_EQ(patch.data[0].sampleValues, (std::vector<int16_t>{1, -1, 1000, -1000, 32767, -32768}));

    // Floating-point files are scaled to 16 bits.
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    file = sf_open((folder / "float.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    const float values[] = {0.5f, -0.25f, 1.0f};
    sf_writef_float(file, values, 3);
    sf_close(file);
    // The table form { file = ... } names a sound file just like the plain string form.
    std::ofstream(folder / "p.toml") << "[data.clip]\nsample = { file = \"float.wav\" }\n[units.a]\ntype = \"Add\"\n";
    // The same patch object is read into again, and data[0] then holds the float file's values.
    ASSERT_TRUE(ReadPatchFile((folder / "p.toml").string(), patch, error)) << error.Text();
    ASSERT_EQ(patch.data[0].sampleValues.size(), 3u);
    // 0.5 and -0.25 scale by 32768 to 16384 and -8192, within one step, and full scale 1.0 comes
    // out at 32766 or above.
    EXPECT_NEAR(patch.data[0].sampleValues[0], 16384, 1);
    EXPECT_NEAR(patch.data[0].sampleValues[1], -8192, 1);
    EXPECT_GE(patch.data[0].sampleValues[2], 32766);

    // A file whose rate is too far from the engine's to convert is refused
    // where it is named, and nothing is half read.
    info.samplerate = 100;
    // Back to 16-bit PCM, now at 100 Hz, far from the engine's default 44100 Hz.
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    file = sf_open((folder / "slow.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    sf_writef_short(file, frames, 3);
    sf_close(file);
    std::ofstream(folder / "p.toml") << "[data.clip]\nsample = \"slow.wav\"\n[units.a]\ntype = \"Add\"\n";
    EXPECT_FALSE(ReadPatchFile((folder / "p.toml").string(), patch, error));
    EXPECT_EQ(error.where.line, 2);
    EXPECT_NE(error.message.find("at 100 Hz cannot be converted to the engine's 44100 Hz"), std::string::npos)
        << error.message;
    std::filesystem::remove_all(folder);
}

// Text whose keys or values nest deeply enough to overflow the parser's stack
// is refused before the parser sees it, at the place the limit is passed.
std::string Repeat(const std::string &piece, int times) {
    // Concatenates times copies of piece; zero or fewer copies give an empty string.
    std::string text;
    for (int i = 0; i < times; i++) text += piece;
    return text;
}

TEST(PatchFile, DeepNestingIsRefusedBeforeParsing) {
    // Each case is refused with one of these exact messages: past 64 dotted key parts, past 64
    // nested brackets, or past 128 nested tables.
    const std::string parts = "a key of more than 64 dotted parts";
    const std::string brackets = "arrays and inline tables nested more than 64 deep";
    const std::string tables = "tables nested more than 128 deep";
    struct Case {
        std::string what;
        std::string text;  // the start of the file
        int line;
        int column;
        std::string message;
    };
    const Case cases[] = {
        {"dotted key of 40 000 parts", Repeat("a.", 39999) + "a = 1", 1, 1, parts},
        {"table header of 40 000 parts", "[" + Repeat("a.", 39999) + "a]", 1, 2, parts},
        {"array of tables header", "[[ " + Repeat("a.", 39999) + "a]]", 1, 4, parts},
        {"quoted parts count too", Repeat("\"a.b\".'c'.", 33) + "a = 1", 1, 1, parts},
        {"key in an inline table", "x = { y = 1, " + Repeat("a.", 64) + "a = 1 }", 1, 14, parts},
        {"key in an array of inline tables", "x = [{ " + Repeat("a . ", 64) + "a = 1 }]", 1, 8, parts},
        {"arrays", "x = " + Repeat("[", 40000), 1, 69, brackets},
        {"arrays over several lines", "x = " + Repeat("[ # [\n", 40000), 65, 1, brackets},
        {"arrays after a string", "x = [\"\xc3\xbc\", " + Repeat("[", 70), 1, 74, brackets},
        {"inline tables", "x = " + Repeat("{a=", 40000), 1, 195, tables},
        {"arrays of inline tables", "x = " + Repeat("[{a=", 40000), 1, 133, brackets},
        {"a long header's key with a deep value", "[" + Repeat("a.", 63) + "a]\n" + Repeat("b.", 63) + "b = [[1]]",
         2, 131, tables},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PatchDesc patch;
        PatchError error;
        // A valid unit section follows each text, so the depth limit is the only mistake; a
        // newline first ends the unfinished text.
        ASSERT_FALSE(ReadPatchText(c.text + "\n[units.a]\ntype = \"Add\"\n", "deep.toml", patch, error));
        EXPECT_EQ(error.where.line, c.line) << error.Text();
        EXPECT_EQ(error.where.column, c.column) << error.Text();
        // Messages are compared whole, not by a piece.
        EXPECT_EQ(error.message, c.message) << error.Text();
    }
}

// Brackets, dots and quotes inside strings and comments, quoted keys, every
// kind of string and the deepest allowed shapes all reach the parser: each
// text below stands in a table the reader does not know, so that the only
// mistake reported is that table's name.
TEST(PatchFile, ShapeLimitsLeaveRealTextAlone) {
    // 70 of each bracket kind and 70 dotted parts, each past its limit if it were read as
    // structure.
    const std::string deep = Repeat("[", 70) + Repeat("{", 70) + Repeat("a.", 70);
    // Two cases sit exactly at the limits, 64 dotted parts and 64 nested arrays; sixteen [{a=
    // pieces give 32 of each bracket, 64 in all.
    const std::pair<const char *, std::string> cases[] = {
        {"comment", "# " + deep},
        {"comment after a value", "x = 1 # " + deep},
        {"basic string", "x = \"" + deep + " # \""},
        {"escaped quotes", "x = \"\\\"" + deep + "\\\\\" # " + deep},
        {"literal string ending in a backslash", "x = ['a\\', '" + deep + "']"},
        {"multi-line basic string", "x = \"\"\"\n" + deep + "\n\\\"\"\"\n\"quoted\" \"\"twice\"\"\n\"\"\"\"\ny = 1"},
        {"multi-line literal string", "x = '''" + deep + "\n'" + deep + "'''''\ny = 1"},
        {"quoted keys", "\"" + deep + "\" = 1\n'" + deep + "b' = 2\nt = { \"" + deep + "\" = 3 }"},
        {"header with spaces and quoted parts", "[ extra . \"x.y\" . '" + deep + "' ]\nz = 1"},
        {"array of tables", "[[extra.list]]\nx = 1\n[[extra.list]]\nx = 2"},
        {"arrays of inline tables over lines",
         "x = [\n  { a = 1, b.c = [1, 2] }, # " + deep + "\n  { \"q.r\" = 'x', s = {} },\n  [], [[ ]], {},\n]"},
        {"numbers and dates", "x = 6.626e-34\ny = 1979-05-27T07:32:00.999999-07:00\nz = [1.5, -0.25, inf, nan]"},
        {"CRLF line ends", "x = [\r\n  1, # [[\r\n  2,\r\n]\r\ny.z = 1\r\n"},
        {"64 dotted parts", Repeat("a.", 63) + "a = 1"},
        {"64 nested arrays", "x = " + Repeat("[", 64) + Repeat("]", 64)},
        {"32 nested arrays of inline tables", "x = " + Repeat("[{a=", 16) + "1" + Repeat("}]", 16)},
    };
    for (const auto &[what, text] : cases) {
        SCOPED_TRACE(what);
        PatchDesc patch;
        PatchError error;
        // Each text sits in an unknown [extra] table after a valid unit, so a failure whose
        // message starts with the unknown-key error shows that the depth checks let the text
        // through to the parser.
        ASSERT_FALSE(ReadPatchText("[units.a]\ntype = \"Add\"\n[extra]\n" + text + "\n", "real.toml", patch, error));
        EXPECT_EQ(error.message.rfind("unknown key \"extra\" in the top level", 0), 0u) << error.Text();
    }
}

// A sample names a sound file that is no regular file: a FIFO would make the
// read wait for ever for a writer, so it is refused at the name's place. If a
// read does wait, the watchdog opens the FIFO for writing to free it, and the
// test fails instead of hanging.
TEST(PatchFile, SoundFilesMustBeRegularFiles) {
    namespace fs = std::filesystem;
    // A folder per process with a subfolder, a FIFO and a relative link to it; the link's target
    // is resolved inside the folder.
    fs::path folder = fs::temp_directory_path() / ("sivo-fifo-" + std::to_string(getpid()));
    fs::create_directories(folder / "folder");
    // mkfifo creates the FIFO with read and write for the owner only; opening it for reading waits
    // for a writer.
    ASSERT_EQ(mkfifo((folder / "fifo.wav").c_str(), 0600), 0);
    fs::create_symlink("fifo.wav", folder / "link.wav");
    struct Case {
        const char *what;
        std::string name;
        const char *kind;
    };
    // The device case names /dev/null by its absolute path; the others are relative to the patch's
    // folder.
    const Case cases[] = {
        {"a FIFO", "fifo.wav", "a FIFO"},
        {"a link to a FIFO", "link.wav", "a FIFO"},
        {"a directory", "folder", "a directory"},
        {"a device", "/dev/null", "a device"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(folder / "p.toml") << "[units.a]\ntype = \"Add\"\n[data.clip]\nsample = { file = \"" << c.name
                                         << "\" }\n";
        // The reader thread reports through a promise, so the main thread can wait with a time
        // limit instead of blocking on the read.
        std::promise<std::pair<bool, PatchError>> outcome;
        std::future<std::pair<bool, PatchError>> reading = outcome.get_future();
        // Captures by reference; the join below runs before the iteration ends, so folder and
        // outcome outlive the thread.
        std::thread reader([&] {
            PatchDesc patch;
            PatchError error;
            bool read = ReadPatchFile((folder / "p.toml").string(), patch, error);
            outcome.set_value(std::make_pair(read, error));
        });
        if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the read of " << c.name << " is waiting";
            // With O_NONBLOCK this open does not wait itself. If the reader is stuck opening the
            // FIFO, this writer's open lets it through, and the close that follows ends its read.
            close(open((folder / "fifo.wav").c_str(), O_WRONLY | O_NONBLOCK));
        }
        // Joined before get, whether or not the read finished in time.
        reader.join();
        auto [read, error] = reading.get();
        EXPECT_FALSE(read);
        EXPECT_EQ(error.where.line, 4);
        EXPECT_EQ(error.where.column, 19);
        // A link to a FIFO is followed and reported as the FIFO it points to.
        EXPECT_NE(error.message.find(std::string("it is ") + c.kind + ", not a regular file"), std::string::npos)
            << error.Text();
    }
    fs::remove_all(folder);
}

// Tests ParsePortRef alone. A reference is unit.port or unit.port[part], where unit names may hold
// - and _, and a part is unsigned digits in closed brackets. An empty or unclosed part, a sign, a
// space, a missing unit or port, or a part too large is refused.
TEST(PatchFile, PortReferences) {
    struct Case {
        const char *text;
        bool ok;
        const char *unit;
        const char *port;
        int part;
    };
    const Case cases[] = {
        {"osc.output", true, "osc", "output", 0},   {"out.input[1]", true, "out", "input", 1},
        {"a-b_c.input[12]", true, "a-b_c", "input", 12}, {"osc", false, "", "", 0},
        {".output", false, "", "", 0},              {"osc.", false, "", "", 0},
        {"osc.input[]", false, "", "", 0},          {"osc.input[-1]", false, "", "", 0},
        {"osc.input[1", false, "", "", 0},          {"osc.in put", false, "", "", 0},
        {"osc.input[99999999999]", false, "", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        PortRef ref;
        // ASSERT stops the test at the first mismatch; the reference's fields are compared only
        // when the parse should succeed.
        ASSERT_EQ(ParsePortRef(c.text, ref), c.ok);
        if (c.ok) {
            EXPECT_EQ(ref.unit, c.unit);
            EXPECT_EQ(ref.port, c.port);
            EXPECT_EQ(ref.part, c.part);
        }
    }
}

}  // namespace
