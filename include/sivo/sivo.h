/*
 * Sivo: a real-time modular audio synthesis engine.
 *
 * The one public header. Every call takes the context first (except the
 * process-wide queries) and returns a signed 32-bit result: 0, a token, a
 * count or a value on success, a negative error code on failure, or one of
 * the warnings 100 and 101 when the call did its work. Calls that return a
 * double return -63.0 for an invalid context.
 *
 * Calls run on client threads. Calls that change the patch take the engine's
 * host lock, which never waits: a call that finds it held returns
 * SIVO_ERR_HOST_MUTEX (-80) at once.
 *
 * A context is valid from Sivo_CreateContext until Sivo_DeleteContext; any
 * call on a deleted context returns -63 (Sivo_DeleteContext then does
 * nothing). A call that has begun when another thread deletes its context
 * finishes on the intact context: the deletion waits for it, and a sleep in
 * progress ends at once with -63, so that the wait is short. Calls that
 * need an initialized engine (creating things, starting,
 * changing the patch) return SIVO_ERR_HOST_INIT (-83) on a context that was
 * never initialized or has been terminated, and allocate nothing.
 *
 * Ticks: the clock counts ticks of 64 frames in a signed 32-bit counter that
 * wraps. A tick given to a call is read relative to the current tick t by the
 * wrapped difference d = tick - t: d > 0 is the future, d <= 0 is now (a
 * timed event in the past runs at the next tick; a sleep to a past tick
 * returns at once). Ticks with |d| >= 2^30 (about 18 days at 44100 frames per
 * second) are ambiguous and refused with SIVO_ERR_OUT_OF_RANGE (-84), by the
 * timed calls ("...At") and the sleeps alike.
 */
#ifndef SIVO_SIVO_H
#define SIVO_SIVO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SivoContext SivoContext;

/* Error codes; Sivo_ErrorCodeToText gives their texts. */
enum {
    SIVO_OK = 0,
    SIVO_ERR_INVALID_TOKEN_TYPE = -100,
    SIVO_ERR_INVALID_PORT_TYPE = -99,
    SIVO_ERR_INVALID_TOKEN = -98,
    SIVO_ERR_INVALID_RATE = -97,
    SIVO_ERR_INVALID_PART = -96,
    SIVO_ERR_INVALID_PRIORITY = -95,
    SIVO_ERR_INVALID_SIGNAL_TYPE = -94,
    SIVO_ERR_SIGNED_UNSIGNED = -93,
    SIVO_ERR_INCOMPATIBLE_PORTS = -92,
    SIVO_ERR_INVALID_FLAG = -91,
    SIVO_ERR_INVALID_DATA_TYPE = -90,
    SIVO_ERR_NO_MEMORY = -89,
    SIVO_ERR_TOO_MANY_TOKENS = -88,
    SIVO_ERR_NOT_FOUND = -87,
    SIVO_ERR_PORT_NOT_SETTABLE = -86,
    SIVO_ERR_OUTPUT_FILE = -85,
    SIVO_ERR_OUT_OF_RANGE = -84,
    SIVO_ERR_HOST_INIT = -83,
    SIVO_ERR_PORT_NOT_CONNECTED = -82,
    SIVO_ERR_BAD_CONNECTION = -81,
    SIVO_ERR_HOST_MUTEX = -80,
    SIVO_ERR_INTERNAL_1 = -79,
    SIVO_ERR_DOUBLE_START = -78,
    SIVO_ERR_UNIT_IN_CIRCUIT = -76,
    SIVO_ERR_RATE_MISMATCH = -75,
    SIVO_ERR_NOT_SUPPORTED = -74,
    SIVO_ERR_NOT_RUNNING = -73,
    SIVO_ERR_PORT_INDEX = -72,
    SIVO_ERR_FIFO_FULL = -71,
    SIVO_ERR_F2B_FIFO = -70,
    SIVO_ERR_B2F_FIFO = -69,
    SIVO_ERR_UNIT_STARTED = -68,
    SIVO_ERR_LINKED_LIST = -67,
    SIVO_ERR_CHANNELS_MISMATCH = -66,
    SIVO_ERR_ENGINE_NOT_STARTED = -65,
    SIVO_ERR_EMPTY_CIRCUIT = -64,
    SIVO_ERR_INVALID_CONTEXT = -63,
    SIVO_ERR_FOREIGN_OBJECT = -62,
    SIVO_ERR_INVALID_DEVICE = -61,
    SIVO_ERR_UNIT_TWICE = -60,
    SIVO_WARN_ALREADY_CONNECTED = 100,
    SIVO_WARN_NOT_CONNECTED = 101
};

/* Start flags. */
enum {
    SIVO_FLAG_DISPLAY = 0x02,   /* no device; every output frame is printed as a bar */
    SIVO_FLAG_NO_DEVICE = 0x04, /* no stream; the engine advances only while a client sleeps or renders */
    SIVO_FLAG_INPUT = 0x20,     /* an input device is used */
    SIVO_FLAG_NO_OUTPUT = 0x40  /* no output device is used */
};

/* Trace flags (Sivo_SetTrace). Any non-zero value prints the version line at
 * initialization; a value above 1 reports shared starts. */
enum {
    SIVO_TRACE_DEVICE_LIBRARIES = 0x100 /* let the ALSA and JACK libraries print their complaints */
};

/* Signal types of input and variable ports. */
enum {
    SIVO_SIGNAL_SIGNED = 0,
    SIVO_SIGNAL_UNSIGNED = 1,
    SIVO_SIGNAL_FREQUENCY = 2,
    SIVO_SIGNAL_SAMPLE_RATE = 3,
    SIVO_SIGNAL_HALF_LIFE = 4,
    SIVO_SIGNAL_DURATION = 5,
    SIVO_SIGNAL_SVF_FREQUENCY = 6,
    SIVO_SIGNAL_RAW = 7
};

/* ---- Context and lifecycle ---- */
/* A new context, or NULL when memory is exhausted or 128 contexts are alive
 * already: each live context has an identity of its own (0 to 127) that
 * every token of it carries, so no token of one live context names a thing
 * of another. An identity is used again only after its context was deleted. */
SivoContext *Sivo_CreateContext(void);
/* Terminates the engine (all nesting levels) and releases the context. Calls
 * in progress on other threads finish first; calls made from now on return
 * -63. Any thread; waits only for those calls. */
void Sivo_DeleteContext(SivoContext *ctx);
/* The first half of a deletion, for a layer that names contexts by handles of
 * its own: every later call on the context returns -63 (Sivo_DeleteContext
 * still accepts it) and a sleep in progress ends with -63, but the record
 * stays allocated, so the layer can let its own calls in flight leave before
 * it calls Sivo_DeleteContext. 0, or -63 for a context not live. */
int32_t Sivo_CloseContext(SivoContext *ctx);
/* Initialization, termination and the start calls take the host lock like
 * every call that changes the engine, so they never overlap each other or
 * such a call: the one that finds the lock held returns -80. */
int32_t Sivo_Initialize(SivoContext *ctx);
int32_t Sivo_Terminate(SivoContext *ctx);
int32_t Sivo_Start(SivoContext *ctx, int32_t flags, double frameRate);
int32_t Sivo_StartDevices(SivoContext *ctx, int32_t flags, double frameRate, int32_t inputDevice,
                          int32_t inputChannels, int32_t outputDevice, int32_t outputChannels);
int32_t Sivo_StartEngine(SivoContext *ctx, int32_t flags, double frameRate);
int32_t Sivo_Stop(SivoContext *ctx);
int32_t Sivo_StopEngine(SivoContext *ctx);
int32_t Sivo_GetVersion(void);
const char *Sivo_ErrorCodeToText(int32_t code);
int32_t Sivo_ErrorCodeToTextJava(int32_t code, char *buffer, int32_t bufferLength);
int32_t Sivo_CheckEngineErrors(SivoContext *ctx);
int32_t Sivo_GetObjectCount(SivoContext *ctx);

/* ---- Time and diagnostics ---- */
int32_t Sivo_GetTickCount(SivoContext *ctx);
int32_t Sivo_GetFrameCount(SivoContext *ctx);
int32_t Sivo_GetFramesPerTick(SivoContext *ctx);
double Sivo_GetFrameRate(SivoContext *ctx);
double Sivo_GetTickRate(SivoContext *ctx);
/* Sleeps until the clock reaches `tick` (with a device), or renders up to it
 * on the calling thread under the host lock (SIVO_FLAG_NO_DEVICE). 0, -65
 * when the engine is not started, -84 for a tick 2^30 or more away, -80.
 * On a device whose clock stopped (its stream ended by itself, or no callback
 * came for 2 seconds: the device or its server went away or hangs) the sleep
 * gives up with -83. The engine stays started; with a server gone, the audio
 * library may keep Sivo_Stop waiting, so a program that must end at once can
 * leave without stopping. */
int32_t Sivo_SleepUntilTick(SivoContext *ctx, int32_t tick);
int32_t Sivo_SleepForTicks(SivoContext *ctx, int32_t ticks);
int32_t Sivo_StartBenchTimer(SivoContext *ctx);
int32_t Sivo_StopBenchTimer(SivoContext *ctx);
double Sivo_GetBenchTimer(SivoContext *ctx);
void Sivo_SetTrace(SivoContext *ctx, uint32_t flags);
int32_t Sivo_GetTrace(SivoContext *ctx);
int32_t Sivo_Debug(SivoContext *ctx, int32_t request, int32_t argument);
void Sivo_DisplaySignal(float value);

/*
 * Renders numTicks ticks of 64 frames on the calling thread. Allowed only on
 * an engine started with SIVO_FLAG_NO_DEVICE (else -65). `input` holds
 * inputChannels x 64 interleaved floats per tick and `output` outputChannels
 * x 64 per tick; either may be null. Takes the host lock (-80 when held).
 * Returns 0 or the first error (-63 invalid context, -84 negative count).
 */
int32_t Sivo_RenderTicks(SivoContext *ctx, int32_t numTicks, const float *input, float *output);

/* ---- Devices ---- */
double Sivo_GetUsage(SivoContext *ctx);
int32_t Sivo_SetSuggestedInputLatency(SivoContext *ctx, double seconds);
int32_t Sivo_SetSuggestedOutputLatency(SivoContext *ctx, double seconds);
double Sivo_GetInputLatency(SivoContext *ctx);
double Sivo_GetOutputLatency(SivoContext *ctx);
int32_t Sivo_GetMaxInputChannels(int32_t device);
int32_t Sivo_GetMaxOutputChannels(int32_t device);
double Sivo_GetDefaultLowInputLatency(int32_t device);
double Sivo_GetDefaultHighInputLatency(int32_t device);
double Sivo_GetDefaultLowOutputLatency(int32_t device);
double Sivo_GetDefaultHighOutputLatency(int32_t device);
int32_t Sivo_DeviceIDToNameJava(int32_t device, char *buffer, int32_t bufferLength);

/* ---- Units ---- */
int32_t Sivo_CreateUnit(SivoContext *ctx, uint32_t typeID, int32_t rate, int32_t parameter);
int32_t Sivo_StartUnit(SivoContext *ctx, int32_t unitToken);
int32_t Sivo_StartUnitAt(SivoContext *ctx, int32_t tick, int32_t unitToken);
int32_t Sivo_StopUnit(SivoContext *ctx, int32_t unitToken);
int32_t Sivo_StopUnitAt(SivoContext *ctx, int32_t tick, int32_t unitToken);
int32_t Sivo_SetPriority(SivoContext *ctx, int32_t unitToken, int32_t priority);
int32_t Sivo_GetPriority(SivoContext *ctx, int32_t unitToken);
/* Deletes a thing: its token is invalid at once (-98 afterwards). A unit
 * goes on running until the events already sent for it have executed (a
 * start, a stop at a later tick, a port set): it leaves the engine when its
 * last one has run, so "start now, stop at tick T, delete" plays a note and
 * cleans up after it. A unit deleted with an event far ahead sounds until
 * then; stop it first to silence it at once. */
int32_t Sivo_Delete(SivoContext *ctx, int32_t token);

/* ---- Ports ---- */
/* Sets an input or variable port at the current tick (Sivo_SetPortAt: at a
 * tick). 0, 100 when the input is connected (the value waits until it is
 * disconnected), -84 for a NaN (nothing changes), or an error. */
int32_t Sivo_SetPort(SivoContext *ctx, int32_t unitToken, uint32_t portID, int32_t part, double value);
int32_t Sivo_SetPortAt(SivoContext *ctx, int32_t tick, int32_t unitToken, uint32_t portID, int32_t part,
                       double value);
int32_t Sivo_ReadPort(SivoContext *ctx, int32_t unitToken, uint32_t portID, int32_t part, double *value);
/* The port's first value of the current block. An error is folded into the
 * result as (error code - 1000000.0), e.g. -1000098.0 for an invalid token:
 * use Sivo_ReadPort to get the code itself. */
double Sivo_GetPort(SivoContext *ctx, int32_t unitToken, uint32_t portID, int32_t part);
int32_t Sivo_ReadPortFrames(SivoContext *ctx, int32_t unitToken, uint32_t portID, int32_t part, int32_t *count);
/* The number of frames the queue port has taken from its queue since the unit
 * was created: every block, every repeat, counted on across blocks (not reset
 * by a new block or a clear) in 32 bits that wrap. -1 on any error (use
 * Sivo_ReadPortFrames for the error code), and -2 when the count reads
 * 0xFFFFFFFF, which would otherwise read as -1; Sivo_ReadPortFrames gives the
 * count without either substitution. */
int32_t Sivo_GetPortFrames(SivoContext *ctx, int32_t unitToken, uint32_t portID, int32_t part);
int32_t Sivo_SetPortSignalType(SivoContext *ctx, int32_t unitToken, uint32_t portID, int32_t part,
                               int32_t signalType);
int32_t Sivo_GetPortSignalType(SivoContext *ctx, int32_t unitToken, uint32_t portID, int32_t part);
int32_t Sivo_GetNumParts(SivoContext *ctx, int32_t unitToken, uint32_t portID);

/* ---- Connections and circuits ---- */
int32_t Sivo_ConnectUnits(SivoContext *ctx, int32_t sourceUnit, uint32_t sourcePortID, int32_t sourcePart,
                          int32_t destUnit, uint32_t destPortID, int32_t destPart);
int32_t Sivo_DisconnectUnits(SivoContext *ctx, int32_t unitToken, uint32_t portID, int32_t part);
int32_t Sivo_CreateCircuit(SivoContext *ctx, const int32_t *unitTokens, int32_t count, int32_t flags);

/* ---- Samples: 16-bit frames, channels interleaved; counts and indices are unsigned ---- */
/* A new silent sample of numFrames frames of 1 or 2 channels; its token, or -84, -89, -88. */
int32_t Sivo_CreateSample(SivoContext *ctx, uint32_t numFrames, int32_t channelsPerFrame);
/* Copies numFrames frames from `samples` into the sample from startFrame on; 0 or -84, -98, -62, -100. */
int32_t Sivo_WriteSample(SivoContext *ctx, int32_t token, uint32_t startFrame, const int16_t *samples,
                         uint32_t numFrames);
/* Copies numFrames frames of the sample from startFrame on into `samples`; 0 or an error as for writing. */
int32_t Sivo_ReadSample(SivoContext *ctx, int32_t token, uint32_t startFrame, int16_t *samples, uint32_t numFrames);
/* Writing for the Java binding: arrayOffset and arrayLength count 16-bit values of `shorts`. */
int32_t Sivo_WriteSampleJava(SivoContext *ctx, int32_t token, uint32_t startFrame, uint32_t numFrames,
                             int16_t *shorts, uint32_t arrayOffset, uint32_t arrayLength);
/* Reading for the Java binding: arrayOffset and arrayLength count 16-bit values of `shorts`. */
int32_t Sivo_ReadSampleJava(SivoContext *ctx, int32_t token, uint32_t startFrame, uint32_t numFrames, int16_t *shorts,
                            uint32_t arrayOffset, uint32_t arrayLength);

/* ---- Envelopes: frames of two doubles, a duration in seconds and the value reached ---- */
/* A new envelope of numFrames zero frames; its token, or -84 (0 or 2^28 frames or more), -89, -88. */
int32_t Sivo_CreateEnvelope(SivoContext *ctx, uint32_t numFrames);
/* Copies numFrames frames from `frames` into the envelope from startFrame on; 0 or -84 (out of range, or a
 * NaN duration or value anywhere in the frames: then nothing is written), -98, -62, -100. */
int32_t Sivo_WriteEnvelope(SivoContext *ctx, int32_t token, uint32_t startFrame, const double *frames,
                           uint32_t numFrames);
/* Copies numFrames frames of the envelope from startFrame on into `frames`; 0 or an error as for writing. */
int32_t Sivo_ReadEnvelope(SivoContext *ctx, int32_t token, uint32_t startFrame, double *frames, uint32_t numFrames);
/* Writing for the Java binding: arrayOffset counts frames (pairs), arrayLength counts doubles. */
int32_t Sivo_WriteEnvelopeJava(SivoContext *ctx, int32_t token, uint32_t startFrame, uint32_t numFrames,
                               double *doubles, uint32_t arrayOffset, uint32_t arrayLength);
/* Reading for the Java binding: arrayOffset counts frames (pairs), arrayLength counts doubles. */
int32_t Sivo_ReadEnvelopeJava(SivoContext *ctx, int32_t token, uint32_t startFrame, uint32_t numFrames,
                              double *doubles, uint32_t arrayOffset, uint32_t arrayLength);
/* The copy behind the envelope calls: `buffer` holds bufferBytes; into the envelope when `write` is non-zero. */
int32_t Sivo_ReadWriteEnvelope(SivoContext *ctx, int32_t token, uint32_t startFrame, uint32_t numFrames, void *buffer,
                               uint32_t bufferBytes, int32_t write);

/* ---- Tables: single-precision entries read by TableLookup and WaveOscillator ---- */
/* A new table of numEntries zero entries; its token, or -84, -89, -88. */
int32_t Sivo_CreateTable(SivoContext *ctx, uint32_t numEntries);
/* Stores count 16-bit values, each divided by 32768, from startIndex on; 0 or -84, -98, -62, -100. */
int32_t Sivo_WriteTable(SivoContext *ctx, int32_t token, uint32_t startIndex, const int16_t *shorts, uint32_t count);
/* Stores count doubles, each rounded to float, from startIndex on; 0 or an error as for Sivo_WriteTable. */
int32_t Sivo_WriteTableDoubles(SivoContext *ctx, int32_t token, uint32_t startIndex, const double *doubles,
                               uint32_t count);
/* Sivo_WriteTable for the Java binding: arrayOffset and arrayLength count 16-bit values. */
int32_t Sivo_WriteTableJava(SivoContext *ctx, int32_t token, uint32_t startIndex, uint32_t count,
                            const int16_t *shorts, uint32_t arrayOffset, uint32_t arrayLength);
/* Sivo_WriteTableDoubles for the Java binding: arrayOffset and arrayLength count doubles. */
int32_t Sivo_WriteTableDoublesJava(SivoContext *ctx, int32_t token, uint32_t startIndex, uint32_t count,
                                   const double *doubles, uint32_t arrayOffset, uint32_t arrayLength);
/* Binds a table to a table port (tableToken 0 unbinds) from the next tick on; reserved must be 0 (-84). */
int32_t Sivo_UseTable(SivoContext *ctx, int32_t unitToken, uint32_t portID, int32_t reserved, int32_t tableToken);

/* ---- Data queues ---- */
/* Queue flags: repeat while nothing else waits; report the end once and stop the unit; replace while waiting. */
enum { QUEUE_REPEAT = 0x08, QUEUE_AUTO_STOP = 0x10, QUEUE_DROP_IF_FOLLOWED = 0x80 };
/* Queues frames startFrame.. of a sample or envelope on a queue port at `tick`; 0 or -84, -66, -90, -99, -87, -89. */
int32_t Sivo_QueueDataAt(SivoContext *ctx, int32_t tick, int32_t unitToken, uint32_t portID, int32_t dataToken,
                         uint32_t startFrame, uint32_t numFrames, uint32_t flags);
/* Sivo_QueueDataAt at the current tick count. */
int32_t Sivo_QueueData(SivoContext *ctx, int32_t unitToken, uint32_t portID, int32_t dataToken, uint32_t startFrame,
                       uint32_t numFrames, uint32_t flags);
/* Empties a queue port and stops its current block at `tick`; 0 or a lookup error, -89, -71. */
int32_t Sivo_ClearDataQueueAt(SivoContext *ctx, int32_t tick, int32_t unitToken, uint32_t portID);
/* Sivo_ClearDataQueueAt at the current tick count. */
int32_t Sivo_ClearDataQueue(SivoContext *ctx, int32_t unitToken, uint32_t portID);

#ifdef __cplusplus
}
#endif

#endif
