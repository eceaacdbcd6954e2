// Coverage-guided search over what `sivo serve` does with a packet. Each
// input is the bytes of one UDP datagram: it is decoded as the server
// decodes it, and every message it holds is run through a session on a
// fresh device-less engine playing a small patch, at the next tick or, for a
// time-tagged bundle, a few ticks later, with ticks rendered between them.
// A refused packet must say why; every message must get one well-formed
// reply, and a failure a code the engine or the server defines. At the end
// the engine is stopped and must report no block left, otherwise the run
// aborts.
//
// /sivo/load reads only the harness's own patches: "a" and "b" name them,
// and any other path becomes one that does not exist.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "osc_dispatch.h"
#include "patch.h"
#include "sivo/sivo.h"

namespace {

namespace fs = std::filesystem;
using namespace sivo_tool;

constexpr size_t kMaxMessages = 64;   // run per input
constexpr int32_t kTicksBetween = 1;  // rendered after each message
constexpr int32_t kTicksAtEnd = 16;

const char *kPatch = R"(
[engine]
output_channels = 2
[instruments.lead]
pitch = "osc.frequency"
envelope = { port = "osc.amplitude", attack = 0.001, decay = 0.01, sustain = 0.5, release = 0.01 }
output = "osc.output"
pan = -0.5
[instruments.lead.units.osc]
type = "SineOscillator"
[instruments.pad]
pitch = ["a.frequency", "b.frequency"]
output = "mix.output"
connections = ["a.output -> mix.operandA", "b.output -> mix.operandB"]
[instruments.pad.units.a]
type = "SawtoothOscillator"
[instruments.pad.units.b]
type = "SquareOscillator"
[instruments.pad.units.mix]
type = "Add"
[units.drone]
type = "SineOscillator"
ports = { frequency = 110.0, amplitude = 0.1 }
[units.filter]
type = "FilterLowPass"
[units.out]
type = "LineOut"
[circuits.chain]
units = ["drone", "filter"]
[patch]
connections = ["drone.output -> filter.input", "filter.output -> out.input[0]"]
[[score]]
time = 0.0
start = ["chain", "out"]
[[score]]
time = 0.01
set = { "drone.frequency" = 220.0 }
)";

const char *kMonoPatch = R"(
[engine]
output_channels = 1
[units.a]
type = "SineOscillator"
)";

fs::path gFolder;
std::string gPatch;
bool gTrace = false;

[[noreturn]] void Fail(const char *what, const std::string &detail) {
    std::fprintf(stderr, "osc_fuzz: %s: %s\n", what, detail.c_str());
    std::fflush(stderr);
    std::abort();
}

void CheckReply(const OscMessage &message, const OscMessage &reply) {
    if (reply.path == "/sivo/done") {
        if (reply.args.size() != 1 || reply.args[0].s != message.path) Fail("a done that names another address", reply.path);
        return;
    }
    if (reply.path == "/sivo/status") {
        if (message.path != "/sivo/status" || reply.args.size() != 4) Fail("a status out of place", message.path);
        return;
    }
    if (reply.path != "/sivo/fail") Fail("a reply to no known address", reply.path);
    if (reply.args.size() != 3 || reply.args[0].s != message.path) Fail("a failure of another form", message.path);
    int64_t code = reply.args[1].i;
    if (code == 0 || reply.args[2].s.empty()) Fail("a failure without a code or a text", message.path);
    if (code < 0 && std::strstr(reply.args[2].s.c_str(), "Warning - Error Code out of range.") != nullptr) {
        Fail("a failure with a code the engine does not define", std::to_string(code));
    }
    if (code > kOscNotAllowed) Fail("a failure with a code the server does not define", std::to_string(code));
    if (gTrace) std::fprintf(stderr, "  %s: %s\n", message.path.c_str(), reply.args[2].s.c_str());
}

bool Render(OscSession &session, int32_t ticks) {
    float output[64 * 2];
    for (int32_t i = 0; i < ticks; i++) {
        PatchError error;
        // An engine refusal here is a reply's matter, not a fault: note
        // ends and score events are checked by the engine like any call.
        session.Advance(Sivo_GetTickCount(session.Context()), 2, error);
        int32_t result = Sivo_RenderTicks(session.Context(), 1, nullptr, output);
        if (result < 0) Fail("rendering failed", std::to_string(result));
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    gTrace = std::getenv("SIVO_FUZZ_TRACE") != nullptr;
    char folder[] = "/tmp/sivo-osc-fuzz-XXXXXX";
    if (mkdtemp(folder) == nullptr) Fail("cannot make a scratch folder", folder);
    gFolder = folder;
    gPatch = (gFolder / "a.toml").string();
    std::ofstream(gPatch) << kPatch;
    std::ofstream(gFolder / "b.toml") << kMonoPatch;
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(gFolder, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<OscTimedMessage> messages;
    std::string problem;
    if (!DecodeOscPacket(data, size, messages, problem)) {
        if (problem.empty()) Fail("a packet refused without a reason", "");
        if (!messages.empty()) Fail("a refused packet left messages", problem);
        return 0;
    }
    OscSession::Options options;
    options.maxVoices = 4;
    options.maxUnits = 8;
    OscSession session(options);
    PatchError error;
    if (!session.Open(gPatch, error)) Fail("the harness's patch was refused", error.Text());
    size_t count = 0;
    for (OscTimedMessage &timed : messages) {
        if (count++ == kMaxMessages || session.QuitAsked()) break;
        OscMessage &message = timed.message;
        if (message.path == "/sivo/load" && !message.args.empty()) {
            OscArg &file = message.args[0];
            file.s = file.s == "a" ? gPatch : file.s == "b" ? (gFolder / "b.toml").string()
                                                           : (gFolder / "missing.toml").string();
        }
        int32_t now = Sivo_GetTickCount(session.Context());
        int32_t tick = timed.timeTag == kOscImmediately ? now : now + static_cast<int32_t>(timed.timeTag % 64);
        CheckReply(message, session.Dispatch(message, tick));
        if (session.Context() == nullptr) Fail("no engine after a message", message.path);
        Render(session, kTicksBetween);
    }
    Render(session, kTicksAtEnd);
    int32_t left = session.Close();
    if (left != 0) Fail("blocks left after termination", std::to_string(left));
    return 0;
}
