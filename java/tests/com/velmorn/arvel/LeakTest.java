package com.velmorn.arvel;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;

import org.junit.jupiter.api.Test;

/**
 * 100 000 calls of each kind must leave nothing behind: no context handle, no
 * engine block, no array elements held by the virtual machine. Array elements
 * that were got and never released stay in the JVM's C heap, so the process's
 * resident memory would grow by the array size on every call (here 8 KiB to
 * 16 KiB, over a gigabyte in all).
 */
class LeakTest {
    static final int CALLS = 100_000;
    static final long ALLOWED_GROWTH = 64L << 20;

    static long residentBytes() {
        try {
            for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
                if (line.startsWith("VmRSS:")) {
                    return Long.parseLong(line.replaceAll("[^0-9]", "")) * 1024;
                }
            }
        } catch (IOException e) {
            throw new IllegalStateException(e);
        }
        throw new IllegalStateException("no VmRSS");
    }

    static void assertNoGrowth(String what, Runnable calls) {
        calls.run();  // warm up: first-call costs are not leaks
        long before = residentBytes();
        calls.run();
        long growth = residentBytes() - before;
        assertTrue(growth < ALLOWED_GROWTH, what + ": resident memory grew by " + growth + " bytes");
    }

    @Test
    void contextHandlesAreGivenBack() {
        for (int i = 0; i < CALLS; i++) {
            int handle = Sivo.createContext();
            assertTrue(handle > 0, "creation " + i + " found no free handle");
            Sivo.deleteContext(handle);
        }
    }

    @Test
    void textAndCircuitArraysAreReleased() {
        try (Engine engine = new Engine()) {
            int h = engine.handle;
            byte[] text = new byte[16 << 10];
            int[] tokens = new int[4 << 10];
            int blocks = Sivo.debug(h, 5, 0);
            assertNoGrowth("errorCodeToText", () -> {
                for (int i = 0; i < CALLS; i++) {
                    assertEquals(14, Sivo.errorCodeToText(-98, text, text.length));
                }
            });
            assertNoGrowth("getDeviceName", () -> {
                for (int i = 0; i < CALLS; i++) {
                    assertEquals(-61, Sivo.getDeviceName(-1, text, text.length));
                }
            });
            assertNoGrowth("createCircuit", () -> {
                for (int i = 0; i < CALLS; i++) {
                    assertEquals(-98, Sivo.createCircuit(h, tokens, tokens.length, 0));
                }
            });
            assertEquals(blocks, Sivo.debug(h, 5, 0), "engine blocks outstanding");
        }
    }

    @Test
    void dataArraysAreReleased() {
        org.junit.jupiter.api.Assumptions.assumeTrue(Engine.hasDataMethods(), "libsivo has no data methods");
        try (Engine engine = new Engine()) {
            int h = engine.handle;
            short[] shorts = new short[8 << 10];
            double[] doubles = new double[2 << 10];
            int sample = Sivo.createSample(h, shorts.length, 1);
            int envelope = Sivo.createEnvelope(h, doubles.length / 2);
            int table = Sivo.createTable(h, shorts.length);
            int blocks = Sivo.debug(h, 5, 0);
            assertNoGrowth("samples", () -> {
                for (int i = 0; i < CALLS / 2; i++) {
                    assertEquals(0, Sivo.writeSample(h, sample, 0, 16, shorts, 0, shorts.length));
                    assertEquals(0, Sivo.readSample(h, sample, 0, 16, shorts, 0, shorts.length));
                }
            });
            assertNoGrowth("envelopes", () -> {
                for (int i = 0; i < CALLS / 2; i++) {
                    assertEquals(0, Sivo.writeEnvelope(h, envelope, 0, 16, doubles, 0, doubles.length));
                    assertEquals(0, Sivo.readEnvelope(h, envelope, 0, 16, doubles, 0, doubles.length));
                }
            });
            assertNoGrowth("tables", () -> {
                for (int i = 0; i < CALLS / 2; i++) {
                    assertEquals(0, Sivo.writeTable(h, table, 0, 16, shorts, 0, shorts.length));
                    assertEquals(0, Sivo.writeTableDoubles(h, table, 0, 16, doubles, 0, doubles.length));
                }
            });
            assertEquals(blocks, Sivo.debug(h, 5, 0), "engine blocks outstanding");
        }
    }
}
