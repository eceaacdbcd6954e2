package com.velmorn.arvel;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import java.util.Set;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicIntegerArray;
import java.util.concurrent.atomic.AtomicLong;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.Timeout;
import org.junit.jupiter.api.condition.EnabledIfEnvironmentVariable;

/**
 * Native calls racing the deletion of their context: a call that has begun
 * finishes on an intact context (a sleep ends early with -63 or -65), and a
 * handle whose context is gone answers -63, never another context's value.
 */
class ContextLifetimeTest {
    static void expectDeletionEndsSleep(int h, int ticksAhead) throws Exception {
        CompletableFuture<Integer> slept = CompletableFuture.supplyAsync(
            () -> Sivo.sleepUntilTick(h, Sivo.getTickCount(h) + ticksAhead));
        Thread.sleep(200);
        assertTrue(!slept.isDone(), "the sleep ended by itself: " + (slept.isDone() ? slept.get() : 0));
        long start = System.nanoTime();
        Sivo.deleteContext(h);
        double seconds = (System.nanoTime() - start) / 1e9;
        int result = slept.get(10, TimeUnit.SECONDS);
        assertTrue(result == -63 || result == -65, "the sleep returned " + result);
        assertTrue(seconds < 5.0, "the deletion took " + seconds + " s");
        assertEquals(-63, Sivo.getTickCount(h));
    }

    @Test
    @Timeout(60)
    void deletionEndsASleepWithoutADevice() throws Exception {
        int h = Sivo.createContext();
        assertEquals(0, Sivo.startEngine(h, Sivo.FLAG_NO_DEVICE, 44100.0));
        assertEquals(0, Sivo.startUnit(h, Sivo.createUnit(h, Engine.TYPE_SINE, 0, 0)));
        expectDeletionEndsSleep(h, 1 << 29);
    }

    /** Runs when the test script has started a JACK server with its dummy driver. */
    @Test
    @Timeout(60)
    @EnabledIfEnvironmentVariable(named = "JACK_DEFAULT_SERVER", matches = ".+")
    void deletionEndsASleepOnARunningDevice() throws Exception {
        int h = Sivo.createContext();
        assertEquals(0, Sivo.startEngine(h, 0, 44100.0));
        expectDeletionEndsSleep(h, 1 << 20);
    }

    /** Queries through a handle whose context another thread creates and deletes. */
    @Test
    @Timeout(60)
    void queriesBesideCreateAndDelete() throws Exception {
        AtomicIntegerArray handle = new AtomicIntegerArray(1);
        AtomicBoolean done = new AtomicBoolean();
        Thread owner = new Thread(() -> {
            while (!done.get()) {
                int h = Sivo.createContext();
                Sivo.startEngine(h, Sivo.FLAG_NO_DEVICE, 48000.0);
                handle.set(0, h);
                Thread.yield();
                Sivo.deleteContext(h);
            }
        });
        owner.start();
        ConcurrentLinkedQueue<String> wrong = new ConcurrentLinkedQueue<>();
        List<Thread> readers = new ArrayList<>();
        for (int r = 0; r < 2; r++) {
            readers.add(new Thread(() -> {
                long end = System.nanoTime() + Duration.ofMillis(1500).toNanos();
                while (System.nanoTime() < end) {
                    int h = handle.get(0);
                    int tick = Sivo.getTickCount(h);
                    double rate = Sivo.getFrameRate(h);
                    int slept = Sivo.sleepUntilTick(h, 1);
                    if (tick < 0 && tick != -63) {
                        wrong.add("getTickCount " + tick);
                    }
                    if (rate != 48000.0 && rate != 0.0 && rate != -63.0) {
                        wrong.add("getFrameRate " + rate);
                    }
                    if (!Set.of(0, -63, -65, -80, -83).contains(slept)) {
                        wrong.add("sleepUntilTick " + slept);
                    }
                }
            }));
        }
        readers.forEach(Thread::start);
        for (Thread t : readers) {
            t.join();
        }
        done.set(true);
        owner.join();
        assertTrue(wrong.isEmpty(), wrong.toString());
    }

    /**
     * Client threads call every family of natives (data, queues, units and
     * ports, sleeps, queries) on a few handles while other threads initialize,
     * terminate, delete and recreate the contexts behind them.
     */
    @Test
    @Timeout(120)
    void everyFamilyWhileOthersInitializeTerminateAndDelete() throws Exception {
        boolean data = Engine.hasDataMethods();
        int contexts = 3;
        AtomicIntegerArray handles = new AtomicIntegerArray(contexts);
        for (int i = 0; i < contexts; i++) {
            handles.set(i, Sivo.createContext());
        }
        AtomicBoolean done = new AtomicBoolean();
        AtomicLong accepted = new AtomicLong();
        ConcurrentLinkedQueue<String> wrong = new ConcurrentLinkedQueue<>();
        Set<Integer> refusals = Set.of(-63, -80, -83, -98, -62, -100, -65, -84, -66, -88);
        List<Thread> threads = new ArrayList<>();
        for (int l = 0; l < 2; l++) {
            long seed = l;
            threads.add(new Thread(() -> {
                Random random = new Random(seed);
                while (!done.get()) {
                    int i = random.nextInt(contexts);
                    int h = handles.get(i);
                    int r = 0;
                    switch (random.nextInt(6)) {
                        case 0, 1 -> {
                            r = Sivo.initialize(h);
                            if (r == 0) {
                                r = Sivo.start(h, Sivo.FLAG_NO_DEVICE, 44100.0);
                            }
                        }
                        case 2, 3 -> r = Sivo.terminate(h);
                        case 4 -> r = Sivo.stop(h);
                        default -> {
                            int fresh = Sivo.createContext();
                            if (handles.compareAndSet(i, h, fresh)) {
                                Sivo.deleteContext(h);
                            } else {
                                Sivo.deleteContext(fresh);
                            }
                        }
                    }
                    if (r > 0) {
                        wrong.add("a full termination left " + r + " blocks");
                    } else if (r < 0 && !refusals.contains(r)) {
                        wrong.add("lifecycle " + r);
                    }
                }
            }));
        }
        for (int c = 0; c < 3; c++) {
            long seed = 10 + c;
            threads.add(new Thread(() -> {
                Random random = new Random(seed);
                short[] shorts = new short[8];
                double[] breakpoints = {0.001, 1.0, 0.001, 0.0};
                int sample = 0;
                int player = 0;
                int sine = 0;
                while (!done.get()) {
                    int h = handles.get(random.nextInt(contexts));
                    int r;
                    switch (random.nextInt(data ? 11 : 6)) {
                        case 0 -> {
                            r = Sivo.createUnit(h, Engine.TYPE_SINE, 0, 0);
                            sine = r > 0 ? r : sine;
                        }
                        case 1 -> r = Sivo.startUnit(h, sine);
                        case 2 -> r = Sivo.setPort(h, sine, Engine.PORT_FREQUENCY, 0, 330.0);
                        case 3 -> r = Sivo.sleepUntilTick(h, Sivo.getTickCount(h) + 2);
                        case 4 -> {
                            r = Sivo.getTickCount(h);
                            double value = Sivo.getPort(h, sine, Engine.PORT_FREQUENCY, 0);
                            if (r >= 0 && value <= -1000000.0) {
                                r = (int) (value + 1000000.0);
                            }
                        }
                        case 5 -> r = Sivo.delete(h, random.nextBoolean() ? sine : player);
                        case 6 -> {
                            r = Sivo.createSample(h, 8, 1);
                            sample = r > 0 ? r : sample;
                        }
                        case 7 -> r = Sivo.writeSample(h, sample, 0, 8, shorts, 0, shorts.length);
                        case 8 -> {
                            r = Sivo.createEnvelope(h, 2);
                            if (r > 0) {
                                r = Sivo.writeEnvelope(h, r, 0, 2, breakpoints, 0, breakpoints.length);
                            }
                        }
                        case 9 -> {
                            r = Sivo.createUnit(h, Engine.TYPE_SAMPLE_READ_16F1, 0, 0);
                            player = r > 0 ? r : player;
                            if (r > 0) {
                                r = Sivo.queueData(h, player, Engine.PORT_QUEUE, sample, 0, 8, 0x10);
                            }
                        }
                        default -> {
                            r = Sivo.clearDataQueue(h, player, Engine.PORT_QUEUE);
                            int frames = Sivo.getPortFrames(h, player, Engine.PORT_QUEUE, 0);
                            if (frames < -1) {
                                r = frames;
                            }
                        }
                    }
                    if (r >= 0) {
                        accepted.incrementAndGet();
                    } else if (!refusals.contains(r)) {
                        wrong.add("client " + r);
                    }
                }
            }));
        }
        threads.forEach(Thread::start);
        Thread.sleep(2000);
        done.set(true);
        for (Thread t : threads) {
            t.join();
        }
        for (int i = 0; i < contexts; i++) {
            Sivo.deleteContext(handles.get(i));
        }
        assertTrue(wrong.isEmpty(), wrong.toString());
        assertTrue(accepted.get() > 0);
    }
}
