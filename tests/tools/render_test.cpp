// Rendering to a sound file: the container is chosen from the size of the
// data, so that a header never holds a size that has wrapped.
#include "patch_file.h"
#include "render.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

using namespace sivo_tool;

namespace {

namespace fs = std::filesystem;

// A plain WAV holds sizes in 32 bits; past that the data goes into RF64.
TEST(Render, ContainerFollowsTheSizeOfTheData) {
    const int64_t limit = kWavDataLimit;
    struct Case {
        const char *what;
        int64_t frames;
        int32_t channels;
        SampleFormat format;
        Container container;
    };
    const Case cases[] = {
        {"a second", 44100, 2, SampleFormat::Float, Container::Wav},
        {"12 000 s of float stereo (3.9 GiB)", 12000LL * 44100, 2, SampleFormat::Float, Container::Wav},
        {"12 300 s of float stereo (4.04 GiB)", 12300LL * 44100, 2, SampleFormat::Float, Container::Rf64},
        {"12 300 s of 16-bit stereo", 12300LL * 44100, 2, SampleFormat::Pcm16, Container::Wav},
        {"a day of 24-bit mono at 48 kHz", 86400LL * 48000, 1, SampleFormat::Pcm24, Container::Rf64},
        {"a day of 64 float channels at 768 kHz", 86400LL * 768000, 64, SampleFormat::Float, Container::Rf64},
        {"float mono up to the limit", limit / 4, 1, SampleFormat::Float, Container::Wav},
        {"float mono one frame past it", limit / 4 + 1, 1, SampleFormat::Float, Container::Rf64},
        {"24-bit stereo up to the limit", limit / 6, 2, SampleFormat::Pcm24, Container::Wav},
        {"24-bit stereo one frame past it", limit / 6 + 1, 2, SampleFormat::Pcm24, Container::Rf64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ChooseContainer(c.frames, c.channels, c.format), c.container);
    }
    // The limit leaves room for the header's own chunks below 4 GiB.
    EXPECT_LE(limit + 1024, 0xFFFFFFFFLL);
}

struct Written {
    int exitCode = -1;
    std::string summary;
    SF_INFO info{};
    std::vector<float> frames;
    std::string bytes;
};

// Renders a quarter-second stereo patch with the given limit and reads the
// file back through libsndfile.
Written RenderWithLimit(const fs::path &folder, int64_t wavDataLimit, const std::string &name = "out.wav") {
    std::ofstream(folder / "p.toml") << "[engine]\nduration = 0.25\n"
                                        "[units.osc]\ntype = \"SineOscillator\"\nports = { amplitude = 0.5 }\n"
                                        "[units.out]\ntype = \"LineOut\"\n"
                                        "[patch]\nconnections = [\"osc.output -> out.input[1]\"]\n"
                                        "[[score]]\ntime = 0\nstart = [\"osc\", \"out\"]\n";
    RenderOptions options;
    options.output = (folder / name).string();
    options.progress = false;
    options.wavDataLimit = wavDataLimit;
    std::ostringstream out;
    std::ostringstream err;
    Written written;
    written.exitCode = RenderCommand((folder / "p.toml").string(), options, out, err);
    written.summary = out.str() + err.str();
    std::ifstream bytes(options.output, std::ios::binary);
    written.bytes.assign(std::istreambuf_iterator<char>(bytes), {});
    SNDFILE *file = sf_open(options.output.c_str(), SFM_READ, &written.info);
    if (file == nullptr) return written;
    written.frames.resize(static_cast<size_t>(written.info.frames * written.info.channels));
    sf_readf_float(file, written.frames.data(), written.info.frames);
    sf_close(file);
    return written;
}

// With the limit lowered, a small render goes through the RF64 path: the
// summary says so, and libsndfile reads back every frame, equal to those of
// the plain WAV. The same patch gives the same bytes.
TEST(Render, Rf64FileReadsBackWhole) {
    fs::path folder = fs::temp_directory_path() / ("sivo-render-" + std::to_string(getpid()));
    fs::create_directories(folder);
    Written wav = RenderWithLimit(folder, kWavDataLimit);
    Written rf64 = RenderWithLimit(folder, 1000);
    Written again = RenderWithLimit(folder, 1000);
    fs::remove_all(folder);

    ASSERT_EQ(wav.exitCode, 0) << wav.summary;
    EXPECT_EQ(wav.info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
    EXPECT_EQ(wav.summary.find("RF64"), std::string::npos) << wav.summary;

    ASSERT_EQ(rf64.exitCode, 0) << rf64.summary;
    EXPECT_EQ(rf64.info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
    EXPECT_EQ(rf64.info.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
    EXPECT_EQ(rf64.info.frames, 11025);
    EXPECT_EQ(rf64.info.channels, 2);
    EXPECT_NE(rf64.summary.find("wrote "), std::string::npos) << rf64.summary;
    EXPECT_NE(rf64.summary.find("11025 frames at 44100 Hz, 2 channels"), std::string::npos) << rf64.summary;
    EXPECT_NE(rf64.summary.find("container: RF64"), std::string::npos) << rf64.summary;
    EXPECT_EQ(rf64.frames, wav.frames);
    EXPECT_EQ(again.bytes, rf64.bytes);
    EXPECT_GT(rf64.frames[2 * 100 + 1], 0.0f);  // the sine is on the second channel
}

// Containers whose headers hold 32-bit sizes have no RF64 of their own: past
// the limit the render is refused before anything is written, and the
// message names the containers that would do. Those with 64-bit sizes go on.
TEST(Render, ContainersWithoutLargeSizesAreRefusedPastTheLimit) {
    fs::path folder = fs::temp_directory_path() / ("sivo-render-large-" + std::to_string(getpid()));
    fs::create_directories(folder);
    struct Case {
        const char *name;
        int exitCode;
    };
    const Case cases[] = {{"out.aiff", 2}, {"out.au", 2}, {"out.w64", 0}, {"out.caf", 0}, {"out.flac", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Written written = RenderWithLimit(folder, 1000, c.name);
        EXPECT_EQ(written.exitCode, c.exitCode) << written.summary;
        if (c.exitCode == 2) {
            EXPECT_NE(written.summary.find("past 4 GiB; name the output .wav (RF64), .w64 or .caf"), std::string::npos)
                << written.summary;
            EXPECT_FALSE(fs::exists(folder / c.name));
        } else {
            EXPECT_EQ(written.info.frames, 11025);
        }
    }
    fs::remove_all(folder);
}

// The frequency of a tone from its rising zero crossings between two frames,
// each crossing placed between its frames by linear interpolation.
double ZeroCrossingFrequency(const std::vector<float> &mono, size_t from, size_t to, double frameRate) {
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    for (size_t i = from + 1; i < to; i++) {
        if (mono[i - 1] < 0.0f && mono[i] >= 0.0f) {
            double at = static_cast<double>(i - 1) + mono[i - 1] / (mono[i - 1] - mono[i]);
            if (first < 0.0) first = at;
            last = at;
            crossings++;
        }
    }
    return crossings < 2 ? 0.0 : (crossings - 1) * frameRate / (last - first);
}

// A 1000 Hz tone in a sound file, half a second long, is played at rate 1 by
// SampleRead16F1 in a 44.1 kHz engine: it sounds at 1000 Hz whatever the
// file's rate, as the file is converted to the engine's rate when loaded, and
// the summary says so. A file at the engine's rate is taken value for value,
// and a file of more than 16 bits gets a note that it was reduced.
TEST(Render, SampleFilesKeepTheirPitch) {
    struct Case {
        int rate;
        int format;
        int64_t frames;        /* after loading */
        const char *converted; /* in the summary, or nullptr */
        const char *reduced;
    };
    const Case cases[] = {
        {48000, SF_FORMAT_PCM_16, 22050, "converted from 48000 Hz to the engine's 44100 Hz (24000 frames to 22050)",
         nullptr},
        {44100, SF_FORMAT_PCM_16, 22050, nullptr, nullptr},
        {22050, SF_FORMAT_PCM_24, 22050, "converted from 22050 Hz to the engine's 44100 Hz (11025 frames to 22050)",
         "holds 24-bit values, reduced to the engine's 16 bits"},
        {96000, SF_FORMAT_FLOAT, 22050, "converted from 96000 Hz", "holds 32-bit values"},
    };
    fs::path folder = fs::temp_directory_path() / ("sivo-render-rates-" + std::to_string(getpid()));
    fs::create_directories(folder);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz");
        SF_INFO info{};
        info.samplerate = c.rate;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | c.format;
        std::vector<short> tone(static_cast<size_t>(c.rate / 2));
        for (size_t i = 0; i < tone.size(); i++) {
            tone[i] = static_cast<short>(std::lround(16384.0 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / c.rate)));
        }
        SNDFILE *file = sf_open((folder / "tone.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr);
        if (c.format == SF_FORMAT_FLOAT) {
            std::vector<float> values(tone.begin(), tone.end());
            for (float &x : values) x /= 32768.0f;
            sf_writef_float(file, values.data(), static_cast<sf_count_t>(values.size()));
        } else {
            sf_writef_short(file, tone.data(), static_cast<sf_count_t>(tone.size()));
        }
        sf_close(file);
        std::ofstream(folder / "p.toml") << "[engine]\nframe_rate = 44100\noutput_channels = 1\nduration = 0.6\n"
                                            "[data.tone]\nsample = \"tone.wav\"\n"
                                            "[units.player]\ntype = \"SampleRead16F1\"\n"
                                            "[units.out]\ntype = \"ChannelOut\"\n"
                                            "[patch]\nconnections = [\"player.output -> out.input\"]\n"
                                            "[[score]]\ntime = 0\nqueue = { port = \"player.queue\", data = \"tone\" }\n"
                                            "start = [\"player\", \"out\"]\n";

        PatchDesc patch;
        PatchError error;
        ASSERT_TRUE(ReadPatchFile((folder / "p.toml").string(), patch, error)) << error.Text();
        ASSERT_EQ(patch.data.size(), 1u);
        EXPECT_EQ(patch.data[0].frames, c.frames);
        EXPECT_EQ(patch.data[0].sampleValues.size(), static_cast<size_t>(c.frames));
        if (c.rate == 44100 && c.format == SF_FORMAT_PCM_16) {
            EXPECT_EQ(patch.data[0].sampleValues, std::vector<int16_t>(tone.begin(), tone.end()));
            EXPECT_TRUE(patch.loadNotes.empty());
        }

        RenderOptions options;
        options.output = (folder / "out.wav").string();
        options.progress = false;
        std::ostringstream out;
        std::ostringstream err;
        ASSERT_EQ(RenderCommand((folder / "p.toml").string(), options, out, err), 0) << err.str();
        std::string summary = out.str();
        EXPECT_EQ(summary.rfind("wrote ", 0), 0u) << summary;
        EXPECT_EQ(c.converted != nullptr, summary.find(c.converted ? c.converted : "converted") != std::string::npos)
            << summary;
        EXPECT_EQ(c.reduced != nullptr, summary.find(c.reduced ? c.reduced : "reduced") != std::string::npos) << summary;

        SF_INFO readInfo{};
        file = sf_open(options.output.c_str(), SFM_READ, &readInfo);
        ASSERT_NE(file, nullptr);
        std::vector<float> played(static_cast<size_t>(readInfo.frames));
        sf_readf_float(file, played.data(), readInfo.frames);
        sf_close(file);
        // The whole half second sounds at 1000 Hz and at its level, then stops.
        double frequency = ZeroCrossingFrequency(played, 500, 21500, 44100.0);
        EXPECT_NEAR(frequency, 1000.0, 0.01) << "measured " << frequency << " Hz";
        RecordProperty("measured_hz_" + std::to_string(c.rate), std::to_string(frequency));
        float peak = 0.0f;
        for (size_t i = 500; i < 21500; i++) peak = std::max(peak, std::fabs(played[i]));
        EXPECT_NEAR(peak, 0.5f, 0.01f);
        for (size_t i = 22100; i < played.size(); i++) ASSERT_LT(std::fabs(played[i]), 1e-3f) << "frame " << i;
    }
    fs::remove_all(folder);
}

}  // namespace
