// Every example under examples/ is rendered and checked for what a listener
// would notice: it is not silent, it does not clip, it has the pitch it is
// written for, its notes start on their ticks to the frame, and it lasts as
// long as it says. An example whose unit types or data objects this build of
// the engine does not have yet is skipped, and says why.
#include <gtest/gtest.h>
#include <sivo/sivo.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "patch_builder.h"
#include "patch_file.h"
#include "render.h"
#include "song.h"
#include "signal_checks.h"

using namespace sivo_tool;
using sivo_test::Audio;

namespace {

std::string ExamplePath(const std::string &name) {
    return std::string(SIVO_SOURCE_DIR) + "/examples/" + name;
}

// Empty when the engine can build the patch, else why not.
std::string MissingFeature(const PatchDesc &patch) {
    if (!patch.data.empty() && !DataObjectsAvailable()) return "data objects are not in this build yet";
    SivoContext *ctx = Sivo_CreateContext();
    std::string missing;
    if (Sivo_Initialize(ctx) == 0 &&
        Sivo_StartDevices(ctx, SIVO_FLAG_NO_DEVICE, 44100.0, -1, 0, -1, 2) == 0) {
        std::vector<const UnitDesc *> units;
        for (const UnitDesc &unit : patch.units) units.push_back(&unit);
        for (const InstrumentDesc &instrument : patch.instruments) {
            for (const UnitDesc &unit : instrument.units) units.push_back(&unit);
        }
        for (const UnitDesc *unit : units) {
            int32_t token = Sivo_CreateUnit(ctx, unit->typeID, 0, 0);
            if (token == SIVO_ERR_NOT_FOUND) {
                missing = "unit type " + unit->typeName + " is not in this build yet";
                break;
            }
        }
    }
    Sivo_StopEngine(ctx);
    Sivo_DeleteContext(ctx);
    return missing;
}

class Example : public ::testing::Test {
  protected:
    // Reads and renders the example; skips the test when the engine lacks something.
    void Load(const std::string &name) {
        PatchError error;
        ASSERT_TRUE(ReadPatchFile(ExamplePath(name), patch_, error)) << error.Text();
        std::string missing = MissingFeature(patch_);
        if (!missing.empty()) GTEST_SKIP() << name << ": " << missing;
        audio_.channels = patch_.engine.outputChannels;
        audio_.frameRate = patch_.engine.frameRate;
        auto sink = [&](const float *frames, int64_t count) {
            audio_.samples.insert(audio_.samples.end(), frames, frames + count * audio_.channels);
            return true;
        };
        ASSERT_TRUE(RenderPatch(patch_, std::nullopt, sink, nullptr, error)) << error.Text();
        // What every example must be: as long as it says (or, without a
        // duration, until its last note's release is over), audible, within
        // full scale.
        EXPECT_EQ(audio_.Frames(), patch_.DurationFrames());
        EXPECT_GT(sivo_test::Rms(audio_, 0, 0, audio_.Frames()), 0.01);
        EXPECT_LE(sivo_test::Peak(audio_), 1.0);
    }

    // The example rendered again with the notes of `instrument` alone, for
    // checks that the other instruments would blur.
    Audio RenderAlone(const std::string &instrument) const {
        PatchDesc alone = patch_;
        std::erase_if(alone.notes,
                      [&](const NoteDesc &note) { return alone.instruments[note.instrument].name != instrument; });
        Audio audio;
        audio.channels = alone.engine.outputChannels;
        audio.frameRate = alone.engine.frameRate;
        auto sink = [&](const float *frames, int64_t count) {
            audio.samples.insert(audio.samples.end(), frames, frames + count * audio.channels);
            return true;
        };
        PatchError error;
        EXPECT_TRUE(RenderPatch(alone, patch_.DurationFrames(), sink, nullptr, error)) << error.Text();
        return audio;
    }

    int64_t Frame(double seconds) const { return audio_.FrameOf(seconds); }
    double Pitch(double from, double to, int32_t channel = 0) const {
        return sivo_test::Pitch(audio_, channel, Frame(from), Frame(to));
    }
    // The frame where a score entry at `seconds` takes effect.
    int64_t TickFrame(double seconds) const {
        return std::llround(seconds * patch_.engine.frameRate / kFramesPerTick) * kFramesPerTick;
    }

    PatchDesc patch_;
    Audio audio_;
};

TEST_F(Example, SineEnvelope) {
    Load("sine_envelope.toml");
    if (IsSkipped() || HasFatalFailure()) return;
    EXPECT_NEAR(Pitch(0.1, 0.5), 440.0, 1.0);
    EXPECT_NEAR(sivo_test::Peak(audio_), 0.8, 0.01);
    // The release ends at 1.42 s: silence after it.
    EXPECT_LT(sivo_test::Rms(audio_, 0, Frame(1.43), audio_.Frames()), 1e-3);
}

TEST_F(Example, SubtractiveVoice) {
    Load("subtractive_voice.toml");
    if (IsSkipped() || HasFatalFailure()) return;
    EXPECT_NEAR(Pitch(0.05, 0.5), 110.0, 1.0);
    EXPECT_NEAR(Pitch(1.05, 1.5), 146.83, 1.5);
}

TEST_F(Example, Melody) {
    Load("melody.toml");
    if (IsSkipped() || HasFatalFailure()) return;
    struct Note {
        double start;
        double end;
        double frequency;
    };
    const Note notes[] = {{0.0, 0.20, 440.0},  {0.25, 0.45, 493.88}, {0.5, 0.70, 554.37},
                          {0.75, 0.95, 587.33}, {1.0, 1.45, 659.26},  {1.5, 2.2, 440.0}};
    for (const Note &note : notes) {
        SCOPED_TRACE(note.frequency);
        EXPECT_NEAR(Pitch(note.start + 0.02, note.end), note.frequency, note.frequency * 0.003);
        // Each note starts from silence in the first block of its tick: the lag
        // outputs the value it ramps from (0) on the tick's first frame, and
        // the ramp's first step on the second.
        int64_t onset = TickFrame(note.start);
        if (onset > 0) {
            EXPECT_TRUE(sivo_test::Silent(audio_, 0, onset - 64, onset + 1));
        }
        EXPECT_EQ(sivo_test::FirstSound(audio_, 0, std::max<int64_t>(0, onset - 64)), onset + 1);
    }
    EXPECT_TRUE(sivo_test::Silent(audio_, 0, Frame(2.25), audio_.Frames()));
}

TEST_F(Example, PinkNoiseSweep) {
    Load("pink_noise_sweep.toml");
    if (IsSkipped() || HasFatalFailure()) return;
    // The band-pass centre glides up and back: the noise gets brighter, then darker.
    double low = sivo_test::CrossingRate(audio_, 0, Frame(0.1), Frame(0.5));
    double high = sivo_test::CrossingRate(audio_, 0, Frame(1.3), Frame(1.75));
    double back = sivo_test::CrossingRate(audio_, 0, Frame(2.6), Frame(3.0));
    EXPECT_GT(high, 4.0 * low);
    EXPECT_GT(high, 4.0 * back);
}

TEST_F(Example, SampleRates) {
    Load("sample_rates.toml");
    if (IsSkipped() || HasFatalFailure()) return;
    EXPECT_TRUE(sivo_test::Silent(audio_, 0, 0, TickFrame(0.3)));  // recording is not heard
    EXPECT_NEAR(Pitch(0.32, 0.53), 441.0, 2.0);    // played at the engine's rate
    EXPECT_NEAR(Pitch(0.62, 1.08), 220.5, 1.0);    // at half the rate
    EXPECT_NEAR(Pitch(1.21, 1.32), 882.0, 4.0);    // at double the rate
    // The player holds its sample's last frame: each play ends at silence,
    // not held off zero (a thump at every end) until the next play starts.
    struct Gap {
        double from;
        double to;
    };
    for (const Gap &gap : {Gap{0.555, 0.595}, Gap{1.11, 1.195}, Gap{1.34, 1.6}}) {
        SCOPED_TRACE(gap.from);
        EXPECT_LT(sivo_test::Peak(audio_, 0, Frame(gap.from), Frame(gap.to)), 1e-3);
    }
    // No step is larger than the fastest play's own: a 882 Hz sine of 0.5.
    EXPECT_LE(sivo_test::LargestStep(audio_, 0), 0.5 * 2.0 * M_PI * 882.0 / 44100.0 * 1.01);
}

TEST_F(Example, CircuitsAndBuses) {
    Load("circuits_buses.toml");
    if (IsSkipped() || HasFatalFailure()) return;
    EXPECT_NEAR(Pitch(0.05, 0.45), 220.0, 1.0);    // the low voice alone
    EXPECT_NEAR(Pitch(0.55, 1.2), 110.0, 1.0);     // 220 and 330 Hz together repeat at 110 Hz
    // The high voice enters on its tick, and both leave on theirs.
    // Sine of 0.3 alone (RMS 0.212), then with a square of 0.2 (RMS 0.2) added.
    EXPECT_NEAR(sivo_test::Rms(audio_, 1, Frame(0.3), TickFrame(0.5)), 0.3 / std::sqrt(2.0), 0.005);
    EXPECT_NEAR(sivo_test::Rms(audio_, 1, TickFrame(0.5), TickFrame(0.5) + 4410), std::sqrt(0.045 + 0.04), 0.01);
    EXPECT_TRUE(sivo_test::Silent(audio_, 0, TickFrame(1.25) + 64, audio_.Frames()));
    // The mix has faded to silence before the voices stop: a square's edge is
    // as large a step as stopping mid-wave, so the step check cannot tell.
    for (int32_t channel : {0, 1}) {
        EXPECT_LT(sivo_test::Peak(audio_, channel, TickFrame(1.25) - 256, TickFrame(1.25) + 64), 1e-3);
    }
}

// Seconds at `beat` for a tempo of `bpm` from beat 0 and the changes
// (beat, bpm) after it, counted here apart from the reader's tempo map.
double SecondsAtBeat(double beat, double bpm, std::initializer_list<std::pair<double, double>> changes) {
    double seconds = 0.0;
    double from = 0.0;
    for (auto [at, next] : changes) {
        if (beat <= at) break;
        seconds += (at - from) * 60.0 / bpm;
        from = at;
        bpm = next;
    }
    return seconds + (beat - from) * 60.0 / bpm;
}

double KeyFrequency(double key) { return 440.0 * std::pow(2.0, (key - 69.0) / 12.0); }

// An ideal saw's fundamental is 2/pi of its peak (the band-limited one's is
// within 2 % of that); an envelope's sustain, the note's velocity and the
// instrument's gain scale the peak.
double SawFundamental(double sustain, double velocity, double gain) {
    return 2.0 / M_PI * sustain * velocity * gain;
}

TEST_F(Example, Polyphony) {
    Load("polyphony.toml");
    if (IsSkipped() || HasFatalFailure()) return;
    // 96 beats per minute, 80 from bar 7 (beat 24), 66 from bar 8 (beat 28).
    auto at = [](double beat) { return SecondsAtBeat(beat, 96.0, {{24.0, 80.0}, {28.0, 66.0}}); };
    // The piece lasts until the pad's last chord (4 beats from beat 28) has
    // released (0.9 s), within the ticks that end a voice.
    double seconds = static_cast<double>(audio_.Frames()) / 44100.0;
    EXPECT_GE(seconds, at(32.0) + 0.9);
    EXPECT_LE(seconds, at(32.0) + 0.9 + 4 * 64 / 44100.0);

    // The tune, alone: notes at their pitches in their places, from bar 1 to
    // the slowed bar 8 (C6 and B5 are above what the pitch measure reads).
    // Each window starts once the note before has released (0.2 s after its
    // end, a tenth of a beat before this note).
    Audio lead = RenderAlone("lead");
    ASSERT_EQ(lead.Frames(), audio_.Frames());
    struct Note {
        double beat, beats, key;
    };
    const Note tune[] = {{0, 0.9, 76},  {1, 0.9, 79},  {3.5, 0.45, 72},  {6, 1.9, 81},  {9.5, 0.45, 77},
                         {12, 1.9, 74}, {17, 0.9, 79}, {19.5, 0.45, 81}, {22, 1.9, 72}, {25, 0.9, 77},
                         {26, 0.9, 71}, {27, 0.9, 74}, {28, 4, 72}};
    for (const Note &note : tune) {
        SCOPED_TRACE(note.beat);
        double start = at(note.beat);
        double end = at(note.beat + note.beats);
        double frequency = KeyFrequency(note.key);
        EXPECT_NEAR(sivo_test::Pitch(lead, 1, lead.FrameOf(start + 0.14), lead.FrameOf(end)), frequency,
                    frequency * 0.003);
    }
    // The last note, held over the slowed bar, ends with the lead's release.
    EXPECT_GT(sivo_test::Peak(lead, 1, lead.FrameOf(at(32.0) - 0.1), lead.FrameOf(at(32.0))), 0.1);
    EXPECT_TRUE(sivo_test::Silent(lead, 1, lead.FrameOf(at(32.0) + 0.21), lead.Frames()));
    // The lead is panned right by 0.25: the left channel plays it at 0.75.
    double right = sivo_test::Rms(lead, 1, 0, lead.Frames());
    EXPECT_NEAR(sivo_test::Rms(lead, 0, 0, lead.Frames()) / right, 0.75, 0.001);

    // The pad alone: bar 2's A minor chord, once bar 1's chord has released,
    // holds A2, E3 and C4 at the saw's fundamental for their velocities (the
    // low-pass at 1100 Hz leaves them whole); A3 shares its frequency with
    // A2's second harmonic and is left out. Panned left by 0.3: the right
    // channel plays 0.7 of the left.
    Audio pad = RenderAlone("pad");
    int64_t begin = pad.FrameOf(at(4.0) + 0.95);
    int64_t end = pad.FrameOf(at(8.0) - 0.01);
    struct Voice {
        double key, velocity;
    };
    for (const Voice &voice : {Voice{45, 0.7}, Voice{52, 0.6}, Voice{60, 0.6}}) {
        SCOPED_TRACE(voice.key);
        double expected = SawFundamental(0.6, voice.velocity, 0.14);
        double frequency = KeyFrequency(voice.key);
        EXPECT_NEAR(sivo_test::AmplitudeAt(pad, 0, begin, end, frequency), expected, expected * 0.04);
        EXPECT_NEAR(sivo_test::AmplitudeAt(pad, 1, begin, end, frequency), 0.7 * expected, expected * 0.04);
    }
    // Nothing of the chord before is left in the window: its G3 is gone.
    EXPECT_LT(sivo_test::AmplitudeAt(pad, 0, begin, end, KeyFrequency(55)), 0.002);
}

TEST_F(Example, FilteredChord) {
    Load("filtered_chord.toml");
    if (IsSkipped() || HasFatalFailure()) return;
    // The sustained part of each chord, after its attack and decay and after
    // the chord before has released.
    const int64_t dark[] = {Frame(0.5), Frame(2.0)};
    const int64_t bright[] = {Frame(3.4), Frame(4.5)};
    struct Voice {
        double key, velocity;
    };
    for (const Voice &voice : {Voice{57, 0.9}, Voice{60, 0.8}, Voice{64, 0.8}}) {
        SCOPED_TRACE(voice.key);
        double frequency = KeyFrequency(voice.key);
        // With the filter at 3000 Hz each fundamental passes whole (its Q of
        // 0.9 lifts it by less than 1 %).
        double expected = SawFundamental(0.7, voice.velocity, 0.25);
        double open = sivo_test::AmplitudeAt(audio_, 0, bright[0], bright[1], frequency);
        EXPECT_NEAR(open, expected, expected * 0.04);
        // At 500 Hz the fundamentals still pass, a little lifted by the
        // filter's resonance below its cut-off.
        double closed = sivo_test::AmplitudeAt(audio_, 0, dark[0], dark[1], frequency);
        EXPECT_GT(closed, 0.97 * expected);
        EXPECT_LT(closed, 1.15 * expected);
        // Both channels alike: the instrument is not panned.
        EXPECT_NEAR(sivo_test::AmplitudeAt(audio_, 1, bright[0], bright[1], frequency), open, 1e-6);
    }
    // Two octaves above the dark chord's cut-off its harmonics are nearly
    // gone: C4's eighth (2093 Hz) and A3's tenth (2200 Hz) are more than ten
    // times weaker than in the bright chord, which has them at an eighth and
    // a tenth of their fundamentals.
    for (double frequency : {8.0 * KeyFrequency(60), 10.0 * KeyFrequency(57)}) {
        SCOPED_TRACE(frequency);
        double open = sivo_test::AmplitudeAt(audio_, 0, bright[0], bright[1], frequency);
        EXPECT_GT(open, 0.007);
        EXPECT_LT(sivo_test::AmplitudeAt(audio_, 0, dark[0], dark[1], frequency), open / 10.0);
    }
}

TEST_F(Example, Drums) {
    Load("drums.toml");
    if (IsSkipped() || HasFatalFailure()) return;
    auto at = [](double beat) { return beat * 60.0 / 100.0; };
    // The last kick, at beat 16, alone: it starts near 180 Hz and drops
    // within a few tens of milliseconds to its note's pitch, A1 (55 Hz).
    double kick = at(16.0);
    // Its first 50 ms hold more than five cycles; at 55 Hz they would hold 2.75.
    EXPECT_GT(sivo_test::CrossingRate(audio_, 0, Frame(kick), Frame(kick + 0.05)), 90.0);
    EXPECT_NEAR(sivo_test::Pitch(audio_, 0, Frame(kick + 0.12), Frame(kick + 0.28)), 55.0, 1.0);
    // Its 0.3 s decay leaves silence after it.
    EXPECT_LT(sivo_test::Peak(audio_, 0, Frame(kick + 0.31), audio_.Frames()), 1e-3);

    // The hat on the off-beat at beat 0.5 sounds alone: bright noise, panned
    // right by 0.3, so the left channel plays it at 0.7.
    double hat = at(0.5);
    EXPECT_GT(sivo_test::CrossingRate(audio_, 1, Frame(hat + 0.005), Frame(hat + 0.04)), 5000.0);
    EXPECT_NEAR(sivo_test::Rms(audio_, 0, Frame(hat + 0.005), Frame(hat + 0.04)) /
                    sivo_test::Rms(audio_, 1, Frame(hat + 0.005), Frame(hat + 0.04)),
                0.7, 0.02);
    // It has died away well before its note ends (0.15 s in), rather than
    // being cut off there.
    EXPECT_LT(sivo_test::Peak(audio_, 1, Frame(hat + 0.08), Frame(hat + 0.14)), 1e-3);
    // Each hit has died away, and its voice is gone, before the next: true
    // silence between the hat and the snare on beat 1.
    EXPECT_TRUE(sivo_test::Silent(audio_, 0, Frame(hat + 0.19), TickFrame(at(1.0))));
    EXPECT_TRUE(sivo_test::Silent(audio_, 1, Frame(hat + 0.19), TickFrame(at(1.0))));

    // The snare on beat 1: its tone is at its note's pitch, F#3, standing
    // out of the noise around it.
    Audio snare = RenderAlone("snare");
    int64_t begin = snare.FrameOf(at(1.0));
    int64_t end = snare.FrameOf(at(1.0) + 0.15);
    double tone = sivo_test::AmplitudeAt(snare, 0, begin, end, KeyFrequency(54));
    EXPECT_GT(tone, 0.04);
    for (double other : {120.0, 250.0}) EXPECT_LT(sivo_test::AmplitudeAt(snare, 0, begin, end, other), tone / 3.0);
}

// The README's ```toml block number `index` (from 0), written to a file of
// its own; empty when there is no such block.
std::string ReadmePatch(int index) {
    std::ifstream readme(std::string(SIVO_SOURCE_DIR) + "/README.md");
    std::string line;
    std::string block;
    bool inside = false;
    while (std::getline(readme, line)) {
        if (!inside && line == "```toml") {
            inside = true;
            block.clear();
        } else if (inside && line.rfind("```", 0) == 0) {
            inside = false;
            if (index-- > 0) continue;
            std::filesystem::path path =
                std::filesystem::temp_directory_path() / ("sivo-readme-" + std::to_string(getpid()) + ".toml");
            std::ofstream(path) << block;
            return path.string();
        } else if (inside) {
            block += line + "\n";
        }
    }
    return "";
}

// No example clicks: every sound starts and ends at zero (an envelope, a fade
// or a sample that ends on a zero crossing), so no frame-to-frame step in any
// channel is larger than the example's own waveform makes. A smooth wave of
// frequency f and amplitude A moves at most 2*pi*f*A/rate in a frame; a naive
// square jumps 2*A on each edge; a band-limited or filtered wave is bounded
// by its highest frequency at its peak. A sound cut off mid-wave, or a held
// value dropped to zero, steps further than that.
TEST(Examples, NoStepLargerThanTheWaveformMakes) {
    struct Case {
        const char *name;
        double frequency;  // the highest frequency that the example sounds, Hz
        double amplitude;  // the peak of that sound
        double edge;       // the jump of a naive square's edge, 0 for none
    };
    const Case cases[] = {
        {"sine_envelope.toml", 440.0, 0.8, 0.0},
        {"subtractive_voice.toml", 3000.0, 0.6, 0.0},     // saw of 0.3 lifted by the resonance, up to the cut-off's top
        {"melody.toml", 659.26, 0.5, 0.0},
        {"pink_noise_sweep.toml", 4000.0, 0.5, 0.0},      // noise band at the sweep's top
        {"sample_rates.toml", 882.0, 0.5, 0.0},
        {"circuits_buses.toml", 330.0, 0.5, 0.4},         // sine 0.3 and square 0.2 summed
        {"README.md", 1500.0, 0.5, 0.0},                  // the README's instrument: saws through a 1500 Hz low-pass
        {"README.md#1", 660.0, 0.5, 0.0},                 // the README's patch of units and score
        {"polyphony.toml", 1100.0, 0.55, 0.0},            // saws through a 1100 Hz low-pass, and a triangle up to A5
        {"filtered_chord.toml", 3000.0, 0.65, 0.0},       // three saws through a low-pass opened to 3000 Hz
        {"drums.toml", 22050.0, 0.35, 0.0},               // the hats' high-passed noise reaches half the frame rate
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PatchDesc patch;
        PatchError error;
        std::string name = c.name;
        std::string path = name.rfind("README.md", 0) == 0
                               ? ReadmePatch(name.size() > 10 ? std::stoi(name.substr(10)) : 0)
                               : ExamplePath(c.name);
        ASSERT_FALSE(path.empty()) << "no such toml block in README.md";
        bool read = ReadPatchFile(path, patch, error);
        if (path != ExamplePath(c.name)) std::filesystem::remove(path);
        ASSERT_TRUE(read) << error.Text();
        if (!MissingFeature(patch).empty()) continue;
        Audio audio;
        audio.channels = patch.engine.outputChannels;
        audio.frameRate = patch.engine.frameRate;
        auto sink = [&](const float *frames, int64_t count) {
            audio.samples.insert(audio.samples.end(), frames, frames + count * audio.channels);
            return true;
        };
        ASSERT_TRUE(RenderPatch(patch, std::nullopt, sink, nullptr, error)) << error.Text();
        double bound = (c.edge + 2.0 * M_PI * c.frequency * c.amplitude / audio.frameRate) * 1.01;
        for (int32_t channel = 0; channel < audio.channels; channel++) {
            SCOPED_TRACE(channel);
            EXPECT_LE(sivo_test::LargestStep(audio, channel), bound);
        }
        // The file's last frame is silence too: a sound still playing when
        // the render ends is cut there, a click at the end of the file.
        for (int32_t channel = 0; channel < audio.channels; channel++) {
            EXPECT_LT(std::fabs(audio.At(audio.Frames() - 1, channel)), 1e-3) << "channel " << channel;
        }
    }
}

// The MIDI song with its instruments: every note of the file is played, the
// piece lasts as its tempo map says, and no note starts or ends with a click.
TEST(Examples, SongPlaysItsMidiFileWithoutClicks) {
    PatchDesc patch;
    PatchError error;
    ASSERT_TRUE(ReadPatchFile(ExamplePath("song.toml"), patch, error)) << error.Text();
    ASSERT_TRUE(AddMidiNotes(ExamplePath("song.mid"), patch, error)) << error.Text();
    // 8 bars of 4 beats: 6 at 100 beats a minute and 2 at 84.
    ASSERT_EQ(patch.notes.size(), 32u + 24u + 16u);
    double length = 24 * 0.6 + 8 * 60.0 / 84.0;
    Audio audio;
    audio.channels = patch.engine.outputChannels;
    audio.frameRate = patch.engine.frameRate;
    auto sink = [&](const float *frames, int64_t count) {
        audio.samples.insert(audio.samples.end(), frames, frames + count * audio.channels);
        return true;
    };
    ASSERT_TRUE(RenderPatch(patch, std::nullopt, sink, nullptr, error)) << error.Text();
    EXPECT_GT(audio.Frames(), audio.FrameOf(length - 0.1));
    EXPECT_LT(audio.Frames(), audio.FrameOf(length + 0.6));
    EXPECT_LE(sivo_test::Peak(audio), 1.0);
    // The lead's sine reaches G5 at 0.18 on top of the bass and the pad,
    // whose filtered and triangle waves move less per frame.
    double bound = 2.0 * M_PI * 784.0 * 0.45 / audio.frameRate;
    for (int32_t channel = 0; channel < audio.channels; channel++) {
        EXPECT_LE(sivo_test::LargestStep(audio, channel), bound) << channel;
        EXPECT_LT(std::fabs(audio.At(audio.Frames() - 1, channel)), 1e-3) << channel;
    }
}

// The same patch rendered twice gives the same bytes.
TEST(Examples, RenderingIsRepeatable) {
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("sivo-repeat-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    auto read = [](const std::filesystem::path &path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    for (const char *name : {"melody.toml", "circuits_buses.toml"}) {
        SCOPED_TRACE(name);
        std::ostringstream out;
        std::ostringstream err;
        RenderOptions options;
        options.output = (folder / "first.wav").string();
        ASSERT_EQ(RenderCommand(ExamplePath(name), options, out, err), 0) << err.str();
        options.output = (folder / "second.wav").string();
        ASSERT_EQ(RenderCommand(ExamplePath(name), options, out, err), 0) << err.str();
        std::string first = read(folder / "first.wav");
        EXPECT_GT(first.size(), 44100u);
        EXPECT_TRUE(first == read(folder / "second.wav"));
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
