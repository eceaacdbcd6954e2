// Call sequences the API fuzzer found, replayed: each one once broke an
// invariant the fuzzer checks (a refused call changes nothing; after every
// initialization is matched by a termination, nothing is left).
#include <gtest/gtest.h>

#include <cmath>

#include "sivo/sivo.h"
#include "units/port_ids.h"

namespace {

// Sivo_StartEngine initializes and then starts. When the start is refused the
// initialization it made used to stay counted, so the client's single
// Sivo_StopEngine (or Sivo_Terminate) no longer ended the engine and its
// things lived on until the context was deleted.
TEST(ApiFuzzRegressions, RefusedStartEngineLeavesNoInitializationBehind) {
    struct Case {
        const char *name;
        bool startedBefore;  // a running engine, started with other channels
        double frameRate;
        int32_t expected;
    };
    const Case cases[] = {
        {"double start with other channels", true, 44100.0, SIVO_ERR_DOUBLE_START},
        {"NaN frame rate on a fresh context", false, NAN, SIVO_ERR_INVALID_RATE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SivoContext *ctx = Sivo_CreateContext();
        if (c.startedBefore) {
            ASSERT_EQ(Sivo_Initialize(ctx), 0);
            ASSERT_EQ(Sivo_StartDevices(ctx, SIVO_FLAG_NO_DEVICE, 44100.0, -1, 1, -1, 1), 0);
        }
        int32_t result = Sivo_StartEngine(ctx, SIVO_FLAG_NO_DEVICE, c.frameRate);
        if (c.startedBefore) {
            EXPECT_EQ(result, c.expected);
            ASSERT_GT(Sivo_CreateUnit(ctx, kTypeSineOscillator, 0, 0), 0);
            // One stop and one termination match the client's one start.
            EXPECT_EQ(Sivo_Stop(ctx), 0);
            EXPECT_EQ(Sivo_Terminate(ctx), 0);
        } else {
            EXPECT_LT(result, 0);
        }
        // The engine is gone: nothing can be created and nothing is left.
        EXPECT_EQ(Sivo_CreateUnit(ctx, kTypeSineOscillator, 0, 0), SIVO_ERR_HOST_INIT);
        EXPECT_EQ(Sivo_GetObjectCount(ctx), 0);
        Sivo_DeleteContext(ctx);
    }
}

}  // namespace
