// The reference workloads of the performance comparison. A voice is one
// source (and filter) plus the ChannelOut that sums it into channel 0:
//   W1   SineOscillator at 100 + 7i Hz, amplitude 0.001
//   W2   WhiteNoise (amplitude 0.01) into FilterLowPass at 200 + 15i Hz, Q 0.707
//   W3   SawtoothOscillatorBL at 100 + 7i Hz, amplitude 0.001
//   W3n  SawtoothOscillator at 100 + 7i Hz, amplitude 0.001
// Shared by the benchmarks and the golden-output test, so both render the
// very same patches. Only the public engine API is used.
#ifndef SIVO_BENCH_SUPPORT_WORKLOADS_H
#define SIVO_BENCH_SUPPORT_WORKLOADS_H

#include <cstdint>

#include "sivo/sivo.h"
#include "units/port_ids.h"

enum Workload : int32_t { kW1 = 0, kW2 = 1, kW3 = 2, kW3n = 3 };

struct WorkloadInfo {
    const char *name;
    int32_t voices;  /* voices of the full-size workload */
    uint32_t source; /* type of the source unit */
};

inline const WorkloadInfo &WorkloadOf(Workload w) {
    static const WorkloadInfo kWorkloads[] = {
        {"W1", 1000, kTypeSineOscillator},
        {"W2", 300, kTypeWhiteNoise},
        {"W3", 1000, kTypeSawtoothOscillatorBL},
        {"W3n", 1000, kTypeSawtoothOscillator},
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

private:
    void Check(int32_t code) {
        if (code < 0) {
            result_ = code;
        }
    }
    SivoContext *ctx_;
    int32_t result_ = 0;
};

// Builds `voices` voices of workload `w` on an engine started without a
// device; each voice's units start in signal order, so every ChannelOut hears
// its source's current block. Returns 0 or the first error.
inline int32_t BuildWorkload(SivoContext *ctx, Workload w, int32_t voices) {
    WorkloadBuilder b(ctx);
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
        b.Start(last);
        b.Start(out);
    }
    return b.result();
}

#endif
