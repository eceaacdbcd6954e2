/*
 * Sivo demo: plays a short patch through the engine without a device and
 * prints what came out. With --display, every output frame is printed as a
 * bar by the engine's own display mode.
 */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "sivo/sivo.h"
#include "sivo/sivo_units.h"

#define TYPE_SINE SIVO_UNIT_SINE_OSCILLATOR
#define TYPE_CHANNEL_OUT SIVO_UNIT_CHANNEL_OUT
#define PORT_FREQUENCY SIVO_PORT_FREQUENCY
#define PORT_AMPLITUDE SIVO_PORT_AMPLITUDE
#define PORT_OUTPUT SIVO_PORT_OUTPUT
#define PORT_INPUT SIVO_PORT_INPUT
#define TICKS 690 /* about one second at 44100 frames per second */

/* Returns 1 on a negative result, so callers can chain steps with || and stop at the first failure
   without making the later calls. */
static int check(const char *what, int32_t result) {
    if (result < 0) {
        printf("%s failed: %d (%s)\n", what, result, Sivo_ErrorCodeToText(result));
        return 1;
    }
    return 0;
}

int main(int argc, char **argv) {
    int display = argc > 1 && strcmp(argv[1], "--display") == 0;
    printf("Sivo engine version %d\n", Sivo_GetVersion());
    SivoContext *ctx = Sivo_CreateContext();
    if (ctx == NULL) {
        return 1;
    }
    /* The engine is initialized before its devices start; --display selects the display flag, and
       otherwise the engine runs with no device. */
    if (check("Sivo_Initialize", Sivo_Initialize(ctx)) ||
        check("Sivo_StartDevices", Sivo_StartDevices(ctx, display ? SIVO_FLAG_DISPLAY : SIVO_FLAG_NO_DEVICE,
                                                     44100.0, -1, 0, -1, 1))) {
        return 1;
    }
    int32_t sine = Sivo_CreateUnit(ctx, TYPE_SINE, 0, 0);
    int32_t out = Sivo_CreateUnit(ctx, TYPE_CHANNEL_OUT, 0, 0);
    /* Each unit token is checked before any port is set on it or it is connected. */
    if (check("create sine", sine) || check("create output", out) ||
        check("set frequency", Sivo_SetPort(ctx, sine, PORT_FREQUENCY, 0, 441.0)) ||
        check("set amplitude", Sivo_SetPort(ctx, sine, PORT_AMPLITUDE, 0, 0.5)) ||
        check("connect", Sivo_ConnectUnits(ctx, sine, PORT_OUTPUT, 0, out, PORT_INPUT, 0)) ||
        check("start sine", Sivo_StartUnit(ctx, sine)) || check("start output", Sivo_StartUnit(ctx, out))) {
        return 1;
    }
    if (display) {
        /* In display mode the engine prints frames while this thread waits two ticks. */
        check("sleep", Sivo_SleepForTicks(ctx, 2));
    } else {
        /* Static keeps the 44160 floats (about 172 KiB) off the stack. */
        static float frames[TICKS * 64];
        if (check("render", Sivo_RenderTicks(ctx, TICKS, NULL, frames))) {
            return 1;
        }
        int crossings = 0;
        float peak = 0.0f;
        /* Starting at 1 keeps frames[i - 1] in range. A 441 Hz tone at 44100 frames per second has
           a 100-frame cycle, so the 44160 frames hold about 441 cycles and as many upward
           crossings. */
        for (int i = 1; i < TICKS * 64; i++) {
            if (frames[i - 1] < 0.0f && frames[i] >= 0.0f) {
                crossings++;
            }
            if (fabsf(frames[i]) > peak) {
                peak = fabsf(frames[i]);
            }
        }
        printf("rendered %d frames: %d upward zero crossings, peak %.4f\n", TICKS * 64, crossings, peak);
    }
    printf("clock at tick %d\n", Sivo_GetTickCount(ctx));
    /* A nonzero count of unreturned blocks also makes the program exit with 1. */
    int32_t leaked = Sivo_StopEngine(ctx);
    printf("engine stopped, %d blocks unreturned\n", leaked);
    Sivo_DeleteContext(ctx);
    return leaked == 0 ? 0 : 1;
}
