package com.velmorn.arvel;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.nio.charset.StandardCharsets;
import java.util.Arrays;

import org.junit.jupiter.api.Test;

class ErrorTextsTest {
    @Test
    void textIsCutToTheBuffer() {
        byte[] buffer = new byte[5];
        Arrays.fill(buffer, (byte) '#');
        assertEquals(4, Sivo.errorCodeToText(-98, buffer, 5));
        assertEquals("Inva", new String(buffer, 0, 4, StandardCharsets.US_ASCII));
        assertEquals('#', buffer[4], "no terminating zero");
    }

    @Test
    void lengthMismatchLeavesTheBufferAlone() {
        byte[] buffer = new byte[5];
        Arrays.fill(buffer, (byte) '#');
        byte[] before = buffer.clone();
        for (int claimed : new int[] {6, 4, 0, -1, Integer.MAX_VALUE, Integer.MIN_VALUE}) {
            assertEquals(-79, Sivo.errorCodeToText(-98, buffer, claimed), "claimed " + claimed);
            assertArrayEquals(before, buffer);
        }
        assertEquals(-79, Sivo.errorCodeToText(-98, null, 5));
        assertEquals(-79, Sivo.errorCodeToText(-98, null, 0));
    }

    @Test
    void fullTexts() {
        assertEquals("SivoContext is invalid.", Sivo.errorText(-63));
        assertEquals("Invalid token.", Sivo.errorText(-98));
        assertEquals("Parameter out of range.", Sivo.errorText(-84));
        assertEquals("Port already connected.", Sivo.errorText(100));
        assertEquals("Warning - Error Code out of range.", Sivo.errorText(12345));
        assertEquals(0, Sivo.errorCodeToText(-63, new byte[1], 1), "room for nothing");
        assertEquals(0, Sivo.errorCodeToText(-63, new byte[0], 0));
    }
}
