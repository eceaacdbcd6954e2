// Voices of one oscillator type for the voice-group benchmarks: each voice
// an oscillator and the ChannelOut that plays it, started in signal order.
// The pulse voices come twice: with their widths set, and with every width
// read from one slow sine, so that the groups are collected anew each block.
// Shared by voice_groups_bench and render_voices. Only the public engine API
// is used.
#ifndef SIVO_BENCH_SUPPORT_VOICE_PATCHES_H
#define SIVO_BENCH_SUPPORT_VOICE_PATCHES_H

#include <cstdint>

#include "sivo/sivo.h"
#include "units/port_ids.h"

struct VoiceType {
    const char *name;
    uint32_t type;
    bool hasWidth;
    bool modulatedWidth;
};

inline const VoiceType kVoiceTypes[] = {
    {"PulseOscillator", kTypePulseOscillator, true, false},
    {"PulseOscillator_pwm", kTypePulseOscillator, true, true},
    {"SquareOscillatorBL", kTypeSquareOscillatorBL, false, false},
    {"PulseOscillatorBL", kTypePulseOscillatorBL, true, false},
    {"PulseOscillatorBL_pwm", kTypePulseOscillatorBL, true, true},
    {"ImpulseOscillatorBL", kTypeImpulseOscillatorBL, false, false},
    {"SawtoothOscillatorDPW", kTypeSawtoothOscillatorDPW, false, false},
    {"SawtoothOscillatorBL", kTypeSawtoothOscillatorBL, false, false},
};
constexpr int32_t kNumVoiceTypes = static_cast<int32_t>(sizeof(kVoiceTypes) / sizeof(kVoiceTypes[0]));

// Creates and starts the voices; 0 or the first error.
inline int32_t BuildVoices(SivoContext *ctx, const VoiceType &type, int32_t voices) {
    int32_t lfo = 0;
    if (type.modulatedWidth) {
        lfo = Sivo_CreateUnit(ctx, kTypeSineOscillator, 0, 0);
        if (lfo < 0) {
            return lfo;
        }
        Sivo_SetPort(ctx, lfo, kPortFrequency, 0, 0.7);
        Sivo_SetPort(ctx, lfo, kPortAmplitude, 0, 0.8);
        Sivo_SetPriority(ctx, lfo, 2);
        Sivo_StartUnit(ctx, lfo);
    }
    for (int32_t i = 0; i < voices; i++) {
        const int32_t osc = Sivo_CreateUnit(ctx, type.type, 0, 0);
        if (osc < 0) {
            return osc;
        }
        Sivo_SetPort(ctx, osc, kPortFrequency, 0, 100.0 + 7.0 * i);
        Sivo_SetPort(ctx, osc, kPortAmplitude, 0, 0.001);
        if (lfo > 0) {
            Sivo_ConnectUnits(ctx, lfo, kPortOutput, 0, osc, kPortWidth, 0);
        } else if (type.hasWidth) {
            Sivo_SetPort(ctx, osc, kPortWidth, 0, 0.1 * (i % 9) - 0.4);
        }
        const int32_t out = Sivo_CreateUnit(ctx, kTypeChannelOut, 0, 0);
        if (out < 0) {
            return out;
        }
        int32_t result = Sivo_ConnectUnits(ctx, osc, kPortOutput, 0, out, kPortInput, 0);
        result = result < 0 ? result : Sivo_StartUnit(ctx, osc);
        result = result < 0 ? result : Sivo_StartUnit(ctx, out);
        if (result < 0) {
            return result;
        }
    }
    return 0;
}

#endif
