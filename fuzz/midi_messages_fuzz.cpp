// Coverage-guided search over live MIDI input: arbitrary byte messages played
// by MidiPerformer through LiveNotes on a fresh device-less engine, with a
// small patch of two instruments (one on MIDI channel 2, with a bend range
// and a controller mapped to a port).
//
// The input is a voice limit (its first byte, 0 to 3, 0 for none) followed
// by records: a header byte, then the message's bytes. The header's low 3
// bits are the message's length (0 to 7 bytes, so truncated and overlong
// messages come too), the next 4 the ticks rendered before it, and the top
// bit sends it for a tick before the last one used, as a late message would
// be. Every message must be played or ignored; a refusal must carry one of
// the engine's own codes. At the end every note is turned off, the releases
// are rendered, and every voice must be gone with its objects; then
// everything is deleted and termination must report no block left,
// otherwise the run aborts.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "live_notes.h"
#include "midi_input.h"
#include "patch_builder.h"
#include "patch_file.h"
#include "voices.h"
#include "sivo/sivo.h"

namespace {

using namespace sivo_tool;

constexpr size_t kMaxMessages = 256;  // per input
constexpr int32_t kReleaseTicks = 40;  // longer than the patch's releases

const char *kPatch = R"(
[engine]
output_channels = 2
[instruments.lead]
pitch = "osc.frequency"
envelope = { port = "osc.amplitude", attack = 0.002, decay = 0.01, sustain = 0.5, release = 0.02 }
output = "amp.output"
connections = ["osc.output -> amp.operandA"]
cc = { 7 = { port = "amp.operandB", min = 0, max = 1 }, 74 = { port = "amp.operandB", min = 1, max = -1 } }
[instruments.lead.units.osc]
type = "SawtoothOscillatorBL"
[instruments.lead.units.amp]
type = "Multiply"
ports = { operandB = 1 }
[instruments.pad]
midi_channel = 2
bend_range = 48
pitch = "osc.frequency"
envelope = { port = "osc.amplitude", attack = 0.001, decay = 0.01, sustain = 0.7, release = 0.03 }
output = "osc.output"
pan = 0.5
[instruments.pad.units.osc]
type = "SineOscillator"
)";

PatchDesc gPatch;
bool gTrace = false;

[[noreturn]] void Fail(const char *what, const std::string &detail) {
    std::fprintf(stderr, "midi_messages_fuzz: %s: %s\n", what, detail.c_str());
    std::fflush(stderr);
    std::abort();
}

void CheckRefusal(const PatchError &error) {
    if (error.message.empty()) Fail("a refusal without a message", error.Text());
    if (error.message.find("Warning - Error Code out of range.") != std::string::npos) {
        Fail("a refusal with a code the engine does not define", error.Text());
    }
    if (gTrace) std::fprintf(stderr, "  refused: %s\n", error.Text().c_str());
}

void CheckCode(int32_t result) {
    if (result < 0 && std::strcmp(Sivo_ErrorCodeToText(result), "Warning - Error Code out of range.") == 0) {
        Fail("a call returned a code the engine does not define", std::to_string(result));
    }
}

void RenderTicks(SivoContext *ctx, Voices &voices, int32_t ticks, std::vector<float> &output) {
    PatchError error;
    for (int32_t i = 0; i < ticks; i++) {
        if (!voices.Collect(Sivo_GetTickCount(ctx), error)) CheckRefusal(error);
        int32_t result = Sivo_RenderTicks(ctx, 1, nullptr, output.data());
        if (result < 0) Fail("rendering failed", EngineText(result));
        for (float x : output) {
            if (!(x == x)) Fail("a NaN in the output", "");
        }
    }
}

void Perform(SivoContext *ctx, const BuiltPatch &built, const uint8_t *data, size_t size) {
    int32_t limit = size > 0 ? data[0] % 4 : 0;
    Voices voices(ctx, gPatch, built);
    PatchError error;
    if (!voices.Prepare(error)) Fail("the patch's voices cannot be prepared", error.Text());
    LiveNotes live(voices, gPatch, limit);
    MidiPerformer performer(live, gPatch);
    int32_t objectsBefore = Sivo_GetObjectCount(ctx);
    std::vector<float> output(static_cast<size_t>(kFramesPerTick * gPatch.engine.outputChannels));

    size_t at = 1;
    int64_t messages = 0;
    for (size_t count = 0; at < size && count < kMaxMessages; count++) {
        uint8_t header = data[at++];
        size_t length = std::min<size_t>(header & 7, size - at);
        RenderTicks(ctx, voices, (header >> 3) & 15, output);
        int32_t now = Sivo_GetTickCount(ctx);
        int32_t tick = (header & 0x80) != 0 ? now - 3 : now + 1;
        int32_t last = performer.LastTick();
        if (!performer.Play(data + at, length, tick, error)) CheckRefusal(error);
        // Never before the message that came before it, otherwise at its tick.
        int32_t expected = count > 0 && tick - last < 0 ? last : tick;
        if (performer.LastTick() != expected) Fail("a message played at another tick", std::to_string(tick));
        at += length;
        messages++;
    }
    if (performer.Played() + performer.Ignored() != messages) Fail("a message neither played nor ignored", "");

    // Every note off; once the releases are over every voice goes.
    if (!live.AllOff(Sivo_GetTickCount(ctx) + 1, error)) CheckRefusal(error);
    RenderTicks(ctx, voices, kReleaseTicks, output);
    if (!voices.Collect(Sivo_GetTickCount(ctx), error)) CheckRefusal(error);
    if (voices.Live() != 0) Fail("voices left after all notes off", std::to_string(voices.Live()));
    for (int settle = 0; settle < 8 && Sivo_GetObjectCount(ctx) > objectsBefore; settle++) {
        voices.Nudge();
        RenderTicks(ctx, voices, 1, output);
        CheckCode(Sivo_CheckEngineErrors(ctx));
    }
    if (Sivo_GetObjectCount(ctx) != objectsBefore) {
        Fail("objects left after every voice went", std::to_string(Sivo_GetObjectCount(ctx) - objectsBefore));
    }
}

}  // namespace

extern "C" {

int LLVMFuzzerInitialize(int *, char ***) {
    // No device is ever opened, and no JACK server looked for or started.
    setenv("JACK_NO_START_SERVER", "1", 1);
    unsetenv("JACK_DEFAULT_SERVER");
    gTrace = getenv("SIVO_FUZZ_TRACE") != nullptr;
    // The engine prints a banner on standard output at every initialization;
    // the fuzzer and the sanitizers report on standard error.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) Fail("cannot silence standard output", "");
    PatchError error;
    if (!ReadPatchText(kPatch, "live.toml", gPatch, error)) Fail("the harness's patch is refused", error.Text());
    // One engine stays initialized for the whole run, so the audio library is
    // set up once and each input's initialization only counts a reference.
    static SivoContext *resident = Sivo_CreateContext();
    Sivo_Initialize(resident);
    return 0;
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    SivoContext *ctx = Sivo_CreateContext();
    if (ctx == nullptr) Fail("no context", "");
    if (Sivo_Initialize(ctx) != 0) Fail("initialization failed", "");
    int32_t started = Sivo_StartDevices(ctx, SIVO_FLAG_NO_DEVICE, gPatch.engine.frameRate, -1, 0, -1,
                                        gPatch.engine.outputChannels);
    if (started != 0) Fail("a device-less start failed", EngineText(started));
    BuiltPatch built;
    PatchError error;
    if (!BuildPatch(ctx, gPatch, built, error)) Fail("the harness's patch cannot be built", error.Text());
    Perform(ctx, built, data, size);

    // Everything is deleted; termination then gets every block back, or the
    // engine lost some.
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
    return 0;
}

}  // extern "C"
