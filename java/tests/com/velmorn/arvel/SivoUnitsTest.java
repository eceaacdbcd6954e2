package com.velmorn.arvel;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.reflect.Field;
import java.lang.reflect.Modifier;
import java.util.HashSet;
import java.util.Set;
import org.junit.jupiter.api.Test;

/** The names generated from sivo_units.h are the identifiers the engine knows. */
class SivoUnitsTest {
    private static Set<Integer> constants(boolean ports) throws IllegalAccessException {
        Set<Integer> values = new HashSet<>();
        int fields = 0;
        for (Field field : SivoUnits.class.getFields()) {
            if (!Modifier.isStatic(field.getModifiers()) || field.getType() != int.class) continue;
            if (field.getName().startsWith("NUM_") || field.getName().startsWith("PORT_") != ports) continue;
            values.add(field.getInt(null));
            fields++;
        }
        assertEquals(fields, values.size(), "two names share an identifier");
        return values;
    }

    @Test
    void namesAreTheIdentifiersOfTheCHeader() {
        assertEquals(0x01F28B71, SivoUnits.SINE_OSCILLATOR);
        assertEquals(0x05829F02, SivoUnits.LAG_EXP);
        assertEquals(0x058D830D, SivoUnits.INTEGRATE);
        assertEquals(0x01F2D76C, SivoUnits.PORT_FREQUENCY);
        assertEquals(0x00000051, SivoUnits.PORT_Q);
        assertEquals("SineOscillator", SivoUnits.unitTypeName(SivoUnits.SINE_OSCILLATOR));
        assertEquals("Q", SivoUnits.portName(SivoUnits.PORT_Q));
        assertNull(SivoUnits.unitTypeName(0x12345678));
        assertNull(SivoUnits.portName(0));
    }

    @Test
    void everyTypeIsRegisteredAndEveryNameIsKnown() throws IllegalAccessException {
        Set<Integer> types = constants(false);
        Set<Integer> ports = constants(true);
        assertEquals(SivoUnits.NUM_UNIT_TYPES, types.size());
        assertEquals(72, types.size());
        assertEquals(SivoUnits.NUM_PORT_IDS, ports.size());
        for (int port : ports) assertNotNull(SivoUnits.portName(port), Integer.toHexString(port));
        try (Engine engine = new Engine()) {
            for (int type : types) {
                String name = SivoUnits.unitTypeName(type);
                assertNotNull(name, Integer.toHexString(type));
                int token = Sivo.createUnit(engine.handle, type, 0, 0);
                if (token == -84) token = Sivo.createUnit(engine.handle, type, 0, 64);  // delays need a length
                assertTrue(token > 0, name + " gave " + token);
                assertEquals(0, Sivo.delete(engine.handle, token));
            }
            int out = engine.unit(SivoUnits.LINE_OUT);
            assertEquals(2, Sivo.getNumParts(engine.handle, out, SivoUnits.PORT_INPUT));
            engine.run(1);
        }
    }
}
