// Clock queries, the sleep without a device, the bench timer wrappers, trace
// flags, the debug report, the event log and the memory dump.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/context.h"
#include "engine/time.h"
#include "support/engine_fixture.h"

// The event log's state, read and set directly by the EventLog tests: gWatchCount counts every
// call to SivoS_LogEvent, gWatchIndex is the next record to write, and gWatchFlags holds the flag
// given to SVLL_ClearEventLog.
extern int32_t gWatchCount;
extern int32_t gWatchFlags;
extern int32_t gWatchIndex;

namespace {

// Every printed line ends in a newline, so counting newlines counts lines; "a\nb\n" gives 2.
int32_t CountLines(const std::string &text) {
    int32_t lines = 0;
    for (char c : text) {
        lines += c == '\n';
    }
    return lines;
}

TEST(Clock, ReportsRatesAndAdvancesOnlyWhileAClientSleeps) {
    TestEngine engine(2, 0, 48000.0);
    SivoContext *ctx = engine.ctx();
    // At 48000 frames per second with 64 frames per tick, the tick rate is 750 per second.
    EXPECT_EQ(Sivo_GetFramesPerTick(ctx), 64);
    EXPECT_EQ(Sivo_GetFrameRate(ctx), 48000.0);
    EXPECT_EQ(Sivo_GetTickRate(ctx), 48000.0 / 64.0);
    EXPECT_EQ(Sivo_GetTickCount(ctx), 0);
    EXPECT_EQ(Sivo_SleepForTicks(ctx, 0), 0);
    EXPECT_EQ(Sivo_GetTickCount(ctx), 0) << "a sleep of 0 ticks runs no batch";
    // From tick 0 this runs 10 ticks, and 10 ticks of 64 frames make the 640 frames checked below.
    EXPECT_EQ(Sivo_SleepUntilTick(ctx, 10), 0);
    EXPECT_EQ(Sivo_GetTickCount(ctx), 10);
    EXPECT_EQ(Sivo_GetFrameCount(ctx), 640);
    // A target at or below the current tick returns at once and the clock stays at 10.
    EXPECT_EQ(Sivo_SleepUntilTick(ctx, 5), 0) << "a tick already reached";
    EXPECT_EQ(Sivo_GetTickCount(ctx), 10);
}

TEST(Clock, SleepBeforeAnyStartHasNoDeviceToWaitFor) {
    SivoContext *ctx = Sivo_CreateContext();
    // The context is initialized but never started, so a sleep has no engine to advance and
    // answers the not-started error, while termination still succeeds.
    ASSERT_EQ(Sivo_Initialize(ctx), 0);
    EXPECT_EQ(Sivo_SleepForTicks(ctx, 1), SIVO_ERR_ENGINE_NOT_STARTED);
    EXPECT_EQ(Sivo_Terminate(ctx), 0);
    Sivo_DeleteContext(ctx);
}

TEST(BenchTimerCalls, WrapTheHostTimer) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    EXPECT_EQ(Sivo_StartBenchTimer(ctx), 0);
    double first = Sivo_GetBenchTimer(ctx);
    // Read just after starting, the timer is between 0 and 1; after the stop it is no smaller than
    // that first reading.
    EXPECT_GE(first, 0.0);
    EXPECT_LT(first, 1.0);
    EXPECT_EQ(Sivo_StopBenchTimer(ctx), 0);
    EXPECT_GE(Sivo_GetBenchTimer(ctx), first);
    // With no context the double-valued call answers -63, the same code the integer calls give for
    // a null context.
    EXPECT_EQ(Sivo_GetBenchTimer(nullptr), -63.0);
}

TEST(Trace, FlagsAreKeptAndPrintTheVersionLineAndSharedStarts) {
    SivoContext *ctx = Sivo_CreateContext();
    EXPECT_EQ(Sivo_GetTrace(ctx), 0);
    Sivo_SetTrace(ctx, 2);
    EXPECT_EQ(Sivo_GetTrace(ctx), 2);
    // Capture starts before Initialize so that the version line printed under trace level 2 is
    // caught.
    testing::internal::CaptureStdout();
    ASSERT_EQ(Sivo_Initialize(ctx), 0);
    ASSERT_EQ(Sivo_Start(ctx, SIVO_FLAG_NO_DEVICE, 44100.0), 0);
    // A second Start on a started context is a shared start; the count reaches 2 and trace level 2
    // prints it.
    ASSERT_EQ(Sivo_Start(ctx, SIVO_FLAG_NO_DEVICE, 44100.0), 0);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Sivo V14.4 R-NoCapture\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Sivo open in shared mode. sivocon->front.svf_StartCount = 2\n"), std::string::npos);

    Sivo_SetTrace(ctx, 1);
    testing::internal::CaptureStdout();
    ASSERT_EQ(Sivo_Start(ctx, SIVO_FLAG_NO_DEVICE, 44100.0), 0);
    // The third start raises the count to 3, so two Stops leave one start before StopEngine.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "only a value above 1 reports shared starts";
    EXPECT_EQ(Sivo_Stop(ctx), 0);
    EXPECT_EQ(Sivo_Stop(ctx), 0);
    EXPECT_EQ(Sivo_StopEngine(ctx), 0);
    Sivo_SetTrace(nullptr, 5);  // no effect, no crash
    EXPECT_EQ(Sivo_GetTrace(nullptr), -63);
    Sivo_DeleteContext(ctx);
}

TEST(Trace, DeviceLibraryMessagesAreQuietUnlessTraced) {
    // Without a sound card and without a server the ALSA and JACK libraries
    // complain while PortAudio scans; none of that may reach standard error.
    SivoContext *ctx = Sivo_CreateContext();
    // Capture covers initialization, start and shutdown, the span in which the device libraries
    // are scanned.
    testing::internal::CaptureStderr();
    ASSERT_EQ(Sivo_Initialize(ctx), 0);
    ASSERT_EQ(Sivo_Start(ctx, SIVO_FLAG_NO_DEVICE, 44100.0), 0);
    EXPECT_EQ(Sivo_StopEngine(ctx), 0);
    std::string complaints = testing::internal::GetCapturedStderr();
    EXPECT_EQ(complaints.find("ALSA lib"), std::string::npos) << complaints;
    EXPECT_EQ(complaints.find("jack"), std::string::npos) << complaints;
    EXPECT_EQ(complaints.find("Jack"), std::string::npos) << complaints;
    Sivo_DeleteContext(ctx);
}

TEST(Trace, DeviceLibraryFlagLetsTheirMessagesThrough) {
    SivoContext *ctx = Sivo_CreateContext();
    Sivo_SetTrace(ctx, SIVO_TRACE_DEVICE_LIBRARIES);
    testing::internal::CaptureStdout();
    // Standard output is captured too, only so that trace lines stay out of the test log; it is
    // discarded below.
    testing::internal::CaptureStderr();
    ASSERT_EQ(Sivo_Initialize(ctx), 0);
    EXPECT_EQ(Sivo_Terminate(ctx), 0);
    std::string complaints = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    Sivo_DeleteContext(ctx);
    // A machine where the libraries raise no message gives an empty capture, which proves nothing
    // either way.
    if (complaints.empty()) {
        GTEST_SKIP() << "the device libraries found nothing to complain about on this machine";
    }
    EXPECT_TRUE(complaints.find("ALSA lib") != std::string::npos || complaints.find("jack") != std::string::npos)
        << complaints;
}

TEST(DebugRequests, AnswerByRequestNumber) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    // Request 5 answers the allocation count, request 2 answers 0 and request 3 answers -1.
    EXPECT_EQ(Sivo_Debug(ctx, 5, 0), ctx->front.svf_AllocationCount.load());
    EXPECT_EQ(Sivo_Debug(ctx, 2, 0), 0);
    EXPECT_EQ(Sivo_Debug(ctx, 3, 0), -1);
    testing::internal::CaptureStdout();
    // Request 6 prints a fixed line with both values shown as 0.
    EXPECT_EQ(Sivo_Debug(ctx, 6, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "INTERNAL DEBUG, i = 0, f = 0\n");
    EXPECT_EQ(Sivo_Debug(nullptr, 1, 0), -63);
}

TEST(DebugRequests, ReportCountsThingsByKindAndTheBackCountsRunningUnits) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    // Three things are made but only the first is started; after one tick the report shows time 1,
    // three things and three units.
    int32_t a = engine.Create(kTypeSineOscillator);
    engine.Create(kTypeSineOscillator);
    engine.Create(kTypeAdd);
    engine.Start(a);
    ASSERT_EQ(Sivo_SleepForTicks(ctx, 1), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Sivo_Debug(ctx, 1, 0), 0);
    std::string report = testing::internal::GetCapturedStdout();
    std::string expected = "    Current time = 1, Num Allocs = " + std::to_string(ctx->front.svf_AllocationCount.load()) +
                           "   Things    = 3,\n   Units     = 3,\n\n";
    EXPECT_EQ(report, expected);
    // Request 1 also empties the free event node pool, which leaves the list head pointing at
    // itself.
    EXPECT_TRUE(ctx->front.svf_FreeEventNodes.next == &ctx->front.svf_FreeEventNodes) << "the pools were emptied";
    testing::internal::CaptureStdout();
    // The tick after request 1 makes the back print how many audio units run; only the started
    // oscillator counts.
    ASSERT_EQ(Sivo_SleepForTicks(ctx, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "    Number of Audio   Units running = 1\n");
}

class EventLog : public ::testing::Test {
protected:
    // Returns what SivoS_DumpEventLog prints, for comparison as a string.
    std::string Dump() {
        testing::internal::CaptureStdout();
        SivoS_DumpEventLog();
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(EventLog, ClearWithoutRingFlagRecordsNothingButCounts) {
    // With flag 0 the index stays at 1024, so each event raises the count but none is stored; the
    // dump holds only its header and the count.
    SVLL_ClearEventLog(0);
    for (int32_t i = 0; i < 5; i++) {
        SivoS_LogEvent(i, 2, 3, 0.5f);
    }
    EXPECT_EQ(gWatchCount, 5);
    EXPECT_EQ(gWatchIndex, 1024);
    EXPECT_EQ(Dump(), "Dump Logged Events\ngWatchCount = 5\n");
}

TEST_F(EventLog, RingFlagWrapsTheTenTwentyFifthEventOntoRecordZero) {
    // With flag 1, 1025 events fill all 1024 records and the last wraps onto record 0, leaving the
    // index at 1.
    SVLL_ClearEventLog(1);
    EXPECT_EQ(gWatchFlags, 1);
    for (int32_t i = 0; i < 1025; i++) {
        SivoS_LogEvent(i, -i, 7, 0.25f);
    }
    EXPECT_EQ(gWatchCount, 1025);
    EXPECT_EQ(gWatchIndex, 1) << "record 0 was rewritten; record 1 comes next";
    std::string dump = Dump();
    // One header line, 1024 records and one count line.
    EXPECT_EQ(CountLines(dump), 1 + 1024 + 1);
    // rfind at position 0 checks a prefix: record 0 now holds event 1024, and v1 to v3 are padded
    // to width 4.
    EXPECT_EQ(dump.rfind("Dump Logged Events\nEvent: 1024 : v1 = 1024, v2 = -1024, v3 =    7, v4 = 0.25\n", 0), 0u)
        << dump.substr(0, 200);
    EXPECT_NE(dump.find("Event: 1 : v1 =    1, v2 =   -1, v3 =    7, v4 = 0.25\n"), std::string::npos);
    EXPECT_EQ(dump.find("Event: 0 :"), std::string::npos) << "the first event was overwritten";
    EXPECT_NE(dump.find("gWatchCount = 1025\n"), std::string::npos);

    // A full log without the ring flag drops further events.
    SVLL_ClearEventLog(1);
    for (int32_t i = 0; i < 1024; i++) {
        SivoS_LogEvent(i, 0, 0, 0.0f);
    }
    // Clearing the flag on a full log makes the next event count (1025) without being stored, so
    // -7 never shows in the dump.
    gWatchFlags = 0;
    SivoS_LogEvent(-7, 0, 0, 0.0f);
    EXPECT_EQ(gWatchCount, 1025);
    EXPECT_EQ(Dump().find("v1 =   -7"), std::string::npos);
}

TEST(DumpMemory, PrintsSixteenBytesPerLineAndPadsTheLast) {
    unsigned char bytes[17];
    for (int32_t i = 0; i < 17; i++) {
        // Steps of 15 give 0, f, 1e and so on up to f0 for byte 16, the only byte on the second
        // line.
        bytes[i] = static_cast<unsigned char>(i * 15);
    }
    testing::internal::CaptureStdout();
    SivoF_DumpMemory(bytes, 17);
    std::string printed = testing::internal::GetCapturedStdout();
    std::string first = "    ";
    for (int32_t i = 0; i < 16; i++) {
        char cell[8];
        // %2x pads a single hex digit to width 2, so byte 0 prints as " 0".
        std::snprintf(cell, sizeof cell, "%2x ", bytes[i]);
        first += cell;
    }
    // The last line holds one cell and then 15 empty cells of three spaces each, so it is as wide
    // as a full line.
    std::string second = "    f0 " + std::string(15 * 3, ' ');
    EXPECT_EQ(printed, first + "\n" + second + "\n");
    EXPECT_EQ(printed.substr(4, 9), " 0  f 1e ");

    testing::internal::CaptureStdout();
    // A zero or negative length prints nothing, while a null pointer prints a message instead.
    SivoF_DumpMemory(bytes, 0);
    SivoF_DumpMemory(bytes, -5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    SivoF_DumpMemory(nullptr, 16);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SivoF_DumpMemory: attempt to dump NULL pointer.\n");
}

TEST(DumpMemory, ReadsNothingPastTheRegionAtTheEndOfAnAllocation) {
    // Five bytes at the very end of a heap block: under AddressSanitizer any
    // read of the sixth byte stops the test.
    unsigned char *block = static_cast<unsigned char *>(std::malloc(21));
    std::memset(block, 0xab, 21);
    testing::internal::CaptureStdout();
    SivoF_DumpMemory(block + 16, 5);
    std::string printed = testing::internal::GetCapturedStdout();
    std::free(block);
    // Five cells plus eleven empty cells; the padding is written without reading past the fifth
    // byte.
    EXPECT_EQ(printed, "    ab ab ab ab ab " + std::string(11 * 3, ' ') + "\n");
}

}  // namespace
