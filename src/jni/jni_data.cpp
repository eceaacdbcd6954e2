// Native methods of com.velmorn.arvel.Sivo for samples, envelopes, tables and
// data queues. The array methods hand the engine the whole array with the
// caller's offset; the engine checks the offset and the frames against the
// array and the data object (offsets count 16-bit values for samples and
// tables, frames for envelopes, doubles for double tables).
#include <jni.h>

#include "context_handles.h"
#include "jni_arrays.h"
#include "sivo/sivo.h"

extern "C" {

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_createSample(JNIEnv *, jclass, jint handle, jint numFrames,
                                                                jint channelsPerFrame) {
    // The PinnedContext temporary lives until Sivo_CreateSample returns, so a concurrent
    // deleteContext waits in ReleaseHandle for this call instead of deleting the context under it.
    return Sivo_CreateSample(PinnedContext(handle), numFrames, channelsPerFrame);
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_readSample(JNIEnv *env, jclass, jint handle, jint token,
                                                              jint startFrame, jint numFrames, jshortArray shorts,
                                                              jint arrayOffset, jint arrayLength) {
    // The null and length checks and the element fetch all run before the handle is pinned, so a
    // null or mismatched array gives -79 even for a dead handle, and the engine never sees such an
    // array.
    return WithElements(env, shorts, arrayLength, [&](jshort *elements) {
        // The pin is taken inside the lambda, so it covers only the engine call and has ended
        // before ReleaseElements hands the frames just read back to the Java array; arrayLength
        // goes along so the engine can bound arrayOffset and the values it touches.
        return Sivo_ReadSampleJava(PinnedContext(handle), token, startFrame, numFrames, elements, arrayOffset,
                                   arrayLength);
    });
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_writeSample(JNIEnv *env, jclass, jint handle, jint token,
                                                               jint startFrame, jint numFrames, jshortArray shorts,
                                                               jint arrayOffset, jint arrayLength) {
    // Same order as readSample: check and fetch the array, pin only for the engine call, then
    // release.
    return WithElements(env, shorts, arrayLength, [&](jshort *elements) {
        return Sivo_WriteSampleJava(PinnedContext(handle), token, startFrame, numFrames, elements, arrayOffset,
                                    arrayLength);
    });
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_createEnvelope(JNIEnv *, jclass, jint handle, jint numFrames) {
    // No array is involved, so only the handle is pinned, for this one call.
    return Sivo_CreateEnvelope(PinnedContext(handle), numFrames);
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_readEnvelope(JNIEnv *env, jclass, jint handle, jint token,
                                                                jint startFrame, jint numFrames,
                                                                jdoubleArray doubles, jint arrayOffset,
                                                                jint arrayLength) {
    // arrayLength is the double array's own length, checked by WithElements, while arrayOffset
    // counts envelope frames, so the two are in different units; nothing here relates them, and
    // the engine does the comparison.
    return WithElements(env, doubles, arrayLength, [&](jdouble *elements) {
        return Sivo_ReadEnvelopeJava(PinnedContext(handle), token, startFrame, numFrames, elements,
                                     arrayOffset, arrayLength);
    });
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_writeEnvelope(JNIEnv *env, jclass, jint handle, jint token,
                                                                 jint startFrame, jint numFrames,
                                                                 jdoubleArray doubles, jint arrayOffset,
                                                                 jint arrayLength) {
    // Same as readEnvelope, with the data flowing from the Java array into the envelope.
    return WithElements(env, doubles, arrayLength, [&](jdouble *elements) {
        return Sivo_WriteEnvelopeJava(PinnedContext(handle), token, startFrame, numFrames, elements,
                                      arrayOffset, arrayLength);
    });
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_clearDataQueue(JNIEnv *, jclass, jint handle, jint unit,
                                                                  jint portID) {
    // The cast keeps all 32 bits, so an identifier above INT32_MAX, carried in Java as a negative
    // int, reaches the engine as its unsigned value: -1 becomes 0xFFFFFFFF.
    return Sivo_ClearDataQueue(PinnedContext(handle), unit, static_cast<uint32_t>(portID));
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_clearDataQueueAt(JNIEnv *, jclass, jint handle, jint tick,
                                                                    jint unit, jint portID) {
    // tick comes first, ahead of unit, and is passed on as a signed int without any check here.
    return Sivo_ClearDataQueueAt(PinnedContext(handle), tick, unit, static_cast<uint32_t>(portID));
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_queueData(JNIEnv *, jclass, jint handle, jint unit,
                                                             jint portID, jint dataToken, jint startFrame,
                                                             jint numFrames, jint flags) {
    // The data is named by its token, so no Java array is held; only portID is reinterpreted as
    // unsigned, while the frame range and flags go to the engine exactly as given.
    return Sivo_QueueData(PinnedContext(handle), unit, static_cast<uint32_t>(portID), dataToken, startFrame,
                          numFrames, flags);
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_queueDataAt(JNIEnv *, jclass, jint handle, jint tick, jint unit,
                                                               jint portID, jint dataToken, jint startFrame,
                                                               jint numFrames, jint flags) {
    // Same as queueData with a leading tick.
    return Sivo_QueueDataAt(PinnedContext(handle), tick, unit, static_cast<uint32_t>(portID), dataToken,
                            startFrame, numFrames, flags);
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_createTable(JNIEnv *, jclass, jint handle, jint numEntries) {
    // numEntries is passed on unchecked; the engine accepts or refuses it.
    return Sivo_CreateTable(PinnedContext(handle), numEntries);
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_writeTable(JNIEnv *env, jclass, jint handle, jint token,
                                                              jint startIndex, jint count, jshortArray shorts,
                                                              jint arrayOffset, jint arrayLength) {
    // Checked and fetched before the pin, as for samples; startIndex and count address the table,
    // and arrayOffset the array, both checked by the engine.
    return WithElements(env, shorts, arrayLength, [&](jshort *elements) {
        return Sivo_WriteTableJava(PinnedContext(handle), token, startIndex, count, elements, arrayOffset,
                                   arrayLength);
    });
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_writeTableDoubles(JNIEnv *env, jclass, jint handle, jint token,
                                                                     jint startIndex, jint count,
                                                                     jdoubleArray doubles, jint arrayOffset,
                                                                     jint arrayLength) {
    // Here the array is a double array, so arrayOffset and arrayLength count doubles rather than
    // 16-bit values.
    return WithElements(env, doubles, arrayLength, [&](jdouble *elements) {
        return Sivo_WriteTableDoublesJava(PinnedContext(handle), token, startIndex, count, elements,
                                          arrayOffset, arrayLength);
    });
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_useTable(JNIEnv *, jclass, jint handle, jint unit, jint portID,
                                                            jint reserved, jint tableToken) {
    // reserved is forwarded untouched; nothing in this code gives it a meaning.
    return Sivo_UseTable(PinnedContext(handle), unit, static_cast<uint32_t>(portID), reserved, tableToken);
}

}  // extern "C"
