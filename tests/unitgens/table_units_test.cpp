// TableLookup and WaveOscillator rendered through a probe: interpolation,
// clamping of the position, reads at the last entry (which must never go past
// the table), the oscillator's phase walk, and rebinding while the unit runs.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "data/tables.h"
#include "support/engine_fixture.h"

namespace {

int32_t TableOf(SivoContext *ctx, const std::vector<double> &values) {
    int32_t table = Sivo_CreateTable(ctx, static_cast<uint32_t>(values.size()));
    EXPECT_GT(table, 0);
    EXPECT_EQ(Sivo_WriteTableDoubles(ctx, table, 0, values.data(), static_cast<uint32_t>(values.size())), 0);
    return table;
}

// A TableLookup with amplitude 1 and a raw input, so positions outside
// [-1, +1] reach the unit's own clamp.
class Lookup : public ::testing::Test {
protected:
    void SetUp() override {
        ctx = engine.ctx();
        unit = engine.Create(kTypeTableLookup);
        engine.Set(unit, kPortAmplitude, 1.0);
        ASSERT_EQ(Sivo_SetPortSignalType(ctx, unit, kPortInput, 0, SIVO_SIGNAL_RAW), 0);
        engine.Probe(unit);
        engine.Start(unit);
    }
    float At(double input) {
        engine.Set(unit, kPortInput, input);
        return engine.Channel(engine.Render(1), 0)[0];
    }
    TestEngine engine;
    SivoContext *ctx = nullptr;
    int32_t unit = 0;
};

struct Point {
    double input;
    float output;
};

TEST_F(Lookup, TwoEntryTableIsTheIdentityAndClamps) {
    ASSERT_EQ(Sivo_UseTable(ctx, unit, kPortTable, 0, TableOf(ctx, {-1.0, 1.0})), 0);
    const Point points[] = {{-1.0, -1.0f}, {-0.5, -0.5f}, {0.0, 0.0f}, {0.25, 0.25f},
                            {1.0, 1.0f},   {3.0, 1.0f},   {-7.0, -1.0f}};
    for (const Point &p : points) {
        EXPECT_EQ(At(p.input), p.output) << p.input;
    }
}

TEST_F(Lookup, ThreeEntryTableInterpolates) {
    ASSERT_EQ(Sivo_UseTable(ctx, unit, kPortTable, 0, TableOf(ctx, {0.0, 1.0, 0.0})), 0);
    const Point points[] = {{0.0, 1.0f}, {0.5, 0.5f}, {-0.5, 0.5f}, {1.0, 0.0f}, {-1.0, 0.0f}};
    for (const Point &p : points) {
        EXPECT_EQ(At(p.input), p.output) << p.input;
    }
}

TEST_F(Lookup, LastEntryIsReadWithoutGoingPastTheTable) {
    ASSERT_EQ(Sivo_UseTable(ctx, unit, kPortTable, 0, TableOf(ctx, {0.75})), 0);
    for (double input : {-1.0, 0.0, 0.3, 1.0}) {
        EXPECT_EQ(At(input), 0.75f) << "one entry, input " << input;
    }
    // 2^25 + 4 entries: the scale rounds up to 2^24 + 2, so +1 lands one entry
    // past the last; it must read the last entry instead.
    const uint32_t n = (1u << 25) + 4;
    int32_t big = Sivo_CreateTable(ctx, n);
    ASSERT_GT(big, 0);
    const double ends[2] = {0.5, -0.5};
    ASSERT_EQ(Sivo_WriteTableDoubles(ctx, big, n - 2, ends, 2), 0);
    EXPECT_GT(2.0 * TableScaleOf(n), static_cast<double>(n - 1));
    ASSERT_EQ(Sivo_UseTable(ctx, unit, kPortTable, 0, big), 0);
    EXPECT_EQ(At(1.0), -0.5f);
}

TEST_F(Lookup, WithoutATableTheOutputKeepsItsLastValues) {
    int32_t table = TableOf(ctx, {0.5, 0.5});
    EXPECT_EQ(At(0.0), 0.0f) << "nothing bound yet: the output stays 0";
    ASSERT_EQ(Sivo_UseTable(ctx, unit, kPortTable, 0, table), 0);
    EXPECT_EQ(At(0.0), 0.5f);
    ASSERT_EQ(Sivo_UseTable(ctx, unit, kPortTable, 0, 0), 0);
    ASSERT_EQ(Sivo_Delete(ctx, table), 0);
    EXPECT_EQ(At(0.0), 0.5f);
    double value = 0.0;
    ASSERT_EQ(Sivo_ReadPort(ctx, unit, kPortOutput, 0, &value), 0);
    EXPECT_EQ(value, 0.5);
}

// Rebinding while the unit runs, to tables of other sizes, every tick: each
// block sees one table with its own scale (AddressSanitizer watches the reads).
TEST_F(Lookup, RebindingWhileRunningReadsOneTableWithItsScale) {
    const int32_t small = TableOf(ctx, {2.0, 2.0});
    const int32_t large = TableOf(ctx, std::vector<double>(4096, 3.0));
    engine.Set(unit, kPortInput, 1.0);
    for (int32_t i = 0; i < 20; i++) {
        int32_t table = i % 2 == 0 ? large : small;
        ASSERT_EQ(Sivo_UseTable(ctx, unit, kPortTable, 0, table), 0);
        std::vector<float> out = engine.Channel(engine.Render(1), 0);
        for (float f : out) {
            ASSERT_EQ(f, i % 2 == 0 ? 3.0f : 2.0f);
        }
    }
    ASSERT_EQ(Sivo_Delete(ctx, large), 0);
    ASSERT_EQ(Sivo_UseTable(ctx, unit, kPortTable, 0, small), 0);
    engine.Render(2);
}

// A WaveOscillator reading the identity table, so its output is its phase.
class Wave : public ::testing::Test {
protected:
    void SetUp() override {
        ctx = engine.ctx();
        osc = engine.Create(kTypeWaveOscillator);
        engine.Set(osc, kPortAmplitude, 1.0);
        ASSERT_EQ(Sivo_UseTable(ctx, osc, kPortTable, 0, TableOf(ctx, {-1.0, 1.0})), 0);
        engine.Probe(osc);
    }
    TestEngine engine;
    SivoContext *ctx = nullptr;
    int32_t osc = 0;
};

TEST_F(Wave, QuarterFrameRateWalksTheTableInFourSteps) {
    engine.Set(osc, kPortFrequency, 44100.0 / 4);
    engine.Start(osc);
    std::vector<float> out = engine.Channel(engine.Render(1), 0);
    const float expected[4] = {0.5f, -1.0f, -0.5f, 0.0f};
    for (int32_t i = 0; i < 64; i++) {
        ASSERT_NEAR(out[i], expected[i % 4], 1e-5) << "frame " << i;
    }
}

TEST_F(Wave, FrequencyAboveHalfTheRateStepsByOne) {
    engine.Set(osc, kPortFrequency, 40000.0);
    engine.Start(osc);
    std::vector<float> out = engine.Channel(engine.Render(1), 0);
    for (int32_t i = 0; i < 64; i++) {
        ASSERT_EQ(out[i], i % 2 == 0 ? -1.0f : 0.0f) << "frame " << i;
    }
}

TEST_F(Wave, PhaseIsClampedWhenSetAndWrappedByTheFirstStep) {
    engine.Set(osc, kPortPhase, 5.0);
    engine.Set(osc, kPortFrequency, 0.0);
    engine.Render(1);
    EXPECT_EQ(engine.Get(osc, kPortPhase), 1.0);
    engine.Start(osc);
    engine.Render(1);
    EXPECT_EQ(engine.Get(osc, kPortPhase), -1.0);
}

TEST_F(Wave, WithoutATableThePhaseStands) {
    engine.Set(osc, kPortFrequency, 1000.0);
    ASSERT_EQ(Sivo_UseTable(ctx, osc, kPortTable, 0, 0), 0);
    engine.Start(osc);
    engine.Render(2);
    EXPECT_EQ(engine.Get(osc, kPortPhase), 0.0);
}

}  // namespace
