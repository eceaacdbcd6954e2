// The [data] section: samples (listed, empty or read from a sound file),
// envelopes and tables.
#include "patch_reader/sections.h"

#include "regular_file.h"

#include <fcntl.h>
#include <samplerate.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace sivo_tool::patch_reader {

namespace {

// Opens a sound file to read; only a regular file is taken.
SNDFILE *OpenSoundFile(const std::string &path, SF_INFO &info, std::string &problem) {
    // OpenRegularFile returns a negative descriptor and fills `problem` when the path cannot be
    // opened as a regular file.
    struct stat status {};
    int fd = OpenRegularFile(path, status, problem);
    if (fd < 0) return nullptr;
    SNDFILE *file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);  // closes fd, also on failure
    // With no handle to ask, sf_strerror reports the error left by the failed open.
    if (file == nullptr) problem = sf_strerror(nullptr);
    return file;
}

class DataReader : public SectionReader {
  public:
    using SectionReader::SectionReader;

    // Each entry becomes one DataDesc, in file order, holding exactly one of the three kinds.
    void ReadData(const toml::table &data) {
        for (auto [keyPointer, nodePointer] : Ordered(data)) {
            const toml::key &key = *keyPointer;
            const toml::node &node = *nodePointer;
            DataDesc item;
            item.name = std::string(key.str());
            item.where = At(key);
            CheckName(item.name, item.where);
            const toml::table &table = Table(node, "[data." + item.name + "]");
            CheckKeys(table, "[data." + item.name + "]", {"sample", "envelope", "table"});
            // CheckKeys has already refused every other key, so a size of 1 means exactly one of
            // sample, envelope or table; an empty table fails here too.
            if (table.size() != 1) {
                Fail(item.where, "data " + Quoted(item.name) + " needs exactly one of sample, envelope or table");
            }
            if (const toml::node *sample = table.get("sample")) {
                ReadSample(*sample, item);
            } else if (const toml::node *envelope = table.get("envelope")) {
                ReadEnvelope(*envelope, item);
            } else {
                // The table holds one allowed key that is neither sample nor envelope, so table is
                // the key present.
                ReadTable(*table.get("table"), item);
            }
            patch_.data.push_back(item);
        }
        // Pointers into patch_.data are taken only after every push_back, since growing the vector
        // may move its elements; each name then maps to its stored entry.
        for (const DataDesc &item : patch_.data) data_[item.name] = &item;
    }

  private:
    // A sample is a file name, { file }, a list of values, or only a frame count.
    void ReadSample(const toml::node &node, DataDesc &item) {
        item.kind = DataKind::Sample;
        if (node.is_string()) {
            ReadSoundFile(node, node.as_string()->get(), item);
            return;
        }
        const toml::table &table = Table(node, "sample");
        CheckKeys(table, "sample", {"file", "frames", "channels", "values"});
        if (const toml::node *file = table.get("file")) {
            if (table.size() != 1) Fail(At(node), "a sample read from a file takes no other keys");
            ReadSoundFile(*file, String(*file, "file"), item);
            return;
        }
        if (const toml::node *channels = table.get("channels")) {
            item.channels = static_cast<int32_t>(Integer(*channels, "channels", 1, 2));
        }
        const toml::node *frames = table.get("frames");
        const toml::node *values = table.get("values");
        if (values != nullptr) {
            const toml::array &list = Array(*values, "values");
            for (const toml::node &value : list) {
                // Integers are taken as raw 16-bit values. Numbers from -1 to 1 are scaled by
                // 32768, rounded and clamped: 0.5 gives 16384, -1.0 gives -32768, and 1.0 gives
                // 32768, which is clamped to 32767.
                if (value.is_integer()) {
                    item.sampleValues.push_back(static_cast<int16_t>(Integer(value, "a 16-bit sample value", -32768, 32767)));
                } else {
                    double x = Double(value, "a sample value");
                    if (x < -1.0 || x > 1.0) Fail(At(value), "expected a sample value from -1.0 to 1.0, or a 16-bit integer");
                    item.sampleValues.push_back(static_cast<int16_t>(std::clamp(std::lround(x * 32768.0), -32768L, 32767L)));
                }
            }
            // Checked after every value is read: five values with two channels fail, since 5 % 2
            // is 1.
            if (list.size() == 0 || list.size() % static_cast<size_t>(item.channels) != 0) {
                Fail(At(*values), "expected a non-empty list of whole frames of " + std::to_string(item.channels) +
                                      " values each");
            }
            // Frames are values over channels: six values in two channels give three frames.
            item.frames = static_cast<int64_t>(list.size()) / item.channels;
            // A frames key next to values is only a cross-check against the counted frames.
            if (frames != nullptr && Integer(*frames, "frames", 1, INT32_MAX) != item.frames) {
                Fail(At(*frames), "frames does not match the number of listed frames (" + std::to_string(item.frames) + ")");
            }
        } else if (frames != nullptr) {
            // Without values the sample has only a length of 1 to 2^28 frames, and sampleValues
            // stays empty.
            item.frames = Integer(*frames, "frames", 1, 1 << 28);
        } else {
            Fail(At(node), "expected a sample as a sound file name, { file = \"...\" }, { frames = N, channels = C } "
                           "or { values = [...] }");
        }
    }

    void ReadSoundFile(const toml::node &node, const std::string &name, DataDesc &item) {
        std::filesystem::path path(name);
        // A relative name is resolved against the patch file's folder, not the working directory:
        // "kick.wav" in "songs/a.toml" becomes "songs/kick.wav"; an absolute path is kept as
        // written.
        if (path.is_relative()) path = std::filesystem::path(fileName_).parent_path() / path;
        item.soundFile = path.string();
        SF_INFO info{};
        std::string problem;
        SNDFILE *file = OpenSoundFile(item.soundFile, info, problem);
        if (file == nullptr) Fail(At(node), "cannot read the sound file " + Quoted(item.soundFile) + ": " + problem);
        if (info.channels < 1 || info.channels > 2 || info.frames < 1 || info.frames > (1 << 28)) {
            // The file is closed before Fail, because Fail throws and would otherwise leave it
            // open.
            sf_close(file);
            Fail(At(node), "the sound file " + Quoted(item.soundFile) + " has " + std::to_string(info.channels) +
                               " channels and " + std::to_string(info.frames) +
                               " frames; expected 1 or 2 channels and at least one frame");
        }
        // Read as floats in [-1, 1], whatever the file holds, and scale to 16
        // bits as listed values are: 16-bit files at the engine's rate come
        // back exactly.
        item.channels = info.channels;
        // The buffer holds interleaved values, frames times channels, matching sf_readf_float,
        // which counts frames.
        std::vector<float> values(static_cast<size_t>(info.frames * info.channels));
        // With normalisation on, integer files are read with full scale mapped to [-1, 1].
        sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
        sf_count_t got = sf_readf_float(file, values.data(), info.frames);
        sf_close(file);
        // A file that yields fewer frames than its header states is refused rather than padded.
        if (got != info.frames) Fail(At(node), "the sound file " + Quoted(item.soundFile) + " could not be read whole");
        int64_t frames = info.frames;
        // Any rate other than the engine's is converted, which changes the frame count, and a load
        // note records both counts.
        if (static_cast<double>(info.samplerate) != patch_.engine.frameRate) {
            values = ConvertRate(node, item.soundFile, values, info, frames);
            patch_.loadNotes.push_back({"sample " + Quoted(item.name) + ": " + Quoted(item.soundFile) + " converted from " +
                                       std::to_string(info.samplerate) + " Hz to the engine's " +
                                       Number(patch_.engine.frameRate) + " Hz (" + std::to_string(info.frames) +
                                       " frames to " + std::to_string(frames) + ")", At(node)});
        }
        // Deeper files are only noted; the values were already read as floats and are reduced by
        // the scaling below.
        if (int bits = BitsPerValue(info.format); bits > 16) {
            patch_.loadNotes.push_back({"sample " + Quoted(item.name) + ": " + Quoted(item.soundFile) + " holds " +
                                       std::to_string(bits) + "-bit values, reduced to the engine's 16 bits", At(node)});
        }
        item.sampleValues.reserve(values.size());
        for (float x : values) {
            // Non-finite floats become 0; the rest use the same scaling and clamping as listed
            // values.
            double scaled = std::isfinite(x) ? std::round(static_cast<double>(x) * 32768.0) : 0.0;
            item.sampleValues.push_back(static_cast<int16_t>(std::clamp(scaled, -32768.0, 32767.0)));
        }
        // `frames` is the converted count when the rate changed, and the file's own count
        // otherwise.
        item.frames = frames;
    }

    // The bits of one value as the file stores it; 0 for the formats that
    // hold 16 bits or fewer (8- and 16-bit integers, A-law, mu-law, ADPCM).
    static int BitsPerValue(int format) {
        // The submask keeps only the encoding bits of the format, dropping the container type.
        switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_24: return 24;
        case SF_FORMAT_PCM_32: return 32;
        case SF_FORMAT_FLOAT: return 32;
        case SF_FORMAT_DOUBLE: return 64;
        default: return 0;
        }
    }

    // Converts interleaved frames from the file's rate to the engine's with
    // libsamplerate's best sinc converter, so that a sample played at rate 1
    // keeps the pitch it was recorded at. The result holds the file's length
    // in seconds: its frames times the ratio of the rates, rounded.
    std::vector<float> ConvertRate(const toml::node &node, const std::string &path, std::vector<float> &values,
                                   const SF_INFO &info, int64_t &frames) {
        // The ratio is the engine's rate over the file's: a 44100 Hz file of 44100 frames with a
        // 48000 Hz engine gives a ratio of about 1.088 and 48000 frames.
        double ratio = patch_.engine.frameRate / static_cast<double>(info.samplerate);
        double wanted = std::round(static_cast<double>(info.frames) * ratio);
        // The rate, the ratio and the converted length (1 to 2^28 frames) are all checked before
        // any converter is made.
        if (info.samplerate <= 0 || !src_is_valid_ratio(ratio) || wanted < 1.0 || wanted > static_cast<double>(1 << 28)) {
            Fail(At(node), "the sound file " + Quoted(path) + " at " + std::to_string(info.samplerate) +
                               " Hz cannot be converted to the engine's " + Number(patch_.engine.frameRate) +
                               " Hz: the ratio or the converted length is out of range");
        }
        int problem = 0;
        SRC_STATE *state = src_new(SRC_SINC_BEST_QUALITY, info.channels, &problem);
        if (state == nullptr) Fail(At(node), std::string("cannot convert the sound file's rate: ") + src_strerror(problem));
        auto outFrames = static_cast<int64_t>(wanted);
        // The output is zero-filled, so any frames the converter never produces stay silent.
        std::vector<float> out(static_cast<size_t>(outFrames * info.channels), 0.0f);
        SRC_DATA data{};
        data.data_in = values.data();
        data.input_frames = static_cast<long>(info.frames);
        data.src_ratio = ratio;
        // The whole input is given at once and marked as the end, so the converter drains its
        // filter into the remaining output.
        data.end_of_input = 1;
        int64_t done = 0;
        // With the whole input given at once, the converter hands back its
        // output in pieces until it has drained its filter.
        while (done < outFrames) {
            // Output is written after the frames already produced, and the input pointer moves
            // past what the converter used.
            data.data_out = out.data() + done * info.channels;
            data.output_frames = static_cast<long>(outFrames - done);
            problem = src_process(state, &data);
            if (problem != 0) break;
            done += data.output_frames_gen;
            data.data_in += data.input_frames_used * info.channels;
            data.input_frames -= data.input_frames_used;
            // A pass that produces nothing ends the loop, even if fewer than outFrames were made.
            if (data.output_frames_gen == 0) break;
        }
        // The state is freed before the possible Fail, since Fail throws.
        src_delete(state);
        if (problem != 0) Fail(At(node), std::string("cannot convert the sound file's rate: ") + src_strerror(problem));
        // The input buffer's memory is released, because the caller replaces `values` with the
        // result.
        values.clear();
        values.shrink_to_fit();
        frames = outFrames;
        return out;
    }

    // Breakpoints are stored flat as duration, value pairs: [[0.1, 1.0], [0.5, 0]] becomes {0.1,
    // 1.0, 0.5, 0}, and frames counts breakpoints, here 2.
    void ReadEnvelope(const toml::node &node, DataDesc &item) {
        item.kind = DataKind::Envelope;
        const toml::array &points = Array(node, "an envelope: [[duration, value], ...]");
        if (points.size() == 0) Fail(At(node), "an envelope needs at least one [duration, value] breakpoint");
        for (const toml::node &point : points) {
            if (!point.is_array() || point.as_array()->size() != 2) {
                Fail(At(point), "expected a breakpoint [duration, value]");
            }
            double duration = Double(*point.as_array()->get(0), "a duration");
            // A duration of 0 is allowed; only negative durations are refused.
            if (duration < 0.0) Fail(At(*point.as_array()->get(0)), "expected a duration of 0 seconds or more");
            item.envelopeValues.push_back(duration);
            // A breakpoint value may be any finite number.
            item.envelopeValues.push_back(Double(*point.as_array()->get(1), "a value"));
        }
        item.frames = static_cast<int64_t>(points.size());
    }

    void ReadTable(const toml::node &node, DataDesc &item) {
        item.kind = DataKind::Table;
        const toml::array &values = Array(node, "a table: [value, ...]");
        if (values.size() == 0) Fail(At(node), "a table needs at least one value");
        // Table values may be any finite numbers, and frames counts the values.
        for (const toml::node &value : values) item.tableValues.push_back(Double(value, "a table value"));
        item.frames = static_cast<int64_t>(values.size());
    }
};

}  // namespace

// Builds a reader over the shared state, so later sections can look up the data defined here
// through data_.
void ReadDataSection(ReadState &state, const toml::table &data) { DataReader(state).ReadData(data); }

}  // namespace sivo_tool::patch_reader
