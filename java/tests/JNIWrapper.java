/** The host class of the library's JNI test entry. */
public final class JNIWrapper {
    static {
        System.loadLibrary("sivo");
    }

    public native int native_method(String text);
}
