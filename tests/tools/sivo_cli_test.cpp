// The sivo program as a user runs it: exit codes, messages, and the files it
// leaves (or does not leave) behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The exit code is -1 when the shell did not exit normally, for example when it was killed by a
// signal. The output text is read back from the files that the run wrote.
struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Each test works in a folder of its own under the system's temporary directory. Sivo runs the
// program there through the shell, and the checks then read what it left behind. TearDown deletes
// the folder and everything in it, so the next test starts empty.
class SivoCli : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test binaries running at the same time out of each other's folders.
        // Tests in one process reuse the name, which works only because TearDown removed the
        // folder before.
        folder_ = fs::temp_directory_path() / ("sivo-cli-" + std::to_string(getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Reads the whole file as raw bytes. A missing file opens as a failed stream, so the result is
    // an empty string rather than an error.
    static std::string Slurp(const fs::path &path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    // The arguments are spliced in unquoted, so a test can pass several words and the shell splits
    // them. JACK_NO_START_SERVER=1 stops the audio library from launching a server of its own.
    // Standard input from /dev/null means the program can never wait on a keyboard.
    Outcome Sivo(const std::string &arguments) {
        std::string command = "cd '" + folder_.string() + "' && JACK_NO_START_SERVER=1 '" + SIVO_BINARY_DIR +
                              "/sivo' " + arguments + " >out.txt 2>err.txt </dev/null";
        int status = std::system(command.c_str());
        Outcome run;
        // std::system returns a wait status, not the exit code. On Linux, for example, exit 2
        // arrives as 512, and WEXITSTATUS recovers the 2.
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = Slurp(folder_ / "out.txt");
        run.err = Slurp(folder_ / "err.txt");
        return run;
    }

    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // any later run reads the file. The name is returned unchanged so a caller can pass it
    // straight on.
    std::string Write(const std::string &name, const std::string &text) {
        std::ofstream(folder_ / name) << text;
        return name;
    }

    // No sound file and no half-written one is left in the folder.
    bool NoSoundFiles() const {
        // The names are matched by substring, not by suffix. A leftover "out.wav.partial-123" is
        // caught by ".wav" as well as ".partial", and ".aif" also catches ".aiff" and ".aifc". The
        // text files that Sivo writes match none of these.
        for (const auto &entry : fs::directory_iterator(folder_)) {
            std::string name = entry.path().filename().string();
            for (const char *sound : {".wav", ".flac", ".ogg", ".aif", ".caf", ".w64", ".au", ".partial"}) {
                if (name.find(sound) != std::string::npos) return false;
            }
            if (name == "-") return false;
        }
        return true;
    }

    // Set in SetUp. Every helper and test builds its paths from it.
    fs::path folder_;
};

// A quarter second of one mono sine at amplitude 0.5, started at time 0. The patch sets no frame
// rate, and the tests expect 44100 Hz from it. That gives the 11025 frames checked throughout:
// 0.25 × 44100.
const char *kGoodPatch = "[engine]\nduration = 0.25\noutput_channels = 1\n"
                         "[units.osc]\ntype = \"SineOscillator\"\nports = { amplitude = 0.5 }\n"
                         "[units.out]\ntype = \"ChannelOut\"\n"
                         "[patch]\nconnections = [\"osc.output -> out.input\"]\n"
                         "[[score]]\ntime = 0\nstart = [\"osc\", \"out\"]\n";

// Runs a render and then reads the printed summary and the resulting file.
TEST_F(SivoCli, RendersAndSummarizes) {
    Write("good.toml", kGoodPatch);
    Outcome run = Sivo("render good.toml -o good.wav --format pcm16");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(fs::exists(folder_ / "good.wav"));
    EXPECT_FALSE(fs::exists(folder_ / "good.wav.partial"));
    // 44 + 11025 × 2 = 22094 bytes, which holds only if the WAV carries no chunks beyond the plain
    // header.
    EXPECT_EQ(fs::file_size(folder_ / "good.wav"), 44u + 11025u * 2u);  // a WAV header and 16-bit frames
    EXPECT_NE(run.out.find("wrote good.wav: 0.250 s, 11025 frames at 44100 Hz, 1 channel"), std::string::npos) << run.out;
    // For a sine of amplitude 0.5, the RMS is 0.5 / √2 ≈ 0.3536 and the peak level is
    // 20·log10(0.5) ≈ −6.02 dBFS.
    EXPECT_NE(run.out.find("channel 0: peak 0.5000 (-6.0 dBFS), RMS 0.3536"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("clipped frames: 0"), std::string::npos);
    EXPECT_NE(run.out.find("x real time"), std::string::npos);
    EXPECT_EQ(run.err, "");  // the audio library's start-up chatter is kept out of the user's way

    // --duration 0.5 overrides the patch's 0.25 s, giving 22050 frames. At 3 bytes each that is
    // 66150 bytes plus the 44-byte header.
    run = Sivo("render good.toml -o long.wav --duration 0.5 --format pcm24");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(fs::file_size(folder_ / "long.wav"), 44u + 22050u * 3u);
}

// info is as libsndfile reported it on opening. frames holds all samples interleaved, which is one
// per frame for the mono files used here.
struct Sound {
    SF_INFO info{};
    std::vector<float> frames;
};

// Reads a sound file, or a stream on `fd`, to its end through libsndfile.
Sound ReadSound(SNDFILE *file, const SF_INFO &info) {
    // The info is copied first, so a failed open still returns the format fields the caller passed
    // in.
    Sound sound;
    sound.info = info;
    // A failed open yields no frames. The caller's size or content checks then fail instead of
    // crashing.
    if (file == nullptr) return sound;
    // One block holds 1024 frames of every channel.
    std::vector<float> block(static_cast<size_t>(1024 * info.channels));
    sf_count_t got = 0;
    // Reading block by block until zero frames come back works on a pipe too, where the frame
    // count is not known in advance.
    while ((got = sf_readf_float(file, block.data(), 1024)) > 0) {
        // got counts frames, so got × channels samples of the block are valid; the rest is stale.
        sound.frames.insert(sound.frames.end(), block.begin(), block.begin() + got * info.channels);
    }
    // This closes the libsndfile handle. For a descriptor opened with SF_FALSE, the descriptor
    // itself stays open for its owner to close.
    sf_close(file);
    return sound;
}

// sf_open fills info from the file's header, and the overload above then reads the frames.
Sound ReadSound(const fs::path &path) {
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    return ReadSound(file, info);
}

// Sizes that differ return 1e9, so any tolerance check fails. Otherwise the result is the largest
// absolute sample difference, which is 0 for bit-exact copies.
double LargestDifference(const std::vector<float> &a, const std::vector<float> &b) {
    if (a.size() != b.size()) return 1e9;
    double largest = 0.0;
    for (size_t i = 0; i < a.size(); i++) largest = std::max(largest, std::fabs(double(a[i]) - double(b[i])));
    return largest;
}

// The output's extension picks the container; the frames in it are those of
// the WAV of the same sample format (bit-exact but for Ogg Vorbis, which
// loses a little).
TEST_F(SivoCli, OutputTypeFollowsTheExtension) {
    // Three references, one per sample format, that each case is compared against.
    Write("good.toml", kGoodPatch);
    ASSERT_EQ(Sivo("render good.toml -o ref16.wav --format pcm16").exitCode, 0);
    ASSERT_EQ(Sivo("render good.toml -o ref24.wav --format pcm24").exitCode, 0);
    ASSERT_EQ(Sivo("render good.toml -o reffloat.wav").exitCode, 0);
    const Sound reference[] = {ReadSound(folder_ / "ref16.wav"), ReadSound(folder_ / "ref24.wav"),
                               ReadSound(folder_ / "reffloat.wav")};
    // One channel for 0.25 s at 44100 Hz gives 11025 samples.
    ASSERT_EQ(reference[0].frames.size(), 11025u);
    struct Case {
        const char *name;
        const char *format;  /* --format, or empty */
        int major;
        int subtype;
        const char *soxType;  /* what `soxi -t` says */
        int reference;        /* 0: 16-bit, 1: 24-bit, 2: float */
        double tolerance;
    };
    // The cases cover upper-case extensions, an output with no extension (which becomes a WAV),
    // and the default sample formats when --format is absent. All are exact except Ogg, which
    // allows a difference of up to 0.02.
    const Case cases[] = {
        {"a.flac", "pcm16", SF_FORMAT_FLAC, SF_FORMAT_PCM_16, "flac", 0, 0.0},
        {"b.flac", "pcm24", SF_FORMAT_FLAC, SF_FORMAT_PCM_24, "flac", 1, 0.0},
        {"c.FLAC", "", SF_FORMAT_FLAC, SF_FORMAT_PCM_24, "flac", 1, 0.0},  // 24-bit when not asked
        {"d.aiff", "pcm16", SF_FORMAT_AIFF, SF_FORMAT_PCM_16, "aiff", 0, 0.0},
        {"d.AIFC", "pcm16", SF_FORMAT_AIFF, SF_FORMAT_PCM_16, "aiff", 0, 0.0},
        {"e.aif", "pcm24", SF_FORMAT_AIFF, SF_FORMAT_PCM_24, "aiff", 1, 0.0},
        {"f.aiff", "", SF_FORMAT_AIFF, SF_FORMAT_FLOAT, "aifc", 2, 0.0},
        {"g.caf", "", SF_FORMAT_CAF, SF_FORMAT_FLOAT, "caf", 2, 0.0},
        {"h.w64", "pcm24", SF_FORMAT_W64, SF_FORMAT_PCM_24, "w64", 1, 0.0},
        {"i.au", "pcm16", SF_FORMAT_AU, SF_FORMAT_PCM_16, "au", 0, 0.0},
        {"j.rf64", "", SF_FORMAT_RF64, SF_FORMAT_FLOAT, "wav", 2, 0.0},
        {"k.wav", "pcm16", SF_FORMAT_WAV, SF_FORMAT_PCM_16, "wav", 0, 0.0},
        {"noextension", "pcm16", SF_FORMAT_WAV, SF_FORMAT_PCM_16, "wav", 0, 0.0},
        {"l.ogg", "", SF_FORMAT_OGG, SF_FORMAT_VORBIS, "vorbis", 2, 0.02},
    };
    // soxi is optional. Without it the cross-check below is skipped and only the libsndfile
    // reading is tested.
    bool haveSox = std::system("command -v soxi >/dev/null 2>&1") == 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string arguments = std::string("render good.toml -o ") + c.name;
        // An empty format adds no flag, so the program chooses the sample format itself.
        if (*c.format != '\0') arguments += std::string(" --format ") + c.format;
        Outcome run = Sivo(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        Sound sound = ReadSound(folder_ / c.name);
        // TYPEMASK isolates the container and SUBMASK the sample encoding, so both are checked
        // independently.
        EXPECT_EQ(sound.info.format & SF_FORMAT_TYPEMASK, c.major);
        EXPECT_EQ(sound.info.format & SF_FORMAT_SUBMASK, c.subtype);
        EXPECT_EQ(sound.info.channels, 1);
        EXPECT_EQ(sound.info.samplerate, 44100);
        // The case's reference index picks the WAV of the same sample format, so a bit-exact
        // container must differ by 0.
        EXPECT_LE(LargestDifference(sound.frames, reference[c.reference].frames), c.tolerance);
        if (haveSox) {
            // soxi reads the file with its own parser, so it cross-checks the type against a
            // second reader.
            std::string soxi = "cd '" + folder_.string() + "' && soxi -t " + c.name + " >soxi.txt 2>/dev/null";
            EXPECT_EQ(std::system(soxi.c_str()), 0);
            EXPECT_EQ(Slurp(folder_ / "soxi.txt"), std::string(c.soxType) + "\n");
        }
    }
}

// "-" sends a WAV to standard output, readable from a pipe as it comes, and
// the summary to standard error; no file named "-" is made. Redirected to a
// file, the WAV gets its sizes filled in.
TEST_F(SivoCli, DashWritesAWavStreamToStandardOutput) {
    Write("good.toml", kGoodPatch);
    // The stream is checked in each of the three sample formats.
    for (const char *format : {"pcm16", "pcm24", "float"}) {
        SCOPED_TRACE(format);
        ASSERT_EQ(Sivo(std::string("render good.toml -o ref.wav --format ") + format).exitCode, 0);
        Sound reference = ReadSound(folder_ / "ref.wav");
        ASSERT_EQ(reference.frames.size(), 11025u);

        // Standard output is left unredirected so that popen can read it. Only standard error goes
        // to a file.
        std::string command = "cd '" + folder_.string() + "' && JACK_NO_START_SERVER=1 '" + SIVO_BINARY_DIR +
                              "/sivo' render good.toml -o - --format " + format + " 2>err.txt </dev/null";
        FILE *pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        SF_INFO info{};
        // libsndfile reads the WAV straight off the pipe's descriptor while the program is still
        // writing. SF_FALSE leaves closing the descriptor to pclose.
        Sound piped = ReadSound(sf_open_fd(fileno(pipe), SFM_READ, &info, SF_FALSE), info);
        // pclose waits for the shell and returns its wait status.
        int status = pclose(pipe);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Slurp(folder_ / "err.txt");
        EXPECT_EQ(piped.info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
        EXPECT_EQ(piped.info.format & SF_FORMAT_SUBMASK, reference.info.format & SF_FORMAT_SUBMASK);
        // The stream must be bit-identical to the file render of the same format.
        EXPECT_EQ(piped.frames, reference.frames);
        std::string err = Slurp(folder_ / "err.txt");
        EXPECT_NE(err.find("wrote standard output: 0.250 s, 11025 frames at 44100 Hz, 1 channel"), std::string::npos)
            << err;
        EXPECT_FALSE(fs::exists(folder_ / "-"));

        // Redirected to a regular file, standard output can be seeked, so the sizes in the header
        // are expected to be filled in.
        command = "cd '" + folder_.string() + "' && JACK_NO_START_SERVER=1 '" + SIVO_BINARY_DIR +
                  "/sivo' render good.toml -o - --format " + format + " >redirected.wav 2>err.txt </dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << Slurp(folder_ / "err.txt");
        Sound redirected = ReadSound(folder_ / "redirected.wav");
        // info.frames comes from the header, so this checks the recorded size, not just the data
        // read.
        EXPECT_EQ(redirected.info.frames, 11025);
        EXPECT_EQ(redirected.frames, reference.frames);
        // The header's sizes are those of the file: RIFF size at 4, data size just before the data.
        std::string bytes = Slurp(folder_ / "redirected.wav");
        // Assembles a little-endian 32-bit value. The bytes 10 00 00 00, for example, give 16.
        auto field = [&bytes](size_t at) {
            return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
                   uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
        };
        // Guards the reads of the RIFF size field below.
        ASSERT_GT(bytes.size(), 64u);
        // The RIFF size counts every byte after "RIFF" and the size field itself, which is the
        // file size minus 8.
        EXPECT_EQ(field(4), bytes.size() - 8);
        // This finds the first "data" in the file, taken as the chunk's identifier.
        size_t data = bytes.find("data");
        ASSERT_NE(data, std::string::npos);
        // The data chunk's size is everything after its 8-byte chunk header, which matches only if
        // that chunk runs to the end of the file.
        EXPECT_EQ(field(data + 4), bytes.size() - data - 8);
    }
}

// A second score entry at tick 10 raises the amplitude to 2.0. The peak becomes 2, which is
// 20·log10(2) ≈ +6.02 dBFS.
TEST_F(SivoCli, ReportsClipping) {
    Write("loud.toml", std::string(kGoodPatch) + "[[score]]\ntick = 10\nset = { \"osc.amplitude\" = 2.0 }\n");
    Outcome run = Sivo("render loud.toml -o loud.wav");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("peak 2.0000 (6.0 dBFS)"), std::string::npos) << run.out;
    // The newline makes only an exact count of zero match, so any nonzero clipping count passes.
    EXPECT_EQ(run.out.find("clipped frames: 0\n"), std::string::npos) << run.out;
}

// message is a prefix of standard error, starting with file:line:column.
struct BadPatch {
    const char *what;
    const char *text;
    const char *message;  // the start of the error output
    bool foundByEngine;   // only a built patch shows it: play without a device stops before
};

// Only the refused connection is marked foundByEngine. The others are caught while the patch is
// read.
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
    {"unknown instrument", "notes = [[\"sin\", 0, 1, 60]]\n[instruments.sine]\noutput = \"o.output\"\npitch = \"o.frequency\"\n[instruments.sine.units.o]\ntype = \"SineOscillator\"\n",
     "bad.toml:1:11: unknown instrument \"sin\"; the patch's instruments closest to it: sine", false},
    {"a note before time 0", "notes = [[\"sine\", -0.5, 1, 60]]\n[instruments.sine]\noutput = \"o.output\"\npitch = \"o.frequency\"\n[instruments.sine.units.o]\ntype = \"SineOscillator\"\n",
     "bad.toml:1:19: a note cannot start before time 0; found -0.5", false},
    {"a pitch name that is not one", "notes = [[\"sine\", 0, 1, \"E#\"]]\n[instruments.sine]\noutput = \"o.output\"\npitch = \"o.frequency\"\n[instruments.sine.units.o]\ntype = \"SineOscillator\"\n",
     "bad.toml:1:25: \"E#\" is not a pitch name", false},
    {"an envelope with a negative time",
     "[instruments.s]\noutput = \"o.output\"\nenvelope = { port = \"o.amplitude\", release = -1 }\n"
     "[instruments.s.units.o]\ntype = \"SineOscillator\"\n",
     "bad.toml:3:46: expected the envelope's release from 0 to 3600 seconds, found -1", false},
};

// Each bad patch is checked under both render and play, and both must exit with 1.
TEST_F(SivoCli, BadPatchesGiveTheirPlaceAndNoFile) {
    for (const BadPatch &bad : kBadPatches) {
        SCOPED_TRACE(bad.what);
        Write("bad.toml", bad.text);
        Outcome run = Sivo("render bad.toml -o bad.wav");
        EXPECT_EQ(run.exitCode, 1);
        // rfind from position 0 can only match at the start, so this is a starts-with test.
        EXPECT_EQ(run.err.rfind(bad.message, 0), 0u) << run.err;
        EXPECT_TRUE(NoSoundFiles());
        run = Sivo("play bad.toml");
        EXPECT_EQ(run.exitCode, 1);
        // When foundByEngine is set, play stops for lack of a device before the engine could
        // report the error, so only the exit code is checked.
        if (!bad.foundByEngine) {
            EXPECT_EQ(run.err.rfind(bad.message, 0), 0u) << run.err;
        }
    }
}

// A malformed MIDI input must fail both render and play with its byte position, and a MIDI file
// must never be accepted as the output.
TEST_F(SivoCli, DamagedMidiFileGivesItsByteAndNoFile) {
    Write("song.toml", "[instruments.sine]\noutput = \"o.output\"\n[instruments.sine.units.o]\ntype = \"SineOscillator\"\n");
    // The length is given explicitly because the bytes contain NULs, and the pointer-only
    // constructor would stop at the first one.
    Write("song.mid", std::string("MThd\0\0\0\6\0\1\0\1\0\x60MTrk\0\0\0\x10\0\x90\x3c", 25));
    Outcome run = Sivo("render song.toml --midi song.mid -o song.wav");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.rfind("song.mid: byte ", 0), 0u) << run.err;
    EXPECT_TRUE(NoSoundFiles());
    run = Sivo("play song.toml --midi song.mid");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.rfind("song.mid: byte ", 0), 0u) << run.err;
    // The MIDI file is an input of the render, never its output.
    Write("good.mid", std::string("MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0\x0b\0\x90\x3c\x40\x60\x3c\0\0\xff\x2f\0", 33));
    // The output path names the MIDI input itself, so the render is refused with exit 1.
    run = Sivo("render song.toml --midi good.mid -o good.mid");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("it is the MIDI file being played"), std::string::npos) << run.err;
    run = Sivo("render song.toml --midi good.mid -o good.wav");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The summary names the MIDI source and counts its notes.
    EXPECT_NE(run.out.find("notes: 1 (good.mid)"), std::string::npos) << run.out;
}

// Writing into a missing directory fails; the program must exit with 1, name the path and leave no
// temporary file behind.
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
    // Making device nodes usually needs privileges, so the test is skipped when mknod fails.
    if (std::system(("mknod '" + node + "' c 1 3 2>/dev/null").c_str()) != 0) GTEST_SKIP() << "cannot make a device node";
    Outcome run = Sivo("render good.toml -o null-device");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The node is still a character device, not a regular file left by a rename over it.
    EXPECT_TRUE(fs::is_character_file(node));
    // A device that takes nothing (the full device): the failure is reported.
    std::string full = (folder_ / "full-device").string();
    // Once the first node was made, a failure here is an error, not a reason to skip.
    ASSERT_EQ(std::system(("mknod '" + full + "' c 1 7").c_str()), 0);
    run = Sivo("render good.toml -o full-device");
    // Writes to this device fail, and the failure must give exit 1.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.rfind("sivo: cannot write full-device: ", 0), 0u) << run.err;
    EXPECT_TRUE(fs::is_character_file(full));
    // Neither device left a temporary file next to it.
    for (const auto &entry : fs::directory_iterator(folder_)) {
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos);
    }
}

// The output is never the patch file or a sound file the patch reads, however
// it is named: the render is refused before anything is written.
TEST_F(SivoCli, OutputNeverReplacesThePatchOrItsInputs) {
    Write("good.toml", kGoodPatch);
    // This render produces the sound file that reads.toml will load as data.
    ASSERT_EQ(Sivo("render good.toml -o in.wav --format pcm16").exitCode, 0);
    Write("reads.toml", std::string(kGoodPatch) + "[data.clip]\nsample = \"in.wav\"\n");
    fs::create_directories(folder_ / "sub");
    // A symbolic link, a hard link and a patch symlink give the same files new names. The hard
    // link shares the file itself, so only comparing file identity, not names, can catch it.
    fs::create_symlink("in.wav", folder_ / "link.wav");
    fs::create_hard_link(folder_ / "in.wav", folder_ / "hard.wav");
    fs::create_symlink("reads.toml", folder_ / "patch-link.toml");
    // Snapshots the contents, so each case can prove that nothing was written.
    const std::string patch = Slurp(folder_ / "reads.toml");
    const std::string sound = Slurp(folder_ / "in.wav");
    struct Case {
        const char *arguments;
        const char *message;
    };
    // Some messages stop early, so the prefix match holds whatever the program appends after them.
    const Case cases[] = {
        {"render reads.toml -o reads.toml", "sivo: cannot write reads.toml: it is the patch file being rendered"},
        {"render reads.toml -o patch-link.toml", "sivo: cannot write patch-link.toml: it is the patch file"},
        {"render patch-link.toml -o reads.toml", "sivo: cannot write reads.toml: it is the patch file"},
        {"render reads.toml -o in.wav", "sivo: cannot write in.wav: it is the sound file of data \"clip\""},
        {"render reads.toml -o sub/../in.wav", "sivo: cannot write sub/../in.wav: it is the sound file of data"},
        {"render reads.toml -o link.wav", "sivo: cannot write link.wav: it is the sound file of data \"clip\""},
        {"render reads.toml -o hard.wav", "sivo: cannot write hard.wav: it is the sound file of data \"clip\""},
    };
    // After every refused case, both files are unchanged, the link is still a link and no
    // temporary file remains.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        Outcome run = Sivo(c.arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
        EXPECT_EQ(Slurp(folder_ / "reads.toml"), patch);
        EXPECT_EQ(Slurp(folder_ / "in.wav"), sound);
        EXPECT_TRUE(fs::is_symlink(folder_ / "link.wav"));
        for (const auto &entry : fs::directory_iterator(folder_)) {
            EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos);
        }
    }
    // Another output is still written.
    Outcome run = Sivo("render reads.toml -o out.wav");
    EXPECT_EQ(run.exitCode, 0) << run.err;
}

// An existing output is replaced as an overwrite would: through a symbolic
// link (the link stays, the file it names is written) and keeping its
// permissions.
TEST_F(SivoCli, ReplacedOutputKeepsItsLinkAndMode) {
    Write("good.toml", kGoodPatch);
    // A 16-bit mono render: 44 + 11025 × 2 bytes.
    const uintmax_t size = 44u + 11025u * 2u;
    Write("real.wav", "old");
    // The mode 0640 differs from a usual default, so keeping it can be told apart from recreating
    // the file.
    fs::permissions(folder_ / "real.wav", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("real.wav", folder_ / "link.wav");
    // chain.wav → link.wav → real.wav, a chain of two links to follow.
    fs::create_symlink("link.wav", folder_ / "chain.wav");
    fs::create_directories(folder_ / "sub");
    // The link's target does not exist yet, so the render must create sub/new.wav through it.
    fs::create_symlink("sub/new.wav", folder_ / "dangling.wav");
    Write("plain.wav", "old");
    fs::permissions(folder_ / "plain.wav", fs::perms::owner_read | fs::perms::owner_write);

    Outcome run = Sivo("render good.toml -o chain.wav --format pcm16");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(folder_ / "chain.wav"));
    EXPECT_TRUE(fs::is_symlink(folder_ / "link.wav"));
    EXPECT_EQ(fs::file_size(folder_ / "real.wav"), size);
    // The target's mode is unchanged after its contents were replaced.
    EXPECT_EQ(fs::status(folder_ / "real.wav").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    run = Sivo("render good.toml -o dangling.wav --format pcm16");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(folder_ / "dangling.wav"));
    EXPECT_EQ(fs::file_size(folder_ / "sub" / "new.wav"), size);

    run = Sivo("render good.toml -o plain.wav --format pcm16");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(fs::file_size(folder_ / "plain.wav"), size);
    // 0600 is kept rather than the mode a new file would get.
    EXPECT_EQ(fs::status(folder_ / "plain.wav").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // The iteration is recursive, so temporary files inside sub are checked too.
    for (const auto &entry : fs::recursive_directory_iterator(folder_)) {
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos);
    }
}

// SIGINT, SIGTERM or SIGHUP during a render removes the unfinished file and
// ends the program by that signal, as the shell expects. A day-long render
// is signalled as soon as its file appears; a watchdog kills a program that
// does not end, so a regression fails rather than hangs.
TEST_F(SivoCli, InterruptedRenderLeavesNothing) {
    Write("good.toml", kGoodPatch);
    struct Case {
        const char *what;
        int signal;
        bool hangupIgnored;  // started as under nohup
    };
    const Case cases[] = {
        {"SIGINT", SIGINT, false},
        {"SIGTERM", SIGTERM, false},
        {"SIGHUP", SIGHUP, false},
        {"SIGTERM with SIGHUP ignored", SIGTERM, true},
    };
    const std::string binary = std::string(SIVO_BINARY_DIR) + "/sivo";
    const std::string folder = folder_.string();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // 86400 seconds, a day long, so the render is certainly still running when the signal
        // comes.
        const char *argv[] = {binary.c_str(), "render", "good.toml", "-o", "long.wav", "--duration", "86400",
                              "--format", "pcm16", nullptr};
        // fork and execv are used instead of the shell, so the signal reaches the program itself
        // and its pid is known.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The absolute path works before chdir. Exit 126 marks a setup failure in the child.
            int log = open((folder + "/spawned.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (chdir(folder.c_str()) != 0 || log < 0) _exit(126);
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
            setenv("JACK_NO_START_SERVER", "1", 1);
            sigset_t none;
            sigemptyset(&none);
            // A forked child inherits the runner's signal mask and ignored signals, and exec keeps
            // both. Resetting them makes each case start from a known state.
            sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
            // An ignored disposition survives exec, just as it does under nohup.
            if (c.hangupIgnored) std::signal(SIGHUP, SIG_IGN);
            execv(argv[0], const_cast<char *const *>(argv));
            // Reached only if exec fails.
            _exit(127);
        }
        // exec keeps the pid, so the fork's pid is the one in the program's temporary name.
        const fs::path partial = folder_ / ("long.wav.partial-" + std::to_string(pid));
        // Polls every 2 ms until done holds, and returns false once the deadline passes.
        auto waitFor = [](const std::function<bool()> &done, double seconds) {
            auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
            while (!done()) {
                if (std::chrono::steady_clock::now() > until) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            return true;
        };
        int status = 0;
        // WNOHANG reaps the child without blocking. Once it is reaped, status holds how it ended.
        auto ended = [&] { return waitpid(pid, &status, WNOHANG) == pid; };
        // Signalling only after the temporary file exists tests the removal of a file that was
        // really being written.
        EXPECT_TRUE(waitFor([&] { return fs::exists(partial); }, 30.0)) << Slurp(folder_ / "spawned.txt");
        if (c.hangupIgnored) {
            // An ignored SIGHUP must leave the render running for at least 0.3 s.
            kill(pid, SIGHUP);
            EXPECT_FALSE(waitFor(ended, 0.3)) << "an ignored SIGHUP ended the render";
        }
        kill(pid, c.signal);
        // If the program outlives 10 s it is killed and reaped, so the loop goes on and no child
        // is left behind.
        if (!waitFor(ended, 10.0)) {
            ADD_FAILURE() << "the render did not end on " << c.what;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        EXPECT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
        // The termination signal must be the one sent, not a normal exit after the cleanup.
        EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, c.signal);
        EXPECT_FALSE(fs::exists(partial));
        EXPECT_FALSE(fs::exists(folder_ / "long.wav"));
        std::error_code ignored;
        // The error_code form does not throw when nothing is there to remove.
        fs::remove(partial, ignored);
    }
}

// message needs only to appear somewhere in standard error.
struct BadArguments {
    const char *arguments;
    const char *message;
};

const BadArguments kBadArguments[] = {
    {"", "A subcommand is required"},
    {"bogus", "unknown command \"bogus\"; expected render, play, serve, devices or units"},
    {"render", "PATCH is required"},
    {"render good.toml", "--output is required"},
    {"render missing.toml -o x.wav", "missing.toml"},
    {"render good.toml -o x.wav --format mp3", "mp3"},
    {"render good.toml -o x.mp3", "cannot write x.mp3: no sound file type for the extension \".mp3\"; known: .wav"},
    {"render good.toml -o x.WMA", "no sound file type for the extension \".wma\""},
    {"render good.toml -o x.flac --format float", "FLAC holds whole numbers only; use --format pcm16 or pcm24"},
    {"render good.toml -o x.ogg --format pcm16", "--format pcm16 does not apply to Ogg Vorbis"},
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
    {"serve good.toml --no-device --record x.mp3", "no sound file type for the extension \".mp3\""},
    {"serve good.toml --no-device --bind localhost", "\"localhost\" is not an IPv4 address"},
    {"serve good.toml --no-device --port 65536", "--port"},
    {"serve good.toml --no-device --latency nan", "--latency"},
    {"serve good.toml --no-device --voices -1", "--voices"},
    {"serve missing.toml --no-device", "missing.toml"},
};

// Usage errors exit with 2, distinct from the 1 that bad patches and failed writes give, and they
// leave no sound file.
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

// Help goes to standard output with exit 0, both at the top level and for each subcommand.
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

// The checks match exact column spacing, so they also test the table layout.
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
    // A named JACK server in the environment could provide a device, which would break the
    // premise.
    if (std::getenv("JACK_DEFAULT_SERVER") != nullptr) GTEST_SKIP() << "a JACK server may be running";
    Outcome run = Sivo("play good.toml");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("no audio output device"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("sivo render good.toml -o"), std::string::npos) << run.err;
    // Listing devices succeeds even when there are none.
    run = Sivo("devices");
    EXPECT_EQ(run.exitCode, 0);
}

// With a JACK server running on its dummy driver there is an output device:
// play runs for the patch's duration, or stops cleanly on Ctrl-C.
TEST_F(SivoCli, PlaysOnADevice) {
    if (std::system("command -v jackd >/dev/null 2>&1") != 0) GTEST_SKIP() << "jackd is not installed";
    // A server name of its own keeps concurrent test runs from sharing one server.
    std::string server = "sivo-cli-" + std::to_string(getpid());
    std::string pidFile = (folder_ / "jackd.pid").string();
    // The server runs in the background on the dummy driver at 44100 Hz. $! writes its pid to a
    // file so it can be killed later.
    std::string start = "cd '" + folder_.string() + "' && (JACK_NO_START_SERVER=1 jackd -n " + server +
                        " --no-realtime -d dummy -r 44100 -p 256 -C 2 -P 2 >jackd.log 2>&1 & echo $! > '" +
                        pidFile + "')";
    ASSERT_EQ(std::system(start.c_str()), 0);
    // A fixed wait, since nothing here checks that the server is ready.
    ASSERT_EQ(std::system("sleep 2"), 0);  // the server comes up
    Write("good.toml", kGoodPatch);
    std::string prefix = "JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER=" + server + " '" + SIVO_BINARY_DIR + "/sivo' ";
    // Runs the program exactly as Sivo does, but pointed at this server.
    auto runWithServer = [&](const std::string &arguments) {
        std::string command = "cd '" + folder_.string() + "' && " + prefix + arguments + " >out.txt 2>err.txt </dev/null";
        int status = std::system(command.c_str());
        Outcome outcome;
        outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.out = Slurp(folder_ / "out.txt");
        outcome.err = Slurp(folder_ / "err.txt");
        return outcome;
    };
    // Every run finishes before the server is killed, and the checks come afterwards. A failed
    // ASSERT therefore never leaves jackd running.
    Outcome devices;
    Outcome playedOnce;
    Outcome stopped;
    devices = runWithServer("devices");
    playedOnce = runWithServer("play good.toml");
    // Ctrl-C a second into a ten-second patch.
    stopped = runWithServer("play good.toml --duration 10 >out.txt 2>err.txt & pid=$!; sleep 1; kill -INT $pid; "
                            "wait $pid; exit $?; true");
    // What the device played is kept: the notes' frames, as a render makes them.
    Write("notes.toml", "notes = [[\"s\", 0, 0.3, \"A4\"], [\"s\", 0.2, 0.3, \"E5\", 0.5]]\n[engine]\n"
                        "[instruments.s]\npitch = \"o.frequency\"\noutput = \"o.output\"\n"
                        "envelope = { port = \"o.amplitude\", attack = 0.01, decay = 0.1, sustain = 0.5, release = 0.1 }\n"
                        "[instruments.s.units.o]\ntype = \"SineOscillator\"\n");
    Outcome recorded = runWithServer("play notes.toml --record played.wav");
    Outcome rendered = runWithServer("render notes.toml -o rendered.wav");
    // A patch at another rate than the server's is told what to change.
    std::string fast = kGoodPatch;
    // Inserts the frame rate right after "[engine]\n", whose 9 characters are replaced.
    fast.replace(fast.find("[engine]\n"), 9, "[engine]\nframe_rate = 48000\n");
    Write("fast.toml", fast);
    Outcome otherRate = runWithServer("play fast.toml");
    // The server is stopped before any check can end the test.
    EXPECT_EQ(std::system(("kill $(cat '" + pidFile + "')").c_str()), 0);
    EXPECT_EQ(recorded.exitCode, 0) << recorded.err;
    EXPECT_NE(recorded.out.find("recorded played.wav"), std::string::npos) << recorded.out;
    EXPECT_NE(recorded.out.find("dropouts"), std::string::npos) << recorded.out;
    // Reads the whole file in one call. The result is empty if the file cannot be opened.
    auto frames = [&](const std::string &name) {
        SF_INFO info{};
        SNDFILE *file = sf_open((folder_ / name).string().c_str(), SFM_READ, &info);
        std::vector<float> samples;
        if (file == nullptr) return samples;
        samples.resize(static_cast<size_t>(info.frames * info.channels));
        sf_readf_float(file, samples.data(), info.frames);
        sf_close(file);
        return samples;
    };
    std::vector<float> played = frames("played.wav");
    std::vector<float> made = frames("rendered.wav");
    // The index of the first nonzero sample, or the size when all are zero.
    auto firstSound = [](const std::vector<float> &samples) {
        return std::find_if(samples.begin(), samples.end(), [](float x) { return x != 0.0f; }) - samples.begin();
    };
    ASSERT_FALSE(made.empty());
    ASSERT_GT(played.size(), made.size());
    // Aligns the two files by their first sound. If the recording's sound starts at 512 and the
    // render's at 0, the render is compared against the recording from 512.
    size_t offset = static_cast<size_t>(firstSound(played) - firstSound(made));
    ASSERT_LE(offset + made.size(), played.size());
    // The device's frames must equal the render's bit for bit.
    EXPECT_TRUE(std::equal(made.begin(), made.end(), played.begin() + static_cast<std::ptrdiff_t>(offset)));
    EXPECT_EQ(otherRate.exitCode, 1);
    // The message names both rates and the setting to change.
    EXPECT_NE(otherRate.err.find("the output device runs at 44100 Hz and the patch at 48000 Hz; set frame_rate = 44100"),
              std::string::npos)
        << otherRate.err;
    EXPECT_EQ(devices.exitCode, 0);
    EXPECT_NE(devices.out.find("outputs 2"), std::string::npos) << devices.out;
    EXPECT_EQ(playedOnce.exitCode, 0) << playedOnce.err;
    EXPECT_NE(playedOnce.out.find("done"), std::string::npos) << playedOnce.out;
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
    EXPECT_NE(stopped.out.find("stopped"), std::string::npos) << stopped.out;
}

}  // namespace
