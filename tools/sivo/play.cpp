// Playing runs the engine on the device's callback. This thread only sends
// the score a little ahead of the clock and shows the clock and the CPU load
// until the patch ends, Ctrl-C arrives or the device stops; then it stops the
// engine cleanly, or leaves without it when the device no longer answers.
#include "play.h"

#include <sivo/sivo.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

#include "live_notes.h"
#include "midi_input.h"
#include "patch_builder.h"
#include "voices.h"
#include "patch_checks.h"
#include "patch_file.h"
#include "monitor.h"
#include "quiet.h"
#include "song.h"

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

// How long the way out may take once Ctrl-C was pressed, and how long the
// engine may take to let go of the device once the play is over.
constexpr auto kInterruptLimit = std::chrono::milliseconds(250);
constexpr auto kCloseLimit = std::chrono::milliseconds(1000);

// Keeps the way out of a play short. A device that stops answering holds the
// engine: a JACK server that froze keeps a sleep waiting for seconds, and
// closing the stream of one that froze or went away can wait for minutes. So
// a second thread watches this one: once Ctrl-C was pressed, or once the
// report is written and the engine is closing, it allows a short time and
// then ends the process itself with the play's report and exit code. The
// report's lines go through Report, so that the two threads never write at
// once.
class ExitWatch {
  public:
    ExitWatch(std::ostream &out, std::string interruptReport)
        : out_(out), interruptReport_(std::move(interruptReport)), thread_([this] { Watch(); }) {}
    ~ExitWatch() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        thread_.join();
    }
    ExitWatch(const ExitWatch &) = delete;
    ExitWatch &operator=(const ExitWatch &) = delete;

    template <typename Write>
    void Report(Write write) {
        std::lock_guard<std::mutex> lock(mutex_);
        write();
    }

    // Writes the last lines of the report; the engine is closed next and the
    // play ends with `code`.
    template <typename Write>
    void Closing(int code, Write write) {
        std::lock_guard<std::mutex> lock(mutex_);
        write();
        code_ = code;
        closingSince_ = std::chrono::steady_clock::now();
    }

  private:
    void Watch() {
        std::optional<std::chrono::steady_clock::time_point> interruptedAt;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::lock_guard<std::mutex> lock(mutex_);
            if (done_) return;
            auto now = std::chrono::steady_clock::now();
            if (!interruptedAt && sInterrupted.load()) interruptedAt = now;
            bool late = (interruptedAt && now - *interruptedAt > kInterruptLimit) ||
                        (closingSince_ && now - *closingSince_ > kCloseLimit);
            if (!late) continue;
            // While the engine closes, the descriptors are hushed and the
            // report is written already; before, this is a Ctrl-C's report.
            if (!closingSince_) out_ << interruptReport_;
            out_.flush();
            std::fflush(nullptr);
            std::_Exit(code_);
        }
    }

    std::ostream &out_;
    std::string interruptReport_;
    std::mutex mutex_;
    bool done_ = false;
    int code_ = 0;
    std::optional<std::chrono::steady_clock::time_point> closingSince_;
    std::thread thread_;
};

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
    if (!options.midi.empty() && !AddMidiNotes(options.midi, patch, error)) {
        err << error.Text() << "\n";
        return 1;
    }
    std::vector<PatchError> warnings = CheckPatch(patch);
    PrintWarnings(warnings, err);
    if (options.strict && !warnings.empty()) {
        err << "sivo: " << warnings.size() << (warnings.size() == 1 ? " warning" : " warnings")
            << " with --strict; nothing played\n";
        return 1;
    }
    if (options.midiIn && patch.instruments.empty()) {
        err << "sivo: --midi-in plays the patch's instruments, and " << patchPath << " declares none\n";
        return 1;
    }
    if (options.duration) patch.engine.duration = *options.duration;
    for (const LoadNote &note : patch.loadNotes) out << note.text << "\n";
    // The MIDI port opens first, so that a missing one is told before the
    // audio devices are probed. Its thread queues what arrives meanwhile.
    MidiQueue midiQueue;
    MidiInput midiInput(midiQueue);
    if (options.midiIn) {
        std::string problem;
        if (!midiInput.Open(problem)) {
            err << "sivo: cannot open a MIDI input port, neither on a running JACK server nor on the ALSA sequencer ("
                << problem << ")\n";
            return 1;
        }
        out << "MIDI input: " << midiInput.PortName() << " (" << midiInput.System() << ")" << std::endl;
    }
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
    // What the device plays is captured for the meter and the recording.
    Sivo_CaptureOutput(ctx, PlayMonitor::kCaptureFrames);
    auto start = [&](double frameRate) {
        QuietOutput quiet;
        return useDefault ? Sivo_Start(ctx, 0, frameRate)
                          : Sivo_StartDevices(ctx, 0, frameRate, input, engine.inputChannels, output,
                                              engine.outputChannels);
    };
    result = start(engine.frameRate);
    if (result < 0) {
        // A device that runs at one rate only (a JACK server) refuses every
        // other: find its rate so the message can name it.
        double deviceRate = 0.0;
        for (double rate : {44100.0, 48000.0, 88200.0, 96000.0, 32000.0, 22050.0, 176400.0, 192000.0}) {
            if (rate == engine.frameRate || start(rate) < 0) continue;
            deviceRate = rate;
            QuietOutput quiet;
            Sivo_Stop(ctx);
            break;
        }
        if (deviceRate > 0.0) {
            err << "sivo: the output device runs at " << deviceRate << " Hz and the patch at " << engine.frameRate
                << " Hz; set frame_rate = " << deviceRate << " in the patch's [engine] section, or use `sivo render "
                << patchPath << " -o out.wav`\n";
        } else {
            err << "sivo: cannot open the output device: " << EngineText(result) << "; use `sivo render " << patchPath
                << " -o out.wav` instead\n";
        }
        return finish(1);
    }
    PlayMonitor monitor(engine.outputChannels, engine.frameRate);
    std::string problem;
    if (!options.record.empty() && !monitor.Record(options.record, problem)) {
        err << "sivo: " << problem << "\n";
        return finish(1);
    }
    BuiltPatch built;
    if (!BuildPatch(ctx, patch, built, error)) {
        err << error.Text() << "\n";
        return finish(1);
    }
    Voices voices(ctx, patch, built);
    if (!voices.Prepare(error)) {
        err << error.Text() << "\n";
        return finish(1);
    }
    NotePlayer notes(voices, patch);
    // Live notes from the MIDI port: each message is played at the tick
    // after this thread took it from the queue.
    LiveNotes live(voices, patch, options.voices);
    MidiPerformer performer(live, patch);
    std::vector<MidiMessage> midiMessages;
    int64_t midiFailures = 0;
    int64_t midiDroppedTold = 0;
    sInterrupted.store(false);
    auto previous = std::signal(SIGINT, OnInterrupt);
    int32_t base = Sivo_GetTickCount(ctx) + kLookaheadTicks;
    int32_t endTick = base + patch.DurationTicks();
    bool terminal = isatty(STDOUT_FILENO);
    size_t nextEvent = 0;
    int code = 0;
    int32_t slept = SIVO_OK;
    int32_t now = base - kLookaheadTicks;
    auto played = [&] { return std::max(0, now - base) * kFramesPerTick / patch.engine.frameRate; };
    int exitCode;
    // Played from a keyboard without --duration, the play has no end to show.
    double total = options.midiIn && !options.duration
                       ? 0.0
                       : static_cast<double>(patch.DurationTicks()) * kFramesPerTick / patch.engine.frameRate;
    auto lastLine = std::chrono::steady_clock::now() - std::chrono::hours(1);
    {
        ExitWatch watch(out, terminal ? "\nstopped\n" : "stopped\n");
        while (!sInterrupted.load()) {
            now = Sivo_GetTickCount(ctx);
            if (now < 0 || (!(options.midiIn && !options.duration) && now - endTick >= 0)) break;
            if (options.midiIn) {
                midiQueue.Take(midiMessages);
                if (int64_t dropped = midiQueue.Dropped(); dropped > midiDroppedTold) {
                    midiDroppedTold = dropped;
                    watch.Report([&] {
                        err << "\nsivo: " << dropped << " MIDI messages dropped so far: more came at once than the "
                            << midiQueue.Capacity() << " the queue holds\n" << std::flush;
                    });
                }
                for (const MidiMessage &message : midiMessages) {
                    // A change the engine refuses loses that one note or
                    // control; the performance goes on.
                    if (!performer.Play(message, now + 1, error)) {
                        midiFailures++;
                        watch.Report([&] { err << "\n" << error.Text() << "\n" << std::flush; });
                    }
                }
            }
            while (nextEvent < patch.score.size() && base + patch.score[nextEvent].tick - now <= kLookaheadTicks) {
                if (!ScheduleEvent(ctx, patch, built, patch.score[nextEvent], base + patch.score[nextEvent].tick,
                                   error)) {
                    watch.Report([&] { err << error.Text() << "\n" << std::flush; });
                    code = 1;
                    break;
                }
                nextEvent++;
            }
            if (code != 0) break;
            if (!notes.Advance(base, static_cast<int64_t>(now - base) + kLookaheadTicks + 1, now, error)) {
                watch.Report([&] { err << error.Text() << "\n" << std::flush; });
                code = 1;
                break;
            }
            monitor.Poll(ctx);
            // A few times a second on a terminal, a plain line a second otherwise.
            auto shown = std::chrono::steady_clock::now();
            if (shown - lastLine >= (terminal ? std::chrono::milliseconds(200) : std::chrono::milliseconds(1000))) {
                lastLine = shown;
                std::string line = monitor.Line(ctx, played(), total);
                watch.Report([&] { out << (terminal ? "\r" + line + "  " : line + "\n") << std::flush; });
            }
            // The sleep ends within a few milliseconds while the device
            // plays, and fails when the device's clock stopped.
            // With MIDI input the loop wakes every tick, so a message waits
            // at most about a tick to be played.
            slept = Sivo_SleepForTicks(ctx, options.midiIn ? 1 : 8);
            if (slept < 0) {
                code = 1;
                break;
            }
        }
        monitor.Poll(ctx);
        std::string recordProblem;
        bool recorded = monitor.Finish(recordProblem);
        if (!recorded) code = 1;
        watch.Closing(code, [&] {
            if (terminal) out << "\n";
            if (!recorded) err << "sivo: " << recordProblem << "\n";
            if (recorded && !options.record.empty()) {
                out << "recorded " << options.record << ": " << std::fixed << std::setprecision(3)
                    << static_cast<double>(monitor.Frames()) / patch.engine.frameRate << " s, " << monitor.Frames()
                    << " frames, " << monitor.Clipped() << " clipped\n";
            }
            if (slept == SIVO_ERR_HOST_INIT) {
                err << "sivo: the audio device stopped playing after " << std::fixed << std::setprecision(1)
                    << played() << " s (its server went away or hangs)\n";
            } else if (slept < 0) {
                err << "sivo: playing failed: " << EngineText(slept) << "\n";
            } else {
                out << (sInterrupted.load() ? "stopped" : "done") << "\n";
            }
            if (options.midiIn) {
                out << "MIDI: " << performer.Played() << " messages played, " << performer.Ignored() << " ignored";
                if (midiQueue.Dropped() > 0) out << ", " << midiQueue.Dropped() << " dropped (the queue was full)";
                if (midiFailures > 0) out << ", " << midiFailures << " refused by the engine";
                out << "\n";
            }
            out << std::flush;
            err << std::flush;
        });
        exitCode = finish(code);
    }
    std::signal(SIGINT, previous);
    return exitCode;
}

}  // namespace sivo_tool
