// W6, notes: a piece of 10 000 notes on a two-unit instrument (a sine whose
// amplitude follows the note's envelope, through a low-pass filter), 64 of
// them sounding at once, as `sivo render` plays it: the patch text read into
// a patch description, then rendered without a device into a sink that
// discards the frames. Each note is a voice of its own, created, started,
// released, stopped and deleted, so this measures the cost of the voices'
// coming and going as much as their synthesis.
//
// Counters: notes per second of wall time and the multiple of real time
// (seconds of audio per second of wall time), from the wall time of the
// iterations themselves; and the same per second of the process's processor
// time (`_cpu`), which a machine shared with other work slows far less.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>

#include "patch_file.h"
#include "render.h"

using namespace sivo_tool;

namespace {

constexpr int kNotes = 10000;
constexpr int kSounding = 64;
// A new note every 1/640 s, each sounding 0.1 s with its release (0.01 s):
// 64 voices at any moment of the piece.
constexpr double kNotesPerSecond = 640.0;
constexpr double kReleaseSeconds = 0.01;
constexpr double kNoteSeconds = kSounding / kNotesPerSecond - kReleaseSeconds;

std::string PieceText() {
    std::ostringstream text;
    text << "notes = [\n";
    for (int i = 0; i < kNotes; i++) {
        char row[96];
        std::snprintf(row, sizeof(row), "  [\"tone\", %.6f, %.6f, %d, %.2f],\n", i / kNotesPerSecond, kNoteSeconds,
                      36 + (i * 7) % 60, 0.5 + 0.5 * ((i % 5) / 4.0));
        text << row;
    }
    text << "]\n";
    char envelope[160];
    std::snprintf(envelope, sizeof(envelope),
                  "envelope = { port = \"osc.amplitude\", attack = 0.005, decay = 0.03, sustain = 0.5, "
                  "release = %g }\n",
                  kReleaseSeconds);
    text << R"(
[engine]
frame_rate = 44100
output_channels = 2

[instruments.tone]
pitch = "osc.frequency"
output = "filter.output"
gain = 0.01
connections = ["osc.output -> filter.input"]
)" << envelope << R"(

[instruments.tone.units.osc]
type = "SineOscillator"

[instruments.tone.units.filter]
type = "FilterLowPass"
ports = { frequency = 2000.0, Q = 0.7 }
)";
    return text.str();
}

const std::string &Piece() {
    static const std::string text = PieceText();
    return text;
}

bool Read(PatchDesc &patch, benchmark::State &state) {
    PatchError error;
    if (!ReadPatchText(Piece(), "notes.toml", patch, error)) {
        state.SkipWithError(error.Text().c_str());
        return false;
    }
    return true;
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

// Processor seconds used by the process so far, by all its threads.
double ProcessorSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Reading the 10 000 rows alone.
void BM_W6NotesRead(benchmark::State &state) {
    Clock::duration wall{};
    for (auto _ : state) {
        auto start = Clock::now();
        PatchDesc patch;
        if (!Read(patch, state)) return;
        benchmark::DoNotOptimize(patch.notes.data());
        wall += Clock::now() - start;
    }
    state.counters["notes_per_s"] = static_cast<double>(kNotes) * state.iterations() / Seconds(wall);
}
BENCHMARK(BM_W6NotesRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole piece: read, then rendered.
void BM_W6Notes(benchmark::State &state) {
    double audioSeconds = 0.0;
    Clock::duration wall{};
    double processor = 0.0;
    NoteCounts counts;
    for (auto _ : state) {
        auto start = Clock::now();
        double startProcessor = ProcessorSeconds();
        PatchDesc patch;
        if (!Read(patch, state)) return;
        PatchError error;
        int64_t frames = 0;
        auto discard = [&](const float *samples, int64_t count) {
            benchmark::DoNotOptimize(samples);
            frames += count;
            return true;
        };
        if (!RenderPatch(patch, std::nullopt, discard, nullptr, error, &counts)) {
            state.SkipWithError(error.Text().c_str());
            return;
        }
        wall += Clock::now() - start;
        processor += ProcessorSeconds() - startProcessor;
        audioSeconds = static_cast<double>(frames) / patch.engine.frameRate;
    }
    double iterations = static_cast<double>(state.iterations());
    state.counters["notes_per_s"] = kNotes * iterations / Seconds(wall);
    state.counters["x_realtime"] = audioSeconds * iterations / Seconds(wall);
    state.counters["notes_per_s_cpu"] = kNotes * iterations / processor;
    state.counters["x_realtime_cpu"] = audioSeconds * iterations / processor;
    // What the piece asked of the engine, to show it is the piece described.
    state.counters["voices_most"] = counts.voicesMost;
    state.counters["voices_left"] = counts.voicesLeft;
}
BENCHMARK(BM_W6Notes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
