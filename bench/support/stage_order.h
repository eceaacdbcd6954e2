// W5's voices laid out stage by stage: every voice's sawtooth, then every
// voice's envelope, every filter, every product and every ChannelOut, so
// that like units of independent voices stand side by side in the run list
// and the types that compute runs of units at once (oscillators, filters)
// get full groups. Each voice is the W5 voice, with the same controls; the
// ChannelOuts still add in voice order, so the output has W5's bits.
#ifndef SIVO_BENCH_SUPPORT_STAGE_ORDER_H
#define SIVO_BENCH_SUPPORT_STAGE_ORDER_H

#include <cstdint>
#include <vector>

#include "support/workloads.h"

inline int32_t BuildSubtractiveStages(SivoContext *ctx, int32_t voices) {
    WorkloadBuilder b(ctx);
    const double kShape[] = {0.02, 1.0, 0.08, 0.6, 0.25, 0.6, 0.15, 0.0};
    constexpr uint32_t kShapeFrames = 4;
    const int32_t shape = b.Envelope(kShape, kShapeFrames);
    const double spread = voices > 1 ? 1.0 / (voices - 1) : 0.0;
    std::vector<int32_t> saws, envelopes, filters, products, outs;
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
        saws.push_back(saw);
        envelopes.push_back(envelope);
        filters.push_back(filter);
        products.push_back(product);
        outs.push_back(out);
    }
    for (const std::vector<int32_t> *stage : {&saws, &envelopes, &filters, &products, &outs}) {
        for (int32_t unit : *stage) {
            b.Start(unit);
        }
    }
    return b.result();
}

#endif
