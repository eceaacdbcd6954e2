package com.velmorn.arvel;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.Test;

class ConnectionsAndCircuitsTest {
    @Test
    void connectedInputFollowsTheOutputUntilDisconnected() {
        try (Engine engine = new Engine()) {
            int sine = engine.unit(Engine.TYPE_SINE);
            int add = engine.unit(Engine.TYPE_ADD);
            int h = engine.handle;
            assertEquals(0, Sivo.connectUnits(h, sine, Engine.PORT_OUTPUT, 0, add, Engine.PORT_OPERAND_A, 0));
            assertEquals(100, Sivo.connectUnits(h, sine, Engine.PORT_OUTPUT, 0, add, Engine.PORT_OPERAND_A, 0),
                         "already connected");
            assertEquals(0, Sivo.setPort(h, add, Engine.PORT_OPERAND_B, 0, 0.0));
            assertEquals(0, Sivo.startUnit(h, sine));
            assertEquals(0, Sivo.startUnit(h, add));
            engine.run(3);
            double played = Sivo.getPort(h, sine, Engine.PORT_OUTPUT, 0);
            assertNotEquals(0.0, played);
            assertEquals(played, Sivo.getPort(h, add, Engine.PORT_OUTPUT, 0));
            assertEquals(0, Sivo.disconnectUnits(h, add, Engine.PORT_OPERAND_A, 0));
            assertEquals(101, Sivo.disconnectUnits(h, add, Engine.PORT_OPERAND_A, 0), "not connected");
            assertEquals(-99, Sivo.connectUnits(h, sine, Engine.PORT_AMPLITUDE, 0, add, Engine.PORT_OPERAND_A, 0),
                         "an input is no source");
        }
    }

    @Test
    void circuitTakesTheFirstCountTokens() {
        try (Engine engine = new Engine()) {
            int h = engine.handle;
            int[] units = {engine.unit(Engine.TYPE_SINE), engine.unit(Engine.TYPE_SINE), engine.unit(Engine.TYPE_SINE)};
            int[] given = units.clone();
            int circuit = Sivo.createCircuit(h, units, 2, 0);
            assertTrue(circuit > 0, "createCircuit gave " + circuit);
            assertArrayEquals(given, units, "the token array is left as it was");
            assertEquals(-76, Sivo.createCircuit(h, new int[] {units[0]}, 1, 0), "first unit is a member");
            assertEquals(-76, Sivo.createCircuit(h, new int[] {units[1]}, 1, 0), "second unit is a member");
            assertTrue(Sivo.createCircuit(h, new int[] {units[2]}, 1, 0) > 0, "third unit was left out");
            assertEquals(0, Sivo.startUnit(h, circuit));
            engine.run(2);
        }
    }

    record Count(String what, int[] tokens, int count, int expected) {}

    @Test
    void circuitCountIsChecked() {
        try (Engine engine = new Engine()) {
            int h = engine.handle;
            int[] three = {engine.unit(Engine.TYPE_SINE), engine.unit(Engine.TYPE_SINE), engine.unit(Engine.TYPE_SINE)};
            Count[] counts = {
                new Count("count above the array", three, 4, -84),
                new Count("negative count", three, -1, -84),
                new Count("most negative count", three, Integer.MIN_VALUE, -84),
                new Count("huge count", three, Integer.MAX_VALUE, -84),
                new Count("zero count reaches the engine", three, 0, -64),
                new Count("empty array, zero count", new int[0], 0, -64),
                new Count("null array", null, 1, -84),
                new Count("null array, zero count", null, 0, -84),
                new Count("invalid token", new int[] {0x7FFF0FFF}, 1, -98),
            };
            for (Count c : counts) {
                assertEquals(c.expected(), Sivo.createCircuit(h, c.tokens(), c.count(), 0), c.what());
            }
            assertEquals(-91, Sivo.createCircuit(h, three, 3, 1), "flags must be 0");
            assertEquals(3, Sivo.getObjectCount(h), "no circuit was made");
        }
    }
}
