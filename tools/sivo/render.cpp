// Rendering runs the engine on this thread with Sivo_RenderTicks. The score
// is sent tick by tick just before its tick is rendered, so every event lands
// exactly on its tick and the engine's command queue never fills up. The
// file is written under a temporary name and renamed when complete, so a
// failed render leaves nothing behind.
#include "render.h"

#include <sivo/sivo.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <ostream>
#include <sstream>

#include "patch_builder.h"
#include "patch_file.h"
#include "quiet.h"

namespace sivo_tool {

namespace fs = std::filesystem;

SignalStats::SignalStats(int32_t channels) : peak_(static_cast<size_t>(channels)), sumOfSquares_(peak_.size()) {}

void SignalStats::Add(const float *frames, int64_t count) {
    size_t channels = peak_.size();
    for (int64_t i = 0; i < count; i++) {
        bool clipped = false;
        for (size_t c = 0; c < channels; c++) {
            double x = frames[static_cast<size_t>(i) * channels + c];
            double magnitude = std::fabs(x);
            peak_[c] = std::max(peak_[c], magnitude);
            sumOfSquares_[c] += x * x;
            clipped = clipped || magnitude > 1.0;
        }
        clipped_ += clipped ? 1 : 0;
    }
    frames_ += count;
}

double SignalStats::Rms(int32_t channel) const {
    return frames_ == 0 ? 0.0 : std::sqrt(sumOfSquares_[static_cast<size_t>(channel)] / static_cast<double>(frames_));
}

namespace {

// An engine started without a device, stopped and deleted on every path.
class DevicelessEngine {
  public:
    explicit DevicelessEngine(const EngineSettings &settings) : ctx_(Sivo_CreateContext()) {
        if (ctx_ == nullptr) {
            result_ = SIVO_ERR_NO_MEMORY;
            return;
        }
        QuietOutput quiet;
        result_ = Sivo_Initialize(ctx_);
        if (result_ >= 0) {
            result_ = Sivo_StartDevices(ctx_, SIVO_FLAG_NO_DEVICE, settings.frameRate, -1, settings.inputChannels, -1,
                                        settings.outputChannels);
        }
    }
    ~DevicelessEngine() {
        if (ctx_ != nullptr) {
            QuietOutput quiet;
            Sivo_StopEngine(ctx_);
            Sivo_DeleteContext(ctx_);
        }
    }
    DevicelessEngine(const DevicelessEngine &) = delete;
    DevicelessEngine &operator=(const DevicelessEngine &) = delete;
    SivoContext *Context() const { return ctx_; }
    int32_t Result() const { return result_; }

  private:
    SivoContext *ctx_;
    int32_t result_ = 0;
};

constexpr int32_t kTicksPerChunk = 256;

}  // namespace

bool RenderPatch(const PatchDesc &patch, std::optional<int64_t> frames, const FrameSink &sink,
                 const Progress &progress, PatchError &error) {
    DevicelessEngine engine(patch.engine);
    if (engine.Result() < 0) {
        error = PatchError{patch.engine.where, "cannot start the engine: " + EngineText(engine.Result())};
        return false;
    }
    SivoContext *ctx = engine.Context();
    BuiltPatch built;
    if (!BuildPatch(ctx, patch, built, error)) return false;

    int64_t totalFrames = frames.value_or(patch.DurationFrames());
    int64_t totalTicks = (totalFrames + kFramesPerTick - 1) / kFramesPerTick;
    int32_t channels = patch.engine.outputChannels;
    std::vector<float> output(static_cast<size_t>(kTicksPerChunk * kFramesPerTick * channels));
    std::vector<float> input(static_cast<size_t>(kTicksPerChunk * kFramesPerTick * std::max(1, patch.engine.inputChannels)));
    int32_t base = Sivo_GetTickCount(ctx);
    size_t nextEvent = 0;
    int64_t tick = 0;
    int64_t framesDone = 0;
    while (tick < totalTicks) {
        while (nextEvent < patch.score.size() && patch.score[nextEvent].tick <= tick) {
            if (!ScheduleEvent(ctx, patch, built, patch.score[nextEvent], base + static_cast<int32_t>(tick), error)) {
                return false;
            }
            nextEvent++;
        }
        int64_t until = std::min(totalTicks, tick + kTicksPerChunk);
        if (nextEvent < patch.score.size()) until = std::min<int64_t>(until, patch.score[nextEvent].tick);
        int32_t count = static_cast<int32_t>(until - tick);
        int32_t result = Sivo_RenderTicks(ctx, count, patch.engine.inputChannels > 0 ? input.data() : nullptr,
                                          output.data());
        if (result < 0) {
            error = PatchError{Location{patch.file, 0, 0}, "rendering failed: " + EngineText(result)};
            return false;
        }
        int64_t keep = std::min<int64_t>(count * kFramesPerTick, totalFrames - framesDone);
        if (!sink(output.data(), keep)) return false;
        framesDone += keep;
        tick = until;
        if (progress) progress(framesDone, totalFrames);
    }
    int32_t posted = Sivo_CheckEngineErrors(ctx);
    if (posted < 0) {
        error = PatchError{Location{patch.file, 0, 0}, "the engine reported an error: " + EngineText(posted)};
        return false;
    }
    return true;
}

namespace {

int FileFormat(SampleFormat format) {
    switch (format) {
    case SampleFormat::Pcm16: return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case SampleFormat::Pcm24: return SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    case SampleFormat::Float: break;
    }
    return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
}

// A sound file written under a temporary name beside its final one and
// renamed when complete. A path that names something other than a regular
// file (a device such as /dev/null) is written in place and never replaced.
class PendingSoundFile {
  public:
    PendingSoundFile(const std::string &path, const EngineSettings &settings, SampleFormat format) : path_(path) {
        std::error_code failure;
        fs::file_status status = fs::status(path_, failure);
        inPlace_ = fs::exists(status) && !fs::is_regular_file(status);
        temporary_ = inPlace_ ? path_ : path_ + ".partial-" + std::to_string(getpid());
        SF_INFO info{};
        info.samplerate = static_cast<int>(std::lround(settings.frameRate));
        info.channels = settings.outputChannels;
        info.format = FileFormat(format);
        file_ = sf_open(temporary_.c_str(), SFM_WRITE, &info);
        if (file_ == nullptr) {
            problem_ = sf_strerror(nullptr);
            return;
        }
        // No PEAK chunk: it carries a time stamp, and the same patch must give the same bytes.
        sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
        sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }
    ~PendingSoundFile() {
        if (file_ != nullptr) sf_close(file_);
        if (!committed_ && !inPlace_) std::remove(temporary_.c_str());
    }
    PendingSoundFile(const PendingSoundFile &) = delete;
    PendingSoundFile &operator=(const PendingSoundFile &) = delete;
    bool Ok() const { return file_ != nullptr && problem_.empty(); }
    const std::string &Problem() const { return problem_; }
    bool Write(const float *frames, int64_t count) {
        if (sf_writef_float(file_, frames, count) != count) {
            problem_ = sf_strerror(file_);
            return false;
        }
        return true;
    }
    bool Commit() {
        if (sf_write_sync(file_), sf_error(file_) != SF_ERR_NO_ERROR) {
            problem_ = sf_strerror(file_);
            return false;
        }
        int closed = sf_close(file_);
        file_ = nullptr;
        if (closed != 0) {
            problem_ = sf_error_number(closed);
            return false;
        }
        std::error_code failure;
        if (!inPlace_) fs::rename(temporary_, path_, failure);
        if (failure) {
            problem_ = failure.message();
            return false;
        }
        committed_ = true;
        return true;
    }

  private:
    std::string path_;
    std::string temporary_;
    bool inPlace_ = false;
    SNDFILE *file_ = nullptr;
    std::string problem_;
    bool committed_ = false;
};

std::string Decibels(double level) {
    if (level <= 0.0) return "-inf dBFS";
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << 20.0 * std::log10(level) << " dBFS";
    return text.str();
}

void DrawProgress(std::ostream &err, int64_t done, int64_t total) {
    constexpr int kWidth = 40;
    int filled = total == 0 ? kWidth : static_cast<int>(done * kWidth / total);
    err << "\r[" << std::string(static_cast<size_t>(filled), '#') << std::string(static_cast<size_t>(kWidth - filled), ' ')
        << "] " << std::setw(3) << (total == 0 ? 100 : done * 100 / total) << "%" << std::flush;
}

}  // namespace

int RenderCommand(const std::string &patchPath, const RenderOptions &options, std::ostream &out, std::ostream &err) {
    PatchDesc patch;
    PatchError error;
    if (!ReadPatchFile(patchPath, patch, error)) {
        err << error.Text() << "\n";
        return 1;
    }
    if (options.duration) patch.engine.duration = *options.duration;
    PendingSoundFile file(options.output, patch.engine, options.format);
    if (!file.Ok()) {
        err << "sivo: cannot write " << options.output << ": " << file.Problem() << "\n";
        return 1;
    }
    int64_t totalFrames = patch.DurationFrames();
    double seconds = static_cast<double>(totalFrames) / patch.engine.frameRate;
    bool showProgress = options.progress && seconds > 1.0 && isatty(STDERR_FILENO);
    SignalStats stats(patch.engine.outputChannels);
    auto sink = [&](const float *frames, int64_t count) {
        stats.Add(frames, count);
        return file.Write(frames, count);
    };
    Progress progress;
    int64_t shownPercent = -1;
    if (showProgress) {
        progress = [&](int64_t done, int64_t total) {
            int64_t percent = total == 0 ? 100 : done * 100 / total;
            if (percent != shownPercent) DrawProgress(err, done, total);
            shownPercent = percent;
        };
    }
    auto begin = std::chrono::steady_clock::now();
    bool rendered = RenderPatch(patch, totalFrames, sink, progress, error);
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (showProgress) err << "\n";
    if (!rendered) {
        err << (file.Problem().empty() ? error.Text() : "sivo: cannot write " + options.output + ": " + file.Problem())
            << "\n";
        return 1;
    }
    if (!file.Commit()) {
        err << "sivo: cannot write " << options.output << ": " << file.Problem() << "\n";
        return 1;
    }
    out << "wrote " << options.output << ": " << std::fixed << std::setprecision(3) << seconds << " s, "
        << totalFrames << " frames at " << std::setprecision(0) << patch.engine.frameRate << " Hz, "
        << patch.engine.outputChannels << (patch.engine.outputChannels == 1 ? " channel" : " channels") << "\n";
    for (int32_t c = 0; c < stats.Channels(); c++) {
        out << "  channel " << c << ": peak " << std::setprecision(4) << stats.Peak(c) << " (" << Decibels(stats.Peak(c))
            << "), RMS " << stats.Rms(c) << " (" << Decibels(stats.Rms(c)) << ")\n";
    }
    out << "  clipped frames: " << stats.ClippedFrames() << "\n";
    out << "  render speed: " << std::setprecision(1) << (elapsed > 0.0 ? seconds / elapsed : 0.0)
        << " x real time\n";
    return 0;
}

}  // namespace sivo_tool
