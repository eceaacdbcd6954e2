// The sivo program as a user runs it: exit codes, messages, and the files it
// leaves (or does not leave) behind.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

class SivoCli : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("sivo-cli-" + std::to_string(getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    static std::string Slurp(const fs::path &path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    Outcome Sivo(const std::string &arguments) {
        std::string command = "cd '" + folder_.string() + "' && JACK_NO_START_SERVER=1 '" + SIVO_BINARY_DIR +
                              "/sivo' " + arguments + " >out.txt 2>err.txt </dev/null";
        int status = std::system(command.c_str());
        Outcome run;
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = Slurp(folder_ / "out.txt");
        run.err = Slurp(folder_ / "err.txt");
        return run;
    }

    std::string Write(const std::string &name, const std::string &text) {
        std::ofstream(folder_ / name) << text;
        return name;
    }

    // No sound file and no half-written one is left in the folder.
    bool NoSoundFiles() const {
        for (const auto &entry : fs::directory_iterator(folder_)) {
            std::string name = entry.path().filename().string();
            if (name.find(".wav") != std::string::npos) return false;
        }
        return true;
    }

    fs::path folder_;
};

const char *kGoodPatch = "[engine]\nduration = 0.25\noutput_channels = 1\n"
                         "[units.osc]\ntype = \"SineOscillator\"\nports = { amplitude = 0.5 }\n"
                         "[units.out]\ntype = \"ChannelOut\"\n"
                         "[patch]\nconnections = [\"osc.output -> out.input\"]\n"
                         "[[score]]\ntime = 0\nstart = [\"osc\", \"out\"]\n";

TEST_F(SivoCli, RendersAndSummarizes) {
    Write("good.toml", kGoodPatch);
    Outcome run = Sivo("render good.toml -o good.wav --format pcm16");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(fs::exists(folder_ / "good.wav"));
    EXPECT_FALSE(fs::exists(folder_ / "good.wav.partial"));
    EXPECT_EQ(fs::file_size(folder_ / "good.wav"), 44u + 11025u * 2u);  // a WAV header and 16-bit frames
    EXPECT_NE(run.out.find("wrote good.wav: 0.250 s, 11025 frames at 44100 Hz, 1 channel"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("channel 0: peak 0.5000 (-6.0 dBFS), RMS 0.3536"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("clipped frames: 0"), std::string::npos);
    EXPECT_NE(run.out.find("x real time"), std::string::npos);
    EXPECT_EQ(run.err, "");  // the audio library's start-up chatter is kept out of the user's way

    run = Sivo("render good.toml -o long.wav --duration 0.5 --format pcm24");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(fs::file_size(folder_ / "long.wav"), 44u + 22050u * 3u);
}

TEST_F(SivoCli, ReportsClipping) {
    Write("loud.toml", std::string(kGoodPatch) + "[[score]]\ntick = 10\nset = { \"osc.amplitude\" = 2.0 }\n");
    Outcome run = Sivo("render loud.toml -o loud.wav");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("peak 2.0000 (6.0 dBFS)"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("clipped frames: 0\n"), std::string::npos) << run.out;
}

struct BadPatch {
    const char *what;
    const char *text;
    const char *message;  // the start of the error output
    bool foundByEngine;   // only a built patch shows it: play without a device stops before
};

const BadPatch kBadPatches[] = {
    {"syntax", "[units.osc\n", "bad.toml:1:11: not valid TOML: ", false},
    {"unknown type", "[units.osc]\ntype = \"SinOscillator\"\n",
     "bad.toml:2:8: unknown unit type \"SinOscillator\"; closest known types: SineOscillator, ", false},
    {"unknown port", "[units.osc]\ntype = \"SineOscillator\"\nports = { frequncy = 1 }\n",
     "bad.toml:3:11: unknown port \"frequncy\" on SineOscillator; its ports: frequency, amplitude, phase, output", false},
    {"refused connection",
     "[units.osc]\ntype = \"SineOscillator\"\n[units.bus]\ntype = \"BusRead\"\n"
     "[patch]\nconnections = [\"osc.output -> bus.busInput\"]\n",
     "bad.toml:6:16: cannot connect osc.output to bus.busInput: the engine refused: "
     "Attempt to connect incompatible ports. (-92)", true},
    {"unknown unit in the score", "[units.osc]\ntype = \"SineOscillator\"\n[[score]]\ntime = 0\nstart = \"os\"\n",
     "bad.toml:5:9: unknown unit \"os\"; the patch's units closest to it: osc", false},
    {"unknown data", "[units.e]\ntype = \"EnvelopeLinear\"\n[[score]]\ntime = 0\n"
                     "queue = { port = \"e.queue\", data = \"shape\" }\n",
     "bad.toml:5:36: unknown data \"shape\" for a queue action; the patch defines no [data] sections", false},
};

TEST_F(SivoCli, BadPatchesGiveTheirPlaceAndNoFile) {
    for (const BadPatch &bad : kBadPatches) {
        SCOPED_TRACE(bad.what);
        Write("bad.toml", bad.text);
        Outcome run = Sivo("render bad.toml -o bad.wav");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err.rfind(bad.message, 0), 0u) << run.err;
        EXPECT_TRUE(NoSoundFiles());
        run = Sivo("play bad.toml");
        EXPECT_EQ(run.exitCode, 1);
        if (!bad.foundByEngine) {
            EXPECT_EQ(run.err.rfind(bad.message, 0), 0u) << run.err;
        }
    }
}

TEST_F(SivoCli, UnwritableOutputIsReported) {
    Write("good.toml", kGoodPatch);
    Outcome run = Sivo("render good.toml -o no-such-folder/out.wav");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.rfind("sivo: cannot write no-such-folder/out.wav: ", 0), 0u) << run.err;
    EXPECT_TRUE(NoSoundFiles());
}

// An output that is a device is written in place, never replaced by a file:
// a device node of our own (the null device) stands in for /dev/null.
TEST_F(SivoCli, DevicesAreWrittenInPlace) {
    Write("good.toml", kGoodPatch);
    std::string node = (folder_ / "null-device").string();
    if (std::system(("mknod '" + node + "' c 1 3 2>/dev/null").c_str()) != 0) GTEST_SKIP() << "cannot make a device node";
    Outcome run = Sivo("render good.toml -o null-device");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(fs::is_character_file(node));
    // A device that takes nothing (the full device): the failure is reported.
    std::string full = (folder_ / "full-device").string();
    ASSERT_EQ(std::system(("mknod '" + full + "' c 1 7").c_str()), 0);
    run = Sivo("render good.toml -o full-device");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.rfind("sivo: cannot write full-device: ", 0), 0u) << run.err;
    EXPECT_TRUE(fs::is_character_file(full));
    for (const auto &entry : fs::directory_iterator(folder_)) {
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos);
    }
}

struct BadArguments {
    const char *arguments;
    const char *message;
};

const BadArguments kBadArguments[] = {
    {"", "A subcommand is required"},
    {"bogus", "unknown command \"bogus\"; expected render, play, devices or units"},
    {"render", "PATCH is required"},
    {"render good.toml", "--output is required"},
    {"render missing.toml -o x.wav", "missing.toml"},
    {"render good.toml -o x.wav --format mp3", "mp3"},
    {"render good.toml -o x.wav --duration -1", "--duration"},
    {"render good.toml -o x.wav --duration soon", "soon"},
    {"play good.toml --latency 99", "--latency"},
    {"render good.toml -o x.wav --duration nan", "--duration"},
    {"render good.toml -o x.wav --duration NaN", "--duration"},
    {"render good.toml -o x.wav --duration -nan", "--duration"},
    {"render good.toml -o x.wav --duration inf", "--duration"},
    {"play good.toml --duration nan", "--duration"},
    {"play good.toml --latency nan", "--latency"},
    {"play good.toml --device -3", "--device"},
    {"units NoSuchType", "unknown unit type \"NoSuchType\""},
    {"units SineOscillator extra", "extra"},
};

TEST_F(SivoCli, BadArgumentsExitWithTwo) {
    Write("good.toml", kGoodPatch);
    for (const BadArguments &bad : kBadArguments) {
        SCOPED_TRACE(bad.arguments);
        Outcome run = Sivo(bad.arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(bad.message), std::string::npos) << run.err;
        EXPECT_TRUE(NoSoundFiles());
    }
}

TEST_F(SivoCli, HelpEverywhere) {
    struct Case {
        const char *arguments;
        const char *shows;
    };
    const Case cases[] = {{"--help", "render"},        {"render --help", "--format"}, {"play --help", "--latency"},
                          {"devices --help", "devices"}, {"units --help", "TYPE"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        Outcome run = Sivo(c.arguments);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_NE(run.out.find(c.shows), std::string::npos) << run.out;
    }
}

TEST_F(SivoCli, ListsUnitsAndPorts) {
    Outcome run = Sivo("units");
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("Unit types (72)"), std::string::npos);
    EXPECT_NE(run.out.find("SineOscillator             0x01F28B71"), std::string::npos) << run.out;
    run = Sivo("units LineOut");
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("input             input       2      signed"), std::string::npos) << run.out;
    run = Sivo("units SineOscillator");
    EXPECT_NE(run.out.find("frequency         input       1      frequency      440 at creation"), std::string::npos)
        << run.out;
}

// Without a server or a sound card there is no output device: play says so
// and points to render.
TEST_F(SivoCli, PlayWithoutADeviceSuggestsRender) {
    Write("good.toml", kGoodPatch);
    if (std::getenv("JACK_DEFAULT_SERVER") != nullptr) GTEST_SKIP() << "a JACK server may be running";
    Outcome run = Sivo("play good.toml");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("no audio output device"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("sivo render good.toml -o"), std::string::npos) << run.err;
    run = Sivo("devices");
    EXPECT_EQ(run.exitCode, 0);
}

// With a JACK server running on its dummy driver there is an output device:
// play runs for the patch's duration, or stops cleanly on Ctrl-C.
TEST_F(SivoCli, PlaysOnADevice) {
    if (std::system("command -v jackd >/dev/null 2>&1") != 0) GTEST_SKIP() << "jackd is not installed";
    std::string server = "sivo-cli-" + std::to_string(getpid());
    std::string pidFile = (folder_ / "jackd.pid").string();
    std::string start = "cd '" + folder_.string() + "' && (JACK_NO_START_SERVER=1 jackd -n " + server +
                        " --no-realtime -d dummy -r 44100 -p 256 -C 2 -P 2 >jackd.log 2>&1 & echo $! > '" +
                        pidFile + "')";
    ASSERT_EQ(std::system(start.c_str()), 0);
    ASSERT_EQ(std::system("sleep 2"), 0);  // the server comes up
    Write("good.toml", kGoodPatch);
    std::string prefix = "JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER=" + server + " '" + SIVO_BINARY_DIR + "/sivo' ";
    auto runWithServer = [&](const std::string &arguments) {
        std::string command = "cd '" + folder_.string() + "' && " + prefix + arguments + " >out.txt 2>err.txt </dev/null";
        int status = std::system(command.c_str());
        Outcome outcome;
        outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.out = Slurp(folder_ / "out.txt");
        outcome.err = Slurp(folder_ / "err.txt");
        return outcome;
    };
    Outcome devices;
    Outcome played;
    Outcome stopped;
    devices = runWithServer("devices");
    played = runWithServer("play good.toml");
    // Ctrl-C a second into a ten-second patch.
    stopped = runWithServer("play good.toml --duration 10 >out.txt 2>err.txt & pid=$!; sleep 1; kill -INT $pid; "
                            "wait $pid; exit $?; true");
    EXPECT_EQ(std::system(("kill $(cat '" + pidFile + "')").c_str()), 0);
    EXPECT_EQ(devices.exitCode, 0);
    EXPECT_NE(devices.out.find("outputs 2"), std::string::npos) << devices.out;
    EXPECT_EQ(played.exitCode, 0) << played.err;
    EXPECT_NE(played.out.find("done"), std::string::npos) << played.out;
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
    EXPECT_NE(stopped.out.find("stopped"), std::string::npos) << stopped.out;
}

}  // namespace
