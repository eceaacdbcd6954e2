// The [data] section: samples (listed, empty or read from a sound file),
// envelopes and tables.
#include "patch_reader/sections.h"

#include <fcntl.h>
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

const char *KindOfFile(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// Opens a sound file to read. Only a regular file is taken: a FIFO or a
// device would make the read wait for a writer that may never come. The
// path is checked before it is opened, so nothing else is even opened, and
// the opened file again (opened without waiting), so a swap in between is
// caught too.
SNDFILE *OpenSoundFile(const std::string &path, SF_INFO &info, std::string &problem) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        problem = std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(status.st_mode)) {
        problem = std::string("it is ") + KindOfFile(status.st_mode) + ", not a regular file";
        return nullptr;
    }
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        problem = std::strerror(errno);
        return nullptr;
    }
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        problem = std::string("it is ") + KindOfFile(status.st_mode) + ", not a regular file";
        close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    SNDFILE *file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);  // closes fd, also on failure
    if (file == nullptr) problem = sf_strerror(nullptr);
    return file;
}

class DataReader : public SectionReader {
  public:
    using SectionReader::SectionReader;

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
            if (table.size() != 1) {
                Fail(item.where, "data " + Quoted(item.name) + " needs exactly one of sample, envelope or table");
            }
            if (const toml::node *sample = table.get("sample")) {
                ReadSample(*sample, item);
            } else if (const toml::node *envelope = table.get("envelope")) {
                ReadEnvelope(*envelope, item);
            } else {
                ReadTable(*table.get("table"), item);
            }
            patch_.data.push_back(item);
        }
        for (const DataDesc &item : patch_.data) data_[item.name] = &item;
    }

  private:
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
                if (value.is_integer()) {
                    item.sampleValues.push_back(static_cast<int16_t>(Integer(value, "a 16-bit sample value", -32768, 32767)));
                } else {
                    double x = Double(value, "a sample value");
                    if (x < -1.0 || x > 1.0) Fail(At(value), "expected a sample value from -1.0 to 1.0, or a 16-bit integer");
                    item.sampleValues.push_back(static_cast<int16_t>(std::clamp(std::lround(x * 32768.0), -32768L, 32767L)));
                }
            }
            if (list.size() == 0 || list.size() % static_cast<size_t>(item.channels) != 0) {
                Fail(At(*values), "expected a non-empty list of whole frames of " + std::to_string(item.channels) +
                                      " values each");
            }
            item.frames = static_cast<int64_t>(list.size()) / item.channels;
            if (frames != nullptr && Integer(*frames, "frames", 1, INT32_MAX) != item.frames) {
                Fail(At(*frames), "frames does not match the number of listed frames (" + std::to_string(item.frames) + ")");
            }
        } else if (frames != nullptr) {
            item.frames = Integer(*frames, "frames", 1, 1 << 28);
        } else {
            Fail(At(node), "expected a sample as a sound file name, { file = \"...\" }, { frames = N, channels = C } "
                           "or { values = [...] }");
        }
    }

    void ReadSoundFile(const toml::node &node, const std::string &name, DataDesc &item) {
        std::filesystem::path path(name);
        if (path.is_relative()) path = std::filesystem::path(fileName_).parent_path() / path;
        item.soundFile = path.string();
        SF_INFO info{};
        std::string problem;
        SNDFILE *file = OpenSoundFile(item.soundFile, info, problem);
        if (file == nullptr) Fail(At(node), "cannot read the sound file " + Quoted(item.soundFile) + ": " + problem);
        if (info.channels < 1 || info.channels > 2 || info.frames < 1 || info.frames > (1 << 28)) {
            sf_close(file);
            Fail(At(node), "the sound file " + Quoted(item.soundFile) + " has " + std::to_string(info.channels) +
                               " channels and " + std::to_string(info.frames) +
                               " frames; expected 1 or 2 channels and at least one frame");
        }
        // Read as floats in [-1, 1], whatever the file holds, and scale to 16
        // bits as listed values are: 16-bit files come back exactly.
        item.channels = info.channels;
        std::vector<float> values(static_cast<size_t>(info.frames * info.channels));
        sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
        sf_count_t got = sf_readf_float(file, values.data(), info.frames);
        sf_close(file);
        if (got != info.frames) Fail(At(node), "the sound file " + Quoted(item.soundFile) + " could not be read whole");
        item.sampleValues.reserve(values.size());
        for (float x : values) {
            double scaled = std::isfinite(x) ? std::round(static_cast<double>(x) * 32768.0) : 0.0;
            item.sampleValues.push_back(static_cast<int16_t>(std::clamp(scaled, -32768.0, 32767.0)));
        }
        item.frames = info.frames;
    }

    void ReadEnvelope(const toml::node &node, DataDesc &item) {
        item.kind = DataKind::Envelope;
        const toml::array &points = Array(node, "an envelope: [[duration, value], ...]");
        if (points.size() == 0) Fail(At(node), "an envelope needs at least one [duration, value] breakpoint");
        for (const toml::node &point : points) {
            if (!point.is_array() || point.as_array()->size() != 2) {
                Fail(At(point), "expected a breakpoint [duration, value]");
            }
            double duration = Double(*point.as_array()->get(0), "a duration");
            if (duration < 0.0) Fail(At(*point.as_array()->get(0)), "expected a duration of 0 seconds or more");
            item.envelopeValues.push_back(duration);
            item.envelopeValues.push_back(Double(*point.as_array()->get(1), "a value"));
        }
        item.frames = static_cast<int64_t>(points.size());
    }

    void ReadTable(const toml::node &node, DataDesc &item) {
        item.kind = DataKind::Table;
        const toml::array &values = Array(node, "a table: [value, ...]");
        if (values.size() == 0) Fail(At(node), "a table needs at least one value");
        for (const toml::node &value : values) item.tableValues.push_back(Double(value, "a table value"));
        item.frames = static_cast<int64_t>(values.size());
    }
};

}  // namespace

void ReadDataSection(ReadState &state, const toml::table &data) { DataReader(state).ReadData(data); }

}  // namespace sivo_tool::patch_reader
