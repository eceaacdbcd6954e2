/*
 * Supports the device tests that run against a JACK server. It detects whether a server is named
 * and gives the PortAudio client a name unique to this process. It finds this process's stream
 * ports through a short-lived JACK client of its own, and wires each output port to the input port
 * in the same position. A tap unit type copies its input blocks into one process-wide recording:
 * ResetTap sizes the recording before rendering, tests read it afterwards, and InstallTapType
 * links the tap descriptor in front of a context's unit types.
 */
#include "support/device.h"

#include <jack/jack.h>
#include <pa_jack.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <memory>

#include "units/port_ids.h"

bool DeviceServerAvailable() {
    const char *server = std::getenv("JACK_DEFAULT_SERVER");
    // An empty value counts as unset, the same as a missing one.
    return server != nullptr && server[0] != '\0';
}

void NameAudioClientForThisProcess() {
    // PortAudio keeps the pointer, so the name lives as long as the process.
    static const std::string name = "sivo-test-" + std::to_string(getpid());
    PaJack_SetClientName(name.c_str());
}

namespace {

// A short-lived JACK client of our own, named after this process and the
// purpose so that concurrent test processes never collide.
struct JackClient {
    jack_client_t *client = nullptr;
    explicit JackClient(const char *purpose) {
        std::string name = std::string("sivo-") + purpose + "-" + std::to_string(getpid());
        jack_status_t status;
        // JackNoStartServer keeps a missing server from being launched. On failure `client` stays
        // null, and every caller checks for that before using it. `status` is never read.
        client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    }
    ~JackClient() {
        if (client != nullptr) {
            jack_client_close(client);
        }
    }
};

// Port numbers grow with every stream PortAudio opens ("out_2" after
// "out_0" and "out_1"); order by the number, not by the text.
int32_t PortNumber(const std::string &port) {
    size_t underscore = port.rfind('_');
    // "sivo:out_12" gives 12. A name without an underscore gives -1, so it sorts first.
    return underscore == std::string::npos ? -1 : std::atoi(port.c_str() + underscore + 1);
}

}  // namespace

std::vector<std::string> StreamPorts(bool outputs) {
    std::vector<std::string> ports;
    const char *clientName = nullptr;
    // Without this process's PortAudio client name there is no stream to match, so the result is
    // an empty list.
    if (PaJack_GetClientName(&clientName) != 0 || clientName == nullptr) {
        return ports;
    }
    JackClient lister("list");
    if (lister.client == nullptr) {
        return ports;
    }
    std::string pattern = std::string("^") + clientName + (outputs ? ":out_" : ":in_");
    const char **names = jack_get_ports(lister.client, pattern.c_str(), nullptr, 0);
    if (names != nullptr) {
        for (const char **n = names; *n != nullptr; n++) {
            ports.emplace_back(*n);
        }
        jack_free(names);
    }
    // Sorting by number puts "out_10" after "out_9"; text order would put it right after "out_1".
    std::sort(ports.begin(), ports.end(),
              [](const std::string &a, const std::string &b) { return PortNumber(a) < PortNumber(b); });
    return ports;
}

int32_t LoopStreamOutputsToInputs(std::string *error) {
    std::vector<std::string> outs = StreamPorts(true);
    std::vector<std::string> ins = StreamPorts(false);
    // Pairing by position needs equal counts. Zero outputs also counts as a failure, so a return
    // of 0 always comes with `error` set.
    if (outs.empty() || outs.size() != ins.size()) {
        *error = "the stream has " + std::to_string(outs.size()) + " output and " + std::to_string(ins.size()) +
                 " input ports";
        return 0;
    }
    JackClient connector("loop");
    if (connector.client == nullptr) {
        *error = "cannot open a JACK client";
        return 0;
    }
    // Pair k is the k-th output and the k-th input after the numeric sort. The first failed
    // connection ends the loop and reports that pair.
    for (size_t k = 0; k < outs.size(); k++) {
        if (jack_connect(connector.client, outs[k].c_str(), ins[k].c_str()) != 0) {
            *error = "jack_connect " + outs[k] + " " + ins[k] + " failed";
            return 0;
        }
    }
    return static_cast<int32_t>(outs.size());
}

// ---- The tap unit ----

namespace {

struct TapUnit {
    Unit unit;
    InputPart input;
};

void TapFunction(SivoContext *ctx, Unit *unit) {
    (void)ctx;
    TapRecording &tap = Tap();
    // The Unit header is the first member of TapUnit, so the unit pointer can be cast to the whole
    // record.
    const float *input = InputValues(reinterpret_cast<TapUnit *>(unit)->input);
    // Writing resumes where the last block stopped. Once `at` reaches the capacity, further frames
    // are dropped, so the recording never grows on the audio thread.
    int32_t at = tap.written.load(std::memory_order_relaxed);
    const int32_t capacity = static_cast<int32_t>(tap.samples.size());
    for (int32_t i = 0; i < kFramesPerBlock && at < capacity; i++, at++) {
        tap.samples[static_cast<size_t>(at)] = input[i];
    }
    // The release store comes after the sample writes, so a reader that loads `written` with
    // acquire ordering sees every sample below it.
    tap.written.store(at, std::memory_order_release);
}

const PortInfo kTapPorts[] = {
    PortRow(kPortInput, kKindInput, SIVO_SIGNAL_RAW, offsetof(TapUnit, input)),
};

}  // namespace

TapRecording &Tap() {
    static TapRecording recording;
    return recording;
}

void ResetTap(size_t capacity) {
    // The capacity is fixed here because TapFunction never resizes `samples`. Every slot starts at
    // zero.
    Tap().samples.assign(capacity, 0.0f);
    Tap().written.store(0, std::memory_order_release);
}

void InstallTapType(SivoContext *ctx) {
    // Each call adds a new descriptor whose link is that context's previous list head, so contexts
    // never share a link. The descriptors live until the process ends.
    static std::vector<std::unique_ptr<UnitInfo>> descriptors;
    descriptors.push_back(std::make_unique<UnitInfo>(
        UnitInfo{ctx->unitTypes, kTypeTap, sizeof(TapUnit), 1, kTapPorts, nullptr, nullptr, TapFunction, nullptr, 0, kSharesNothing, 0}));
    ctx->unitTypes = descriptors.back().get();
}
