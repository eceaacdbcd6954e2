package com.velmorn.arvel;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.Test;

class UnitsAndPortsTest {
    @Test
    void unitsAreCreatedStartedStoppedAndDeleted() {
        try (Engine engine = new Engine()) {
            int sine = engine.unit(Engine.TYPE_SINE);
            assertEquals(1, Sivo.getObjectCount(engine.handle));
            assertEquals(-87, Sivo.createUnit(engine.handle, 0x12345678, 0, 0), "unknown type");
            assertEquals(0, Sivo.setPriority(engine.handle, sine, 2));
            assertEquals(2, Sivo.getPriority(engine.handle, sine));
            assertEquals(-95, Sivo.setPriority(engine.handle, sine, 3));
            assertEquals(0, Sivo.startUnit(engine.handle, sine));
            assertEquals(0, Sivo.stopUnitAt(engine.handle, 4, sine));
            assertEquals(0, Sivo.startUnitAt(engine.handle, 6, sine));
            engine.run(8);
            assertEquals(0, Sivo.stopUnit(engine.handle, sine));
            assertEquals(0, Sivo.delete(engine.handle, sine));
            assertEquals(-98, Sivo.startUnit(engine.handle, sine), "deleted token");
            engine.run(1);
            assertEquals(0, Sivo.checkEngineErrors(engine.handle));  // takes back what the engine let go
            assertEquals(0, Sivo.getObjectCount(engine.handle));
        }
    }

    @Test
    void portValuesAreSetAndReadBack() {
        try (Engine engine = new Engine()) {
            int sine = engine.unit(Engine.TYPE_SINE);
            assertEquals(1, Sivo.getNumParts(engine.handle, sine, Engine.PORT_AMPLITUDE));
            assertEquals(0, Sivo.setPort(engine.handle, sine, Engine.PORT_AMPLITUDE, 0, 0.25));
            assertEquals(0, Sivo.setPortAt(engine.handle, 5, sine, Engine.PORT_AMPLITUDE, 0, -0.5));
            engine.run(1);
            assertEquals(0.25, Sivo.getPort(engine.handle, sine, Engine.PORT_AMPLITUDE, 0));
            engine.run(5);
            assertEquals(-0.5, Sivo.getPort(engine.handle, sine, Engine.PORT_AMPLITUDE, 0));
            assertEquals(-84, Sivo.setPort(engine.handle, sine, Engine.PORT_AMPLITUDE, 0, Double.NaN));
        }
    }

    @Test
    void signalTypesAreSetAndReadBack() {
        try (Engine engine = new Engine()) {
            int sine = engine.unit(Engine.TYPE_SINE);
            assertEquals(0, Sivo.setPortSignalType(engine.handle, sine, Engine.PORT_AMPLITUDE, 0, 7));
            assertEquals(7, Sivo.getPortSignalType(engine.handle, sine, Engine.PORT_AMPLITUDE, 0));
            assertEquals(-94, Sivo.setPortSignalType(engine.handle, sine, Engine.PORT_AMPLITUDE, 0, 8));
            assertEquals(7, Sivo.getPortSignalType(engine.handle, sine, Engine.PORT_AMPLITUDE, 0));
        }
    }

    record Fold(String what, int unit, int portID, int part, double expected) {}

    /** getPort folds every error into its double result as the code minus 1000000. */
    @Test
    void getPortFoldsErrors() {
        try (Engine engine = new Engine()) {
            int sine = engine.unit(Engine.TYPE_SINE);
            Fold[] folds = {
                new Fold("invalid token", 0x7FFF0FFF, Engine.PORT_AMPLITUDE, 0, -98 - 1000000.0),
                new Fold("unknown port", sine, 0x0BADBAD0, 0, -87 - 1000000.0),
                new Fold("part out of range", sine, Engine.PORT_AMPLITUDE, 1, -96 - 1000000.0),
                new Fold("negative part", sine, Engine.PORT_AMPLITUDE, -1, -96 - 1000000.0),
                new Fold("valid", sine, Engine.PORT_AMPLITUDE, 0, Sivo.getPort(engine.handle, sine,
                                                                              Engine.PORT_AMPLITUDE, 0)),
            };
            for (Fold f : folds) {
                assertEquals(f.expected(), Sivo.getPort(engine.handle, f.unit(), f.portID(), f.part()), f.what());
            }
            assertTrue(folds[4].expected() > -1.0, "a real value is not folded");
            assertEquals(-63 - 1000000.0, Sivo.getPort(0, sine, Engine.PORT_AMPLITUDE, 0));
        }
    }

    @Test
    void getPortFramesIsMinusOneOnAnyError() {
        try (Engine engine = new Engine()) {
            int sine = engine.unit(Engine.TYPE_SINE);
            assertEquals(-1, Sivo.getPortFrames(engine.handle, sine, Engine.PORT_AMPLITUDE, 0), "not a queue port");
            assertEquals(-1, Sivo.getPortFrames(engine.handle, 0x7FFF0FFF, Engine.PORT_QUEUE, 0), "invalid token");
        }
    }

    @Test
    void aRunningSineMovesItsOutput() {
        try (Engine engine = new Engine()) {
            int sine = engine.unit(Engine.TYPE_SINE);
            assertEquals(0, Sivo.setPort(engine.handle, sine, Engine.PORT_FREQUENCY, 0, 1000.0));
            assertEquals(0, Sivo.startUnit(engine.handle, sine));
            engine.run(1);
            double first = Sivo.getPort(engine.handle, sine, Engine.PORT_OUTPUT, 0);
            engine.run(1);
            assertNotEquals(first, Sivo.getPort(engine.handle, sine, Engine.PORT_OUTPUT, 0));
        }
    }
}
