// Instruments and notes as a listener hears them: every note at its pitch,
// starting at its tick, ending with its release, notes that overlap all
// sounding, no clicks at note boundaries, and nothing left behind once the
// piece is over.
#include "patch_file.h"
#include "pitch.h"
#include "quiet.h"
#include "render.h"
#include "voices.h"

#include <gtest/gtest.h>
#include <sivo/sivo.h>

#include <functional>
#include <vector>

#include <cmath>
#include <numbers>
#include <sstream>
#include <string>

#include "signal_checks.h"

using namespace sivo_tool;
using sivo_test::Audio;

namespace {

struct Rendered {
    Audio audio;
    NoteCounts counts;
    PatchDesc patch;
};

Rendered Render(const std::string &text) {
    Rendered result;
    PatchError error;
    EXPECT_TRUE(ReadPatchText(text, "notes.toml", result.patch, error)) << error.Text();
    result.audio.channels = result.patch.engine.outputChannels;
    result.audio.frameRate = result.patch.engine.frameRate;
    auto sink = [&](const float *frames, int64_t count) {
        result.audio.samples.insert(result.audio.samples.end(), frames, frames + count * result.audio.channels);
        return true;
    };
    EXPECT_TRUE(RenderPatch(result.patch, std::nullopt, sink, nullptr, error, &result.counts)) << error.Text();
    return result;
}

const char *kSine = R"(
[engine]
output_channels = 1
[instruments.sine]
pitch = "osc.frequency"
envelope = { port = "osc.amplitude", attack = 0.01, decay = 0.05, sustain = 0.5, release = 0.1 }
output = "osc.output"
[instruments.sine.units.osc]
type = "SineOscillator"
)";

int64_t TickFrame(double seconds, double rate = 44100.0) { return std::llround(seconds * rate / 64) * 64; }

TEST(Notes, EachNoteSoundsAtItsPitchFromItsTickUntilItsRelease) {
    Rendered r = Render(R"(
notes = [
  { instrument = "sine", time = 0.1, duration = 0.3, pitch = "A4" },
  { instrument = "sine", time = 0.6, duration = 0.3, pitch = 60 },
  { instrument = "sine", time = 1.1, duration = 0.3, pitch = "Bb2", velocity = 0.5 },
]
)" + std::string(kSine));
    const Audio &a = r.audio;
    struct Expect {
        double start, frequency, level;
    };
    const Expect notes[] = {{0.1, 440.0, 0.5}, {0.6, 261.6256, 0.5}, {1.1, 116.5409, 0.25}};
    int64_t previousEnd = 0;
    for (const Expect &note : notes) {
        SCOPED_TRACE(note.frequency);
        int64_t onset = TickFrame(note.start);
        int64_t end = TickFrame(note.start + 0.3);
        // Silence before the tick, sound from its first frames on.
        EXPECT_TRUE(sivo_test::Silent(a, 0, previousEnd, onset));
        int64_t first = sivo_test::FirstSound(a, 0, onset);
        EXPECT_GE(first, onset);
        EXPECT_LE(first, onset + 2);
        // The sustained part: the pitch, and the level the velocity gives.
        EXPECT_NEAR(sivo_test::Pitch(a, 0, onset + 4410, end), note.frequency, note.frequency * 0.002);
        EXPECT_NEAR(sivo_test::AmplitudeAt(a, 0, end - 8820, end, note.frequency), note.level, 0.01);
        // The release: still sounding halfway, silent from the tick after it.
        EXPECT_GT(sivo_test::Peak(a, 0, end + 2205, end + 2400), 0.05 * note.level);
        int64_t stopped = end + static_cast<int64_t>(std::ceil(0.1 * 44100 / 64)) * 64;
        EXPECT_TRUE(sivo_test::Silent(a, 0, stopped, stopped + 2000));
        previousEnd = stopped;
    }
    EXPECT_EQ(r.counts.voicesLeft, 0);
    EXPECT_EQ(r.counts.objectsAfter, r.counts.objectsBefore);
}

TEST(Notes, OverlappingNotesAllSound) {
    Rendered r = Render(R"(
notes = [
  ["sine", 0.0, 1.0, "C4"],
  ["sine", 0.2, 0.8, "E4"],
  ["sine", 0.4, 0.6, "G4"],
]
)" + std::string(kSine));
    int64_t begin = r.audio.FrameOf(0.5);
    int64_t end = r.audio.FrameOf(0.95);
    for (const char *name : {"C4", "E4", "G4"}) {
        double key = 0;
        ASSERT_TRUE(PitchByName(name, key));
        EXPECT_NEAR(sivo_test::AmplitudeAt(r.audio, 0, begin, end, FrequencyOfKey(key)), 0.5, 0.02) << name;
    }
    EXPECT_EQ(r.counts.voicesMost, 3);
}

// A voice never steps further between two frames than its waveform does: the
// attack starts from 0, and a note shorter than its attack and decay
// releases from the level it reached.
TEST(Notes, NoStepAtAnyNoteBoundary) {
    Rendered r = Render(R"(
[engine]
output_channels = 1
[instruments.sine]
pitch = "osc.frequency"
envelope = { port = "osc.amplitude", attack = 0.05, decay = 0.2, sustain = 0.3, release = 0.05 }
output = "osc.output"
[instruments.sine.units.osc]
type = "SineOscillator"
[[notes]]
instrument = "sine"
time = 0
duration = 0.02
pitch = "A5"
[[notes]]
instrument = "sine"
time = 0.1
duration = 0.5
pitch = "A5"
[[notes]]
instrument = "sine"
time = 0.3
duration = 0.01
pitch = "A5"
)");
    // A sine of amplitude 1 at 880 Hz moves at most 2 pi 880 / 44100 a frame.
    double waveform = 2.0 * std::numbers::pi * 880.0 / 44100.0;
    EXPECT_LT(sivo_test::LargestStep(r.audio, 0), waveform * 1.05);
    // The short note only reached part of its attack before letting go.
    EXPECT_LT(sivo_test::Peak(r.audio, 0, 0, r.audio.FrameOf(0.09)), 0.5);
    EXPECT_GT(sivo_test::Peak(r.audio, 0, 0, r.audio.FrameOf(0.09)), 0.2);
}

// A row may carry parameters; without [engine] tempo rows count in
// seconds, even when the score changes the tempo for what it places in beats.
TEST(Notes, RowsCarryParametersAndCountInSecondsWithoutAnEngineTempo) {
    Rendered r = Render(R"(
notes = [["sine", 1, 0.5, "A4", 0.5, { level = 0.25 }], ["sine", 2, 0.5, "A4"]]
[engine]
output_channels = 1
[instruments.sine]
pitch = "osc.frequency"
params = { level = "osc.amplitude" }
output = "osc.output"
[instruments.sine.units.osc]
type = "SineOscillator"
ports = { amplitude = 0.5 }
[[score]]
beat = 8
tempo = 60
)");
    ASSERT_EQ(r.patch.notes.size(), 2u);
    EXPECT_EQ(r.patch.notes[0].tick, std::llround(1.0 * 44100 / 64));
    EXPECT_EQ(r.patch.notes[1].tick, std::llround(2.0 * 44100 / 64));
    EXPECT_NEAR(sivo_test::AmplitudeAt(r.audio, 0, r.audio.FrameOf(1.1), r.audio.FrameOf(1.4), 440.0), 0.25, 0.01);
    EXPECT_NEAR(sivo_test::AmplitudeAt(r.audio, 0, r.audio.FrameOf(2.1), r.audio.FrameOf(2.4), 440.0), 0.5, 0.01);
}

TEST(Notes, BeatsFollowTheTempoAndItsChanges) {
    Rendered r = Render(R"(
[engine]
output_channels = 1
tempo = 120
[instruments.sine]
pitch = "osc.frequency"
output = "osc.output"
[instruments.sine.units.osc]
type = "SineOscillator"
[[score]]
beat = 4
tempo = 60
[[notes]]
instrument = "sine"
beat = 2
beats = 1
pitch = "A4"
[[notes]]
instrument = "sine"
beat = 5
beats = 0.5
pitch = "A4"
)");
    ASSERT_EQ(r.patch.notes.size(), 2u);
    // Beat 2 at 120 BPM is 1 s; beat 5 is 2 s for the first four and 1 s after.
    EXPECT_EQ(r.patch.notes[0].tick, std::llround(1.0 * 44100 / 64));
    EXPECT_EQ(r.patch.notes[0].endTick, std::llround(1.5 * 44100 / 64));
    EXPECT_EQ(r.patch.notes[1].tick, std::llround(3.0 * 44100 / 64));
    EXPECT_EQ(r.patch.notes[1].endTick, std::llround(3.5 * 44100 / 64));
    int64_t onset = TickFrame(3.0);
    EXPECT_TRUE(sivo_test::Silent(r.audio, 0, TickFrame(1.5) + 64, onset));
    EXPECT_LE(sivo_test::FirstSound(r.audio, 0, onset), onset + 2);
}

// Several connections into one input hear the sum of their sources, in a
// patch and in an instrument.
TEST(Notes, ConnectionsIntoOneInputAreSummed) {
    Rendered r = Render(R"(
[engine]
output_channels = 1
duration = 0.5
[units.a]
type = "SineOscillator"
ports = { frequency = 300, amplitude = 0.25 }
[units.b]
type = "SineOscillator"
ports = { frequency = 500, amplitude = 0.25 }
[units.c]
type = "SineOscillator"
ports = { frequency = 700, amplitude = 0.25 }
[units.out]
type = "ChannelOut"
[patch]
connections = ["a.output -> out.input", "b.output -> out.input", "c.output -> out.input"]
[[score]]
time = 0
start = ["a", "b", "c", "out"]
[instruments.two]
output = "mix.output"
connections = ["x.output -> mix.operandA", "y.output -> mix.operandA"]
[instruments.two.units.x]
type = "SineOscillator"
ports = { frequency = 1100, amplitude = 0.25 }
[instruments.two.units.y]
type = "SineOscillator"
ports = { frequency = 1300, amplitude = 0.25 }
[instruments.two.units.mix]
type = "Multiply"
ports = { operandB = 1.0 }
[[notes]]
instrument = "two"
time = 0
duration = 0.4
pitch = 60
)");
    int64_t begin = r.audio.FrameOf(0.1);
    int64_t end = r.audio.FrameOf(0.35);
    for (double frequency : {300.0, 500.0, 700.0, 1100.0, 1300.0}) {
        EXPECT_NEAR(sivo_test::AmplitudeAt(r.audio, 0, begin, end, frequency), 0.25, 0.01) << frequency;
    }
}

// A long piece: voices are made and deleted as the notes come and go, so the
// objects in the engine follow the voices sounding, and the render is the
// same every time.
TEST(Notes, TwentyThousandShortNotesRenderCompletelyAndAlike) {
    std::ostringstream text;
    text << "notes = [\n";
    // 64 notes at once: a new one every 1/640 s, each lasting 0.1 s.
    for (int i = 0; i < 20000; i++) {
        text << "  [\"tick\", " << i / 640.0 << ", 0.1, " << 36 + i % 60 << "],\n";
    }
    text << "]\n";
    text << R"(
[engine]
output_channels = 1
[instruments.tick]
pitch = "osc.frequency"
envelope = { port = "osc.amplitude", attack = 0.002, decay = 0.01, sustain = 0.2, release = 0.01 }
output = "osc.output"
gain = 0.01
[instruments.tick.units.osc]
type = "SineOscillator"
)";
    Rendered first = Render(text.str());
    Rendered second = Render(text.str());
    EXPECT_EQ(first.audio.Frames(), first.patch.DurationFrames());
    EXPECT_GT(first.audio.Frames(), first.audio.FrameOf(20000 / 640.0));
    EXPECT_TRUE(first.audio.samples == second.audio.samples);
    EXPECT_EQ(first.counts.voicesLeft, 0);
    EXPECT_EQ(first.counts.objectsAfter, first.counts.objectsBefore);
    // 0.11 s of note and release at 640 notes a second is 71 voices; notes
    // are sent 16 ticks (23 ms, 15 notes) ahead and a stopped voice is
    // deleted within 16 ticks.
    EXPECT_LE(first.counts.voicesMost, 71 + 16);
    // Each voice is an oscillator, its envelope, a bus writer and a circuit.
    EXPECT_LE(first.counts.objectsMost - first.counts.objectsBefore, (71 + 16 + 16) * 4);
}

// Polyphony is bounded by the engine's objects only: 500 voices of a
// four-unit instrument sound together.
TEST(Notes, FiveHundredVoicesOfFourUnitsSoundAtOnce) {
    std::ostringstream text;
    text << "notes = [\n";
    for (int i = 0; i < 500; i++) text << "  [\"voice\", " << (i % 10) * 0.001 << ", 0.5, " << 30 + (i % 80) << "],\n";
    text << R"(]
[engine]
output_channels = 1
[instruments.voice]
pitch = ["saw.frequency", "filter.frequency"]
envelope = { port = "amp.operandB", attack = 0.01, decay = 0.01, sustain = 1, release = 0.01 }
output = "amp.output"
gain = 0.001
connections = ["saw.output -> filter.input", "filter.output -> amp.operandA", "lfo.output -> saw.amplitude"]
[instruments.voice.units.saw]
type = "SawtoothOscillatorBL"
[instruments.voice.units.filter]
type = "FilterLowPass"
[instruments.voice.units.amp]
type = "Multiply"
[instruments.voice.units.lfo]
type = "SineOscillator"
ports = { frequency = 3, amplitude = 0.5 }
)";
    Rendered r = Render(text.str());
    EXPECT_EQ(r.counts.voicesMost, 500);
    EXPECT_EQ(r.counts.voicesLeft, 0);
    EXPECT_EQ(r.counts.objectsAfter, r.counts.objectsBefore);
    EXPECT_GT(sivo_test::Rms(r.audio, 0, r.audio.FrameOf(0.1), r.audio.FrameOf(0.4)), 0.001);
}

// Each port a note writes reaches its own unit of the voice: the pitch, the
// velocity and two parameters land on four different units, after an input
// that sums two sources and the envelope.
const char *kQuartet = R"(
[engine]
output_channels = 1
[instruments.q]
pitch = "b.frequency"
velocity = "gain.operandB"
params = { la = "a.amplitude", lb = "b.amplitude" }
envelope = { port = "amp.operandB", attack = 0.001, decay = 0.001, sustain = 1, release = 0.01 }
output = "gain.output"
connections = ["a.output -> amp.operandA", "b.output -> amp.operandA", "amp.output -> gain.operandA"]
[instruments.q.units.a]
type = "SineOscillator"
ports = { frequency = 300 }
[instruments.q.units.b]
type = "SineOscillator"
[instruments.q.units.amp]
type = "Multiply"
[instruments.q.units.gain]
type = "Multiply"
)";

TEST(Notes, PitchVelocityAndParametersReachTheirOwnUnits) {
    Rendered r = Render(std::string("notes = [[\"q\", 0, 0.5, \"A4\", 0.5, { la = 0.2, lb = 0.6 }],\n"
                                    "         [\"q\", 0.6, 0.3, \"E5\", 1.0, { lb = 0.1, la = 0.4 }]]\n") +
                        kQuartet);
    // The sum runs before the unit it feeds: the voice sounds from its first
    // frames, not a block late.
    int64_t first = sivo_test::FirstSound(r.audio, 0, 0);
    EXPECT_GE(first, 0);
    EXPECT_LE(first, 2);
    // (a + b) times the envelope's 1, times the velocity.
    EXPECT_NEAR(sivo_test::AmplitudeAt(r.audio, 0, r.audio.FrameOf(0.1), r.audio.FrameOf(0.45), 300.0), 0.1, 0.005);
    EXPECT_NEAR(sivo_test::AmplitudeAt(r.audio, 0, r.audio.FrameOf(0.1), r.audio.FrameOf(0.45), 440.0), 0.3, 0.005);
    double e5 = FrequencyOfKey(76);
    EXPECT_NEAR(sivo_test::AmplitudeAt(r.audio, 0, r.audio.FrameOf(0.65), r.audio.FrameOf(0.85), 300.0), 0.4, 0.005);
    EXPECT_NEAR(sivo_test::AmplitudeAt(r.audio, 0, r.audio.FrameOf(0.65), r.audio.FrameOf(0.85), e5), 0.1, 0.005);
    EXPECT_EQ(r.counts.objectsAfter, r.counts.objectsBefore);
}

// An engine without a device, for driving voices directly.
class VoiceEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx_ = Sivo_CreateContext();
        ASSERT_NE(ctx_, nullptr);
        QuietOutput quiet;
        ASSERT_EQ(Sivo_Initialize(ctx_), 0);
        ASSERT_EQ(Sivo_StartDevices(ctx_, SIVO_FLAG_NO_DEVICE, 44100.0, -1, 0, -1, 1), 0);
    }
    void TearDown() override {
        if (ctx_ == nullptr) return;
        QuietOutput quiet;
        Sivo_StopEngine(ctx_);
        Sivo_DeleteContext(ctx_);
    }
    // Renders `ticks` ticks, nudging the engine to free what was deleted.
    void Run(Voices &voices, int32_t ticks) {
        std::vector<float> frames(64);
        for (int32_t i = 0; i < ticks; i++) {
            voices.Nudge();
            ASSERT_EQ(Sivo_RenderTicks(ctx_, 1, nullptr, frames.data()), 0);
        }
    }
    SivoContext *ctx_ = nullptr;
};

// A voice the engine refuses at any step of its making leaves none of its
// units in the engine, reports the refusal where the instrument asked for
// the call, and leaves its number for the next note.
TEST_F(VoiceEngine, AVoiceRefusedHalfWayLeavesNothingBehind) {
    struct Case {
        const char *what;
        std::function<void(InstrumentDesc &, NoteDesc &)> spoil;
        const char *message;
    };
    auto line = [](int number) { return Location{"voice.toml", number, 1}; };
    const Case cases[] = {
        {"a port value of the second unit",
         [&](InstrumentDesc &i, NoteDesc &) { i.units[1].values.push_back(PortValue{"amplitude", 1, 0.5, line(31)}); },
         "cannot set b.amplitude: the engine refused: Invalid partnum. (-96)"},
        {"a signal type",
         [&](InstrumentDesc &i, NoteDesc &) { i.units[2].signalTypes.push_back(PortSignalType{"operandB", 2, 0, line(32)}); },
         "cannot set the signal type of amp.operandB: the engine refused: Invalid partnum. (-96)"},
        {"the second source of a sum, once its Add unit exists",
         [&](InstrumentDesc &i, NoteDesc &) {
             i.connections[1].from.part = 1;
             i.connections[1].where = line(33);
         },
         "cannot connect b.output[1] to amp.operandA: the engine refused: Invalid partnum. (-96)"},
        {"the output, once its bus writer exists",
         [&](InstrumentDesc &i, NoteDesc &) {
             i.outputs[0].part = 1;
             i.outputs[0].where = line(34);
         },
         "cannot connect gain.output[1] to the mix: the engine refused: Invalid partnum. (-96)"},
        {"the pitch, once the circuit exists",
         [&](InstrumentDesc &i, NoteDesc &) {
             i.pitch[0].part = 1;
             i.pitch[0].where = line(35);
         },
         "cannot set the pitch on b.frequency[1]: the engine refused: Invalid partnum. (-96)"},
        {"the velocity",
         [&](InstrumentDesc &i, NoteDesc &) {
             i.velocity->part = 2;
             i.velocity->where = line(36);
         },
         "cannot set the velocity on gain.operandB[2]: the engine refused: Invalid partnum. (-96)"},
        {"a parameter of the note",
         [&](InstrumentDesc &i, NoteDesc &note) {
             i.params[1].second.part = 1;
             note.params = {NoteParam{0, 0.3, line(37)}, NoteParam{1, 0.3, line(38)}};
         },
         "cannot set b.amplitude[1]: the engine refused: Invalid partnum. (-96)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PatchDesc patch;
        PatchError error;
        ASSERT_TRUE(ReadPatchText(std::string("notes = [[\"q\", 0, 1, 60]]\n") + kQuartet, "voice.toml", patch, error))
            << error.Text();
        ASSERT_EQ(patch.instruments[0].params[1].first, "lb");
        ASSERT_EQ(patch.instruments[0].units[1].name, "b");
        ASSERT_EQ(patch.instruments[0].units[2].name, "amp");
        // The same instrument, left alone, plays the next note.
        InstrumentDesc untouched = patch.instruments[0];
        patch.instruments.push_back(untouched);
        NoteDesc note = patch.notes[0];
        c.spoil(patch.instruments[0], note);
        BuiltPatch built;
        Voices voices(ctx_, patch, built);
        ASSERT_TRUE(voices.Prepare(error)) << error.Text();
        Run(voices, 1);
        int32_t before = Sivo_GetObjectCount(ctx_);
        int32_t tick = Sivo_GetTickCount(ctx_) + 1;
        EXPECT_EQ(voices.Start(0, 261.6, 0.5, note.params, tick, note.where, error), -1);
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.where.file, "voice.toml");
        EXPECT_GE(error.where.line, 31);
        EXPECT_EQ(voices.Live(), 0);
        Run(voices, 4);
        EXPECT_EQ(Sivo_GetObjectCount(ctx_), before);

        int32_t voice = voices.Start(1, 261.6, 0.5, {}, tick + 4, note.where, error);
        EXPECT_EQ(voice, 0) << error.Text();
        EXPECT_EQ(voices.Live(), 1);
        EXPECT_GT(Sivo_GetObjectCount(ctx_), before);
        ASSERT_TRUE(voices.Release(voice, tick + 6, error)) << error.Text();
        ASSERT_GT(voices.StopTick(voice), tick + 6);
        Run(voices, voices.StopTick(voice) + 1 - Sivo_GetTickCount(ctx_));
        ASSERT_TRUE(voices.Collect(Sivo_GetTickCount(ctx_), error)) << error.Text();
        Run(voices, 4);
        EXPECT_EQ(voices.Live(), 0);
        EXPECT_EQ(Sivo_GetObjectCount(ctx_), before);
    }
}

// A port that names no unit of its instrument is found when the voices are
// prepared, not when a note first plays.
TEST_F(VoiceEngine, APortOfAnotherUnitIsRefusedBeforeAnyNote) {
    PatchDesc patch;
    PatchError error;
    ASSERT_TRUE(ReadPatchText(kQuartet, "voice.toml", patch, error)) << error.Text();
    patch.instruments[0].pitch.push_back(PortRef{"ghost", "frequency", 0, Location{"voice.toml", 40, 3}});
    BuiltPatch built;
    Voices voices(ctx_, patch, built);
    ASSERT_FALSE(voices.Prepare(error));
    EXPECT_EQ(error.Text(), "voice.toml:40:3: unknown unit \"ghost\" in instrument \"q\"");
}

// Mistakes in instruments and notes are placed in the file.
TEST(Notes, MistakesArePlaced) {
    struct Case {
        const char *what;
        const char *text;
        int line;
        int column;
        const char *message;
    };
    const std::string head = std::string(kSine);  // 9 lines: a table form note begins on line 10
    const Case cases[] = {
        {"unknown instrument", "[[notes]]\ninstrument = \"sinus\"\ntime = 0\nduration = 1\npitch = 60\n", 11, 14,
         "unknown instrument \"sinus\""},
        {"a note before time 0", "notes = [[\"sine\", -1, 1, 60]]\n", 1, 19, "before time 0"},
        {"not a pitch name", "notes = [[\"sine\", 0, 1, \"H4\"]]\n", 1, 25, "is not a pitch name"},
        {"a pitch out of range", "notes = [[\"sine\", 0, 1, 128]]\n", 1, 25, "expected a pitch from 0 to 127"},
        {"no duration", "notes = [{ instrument = \"sine\", time = 0, pitch = 60 }]\n", 1, 10, "duration"},
        {"an unknown parameter", "notes = [{ instrument = \"sine\", time = 0, duration = 1, pitch = 60, params = { cutoff = 1 } }]\n",
         1, 80, "has no parameter \"cutoff\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PatchDesc patch;
        PatchError error;
        std::string text = c.text[0] == '[' ? head + c.text : c.text + head;
        ASSERT_FALSE(ReadPatchText(text, "notes.toml", patch, error));
        EXPECT_EQ(error.where.line, c.line) << error.Text();
        EXPECT_EQ(error.where.column, c.column) << error.Text();
        EXPECT_NE(error.message.find(c.message), std::string::npos) << error.Text();
    }
    const Case instruments[] = {
        {"a negative envelope time",
         "[instruments.a]\noutput = \"o.output\"\nenvelope = { port = \"o.amplitude\", attack = -0.1 }\n"
         "[instruments.a.units.o]\ntype = \"SineOscillator\"\n",
         3, 45, "from 0 to 3600 seconds"},
        {"an output that is an input", "[instruments.a]\noutput = \"o.frequency\"\n[instruments.a.units.o]\ntype = \"SineOscillator\"\n",
         2, 11, "must be an output port"},
        {"a unit of another instrument", "[instruments.a]\noutput = \"p.output\"\n[instruments.a.units.o]\ntype = \"SineOscillator\"\n",
         2, 11, "unknown unit \"p\""},
        {"no output", "[instruments.a]\n[instruments.a.units.o]\ntype = \"SineOscillator\"\n", 1, 14, "has no output"},
        {"an unknown unit type", "[instruments.a]\noutput = \"o.output\"\n[instruments.a.units.o]\ntype = \"Sine\"\n", 4, 8,
         "unknown unit type"},
        {"a priority inside an instrument",
         "[instruments.a]\noutput = \"o.output\"\n[instruments.a.units.o]\ntype = \"SineOscillator\"\npriority = 2\n", 3, 22,
         "a voice runs its units in the order of their connections"},
    };
    for (const Case &c : instruments) {
        SCOPED_TRACE(c.what);
        PatchDesc patch;
        PatchError error;
        ASSERT_FALSE(ReadPatchText(c.text, "notes.toml", patch, error));
        EXPECT_EQ(error.where.line, c.line) << error.Text();
        EXPECT_EQ(error.where.column, c.column) << error.Text();
        EXPECT_NE(error.message.find(c.message), std::string::npos) << error.Text();
    }
}

TEST(Pitch, NamesAndNumbers) {
    struct Case {
        const char *name;
        double key;
    };
    const Case cases[] = {{"C-1", 0}, {"A4", 69}, {"C4", 60}, {"C#3", 49}, {"Bb2", 46}, {"b2", 47}, {"G9", 127}, {"Cb4", 59}};
    for (const Case &c : cases) {
        double key = -1;
        EXPECT_TRUE(PitchByName(c.name, key)) << c.name;
        EXPECT_EQ(key, c.key) << c.name;
    }
    for (const char *bad : {"", "H4", "A", "A10", "G#9", "Cb-1", "A-2", "A#b4", "A 4", "4A"}) {
        double key = 0;
        EXPECT_FALSE(PitchByName(bad, key)) << bad;
    }
    EXPECT_DOUBLE_EQ(FrequencyOfKey(69), 440.0);
    EXPECT_NEAR(FrequencyOfKey(60), 261.6255653, 1e-6);
    EXPECT_NEAR(FrequencyOfKey(69.5), 452.8929841, 1e-6);
}

}  // namespace
