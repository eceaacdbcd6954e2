package com.velmorn.arvel;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.IntToDoubleFunction;

import org.junit.jupiter.api.Test;

/** Handles that name no live context are answered exactly as an invalid context. */
class HandlesTest {
    record Call(String name, IntToDoubleFunction call, double expected) {}

    /** Every method that takes a context, with the answer of the engine for an invalid one. */
    static List<Call> contextCalls(int unit) {
        int[] tokens = {unit};
        List<Call> calls = new ArrayList<>(List.of(
            new Call("initialize", h -> Sivo.initialize(h), -63),
            new Call("terminate", h -> Sivo.terminate(h), -63),
            new Call("startEngine", h -> Sivo.startEngine(h, Sivo.FLAG_NO_DEVICE, 44100), -63),
            new Call("stopEngine", h -> Sivo.stopEngine(h), -63),
            new Call("start", h -> Sivo.start(h, Sivo.FLAG_NO_DEVICE, 44100), -63),
            new Call("startDevices", h -> Sivo.startDevices(h, Sivo.FLAG_NO_DEVICE, 44100, -1, 0, -1, 2), -63),
            new Call("stop", h -> Sivo.stop(h), -63),
            new Call("delete", h -> Sivo.delete(h, unit), -63),
            new Call("startUnit", h -> Sivo.startUnit(h, unit), -63),
            new Call("stopUnit", h -> Sivo.stopUnit(h, unit), -63),
            new Call("startUnitAt", h -> Sivo.startUnitAt(h, 5, unit), -63),
            new Call("stopUnitAt", h -> Sivo.stopUnitAt(h, 5, unit), -63),
            new Call("getObjectCount", h -> Sivo.getObjectCount(h), -63),
            new Call("getFrameCount", h -> Sivo.getFrameCount(h), -63),
            new Call("getTickCount", h -> Sivo.getTickCount(h), -63),
            new Call("sleepUntilTick", h -> Sivo.sleepUntilTick(h, 3), -63),
            new Call("checkEngineErrors", h -> Sivo.checkEngineErrors(h), -63),
            new Call("getFramesPerTick", h -> Sivo.getFramesPerTick(h), -63),
            new Call("getFrameRate", h -> Sivo.getFrameRate(h), -63.0),
            new Call("getTickRate", h -> Sivo.getTickRate(h), -63.0),
            new Call("setPriority", h -> Sivo.setPriority(h, unit, 1), -63),
            new Call("getPriority", h -> Sivo.getPriority(h, unit), -63),
            new Call("createUnit", h -> Sivo.createUnit(h, Engine.TYPE_SINE, 0, 0), -63),
            new Call("setPort", h -> Sivo.setPort(h, unit, Engine.PORT_AMPLITUDE, 0, 0.5), -63),
            new Call("setPortAt", h -> Sivo.setPortAt(h, 5, unit, Engine.PORT_AMPLITUDE, 0, 0.5), -63),
            new Call("setPortSignalType", h -> Sivo.setPortSignalType(h, unit, Engine.PORT_AMPLITUDE, 0, 7), -63),
            new Call("getPortSignalType", h -> Sivo.getPortSignalType(h, unit, Engine.PORT_AMPLITUDE, 0), -63),
            new Call("disconnectUnits", h -> Sivo.disconnectUnits(h, unit, Engine.PORT_FREQUENCY, 0), -63),
            new Call("connectUnits",
                     h -> Sivo.connectUnits(h, unit, Engine.PORT_OUTPUT, 0, unit, Engine.PORT_FREQUENCY, 0), -63),
            new Call("createCircuit", h -> Sivo.createCircuit(h, tokens, 1, 0), -63),
            new Call("getUsage", h -> Sivo.getUsage(h), -63.0),
            new Call("debug", h -> Sivo.debug(h, 5, 0), -63),
            new Call("getPort", h -> Sivo.getPort(h, unit, Engine.PORT_AMPLITUDE, 0), -63 - 1000000.0),
            new Call("getPortFrames", h -> Sivo.getPortFrames(h, unit, Engine.PORT_QUEUE, 0), -1),
            new Call("getNumParts", h -> Sivo.getNumParts(h, unit, Engine.PORT_AMPLITUDE), -63),
            new Call("getTrace", h -> Sivo.getTrace(h), -63),
            new Call("setSuggestedInputLatency", h -> Sivo.setSuggestedInputLatency(h, 0.05), -63),
            new Call("setSuggestedOutputLatency", h -> Sivo.setSuggestedOutputLatency(h, 0.05), -63),
            new Call("getInputLatency", h -> Sivo.getInputLatency(h), -63.0),
            new Call("getOutputLatency", h -> Sivo.getOutputLatency(h), -63.0)));
        if (Engine.hasDataMethods()) {
            short[] shorts = new short[8];
            double[] doubles = new double[8];
            calls.addAll(List.of(
                new Call("createSample", h -> Sivo.createSample(h, 4, 1), -63),
                new Call("readSample", h -> Sivo.readSample(h, 1, 0, 1, shorts, 0, 8), -63),
                new Call("writeSample", h -> Sivo.writeSample(h, 1, 0, 1, shorts, 0, 8), -63),
                new Call("createEnvelope", h -> Sivo.createEnvelope(h, 4), -63),
                new Call("readEnvelope", h -> Sivo.readEnvelope(h, 1, 0, 1, doubles, 0, 8), -63),
                new Call("writeEnvelope", h -> Sivo.writeEnvelope(h, 1, 0, 1, doubles, 0, 8), -63),
                new Call("clearDataQueue", h -> Sivo.clearDataQueue(h, unit, Engine.PORT_QUEUE), -63),
                new Call("clearDataQueueAt", h -> Sivo.clearDataQueueAt(h, 5, unit, Engine.PORT_QUEUE), -63),
                new Call("queueData", h -> Sivo.queueData(h, unit, Engine.PORT_QUEUE, 1, 0, 1, 0), -63),
                new Call("queueDataAt", h -> Sivo.queueDataAt(h, 5, unit, Engine.PORT_QUEUE, 1, 0, 1, 0), -63),
                new Call("createTable", h -> Sivo.createTable(h, 4), -63),
                new Call("writeTable", h -> Sivo.writeTable(h, 1, 0, 1, shorts, 0, 8), -63),
                new Call("writeTableDoubles", h -> Sivo.writeTableDoubles(h, 1, 0, 1, doubles, 0, 8), -63),
                new Call("useTable", h -> Sivo.useTable(h, unit, Engine.PORT_TABLE, 0, 0), -63)));
        }
        return calls;
    }

    static void assertAllRefused(int handle, int unit) {
        for (Call c : contextCalls(unit)) {
            assertEquals(c.expected(), c.call().applyAsDouble(handle), c.name() + " with handle " + handle);
        }
        Sivo.setTrace(handle, 3);  // does nothing
        Sivo.deleteContext(handle);  // does nothing
    }

    @Test
    void unknownHandlesAreInvalidContexts() {
        try (Engine live = new Engine()) {
            int unit = live.unit(Engine.TYPE_SINE);
            int[] unknown = {0, -1, 1, 1023, 1024, Integer.MIN_VALUE, Integer.MAX_VALUE,
                             live.handle + 1024, live.handle ^ (1 << 29), unit};
            for (int handle : unknown) {
                if (handle != live.handle) {
                    assertAllRefused(handle, unit);
                }
            }
            // The live context saw none of it.
            assertEquals(1, Sivo.getObjectCount(live.handle));
            assertEquals(0, Sivo.getTickCount(live.handle));
            assertEquals(0, Sivo.getTrace(live.handle));
        }
    }

    @Test
    void staleHandlesAreInvalidContexts() {
        Engine gone = new Engine();
        int unit = gone.unit(Engine.TYPE_SINE);
        gone.close();
        try (Engine live = new Engine()) {
            int liveUnit = live.unit(Engine.TYPE_SINE);
            assertTrue(live.handle != gone.handle);
            assertAllRefused(gone.handle, unit);
            assertAllRefused(gone.handle, liveUnit);
            assertEquals(1, Sivo.getObjectCount(live.handle), "deleting a stale handle left the live context alone");
            assertEquals(0, Sivo.startUnit(live.handle, liveUnit));
        }
    }

    @Test
    void deletedHandlesAreNotReusedAtOnce() {
        Set<Integer> seen = new HashSet<>();
        for (int i = 0; i < 5000; i++) {
            int handle = Sivo.createContext();
            assertTrue(handle > 0, "creation " + i + " gave " + handle);
            assertTrue(seen.add(handle), "handle " + handle + " handed out twice");
            Sivo.deleteContext(handle);
        }
    }

    @Test
    void manyLiveContextsAtOnce() {
        // Each live context carries one of 128 identities in its tokens: the
        // 129th live one is refused (0) until one of the others is deleted.
        List<Integer> handles = new ArrayList<>();
        try {
            for (int i = 0; i < 128; i++) {
                int handle = Sivo.createContext();
                assertTrue(handle > 0, "creation " + i + " gave " + handle);
                handles.add(handle);
            }
            assertEquals(0, Sivo.createContext(), "a context beyond the identities");
            Sivo.deleteContext(handles.remove(0));
            int again = Sivo.createContext();
            assertTrue(again > 0, "a deleted context's identity is free again");
            handles.add(again);
            for (int handle : handles) {
                assertEquals(0, Sivo.getTickCount(handle));
            }
        } finally {
            for (int handle : handles) {
                Sivo.deleteContext(handle);
                assertEquals(-63, Sivo.getTickCount(handle));
            }
        }
    }

    /** Threads create and delete contexts while others call on freshly deleted handles. */
    @Test
    void concurrentCreateUseDelete() throws InterruptedException {
        final int workers = 4;
        final int rounds = 2000;
        AtomicInteger lastDeleted = new AtomicInteger(0);
        AtomicInteger failures = new AtomicInteger(0);
        List<Thread> threads = new ArrayList<>();
        for (int w = 0; w < workers; w++) {
            threads.add(new Thread(() -> {
                for (int i = 0; i < rounds; i++) {
                    int handle = Sivo.createContext();
                    if (handle <= 0 || Sivo.getTickCount(handle) != 0) {
                        failures.incrementAndGet();
                        continue;
                    }
                    Sivo.deleteContext(handle);
                    lastDeleted.set(handle);
                    if (Sivo.getTickCount(handle) != -63) {
                        failures.incrementAndGet();
                    }
                }
            }));
        }
        threads.add(new Thread(() -> {
            for (int i = 0; i < rounds * 4; i++) {
                int handle = lastDeleted.get();
                if (handle != 0 && Sivo.getTickCount(handle) != -63) {
                    failures.incrementAndGet();
                }
                Sivo.deleteContext(handle);
            }
        }));
        for (Thread t : threads) {
            t.start();
        }
        for (Thread t : threads) {
            t.join();
        }
        assertEquals(0, failures.get());
    }
}
