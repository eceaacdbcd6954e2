package com.velmorn.arvel;

/**
 * The native methods of the Sivo synthesis engine, bound to libsivo.
 *
 * <p>Every method returns the engine's result unchanged: 0, a token, a count or
 * a value on success, a negative error code on failure (see
 * {@link #errorText(int)}), 100 or 101 for a warning. No method throws.
 *
 * <p>A context is named by a small positive handle from {@link #createContext()}
 * (0 when none could be created). A handle that was never handed out, or whose
 * context was deleted, is answered as an invalid context: -63, -63.0, or
 * -63 - 1000000.0 for {@link #getPort}. Unit types and ports are 32-bit
 * identifiers carried in an {@code int} with the same bits.
 *
 * <p>Array methods check that {@code arrayLength} is the array's length (else
 * -79 and the array is left alone); text methods place at most
 * {@code bufferLength - 1} bytes and return how many.
 */
public final class Sivo {
    static {
        System.loadLibrary("sivo");
    }

    private Sivo() {}

    /** Engine version, 144 for this release. */
    public static final int VERSION = 144;

    // Start flags.
    public static final int FLAG_DISPLAY = 0x02;
    public static final int FLAG_NO_DEVICE = 0x04;
    public static final int FLAG_INPUT = 0x20;
    public static final int FLAG_NO_OUTPUT = 0x40;

    // Context and lifecycle.
    public static native int createContext();
    public static native void deleteContext(int context);
    public static native int startEngine(int context, int flags, double frameRate);
    public static native int stopEngine(int context);
    public static native int start(int context, int flags, double frameRate);
    public static native int startDevices(int context, int flags, double frameRate, int inputDevice,
                                          int inputChannels, int outputDevice, int outputChannels);
    public static native int stop(int context);
    public static native int initialize(int context);
    public static native int terminate(int context);

    // Units.
    public static native int delete(int context, int token);
    public static native int startUnit(int context, int unitToken);
    public static native int stopUnit(int context, int unitToken);
    public static native int startUnitAt(int context, int tick, int unitToken);
    public static native int stopUnitAt(int context, int tick, int unitToken);
    public static native int getObjectCount(int context);

    // Time and diagnostics.
    public static native int getFrameCount(int context);
    public static native int getTickCount(int context);
    public static native int sleepUntilTick(int context, int tick);
    public static native int checkEngineErrors(int context);
    public static native int getFramesPerTick(int context);
    public static native double getFrameRate(int context);
    public static native double getTickRate(int context);
    public static native int getVersion();

    // Units, ports and connections.
    public static native int setPriority(int context, int unitToken, int priority);
    public static native int getPriority(int context, int unitToken);
    public static native int createUnit(int context, int typeID, int rate, int parameter);
    public static native int setPort(int context, int unitToken, int portID, int part, double value);
    public static native int setPortAt(int context, int tick, int unitToken, int portID, int part, double value);
    public static native int setPortSignalType(int context, int unitToken, int portID, int part, int signalType);
    public static native int getPortSignalType(int context, int unitToken, int portID, int part);
    public static native int disconnectUnits(int context, int unitToken, int portID, int part);
    public static native int connectUnits(int context, int sourceUnit, int sourcePortID, int sourcePart,
                                          int destUnit, int destPortID, int destPart);

    // Samples (offset and length count 16-bit values).
    public static native int createSample(int context, int numFrames, int channelsPerFrame);
    public static native int readSample(int context, int token, int startFrame, int numFrames, short[] shorts,
                                        int arrayOffset, int arrayLength);
    public static native int writeSample(int context, int token, int startFrame, int numFrames, short[] shorts,
                                         int arrayOffset, int arrayLength);

    // Envelopes (offset counts frames of two doubles, length counts doubles).
    public static native int createEnvelope(int context, int numFrames);
    public static native int readEnvelope(int context, int token, int startFrame, int numFrames, double[] doubles,
                                          int arrayOffset, int arrayLength);
    public static native int writeEnvelope(int context, int token, int startFrame, int numFrames, double[] doubles,
                                           int arrayOffset, int arrayLength);

    // Data queues.
    public static native int clearDataQueue(int context, int unitToken, int portID);
    public static native int clearDataQueueAt(int context, int tick, int unitToken, int portID);
    public static native int queueData(int context, int unitToken, int portID, int dataToken, int startFrame,
                                       int numFrames, int flags);
    public static native int queueDataAt(int context, int tick, int unitToken, int portID, int dataToken,
                                         int startFrame, int numFrames, int flags);

    // Tables.
    public static native int createTable(int context, int numEntries);
    public static native int writeTable(int context, int token, int startIndex, int count, short[] shorts,
                                        int arrayOffset, int arrayLength);
    public static native int writeTableDoubles(int context, int token, int startIndex, int count, double[] doubles,
                                               int arrayOffset, int arrayLength);
    public static native int useTable(int context, int unitToken, int portID, int reserved, int tableToken);

    // Circuits: the first {@code count} tokens of the array become members.
    public static native int createCircuit(int context, int[] unitTokens, int count, int flags);

    // Diagnostics and port reads.
    public static native double getUsage(int context);
    public static native int errorCodeToText(int code, byte[] buffer, int bufferLength);
    public static native int debug(int context, int request, int argument);
    public static native double getPort(int context, int unitToken, int portID, int part);
    public static native int getPortFrames(int context, int unitToken, int portID, int part);
    public static native int getNumParts(int context, int unitToken, int portID);
    public static native void setTrace(int context, int flags);
    public static native int getTrace(int context);

    // Audio devices.
    public static native int getNumDevices();
    public static native int getDefaultInputDeviceID();
    public static native int getDefaultOutputDeviceID();
    public static native int getMaxInputChannels(int device);
    public static native int getMaxOutputChannels(int device);
    public static native int getDeviceName(int device, byte[] buffer, int bufferLength);
    public static native double getDefaultLowInputLatency(int device);
    public static native double getDefaultHighInputLatency(int device);
    public static native double getDefaultLowOutputLatency(int device);
    public static native double getDefaultHighOutputLatency(int device);
    public static native int setSuggestedInputLatency(int context, double seconds);
    public static native int setSuggestedOutputLatency(int context, double seconds);
    public static native double getInputLatency(int context);
    public static native double getOutputLatency(int context);

    /** The engine's text for an error or warning code. */
    public static String errorText(int code) {
        byte[] buffer = new byte[128];
        int length = errorCodeToText(code, buffer, buffer.length);
        return new String(buffer, 0, Math.max(length, 0), java.nio.charset.StandardCharsets.UTF_8);
    }

    /** The name of an audio device, or null for an invalid device. */
    public static String deviceName(int device) {
        byte[] buffer = new byte[256];
        int length = getDeviceName(device, buffer, buffer.length);
        return length < 0 ? null : new String(buffer, 0, length, java.nio.charset.StandardCharsets.UTF_8);
    }
}
