// MIDI messages played live as a listener hears them, on an engine without a
// device: each note at its tick and pitch, the pedal, pitch bend, controllers
// through an instrument's cc table, the voice limit without a click, channel
// mapping, bytes that are no message, and nothing left once every note is
// off. Also the queue the MIDI thread hands messages through.
#include "live_notes.h"
#include "midi_input.h"
#include "patch_builder.h"
#include "patch_file.h"
#include "pitch.h"
#include "voices.h"

#include <sivo/sivo.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "signal_checks.h"

using namespace sivo_tool;
using sivo_test::Audio;

namespace {

using Bytes = std::vector<uint8_t>;

// A patch built on a device-less engine with live notes and a performer;
// messages are sent at patch ticks (0 is the first tick rendered) and the
// output is kept.
class Stage {
  public:
    explicit Stage(const std::string &text, int32_t maxVoices = 0) {
        PatchError error;
        ok_ = ReadPatchText(text, "live.toml", patch_, error);
        EXPECT_TRUE(ok_) << error.Text();
        if (!ok_) return;
        ctx_ = Sivo_CreateContext();
        ok_ = ctx_ != nullptr && Sivo_Initialize(ctx_) >= 0 &&
              Sivo_StartDevices(ctx_, SIVO_FLAG_NO_DEVICE, patch_.engine.frameRate, -1, 0, -1,
                                patch_.engine.outputChannels) >= 0;
        EXPECT_TRUE(ok_);
        if (!ok_) return;
        ok_ = BuildPatch(ctx_, patch_, built_, error);
        EXPECT_TRUE(ok_) << error.Text();
        if (!ok_) return;
        voices_ = std::make_unique<Voices>(ctx_, patch_, built_);
        ok_ = voices_->Prepare(error);
        EXPECT_TRUE(ok_) << error.Text();
        live_ = std::make_unique<LiveNotes>(*voices_, patch_, maxVoices);
        performer_ = std::make_unique<MidiPerformer>(*live_, patch_);
        base_ = Sivo_GetTickCount(ctx_);
        objectsBefore_ = Sivo_GetObjectCount(ctx_);
        audio_.channels = patch_.engine.outputChannels;
        audio_.frameRate = patch_.engine.frameRate;
    }
    ~Stage() {
        performer_.reset();
        live_.reset();
        voices_.reset();
        if (ctx_ != nullptr) {
            Sivo_StopEngine(ctx_);
            Sivo_DeleteContext(ctx_);
        }
    }
    Stage(const Stage &) = delete;
    Stage &operator=(const Stage &) = delete;

    bool Ok() const { return ok_; }
    const Audio &Output() const { return audio_; }
    MidiPerformer &Performer() { return *performer_; }
    int32_t Base() const { return base_; }
    int32_t ObjectsBefore() const { return objectsBefore_; }

    // Plays `bytes` for patch tick `tick`.
    void Send(int64_t tick, const Bytes &bytes) {
        PatchError error;
        EXPECT_TRUE(performer_->Play(bytes.data(), bytes.size(), base_ + static_cast<int32_t>(tick), error))
            << error.Text();
    }
    // Renders up to patch tick `tick`, deleting voices that have stopped.
    void RenderTo(int64_t tick) {
        std::vector<float> block(static_cast<size_t>(64 * audio_.channels));
        while (rendered_ < tick) {
            PatchError error;
            EXPECT_TRUE(voices_->Collect(Sivo_GetTickCount(ctx_), error)) << error.Text();
            ASSERT_EQ(Sivo_RenderTicks(ctx_, 1, nullptr, block.data()), 0);
            audio_.samples.insert(audio_.samples.end(), block.begin(), block.end());
            rendered_++;
        }
        EXPECT_EQ(Sivo_CheckEngineErrors(ctx_), 0);
    }
    // The objects alive once the voices that stopped are deleted and the
    // engine has let go of them.
    int32_t ObjectsSettled() {
        PatchError error;
        EXPECT_TRUE(voices_->Collect(Sivo_GetTickCount(ctx_), error)) << error.Text();
        std::vector<float> block(static_cast<size_t>(64 * audio_.channels));
        for (int settle = 0; settle < 8 && Sivo_GetObjectCount(ctx_) > objectsBefore_; settle++) {
            voices_->Nudge();
            Sivo_RenderTicks(ctx_, 1, nullptr, block.data());
            Sivo_CheckEngineErrors(ctx_);
        }
        return Sivo_GetObjectCount(ctx_);
    }
    int32_t Live() const { return voices_->Live(); }

  private:
    PatchDesc patch_;
    SivoContext *ctx_ = nullptr;
    BuiltPatch built_;
    std::unique_ptr<Voices> voices_;
    std::unique_ptr<LiveNotes> live_;
    std::unique_ptr<MidiPerformer> performer_;
    Audio audio_;
    int32_t base_ = 0;
    int32_t objectsBefore_ = 0;
    int64_t rendered_ = 0;
    bool ok_ = false;
};

// The amplitude a sine of `frequency` would have in frames [begin, end): one
// bin of a DFT under a Hann window, which keeps the other notes sounding from
// leaking into the bin.
double Magnitude(const Audio &audio, int64_t begin, int64_t end, double frequency) {
    double re = 0.0;
    double im = 0.0;
    double weights = 0.0;
    double length = static_cast<double>(end - begin);
    for (int64_t i = begin; i < end; i++) {
        double at = static_cast<double>(i - begin);
        double weight = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * at / length);
        double phase = 2.0 * std::numbers::pi * frequency * at / audio.frameRate;
        re += weight * audio.At(i) * std::cos(phase);
        im += weight * audio.At(i) * std::sin(phase);
        weights += weight;
    }
    return 2.0 * std::hypot(re, im) / weights;
}

double Key(double key) { return FrequencyOfKey(key); }
int64_t Frame(int64_t tick) { return tick * 64; }
// Frames of patch ticks [from, to).
double Level(const Audio &audio, int64_t from, int64_t to, double frequency) {
    return Magnitude(audio, Frame(from), Frame(to), frequency);
}

// A sine at half level once its attack is over, released in 0.1 s (69 ticks).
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
constexpr int64_t kReleaseTicks = 70;

Bytes On(int key, int velocity = 127, int channel = 0) {
    return {static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(key), static_cast<uint8_t>(velocity)};
}
Bytes Off(int key, int channel = 0) { return {static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(key), 64}; }
Bytes Cc(int number, int value, int channel = 0) {
    return {static_cast<uint8_t>(0xB0 | channel), static_cast<uint8_t>(number), static_cast<uint8_t>(value)};
}
Bytes Bend(int value) { return {0xE0, static_cast<uint8_t>(value & 0x7F), static_cast<uint8_t>(value >> 7)}; }

TEST(MidiPerformer, NotesStartAndEndAtTheirTicksAtTheirPitches) {
    Stage stage(kSine);
    ASSERT_TRUE(stage.Ok());
    stage.Send(20, On(69));
    stage.RenderTo(200);
    stage.Send(200, On(60, 64));
    stage.RenderTo(400);
    stage.Send(400, Off(69));
    stage.RenderTo(600);
    stage.Send(600, On(60, 0));  // velocity 0: the note ends
    stage.RenderTo(600 + kReleaseTicks + 100);
    const Audio &a = stage.Output();

    EXPECT_TRUE(sivo_test::Silent(a, 0, 0, Frame(20)));
    int64_t first = sivo_test::FirstSound(a, 0, Frame(20));
    EXPECT_GE(first, Frame(20));
    EXPECT_LE(first, Frame(20) + 2);
    EXPECT_NEAR(sivo_test::Pitch(a, 0, Frame(60), Frame(190)), 440.0, 440.0 * 0.002);
    EXPECT_NEAR(Level(a, 60, 190, 440.0), 0.5, 0.01);
    EXPECT_LT(Level(a, 60, 190, Key(60)), 0.01);
    // Both sound together; the second at its velocity.
    EXPECT_NEAR(Level(a, 300, 395, 440.0), 0.5, 0.01);
    EXPECT_NEAR(Level(a, 300, 395, Key(60)), 0.5 * 64 / 127.0, 0.01);
    // The first one's release is over; the second one goes on.
    EXPECT_LT(Level(a, 400 + kReleaseTicks, 595, 440.0), 0.002);
    EXPECT_NEAR(Level(a, 400 + kReleaseTicks, 595, Key(60)), 0.5 * 64 / 127.0, 0.01);
    // A note on with velocity 0 released it: silence after its release.
    EXPECT_GT(sivo_test::Peak(a, 0, Frame(600), Frame(620)), 0.05);
    EXPECT_TRUE(sivo_test::Silent(a, 0, Frame(600 + kReleaseTicks), a.Frames()));
    EXPECT_EQ(stage.ObjectsSettled(), stage.ObjectsBefore());
    EXPECT_EQ(stage.Live(), 0);
}

TEST(MidiPerformer, AMessageNeverPlaysBeforeOneThatCameBefore) {
    Stage stage(kSine);
    ASSERT_TRUE(stage.Ok());
    stage.Send(100, On(69));
    stage.Send(40, On(76));  // came later but names an earlier tick
    EXPECT_EQ(stage.Performer().LastTick(), stage.Base() + 100);
    stage.RenderTo(250);
    const Audio &a = stage.Output();
    EXPECT_TRUE(sivo_test::Silent(a, 0, 0, Frame(100)));
    EXPECT_NEAR(Level(a, 150, 250, Key(76)), 0.5, 0.01);
}

TEST(MidiPerformer, ThePedalHoldsNotesUntilItComesUp) {
    Stage stage(kSine);
    ASSERT_TRUE(stage.Ok());
    stage.Send(10, On(69));
    stage.Send(20, Cc(64, 127));
    stage.Send(50, Off(69));
    stage.Send(60, On(72));
    stage.Send(70, Off(72));
    stage.RenderTo(300);
    stage.Send(300, Cc(64, 0));
    stage.RenderTo(300 + kReleaseTicks + 50);
    const Audio &a = stage.Output();
    // Both keys are up, the pedal holds them at their full level.
    EXPECT_NEAR(Level(a, 150, 300, 440.0), 0.5, 0.01);
    EXPECT_NEAR(Level(a, 150, 300, Key(72)), 0.5, 0.01);
    EXPECT_TRUE(sivo_test::Silent(a, 0, Frame(300 + kReleaseTicks), a.Frames()));
    EXPECT_EQ(stage.ObjectsSettled(), stage.ObjectsBefore());
}

TEST(MidiPerformer, PitchBendMovesHeldNotesOverTheBendRange) {
    struct Case {
        int value;
        double semitones;
    };
    // The default range is 2 semitones: both ends reach it, 8192 is the centre.
    const Case cases[] = {{16383, 2.0}, {0, -2.0}, {8192, 0.0}, {8192 + 4096, 1.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        Stage stage(kSine);
        ASSERT_TRUE(stage.Ok());
        stage.Send(10, On(69));
        stage.Send(100, Bend(c.value));
        stage.RenderTo(300);
        const Audio &a = stage.Output();
        double expected = 440.0 * std::pow(2.0, c.semitones / 12.0);
        EXPECT_NEAR(sivo_test::Pitch(a, 0, Frame(40), Frame(100)), 440.0, 440.0 * 0.002);
        EXPECT_NEAR(sivo_test::Pitch(a, 0, Frame(110), Frame(300)), expected, expected * 0.002);
    }
}

TEST(MidiPerformer, ABendBeforeANoteAppliesToIt) {
    Stage bent(R"(
[engine]
output_channels = 1
[instruments.sine]
pitch = "osc.frequency"
bend_range = 12
envelope = { port = "osc.amplitude", attack = 0.01, decay = 0.05, sustain = 0.5, release = 0.1 }
output = "osc.output"
[instruments.sine.units.osc]
type = "SineOscillator"
)");
    ASSERT_TRUE(bent.Ok());
    bent.Send(5, Bend(0));
    bent.Send(10, On(69));
    bent.RenderTo(200);
    EXPECT_NEAR(sivo_test::Pitch(bent.Output(), 0, Frame(40), Frame(200)), 220.0, 220.0 * 0.002);
}

// A controller mapped to the gain stage after the oscillator.
const char *kControlled = R"(
[engine]
output_channels = 1
[instruments.sine]
pitch = "osc.frequency"
envelope = { port = "osc.amplitude", attack = 0.01, decay = 0.05, sustain = 0.5, release = 0.1 }
output = "amp.output"
connections = ["osc.output -> amp.operandA"]
cc = { 7 = { port = "amp.operandB", min = 0, max = 2 } }
[instruments.sine.units.osc]
type = "SineOscillator"
[instruments.sine.units.amp]
type = "Multiply"
ports = { operandB = 1 }
)";

TEST(MidiPerformer, ControllersSetTheirPortsOnHeldAndLaterNotes) {
    Stage stage(kControlled);
    ASSERT_TRUE(stage.Ok());
    stage.Send(10, On(69));
    stage.RenderTo(100);
    stage.Send(100, Cc(7, 127));  // the held note: gain 2
    stage.Send(100, Cc(8, 0));    // not mapped: no change
    stage.RenderTo(200);
    stage.Send(200, Off(69));
    stage.Send(300, On(76));  // a later note takes the last value
    stage.RenderTo(400);
    stage.Send(400, Cc(7, 0));
    stage.RenderTo(500);
    const Audio &a = stage.Output();
    EXPECT_NEAR(Level(a, 60, 100, 440.0), 0.5, 0.01);
    EXPECT_NEAR(Level(a, 110, 200, 440.0), 1.0, 0.02);
    EXPECT_NEAR(Level(a, 340, 400, Key(76)), 1.0, 0.02);
    EXPECT_LT(sivo_test::Peak(a, 0, Frame(402), Frame(500)), 1e-6);
}

TEST(MidiPerformer, EachChannelPlaysItsInstrumentAndOthersTheFirst) {
    Stage stage(R"(
[engine]
output_channels = 1
[instruments.first]
pitch = "osc.frequency"
envelope = { port = "osc.amplitude", attack = 0.01, decay = 0.05, sustain = 0.5, release = 0.1 }
output = "osc.output"
[instruments.first.units.osc]
type = "SineOscillator"
[instruments.third]
midi_channel = 3
gain = 0.25
bend_range = 12
pitch = "osc.frequency"
envelope = { port = "osc.amplitude", attack = 0.01, decay = 0.05, sustain = 0.5, release = 0.1 }
output = "osc.output"
[instruments.third.units.osc]
type = "SineOscillator"
)");
    ASSERT_TRUE(stage.Ok());
    stage.Send(10, On(69, 127, 2));  // MIDI channel 3
    stage.Send(10, On(76, 127, 9));  // channel 10: no instrument of its own
    // A bend on channel 3 moves only its instrument, by its own range.
    stage.Send(150, {0xE2, 0x00, 0x00});
    stage.RenderTo(300);
    const Audio &a = stage.Output();
    EXPECT_NEAR(Level(a, 50, 150, 440.0), 0.5 * 0.25, 0.01);
    EXPECT_NEAR(Level(a, 50, 150, Key(76)), 0.5, 0.01);
    EXPECT_NEAR(Level(a, 200, 300, 220.0), 0.5 * 0.25, 0.01);
    EXPECT_NEAR(Level(a, 200, 300, Key(76)), 0.5, 0.01);
}

TEST(MidiPerformer, ANoteBeyondTheVoiceLimitTakesTheOldestVoiceWithoutAClick) {
    // Full level while held, so a cut would be a step as large as the sine.
    Stage stage(R"(
[engine]
output_channels = 1
[instruments.sine]
pitch = "osc.frequency"
envelope = { port = "osc.amplitude", attack = 0.01, decay = 0.05, sustain = 1.0, release = 0.3 }
output = "osc.output"
[instruments.sine.units.osc]
type = "SineOscillator"
)",
                2);
    ASSERT_TRUE(stage.Ok());
    stage.Send(10, On(57));  // 220 Hz
    stage.Send(100, On(69));
    stage.RenderTo(301);
    stage.Send(301, On(76));  // the third: 220 Hz fades out
    stage.RenderTo(500);
    const Audio &a = stage.Output();
    EXPECT_NEAR(Level(a, 200, 300, 220.0), 1.0, 0.02);
    EXPECT_LT(Level(a, 320, 500, 220.0), 0.002);
    EXPECT_NEAR(Level(a, 320, 500, 440.0), 1.0, 0.02);
    EXPECT_NEAR(Level(a, 320, 500, Key(76)), 1.0, 0.02);
    // The largest step of the waveforms sounding: the two sines before and
    // after the change, plus the one faded out.
    double waveforms = 2.0 * std::numbers::pi * (220.0 + 440.0 + Key(76)) / 44100.0;
    Audio around = a;
    around.samples.assign(a.samples.begin() + Frame(290), a.samples.begin() + Frame(330));
    EXPECT_LE(sivo_test::LargestStep(around, 0), waveforms);
    EXPECT_LE(sivo_test::LargestStep(a, 0), waveforms);
}

TEST(MidiPerformer, BytesThatAreNoPlayableMessageAreIgnored) {
    const Bytes garbage[] = {
        {},
        {0x45},
        {0x45, 60, 100},            // no status byte
        {0x90},                     // truncated
        {0x90, 60},
        {0x90, 60, 100, 5},         // one byte too many
        {0x90, 0x80, 100},          // a status byte where data belongs
        {0x90, 60, 0xFF},
        {0xB0, 64},
        {0xE0, 0x7F},
        {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7},  // system exclusive
        {0xF8},                     // clock
        {0xFE},                     // active sensing
        {0xFF, 0xFF, 0xFF},
        {0xC0, 5},                  // program change
        {0xD0, 90},                 // channel pressure
        {0xA0, 60, 90},             // key pressure
        {0xC0, 5, 6},
    };
    Stage stage(kSine);
    ASSERT_TRUE(stage.Ok());
    for (const Bytes &bytes : garbage) stage.Send(10, bytes);
    // A long message from the queue keeps only its first bytes, which look
    // like a note on: its size marks it as no channel message.
    MidiMessage cut;
    cut.bytes = {0x90, 60, 100};
    cut.size = 5;
    PatchError error;
    EXPECT_TRUE(stage.Performer().Play(cut, stage.Base() + 10, error));
    stage.RenderTo(100);
    EXPECT_EQ(stage.Performer().Ignored(), static_cast<int64_t>(std::size(garbage)) + 1);
    EXPECT_EQ(stage.Performer().Played(), 0);
    EXPECT_TRUE(sivo_test::Silent(stage.Output(), 0, 0, stage.Output().Frames()));
    // A message after them plays as usual.
    stage.Send(100, On(69));
    stage.RenderTo(200);
    EXPECT_NEAR(Level(stage.Output(), 140, 200, 440.0), 0.5, 0.01);
}

TEST(MidiPerformer, AllNotesOffReleasesEveryVoiceAndTheirObjectsGo) {
    for (int controller : {120, 123}) {
        SCOPED_TRACE(controller);
        Stage stage(std::string(kSine) + R"(
[instruments.other]
midi_channel = 2
pitch = "osc.frequency"
envelope = { port = "osc.amplitude", attack = 0.01, decay = 0.05, sustain = 0.5, release = 0.1 }
output = "osc.output"
[instruments.other.units.osc]
type = "TriangleOscillator"
)");
        ASSERT_TRUE(stage.Ok());
        stage.Send(10, Cc(64, 127));
        for (int key = 60; key < 72; key++) stage.Send(10 + key - 60, On(key, 100, key % 2));
        for (int key = 60; key < 66; key++) stage.Send(40, Off(key, key % 2));  // held by the pedal
        stage.RenderTo(100);
        stage.Send(100, Cc(controller, 0));
        stage.RenderTo(100 + kReleaseTicks + 50);
        EXPECT_TRUE(sivo_test::Silent(stage.Output(), 0, Frame(100 + kReleaseTicks), stage.Output().Frames()));
        EXPECT_EQ(stage.Live(), 0);
        EXPECT_EQ(stage.ObjectsSettled(), stage.ObjectsBefore());
        // The pedal is up again: a new note ends with its key.
        stage.Send(300, On(69));
        stage.Send(350, Off(69));
        stage.RenderTo(350 + kReleaseTicks + 20);
        EXPECT_TRUE(sivo_test::Silent(stage.Output(), 0, Frame(350 + kReleaseTicks), stage.Output().Frames()));
    }
}

TEST(MidiQueue, KeepsOrderCountsWhatItDropsAndMarksLongMessages) {
    MidiQueue queue(4);
    for (uint8_t key = 60; key < 66; key++) {
        Bytes bytes = On(key);
        EXPECT_EQ(queue.Push(bytes.data(), bytes.size()), key < 64);
    }
    EXPECT_EQ(queue.Dropped(), 2);
    std::vector<MidiMessage> taken;
    queue.Take(taken);
    ASSERT_EQ(taken.size(), 4u);
    for (size_t i = 0; i < taken.size(); i++) {
        EXPECT_EQ(taken[i].bytes[1], 60 + i);
        EXPECT_EQ(taken[i].size, 3u);
    }
    // Room again once taken; a long message keeps its size and first bytes.
    const Bytes sysex = {0xF0, 1, 2, 3, 4, 0xF7};
    EXPECT_TRUE(queue.Push(sysex.data(), sysex.size()));
    queue.Take(taken);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].size, 6u);
    EXPECT_EQ(taken[0].bytes[0], 0xF0);
    queue.Take(taken);
    EXPECT_TRUE(taken.empty());
}

TEST(MidiQueue, MessagesFromAnotherThreadArriveInOrderOrAreCounted) {
    MidiQueue queue(64);
    constexpr int kMessages = 16000;  /* numbered in two data bytes */
    std::thread producer([&] {
        for (int i = 0; i < kMessages; i++) {
            uint8_t bytes[3] = {0xB0, static_cast<uint8_t>((i >> 7) & 0x7F), static_cast<uint8_t>(i & 0x7F)};
            queue.Push(bytes, 3);
        }
    });
    std::vector<MidiMessage> taken;
    int received = 0;
    int previous = -1;
    bool ordered = true;
    auto drain = [&] {
        queue.Take(taken);
        for (const MidiMessage &m : taken) {
            int value = (m.bytes[1] << 7) | m.bytes[2];
            ordered = ordered && value > previous;
            previous = value;
            received++;
        }
    };
    while (received + queue.Dropped() < kMessages) drain();
    producer.join();
    drain();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(received + queue.Dropped(), kMessages);
    EXPECT_GT(received, 0);
}

}  // namespace
