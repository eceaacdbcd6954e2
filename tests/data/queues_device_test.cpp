// Data churn on a running device stream, where the synthesis runs on the
// audio callback thread at the same time as the client: blocks are queued,
// replaced and cleared, tables rebound, and data and units deleted in mixed
// orders while players and table units run. Nothing the back can still read
// may be freed under it (the sanitizer build watches), and termination
// returns every block. Skipped when no output device can be opened.
#include <gtest/gtest.h>

#include <vector>

#include "sivo/sivo.h"
#include "units/port_ids.h"

namespace {

TEST(QueuesOnDevice, ChurnWhileTheCallbackRunsFreesNothingInUse) {
    SivoContext *ctx = Sivo_CreateContext();
    ASSERT_EQ(Sivo_Initialize(ctx), 0);
    if (Sivo_Start(ctx, 0, 44100.0) < 0) {
        Sivo_Terminate(ctx);
        Sivo_DeleteContext(ctx);
        GTEST_SKIP() << "no output device";
    }
    std::vector<int16_t> frames(2 * 512, 3000);
    const double breakpoints[4] = {0.001, 1.0, 0.001, 0.0};
    for (int32_t round = 0; round < 150; round++) {
        int32_t reader = Sivo_CreateUnit(ctx, kTypeSampleRead16V2, 0, 0);
        int32_t envelope = Sivo_CreateUnit(ctx, kTypeEnvelopeLinear, 0, 0);
        int32_t lookup = Sivo_CreateUnit(ctx, kTypeTableLookup, 0, 0);
        int32_t out = Sivo_CreateUnit(ctx, kTypeLineOut, 0, 0);
        int32_t sample = Sivo_CreateSample(ctx, 512, 2);
        int32_t env = Sivo_CreateEnvelope(ctx, 2);
        int32_t small = Sivo_CreateTable(ctx, 1 + round % 3);
        int32_t large = Sivo_CreateTable(ctx, 4096);
        ASSERT_GT(reader, 0);
        ASSERT_GT(large, 0);
        ASSERT_EQ(Sivo_WriteSample(ctx, sample, 0, frames.data(), 512), 0);
        ASSERT_EQ(Sivo_WriteEnvelope(ctx, env, 0, breakpoints, 2), 0);
        ASSERT_EQ(Sivo_ConnectUnits(ctx, reader, kPortOutput, 0, lookup, kPortInput, 0), 0);
        ASSERT_EQ(Sivo_ConnectUnits(ctx, lookup, kPortOutput, 0, out, kPortInput, 0), 0);
        ASSERT_EQ(Sivo_ConnectUnits(ctx, envelope, kPortOutput, 0, out, kPortInput, 1), 0);
        ASSERT_EQ(Sivo_SetPort(ctx, reader, kPortRate, 0, 30000.0 + 100.0 * round), 0);
        ASSERT_EQ(Sivo_QueueData(ctx, reader, kPortQueue, sample, 0, 512, QUEUE_REPEAT), 0);
        ASSERT_EQ(Sivo_QueueData(ctx, reader, kPortQueue, sample, 100, 50, QUEUE_DROP_IF_FOLLOWED), 0);
        ASSERT_EQ(Sivo_QueueData(ctx, envelope, kPortQueue, env, 0, 2, QUEUE_REPEAT), 0);
        ASSERT_EQ(Sivo_UseTable(ctx, lookup, kPortTable, 0, large), 0);
        for (int32_t unit : {reader, envelope, lookup, out}) {
            ASSERT_EQ(Sivo_StartUnit(ctx, unit), 0);
        }
        ASSERT_EQ(Sivo_SleepForTicks(ctx, 1), 0);
        // Rebind to a smaller table and let the bigger one go while it is read.
        ASSERT_EQ(Sivo_UseTable(ctx, lookup, kPortTable, 0, small), 0);
        ASSERT_EQ(Sivo_Delete(ctx, large), 0);
        ASSERT_EQ(Sivo_QueueData(ctx, reader, kPortQueue, sample, 10, 20, QUEUE_AUTO_STOP), 0);
        // Mixed orders of deleting data and units while they play.
        switch (round % 4) {
            case 0:
                ASSERT_EQ(Sivo_Delete(ctx, sample), 0);
                ASSERT_EQ(Sivo_Delete(ctx, reader), 0);
                break;
            case 1:
                ASSERT_EQ(Sivo_ClearDataQueue(ctx, reader, kPortQueue), 0);
                ASSERT_EQ(Sivo_Delete(ctx, reader), 0);
                ASSERT_EQ(Sivo_Delete(ctx, sample), 0);
                break;
            case 2:
                ASSERT_EQ(Sivo_Delete(ctx, reader), 0);
                ASSERT_EQ(Sivo_SleepForTicks(ctx, 1), 0);
                ASSERT_EQ(Sivo_Delete(ctx, sample), 0);
                break;
            default:
                ASSERT_EQ(Sivo_UseTable(ctx, lookup, kPortTable, 0, 0), 0);
                ASSERT_EQ(Sivo_Delete(ctx, sample), 0);
                ASSERT_EQ(Sivo_SleepForTicks(ctx, 1), 0);
                ASSERT_EQ(Sivo_Delete(ctx, reader), 0);
                break;
        }
        ASSERT_EQ(Sivo_Delete(ctx, small), 0);
        ASSERT_EQ(Sivo_Delete(ctx, env), 0);
        ASSERT_EQ(Sivo_Delete(ctx, lookup), 0);
        ASSERT_EQ(Sivo_Delete(ctx, envelope), 0);
        ASSERT_EQ(Sivo_Delete(ctx, out), 0);
    }
    ASSERT_EQ(Sivo_SleepForTicks(ctx, 4), 0);
    EXPECT_EQ(Sivo_CheckEngineErrors(ctx), 0);
    EXPECT_EQ(Sivo_Stop(ctx), 0);
    EXPECT_EQ(Sivo_Terminate(ctx), 0);
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 0);
    Sivo_DeleteContext(ctx);
}

}  // namespace
