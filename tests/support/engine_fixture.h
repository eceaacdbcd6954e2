// A device-less engine for tests: initialized, started without a device, and
// rendered tick by tick into buffers the test can inspect. Teardown checks
// that termination returns every allocator block.
#ifndef SIVO_TESTS_SUPPORT_ENGINE_FIXTURE_H
#define SIVO_TESTS_SUPPORT_ENGINE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sivo/sivo.h"
#include "units/port_ids.h"

class TestEngine {
public:
    explicit TestEngine(int32_t outputChannels = 2, int32_t inputChannels = 0, double frameRate = 44100.0);
    ~TestEngine();
    TestEngine(const TestEngine &) = delete;
    TestEngine &operator=(const TestEngine &) = delete;

    SivoContext *ctx() const { return ctx_; }
    int32_t outputChannels() const { return outputChannels_; }

    // Creates a unit and fails the test when that does not work.
    int32_t Create(uint32_t typeID, int32_t parameter = 0);
    // Sets a port through the API. The API refuses a NaN (-84); a NaN given
    // here is checked to be refused and then written into the port directly,
    // as a NaN from a connected unit would arrive.
    void Set(int32_t unit, uint32_t portID, double value, int32_t part = 0);
    // Writes a value into an input's own values or a variable at once, without
    // an event or a conversion (doubles beyond the float range become
    // infinities). Only while no other thread renders.
    void SetRaw(int32_t unit, uint32_t portID, double value, int32_t part = 0);
    double Get(int32_t unit, uint32_t portID, int32_t part = 0);
    void Start(int32_t unit);
    void Connect(int32_t source, uint32_t sourcePort, int32_t dest, uint32_t destPort, int32_t sourcePart = 0,
                 int32_t destPart = 0);
    // A ChannelOut on `channel` fed by the unit's port, so its frames land in the output.
    int32_t Probe(int32_t unit, uint32_t portID = kPortOutput, int32_t channel = 0, int32_t part = 0);

    // Renders ticks and returns all output frames, interleaved.
    std::vector<float> Render(int32_t ticks, const std::vector<float> *input = nullptr);
    // One channel of a rendered buffer.
    std::vector<float> Channel(const std::vector<float> &frames, int32_t channel) const;

    // Stops and terminates now; returns what termination returned.
    int32_t Shutdown();

private:
    SivoContext *ctx_;
    int32_t outputChannels_;
    int32_t inputChannels_;
    bool shutDown_ = false;
};

// Bits of a float, for exact comparisons that also tell -0 from +0.
uint32_t FloatBits(float value);

#endif
