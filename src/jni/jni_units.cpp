// Native methods of com.velmorn.arvel.Sivo for units, ports, connections and
// circuits: forwarders to one engine call each.
#include <jni.h>

#include "context_handles.h"
#include "jni_arrays.h"
#include "sivo/sivo.h"

extern "C" {

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_delete(JNIEnv *, jclass, jint handle, jint token) {
    // The token is forwarded without any type check here; it is not restricted to units.
    return Sivo_Delete(PinnedContext(handle), token);
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_startUnit(JNIEnv *, jclass, jint handle, jint unit) {
    return Sivo_StartUnit(PinnedContext(handle), unit);
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_stopUnit(JNIEnv *, jclass, jint handle, jint unit) {
    return Sivo_StopUnit(PinnedContext(handle), unit);
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_startUnitAt(JNIEnv *, jclass, jint handle, jint tick,
                                                               jint unit) {
    // tick comes before unit, as in every *At method.
    return Sivo_StartUnitAt(PinnedContext(handle), tick, unit);
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_stopUnitAt(JNIEnv *, jclass, jint handle, jint tick,
                                                              jint unit) {
    return Sivo_StopUnitAt(PinnedContext(handle), tick, unit);
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_setPriority(JNIEnv *, jclass, jint handle, jint unit,
                                                               jint priority) {
    // priority is passed as a signed int without any range check here.
    return Sivo_SetPriority(PinnedContext(handle), unit, priority);
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_getPriority(JNIEnv *, jclass, jint handle, jint unit) {
    return Sivo_GetPriority(PinnedContext(handle), unit);
}

// Type and port identifiers are unsigned 32-bit numbers; Java carries them in
// an int with the same bits.
JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_createUnit(JNIEnv *, jclass, jint handle, jint typeID, jint rate,
                                                              jint parameter) {
    // Only typeID is reinterpreted; rate and parameter keep their signed Java values, so typeID -1
    // arrives as 0xFFFFFFFF while parameter -1 stays -1.
    return Sivo_CreateUnit(PinnedContext(handle), static_cast<uint32_t>(typeID), rate, parameter);
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_setPort(JNIEnv *, jclass, jint handle, jint unit, jint portID,
                                                           jint part, jdouble value) {
    // unit and part stay signed, and value stays a double; only portID changes type.
    return Sivo_SetPort(PinnedContext(handle), unit, static_cast<uint32_t>(portID), part, value);
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_setPortAt(JNIEnv *, jclass, jint handle, jint tick, jint unit,
                                                             jint portID, jint part, jdouble value) {
    // Same as setPort, with a leading tick.
    return Sivo_SetPortAt(PinnedContext(handle), tick, unit, static_cast<uint32_t>(portID), part, value);
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_setPortSignalType(JNIEnv *, jclass, jint handle, jint unit,
                                                                     jint portID, jint part, jint signalType) {
    // signalType is forwarded as a plain int; any SIVO_SIGNAL_ value or other number reaches the
    // engine.
    return Sivo_SetPortSignalType(PinnedContext(handle), unit, static_cast<uint32_t>(portID), part,
                                  signalType);
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_getPortSignalType(JNIEnv *, jclass, jint handle, jint unit,
                                                                     jint portID, jint part) {
    return Sivo_GetPortSignalType(PinnedContext(handle), unit, static_cast<uint32_t>(portID), part);
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_disconnectUnits(JNIEnv *, jclass, jint handle, jint unit,
                                                                   jint portID, jint part) {
    // Names a single port part; no second unit is given.
    return Sivo_DisconnectUnits(PinnedContext(handle), unit, static_cast<uint32_t>(portID), part);
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_connectUnits(JNIEnv *, jclass, jint handle, jint sourceUnit,
                                                                jint sourcePortID, jint sourcePart, jint destUnit,
                                                                jint destPortID, jint destPart) {
    // Each port identifier is cast separately; the source triple comes first, then the destination
    // triple.
    return Sivo_ConnectUnits(PinnedContext(handle), sourceUnit, static_cast<uint32_t>(sourcePortID),
                             sourcePart, destUnit, static_cast<uint32_t>(destPortID), destPart);
}

// Only the first `count` tokens are used, so the array may be longer; a
// count beyond the array (or a null array) is out of range, and a count of 0
// reaches the engine, which refuses an empty circuit.
JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_createCircuit(JNIEnv *env, jclass, jint handle,
                                                                 jintArray unitTokens, jint count, jint flags) {
    // Tested first, because a negative count would pass the count > length test below, and
    // GetArrayLength must not see a null array.
    if (count < 0 || unitTokens == nullptr) {
        return SIVO_ERR_OUT_OF_RANGE;
    }
    // The array's own length, read once and reused as the claimed length below.
    jint length = env->GetArrayLength(unitTokens);
    // With a 5-element array, count 3 passes and the engine reads tokens 0 to 2; count 6 is
    // refused here.
    if (count > length) {
        return SIVO_ERR_OUT_OF_RANGE;
    }
    // Because length came from the array itself, WithElements' length test always passes, so its
    // only failure here is -89; the pin is taken inside the lambda, as in the data methods.
    return WithElements(env, unitTokens, length, [&](jint *tokens) {
        // The engine gets count, not length, so tokens past count are never read.
        return Sivo_CreateCircuit(PinnedContext(handle), tokens, count, flags);
    });
}

JNIEXPORT jdouble JNICALL Java_com_velmorn_arvel_Sivo_getPort(JNIEnv *, jclass, jint handle, jint unit,
                                                              jint portID, jint part) {
    // The port value comes back as a jdouble, as the engine returns it.
    return Sivo_GetPort(PinnedContext(handle), unit, static_cast<uint32_t>(portID), part);
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_getPortFrames(JNIEnv *, jclass, jint handle, jint unit,
                                                                 jint portID, jint part) {
    return Sivo_GetPortFrames(PinnedContext(handle), unit, static_cast<uint32_t>(portID), part);
}

JNIEXPORT jint JNICALL Java_com_velmorn_arvel_Sivo_getNumParts(JNIEnv *, jclass, jint handle, jint unit,
                                                               jint portID) {
    // Only unit and portID are needed, since this counts the parts of the port.
    return Sivo_GetNumParts(PinnedContext(handle), unit, static_cast<uint32_t>(portID));
}

}  // extern "C"
