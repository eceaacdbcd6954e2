package com.velmorn.arvel;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.Arrays;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.condition.EnabledIfEnvironmentVariable;

class DevicesTest {
    @Test
    void invalidDevicesAreRefused() {
        try (Engine engine = new Engine()) {
            int count = Sivo.getNumDevices();
            assertTrue(count >= 0, "the audio library is open while a context is initialized");
            for (int device : new int[] {-1, count, Integer.MAX_VALUE, Integer.MIN_VALUE}) {
                assertEquals(-61, Sivo.getMaxInputChannels(device));
                assertEquals(-61, Sivo.getMaxOutputChannels(device));
                assertEquals(-61, Sivo.getDeviceName(device, new byte[16], 16));
                assertEquals(0.0, Sivo.getDefaultLowInputLatency(device));
                assertEquals(0.0, Sivo.getDefaultHighInputLatency(device));
                assertEquals(0.0, Sivo.getDefaultLowOutputLatency(device));
                assertEquals(0.0, Sivo.getDefaultHighOutputLatency(device));
            }
            byte[] buffer = new byte[16];
            Arrays.fill(buffer, (byte) 7);
            assertEquals(-79, Sivo.getDeviceName(0, buffer, 17));
            assertEquals(-79, Sivo.getDeviceName(0, null, 16));
            assertArrayEquals(new byte[] {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, buffer);
            assertEquals(0, Sivo.setSuggestedOutputLatency(engine.handle, 0.05));
            assertEquals(0, Sivo.setSuggestedInputLatency(engine.handle, 0.05));
            assertEquals(0.0, Sivo.getOutputLatency(engine.handle), "no stream");
            assertEquals(0.0, Sivo.getInputLatency(engine.handle), "no stream");
            assertTrue(Sivo.getUsage(engine.handle) >= 0.0);
        }
    }

    /** Runs when the test script has started a JACK server with its dummy driver. */
    @Test
    @EnabledIfEnvironmentVariable(named = "JACK_DEFAULT_SERVER", matches = ".+")
    void playsThroughTheDefaultOutputDevice() {
        int h = Sivo.createContext();
        assertEquals(0, Sivo.initialize(h));
        try {
            assertTrue(Sivo.getNumDevices() > 0);
            int output = Sivo.getDefaultOutputDeviceID();
            assertTrue(output >= 0, "default output " + output);
            assertTrue(Sivo.getDefaultInputDeviceID() >= 0);
            assertTrue(Sivo.getMaxOutputChannels(output) >= 2);
            String name = Sivo.deviceName(output);
            assertNotNull(name);
            assertFalse(name.isEmpty());
            byte[] cut = new byte[3];
            assertEquals(2, Sivo.getDeviceName(output, cut, 3));
            assertEquals(name.substring(0, 2), new String(cut, 0, 2, java.nio.charset.StandardCharsets.UTF_8));
            assertTrue(Sivo.getDefaultLowOutputLatency(output) > 0.0);
            assertTrue(Sivo.getDefaultHighOutputLatency(output) >= Sivo.getDefaultLowOutputLatency(output));

            assertEquals(0, Sivo.startDevices(h, 0, 44100.0, -1, 0, output, 2));
            int sine = Sivo.createUnit(h, Engine.TYPE_SINE, 0, 0);
            int out = Sivo.createUnit(h, Engine.TYPE_CHANNEL_OUT, 0, 0);
            assertEquals(0, Sivo.connectUnits(h, sine, Engine.PORT_OUTPUT, 0, out, Engine.PORT_INPUT, 0));
            assertEquals(0, Sivo.startUnit(h, sine));
            assertEquals(0, Sivo.startUnit(h, out));
            int tick = Sivo.getTickCount(h);
            assertEquals(0, Sivo.sleepUntilTick(h, tick + 100));
            assertTrue(Sivo.getTickCount(h) >= tick + 100);
            assertTrue(Sivo.getOutputLatency(h) > 0.0);
            double usage = Sivo.getUsage(h);
            assertTrue(usage >= 0.0 && usage <= 1.0, "usage " + usage);
            assertEquals(0, Sivo.checkEngineErrors(h));
            assertEquals(0, Sivo.stop(h));
        } finally {
            assertEquals(0, Sivo.terminate(h));
            Sivo.deleteContext(h);
        }
    }
}
