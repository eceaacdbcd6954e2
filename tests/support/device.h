// Helpers for the tests that run the engine on a real PortAudio stream: a JACK
// server with its dummy driver, named by JACK_DEFAULT_SERVER, serves as the
// audio device. Without that variable the device tests skip.
#ifndef SIVO_TESTS_SUPPORT_DEVICE_H
#define SIVO_TESTS_SUPPORT_DEVICE_H

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "sivo/sivo.h"
#include "units/unit_types.h"

// True when JACK_DEFAULT_SERVER names a server for the device tests.
bool DeviceServerAvailable();

// Skips the current test when no server was named.
#define SIVO_REQUIRE_DEVICE_SERVER()                                                            \
    do {                                                                                        \
        if (!DeviceServerAvailable()) {                                                         \
            GTEST_SKIP() << "no JACK server for device tests (JACK_DEFAULT_SERVER is not set)"; \
        }                                                                                       \
    } while (0)

// Gives this process's PortAudio client a name no other test process uses.
// Takes effect at the next initialization of the audio library, so call it
// before Sivo_Initialize.
void NameAudioClientForThisProcess();

// The ports of this process's current stream ("client:out_2", ...), in order.
std::vector<std::string> StreamPorts(bool outputs);

// Connects output port k of the current stream to its input port k, so what
// the engine plays comes back on its input one JACK period later. Returns the
// number of connections made (0 on failure, with the reason in `error`).
int32_t LoopStreamOutputsToInputs(std::string *error);

// A test-only unit type that copies its input, frame by frame, into one
// process-wide recording of fixed capacity (allocated before the stream runs,
// so the audio thread never allocates).
constexpr uint32_t kTypeTap = 0x7E570002;

struct TapRecording {
    std::vector<float> samples;
    std::atomic<int32_t> written{0};
};

TapRecording &Tap();
// Empties the recording and makes room for `capacity` frames; call while no tap runs.
void ResetTap(size_t capacity);
// Makes the tap type creatable in `ctx`.
void InstallTapType(SivoContext *ctx);

#endif
