// Rendering runs the engine on this thread with Sivo_RenderTicks. The score
// is sent tick by tick just before its tick is rendered, so every event lands
// exactly on its tick and the engine's command queue never fills up. The
// file is written under a temporary name and renamed when complete, so a
// failed or interrupted render leaves nothing behind.
#include "render.h"

#include <sivo/sivo.h>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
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

int BytesPerSample(SampleFormat format) {
    switch (format) {
    case SampleFormat::Pcm16: return 2;
    case SampleFormat::Pcm24: return 3;
    case SampleFormat::Float: break;
    }
    return 4;
}

}  // namespace

Container ChooseContainer(int64_t frames, int32_t channels, SampleFormat format, int64_t wavDataLimit) {
    int64_t bytesPerFrame = std::max<int64_t>(1, channels) * BytesPerSample(format);
    return frames > wavDataLimit / bytesPerFrame ? Container::Rf64 : Container::Wav;
}

namespace {

int FileFormat(Container container, SampleFormat format) {
    int type = container == Container::Rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV;
    switch (format) {
    case SampleFormat::Pcm16: return type | SF_FORMAT_PCM_16;
    case SampleFormat::Pcm24: return type | SF_FORMAT_PCM_24;
    case SampleFormat::Float: break;
    }
    return type | SF_FORMAT_FLOAT;
}

// The unfinished file that an interrupting signal removes. The path is
// written before the flag is set and the flag cleared before the path
// changes, so the handler reads a whole path; it may run on any thread.
char gTemporaryPath[PATH_MAX];
std::atomic<bool> gTemporaryExists{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler reads the flag");

void RemoveTemporaryAndStop(int signal) {
    if (gTemporaryExists.load(std::memory_order_acquire)) unlink(gTemporaryPath);
    // Installed with SA_RESETHAND: once the handler returns, the signal's
    // default action ends the program with the status it would have had.
    raise(signal);
}

// While it lives, SIGINT, SIGTERM and SIGHUP remove the unfinished file
// before they end the program. A signal the program was started to ignore
// (under nohup, in a background job) stays ignored.
class TemporaryRemovedOnSignals {
  public:
    TemporaryRemovedOnSignals() {
        struct sigaction action {};
        action.sa_handler = RemoveTemporaryAndStop;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        for (int signal : kSignals) sigaddset(&action.sa_mask, signal);
        for (size_t i = 0; i < kSignals.size(); i++) {
            sigaction(kSignals[i], nullptr, &previous_[i]);
            if (previous_[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &action, nullptr);
        }
    }
    ~TemporaryRemovedOnSignals() {
        for (size_t i = 0; i < kSignals.size(); i++) sigaction(kSignals[i], &previous_[i], nullptr);
    }
    TemporaryRemovedOnSignals(const TemporaryRemovedOnSignals &) = delete;
    TemporaryRemovedOnSignals &operator=(const TemporaryRemovedOnSignals &) = delete;

  private:
    static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
    std::array<struct sigaction, 3> previous_{};
};

// The file a path finally names, through any symbolic links, so that a link
// is written through rather than replaced. Empty after too many links.
std::string FinalTarget(const std::string &path) {
    fs::path here(path);
    for (int links = 0; links < 40; links++) {
        std::error_code failure;
        if (!fs::is_symlink(fs::symlink_status(here, failure))) return here.string();
        fs::path next = fs::read_symlink(here, failure);
        if (failure) return here.string();
        here = next.is_absolute() ? next : here.parent_path() / next;
    }
    return std::string();
}

// Why the output must not be written: it is the patch file or a sound file
// the patch reads, the same file however it is reached (a link, another
// name). Empty when it may be written.
std::string OutputConflict(const std::string &output, const std::string &patchPath, const PatchDesc &patch) {
    struct stat target {};
    if (stat(output.c_str(), &target) != 0) return std::string();
    auto same = [&target](const std::string &path) {
        struct stat other {};
        return stat(path.c_str(), &other) == 0 && other.st_dev == target.st_dev && other.st_ino == target.st_ino;
    };
    if (same(patchPath)) return "it is the patch file being rendered";
    for (const DataDesc &item : patch.data) {
        if (!item.soundFile.empty() && same(item.soundFile)) {
            return "it is the sound file of data \"" + item.name + "\", which the patch reads";
        }
    }
    return std::string();
}

// A sound file written under a temporary name beside the file it replaces
// and renamed when complete. A path that names something other than a
// regular file (a device such as /dev/null) is written in place and never
// replaced.
class PendingSoundFile {
  public:
    PendingSoundFile(const std::string &path, const EngineSettings &settings, int format) {
        SF_INFO info{};
        info.samplerate = static_cast<int>(std::lround(settings.frameRate));
        info.channels = settings.outputChannels;
        info.format = format;
        target_ = FinalTarget(path);
        if (target_.empty()) {
            problem_ = std::strerror(ELOOP);
            return;
        }
        struct stat existing {};
        bool exists = stat(target_.c_str(), &existing) == 0;
        if (exists && !S_ISREG(existing.st_mode)) {
            inPlace_ = true;
            file_ = sf_open(target_.c_str(), SFM_WRITE, &info);
            if (file_ == nullptr) problem_ = sf_strerror(nullptr);
        } else {
            temporary_ = target_ + ".partial-" + std::to_string(getpid());
            if (temporary_.size() >= sizeof gTemporaryPath) {
                problem_ = std::strerror(ENAMETOOLONG);
                return;
            }
            std::memcpy(gTemporaryPath, temporary_.c_str(), temporary_.size() + 1);
            // A file of that name that is not ours is left alone.
            int fd = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) {
                problem_ = std::strerror(errno);
                return;
            }
            created_ = true;
            gTemporaryExists.store(true, std::memory_order_release);
            // The file that is replaced keeps its permissions.
            if (exists) fchmod(fd, existing.st_mode & 0777);
            file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
            if (file_ == nullptr) problem_ = sf_strerror(nullptr);
        }
        if (file_ == nullptr) return;
        // No PEAK chunk: it carries a time stamp, and the same patch must give the same bytes.
        sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
        sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }
    ~PendingSoundFile() {
        if (file_ != nullptr) sf_close(file_);
        if (created_ && !committed_) unlink(temporary_.c_str());
        if (created_) gTemporaryExists.store(false, std::memory_order_release);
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
        if (!inPlace_ && rename(temporary_.c_str(), target_.c_str()) != 0) {
            problem_ = std::strerror(errno);
            return false;
        }
        committed_ = true;
        return true;
    }

  private:
    std::string target_;     /* the file written or replaced */
    std::string temporary_;
    bool inPlace_ = false;
    bool created_ = false;   /* the temporary exists and is ours */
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
    std::string conflict = OutputConflict(options.output, patchPath, patch);
    if (!conflict.empty()) {
        err << "sivo: cannot write " << options.output << ": " << conflict << "\n";
        return 1;
    }
    int64_t totalFrames = patch.DurationFrames();
    Container container = ChooseContainer(totalFrames, patch.engine.outputChannels, options.format, options.wavDataLimit);
    TemporaryRemovedOnSignals removedOnSignals;
    PendingSoundFile file(options.output, patch.engine, FileFormat(container, options.format));
    if (!file.Ok()) {
        err << "sivo: cannot write " << options.output << ": " << file.Problem() << "\n";
        return 1;
    }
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
    for (const std::string &note : patch.loadNotes) out << "  " << note << "\n";
    for (int32_t c = 0; c < stats.Channels(); c++) {
        out << "  channel " << c << ": peak " << std::setprecision(4) << stats.Peak(c) << " (" << Decibels(stats.Peak(c))
            << "), RMS " << stats.Rms(c) << " (" << Decibels(stats.Rms(c)) << ")\n";
    }
    if (container == Container::Rf64) {
        out << "  container: RF64, a WAV with 64-bit sizes, as the data passes the 4 GiB a WAV can describe\n";
    }
    out << "  clipped frames: " << stats.ClippedFrames() << "\n";
    out << "  render speed: " << std::setprecision(1) << (elapsed > 0.0 ? seconds / elapsed : 0.0)
        << " x real time\n";
    return 0;
}

}  // namespace sivo_tool
