// A MIDI file played with a patch's instruments: the test writes its own
// file (format 1, a tempo track and a note track, a tempo change, running
// status, a note-on of velocity 0 as a note-off) and hears each note start at
// the time the tempo map gives, on the instrument its channel names.
#include "patch_file.h"
#include "render.h"
#include "song.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "signal_checks.h"

using namespace sivo_tool;
using sivo_test::Audio;

namespace {

namespace fs = std::filesystem;

// Bytes of a Standard MIDI File, written by hand.
class MidiWriter {
  public:
    void Bytes(std::initializer_list<uint8_t> bytes) { track_.insert(track_.end(), bytes); }
    void Delta(uint32_t ticks) {
        uint8_t groups[5];
        int count = 0;
        do {
            groups[count++] = ticks & 0x7F;
            ticks >>= 7;
        } while (ticks != 0);
        while (count > 1) track_.push_back(static_cast<uint8_t>(groups[--count] | 0x80));
        track_.push_back(groups[0]);
    }
    void EndTrack() {
        Bytes({0x00, 0xFF, 0x2F, 0x00});
        tracks_.push_back(track_);
        track_.clear();
    }
    std::vector<uint8_t> File(uint16_t format, uint16_t division) const {
        std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, static_cast<uint8_t>(format), 0,
                                     static_cast<uint8_t>(tracks_.size()), static_cast<uint8_t>(division >> 8),
                                     static_cast<uint8_t>(division)};
        for (const auto &track : tracks_) {
            uint32_t size = static_cast<uint32_t>(track.size());
            file.insert(file.end(), {'M', 'T', 'r', 'k', static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                                     static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)});
            file.insert(file.end(), track.begin(), track.end());
        }
        return file;
    }

  private:
    std::vector<uint8_t> track_;
    std::vector<std::vector<uint8_t>> tracks_;
};

class Song : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/sivo-song-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Write(const std::string &name, const std::vector<uint8_t> &bytes) {
        std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    fs::path dir_;
};

// Two instruments at an octave's distance tell the channels apart.
const char *kPatch = R"(
[engine]
output_channels = 1
[instruments.low]
pitch = "osc.frequency"
envelope = { port = "osc.amplitude", attack = 0.005, decay = 0.01, sustain = 0.8, release = 0.02 }
output = "osc.output"
[instruments.low.units.osc]
type = "SineOscillator"
[instruments.high]
midi_channel = 2
pitch = "osc.frequency"
envelope = { port = "osc.amplitude", attack = 0.005, decay = 0.01, sustain = 0.8, release = 0.02 }
output = "osc.output"
[instruments.high.units.osc]
type = "SquareOscillator"
)";

TEST_F(Song, NotesStartWhereTheTempoMapPutsThemOnTheirChannelsInstrument) {
    // 480 ticks per quarter note. Tempo track: 120 BPM, then 60 BPM from
    // beat 2 on. Note track: A4 on channel 1 at beat 0 for a beat; A4 on
    // channel 2 at beat 3 (2 s at the new tempo: 1 s + 1 s), held half a
    // beat, written with running status and ended by a note-on of velocity 0.
    MidiWriter midi;
    midi.Bytes({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});  // 500000 us per beat
    midi.Delta(960);
    midi.Bytes({0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40});        // 1000000 us per beat
    midi.EndTrack();
    midi.Bytes({0x00, 0x90, 69, 100});
    midi.Delta(480);
    midi.Bytes({69, 0});                                      // running status, velocity 0: off
    midi.Delta(960);
    midi.Bytes({0x91, 69, 127});
    midi.Delta(240);
    midi.Bytes({69, 0});
    midi.EndTrack();
    std::string path = Write("song.mid", midi.File(1, 480));

    PatchDesc patch;
    PatchError error;
    ASSERT_TRUE(ReadPatchText(kPatch, (dir_ / "patch.toml").string(), patch, error)) << error.Text();
    ASSERT_TRUE(AddMidiNotes(path, patch, error)) << error.Text();
    ASSERT_EQ(patch.notes.size(), 2u);
    double ticksPerSecond = 44100.0 / 64;
    EXPECT_EQ(patch.notes[0].instrument, 0);
    EXPECT_EQ(patch.notes[0].tick, 0);
    EXPECT_EQ(patch.notes[0].endTick, std::llround(0.5 * ticksPerSecond));
    EXPECT_NEAR(patch.notes[0].velocity, 100.0 / 127.0, 1e-12);
    EXPECT_EQ(patch.notes[1].instrument, 1);
    EXPECT_EQ(patch.notes[1].tick, std::llround(2.0 * ticksPerSecond));
    EXPECT_EQ(patch.notes[1].endTick, std::llround(2.5 * ticksPerSecond));

    Audio audio;
    auto sink = [&](const float *frames, int64_t count) {
        audio.samples.insert(audio.samples.end(), frames, frames + count);
        return true;
    };
    ASSERT_TRUE(RenderPatch(patch, std::nullopt, sink, nullptr, error)) << error.Text();
    // The piece ends with the second note's release.
    EXPECT_LE(audio.Frames(), audio.FrameOf(2.5 + 0.02) + 3 * 64);
    int64_t second = std::llround(2.0 * ticksPerSecond) * 64;
    EXPECT_TRUE(sivo_test::Silent(audio, 0, audio.FrameOf(0.6), second));
    int64_t onset = sivo_test::FirstSound(audio, 0, audio.FrameOf(0.6));
    EXPECT_GE(onset, second);
    EXPECT_LE(onset, second + 2);
    // Both at A4: a sine on channel 1 (RMS 0.71 of its peak) and a square on
    // channel 2 (RMS near its peak).
    int64_t firstBegin = audio.FrameOf(0.1), firstEnd = audio.FrameOf(0.45);
    int64_t secondBegin = audio.FrameOf(2.1), secondEnd = audio.FrameOf(2.45);
    EXPECT_NEAR(sivo_test::CrossingRate(audio, 0, firstBegin, firstEnd), 440.0, 5.0);
    EXPECT_NEAR(sivo_test::CrossingRate(audio, 0, secondBegin, secondEnd), 440.0, 5.0);
    EXPECT_NEAR(sivo_test::Rms(audio, 0, firstBegin, firstEnd) / sivo_test::Peak(audio, 0, firstBegin, firstEnd),
                std::sqrt(0.5), 0.02);
    EXPECT_GT(sivo_test::Rms(audio, 0, secondBegin, secondEnd) / sivo_test::Peak(audio, 0, secondBegin, secondEnd),
              0.9);
}

TEST_F(Song, DamageAndMisuseAreRefusedClearly) {
    PatchDesc patch;
    PatchError error;
    ASSERT_TRUE(ReadPatchText(kPatch, (dir_ / "patch.toml").string(), patch, error)) << error.Text();
    std::string cut = Write("cut.mid", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1});
    EXPECT_FALSE(AddMidiNotes(cut, patch, error));
    EXPECT_EQ(error.where.file, cut);
    EXPECT_NE(error.message.find("byte "), std::string::npos) << error.Text();
    EXPECT_TRUE(patch.notes.empty());

    PatchDesc noInstruments;
    ASSERT_TRUE(ReadPatchText("[units.a]\ntype = \"Add\"\n", "plain.toml", noInstruments, error));
    MidiWriter midi;
    midi.Bytes({0x00, 0x90, 60, 100});
    midi.Delta(96);
    midi.Bytes({0x80, 60, 0});
    midi.EndTrack();
    EXPECT_FALSE(AddMidiNotes(Write("one.mid", midi.File(0, 96)), noInstruments, error));
    EXPECT_NE(error.message.find("no instruments"), std::string::npos) << error.Text();
}

}  // namespace
