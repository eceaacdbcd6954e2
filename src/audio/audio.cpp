// PortAudio glue: the callback stream runs four batches per 256-frame buffer;
// the device queries answer from the library's device information.
#include "audio/audio.h"

#include "core/host.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

// PortAudio's own initialization count is not thread-safe, and the message
// handlers swapped below are process-wide; contexts on different client
// threads take turns here (front side only, never the callback).
static std::mutex gAudioLibraryMutex;

static void DiscardAlsaMessage(const char *file, int line, const char *function, int error, const char *format,
                               ...) {
    (void)file;
    (void)line;
    (void)function;
    (void)error;
    (void)format;
}

static void DiscardJackMessage(const char *message) {
    (void)message;
}

// While the device libraries scan for devices or open and close a stream,
// ALSA and JACK report every missing card and absent server on standard
// error. A user of the engine sees only the engine's own messages: those
// complaints are discarded for the duration, unless the context's trace flags
// ask for them. The handlers in place before are put back afterwards.
class QuietDeviceLibraries {
public:
    explicit QuietDeviceLibraries(const SivoContext *ctx)
        : quiet_((ctx->traceFlags & SIVO_TRACE_DEVICE_LIBRARIES) == 0) {
        if (quiet_) {
            alsaHandler_ = snd_lib_error;
            jackError_ = jack_error_callback;
            jackInfo_ = jack_info_callback;
            snd_lib_error_set_handler(DiscardAlsaMessage);
            jack_set_error_function(DiscardJackMessage);
            jack_set_info_function(DiscardJackMessage);
        }
    }
    ~QuietDeviceLibraries() {
        if (quiet_) {
            snd_lib_error_set_handler(alsaHandler_);
            jack_set_error_function(jackError_);
            jack_set_info_function(jackInfo_);
        }
    }
    QuietDeviceLibraries(const QuietDeviceLibraries &) = delete;
    QuietDeviceLibraries &operator=(const QuietDeviceLibraries &) = delete;

private:
    bool quiet_;
    snd_lib_error_handler_t alsaHandler_ = nullptr;
    void (*jackError_)(const char *) = nullptr;
    void (*jackInfo_)(const char *) = nullptr;
};

int32_t SivoF_InitAudio(SivoContext *ctx) {
    std::lock_guard<std::mutex> guard(gAudioLibraryMutex);
    QuietDeviceLibraries quiet(ctx);
    return Pa_Initialize();
}

int32_t SivoF_TermAudio(SivoContext *ctx) {
    std::lock_guard<std::mutex> guard(gAudioLibraryMutex);
    QuietDeviceLibraries quiet(ctx);
    return Pa_Terminate();
}

int32_t SivoF_DefaultInputDevice(void) {
    return Pa_GetDefaultInputDevice();
}

int32_t SivoF_DefaultOutputDevice(void) {
    return Pa_GetDefaultOutputDevice();
}

// The most frames a capture ring holds: 6 minutes of stereo at 44.1 kHz.
static constexpr int32_t kMaxCaptureFrames = 1 << 24;

// Copies a tick of output into the capture ring, or counts it lost when the
// reader has fallen behind. Never waits and never allocates.
static void CaptureTick(SivoContext *ctx, const float *out) {
    if (ctx->captureStorage == nullptr || out == nullptr) {
        return;
    }
    void *entry = AFIFO_NextWritable(&ctx->captureRing);
    if (entry == nullptr) {
        ctx->captureLost.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    std::memcpy(entry, out, ctx->captureRing.entrySize);
    AFIFO_AdvanceWriter(&ctx->captureRing);
}

// Makes the capture ring for a stream about to open; false without memory.
static bool MakeCaptureRing(SivoContext *ctx) {
    ctx->captureLost.store(0, std::memory_order_relaxed);
    ctx->dropouts.store(0, std::memory_order_relaxed);
    if (ctx->captureTicks <= 0 || ctx->outputDevice == -1 || ctx->outputChannels <= 0) {
        return true;
    }
    uint32_t entrySize = static_cast<uint32_t>(kFramesPerTick * ctx->outputChannels * sizeof(float));
    void *storage = SivoF_AllocateMemory(ctx, static_cast<size_t>(entrySize) * static_cast<size_t>(ctx->captureTicks),
                                         "output capture");
    if (storage == nullptr) {
        return false;
    }
    AFIFO_Init(&ctx->captureRing, ctx->captureTicks, entrySize, storage);
    ctx->captureStorage = storage;
    return true;
}

// Releases the capture ring once the stream that filled it has closed.
static void FreeCaptureRing(SivoContext *ctx) {
    void *storage = ctx->captureStorage;
    if (storage != nullptr) {
        ctx->captureStorage = nullptr;
        SivoF_FreeMemory(ctx, storage);
    }
}

static int SivoCallback(const void *input, void *output, unsigned long frameCount,
                        const PaStreamCallbackTimeInfo *timeInfo, PaStreamCallbackFlags statusFlags,
                        void *userData) {
    (void)timeInfo;
    SivoContext *ctx = static_cast<SivoContext *>(userData);
    ctx->callbackCount.store(ctx->callbackCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (statusFlags & (paInputUnderflow | paInputOverflow | paOutputUnderflow | paOutputOverflow)) {
        ctx->dropouts.fetch_add(1, std::memory_order_relaxed);
    }
    const float *in = static_cast<const float *>(input);
    float *out = static_cast<float *>(output);
    unsigned long remaining = frameCount;
    while (remaining >= static_cast<unsigned long>(kFramesPerTick)) {
        if (ctx->upcalls.runBatch(ctx, in, out) < 0) {
            return paComplete;
        }
        CaptureTick(ctx, out);
        if (in != nullptr) {
            in += ctx->inputChannels * kFramesPerTick;
        }
        if (out != nullptr) {
            out += ctx->outputChannels * kFramesPerTick;
        }
        remaining -= kFramesPerTick;
    }
    return paContinue;
}

double SivoF_ChooseLatency(double suggested, double defaultLow, double defaultHigh) {
    double latency;
    if (suggested == 0.0) {
        latency = defaultLow;
    } else {
        latency = suggested < 2.0 * defaultHigh ? suggested : 2.0 * defaultHigh;
    }
    return latency < 0.02 ? 0.02 : latency;
}

static bool FillParameters(PaStreamParameters *parameters, int32_t device, int32_t channels, double suggested,
                           bool isInput) {
    const PaDeviceInfo *info = Pa_GetDeviceInfo(device);
    if (info == nullptr) {
        std::printf("Pa_OpenStream error: %s Pa_GetDeviceInfo(%d) returned NULL\n", isInput ? "input" : "output",
                    device);
        std::fflush(stdout);
        return false;
    }
    std::memset(parameters, 0, sizeof(*parameters));
    parameters->device = device;
    parameters->channelCount = channels;
    parameters->sampleFormat = paFloat32;
    parameters->hostApiSpecificStreamInfo = nullptr;
    if (isInput) {
        parameters->suggestedLatency =
            SivoF_ChooseLatency(suggested, info->defaultLowInputLatency, info->defaultHighInputLatency);
    } else {
        parameters->suggestedLatency =
            SivoF_ChooseLatency(suggested, info->defaultLowOutputLatency, info->defaultHighOutputLatency);
    }
    return true;
}

// Stops and closes the stream, if one is open; the caller holds the library mutex.
static void CloseStream(SivoContext *ctx) {
    if (ctx->stream != nullptr) {
        PaStream *stream = static_cast<PaStream *>(ctx->stream);
        PaError error = Pa_StopStream(stream);
        if (error != paNoError) {
            std::printf("Pa_StopStream error: %s\n", Pa_GetErrorText(error));
            std::fflush(stdout);
        }
        error = Pa_CloseStream(stream);
        if (error != paNoError) {
            std::printf("Pa_CloseStream error: %s\n", Pa_GetErrorText(error));
            std::fflush(stdout);
        }
        // A client sleeping on the device reads this to learn that the clock stopped.
        std::atomic_ref<void *>(ctx->stream).store(nullptr, std::memory_order_release);
    }
    FreeCaptureRing(ctx);
}

static int32_t FailStart(SivoContext *ctx) {
    std::printf("SivoF_StartAudio failed!\n");
    std::fflush(stdout);
    CloseStream(ctx);
    return SIVO_ERR_HOST_INIT;
}

int32_t SivoF_StartAudio(SivoContext *ctx, int32_t flags, double *frameRate) {
    if (flags & SIVO_FLAG_NO_DEVICE) {
        return SIVO_OK;
    }
    std::lock_guard<std::mutex> guard(gAudioLibraryMutex);
    QuietDeviceLibraries quiet(ctx);
    PaStreamParameters inputParameters;
    PaStreamParameters outputParameters;
    PaStreamParameters *inputUsed = nullptr;
    PaStreamParameters *outputUsed = nullptr;
    if (ctx->inputDevice != -1) {
        if (!FillParameters(&inputParameters, ctx->inputDevice, ctx->inputChannels, ctx->suggestedInputLatency, true)) {
            return FailStart(ctx);
        }
        inputUsed = &inputParameters;
    }
    if (ctx->outputDevice != -1) {
        if (!FillParameters(&outputParameters, ctx->outputDevice, ctx->outputChannels, ctx->suggestedOutputLatency,
                            false)) {
            return FailStart(ctx);
        }
        outputUsed = &outputParameters;
    }
    if (!MakeCaptureRing(ctx)) {
        return FailStart(ctx);
    }
    PaStream *stream = nullptr;
    PaError error = Pa_OpenStream(&stream, inputUsed, outputUsed, *frameRate, 256, paNoFlag, SivoCallback, ctx);
    if (error != paNoError) {
        std::printf("Pa_OpenStream error: %s\n", Pa_GetErrorText(error));
        std::fflush(stdout);
        return FailStart(ctx);
    }
    std::atomic_ref<void *>(ctx->stream).store(stream, std::memory_order_release);
    error = Pa_StartStream(stream);
    if (error != paNoError) {
        std::printf("Pa_StartStream error: %s\n", Pa_GetErrorText(error));
        std::fflush(stdout);
        return FailStart(ctx);
    }
    return SIVO_OK;
}

int32_t SivoF_StopAudio(SivoContext *ctx) {
    if (ctx->stream != nullptr) {
        std::lock_guard<std::mutex> guard(gAudioLibraryMutex);
        QuietDeviceLibraries quiet(ctx);
        CloseStream(ctx);
    }
    return SIVO_OK;
}

// Whether a stream is open; safe while another client opens or closes it.
static bool StreamOpen(SivoContext *ctx) {
    return std::atomic_ref<void *>(ctx->stream).load(std::memory_order_acquire) != nullptr;
}

// A device clock that has not moved for this long has stopped: its server went
// away or hangs, and a sleep on it would never end. Long enough to forgive a
// callback delayed by a loaded machine, short enough for a waiting user.
static constexpr std::chrono::milliseconds kClockStallLimit{2000};

// Whether the open stream reports that it ended by itself: its callback
// completed, or the device's server shut down. Asked only while no other
// client opens or closes a stream (the library mutex is free), so the stream
// asked about stays alive; a busy mutex answers "not ended" and the clock
// decides.
static bool StreamEnded(SivoContext *ctx) {
    std::unique_lock<std::mutex> guard(gAudioLibraryMutex, std::try_to_lock);
    if (!guard.owns_lock()) {
        return false;
    }
    void *stream = std::atomic_ref<void *>(ctx->stream).load(std::memory_order_acquire);
    return stream != nullptr && Pa_IsStreamActive(static_cast<PaStream *>(stream)) == 0;
}

int32_t SVAudio_SleepUntilTick(SivoContext *ctx, int32_t tick) {
    if (!StreamOpen(ctx)) {
        return SIVO_ERR_ENGINE_NOT_STARTED;
    }
    int32_t missing;
    int32_t missingBefore = 0;
    auto lastMove = std::chrono::steady_clock::now();
    while ((missing = TickDifference(tick, ctx->tickCount.load(std::memory_order_acquire))) > 0) {
        // The clock stands once the stream is closed (by another client's
        // stop): the tick would never come. Long waits are cut into slices
        // of at most 20 ms so that a stop is noticed soon.
        if (!StreamOpen(ctx)) {
            return SIVO_ERR_ENGINE_NOT_STARTED;
        }
        // A deletion of the context waits for this call to leave.
        if (SivoF_ContextClosing(ctx)) {
            return SIVO_ERR_INVALID_CONTEXT;
        }
        long milliseconds = static_cast<long>((static_cast<double>(missing) * 64.0 + 64.0) * 1000.0 *
                                              std::atomic_ref<double>(ctx->framePeriod).load(std::memory_order_relaxed));
        // The clock also stands when the stream ended without a stop, or
        // the device stopped calling back: the sleep fails rather than wait
        // for ever.
        auto now = std::chrono::steady_clock::now();
        if (missing != missingBefore) {
            missingBefore = missing;
            lastMove = now;
        } else if (now - lastMove > kClockStallLimit || StreamEnded(ctx)) {
            return SIVO_ERR_HOST_INIT;
        }
        Pa_Sleep(milliseconds < 20 ? milliseconds : 20);
    }
    return SIVO_OK;
}

int32_t SVAudio_WaitForBack(SivoContext *ctx, int32_t tick) {
    if (!StreamOpen(ctx)) {
        return SIVO_ERR_ENGINE_NOT_STARTED;
    }
    // The time of the missing ticks plus two buffers of 256 frames, and at
    // least 100 ms: a callback delayed by a loaded machine (or a stream
    // without realtime priority) is still waited for; one that is stuck is not.
    int32_t missing = TickDifference(tick, ctx->tickCount.load(std::memory_order_acquire));
    double limitSeconds = (static_cast<double>(missing > 0 ? missing : 0) * 64.0 + 512.0) * ctx->framePeriod;
    if (limitSeconds < 0.1) {
        limitSeconds = 0.1;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
    while ((missing = TickDifference(tick, ctx->tickCount.load(std::memory_order_acquire))) > 0 &&
           std::chrono::steady_clock::now() < deadline) {
        long milliseconds = static_cast<long>((static_cast<double>(missing) * 64.0 + 64.0) * 1000.0 * ctx->framePeriod);
        Pa_Sleep(milliseconds > 0 ? milliseconds : 1);
    }
    return SIVO_OK;
}

double SVAudio_StreamLoad(SivoContext *ctx) {
    if (ctx->stream == nullptr) {
        return 0.0;
    }
    return Pa_GetStreamCpuLoad(static_cast<PaStream *>(ctx->stream));
}

double Sivo_GetUsage(SivoContext *ctx) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    return SVAudio_StreamLoad(ctx);
}

int32_t Sivo_SetSuggestedInputLatency(SivoContext *ctx, double seconds) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    ctx->suggestedInputLatency = seconds;
    return SIVO_OK;
}

int32_t Sivo_SetSuggestedOutputLatency(SivoContext *ctx, double seconds) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    ctx->suggestedOutputLatency = seconds;
    return SIVO_OK;
}

int32_t Sivo_CaptureOutput(SivoContext *ctx, int32_t frames) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    if (frames < 0 || frames > kMaxCaptureFrames) {
        return SIVO_ERR_OUT_OF_RANGE;
    }
    int32_t result = SVHost_ForbidPeers(ctx);
    if (result < 0) {
        return result;
    }
    if (StreamOpen(ctx)) {
        result = SIVO_ERR_DOUBLE_START;
    } else {
        int32_t ticks = 0;
        if (frames > 0) {
            ticks = 2;
            while (ticks * kFramesPerTick < frames) {
                ticks *= 2;
            }
        }
        ctx->captureTicks = ticks;
    }
    SVHost_PermitPeers(ctx);
    return result;
}

int32_t Sivo_ReadOutput(SivoContext *ctx, float *frames, int32_t maxFrames) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    if (maxFrames < 0 || (frames == nullptr && maxFrames > 0)) {
        return SIVO_ERR_OUT_OF_RANGE;
    }
    // The host lock keeps a stop from releasing the ring while it is read.
    int32_t result = SVHost_ForbidPeers(ctx);
    if (result < 0) {
        return result;
    }
    int32_t read = 0;
    if (ctx->captureStorage == nullptr) {
        result = SIVO_ERR_ENGINE_NOT_STARTED;
    } else {
        int32_t samplesPerTick = kFramesPerTick * ctx->outputChannels;
        while (maxFrames - read >= kFramesPerTick) {
            const void *entry = AFIFO_NextReadable(&ctx->captureRing);
            if (entry == nullptr) {
                break;
            }
            std::memcpy(frames + static_cast<size_t>(read / kFramesPerTick) * samplesPerTick, entry,
                        ctx->captureRing.entrySize);
            AFIFO_AdvanceReader(&ctx->captureRing);
            read += kFramesPerTick;
        }
        result = read;
    }
    SVHost_PermitPeers(ctx);
    return result;
}

int32_t Sivo_GetDropouts(SivoContext *ctx, int32_t kind) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    int64_t count = 0;
    if (kind == SIVO_DROPOUTS_DEVICE) {
        count = ctx->dropouts.load(std::memory_order_relaxed);
    } else if (kind == SIVO_DROPOUTS_CAPTURE) {
        count = ctx->captureLost.load(std::memory_order_relaxed) * kFramesPerTick;
    } else {
        return SIVO_ERR_OUT_OF_RANGE;
    }
    return static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
}

static double StreamLatency(SivoContext *ctx, bool input) {
    ContextPin pin(ctx);
    if (!pin) {
        return SIVO_ERR_INVALID_CONTEXT;
    }
    if (ctx->stream == nullptr) {
        return 0.0;
    }
    const PaStreamInfo *info = Pa_GetStreamInfo(static_cast<PaStream *>(ctx->stream));
    if (info == nullptr) {
        return 0.0;
    }
    return input ? info->inputLatency : info->outputLatency;
}

double Sivo_GetInputLatency(SivoContext *ctx) {
    return StreamLatency(ctx, true);
}

double Sivo_GetOutputLatency(SivoContext *ctx) {
    return StreamLatency(ctx, false);
}

// Device information for a valid index, else null. Pa_GetDeviceInfo is only
// defined for indices below the device count.
static const PaDeviceInfo *DeviceInfo(int32_t device) {
    if (device < 0 || device >= Pa_GetDeviceCount()) {
        return nullptr;
    }
    return Pa_GetDeviceInfo(device);
}

int32_t Sivo_GetMaxInputChannels(int32_t device) {
    const PaDeviceInfo *info = DeviceInfo(device);
    return info == nullptr ? SIVO_ERR_INVALID_DEVICE : info->maxInputChannels;
}

int32_t Sivo_GetMaxOutputChannels(int32_t device) {
    const PaDeviceInfo *info = DeviceInfo(device);
    return info == nullptr ? SIVO_ERR_INVALID_DEVICE : info->maxOutputChannels;
}

double Sivo_GetDefaultLowInputLatency(int32_t device) {
    const PaDeviceInfo *info = DeviceInfo(device);
    return info == nullptr ? 0.0 : info->defaultLowInputLatency;
}

double Sivo_GetDefaultHighInputLatency(int32_t device) {
    const PaDeviceInfo *info = DeviceInfo(device);
    return info == nullptr ? 0.0 : info->defaultHighInputLatency;
}

double Sivo_GetDefaultLowOutputLatency(int32_t device) {
    const PaDeviceInfo *info = DeviceInfo(device);
    return info == nullptr ? 0.0 : info->defaultLowOutputLatency;
}

double Sivo_GetDefaultHighOutputLatency(int32_t device) {
    const PaDeviceInfo *info = DeviceInfo(device);
    return info == nullptr ? 0.0 : info->defaultHighOutputLatency;
}

int32_t Sivo_DeviceIDToNameJava(int32_t device, char *buffer, int32_t bufferLength) {
    const PaDeviceInfo *info = DeviceInfo(device);
    if (info == nullptr) {
        return SIVO_ERR_INVALID_DEVICE;
    }
    if (bufferLength <= 1 || buffer == nullptr) {
        return 0;
    }
    int32_t length = static_cast<int32_t>(std::strlen(info->name));
    if (length <= bufferLength - 1) {
        std::memcpy(buffer, info->name, static_cast<size_t>(length) + 1);
        return length;
    }
    // Cut: as many characters as leave room for nothing else, no terminator.
    std::memcpy(buffer, info->name, static_cast<size_t>(bufferLength - 1));
    return bufferLength - 1;
}
