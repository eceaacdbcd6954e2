// The engine's only contact with audio hardware: PortAudio initialization,
// the one callback stream of a context, and the device-side sleep.
#ifndef SIVO_AUDIO_AUDIO_H
#define SIVO_AUDIO_AUDIO_H

#include <cstdint>

#include "core/context.h"

extern "C" {

int32_t SivoF_InitAudio(SivoContext *ctx);
int32_t SivoF_TermAudio(SivoContext *ctx);
// Opens and starts the stream (nothing with the no-device flag): 0 or -83.
int32_t SivoF_StartAudio(SivoContext *ctx, int32_t flags, double *frameRate);
int32_t SivoF_StopAudio(SivoContext *ctx);
int32_t SVAudio_SleepUntilTick(SivoContext *ctx, int32_t tick);
// CPU load of the open stream, 0 without one; safe on the audio thread.
double SVAudio_StreamLoad(SivoContext *ctx);
// The bridge's wait for the audio thread to drain a full FIFO: like
// SVAudio_SleepUntilTick, but it gives up after the time of the missing ticks
// plus two device buffers (at least 100 ms), so a stuck callback cannot hold a
// client forever.
// 0 (the tick was reached or the time is up) or -65 without a stream.
int32_t SVAudio_WaitForBack(SivoContext *ctx, int32_t tick);
// The library's default devices, -1 when there is none.
int32_t SivoF_DefaultInputDevice(void);
int32_t SivoF_DefaultOutputDevice(void);

}  // extern "C"

// Suggested latency actually requested for a device: the default low latency
// when nothing was suggested, else the smaller of the suggestion and twice the
// default high latency; never below 0.02 seconds.
double SivoF_ChooseLatency(double suggested, double defaultLow, double defaultHigh);

#endif
