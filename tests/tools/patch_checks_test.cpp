// The warnings the program gives before rendering or playing: each names the
// line that causes it, and --strict turns it into a failure that writes
// nothing.
#include "patch_checks.h"
#include "patch_file.h"
#include "render.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using namespace sivo_tool;

namespace {

namespace fs = std::filesystem;

// A stereo patch whose sine reaches the output; `[units.osc]` is line 4,
// `[units.out]` line 7, the connections line 10, the score from line 11
// (one line later after each line added to a section above).
std::string Patch(const std::string &engineExtra, const std::string &outExtra, const std::string &start,
                  const std::string &scoreExtra) {
    return "[engine]\nframe_rate = 44100\nduration = 0.1" + engineExtra +
           "\n[units.osc]\ntype = \"SineOscillator\"\nports = { amplitude = 0.5 }\n"
           "[units.out]\ntype = \"LineOut\"" + outExtra +
           "\n[patch]\nconnections = [\"osc.output -> out.input[0]\", \"osc.output -> out.input[1]\"]\n"
           "[[score]]\ntime = 0\nstart = " + start + scoreExtra + "\n";
}

// A one-second mono WAV tone at `rate` Hz in `format`.
void WriteTone(const fs::path &path, int rate, int format) {
    // Zeroed so that only the rate, channel count and format set below reach sf_open for writing.
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | format;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    // A fatal assertion here returns only from WriteTone, not from the test or SetUp that called
    // it.
    ASSERT_NE(file, nullptr);
    // rate values in one mono channel make exactly one second; at 22050 Hz that is 22050 frames of
    // 0.25.
    std::vector<float> values(static_cast<size_t>(rate), 0.25f);
    sf_writef_float(file, values.data(), static_cast<sf_count_t>(values.size()));
    sf_close(file);
}

std::string SamplePatch(const std::string &file) {
    return "[engine]\nframe_rate = 44100\noutput_channels = 1\nduration = 0.1\n"
           "[data.tone]\nsample = \"" + file + "\"\n"
           "[units.player]\ntype = \"SampleRead16F1\"\n"
           "[units.out]\ntype = \"ChannelOut\"\n"
           "[patch]\nconnections = [\"player.output -> out.input\"]\n"
           "[[score]]\ntime = 0\nqueue = { port = \"player.queue\", data = \"tone\", flags = \"auto_stop\" }\n"
           "start = [\"player\", \"out\"]\n";
}

// Each test gets a folder named by the process ID, filled by SetUp with three one-second tones and
// removed with all it holds by TearDown, so the out.wav, stream.wav and err.txt of one test never
// reach the next.
class PatchChecks : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("sivo-patch-checks-" + std::to_string(getpid()));
        fs::create_directories(folder_);
        // The 22050 Hz tone provokes the rate note and the 24-bit tone the bit-depth note; the
        // 16-bit tone at 44100 Hz provokes neither, which the clean-patch test relies on.
        WriteTone(folder_ / "tone22050.wav", 22050, SF_FORMAT_PCM_16);
        WriteTone(folder_ / "tone24bit.wav", 44100, SF_FORMAT_PCM_24);
        WriteTone(folder_ / "tone16bit.wav", 44100, SF_FORMAT_PCM_16);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Every call overwrites the same p.toml; the unnamed ofstream is destroyed at the end of the
    // statement, so the text is flushed and the file closed before the path is returned.
    std::string Write(const std::string &text) {
        std::ofstream((folder_ / "p.toml").string()) << text;
        return (folder_ / "p.toml").string();
    }

    // Runs the render command in process into folder_/out.wav with progress off, and returns its
    // exit code; standard output becomes summary and standard error becomes messages, both
    // overwritten on each call.
    int Render(const std::string &path, bool strict, std::string &summary, std::string &messages) {
        RenderOptions options;
        options.output = (folder_ / "out.wav").string();
        options.progress = false;
        options.strict = strict;
        std::ostringstream out;
        std::ostringstream err;
        int code = RenderCommand(path, options, out, err);
        summary = out.str();
        messages = err.str();
        return code;
    }

    fs::path folder_;
};

// One warning case: the patch text, the line its single warning must name, and a piece of that
// warning's text.
struct Case {
    const char *what;
    std::string patch;
    int line;
    const char *message;  /* a part of the warning's text */
};

TEST_F(PatchChecks, EachWarningNamesItsLineAndFailsUnderStrict) {
    const Case cases[] = {
        {"a unit reaching the output is never started", Patch("", "", "\"out\"", ""), 4,
         "unit \"osc\" reaches an output but is never started"},
        {"the output unit is never started", Patch("", "", "\"osc\"", ""), 7,
         "the output unit \"out\" is never started"},
        {"a LineOut in a one-channel engine", Patch("\noutput_channels = 1", "", "[\"osc\", \"out\"]", ""), 8,
         "LineOut \"out\" writes channels 0 to 1 but the engine has 1 output channel"},
        {"a LineOut past the second channel", Patch("", "\nparameter = 1", "[\"osc\", \"out\"]", ""), 7,
         "LineOut \"out\" writes channels 1 to 2 but the engine has 2 output channels"},
        {"a set on a connected input", Patch("", "", "[\"osc\", \"out\"]", "\nset = { \"out.input[1]\" = 0.5 }"), 14,
         "the set of \"out.input\" changes nothing: the connection at line 10 drives that input"},
        {"a sample at another rate", SamplePatch("tone22050.wav"), 6,
         "tone22050.wav\" converted from 22050 Hz to the engine's 44100 Hz"},
        {"a sample of 24 bits", SamplePatch("tone24bit.wav"), 6,
         "holds 24-bit values, reduced to the engine's 16 bits"},
        {"an instrument without envelope or velocity",
         "notes = [[\"beep\", 0, 0.1, 60]]\n[engine]\nduration = 0.2\n[instruments.beep]\noutput = \"o.output\"\n"
         "[instruments.beep.units.o]\ntype = \"SineOscillator\"\n",
         4, "instrument \"beep\" has neither an envelope nor a velocity port"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = Write(c.patch);
        PatchDesc patch;
        PatchError error;
        // This ASSERT ends the whole test, not only this case, at the first patch that cannot be
        // read.
        ASSERT_TRUE(ReadPatchFile(path, patch, error)) << error.Text();
        std::vector<PatchError> warnings = CheckPatch(patch);
        // Exactly one warning, so each patch isolates a single problem and warnings[0] is the one
        // the case describes.
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].where.line, c.line) << warnings[0].Text();
        // A column above 0 means the warning points into the line, not only at it.
        EXPECT_GT(warnings[0].where.column, 0);
        EXPECT_NE(warnings[0].message.find(c.message), std::string::npos) << warnings[0].message;

        // The render's message begins with the patch path and the warning's line, for example
        // .../p.toml:4: for the first case.
        std::string prefix = path + ":" + std::to_string(c.line) + ":";
        std::string summary;
        std::string messages;
        // Removed first, so the existence check below reflects this render only and not one from
        // an earlier case.
        fs::remove(folder_ / "out.wav");
        // Without strict the warning is printed with a warning tag, the exit code is 0 and the WAV
        // is still written.
        EXPECT_EQ(Render(path, false, summary, messages), 0) << messages;
        EXPECT_NE(messages.find(prefix), std::string::npos) << messages;
        EXPECT_NE(messages.find(": warning: "), std::string::npos) << messages;
        EXPECT_TRUE(fs::exists(folder_ / "out.wav"));

        fs::remove(folder_ / "out.wav");
        // Under strict the same warning, still named by its line, turns into exit code 1, and no
        // file is written.
        EXPECT_EQ(Render(path, true, summary, messages), 1) << messages;
        EXPECT_NE(messages.find(prefix), std::string::npos) << messages;
        EXPECT_FALSE(fs::exists(folder_ / "out.wav"));
    }
}

// Patches with no warnings: strict renders them with exit code 0 and nothing on the message
// stream. The sine has amplitude 0.5 and the tone is 0.25, so the summary must not report silence.
TEST_F(PatchChecks, ACleanPatchHasNoWarningAndRendersUnderStrict) {
    const std::string patches[] = {
        Patch("", "", "[\"osc\", \"out\"]", ""),
        Patch("", "", "[\"osc\", \"out\"]", "\nset = { \"osc.frequency\" = 220.0 }"),
        SamplePatch("tone16bit.wav"),
    };
    for (const std::string &text : patches) {
        SCOPED_TRACE(text);
        std::string path = Write(text);
        std::string summary;
        std::string messages;
        EXPECT_EQ(Render(path, true, summary, messages), 0) << messages;
        EXPECT_EQ(messages, "");
        EXPECT_EQ(summary.find("all silent"), std::string::npos) << summary;
    }
}

// A circuit that is started starts its members, circuits inside it too.
TEST_F(PatchChecks, AStartedCircuitStartsItsMembers) {
    std::string text = Patch("", "", "\"all\"", "");
    // The circuits go before [patch], with inner before all, because a circuit must be defined
    // before the circuit that holds it. The added lines shift later line numbers, which this test
    // never checks.
    text.insert(text.find("[patch]"), "[circuits.inner]\nunits = [\"osc\"]\n[circuits.all]\nunits = [\"inner\", \"out\"]\n");
    PatchDesc patch;
    PatchError error;
    // Read from text under a display name, with no file on disk.
    ASSERT_TRUE(ReadPatchText(text, "p.toml", patch, error)) << error.Text();
    // Each warning becomes a failure, so the test passes only when starting all counts as starting
    // osc, through inner, and out.
    for (const PatchError &warning : CheckPatch(patch)) ADD_FAILURE() << warning.Text();
}

TEST_F(PatchChecks, ASilentRenderSaysSo) {
    // Amplitude 0, set at time 0, keeps the only source silent for the whole render. Without
    // strict the render still succeeds, and the summary says all silent.
    std::string path = Write(Patch("", "", "[\"osc\", \"out\"]", "\nset = { \"osc.amplitude\" = 0.0 }"));
    std::string summary;
    std::string messages;
    ASSERT_EQ(Render(path, false, summary, messages), 0) << messages;
    EXPECT_NE(summary.find("all silent"), std::string::npos) << summary;
}

}  // namespace

namespace {

// With -o - the sound is standard output, so the notes of a converted sample
// go with the summary on standard error, never into the stream (nor lost
// with it once it is closed).
TEST_F(PatchChecks, NotesStayOutOfASoundOnStandardOutput) {
    Write(SamplePatch("tone22050.wav"));
    // The command runs in folder_, so p.toml and tone22050.wav are found by their relative names.
    // JACK_NO_START_SERVER=1 keeps the JACK client library from starting a server, SIVO_BINARY_DIR
    // comes from the build, and standard output and standard error go to separate files.
    std::string command = "cd '" + folder_.string() + "' && JACK_NO_START_SERVER=1 '" + SIVO_BINARY_DIR +
                          "/sivo' render p.toml -o - > stream.wav 2> err.txt";
    // std::system returns 0 only when the shell, and so the last command, exits with 0.
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream stream((folder_ / "stream.wav").string(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    // The note's word converted must not appear anywhere in the WAV bytes written to standard
    // output.
    EXPECT_EQ(bytes.find("converted"), std::string::npos);
    std::ifstream errors((folder_ / "err.txt").string());
    std::string messages((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
    EXPECT_NE(messages.find("p.toml:6:"), std::string::npos) << messages;
    // The summary carries the note too, under an indented line naming the data tone.
    EXPECT_NE(messages.find("\n  sample \"tone\""), std::string::npos) << "the summary lacks the note: " << messages;
}

}  // namespace

namespace {

// `play --strict` refuses a patch with a warning before it looks for a device.
TEST_F(PatchChecks, PlayUnderStrictRefusesBeforeAnyDevice) {
    Write(Patch("", "", "\"osc\"", ""));
    // timeout 60 bounds the run in case play waits for a device instead of refusing.
    std::string command = "cd '" + folder_.string() + "' && JACK_NO_START_SERVER=1 timeout 60 '" + SIVO_BINARY_DIR +
                          "/sivo' play --strict p.toml > out.txt 2> err.txt";
    int status = std::system(command.c_str());
    // WIFEXITED rules out a run ended by a signal, and the exit status must be 1, the strict
    // failure.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::ifstream errors((folder_ / "err.txt").string());
    std::string messages((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
    EXPECT_NE(messages.find("p.toml:7:"), std::string::npos) << messages;
    // The refusal reports nothing played on standard error.
    EXPECT_NE(messages.find("nothing played"), std::string::npos) << messages;
}

}  // namespace
