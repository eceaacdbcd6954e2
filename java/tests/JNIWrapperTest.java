import static org.junit.jupiter.api.Assertions.assertEquals;

import org.junit.jupiter.api.Test;

class JNIWrapperTest {
    @Test
    void nativeMethodAnswers42() {
        JNIWrapper wrapper = new JNIWrapper();
        assertEquals(42, wrapper.native_method("a test"));
        assertEquals(42, wrapper.native_method("\u00e9t\u00e9"));
        assertEquals(42, wrapper.native_method(null));
    }
}
