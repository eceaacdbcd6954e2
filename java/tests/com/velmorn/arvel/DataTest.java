package com.velmorn.arvel;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/** Samples, envelopes, tables and data queues, when this libsivo provides them. */
class DataTest {
    @BeforeAll
    static void needsDataMethods() {
        assumeTrue(Engine.hasDataMethods(), "libsivo has no data methods");
    }

    /** Sample offsets and lengths count 16-bit values, not frames. */
    @Test
    void sampleOffsetsCountValues() {
        try (Engine engine = new Engine()) {
            int h = engine.handle;
            int sample = Sivo.createSample(h, 4, 2);
            assertTrue(sample > 0, "createSample gave " + sample);
            short[] source = {-1, -1, -1, 10, 11, 12, 13, -1};
            assertEquals(0, Sivo.writeSample(h, sample, 1, 2, source, 3, 8));
            short[] read = new short[10];
            assertEquals(0, Sivo.readSample(h, sample, 0, 4, read, 1, 10));
            assertArrayEquals(new short[] {0, 0, 0, 10, 11, 12, 13, 0, 0, 0}, read, "copied back into the array");
            // arrayLength 8 with arrayOffset 2 leaves 6 values: 3 stereo frames fit, 4 do not.
            short[] eight = new short[8];
            assertEquals(0, Sivo.readSample(h, sample, 0, 3, eight, 2, 8));
            assertEquals(-84, Sivo.readSample(h, sample, 0, 4, eight, 2, 8));
            assertEquals(-84, Sivo.readSample(h, sample, 0, 0, eight, 9, 8));
            assertEquals(-84, Sivo.writeSample(h, sample, 3, 2, source, 0, 8), "past the sample's end");
        }
    }

    /** Envelope offsets count frames of two doubles; the length counts doubles. */
    @Test
    void envelopeOffsetsCountFrames() {
        try (Engine engine = new Engine()) {
            int h = engine.handle;
            int envelope = Sivo.createEnvelope(h, 3);
            assertTrue(envelope > 0, "createEnvelope gave " + envelope);
            double[] source = {9, 9, 0.5, 0.25, 0.125, -1.0};
            assertEquals(0, Sivo.writeEnvelope(h, envelope, 1, 2, source, 1, 6));
            double[] read = new double[6];
            assertEquals(0, Sivo.readEnvelope(h, envelope, 0, 3, read, 0, 6));
            assertArrayEquals(new double[] {0, 0, 0.5, 0.25, 0.125, -1.0}, read);
            // arrayLength 10 and arrayOffset 3 leave room for 2 frames.
            double[] ten = new double[10];
            assertEquals(0, Sivo.readEnvelope(h, envelope, 0, 2, ten, 3, 10));
            assertEquals(0.5, ten[8]);
            assertEquals(-84, Sivo.readEnvelope(h, envelope, 0, 3, ten, 3, 10));
            assertEquals(-84, Sivo.readEnvelope(h, envelope, 0, 0, ten, 6, 10));
        }
    }

    @Test
    void tablesAreWrittenAndBound() {
        try (Engine engine = new Engine()) {
            int h = engine.handle;
            int table = Sivo.createTable(h, 4);
            assertTrue(table > 0, "createTable gave " + table);
            assertEquals(0, Sivo.writeTable(h, table, 1, 3, new short[] {7, -32768, 0, 16384}, 1, 4));
            assertEquals(-84, Sivo.writeTable(h, table, 2, 3, new short[] {0, 0, 0}, 0, 3), "past the table's end");
            assertEquals(-84, Sivo.writeTable(h, table, 0, 2, new short[] {0, 0, 0}, 2, 3), "past the array's end");
            assertEquals(0, Sivo.writeTableDoubles(h, table, 0, 2, new double[] {9, 0.5, -0.5}, 1, 3));
            assertEquals(-84, Sivo.writeTableDoubles(h, table, 0, 3, new double[] {9, 0.5, -0.5}, 1, 3));
            int lookup = Sivo.createUnit(h, Engine.TYPE_TABLE_LOOKUP, 0, 0);
            if (lookup > 0) {
                assertEquals(0, Sivo.useTable(h, lookup, Engine.PORT_TABLE, 0, table));
                assertEquals(-84, Sivo.useTable(h, lookup, Engine.PORT_TABLE, 1, table), "reserved must be 0");
                assertEquals(0, Sivo.useTable(h, lookup, Engine.PORT_TABLE, 0, 0), "unbinds");
            }
        }
    }

    @Test
    void arrayMethodsCheckTheClaimedLength() {
        try (Engine engine = new Engine()) {
            int h = engine.handle;
            int sample = Sivo.createSample(h, 200, 1);
            int envelope = Sivo.createEnvelope(h, 100);
            int table = Sivo.createTable(h, 200);
            short[] shorts = new short[100];
            double[] doubles = new double[100];
            for (int i = 0; i < 100; i++) {
                shorts[i] = (short) (i + 1);
                doubles[i] = i + 1;
            }
            short[] shortsBefore = shorts.clone();
            double[] doublesBefore = doubles.clone();
            for (int claimed : new int[] {99, 101, 0, -1}) {
                assertEquals(-79, Sivo.readSample(h, sample, 0, 1, shorts, 0, claimed));
                assertEquals(-79, Sivo.writeSample(h, sample, 0, 1, shorts, 0, claimed));
                assertEquals(-79, Sivo.readEnvelope(h, envelope, 0, 1, doubles, 0, claimed));
                assertEquals(-79, Sivo.writeEnvelope(h, envelope, 0, 1, doubles, 0, claimed));
                assertEquals(-79, Sivo.writeTable(h, table, 0, 1, shorts, 0, claimed));
                assertEquals(-79, Sivo.writeTableDoubles(h, table, 0, 1, doubles, 0, claimed));
                assertArrayEquals(shortsBefore, shorts);
                assertArrayEquals(doublesBefore, doubles);
            }
            assertEquals(-79, Sivo.readSample(h, sample, 0, 1, null, 0, 0));
            assertEquals(-79, Sivo.writeEnvelope(h, envelope, 0, 1, null, 0, 0));
            short[] zeros = new short[200];
            assertEquals(0, Sivo.readSample(h, sample, 0, 200, zeros, 0, 200));
            for (short value : zeros) {
                assertEquals(0, value, "nothing reached the sample");
            }
        }
    }

    @Test
    void queuedSamplesPlayAndAreCleared() {
        try (Engine engine = new Engine()) {
            int h = engine.handle;
            int player = Sivo.createUnit(h, Engine.TYPE_SAMPLE_READ_16F1, 0, 0);
            assumeTrue(player > 0, "no sample player in this build");
            int sample = Sivo.createSample(h, 3, 1);
            assertEquals(0, Sivo.writeSample(h, sample, 0, 3, new short[] {16384, -32768, 32767}, 0, 3));
            int repeat = 0x08;
            assertEquals(0, Sivo.queueData(h, player, Engine.PORT_QUEUE, sample, 0, 3, repeat));
            assertEquals(0, Sivo.startUnit(h, player));
            engine.run(4);
            int played = Sivo.getPortFrames(h, player, Engine.PORT_QUEUE, 0);
            assertTrue(played > 0, "getPortFrames gave " + played);
            engine.run(4);
            assertTrue(Sivo.getPortFrames(h, player, Engine.PORT_QUEUE, 0) > played, "the block repeats");
            assertEquals(0, Sivo.clearDataQueue(h, player, Engine.PORT_QUEUE));
            assertEquals(0, Sivo.clearDataQueueAt(h, Sivo.getTickCount(h) + 2, player, Engine.PORT_QUEUE));
            assertEquals(0, Sivo.queueDataAt(h, Sivo.getTickCount(h) + 1, player, Engine.PORT_QUEUE, sample, 0, 3, 0));
            engine.run(4);
            assertEquals(-84, Sivo.queueData(h, player, Engine.PORT_QUEUE, sample, 2, 2, 0), "past the sample's end");
            assertEquals(-99, Sivo.queueData(h, player, Engine.PORT_OUTPUT, sample, 0, 3, 0), "not a queue port");
        }
    }

    @Test
    void queuedEnvelopesPlay() {
        try (Engine engine = new Engine()) {
            int h = engine.handle;
            int player = Sivo.createUnit(h, Engine.TYPE_ENVELOPE_LINEAR, 0, 0);
            assumeTrue(player > 0, "no envelope player in this build");
            int envelope = Sivo.createEnvelope(h, 2);
            assertEquals(0, Sivo.writeEnvelope(h, envelope, 0, 2, new double[] {0.01, 1.0, 0.01, 0.0}, 0, 4));
            assertEquals(0, Sivo.queueData(h, player, Engine.PORT_QUEUE, envelope, 0, 2, 0));
            assertEquals(0, Sivo.startUnit(h, player));
            engine.run(4);
            double level = Sivo.getPort(h, player, Engine.PORT_OUTPUT, 0);
            assertTrue(level > 0.0 && level <= 1.0, "envelope output " + level);
            assertTrue(Sivo.getPortFrames(h, player, Engine.PORT_QUEUE, 0) >= 0);
        }
    }
}
