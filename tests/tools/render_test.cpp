// Rendering to a sound file: the container is chosen from the size of the
// data, so that a header never holds a size that has wrapped.
#include "render.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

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

}  // namespace
