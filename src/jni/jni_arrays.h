// Access to Java arrays for the array and text methods. The length the caller
// claims must be the array's own, else the method returns -79 and leaves the
// array untouched; the elements are held only for the one engine call and
// released with mode 0, so whatever the call wrote reaches the Java array.
// A null array is refused like a wrong length, since it has no length to
// match; elements the virtual machine cannot provide give -89.
#ifndef SIVO_JNI_JNI_ARRAYS_H
#define SIVO_JNI_JNI_ARRAYS_H

#include <jni.h>

#include <cstdint>

#include "sivo/sivo.h"

inline jshort *GetElements(JNIEnv *env, jshortArray array) {
    return env->GetShortArrayElements(array, nullptr);
}
inline jdouble *GetElements(JNIEnv *env, jdoubleArray array) {
    return env->GetDoubleArrayElements(array, nullptr);
}
inline jint *GetElements(JNIEnv *env, jintArray array) {
    return env->GetIntArrayElements(array, nullptr);
}
inline jbyte *GetElements(JNIEnv *env, jbyteArray array) {
    return env->GetByteArrayElements(array, nullptr);
}
inline void ReleaseElements(JNIEnv *env, jshortArray array, jshort *elements) {
    env->ReleaseShortArrayElements(array, elements, 0);
}
inline void ReleaseElements(JNIEnv *env, jdoubleArray array, jdouble *elements) {
    env->ReleaseDoubleArrayElements(array, elements, 0);
}
inline void ReleaseElements(JNIEnv *env, jintArray array, jint *elements) {
    env->ReleaseIntArrayElements(array, elements, 0);
}
inline void ReleaseElements(JNIEnv *env, jbyteArray array, jbyte *elements) {
    env->ReleaseByteArrayElements(array, elements, 0);
}

// Runs call(elements) on the elements of `array` when its length is
// `claimedLength`; returns the call's result or -79 / -89 as above.
template <typename Array, typename Call>
jint WithElements(JNIEnv *env, Array array, jint claimedLength, Call call) {
    if (array == nullptr || env->GetArrayLength(array) != claimedLength) {
        return SIVO_ERR_INTERNAL_1;
    }
    auto *elements = GetElements(env, array);
    if (elements == nullptr) {
        env->ExceptionClear();  // the methods report failures as codes, never as exceptions
        return SIVO_ERR_NO_MEMORY;
    }
    jint result = call(elements);
    ReleaseElements(env, array, elements);
    return result;
}

// A text method: call(characters, length) places at most length - 1
// characters into the byte array and returns how many it placed.
template <typename Call>
jint WithText(JNIEnv *env, jbyteArray buffer, jint bufferLength, Call call) {
    return WithElements(env, buffer, bufferLength,
                        [&](jbyte *bytes) { return call(reinterpret_cast<char *>(bytes), bufferLength); });
}

#endif
