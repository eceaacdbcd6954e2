import com.velmorn.arvel.Sivo;
import com.velmorn.arvel.SivoUnits;

/**
 * Plays a short patch, a 441 Hz sine whose amplitude swings at 3 Hz, for one second
 * through the default output device; without a device (or with --no-device)
 * it renders the same second through the device-less engine and prints what
 * came out.
 */
public final class SivoExample {
    static final double FRAME_RATE = 44100.0;

    static int check(String what, int result) {
        if (result < 0) {
            throw new IllegalStateException(what + " failed: " + result + " (" + Sivo.errorText(result) + ")");
        }
        return result;
    }

    public static void main(String[] args) {
        boolean noDevice = args.length > 0 && args[0].equals("--no-device");
        System.out.println("Sivo engine version " + Sivo.getVersion());
        int ctx = Sivo.createContext();
        if (ctx == 0) {
            throw new IllegalStateException("no context");
        }
        try {
            check("initialize", Sivo.initialize(ctx));
            int device = Sivo.getDefaultOutputDeviceID();
            boolean play = !noDevice && device >= 0;
            if (play) {
                System.out.println("playing through \"" + Sivo.deviceName(device) + "\"");
                check("start", Sivo.startDevices(ctx, 0, FRAME_RATE, -1, 0, device, 1));
            } else {
                System.out.println("rendering without a device");
                check("start", Sivo.start(ctx, Sivo.FLAG_NO_DEVICE, FRAME_RATE));
            }
            int tone = check("tone", Sivo.createUnit(ctx, SivoUnits.SINE_OSCILLATOR, 0, 0));
            int tremolo = check("tremolo", Sivo.createUnit(ctx, SivoUnits.SINE_OSCILLATOR, 0, 0));
            int out = check("output", Sivo.createUnit(ctx, SivoUnits.CHANNEL_OUT, 0, 0));
            check("tone frequency", Sivo.setPort(ctx, tone, SivoUnits.PORT_FREQUENCY, 0, 441.0));
            check("tremolo frequency", Sivo.setPort(ctx, tremolo, SivoUnits.PORT_FREQUENCY, 0, 3.0));
            check("tremolo depth", Sivo.setPort(ctx, tremolo, SivoUnits.PORT_AMPLITUDE, 0, 0.4));
            check("tremolo to tone",
                  Sivo.connectUnits(ctx, tremolo, SivoUnits.PORT_OUTPUT, 0, tone, SivoUnits.PORT_AMPLITUDE, 0));
            check("tone to output",
                  Sivo.connectUnits(ctx, tone, SivoUnits.PORT_OUTPUT, 0, out, SivoUnits.PORT_INPUT, 0));
            int circuit = check("circuit", Sivo.createCircuit(ctx, new int[] {tremolo, tone, out}, 3, 0));

            int ticks = (int) Math.round(FRAME_RATE / Sivo.getFramesPerTick(ctx));  // one second
            int begin = Sivo.getTickCount(ctx) + 2;
            check("start patch", Sivo.startUnitAt(ctx, begin, circuit));
            check("stop patch", Sivo.stopUnitAt(ctx, begin + ticks, circuit));
            double peak = 0.0;
            int changes = 0;
            double last = 0.0;
            for (int tick = begin; tick <= begin + ticks; tick++) {
                check("sleep", Sivo.sleepUntilTick(ctx, tick));
                double value = Sivo.getPort(ctx, tone, SivoUnits.PORT_OUTPUT, 0);
                peak = Math.max(peak, Math.abs(value));
                changes += value != last ? 1 : 0;
                last = value;
            }
            System.out.printf("%d ticks of %d frames at %.0f frames/s, tick count %d%n", ticks,
                              Sivo.getFramesPerTick(ctx), Sivo.getFrameRate(ctx), Sivo.getTickCount(ctx));
            System.out.printf("tone output sampled once a tick: peak %.3f, changed on %d ticks%n", peak, changes);
            if (play) {
                System.out.printf("output latency %.4f s, CPU load %.3f%n", Sivo.getOutputLatency(ctx),
                                  Sivo.getUsage(ctx));
            }
            check("stop", Sivo.stop(ctx));
            System.out.println("engine stopped, " + check("terminate", Sivo.terminate(ctx)) + " blocks unreturned");
        } finally {
            Sivo.deleteContext(ctx);
        }
    }
}
