// Coverage-guided search over the sivo program's patch files. Each input is
// the text of a patch file, bytes as they come. The reader must either accept
// it or report one mistake with its place; an accepted patch is built on a
// fresh device-less engine and a few ticks of it are rendered, running the
// score events that fall within them and leaving a few later ones pending.
// Every refusal must come back as a message carrying one of the engine's own
// codes. At the end every thing is deleted and termination must report no
// block left, otherwise the run aborts.
//
// Sizes a patch may legally ask for but that would make one input slow or
// huge are capped here, not in the reader: at most kMaxTicks ticks are
// rendered whatever the duration, delay lines and empty samples are
// shortened. Sound files can be read only from a scratch folder that holds a
// few small files made at start-up; every other path is refused as missing.
#include <sndfile.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "patch_builder.h"
#include "patch_checks.h"
#include "patch_file.h"
#include "voices.h"
#include "sivo/sivo.h"
#include "sivo/sivo_units.h"

namespace {

namespace fs = std::filesystem;
using namespace sivo_tool;

constexpr int64_t kMaxTicks = 48;            // rendered per input
constexpr size_t kMaxPendingEvents = 8;      // later events left pending at deletion
constexpr int32_t kMaxDelayFrames = 1 << 16;  // a delay line allocates one float per frame
constexpr int64_t kMaxEmptySampleFrames = 1 << 16;

// SIVO_FUZZ_TRACE=1 prints what became of each input, to turn a crashing
// input into a test.
bool gTrace = false;
fs::path gFolder;      // the only place sound files are read from
bool gConfined = false;  // set once the folder's own files are written

[[noreturn]] void Fail(const char *what, const std::string &detail) {
    std::fprintf(stderr, "patch_fuzz: %s: %s\n", what, detail.c_str());
    std::fflush(stderr);
    std::abort();
}

// A message must name the file, and a refusal the engine made must carry a
// code the engine defines (the builder's messages quote only names, which
// hold no spaces, so the engine's text for an unknown code cannot come from
// the input).
void CheckError(const PatchError &error, const std::string &fileName, bool engine) {
    if (error.message.empty()) Fail("an error without a message", error.Text());
    if (error.where.file != fileName) Fail("an error that names another file", error.Text());
    if (error.where.line < 0 || error.where.column < 0) Fail("an error at a negative place", error.Text());
    if (engine && error.message.find("Warning - Error Code out of range.") != std::string::npos) {
        Fail("a refusal with a code the engine does not define", error.Text());
    }
    if (gTrace) std::fprintf(stderr, "  error: %s\n", error.Text().c_str());
}

void CheckCode(int32_t result) {
    if (result < 0 && std::strcmp(Sivo_ErrorCodeToText(result), "Warning - Error Code out of range.") == 0) {
        Fail("a call returned a code the engine does not define", std::to_string(result));
    }
}

void Trace(const char *what) {
    if (gTrace) std::fprintf(stderr, "  %s\n", what);
}

// What the harness allows one input to allocate.
void Cap(PatchDesc &patch) {
    for (UnitDesc &unit : patch.units) {
        if ((unit.typeID == static_cast<uint32_t>(SIVO_UNIT_DELAY) ||
             unit.typeID == static_cast<uint32_t>(SIVO_UNIT_DELAY_INTERP)) &&
            unit.parameter > kMaxDelayFrames) {
            unit.parameter = kMaxDelayFrames;
        }
    }
    for (DataDesc &item : patch.data) {
        if (item.kind == DataKind::Sample && item.sampleValues.empty()) {
            item.frames = std::min(item.frames, kMaxEmptySampleFrames);
        }
    }
}

// Renders like the program's render command, but at most kMaxTicks ticks.
bool Render(SivoContext *ctx, const PatchDesc &patch, const BuiltPatch &built, PatchError &error) {
    Voices voices(ctx, patch, built);
    if (!voices.Prepare(error)) return false;
    NotePlayer notes(voices, patch);
    int64_t totalTicks = std::min<int64_t>(patch.DurationTicks(), kMaxTicks);
    int32_t channels = patch.engine.outputChannels;
    std::vector<float> output(static_cast<size_t>(kMaxTicks * kFramesPerTick * channels));
    std::vector<float> input(static_cast<size_t>(kMaxTicks * kFramesPerTick * std::max(1, patch.engine.inputChannels)),
                             0.25f);
    int32_t base = Sivo_GetTickCount(ctx);
    size_t nextEvent = 0;
    int64_t tick = 0;
    while (tick < totalTicks) {
        while (nextEvent < patch.score.size() && patch.score[nextEvent].tick <= tick) {
            if (!ScheduleEvent(ctx, patch, built, patch.score[nextEvent], base + static_cast<int32_t>(tick), error)) {
                return false;
            }
            nextEvent++;
        }
        int64_t until = totalTicks;
        if (nextEvent < patch.score.size()) until = std::min<int64_t>(until, patch.score[nextEvent].tick);
        if (notes.NextTick() >= 0) until = std::min(until, std::max(tick + 16, notes.NextTick()));
        if (!notes.Advance(base, until, base + static_cast<int32_t>(tick), error)) return false;
        int32_t result = Sivo_RenderTicks(ctx, static_cast<int32_t>(until - tick),
                                          patch.engine.inputChannels > 0 ? input.data() : nullptr, output.data());
        if (result < 0) {
            error = PatchError{Location{patch.file, 0, 0}, "rendering failed: " + EngineText(result)};
            return false;
        }
        tick = until;
    }
    // A few later events wait in the engine when everything is deleted.
    for (size_t n = 0; n < kMaxPendingEvents && nextEvent < patch.score.size(); n++, nextEvent++) {
        const ScoreEvent &event = patch.score[nextEvent];
        if (!ScheduleEvent(ctx, patch, built, event, base + event.tick, error)) return false;
    }
    int32_t posted = Sivo_CheckEngineErrors(ctx);
    if (posted < 0) {
        error = PatchError{Location{patch.file, 0, 0}, "the engine reported an error: " + EngineText(posted)};
        return false;
    }
    return true;
}

void BuildAndRender(const PatchDesc &patch) {
    SivoContext *ctx = Sivo_CreateContext();
    if (ctx == nullptr) Fail("no context", "");
    if (Sivo_Initialize(ctx) != 0) Fail("initialization failed", "");
    int32_t started = Sivo_StartDevices(ctx, SIVO_FLAG_NO_DEVICE, patch.engine.frameRate, -1,
                                        patch.engine.inputChannels, -1, patch.engine.outputChannels);
    if (started != 0) Fail("a device-less start failed", EngineText(started));

    BuiltPatch built;
    PatchError error;
    if (!BuildPatch(ctx, patch, built, error)) {
        Trace("not built");
        CheckError(error, patch.file, true);
    } else if (!Render(ctx, patch, built, error)) {
        Trace("not rendered");
        CheckError(error, patch.file, true);
    } else {
        Trace("rendered");
    }

    // Everything the patch made is deleted (circuits and units in the order
    // of their names, so a circuit may go before or after its members);
    // termination then gets every block back, or the engine lost some.
    for (const auto &[name, token] : built.units) CheckCode(Sivo_Delete(ctx, token));
    for (const auto &[name, token] : built.data) CheckCode(Sivo_Delete(ctx, token));
    CheckCode(Sivo_Stop(ctx));
    for (int32_t attempt = 0;; attempt++) {
        if (attempt == 16) Fail("termination keeps failing", "");
        int32_t result = Sivo_Terminate(ctx);
        if (result > 0) Fail("termination left blocks", std::to_string(result));
        if (result == 0) break;
        // An error the back posted is reported once, by the next call.
        CheckCode(result);
    }
    if (Sivo_GetObjectCount(ctx) > 0) Fail("things left after termination", std::to_string(Sivo_GetObjectCount(ctx)));
    Sivo_DeleteContext(ctx);
}

void WriteSound(const char *name, int channels, int format, const std::vector<float> &frames, int rate = 44100) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE *file = sf_open((gFolder / name).c_str(), SFM_WRITE, &info);
    if (file == nullptr) Fail("cannot write a sound file", sf_strerror(nullptr));
    sf_writef_float(file, frames.data(), static_cast<sf_count_t>(frames.size() / static_cast<size_t>(channels)));
    sf_close(file);
}

// The scratch folder: a few small sound files of the kinds the reader takes
// and refuses, named as the seed corpus names them.
void MakeFolder() {
    char pattern[] = "/tmp/sivo-patch-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) Fail("cannot make a scratch folder", std::strerror(errno));
    gFolder = fs::canonical(pattern);
    WriteSound("mono.wav", 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, {0.5f, -0.25f, 1.0f, -1.0f, 0.0f});
    WriteSound("stereo.wav", 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, {0.5f, -0.5f, 2.0f, -2.0f, 0.125f, 0.0f});
    WriteSound("three.wav", 3, SF_FORMAT_WAV | SF_FORMAT_PCM_16, {0.1f, 0.2f, 0.3f});
    WriteSound("empty.wav", 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, {});
    // Files at other rates than the engine's, converted when loaded.
    WriteSound("rate48k.wav", 2, SF_FORMAT_WAV | SF_FORMAT_PCM_24, {0.5f, -0.5f, 0.25f, -0.25f, 0.0f, 1.0f}, 48000);
    WriteSound("rate100.wav", 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, {0.5f, -0.5f}, 100);
    FILE *garbage = std::fopen((gFolder / "garbage.wav").c_str(), "wb");
    if (garbage != nullptr) {
        std::fputs("RIFF\x10\0\0\0WAVEfmt ", garbage);
        std::fclose(garbage);
    }
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(gFolder, ignored);
    });
}

}  // namespace

extern "C" {

SNDFILE *__real_sf_open(const char *path, int mode, SF_INFO *info);

// Every sound file opened by name goes through here (the harness links with
// --wrap=sf_open and --wrap=sf_open_fd): reads inside the scratch folder
// only, no writes.
SNDFILE *__wrap_sf_open(const char *path, int mode, SF_INFO *info) {
    if (!gConfined) return __real_sf_open(path, mode, info);  // the folder's own files
    std::error_code failure;
    fs::path resolved = fs::weakly_canonical(fs::path(path), failure);
    if (mode != SFM_READ || failure || resolved.parent_path() != gFolder || !fs::is_regular_file(resolved, failure)) {
        return __real_sf_open((gFolder / "no-such-file").c_str(), SFM_READ, info);
    }
    return __real_sf_open(resolved.c_str(), mode, info);
}

SNDFILE *__real_sf_open_fd(int fd, int mode, SF_INFO *info, int closeDescriptor);

// The reader opens a sound file itself (a regular file only) and hands the
// descriptor over: it is read only if it is one of the scratch folder's
// files, the same device and inode.
SNDFILE *__wrap_sf_open_fd(int fd, int mode, SF_INFO *info, int closeDescriptor) {
    if (!gConfined) return __real_sf_open_fd(fd, mode, info, closeDescriptor);
    struct stat opened {};
    bool known = false;
    std::error_code failure;
    if (mode == SFM_READ && fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
        for (const auto &entry : fs::directory_iterator(gFolder, failure)) {
            struct stat here {};
            if (stat(entry.path().c_str(), &here) == 0 && here.st_dev == opened.st_dev && here.st_ino == opened.st_ino) {
                known = true;
            }
        }
    }
    if (known) return __real_sf_open_fd(fd, mode, info, closeDescriptor);
    if (closeDescriptor) close(fd);
    return __real_sf_open((gFolder / "no-such-file").c_str(), SFM_READ, info);
}

int LLVMFuzzerInitialize(int *, char ***) {
    // No device is ever opened, and no JACK server looked for or started.
    setenv("JACK_NO_START_SERVER", "1", 1);
    unsetenv("JACK_DEFAULT_SERVER");
    gTrace = getenv("SIVO_FUZZ_TRACE") != nullptr;
    // The engine prints a banner on standard output at every initialization;
    // the fuzzer and the sanitizers report on standard error.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) Fail("cannot silence standard output", "");
    MakeFolder();
    gConfined = true;
    // One engine stays initialized for the whole run, so the audio library is
    // set up once and each input's initialization only counts a reference.
    static SivoContext *resident = Sivo_CreateContext();
    Sivo_Initialize(resident);
    return 0;
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    std::string fileName = (gFolder / "fuzz.toml").string();
    PatchDesc patch;
    PatchError error;
    if (!ReadPatchText(text, fileName, patch, error)) {
        Trace("not read");
        CheckError(error, fileName, false);
        if (!patch.units.empty() || !patch.score.empty() || !patch.instruments.empty() || !patch.notes.empty()) {
            Fail("a refused patch kept its contents", error.Text());
        }
        return 0;
    }
    Trace("read");
    if (patch.units.empty() && patch.instruments.empty()) Fail("a patch without units or instruments was accepted", fileName);
    // The checks run on whatever the reader accepts; each warning is placed in the file.
    for (const PatchError &warning : CheckPatch(patch)) {
        if (warning.where.file != fileName || warning.where.line <= 0) Fail("a warning without its place", warning.Text());
    }
    Cap(patch);
    BuildAndRender(patch);
    return 0;
}

}  // extern "C"
