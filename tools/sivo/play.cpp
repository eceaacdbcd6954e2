// Playing runs the engine on the device's callback. This thread only sends
// the score a little ahead of the clock and shows the clock and the CPU load
// until the patch ends or Ctrl-C arrives; then it stops the engine cleanly.
#include "play.h"

#include <sivo/sivo.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <iomanip>
#include <ostream>

#include "patch_builder.h"
#include "patch_file.h"
#include "quiet.h"

namespace sivo_tool {

namespace {

std::atomic<bool> sInterrupted{false};

void OnInterrupt(int) {
    sInterrupted.store(true);
}

// Number of devices: indices are valid until the first invalid one.
int32_t DeviceCount() {
    int32_t count = 0;
    while (Sivo_GetMaxOutputChannels(count) != SIVO_ERR_INVALID_DEVICE) count++;
    return count;
}

std::string DeviceName(int32_t device) {
    char name[256] = {};
    int32_t length = Sivo_DeviceIDToNameJava(device, name, sizeof(name));
    return length > 0 ? std::string(name, static_cast<size_t>(length)) : std::string("?");
}

// Ticks the score is sent ahead of the clock.
constexpr int32_t kLookaheadTicks = 32;

}  // namespace

int DevicesCommand(std::ostream &out, std::ostream &err) {
    SivoContext *ctx = Sivo_CreateContext();
    int32_t result = SIVO_ERR_NO_MEMORY;
    if (ctx != nullptr) {
        QuietOutput quiet;
        result = Sivo_Initialize(ctx);
    }
    if (result < 0) {
        err << "sivo: cannot initialize the audio library: " << EngineText(result) << "\n";
        Sivo_DeleteContext(ctx);
        return 1;
    }
    int32_t count = DeviceCount();
    if (count == 0) out << "no audio devices\n";
    for (int32_t device = 0; device < count; device++) {
        out << std::setw(3) << device << "  " << DeviceName(device) << "\n     inputs " << Sivo_GetMaxInputChannels(device)
            << ", outputs " << Sivo_GetMaxOutputChannels(device) << std::fixed << std::setprecision(3)
            << ", default latency: input " << Sivo_GetDefaultLowInputLatency(device) << " to "
            << Sivo_GetDefaultHighInputLatency(device) << " s, output " << Sivo_GetDefaultLowOutputLatency(device)
            << " to " << Sivo_GetDefaultHighOutputLatency(device) << " s\n";
    }
    {
        QuietOutput quiet;
        Sivo_StopEngine(ctx);
        Sivo_DeleteContext(ctx);
    }
    return 0;
}

int PlayCommand(const std::string &patchPath, const PlayOptions &options, std::ostream &out, std::ostream &err) {
    PatchDesc patch;
    PatchError error;
    if (!ReadPatchFile(patchPath, patch, error)) {
        err << error.Text() << "\n";
        return 1;
    }
    if (options.duration) patch.engine.duration = *options.duration;
    SivoContext *ctx = Sivo_CreateContext();
    int32_t result = SIVO_ERR_NO_MEMORY;
    if (ctx != nullptr) {
        QuietOutput quiet;
        result = Sivo_Initialize(ctx);
    }
    auto finish = [&](int code) {
        if (ctx != nullptr) {
            QuietOutput quiet;
            Sivo_StopEngine(ctx);
            Sivo_DeleteContext(ctx);
        }
        return code;
    };
    if (result < 0) {
        err << "sivo: cannot initialize the engine: " << EngineText(result) << "\n";
        return finish(1);
    }
    int32_t count = DeviceCount();
    int32_t device = options.device.value_or(-1);
    if (options.device && (device < 0 || device >= count)) {
        err << "sivo: there is no device " << device << "; `sivo devices` lists them\n";
        return finish(2);
    }
    // The system's default output serves the common stereo patch; other
    // channel counts, and patches that read inputs, take the first device
    // that has enough channels (or the one asked for).
    auto firstWith = [&](int32_t channels, bool inputs) {
        for (int32_t i = 0; i < count; i++) {
            if ((inputs ? Sivo_GetMaxInputChannels(i) : Sivo_GetMaxOutputChannels(i)) >= channels) return i;
        }
        return -1;
    };
    const EngineSettings &engine = patch.engine;
    bool useDefault = !options.device && engine.outputChannels == 2 && engine.inputChannels == 0;
    int32_t output = options.device ? device : firstWith(engine.outputChannels, false);
    if (output < 0 || Sivo_GetMaxOutputChannels(output) < engine.outputChannels) {
        err << "sivo: no audio output device " << (firstWith(1, false) >= 0 ? "with enough channels " : "")
            << "is available; use `sivo render " << patchPath << " -o out.wav` to write the patch to a file\n";
        return finish(1);
    }
    int32_t input = engine.inputChannels > 0 ? firstWith(engine.inputChannels, true) : -1;
    if (engine.inputChannels > 0 && input < 0) {
        err << "sivo: no audio input device has the " << engine.inputChannels << " channels the patch reads\n";
        return finish(1);
    }
    if (options.latency) Sivo_SetSuggestedOutputLatency(ctx, *options.latency);
    {
        QuietOutput quiet;
        result = useDefault ? Sivo_Start(ctx, 0, engine.frameRate)
                            : Sivo_StartDevices(ctx, 0, engine.frameRate, input, engine.inputChannels, output,
                                                engine.outputChannels);
    }
    if (result < 0) {
        err << "sivo: cannot open the output device: " << EngineText(result) << "; use `sivo render " << patchPath
            << " -o out.wav` instead\n";
        return finish(1);
    }
    BuiltPatch built;
    if (!BuildPatch(ctx, patch, built, error)) {
        err << error.Text() << "\n";
        return finish(1);
    }
    sInterrupted.store(false);
    auto previous = std::signal(SIGINT, OnInterrupt);
    int32_t base = Sivo_GetTickCount(ctx) + kLookaheadTicks;
    int32_t endTick = base + patch.DurationTicks();
    bool terminal = isatty(STDOUT_FILENO);
    size_t nextEvent = 0;
    int code = 0;
    while (!sInterrupted.load()) {
        int32_t now = Sivo_GetTickCount(ctx);
        if (now < 0 || now - endTick >= 0) break;
        while (nextEvent < patch.score.size() && base + patch.score[nextEvent].tick - now <= kLookaheadTicks) {
            if (!ScheduleEvent(ctx, patch, built, patch.score[nextEvent], base + patch.score[nextEvent].tick, error)) {
                err << error.Text() << "\n";
                code = 1;
                break;
            }
            nextEvent++;
        }
        if (code != 0) break;
        if (terminal) {
            double seconds = std::max(0, now - base) * kFramesPerTick / patch.engine.frameRate;
            out << "\r" << std::fixed << std::setprecision(1) << std::setw(7) << seconds << " s  CPU "
                << std::setw(3) << std::setprecision(0) << Sivo_GetUsage(ctx) * 100.0 << "%  " << std::flush;
        }
        if (Sivo_SleepForTicks(ctx, 8) < 0) break;
    }
    std::signal(SIGINT, previous);
    if (terminal) out << "\n";
    out << (sInterrupted.load() ? "stopped" : "done") << "\n";
    return finish(code);
}

}  // namespace sivo_tool
