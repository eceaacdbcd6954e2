/*
 * Sivo: a real-time modular audio synthesis engine.
 *
 * The one public header. Every call takes the context first (except the
 * process-wide queries) and returns a signed 32-bit result: 0, a token, a
 * count or a value on success, a negative error code on failure, or one of
 * the warnings 100 and 101 when the call did its work. Calls that return a
 * double return -63.0 for an invalid context.
 *
 * Calls run on client threads, any number of them at once, and never inside
 * the audio callback or a unit function. Calls that change the patch take
 * the engine's host lock, which never waits: a call that finds it held
 * returns SIVO_ERR_HOST_MUTEX (-80) at once; the caller may try again.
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

/* ---- Context and lifecycle ----
 * A context goes: created -> initialized (Sivo_Initialize) -> started
 * (Sivo_Start or Sivo_StartDevices; the clock runs) -> stopped (Sivo_Stop)
 * -> terminated (Sivo_Terminate) -> deleted. Initialization and start nest:
 * each has a count, a repeated call only adds to it, and only the matching
 * last Sivo_Terminate or Sivo_Stop does the teardown. Sivo_StartEngine and
 * Sivo_StopEngine do both halves at once. Any client thread may call these,
 * never a unit function or the audio callback. */

/* A new context, or NULL when memory is exhausted or 128 contexts are alive
 * already: each live context has an identity of its own (0 to 127) that
 * every token of it carries, so no token of one live context names a thing
 * of another. An identity is used again only after its context was deleted.
 * Any thread. */
SivoContext *Sivo_CreateContext(void);
/* Terminates the engine (all nesting levels, closing a stream still open)
 * and releases the context with every thing it owns. Calls in progress on
 * other threads finish first; calls made from now on return -63. Does
 * nothing for a context that is not live, or when another deletion of it is
 * under way. Any thread; waits only for those calls. */
void Sivo_DeleteContext(SivoContext *ctx);
/* The first half of a deletion, for a layer that names contexts by handles of
 * its own: every later call on the context returns -63 (Sivo_DeleteContext
 * still accepts it) and a sleep in progress ends with -63, but the record
 * stays allocated, so the layer can let its own calls in flight leave before
 * it calls Sivo_DeleteContext. 0, or -63 for a context not live. Any thread. */
int32_t Sivo_CloseContext(SivoContext *ctx);
/* Initialization, termination and the start calls take the host lock like
 * every call that changes the engine, so they never overlap each other or
 * such a call: the one that finds the lock held returns -80. */

/* Registers the unit types and prepares the bridge, the object table, the
 * event buffer and the audio library, and prints the engine's version line
 * on standard output. A repeated call only adds to the count. 0, -89, -63, -80, or -83 when the audio library cannot be
 * initialized (then nothing is left allocated). */
int32_t Sivo_Initialize(SivoContext *ctx);
/* Undoes one Sivo_Initialize. The last one closes a stream still open,
 * deletes every thing of the context and tears the engine down on the
 * calling thread. 0 for an inner level; after the full teardown the number
 * of allocator blocks still outstanding (0 when nothing leaked); or -63,
 * -80, -83 (not initialized). */
int32_t Sivo_Terminate(SivoContext *ctx);
/* Sivo_StartDevices on the default devices: the default output device with 2
 * channels unless SIVO_FLAG_NO_OUTPUT is set, and the default input device
 * with 2 channels when SIVO_FLAG_INPUT is set. */
int32_t Sivo_Start(SivoContext *ctx, int32_t flags, double frameRate);
/* Fixes the frame rate, devices and channel counts and opens the callback
 * stream, which starts the clock (with SIVO_FLAG_NO_DEVICE or
 * SIVO_FLAG_DISPLAY no stream is opened and the clock advances only in the
 * sleeps and Sivo_RenderTicks). `flags` are the start flags; frameRate is in
 * frames per second, and 1 or less means 44100. inputDevice and outputDevice
 * are audio library device indices (0 .. count-1), -1 for none: a device
 * other than -1 sets SIVO_FLAG_INPUT, an outputDevice of -1 sets
 * SIVO_FLAG_NO_OUTPUT. inputChannels and outputChannels (0 to 4096) are the
 * channels the engine reads and writes; the output channels still count
 * without a device (they size Sivo_RenderTicks' output). So
 * (ctx, 0, 44100, -1, 0, -1, 2) starts with no input, no output device and
 * two output channels; (ctx, 0, 44100, -1, 0, 3, 2) plays in stereo on
 * device 3. A repeated start with the same arguments only adds to the count.
 * 0, -78 (already started with other arguments), -84 (a NaN or infinite
 * rate, a channel count out of range), -89, -63, -80, -83 (not initialized,
 * or a device that does not exist or refused the stream). A refused start
 * changes nothing. */
int32_t Sivo_StartDevices(SivoContext *ctx, int32_t flags, double frameRate, int32_t inputDevice,
                          int32_t inputChannels, int32_t outputDevice, int32_t outputChannels);
/* Sivo_Initialize, then Sivo_Start; a refused start undoes the
 * initialization. The first error, or 0. */
int32_t Sivo_StartEngine(SivoContext *ctx, int32_t flags, double frameRate);
/* Undoes one start; the last one closes the stream and stops the clock (units
 * and things stay). 0 (also when not started), -63, -80, -83. May wait for
 * the audio library to close the stream. */
int32_t Sivo_Stop(SivoContext *ctx);
/* Sivo_Stop, then (when it succeeded) Sivo_Terminate: the first error or the
 * result of Sivo_Terminate. */
int32_t Sivo_StopEngine(SivoContext *ctx);
/* The engine's version number, 144. Any thread, no context. */
int32_t Sivo_GetVersion(void);
/* The constant text of an error or warning code; unknown codes get a text
 * saying so. Never NULL; any thread, no context. */
const char *Sivo_ErrorCodeToText(int32_t code);
/* Copies the text of `code` into `buffer` for the Java binding: at most
 * bufferLength - 1 characters, with no terminating zero; returns the number
 * copied (0 when bufferLength <= 1 or buffer is NULL). Any thread. */
int32_t Sivo_ErrorCodeToTextJava(int32_t code, char *buffer, int32_t bufferLength);
/* Collects what the synthesis side reported: 0, or an error it posted (each
 * is reported once), or one met while draining its returns. -63, -80, -83. */
int32_t Sivo_CheckEngineErrors(SivoContext *ctx);
/* The number of live things (units, circuits, samples, envelopes, tables),
 * or -63. Takes no lock. */
int32_t Sivo_GetObjectCount(SivoContext *ctx);

/* ---- Time and diagnostics ----
 * The clock queries take no lock and never block; a value read while a tick
 * is computed may be one tick old. Any client thread. */

/* The current tick (wraps in 32 bits), or -63. */
int32_t Sivo_GetTickCount(SivoContext *ctx);
/* The frames computed so far (wraps in 32 bits), or -63. */
int32_t Sivo_GetFrameCount(SivoContext *ctx);
/* 64, or -63. */
int32_t Sivo_GetFramesPerTick(SivoContext *ctx);
/* The frame rate fixed by the start in frames per second, or -63.0. */
double Sivo_GetFrameRate(SivoContext *ctx);
/* The frame rate divided by 64: ticks per second, or -63.0. */
double Sivo_GetTickRate(SivoContext *ctx);
/* Sleeps until the clock reaches `tick` (with a device), or renders up to it
 * on the calling thread under the host lock (SIVO_FLAG_NO_DEVICE). 0, -65
 * when the engine is not started, -84 for a tick 2^30 or more away, -80.
 * On a device whose clock stopped (its stream ended by itself, or no callback
 * came for 2 seconds: the device or its server went away or hangs) the sleep
 * gives up with -83. The engine stays started; with a server gone, the audio
 * library may keep Sivo_Stop waiting, so a program that must end at once can
 * leave without stopping. A deletion or closing of the context ends the sleep
 * with -63. Blocks; any client thread. */
int32_t Sivo_SleepUntilTick(SivoContext *ctx, int32_t tick);
/* Sivo_SleepUntilTick to the current tick plus `ticks` (0 returns at once;
 * -84 when |ticks| >= 2^30). */
int32_t Sivo_SleepForTicks(SivoContext *ctx, int32_t ticks);
/* A process-wide wall-clock timer for measurements: start it, stop it, read
 * the time between in seconds. 0 (or the seconds), or -63 (-63.0). */
int32_t Sivo_StartBenchTimer(SivoContext *ctx);
int32_t Sivo_StopBenchTimer(SivoContext *ctx);
double Sivo_GetBenchTimer(SivoContext *ctx);
/* Stores the trace flags (see the trace flags above); does nothing for an
 * invalid context. They are read at initialization and start. */
void Sivo_SetTrace(SivoContext *ctx, uint32_t flags);
/* The trace flags, or -63. */
int32_t Sivo_GetTrace(SivoContext *ctx);
/* Diagnostics, printed to standard output. request 1: a report of the things
 * alive and of the allocations (skipped when the host lock is held), 0;
 * request 5: the number of allocator blocks in use; request 6: prints the
 * internal debug values, 0; request 2: 0; any other: -1. -63. */
int32_t Sivo_Debug(SivoContext *ctx, int32_t request, int32_t argument);
/* Prints `value` (clamped to -1..+1, a NaN as 0) as a text bar without a
 * newline: the display mode's picture of one output frame. Any thread. */
void Sivo_DisplaySignal(float value);

/*
 * Renders numTicks ticks of 64 frames on the calling thread. Allowed only on
 * an engine started with SIVO_FLAG_NO_DEVICE (else -65). `input` holds
 * inputChannels x 64 interleaved floats per tick and `output` outputChannels
 * x 64 per tick; either may be null. Takes the host lock (-80 when held).
 * Returns 0 or the first error (-63 invalid context or one being deleted,
 * -84 negative count).
 */
int32_t Sivo_RenderTicks(SivoContext *ctx, int32_t numTicks, const float *input, float *output);

/* ---- Devices ----
 * `device` is an audio library device index, 0 .. count-1. The device
 * queries need the audio library initialized (some context initialized):
 * before that, and for an index outside the devices, the channel queries
 * return -61 and the latency queries 0.0. Any client thread. */

/* The CPU load of the stream's callback as a fraction of its period, 0.0
 * without a stream, or -63.0. */
double Sivo_GetUsage(SivoContext *ctx);
/* The latency in seconds asked for at the next opening of a stream: 0 means
 * the device's default low latency; a request is capped at twice the
 * device's default high latency, and nothing goes below 0.02. 0 or -63. */
int32_t Sivo_SetSuggestedInputLatency(SivoContext *ctx, double seconds);
int32_t Sivo_SetSuggestedOutputLatency(SivoContext *ctx, double seconds);
/* Output capture, for recording or metering what a device plays. Asked for
 * while no stream is open (-78 while one is): the next stream keeps the last
 * `frames` frames it played (rounded up to a power of two of whole ticks;
 * 0 turns capture off) in a ring that its callback fills without waiting.
 * 0, -84 (frames negative or above 2^24), -80, -63. */
int32_t Sivo_CaptureOutput(SivoContext *ctx, int32_t frames);
/* Moves up to maxFrames captured frames, in whole ticks of 64, interleaved as
 * the device's output channels, into `frames`, oldest first: the number of
 * frames moved (0 when none waits), -65 (no stream capturing), -84, -80, -63.
 * One client thread at a time reads. */
int32_t Sivo_ReadOutput(SivoContext *ctx, float *frames, int32_t maxFrames);
/* What went missing since the stream opened: SIVO_DROPOUTS_DEVICE counts the
 * callbacks in which the device reported an underflow or overflow;
 * SIVO_DROPOUTS_CAPTURE the frames the capture ring had no room for because
 * its reader fell behind. The count, -84 (another kind), -63. No lock. */
enum { SIVO_DROPOUTS_DEVICE = 0, SIVO_DROPOUTS_CAPTURE = 1 };
int32_t Sivo_GetDropouts(SivoContext *ctx, int32_t kind);
/* The open stream's actual latency in seconds, 0.0 without a stream, or -63.0. */
double Sivo_GetInputLatency(SivoContext *ctx);
double Sivo_GetOutputLatency(SivoContext *ctx);
/* The most channels the device can record or play, or -61. */
int32_t Sivo_GetMaxInputChannels(int32_t device);
int32_t Sivo_GetMaxOutputChannels(int32_t device);
/* The device's default low and high latencies in seconds, or 0.0. */
double Sivo_GetDefaultLowInputLatency(int32_t device);
double Sivo_GetDefaultHighInputLatency(int32_t device);
double Sivo_GetDefaultLowOutputLatency(int32_t device);
double Sivo_GetDefaultHighOutputLatency(int32_t device);
/* Copies the device's name into `buffer` for the Java binding: at most
 * bufferLength - 1 characters, followed by a zero only when the whole name
 * fits; the number of characters copied (0 when bufferLength <= 1 or buffer
 * is NULL), or -61. */
int32_t Sivo_DeviceIDToNameJava(int32_t device, char *buffer, int32_t bufferLength);

/* ---- Units ----
 * Tokens name things (units, circuits, samples, envelopes, tables) and stay
 * invalid once their thing is deleted. A lookup error is -98 (no such or a
 * deleted thing), -62 (a thing of another context), -100 (the token names
 * another kind of thing), -87 (the unit has no such port), -99 (the port is
 * of the wrong kind for the call) or -96 (part out of range). The calls that
 * take the host lock (creating circuits, starting, stopping, deleting,
 * setting ports, connecting, queueing) return -80 when it is held and -83
 * on an engine not initialized. Any client thread. */

/* A new unit of the type `typeID` (see sivo_units.h) with its ports at their
 * defaults, not running. `rate` must be 0 (-97); `parameter` is passed to the
 * type's initialization and ignored by most types. Its token, or -87 (no such
 * type), -83 (not initialized), -89, -88 (the object table is full), -63. */
int32_t Sivo_CreateUnit(SivoContext *ctx, uint32_t typeID, int32_t rate, int32_t parameter);
/* Starts a unit (or a circuit with its subunits) at the current tick, or at
 * `tick` (Sivo_StartUnitAt; a past tick means the next one). A subunit of a
 * circuit runs only through its circuit: starting it alone does nothing (0).
 * 0, a lookup error, -84 (an
 * ambiguous tick), -89, -80, -83, -63. */
int32_t Sivo_StartUnit(SivoContext *ctx, int32_t unitToken);
int32_t Sivo_StartUnitAt(SivoContext *ctx, int32_t tick, int32_t unitToken);
/* Stops a unit (or a circuit) at the current tick, or at `tick`
 * (Sivo_StopUnitAt); its outputs keep their last values. 0 or an error as
 * for starting. */
int32_t Sivo_StopUnit(SivoContext *ctx, int32_t unitToken);
int32_t Sivo_StopUnitAt(SivoContext *ctx, int32_t tick, int32_t unitToken);
/* The order units run in within a block: 2 first, then 1 (the default),
 * then 0; a running unit keeps its place until it is next started. 0, -95 (not 0, 1 or 2), a lookup
 * error, -63. Takes no lock for the work (never -80). */
int32_t Sivo_SetPriority(SivoContext *ctx, int32_t unitToken, int32_t priority);
/* The unit's priority (0, 1 or 2), a lookup error, or -63. */
int32_t Sivo_GetPriority(SivoContext *ctx, int32_t unitToken);
/* Deletes a thing: its token is invalid at once (-98 afterwards). A unit
 * goes on running until the events already sent for it have executed (a
 * start, a stop at a later tick, a port set): it leaves the engine when its
 * last one has run, so "start now, stop at tick T, delete" plays a note and
 * cleans up after it. A unit deleted with an event far ahead sounds until
 * then; stop it first to silence it at once. A deleted unit stays connected
 * until its record is freed. Deleting a circuit releases its subunits: those
 * whose tokens are still held become independent again, stopped; a subunit
 * deleted while in a circuit runs with it until the circuit goes. 0, a
 * lookup error, -80, -83, -63. */
int32_t Sivo_Delete(SivoContext *ctx, int32_t token);

/* ---- Ports ----
 * A port is named by its unit, its port ID (sivo_units.h) and a part, the
 * index of one of its channels (0 for a port of one part). Values are in the
 * port's signal type: Hz for a frequency, seconds for a duration, -1..+1 for
 * a signed signal, 0..1 for an unsigned one, and so on. */

/* Sets an input or variable port at the current tick (Sivo_SetPortAt: at a
 * tick). 0, 100 when the input is connected (the value waits until it is
 * disconnected), -84 for a NaN or an ambiguous tick (nothing changes), a
 * lookup error (-99 for an output or queue port), -89, -80, -83, -63. */
int32_t Sivo_SetPort(SivoContext *ctx, int32_t unitToken, uint32_t portID, int32_t part, double value);
int32_t Sivo_SetPortAt(SivoContext *ctx, int32_t tick, int32_t unitToken, uint32_t portID, int32_t part,
                       double value);
/* Stores in *value the first value of the current block of an input, output
 * or variable port, as the unit sees it (a connected input reads its
 * source). 0, -84 (value is NULL), a lookup error, -63. Takes no lock for
 * the work (never -80); the value may be one block old. */
int32_t Sivo_ReadPort(SivoContext *ctx, int32_t unitToken, uint32_t portID, int32_t part, double *value);
/* The port's first value of the current block. An error is folded into the
 * result as (error code - 1000000.0), e.g. -1000098.0 for an invalid token:
 * use Sivo_ReadPort to get the code itself. */
double Sivo_GetPort(SivoContext *ctx, int32_t unitToken, uint32_t portID, int32_t part);
/* Stores in *count the frames a queue port has taken from its queue (see
 * Sivo_GetPortFrames). 0, -84 (count is NULL), a lookup error, -63. Takes no
 * lock for the work. */
int32_t Sivo_ReadPortFrames(SivoContext *ctx, int32_t unitToken, uint32_t portID, int32_t part, int32_t *count);
/* The number of frames the queue port has taken from its queue since the unit
 * was created: every block, every repeat, counted on across blocks (not reset
 * by a new block or a clear) in 32 bits that wrap. -1 on any error (use
 * Sivo_ReadPortFrames for the error code), and -2 when the count reads
 * 0xFFFFFFFF, which would otherwise read as -1; Sivo_ReadPortFrames gives the
 * count without either substitution. */
int32_t Sivo_GetPortFrames(SivoContext *ctx, int32_t unitToken, uint32_t portID, int32_t part);
/* Changes how later values set on an input, variable or queue port are
 * converted (SIVO_SIGNAL_...); the value already stored is kept. 0, -94 (not
 * 0 to 7), a lookup error, -63. Takes no lock for the work (never -80). */
int32_t Sivo_SetPortSignalType(SivoContext *ctx, int32_t unitToken, uint32_t portID, int32_t part,
                               int32_t signalType);
/* The signal type of an input, variable or queue port (0 to 7), a lookup
 * error, or -63. Takes no lock. */
int32_t Sivo_GetPortSignalType(SivoContext *ctx, int32_t unitToken, uint32_t portID, int32_t part);
/* The number of parts of any port of the unit, a lookup error, or -63. */
int32_t Sivo_GetNumParts(SivoContext *ctx, int32_t unitToken, uint32_t portID);

/* ---- Connections and circuits ---- */
/* Connects an output part to an input part (the input then reads the output
 * in place of its own value), or a bus output to a bus input (the bus adds
 * up all its writers). A connected input is first disconnected from its old
 * source. 0, 100 (it was connected and is now rewired), -92 (an output to a
 * bus input or a bus output to an input), a lookup error (-99 when the
 * source is not an output or the destination not an input), -80, -83, -63. */
int32_t Sivo_ConnectUnits(SivoContext *ctx, int32_t sourceUnit, uint32_t sourcePortID, int32_t sourcePart,
                          int32_t destUnit, uint32_t destPortID, int32_t destPart);
/* Undoes every connection of one part of a port: an input from its source,
 * an output from all its inputs, a bus input from all its writers. 0, 101
 * (an input or bus output that was not connected), -81 (the wiring was
 * found inconsistent), a lookup error, -80, -83, -63. */
int32_t Sivo_DisconnectUnits(SivoContext *ctx, int32_t unitToken, uint32_t portID, int32_t part);
/* A new circuit of the `count` units or circuits in unitTokens, which then
 * run together, in this order, whenever the circuit runs (start and stop
 * the circuit, not the subunits). `flags` must be 0 (-91). Its token, or -64
 * (count 0), -84 (count negative or above 4096, unitTokens NULL, or
 * circuits nested more than 64 deep), -68 (a member is running or about to
 * start), -76 (a member is in another circuit already), -60 (a unit listed
 * twice), a lookup error, -89, -88, -80, -83, -63. Nothing changes on an
 * error. A circuit has no ports of its own: port calls on it give -87. */
int32_t Sivo_CreateCircuit(SivoContext *ctx, const int32_t *unitTokens, int32_t count, int32_t flags);

/* ---- Samples: 16-bit frames, channels interleaved; counts and indices are unsigned ----
 * Every data call (samples, envelopes, tables, queues) takes the host lock:
 * it returns -80 when the lock is held, -83 on an engine not initialized,
 * -63 for an invalid context; any client thread. The reads and writes
 * check the token (-98 deleted or unknown, -62 another context's, -100 a
 * thing of another kind) and the range: -84 when the frames run past the
 * end or the buffer is NULL, and then nothing is copied. */
/* A new silent sample of numFrames frames of 1 or 2 channels; its token, or -84 (0 frames, another
 * channel count, more than 4 GB), -89, -88 (the object table is full). */
int32_t Sivo_CreateSample(SivoContext *ctx, uint32_t numFrames, int32_t channelsPerFrame);
/* Copies numFrames frames from `samples` into the sample from startFrame on; 0 or -84, -98, -62, -100. */
int32_t Sivo_WriteSample(SivoContext *ctx, int32_t token, uint32_t startFrame, const int16_t *samples,
                         uint32_t numFrames);
/* Copies numFrames frames of the sample from startFrame on into `samples`; 0 or an error as for writing. */
int32_t Sivo_ReadSample(SivoContext *ctx, int32_t token, uint32_t startFrame, int16_t *samples, uint32_t numFrames);
/* Writing for the Java binding: arrayOffset and arrayLength count 16-bit values of `shorts`, and the
 * frames must fit in the array after arrayOffset (-84). */
int32_t Sivo_WriteSampleJava(SivoContext *ctx, int32_t token, uint32_t startFrame, uint32_t numFrames,
                             int16_t *shorts, uint32_t arrayOffset, uint32_t arrayLength);
/* Reading for the Java binding: as for writing. */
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
/* Writing for the Java binding: arrayOffset counts frames (pairs), arrayLength counts doubles; the
 * frames must fit in the array after the offset (-84). */
int32_t Sivo_WriteEnvelopeJava(SivoContext *ctx, int32_t token, uint32_t startFrame, uint32_t numFrames,
                               double *doubles, uint32_t arrayOffset, uint32_t arrayLength);
/* Reading for the Java binding: arrayOffset counts frames (pairs), arrayLength counts doubles. */
int32_t Sivo_ReadEnvelopeJava(SivoContext *ctx, int32_t token, uint32_t startFrame, uint32_t numFrames,
                              double *doubles, uint32_t arrayOffset, uint32_t arrayLength);
/* The copy behind the envelope calls: `buffer` holds bufferBytes; into the envelope when `write` is non-zero. */
int32_t Sivo_ReadWriteEnvelope(SivoContext *ctx, int32_t token, uint32_t startFrame, uint32_t numFrames, void *buffer,
                               uint32_t bufferBytes, int32_t write);

/* ---- Tables: single-precision entries read by TableLookup and WaveOscillator ---- */
/* A new table of numEntries zero entries; its token, or -84 (0 entries or too many), -89, -88. */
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
/* Binds a table to a table port (tableToken 0 unbinds) from the next tick on; reserved must be 0 (-84).
 * 0, a lookup error of the unit and port (see Units) or of the table, -89. */
int32_t Sivo_UseTable(SivoContext *ctx, int32_t unitToken, uint32_t portID, int32_t reserved, int32_t tableToken);

/* ---- Data queues ---- */
/* Queue flags: repeat while nothing else waits; report the end once and stop the unit; replace while waiting. */
enum { QUEUE_REPEAT = 0x08, QUEUE_AUTO_STOP = 0x10, QUEUE_DROP_IF_FOLLOWED = 0x80 };
/* Queues numFrames frames from startFrame on of a sample or envelope (dataToken) on a unit's queue port, to
 * start playing at `tick` after the blocks queued before it (flags above). 0, or -84 (frames outside the
 * data, 0 frames, an ambiguous tick), -66 (a sample of another channel count than the player), -90 (data
 * whose frames are smaller than the player reads, e.g. a sample on an envelope player), -99 (not a queue
 * port), -87 (no such port), -98, -62, -100, -89, -80, -83, -63. The data stays alive while queued. */
int32_t Sivo_QueueDataAt(SivoContext *ctx, int32_t tick, int32_t unitToken, uint32_t portID, int32_t dataToken,
                         uint32_t startFrame, uint32_t numFrames, uint32_t flags);
/* Sivo_QueueDataAt at the current tick count. */
int32_t Sivo_QueueData(SivoContext *ctx, int32_t unitToken, uint32_t portID, int32_t dataToken, uint32_t startFrame,
                       uint32_t numFrames, uint32_t flags);
/* Empties a queue port and stops its current block at `tick`; 0 or a lookup error, -84 (an ambiguous
 * tick), -89, -71, -80, -83, -63. */
int32_t Sivo_ClearDataQueueAt(SivoContext *ctx, int32_t tick, int32_t unitToken, uint32_t portID);
/* Sivo_ClearDataQueueAt at the current tick count. */
int32_t Sivo_ClearDataQueue(SivoContext *ctx, int32_t unitToken, uint32_t portID);

#ifdef __cplusplus
}
#endif

#endif
