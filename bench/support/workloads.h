// The reference workloads of the performance comparison. A voice is one
// source (and filter) plus the ChannelOut that sums it into channel 0:
//   W1   SineOscillator at 100 + 7i Hz, amplitude 0.001
//   W2   WhiteNoise (amplitude 0.01) into FilterLowPass at 200 + 15i Hz, Q 0.707
//   W3   SawtoothOscillatorBL at 100 + 7i Hz, amplitude 0.001
//   W3n  SawtoothOscillator at 100 + 7i Hz, amplitude 0.001
//   W5   subtractive polyphony: SawtoothOscillatorBL (100 to 1000 Hz,
//        amplitude 0.001) into FilterLowPass (500 to 5000 Hz, Q 2), times
//        the voice's own EnvelopeLinear playing a shared four-point envelope
//        of 0.5 s on repeat, into ChannelOut
// The voices of W1 to W5 start in signal order, each source (and filter)
// right before the ChannelOut that plays it. The same voices of W1 and W3
// also come in two other layouts:
//   W1s, W3s  every source started first, then every ChannelOut
//   W1c, W3c  each voice a circuit of its source and its ChannelOut, the
//             circuits started
// A reordered voice still hears its source's current block and the
// ChannelOuts still add in voice order, so these render the bits of W1 and
// W3; only the run list differs.
// Shared by the benchmarks and the golden-output test, so both render the
// very same patches. Only the public engine API is used.
#ifndef SIVO_BENCH_SUPPORT_WORKLOADS_H
#define SIVO_BENCH_SUPPORT_WORKLOADS_H

#include <cstdint>
#include <vector>

#include "sivo/sivo.h"
#include "units/port_ids.h"

enum Workload : int32_t { kW1 = 0, kW2 = 1, kW3 = 2, kW3n = 3, kW5 = 4, kW1s = 5, kW3s = 6, kW1c = 7, kW3c = 8 };
constexpr int32_t kNumWorkloads = 9;

// How the voices of a workload are laid out in the run list.
enum class VoiceLayout { kSignalOrder, kSourcesFirst, kCircuits };

struct WorkloadInfo {
    const char *name;
    int32_t voices;  /* voices of the full-size workload */
    uint32_t source; /* type of the source unit */
    VoiceLayout layout;
};

inline const WorkloadInfo &WorkloadOf(Workload w) {
    static const WorkloadInfo kWorkloads[] = {
        {"W1", 1000, kTypeSineOscillator, VoiceLayout::kSignalOrder},
        {"W2", 300, kTypeWhiteNoise, VoiceLayout::kSignalOrder},
        {"W3", 1000, kTypeSawtoothOscillatorBL, VoiceLayout::kSignalOrder},
        {"W3n", 1000, kTypeSawtoothOscillator, VoiceLayout::kSignalOrder},
        {"W5", 200, kTypeSawtoothOscillatorBL, VoiceLayout::kSignalOrder},
        {"W1s", 1000, kTypeSineOscillator, VoiceLayout::kSourcesFirst},
        {"W3s", 1000, kTypeSawtoothOscillatorBL, VoiceLayout::kSourcesFirst},
        {"W1c", 1000, kTypeSineOscillator, VoiceLayout::kCircuits},
        {"W3c", 1000, kTypeSawtoothOscillatorBL, VoiceLayout::kCircuits},
    };
    return kWorkloads[w];
}

// Creates, connects and starts one unit after the other; 0 or the first error.
// -87 (unknown type) means this build does not provide a unit type the
// workload needs.
class WorkloadBuilder {
public:
    explicit WorkloadBuilder(SivoContext *ctx) : ctx_(ctx) {}
    int32_t result() const { return result_; }

    int32_t Create(uint32_t typeID, int32_t parameter = 0) {
        if (result_ < 0) {
            return result_;
        }
        int32_t unit = Sivo_CreateUnit(ctx_, typeID, 0, parameter);
        Check(unit);
        return unit;
    }
    void Set(int32_t unit, uint32_t portID, double value) {
        if (result_ >= 0) {
            Check(Sivo_SetPort(ctx_, unit, portID, 0, value));
        }
    }
    void Connect(int32_t source, int32_t dest, uint32_t destPortID) {
        if (result_ >= 0) {
            Check(Sivo_ConnectUnits(ctx_, source, kPortOutput, 0, dest, destPortID, 0));
        }
    }
    void Start(int32_t unit) {
        if (result_ >= 0) {
            Check(Sivo_StartUnit(ctx_, unit));
        }
    }
    // A new envelope of `count` frames (duration, value) taken from `frames`.
    int32_t Envelope(const double *frames, uint32_t count) {
        if (result_ < 0) {
            return result_;
        }
        int32_t envelope = Sivo_CreateEnvelope(ctx_, count);
        Check(envelope);
        if (result_ >= 0) {
            Check(Sivo_WriteEnvelope(ctx_, envelope, 0, frames, count));
        }
        return envelope;
    }
    // Queues every frame of `data` on the unit's queue port, repeating.
    void QueueRepeating(int32_t unit, int32_t data, uint32_t count) {
        if (result_ >= 0) {
            Check(Sivo_QueueData(ctx_, unit, kPortQueue, data, 0, count, QUEUE_REPEAT));
        }
    }
    // A circuit that runs `count` units in the given order.
    int32_t Circuit(const int32_t *units, int32_t count) {
        if (result_ < 0) {
            return result_;
        }
        int32_t circuit = Sivo_CreateCircuit(ctx_, units, count, 0);
        Check(circuit);
        return circuit;
    }

private:
    void Check(int32_t code) {
        if (code < 0) {
            result_ = code;
        }
    }
    SivoContext *ctx_;
    int32_t result_ = 0;
};

// Builds the voices of W5: saw, envelope, filter, product, ChannelOut, in
// signal order. The frequencies and cut-offs spread evenly over their ranges.
// With `stageByStage` the same voices are started stage by stage instead:
// every voice's saw, then every envelope, every filter, every product and
// every ChannelOut; the ChannelOuts still add in voice order, so the output
// has W5's bits.
inline int32_t BuildSubtractiveVoices(SivoContext *ctx, int32_t voices, bool stageByStage = false) {
    WorkloadBuilder b(ctx);
    // Attack, decay to the sustain level, hold, release: 0.5 s in all.
    const double kShape[] = {0.02, 1.0, 0.08, 0.6, 0.25, 0.6, 0.15, 0.0};
    constexpr uint32_t kShapeFrames = 4;
    const int32_t shape = b.Envelope(kShape, kShapeFrames);
    const double spread = voices > 1 ? 1.0 / (voices - 1) : 0.0;
    constexpr int32_t kStages = 5;
    std::vector<int32_t> stages[kStages];
    for (int32_t i = 0; i < voices && b.result() >= 0; i++) {
        int32_t saw = b.Create(kTypeSawtoothOscillatorBL);
        b.Set(saw, kPortFrequency, 100.0 + 900.0 * spread * i);
        b.Set(saw, kPortAmplitude, 0.001);
        int32_t envelope = b.Create(kTypeEnvelopeLinear);
        b.QueueRepeating(envelope, shape, kShapeFrames);
        int32_t filter = b.Create(kTypeFilterLowPass);
        b.Set(filter, kPortFrequency, 500.0 + 4500.0 * spread * i);
        b.Set(filter, kPortQ, 2.0);
        b.Connect(saw, filter, kPortInput);
        int32_t product = b.Create(kTypeMultiply);
        b.Connect(filter, product, kPortOperandA);
        b.Connect(envelope, product, kPortOperandB);
        int32_t out = b.Create(kTypeChannelOut, 0);
        b.Connect(product, out, kPortInput);
        const int32_t units[kStages] = {saw, envelope, filter, product, out};
        for (int32_t k = 0; k < kStages; k++) {
            if (stageByStage) {
                stages[k].push_back(units[k]);
            } else {
                b.Start(units[k]);
            }
        }
    }
    for (const std::vector<int32_t> &stage : stages) {
        for (int32_t unit : stage) {
            b.Start(unit);
        }
    }
    return b.result();
}

// Builds `voices` voices of workload `w` on an engine started without a
// device, laid out as the workload says; whatever the layout, every
// ChannelOut hears its source's current block. Returns 0 or the first error.
inline int32_t BuildWorkload(SivoContext *ctx, Workload w, int32_t voices) {
    if (w == kW5) {
        return BuildSubtractiveVoices(ctx, voices);
    }
    const VoiceLayout layout = WorkloadOf(w).layout;
    WorkloadBuilder b(ctx);
    std::vector<int32_t> outs;
    for (int32_t i = 0; i < voices && b.result() >= 0; i++) {
        int32_t source = b.Create(WorkloadOf(w).source);
        int32_t last = source;
        if (w == kW2) {
            b.Set(source, kPortAmplitude, 0.01);
            int32_t filter = b.Create(kTypeFilterLowPass);
            b.Set(filter, kPortFrequency, 200.0 + 15.0 * i);
            b.Set(filter, kPortQ, 0.707);
            b.Connect(source, filter, kPortInput);
            last = filter;
            b.Start(source);
        } else {
            b.Set(source, kPortFrequency, 100.0 + 7.0 * i);
            b.Set(source, kPortAmplitude, 0.001);
        }
        int32_t out = b.Create(kTypeChannelOut, 0);
        b.Connect(last, out, kPortInput);
        switch (layout) {
            case VoiceLayout::kSignalOrder:
                b.Start(last);
                b.Start(out);
                break;
            case VoiceLayout::kSourcesFirst:
                b.Start(last);
                outs.push_back(out);
                break;
            case VoiceLayout::kCircuits: {
                const int32_t members[] = {last, out};
                b.Start(b.Circuit(members, 2));
                break;
            }
        }
    }
    for (int32_t out : outs) {
        b.Start(out);
    }
    return b.result();
}

#endif
