// `sivo play --midi-in` with real MIDI clients on a private JACK server: a
// sequencer's notes arrive on sivo:midi_in and are heard at their pitches,
// as far apart as the sequencer sent them. Also what the command says when it
// cannot play from MIDI at all.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "../audio/private_server.h"
#include "signal_checks.h"

namespace {

namespace fs = std::filesystem;
using sivo_test::Audio;
using sivo_test::PrivateJackServer;

// A sine that ends 10 ms after its key: every note is followed by exact
// silence well before the next one. The patch itself lasts half a second.
const char *kSinePatch = R"(
[engine]
duration = 0.5
output_channels = 2
[instruments.sine]
pitch = "osc.frequency"
envelope = { port = "osc.amplitude", attack = 0.002, decay = 0.01, sustain = 0.5, release = 0.01 }
output = "osc.output"
[instruments.sine.units.osc]
type = "SineOscillator"
)";

std::string Slurp(const fs::path &path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

std::string Sivo() { return std::string(SIVO_BINARY_DIR) + "/sivo"; }

class MidiIn : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("sivo-midi-in-" + std::to_string(getpid()));
        fs::create_directories(folder_);
        std::ofstream(folder_ / "sine.toml") << kSinePatch;
    }
    void TearDown() override {
        for (pid_t pid : {recorder_, sequencer_, play_}) {
            if (pid > 0) sivo_test::EndProcess(pid, 5.0);
        }
        fs::remove_all(folder_);
    }

    // Runs `sivo ARGS` to its end; its exit code, output in out_/err_.
    int RunSivo(const std::vector<std::string> &args, const std::vector<std::string> &environment) {
        std::string command = "exec '" + Sivo() + "'";
        for (const std::string &a : args) command += " '" + a + "'";
        command += " 2>'" + (folder_ / "err.txt").string() + "'";
        pid_t pid = sivo_test::Spawn({"sh", "-c", command}, environment, (folder_ / "out.txt").string());
        int status = sivo_test::WaitFor(pid, 60.0);
        if (status == -1) {
            sivo_test::EndProcess(pid, 5.0);
            ADD_FAILURE() << "sivo still ran after 60 s";
        }
        out_ = Slurp(folder_ / "out.txt");
        err_ = Slurp(folder_ / "err.txt");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path folder_;
    pid_t play_ = -1;
    pid_t sequencer_ = -1;
    pid_t recorder_ = -1;
    std::string out_, err_;
};

// What a server lists: `jack_lsp ARGS` on it, or "" when it fails.
std::string Lsp(const PrivateJackServer &server, const std::string &args) {
    std::string file = (fs::temp_directory_path() / ("sivo-midi-in-lsp-" + std::to_string(getpid()))).string();
    std::string command = "JACK_NO_START_SERVER=1 jack_lsp -s '" + server.Name() + "' " + args + " >'" + file +
                          "' 2>/dev/null";
    std::string listed = std::system(command.c_str()) == 0 ? Slurp(file) : "";
    fs::remove(file);
    return listed;
}

bool Lists(const PrivateJackServer &server, const std::string &port) {
    return Lsp(server, "").find(port + "\n") != std::string::npos;
}

// Waits up to `seconds` for `condition`.
template <typename Condition>
bool Within(double seconds, Condition condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// The port that feeds system:playback_1: the audio library's output port
// of the play, whatever the library names its client.
std::string PlayOutputPort(const PrivateJackServer &server) {
    std::string listed = Lsp(server, "-c system:playback_1");
    size_t line = listed.find("\n   ");
    if (line == std::string::npos) return "";
    size_t begin = line + 4;
    return listed.substr(begin, listed.find('\n', begin) - begin);
}

bool ReadSound(const fs::path &path, Audio &audio) {
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return false;
    audio.channels = info.channels;
    audio.frameRate = info.samplerate;
    audio.samples.resize(static_cast<size_t>(info.frames * info.channels));
    sf_count_t read = sf_readf_float(file, audio.samples.data(), info.frames);
    sf_close(file);
    return read == info.frames;
}

// Frames where sound begins after at least `gap` frames of exact silence
// (sound already there at the first frame is no onset).
std::vector<int64_t> Onsets(const Audio &audio, int64_t gap) {
    std::vector<int64_t> onsets;
    int64_t silent = 0;
    for (int64_t i = 0; i < audio.Frames(); i++) {
        if (audio.At(i) == 0.0f) {
            silent++;
            continue;
        }
        if (silent >= gap && i >= gap) onsets.push_back(i);
        silent = 0;
    }
    return onsets;
}

// The sequencer loops 0.5 s at 44.1 kHz: middle C at its start and the G
// above it halfway through, each held 5000 frames.
constexpr int64_t kLoop = 22050;
constexpr int64_t kHalf = 11025;
constexpr int64_t kPeriod = 256;  /* the private server's period */
constexpr int64_t kTick = 64;

// What is measured: the pitch of every note recorded, and the spacing of the
// onsets, which must match the spacing of the sequencer's notes within one
// JACK period plus one engine tick (a message arrives with the period it was
// sent in, and is played at the tick after the play loop takes it). What is
// not: the delay from a note's sending to its sound as a whole, since the
// sequencer's loop does not start at a known frame of the recording; a
// constant delay does not show in the spacing.
TEST_F(MidiIn, ASequencersNotesSoundAtTheirPitchesAsFarApartAsTheyWereSent) {
    if (!PrivateJackServer::Installed() || std::system("command -v jack_midiseq >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "jackd or its example clients are not installed";
    }
    PrivateJackServer server("midi");
    ASSERT_TRUE(server.Up()) << "the private JACK server did not come up";
    std::vector<std::string> environment = {"JACK_NO_START_SERVER=1", "JACK_DEFAULT_SERVER=" + server.Name()};

    // A server that has just come up may not show its device to the audio
    // library yet on a loaded machine, and the library's opening of its
    // stream now and then waits for a first period that never comes: a play
    // that ends at once, or whose output is not connected within 15 s, is
    // ended and started again, a few times.
    std::string output;
    for (int attempt = 0; attempt < 4 && output.empty(); attempt++) {
        play_ = sivo_test::Spawn({"sh", "-c", "exec '" + Sivo() + "' play '" + (folder_ / "sine.toml").string() +
                                                  "' --midi-in --duration 60 2>'" + (folder_ / "err.txt").string() +
                                                  "'"},
                                 environment, (folder_ / "out.txt").string());
        bool ready = Within(15.0, [&] {
            if (sivo_test::WaitFor(play_, 0.0) != -1) return true;
            output = PlayOutputPort(server);
            return !output.empty() && Lists(server, "sivo:midi_in");
        });
        if (!ready || sivo_test::WaitFor(play_, 0.0) != -1) {
            sivo_test::EndProcess(play_, 5.0);
            output.clear();
            play_ = -1;
        }
    }
    ASSERT_FALSE(output.empty()) << Slurp(folder_ / "out.txt") << Slurp(folder_ / "err.txt");

    sequencer_ = sivo_test::Spawn({"jack_midiseq", "seq", std::to_string(kLoop), "0", "60", "5000",
                                   std::to_string(kHalf), "67", "5000"},
                                  environment);
    ASSERT_TRUE(Within(10.0, [&] { return Lists(server, "seq:out"); }));
    pid_t connect = sivo_test::Spawn({"jack_connect", "seq:out", "sivo:midi_in"}, environment);
    int connected = sivo_test::WaitFor(connect, 10.0);
    ASSERT_TRUE(connected != -1 && WIFEXITED(connected) && WEXITSTATUS(connected) == 0);

    fs::path recording = folder_ / "heard.wav";
    recorder_ = sivo_test::Spawn({"jack_rec", "-f", recording.string(), "-d", "3", output}, environment);
    int recorded = sivo_test::WaitFor(recorder_, 30.0);
    ASSERT_NE(recorded, -1) << "jack_rec did not end";
    recorder_ = -1;

    // The patch's own half second is long over: the play goes on until
    // Ctrl-C, which it answers with its MIDI summary.
    EXPECT_EQ(sivo_test::WaitFor(play_, 0.0), -1) << "sivo play ended by itself";
    kill(play_, SIGINT);
    int status = sivo_test::WaitFor(play_, 10.0);
    ASSERT_NE(status, -1) << "sivo play did not end on Ctrl-C";
    play_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Slurp(folder_ / "err.txt");
    std::string said = Slurp(folder_ / "out.txt");
    EXPECT_NE(said.find("MIDI input: sivo:midi_in (JACK)"), std::string::npos) << said;
    EXPECT_NE(said.find("stopped"), std::string::npos) << said;
    EXPECT_NE(said.find(" messages played, 0 ignored"), std::string::npos) << said;

    Audio audio;
    ASSERT_TRUE(ReadSound(recording, audio));
    ASSERT_EQ(audio.frameRate, 44100.0);
    std::vector<int64_t> onsets = Onsets(audio, 1000);
    while (!onsets.empty() && onsets.back() + 4000 > audio.Frames()) onsets.pop_back();  // too short to measure
    // 3 s hold 6 loops: 12 notes, less the ones cut by the recording's ends.
    ASSERT_GE(onsets.size(), 8u);
    double first = sivo_test::Pitch(audio, 0, onsets[0] + 500, onsets[0] + 4000);
    bool firstIsC = std::fabs(first - 261.6256) < 261.6256 * 0.005;
    int64_t worst = 0;
    for (size_t i = 0; i < onsets.size(); i++) {
        SCOPED_TRACE(i);
        bool isC = firstIsC == (i % 2 == 0);
        double expected = isC ? 261.6256 : 391.9954;
        EXPECT_NEAR(sivo_test::Pitch(audio, 0, onsets[i] + 500, onsets[i] + 4000), expected, expected * 0.005);
        // Notes alternate every half loop: the i-th is i half loops after the first.
        int64_t error = (onsets[i] - onsets[0]) - static_cast<int64_t>(i) * kHalf;
        worst = std::max(worst, std::abs(error));
#ifndef SIVO_SANITIZED
        // The timing holds for the program as it is shipped; a sanitized
        // build's play loop runs several times slower, and a loaded machine
        // then lets its messages fall behind, so there only the pitches count.
        EXPECT_LE(std::abs(error), kPeriod + kTick) << "onset " << onsets[i] << " after " << onsets[0];
#endif
    }
    RecordProperty("worst_onset_error_frames", std::to_string(worst));
    std::cout << "largest onset error: " << worst << " frames\n";
}

TEST_F(MidiIn, WithNeitherJackNorAlsaThePlaySaysSoAndFails) {
    if (fs::exists("/dev/snd/seq")) GTEST_SKIP() << "this machine has an ALSA sequencer";
    // A server name nobody runs: JACK answers that it is not running.
    int code = RunSivo({"play", (folder_ / "sine.toml").string(), "--midi-in"},
                       {"JACK_NO_START_SERVER=1", "JACK_DEFAULT_SERVER=sivo-none-" + std::to_string(getpid())});
    EXPECT_EQ(code, 1);
    EXPECT_NE(err_.find("sivo: cannot open a MIDI input port, neither on a running JACK server nor on the ALSA "
                        "sequencer"),
              std::string::npos)
        << err_;
    EXPECT_EQ(out_.find("MIDI input:"), std::string::npos) << out_;
}

TEST_F(MidiIn, APatchWithoutInstrumentsOrVoicesWithoutMidiInIsRefused) {
    std::ofstream(folder_ / "plain.toml") << "[engine]\nduration = 0.5\n[units.osc]\ntype = \"SineOscillator\"\n";
    std::vector<std::string> environment = {"JACK_NO_START_SERVER=1",
                                            "JACK_DEFAULT_SERVER=sivo-none-" + std::to_string(getpid())};
    EXPECT_EQ(RunSivo({"play", (folder_ / "plain.toml").string(), "--midi-in"}, environment), 1);
    EXPECT_NE(err_.find("declares none"), std::string::npos) << err_;
    EXPECT_EQ(RunSivo({"play", (folder_ / "sine.toml").string(), "--voices", "4"}, environment), 2);
    EXPECT_NE(err_.find("--voices requires --midi-in"), std::string::npos) << err_;
    EXPECT_EQ(RunSivo({"play", (folder_ / "sine.toml").string(), "--midi-in", "--voices", "0"}, environment), 2);
}

}  // namespace
