// Rendering runs the engine on this thread with Sivo_RenderTicks. The score
// is sent tick by tick just before its tick is rendered, so every event lands
// exactly on its tick and the engine's command queue never fills up. The
// file is written under a temporary name and renamed when complete, so a
// failed or interrupted render leaves nothing behind.
#include "render.h"

#include <sivo/sivo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <ostream>
#include <sstream>

#include "patch_builder.h"
#include "voices.h"
#include "patch_checks.h"
#include "patch_file.h"
#include "quiet.h"
#include "song.h"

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
// How far ahead of the render notes are sent to their voices.
constexpr int64_t kNoteTicksAhead = 16;
constexpr int kBadOutput = 2;  /* the exit code for bad arguments */

}  // namespace

bool RenderPatch(const PatchDesc &patch, std::optional<int64_t> frames, const FrameSink &sink,
                 const Progress &progress, PatchError &error, NoteCounts *counts) {
    DevicelessEngine engine(patch.engine);
    if (engine.Result() < 0) {
        error = PatchError{patch.engine.where, "cannot start the engine: " + EngineText(engine.Result())};
        return false;
    }
    SivoContext *ctx = engine.Context();
    BuiltPatch built;
    if (!BuildPatch(ctx, patch, built, error)) return false;
    Voices voices(ctx, patch, built);
    if (!voices.Prepare(error)) return false;
    NotePlayer notes(voices, patch);
    NoteCounts noted;
    noted.objectsBefore = noted.objectsMost = Sivo_GetObjectCount(ctx);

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
        // Notes are sent a few ticks ahead, so a voice exists only a little
        // before its note and is deleted soon after its release.
        if (notes.NextTick() >= 0) until = std::min(until, std::max(tick + kNoteTicksAhead, notes.NextTick()));
        if (!notes.Advance(base, until, base + static_cast<int32_t>(tick), error)) return false;
        if (counts != nullptr) {
            noted.objectsMost = std::max(noted.objectsMost, Sivo_GetObjectCount(ctx));
            noted.voicesMost = std::max(noted.voicesMost, voices.Sounding(base + static_cast<int32_t>(tick)));
        }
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
    if (counts != nullptr) {
        if (!voices.Collect(Sivo_GetTickCount(ctx), error)) return false;
        noted.voicesLeft = voices.Live();
        // The engine lets go of deleted things in the ticks that follow
        // (a circuit first, then its units), which are not part of the render.
        noted.objectsAfter = Sivo_GetObjectCount(ctx);
        for (int settle = 0; settle < 4 && noted.objectsAfter > noted.objectsBefore; settle++) {
            voices.Nudge();
            Sivo_RenderTicks(ctx, 1, patch.engine.inputChannels > 0 ? input.data() : nullptr, output.data());
            Sivo_CheckEngineErrors(ctx);
            noted.objectsAfter = Sivo_GetObjectCount(ctx);
        }
        *counts = noted;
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

struct Extension {
    const char *extension;
    const char *name;
    int major;
    bool sizesIn32Bits;
};

constexpr Extension kExtensions[] = {
    {"wav", "WAV", SF_FORMAT_WAV, false},     {"rf64", "RF64", SF_FORMAT_RF64, false},
    {"w64", "Wave64", SF_FORMAT_W64, false},  {"flac", "FLAC", SF_FORMAT_FLAC, false},
    {"ogg", "Ogg Vorbis", SF_FORMAT_OGG, false}, {"oga", "Ogg Vorbis", SF_FORMAT_OGG, false},
    {"aif", "AIFF", SF_FORMAT_AIFF, true},    {"aiff", "AIFF", SF_FORMAT_AIFF, true},
    {"aifc", "AIFF", SF_FORMAT_AIFF, true},   {"caf", "CAF", SF_FORMAT_CAF, false},
    {"au", "AU", SF_FORMAT_AU, true},         {"snd", "AU", SF_FORMAT_AU, true},
};

// Whether this build of libsndfile has the major format at all (Ogg and
// FLAC depend on libraries it may have been built without).
bool LibraryWrites(int major) {
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; i++) {
        SF_FORMAT_INFO info{};
        info.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0 && info.format == major) return true;
    }
    return false;
}

int Subtype(SampleFormat format) {
    switch (format) {
    case SampleFormat::Pcm16: return SF_FORMAT_PCM_16;
    case SampleFormat::Pcm24: return SF_FORMAT_PCM_24;
    case SampleFormat::Float: break;
    }
    return SF_FORMAT_FLOAT;
}

const char *SampleFormatName(SampleFormat format) {
    switch (format) {
    case SampleFormat::Pcm16: return "pcm16";
    case SampleFormat::Pcm24: return "pcm24";
    case SampleFormat::Float: break;
    }
    return "float";
}

// Whole-number samples as libsndfile takes them, full scale at 2^31, made
// from float samples the way its own WAV writer with clipping makes them,
// which keeps the top 16 or 24 bits. Left to itself libsndfile scales floats
// for FLAC otherwise than for WAV, a step apart on many samples; converted
// here, every container of one sample format holds the same numbers. A NaN
// becomes silence.
void ToWholeNumbers(const float *samples, size_t count, std::vector<int32_t> &whole) {
    whole.resize(count);
    for (size_t i = 0; i < count; i++) {
        float scaled = samples[i] * 2147483648.0f;
        if (std::isnan(scaled)) {
            whole[i] = 0;
        } else {
            whole[i] = scaled >= 2147483647.0 ? INT32_MAX
                       : scaled <= -2147483648.0 ? INT32_MIN
                                                 : static_cast<int32_t>(lrintf(scaled));
        }
    }
}

}  // namespace

std::optional<OutputType> OutputTypeFor(const std::string &output, std::string &problem) {
    if (output == "-") return OutputType{"WAV stream", SF_FORMAT_WAV, true, false};
    std::string extension = fs::path(output).extension().string();
    if (extension.empty() || extension == ".") return OutputType{"WAV", SF_FORMAT_WAV, false, false};
    extension.erase(0, 1);
    for (char &c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string known;
    for (const Extension &item : kExtensions) {
        if (!LibraryWrites(item.major)) continue;
        if (extension == item.extension) return OutputType{item.name, item.major, false, item.sizesIn32Bits};
        known += std::string(known.empty() ? "" : ", ") + "." + item.extension;
    }
    problem = "no sound file type for the extension \"." + extension + "\"; known: " + known +
              ", or \"-\" for standard output";
    return std::nullopt;
}

std::optional<SampleFormat> SampleFormatFor(const OutputType &type, std::optional<SampleFormat> asked,
                                            std::string &problem) {
    if (type.major == SF_FORMAT_OGG) {
        if (asked) {
            problem = std::string("--format ") + SampleFormatName(*asked) +
                      " does not apply to Ogg Vorbis, which has no sample format of its own; leave --format out";
            return std::nullopt;
        }
        return SampleFormat::Float;  // what the encoder is fed
    }
    if (type.major == SF_FORMAT_FLAC) {
        if (asked && *asked == SampleFormat::Float) {
            problem = "FLAC holds whole numbers only; use --format pcm16 or pcm24 (the default for FLAC)";
            return std::nullopt;
        }
        return asked.value_or(SampleFormat::Pcm24);
    }
    return asked.value_or(SampleFormat::Float);
}

namespace {

// The libsndfile format of a file of `type` in `format`; a WAV past what its
// 32-bit sizes can describe becomes RF64.
int FileFormat(const OutputType &type, Container container, SampleFormat format) {
    if (type.major == SF_FORMAT_OGG) return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    int major = type.major == SF_FORMAT_WAV && container == Container::Rf64 ? SF_FORMAT_RF64 : type.major;
    return major | Subtype(format);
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
    if (!patch.songFile.empty() && same(patch.songFile)) return "it is the MIDI file being played";
    for (const DataDesc &item : patch.data) {
        if (!item.soundFile.empty() && same(item.soundFile)) {
            return "it is the sound file of data \"" + item.name + "\", which the patch reads";
        }
    }
    return std::string();
}

// Writes float frames, converted here to whole numbers for an integer format.
bool WriteFrames(SNDFILE *file, const float *frames, int64_t count, int32_t channels, SampleFormat format,
                 std::vector<int32_t> &whole) {
    if (format == SampleFormat::Float) return sf_writef_float(file, frames, count) == count;
    ToWholeNumbers(frames, static_cast<size_t>(count * channels), whole);
    return sf_writef_int(file, whole.data(), count) == count;
}

// Where the rendered frames go.
class SoundWriter {
  public:
    virtual ~SoundWriter() = default;
    virtual bool Ok() const = 0;
    virtual const std::string &Problem() const = 0;
    virtual bool Write(const float *frames, int64_t count) = 0;
    virtual bool Commit() = 0;
};

// A sound file written under a temporary name beside the file it replaces
// and renamed when complete. A path that names something other than a
// regular file (a device such as /dev/null) is written in place and never
// replaced.
class PendingSoundFile : public SoundWriter {
  public:
    PendingSoundFile(const std::string &path, const EngineSettings &settings, int format, SampleFormat samples)
        : channels_(settings.outputChannels), format_((format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS ? SampleFormat::Float : samples) {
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
            // A file of that name that is not ours is left alone. The signals
            // wait while the file is made and marked as ours, so that none can
            // end the program in between and leave it behind.
            sigset_t signals;
            sigset_t previous;
            sigemptyset(&signals);
            for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
            pthread_sigmask(SIG_BLOCK, &signals, &previous);
            int fd = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            int failure = errno;
            if (fd >= 0) gTemporaryExists.store(true, std::memory_order_release);
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
            if (fd < 0) {
                problem_ = std::strerror(failure);
                return;
            }
            created_ = true;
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
    ~PendingSoundFile() override {
        if (file_ != nullptr) sf_close(file_);
        if (created_ && !committed_) unlink(temporary_.c_str());
        if (created_) gTemporaryExists.store(false, std::memory_order_release);
    }
    PendingSoundFile(const PendingSoundFile &) = delete;
    PendingSoundFile &operator=(const PendingSoundFile &) = delete;
    bool Ok() const override { return file_ != nullptr && problem_.empty(); }
    const std::string &Problem() const override { return problem_; }
    bool Write(const float *frames, int64_t count) override {
        if (!WriteFrames(file_, frames, count, channels_, format_, whole_)) {
            problem_ = sf_strerror(file_);
            return false;
        }
        return true;
    }
    bool Commit() override {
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
    int32_t channels_;
    SampleFormat format_;
    std::vector<int32_t> whole_;
};

// A WAV written to standard output as it is rendered, for a pipe. libsndfile
// writes no WAV to a pipe, as it cannot go back to fill in the sizes; so the
// header is written here with the sizes 0xFFFFFFFF, "unknown, read to the
// end", and the samples after it by libsndfile as raw data, converted and
// clipped as in a WAV file. When standard output turns out to be a regular
// file the sizes are filled in at the end, if they fit.
//
// While it lives, the process's standard output descriptor points at
// standard error, so that nothing printed by the engine or a library lands
// in the middle of the sound.
class StandardOutputWav : public SoundWriter {
  public:
    StandardOutputWav(const EngineSettings &settings, SampleFormat format)
        : channels_(settings.outputChannels), format_(format) {
        std::cout.flush();
        std::fflush(nullptr);
        sound_ = dup(STDOUT_FILENO);
        if (sound_ < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
            problem_ = std::strerror(errno);
            return;
        }
        start_ = lseek(sound_, 0, SEEK_CUR);
        int channels = settings.outputChannels;
        int rate = static_cast<int>(std::lround(settings.frameRate));
        uint16_t bytes = static_cast<uint16_t>(BytesPerSample(format));
        std::string header;
        auto word = [&header](uint32_t value, int size) {
            for (int i = 0; i < size; i++) header.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        };
        header += "RIFF";
        word(0xFFFFFFFFu, 4);
        // Float data has the longer format chunk, with an empty extension.
        bool floating = format == SampleFormat::Float;
        header += "WAVEfmt ";
        word(floating ? 18 : 16, 4);
        word(format == SampleFormat::Float ? 3 : 1, 2);  // IEEE float or integer PCM
        word(static_cast<uint32_t>(channels), 2);
        word(static_cast<uint32_t>(rate), 4);
        word(static_cast<uint32_t>(rate) * static_cast<uint32_t>(channels) * bytes, 4);
        word(static_cast<uint32_t>(channels) * bytes, 2);
        word(8u * bytes, 2);
        if (floating) word(0, 2);
        dataSizeAt_ = static_cast<off_t>(header.size()) + 4;
        header += "data";
        word(0xFFFFFFFFu, 4);
        if (!WriteAll(header.data(), static_cast<sf_count_t>(header.size()))) return;
        SF_VIRTUAL_IO io{};
        io.get_filelen = [](void *self) { return static_cast<StandardOutputWav *>(self)->written_; };
        io.seek = [](sf_count_t, int, void *self) { return static_cast<StandardOutputWav *>(self)->written_; };
        io.read = [](void *, sf_count_t, void *) { return sf_count_t{0}; };
        io.write = [](const void *data, sf_count_t count, void *self) {
            return static_cast<StandardOutputWav *>(self)->WriteAll(data, count) ? count : sf_count_t{0};
        };
        io.tell = [](void *self) { return static_cast<StandardOutputWav *>(self)->written_; };
        io_ = io;
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = SF_FORMAT_RAW | SF_ENDIAN_LITTLE | Subtype(format);
        written_ = 0;
        file_ = sf_open_virtual(&io_, SFM_WRITE, &info, this);
        if (file_ == nullptr) {
            problem_ = sf_strerror(nullptr);
            return;
        }
        sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }
    ~StandardOutputWav() override {
        if (file_ != nullptr) sf_close(file_);
        std::fflush(nullptr);
        if (sound_ >= 0) {
            dup2(sound_, STDOUT_FILENO);
            close(sound_);
        }
    }
    StandardOutputWav(const StandardOutputWav &) = delete;
    StandardOutputWav &operator=(const StandardOutputWav &) = delete;
    bool Ok() const override { return file_ != nullptr && problem_.empty(); }
    const std::string &Problem() const override { return problem_; }
    bool Write(const float *frames, int64_t count) override {
        if (!WriteFrames(file_, frames, count, channels_, format_, whole_)) {
            if (problem_.empty()) problem_ = sf_strerror(file_);
            return false;
        }
        return true;
    }
    bool Commit() override {
        int closed = sf_close(file_);
        file_ = nullptr;
        if (closed != 0 || !problem_.empty()) {
            if (problem_.empty()) problem_ = sf_error_number(closed);
            return false;
        }
        FillInSizes();
        return true;
    }

  private:
    bool WriteAll(const void *data, sf_count_t count) {
        const char *bytes = static_cast<const char *>(data);
        sf_count_t done = 0;
        while (done < count) {
            ssize_t now = write(sound_, bytes + done, static_cast<size_t>(count - done));
            if (now < 0 && errno == EINTR) continue;
            if (now <= 0) {
                problem_ = std::strerror(now < 0 ? errno : EIO);
                return false;
            }
            done += now;
        }
        written_ += count;
        return true;
    }
    // On a regular file (`> out.wav`) the header can be gone back to.
    void FillInSizes() {
        struct stat target {};
        if (start_ < 0 || fstat(sound_, &target) != 0 || !S_ISREG(target.st_mode)) return;
        sf_count_t riffSize = dataSizeAt_ - 4 + written_;  // all that follows the RIFF size field
        if ((fcntl(sound_, F_GETFL) & O_APPEND) != 0 || riffSize > 0xFFFFFFFFLL) return;
        auto put = [this](uint32_t value, off_t at) {
            unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                      static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
            return pwrite(sound_, bytes, 4, start_ + at) == 4;
        };
        if (put(static_cast<uint32_t>(riffSize), 4)) put(static_cast<uint32_t>(written_), dataSizeAt_);
    }

    int sound_ = -1;         /* the original standard output */
    off_t start_ = -1;       /* where the header begins, when the output can seek */
    off_t dataSizeAt_ = 0;   /* the data chunk's size field, from the header's start */
    sf_count_t written_ = 0; /* data bytes written after the header */
    SF_VIRTUAL_IO io_{};
    SNDFILE *file_ = nullptr;
    std::string problem_;
    int32_t channels_;
    SampleFormat format_;
    std::vector<int32_t> whole_;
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
    if (!options.midi.empty() && !AddMidiNotes(options.midi, patch, error)) {
        err << error.Text() << "\n";
        return 1;
    }
    std::vector<PatchError> warnings = CheckPatch(patch);
    PrintWarnings(warnings, err);
    if (options.strict && !warnings.empty()) {
        err << "sivo: " << warnings.size() << (warnings.size() == 1 ? " warning" : " warnings")
            << " with --strict; nothing rendered\n";
        return 1;
    }
    if (options.duration) patch.engine.duration = *options.duration;
    // "-" is standard output, whatever a file of that name may be.
    std::string conflict = options.output == "-" ? std::string() : OutputConflict(options.output, patchPath, patch);
    if (!conflict.empty()) {
        err << "sivo: cannot write " << options.output << ": " << conflict << "\n";
        return 1;
    }
    std::string problem;
    std::optional<OutputType> type = OutputTypeFor(options.output, problem);
    std::optional<SampleFormat> format;
    if (type) format = SampleFormatFor(*type, options.format, problem);
    int64_t totalFrames = patch.DurationFrames();
    Container container = Container::Wav;
    if (format) {
        container = ChooseContainer(totalFrames, patch.engine.outputChannels, *format, options.wavDataLimit);
        if (container == Container::Rf64 && type->sizesIn32Bits) {
            problem = type->name + " cannot describe the " + std::to_string(totalFrames) +
                      " frames of this render, past 4 GiB; name the output .wav (RF64), .w64 or .caf";
            format.reset();
        }
    }
    if (!format) {
        err << "sivo: cannot write " << options.output << ": " << problem << "\n";
        return kBadOutput;
    }
    // Standard output carries the sound; the summary goes with the messages.
    std::ostream &summary = type->standardOutput ? err : out;
    TemporaryRemovedOnSignals removedOnSignals;
    std::unique_ptr<SoundWriter> file;
    if (type->standardOutput) {
        file = std::make_unique<StandardOutputWav>(patch.engine, *format);
    } else {
        file = std::make_unique<PendingSoundFile>(options.output, patch.engine, FileFormat(*type, container, *format),
                                                  *format);
    }
    if (!file->Ok()) {
        err << "sivo: cannot write " << options.output << ": " << file->Problem() << "\n";
        return 1;
    }
    double seconds = static_cast<double>(totalFrames) / patch.engine.frameRate;
    bool showProgress = options.progress && seconds > 1.0 && isatty(STDERR_FILENO);
    SignalStats stats(patch.engine.outputChannels);
    auto sink = [&](const float *frames, int64_t count) {
        stats.Add(frames, count);
        return file->Write(frames, count);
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
    NoteCounts counts;
    bool rendered = RenderPatch(patch, totalFrames, sink, progress, error, &counts);
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (showProgress) err << "\n";
    if (!rendered) {
        err << (file->Problem().empty() ? error.Text() : "sivo: cannot write " + options.output + ": " + file->Problem())
            << "\n";
        return 1;
    }
    if (!file->Commit()) {
        err << "sivo: cannot write " << options.output << ": " << file->Problem() << "\n";
        return 1;
    }
    summary << "wrote " << (type->standardOutput ? std::string("standard output") : options.output) << ": " << std::fixed << std::setprecision(3) << seconds << " s, "
        << totalFrames << " frames at " << std::setprecision(0) << patch.engine.frameRate << " Hz, "
        << patch.engine.outputChannels << (patch.engine.outputChannels == 1 ? " channel" : " channels") << "\n";
    for (const LoadNote &note : patch.loadNotes) summary << "  " << note.text << "\n";
    for (int32_t c = 0; c < stats.Channels(); c++) {
        summary << "  channel " << c << ": peak " << std::setprecision(4) << stats.Peak(c) << " (" << Decibels(stats.Peak(c))
            << "), RMS " << stats.Rms(c) << " (" << Decibels(stats.Rms(c)) << ")\n";
    }
    if (!patch.notes.empty()) {
        summary << "  notes: " << patch.notes.size() << (patch.songFile.empty() ? "" : " (" + patch.songFile + ")")
                << ", at most " << counts.voicesMost << " voices at once\n";
    }
    if (type->major != SF_FORMAT_WAV || type->standardOutput) summary << "  container: " << type->name << "\n";
    if (container == Container::Rf64 && type->major == SF_FORMAT_WAV && !type->standardOutput) {
        summary << "  container: RF64, a WAV with 64-bit sizes, as the data passes the 4 GiB a WAV can describe\n";
    }
    bool silent = true;
    for (int32_t c = 0; c < stats.Channels(); c++) silent = silent && stats.Peak(c) == 0.0;
    if (silent) summary << "  all silent: every frame of every channel is zero\n";
    summary << "  clipped frames: " << stats.ClippedFrames() << "\n";
    summary << "  render speed: " << std::setprecision(1) << (elapsed > 0.0 ? seconds / elapsed : 0.0)
        << " x real time\n";
    return 0;
}

}  // namespace sivo_tool
