package com.velmorn.arvel;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.Test;

class LifecycleTest {
    @Test
    void versionIs144() {
        assertEquals(144, Sivo.getVersion());
    }

    @Test
    void engineStartsRunsAndStopsWithoutADevice() {
        int handle = Sivo.createContext();
        assertTrue(handle > 0 && handle < (1 << 30), "handle " + handle);
        assertEquals(0, Sivo.initialize(handle));
        assertEquals(0, Sivo.startEngine(handle, Sivo.FLAG_NO_DEVICE, 48000.0));
        assertEquals(48000.0, Sivo.getFrameRate(handle));
        assertEquals(48000.0 / 64, Sivo.getTickRate(handle));
        assertEquals(64, Sivo.getFramesPerTick(handle));
        assertEquals(0, Sivo.sleepUntilTick(handle, 10));
        assertEquals(10, Sivo.getTickCount(handle));
        assertEquals(640, Sivo.getFrameCount(handle));
        assertEquals(0, Sivo.checkEngineErrors(handle));
        assertEquals(0, Sivo.getObjectCount(handle));
        assertEquals(0, Sivo.stopEngine(handle), "blocks never returned");
        Sivo.deleteContext(handle);
        assertEquals(-63, Sivo.getTickCount(handle));
    }

    @Test
    void startAndStopNestByCounts() {
        int handle = Sivo.createContext();
        assertEquals(0, Sivo.initialize(handle));
        assertEquals(0, Sivo.start(handle, Sivo.FLAG_NO_DEVICE, 44100.0));
        assertEquals(0, Sivo.start(handle, Sivo.FLAG_NO_DEVICE, 44100.0));
        assertEquals(0, Sivo.stop(handle));
        assertEquals(0, Sivo.sleepUntilTick(handle, 2), "still started after one of two stops");
        assertEquals(0, Sivo.stop(handle));
        assertEquals(-65, Sivo.sleepUntilTick(handle, 4), "stopped after the second");
        assertEquals(0, Sivo.terminate(handle));
        Sivo.deleteContext(handle);
    }

    @Test
    void traceFlagsAndDebugReachTheContext() {
        try (Engine engine = new Engine()) {
            Sivo.setTrace(engine.handle, 5);
            assertEquals(5, Sivo.getTrace(engine.handle));
            Sivo.setTrace(engine.handle, 0);
            assertTrue(Sivo.debug(engine.handle, 5, 0) > 0, "allocation count");
        }
    }

    @Test
    void contextsAreIndependent() {
        try (Engine a = new Engine(); Engine b = new Engine()) {
            assertTrue(a.handle != b.handle);
            a.run(3);
            assertEquals(3, Sivo.getTickCount(a.handle));
            assertEquals(0, Sivo.getTickCount(b.handle));
            a.unit(Engine.TYPE_SINE);
            assertEquals(1, Sivo.getObjectCount(a.handle));
            assertEquals(0, Sivo.getObjectCount(b.handle));
        }
    }
}
