// Two exported test entries that belong to no engine call: a plain C function
// and a native method of a class JNIWrapper, each printing its argument and
// returning 42, so a host can check that the library loads and binds.
#include <jni.h>

#include <cstdio>

extern "C" {

JNIEXPORT int shared_function(const char *text) {
    std::printf("shared_function called with %s\n", text != nullptr ? text : "(null)");
    std::fflush(stdout);
    return 42;
}

JNIEXPORT jint JNICALL Java_JNIWrapper_native_1method(JNIEnv *env, jobject, jstring text) {
    if (text == nullptr) {
        return shared_function(nullptr);
    }
    const char *characters = env->GetStringUTFChars(text, nullptr);
    if (characters == nullptr) {
        env->ExceptionClear();
        return shared_function(nullptr);
    }
    std::printf("shared_function called with %s\n", characters);
    std::fflush(stdout);
    env->ReleaseStringUTFChars(text, characters);
    return 42;
}

}  // extern "C"
