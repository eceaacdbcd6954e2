// Native methods of com.velmorn.arvel.Sivo for the context, its lifecycle,
// time and diagnostics, error texts and the audio devices. Each forwards its
// arguments to one engine call and returns its result unchanged; the context
// travels as a small handle (see context_handles.h), and a handle that names
// no live context reaches the engine as a null context, which it refuses like
// any invalid context.
#include <jni.h>
#include <portaudio.h>

#include "context_handles.h"
#include "jni_arrays.h"
#include "sivo/sivo.h"

extern "C" {

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_createContext(JNIEnv *, jclass) {
    // The context exists before it has a handle, so no other thread can reach it until
    // HandleForNewContext enters it in the table.
    SivoContext *ctx = Sivo_CreateContext();
    if (ctx == nullptr) {
        // 0 doubles as the failure value: ContextFromHandle names no context for 0, so a caller
        // that ignores the failure gets invalid-context answers from every later call.
        return 0;
    }
    int32_t handle = HandleForNewContext(ctx);
    if (handle == 0) {
        // The context never reached the table, so no PinnedContext can hold it and it can be
        // deleted at once; the 0 returned is the same failure as an engine refusal.
        Sivo_DeleteContext(ctx);  // no handle left to name it by
    }
    return handle;
}

JNIEXPORT void JNICALL Java_com_velmorn_arvel_Sivo_deleteContext(JNIEnv *, jclass, jint handle) {
    // Closing first makes the calls in flight through the handle (a sleep
    // included) end soon; the release waits for them, and only then is the
    // context deleted, so none of them can meet a released record.
    Sivo_CloseContext(PinnedContext(handle));
    // The PinnedContext of the line above ended at its semicolon; were it still held,
    // ReleaseHandle would wait on it forever. Concurrent deletes of one handle delete the context
    // once, and an unknown handle yields null, making this a no-op.
    SivoContext *ctx = ReleaseHandle(handle);
    if (ctx != nullptr) {
        Sivo_DeleteContext(ctx);
    }
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_startEngine(JNIEnv *, jclass, jint handle, jint flags,
                                                               jdouble frameRate) {
    // The handle stays pinned for the whole start, so a deleteContext on another thread waits
    // until the engine call returns.
    return Sivo_StartEngine(PinnedContext(handle), flags, frameRate);
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_stopEngine(JNIEnv *, jclass, jint handle) {
    return Sivo_StopEngine(PinnedContext(handle));
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_start(JNIEnv *, jclass, jint handle, jint flags,
                                                         jdouble frameRate) {
    return Sivo_Start(PinnedContext(handle), flags, frameRate);
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_startDevices(JNIEnv *, jclass, jint handle, jint flags,
                                                                jdouble frameRate, jint inputDevice,
                                                                jint inputChannels, jint outputDevice,
                                                                jint outputChannels) {
    // Device indices and channel counts pass through unchecked here, input pair first, then output
    // pair.
    return Sivo_StartDevices(PinnedContext(handle), flags, frameRate, inputDevice, inputChannels,
                             outputDevice, outputChannels);
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_stop(JNIEnv *, jclass, jint handle) {
    return Sivo_Stop(PinnedContext(handle));
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_initialize(JNIEnv *, jclass, jint handle) {
    // Per the device comment below, the audio library's device queries are meaningful only while a
    // context initialized here keeps the library open.
    return Sivo_Initialize(PinnedContext(handle));
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_terminate(JNIEnv *, jclass, jint handle) {
    return Sivo_Terminate(PinnedContext(handle));
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_getObjectCount(JNIEnv *, jclass, jint handle) {
    return Sivo_GetObjectCount(PinnedContext(handle));
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_getFrameCount(JNIEnv *, jclass, jint handle) {
    return Sivo_GetFrameCount(PinnedContext(handle));
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_getTickCount(JNIEnv *, jclass, jint handle) {
    return Sivo_GetTickCount(PinnedContext(handle));
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_sleepUntilTick(JNIEnv *, jclass, jint handle, jint tick) {
    // The pin is held for the entire sleep, which is why deleteContext closes the context before
    // releasing: otherwise ReleaseHandle would wait until the tick arrived.
    return Sivo_SleepUntilTick(PinnedContext(handle), tick);
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_checkEngineErrors(JNIEnv *, jclass, jint handle) {
    return Sivo_CheckEngineErrors(PinnedContext(handle));
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_getFramesPerTick(JNIEnv *, jclass, jint handle) {
    return Sivo_GetFramesPerTick(PinnedContext(handle));
}

JNIEXPORT jdouble JNICALL Java_com_velmorn_arvel_Sivo_getFrameRate(JNIEnv *, jclass, jint handle) {
    // A dead handle reaches the engine as null, and whatever double it answers for that is
    // returned as is, with no Java exception.
    return Sivo_GetFrameRate(PinnedContext(handle));
}

JNIEXPORT jdouble JNICALL Java_com_velmorn_arvel_Sivo_getTickRate(JNIEnv *, jclass, jint handle) {
    return Sivo_GetTickRate(PinnedContext(handle));
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_getVersion(JNIEnv *, jclass) {
    // Takes no handle and pins nothing, so it works before any context exists.
    return Sivo_GetVersion();
}

JNIEXPORT jdouble JNICALL Java_com_velmorn_arvel_Sivo_getUsage(JNIEnv *, jclass, jint handle) {
    return Sivo_GetUsage(PinnedContext(handle));
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_errorCodeToText(JNIEnv *env, jclass, jint code,
                                                                   jbyteArray buffer, jint bufferLength) {
    // No context is pinned; code is captured by value, and the result is the count of bytes
    // placed, or -79 for a null buffer or a wrong length even when code itself is valid.
    return WithText(env, buffer, bufferLength, [code](char *text, int32_t length) {
        return Sivo_ErrorCodeToTextJava(code, text, length);
    });
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_debug(JNIEnv *, jclass, jint handle, jint request,
                                                         jint argument) {
    // request and argument are forwarded as given; their meaning is the engine's.
    return Sivo_Debug(PinnedContext(handle), request, argument);
}

JNIEXPORT void JNICALL Java_com_velmorn_arvel_Sivo_setTrace(JNIEnv *, jclass, jint handle, jint flags) {
    // No result reaches Java, so a caller cannot tell whether the handle was live; the cast keeps
    // the flag bits, bit 31 included.
    Sivo_SetTrace(PinnedContext(handle), static_cast<uint32_t>(flags));
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_getTrace(JNIEnv *, jclass, jint handle) {
    return Sivo_GetTrace(PinnedContext(handle));
}

// The device count and the default devices come from the audio library
// itself; they are meaningful while an initialized context keeps it open and
// are otherwise the library's own negative error.
JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_getNumDevices(JNIEnv *, jclass) {
    return Pa_GetDeviceCount();
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_getDefaultInputDeviceID(JNIEnv *, jclass) {
    // Returns a device index, or the audio library's paNoDevice when there is no default device.
    return Pa_GetDefaultInputDevice();
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_getDefaultOutputDeviceID(JNIEnv *, jclass) {
    return Pa_GetDefaultOutputDevice();
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_getMaxInputChannels(JNIEnv *, jclass, jint device) {
    // Unlike the three calls above, these device queries go through the engine, though still
    // without a context.
    return Sivo_GetMaxInputChannels(device);
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_getMaxOutputChannels(JNIEnv *, jclass, jint device) {
    return Sivo_GetMaxOutputChannels(device);
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_getDeviceName(JNIEnv *env, jclass, jint device,
                                                                 jbyteArray buffer, jint bufferLength) {
    return WithText(env, buffer, bufferLength, [device](char *text, int32_t length) {
        // device is captured by value; the name's bytes land in the Java array for the caller to
        // decode, and the return is how many were placed.
        return Sivo_DeviceIDToNameJava(device, text, length);
    });
}

JNIEXPORT jdouble JNICALL Java_com_velmorn_arvel_Sivo_getDefaultLowInputLatency(JNIEnv *, jclass, jint device) {
    // No handle is involved: the default latencies are asked per device index.
    return Sivo_GetDefaultLowInputLatency(device);
}

JNIEXPORT jdouble JNICALL Java_com_velmorn_arvel_Sivo_getDefaultHighInputLatency(JNIEnv *, jclass, jint device) {
    return Sivo_GetDefaultHighInputLatency(device);
}

JNIEXPORT jdouble JNICALL Java_com_velmorn_arvel_Sivo_getDefaultLowOutputLatency(JNIEnv *, jclass, jint device) {
    return Sivo_GetDefaultLowOutputLatency(device);
}

JNIEXPORT jdouble JNICALL Java_com_velmorn_arvel_Sivo_getDefaultHighOutputLatency(JNIEnv *, jclass,
                                                                                jint device) {
    return Sivo_GetDefaultHighOutputLatency(device);
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_setSuggestedInputLatency(JNIEnv *, jclass, jint handle,
                                                                            jdouble seconds) {
    // The suggestion is made through the pinned context, not per device, unlike the default
    // latencies above.
    return Sivo_SetSuggestedInputLatency(PinnedContext(handle), seconds);
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_setSuggestedOutputLatency(JNIEnv *, jclass, jint handle,
                                                                             jdouble seconds) {
    return Sivo_SetSuggestedOutputLatency(PinnedContext(handle), seconds);
}

JNIEXPORT jdouble JNICALL Java_com_velmorn_arvel_Sivo_getInputLatency(JNIEnv *, jclass, jint handle) {
    return Sivo_GetInputLatency(PinnedContext(handle));
}

JNIEXPORT jdouble JNICALL Java_com_velmorn_arvel_Sivo_getOutputLatency(JNIEnv *, jclass, jint handle) {
    // Read from the pinned context; for a dead handle, the engine's answer for a null context
    // comes back unchanged.
    return Sivo_GetOutputLatency(PinnedContext(handle));
}

}  // extern "C"
