package com.velmorn.arvel;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

/**
 * A context initialized and started without a device, for one test; the
 * engine advances only while the test sleeps until a tick. Closing it stops
 * and deletes the context and checks that every block came back.
 */
final class Engine implements AutoCloseable {
    // Unit type and port identifiers of the built-in units used by the tests.
    static final int TYPE_SINE = 0x01F28B71;
    static final int TYPE_ADD = 0x01B7611D;
    static final int TYPE_CHANNEL_OUT = 0x01EC67F1;
    static final int TYPE_SAMPLE_READ_16F1 = 0x042426D3;
    static final int TYPE_ENVELOPE_LINEAR = 0x057BBDB7;
    static final int TYPE_TABLE_LOOKUP = 0x0176D52A;
    static final int PORT_FREQUENCY = 0x01F2D76C;
    static final int PORT_AMPLITUDE = 0x02158EC1;
    static final int PORT_OUTPUT = 0x004250F7;
    static final int PORT_INPUT = 0x000849B9;
    static final int PORT_OPERAND_A = 0x0028C9B9;
    static final int PORT_OPERAND_B = 0x002949B9;
    static final int PORT_QUEUE = 0x0000E24C;
    static final int PORT_TABLE = 0x000743DC;

    final int handle;

    Engine() {
        handle = Sivo.createContext();
        assertTrue(handle > 0, "createContext gave " + handle);
        assertEquals(0, Sivo.initialize(handle));
        assertEquals(0, Sivo.start(handle, Sivo.FLAG_NO_DEVICE, 44100.0));
    }

    int unit(int typeID) {
        int token = Sivo.createUnit(handle, typeID, 0, 0);
        assertTrue(token > 0, "createUnit gave " + token);
        return token;
    }

    /** Lets the engine compute `ticks` more ticks. */
    void run(int ticks) {
        assertEquals(0, Sivo.sleepUntilTick(handle, Sivo.getTickCount(handle) + ticks));
    }

    @Override
    public void close() {
        assertEquals(0, Sivo.stop(handle));
        assertEquals(0, Sivo.terminate(handle), "blocks never returned");
        Sivo.deleteContext(handle);
    }

    /** Whether this libsivo provides the data methods (samples, envelopes, tables, queues). */
    static boolean hasDataMethods() {
        try {
            Sivo.createSample(0, 1, 1);
            return true;
        } catch (UnsatisfiedLinkError e) {
            return false;
        }
    }
}
