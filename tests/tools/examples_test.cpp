// Every example under examples/ is rendered and checked for what a listener
// would notice: it is not silent, it does not clip, it has the pitch it is
// written for, its notes start on their ticks to the frame, and it lasts as
// long as it says. An example whose unit types or data objects this build of
// the engine does not have yet is skipped, and says why.
#include <gtest/gtest.h>
#include <sivo/sivo.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "patch_builder.h"
#include "patch_file.h"
#include "render.h"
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
        for (const UnitDesc &unit : patch.units) {
            int32_t token = Sivo_CreateUnit(ctx, unit.typeID, 0, 0);
            if (token == SIVO_ERR_NOT_FOUND) {
                missing = "unit type " + unit.typeName + " is not in this build yet";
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
        // What every example must be: as long as it says, audible, within full scale.
        EXPECT_EQ(audio_.Frames(), std::llround(*patch_.engine.duration * patch_.engine.frameRate));
        EXPECT_GT(sivo_test::Rms(audio_, 0, 0, audio_.Frames()), 0.01);
        EXPECT_LE(sivo_test::Peak(audio_), 1.0);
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

// The README's first ```toml block, written to a file of its own; empty when
// there is none.
std::string ReadmePatch() {
    std::ifstream readme(std::string(SIVO_SOURCE_DIR) + "/README.md");
    std::string line;
    std::string block;
    bool inside = false;
    while (std::getline(readme, line)) {
        if (!inside && line == "```toml") {
            inside = true;
        } else if (inside && line.rfind("```", 0) == 0) {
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
        {"README.md", 660.0, 0.5, 0.0},                   // the patch the README shows
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PatchDesc patch;
        PatchError error;
        std::string path = c.name == std::string("README.md") ? ReadmePatch() : ExamplePath(c.name);
        ASSERT_FALSE(path.empty()) << "no toml block in README.md";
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
