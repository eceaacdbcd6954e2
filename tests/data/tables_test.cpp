// Tables: creation limits, writing entries from 16-bit values and doubles
// (plain and Java variants), the lookup scale, and binding with
// Sivo_UseTable: its checks, and the reference a port holds on its table
// until the back has let go of it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "data/tables.h"
#include "support/engine_fixture.h"

namespace {

// The token's low 12 bits select the slot, and the table's data block is read directly as floats.
const float *Entries(SivoContext *ctx, int32_t token) {
    return static_cast<const float *>(reinterpret_cast<Table *>(SivoF_ThingInSlot(ctx, token & 0xFFF))->dataBlock);
}

TEST(Tables, CreationRefusesEmptyAndOversizedTables) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int32_t blocks = Sivo_Debug(ctx, 5, 0);
    EXPECT_EQ(Sivo_CreateTable(ctx, 0), SIVO_ERR_OUT_OF_RANGE);
    // 0x40000000 entries × 4 bytes = 2^32 bytes, one past the 32-bit range.
    EXPECT_EQ(Sivo_CreateTable(ctx, 0x40000000u), SIVO_ERR_OUT_OF_RANGE) << "2^30 floats overflow 32-bit bytes";
    EXPECT_EQ(Sivo_CreateTable(ctx, 0xFFFFFFFFu), SIVO_ERR_OUT_OF_RANGE);
    // The Sivo_Debug value must match the one taken before the refused calls.
    EXPECT_EQ(Sivo_Debug(ctx, 5, 0), blocks);
    EXPECT_EQ(Sivo_CreateTable(nullptr, 4), SIVO_ERR_INVALID_CONTEXT);
    int32_t table = Sivo_CreateTable(ctx, 3);
    ASSERT_GT(table, 0);
    for (int32_t i = 0; i < 3; i++) {
        EXPECT_EQ(Entries(ctx, table)[i], 0.0f);
    }
}

TEST(Tables, WritesConvertShortsAndDoubles) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int32_t table = Sivo_CreateTable(ctx, 6);
    const int16_t shorts[3] = {-32768, 0, 16384};
    // The expected entries show 16-bit values divided by 32768: -32768 gives -1, 16384 gives 0.5.
    ASSERT_EQ(Sivo_WriteTable(ctx, table, 0, shorts, 3), 0);
    const double doubles[3] = {0.1, 1e300, -1e300};
    // The doubles land at entries 3 to 5; 0.1 becomes the nearest float, and ±1e300 lie beyond the
    // float range.
    ASSERT_EQ(Sivo_WriteTableDoubles(ctx, table, 3, doubles, 3), 0);
    const float *e = Entries(ctx, table);
    EXPECT_EQ(e[0], -1.0f);
    EXPECT_EQ(e[1], 0.0f);
    EXPECT_EQ(e[2], 0.5f);
    EXPECT_EQ(e[3], 0.1f);
    EXPECT_EQ(e[4], HUGE_VALF) << "beyond the float range";
    EXPECT_EQ(e[5], -HUGE_VALF);
}

struct WriteCase {
    const char *what;
    uint32_t startIndex;
    uint32_t count;
    int32_t expected;
};

// A 4-entry table.
const WriteCase kWriteCases[] = {
    {"crossing the end", 3, 2, SIVO_ERR_OUT_OF_RANGE},
    {"nothing at the end", 4, 0, 0},
    {"start past the end", 5, 0, SIVO_ERR_OUT_OF_RANGE},
    {"more than the table", 0, 5, SIVO_ERR_OUT_OF_RANGE},
    {"sum wraps 32 bits", 2, 0xFFFFFFFFu, SIVO_ERR_OUT_OF_RANGE},
};

// Each case is tried with both kinds of write; every case either fails or writes nothing, so all
// four entries must still be zero afterwards.
TEST(Tables, WritesStayInsideAndChangeNothingOnError) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int32_t table = Sivo_CreateTable(ctx, 4);
    std::vector<int16_t> shorts(8, 16384);
    std::vector<double> doubles(8, 0.25);
    for (const WriteCase &c : kWriteCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Sivo_WriteTable(ctx, table, c.startIndex, shorts.data(), c.count), c.expected);
        EXPECT_EQ(Sivo_WriteTableDoubles(ctx, table, c.startIndex, doubles.data(), c.count), c.expected);
    }
    for (int32_t i = 0; i < 4; i++) {
        EXPECT_EQ(Entries(ctx, table)[i], 0.0f);
    }
    EXPECT_EQ(Sivo_WriteTable(ctx, table, 0, nullptr, 1), SIVO_ERR_OUT_OF_RANGE);
    int32_t sample = Sivo_CreateSample(ctx, 4, 1);
    EXPECT_EQ(Sivo_WriteTable(ctx, sample, 0, shorts.data(), 1), SIVO_ERR_INVALID_TOKEN_TYPE);
}

// The arguments after the table are the start index, the count, the array, and the offset and
// length in elements.
TEST(Tables, JavaVariantsCountTheArrayInElements) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int32_t table = Sivo_CreateTable(ctx, 4);
    const int16_t shorts[5] = {0, 8192, 16384, -16384, -8192};
    // Offset 2 of length 5 leaves three shorts, 16384, -16384 and -8192, which fill entries 0 to 2
    // with 0.5, -0.5 and -0.25.
    EXPECT_EQ(Sivo_WriteTableJava(ctx, table, 0, 3, shorts, 2, 5), 0);
    EXPECT_EQ(Sivo_WriteTableJava(ctx, table, 0, 4, shorts, 2, 5), SIVO_ERR_OUT_OF_RANGE);
    EXPECT_EQ(Sivo_WriteTableJava(ctx, table, 0, 0, shorts, 6, 5), SIVO_ERR_OUT_OF_RANGE);
    const double doubles[3] = {1.0, 2.0, 3.0};
    EXPECT_EQ(Sivo_WriteTableDoublesJava(ctx, table, 3, 1, doubles, 2, 3), 0);
    EXPECT_EQ(Sivo_WriteTableDoublesJava(ctx, table, 2, 2, doubles, 2, 3), SIVO_ERR_OUT_OF_RANGE);
    const float *e = Entries(ctx, table);
    EXPECT_EQ(e[0], 0.5f);
    EXPECT_EQ(e[1], -0.5f);
    EXPECT_EQ(e[2], -0.25f);
    EXPECT_EQ(e[3], 3.0f);
}

TEST(Tables, ScaleMapsTheEndsOntoTheFirstAndLastEntry) {
    EXPECT_EQ(TableScaleOf(1024), 511.5f);
    // For 1024 entries the factor just below 1 gives (1023 × 0.5) × 0.999999999999, which still
    // rounds to 511.5 as a float.
    EXPECT_EQ(TableScaleOf(1024), static_cast<float>((1024.0 - 1.0) * 0.5 * 0.999999999999));
    EXPECT_EQ(TableScaleOf(2), 0.5f);
    EXPECT_EQ(TableScaleOf(1), 0.0f);
    const float two[2] = {-0.5f, 1.5f};
    // With two entries and scale 0.5, positions -1, 0 and 1 read the first entry, the value
    // halfway between the two, and the last entry.
    EXPECT_EQ(TableRead(two, 1, TableScaleOf(2), -1.0f), -0.5f);
    EXPECT_EQ(TableRead(two, 1, TableScaleOf(2), 0.0f), 0.5f);
    EXPECT_EQ(TableRead(two, 1, TableScaleOf(2), 1.0f), 1.5f);
    // A scale that rounded up would index past the last entry; it yields the last.
    EXPECT_EQ(TableRead(two, 1, 0.75f, 1.0f), 1.5f);
    EXPECT_EQ(TableRead(two, 1, 0.5f, std::nanf("")), 1.5f) << "a NaN position reads inside the table";
}

struct UseCase {
    const char *what;
    int32_t unitKind;    /* 0 TableLookup, 1 sample reader, 2 a table token as the unit */
    uint32_t portID;
    // Only zero is accepted here; the row passing 1 is refused as out of range.
    int32_t reserved;
    int32_t tableKind;   /* 0 table, 1 sample, 2 none (unbind), 3 stale table */
    int32_t expected;
};

// The rows run in order against one engine, so "unbind" removes the table bound by "bind", and the
// next row then unbinds a port with nothing bound.
const UseCase kUseCases[] = {
    {"bind", 0, kPortTable, 0, 0, 0},
    {"unbind", 0, kPortTable, 0, 2, 0},
    {"unbind with nothing bound", 0, kPortTable, 0, 2, 0},
    {"reserved set", 0, kPortTable, 1, 0, SIVO_ERR_OUT_OF_RANGE},
    {"sample as the table", 0, kPortTable, 0, 1, SIVO_ERR_INVALID_TOKEN_TYPE},
    {"stale table", 0, kPortTable, 0, 3, SIVO_ERR_INVALID_TOKEN},
    {"input port", 0, kPortInput, 0, 0, SIVO_ERR_INVALID_PORT_TYPE},
    {"unknown port", 0, 0x1234u, 0, 0, SIVO_ERR_NOT_FOUND},
    {"unit without a table port", 1, kPortTable, 0, 0, SIVO_ERR_NOT_FOUND},
    {"not a unit", 2, kPortTable, 0, 0, SIVO_ERR_INVALID_TOKEN_TYPE},
};

TEST(Tables, UseTableChecksItsArguments) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int32_t table = Sivo_CreateTable(ctx, 4);
    int32_t stale = Sivo_CreateTable(ctx, 4);
    ASSERT_EQ(Sivo_Delete(ctx, stale), 0);
    // The third unit is the table token itself, and tables[2] is 0, which unbinds.
    const int32_t units[3] = {engine.Create(kTypeTableLookup), engine.Create(kTypeSampleRead16F1), table};
    const int32_t tables[4] = {table, Sivo_CreateSample(ctx, 4, 1), 0, stale};
    for (const UseCase &c : kUseCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Sivo_UseTable(ctx, units[c.unitKind], c.portID, c.reserved, tables[c.tableKind]), c.expected);
        // Rendering after each call lets the back carry out the binding before the next row runs.
        engine.Render(1);
    }
    EXPECT_EQ(Sivo_UseTable(nullptr, units[0], kPortTable, 0, table), SIVO_ERR_INVALID_CONTEXT);
}

// The port's reference keeps a deleted table alive; rebinding or unbinding
// lets the back give it up, after which the front frees it.
TEST(Tables, BoundTableLivesUntilThePortLetsGo) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int32_t lookup = engine.Create(kTypeTableLookup);
    int32_t a = Sivo_CreateTable(ctx, 8);
    int32_t b = Sivo_CreateTable(ctx, 2);
    Thing *recordA = SivoF_ThingInSlot(ctx, a & 0xFFF);
    ASSERT_EQ(Sivo_UseTable(ctx, lookup, kPortTable, 0, a), 0);
    ASSERT_EQ(Sivo_UseTable(ctx, lookup, kPortTable, 0, a), 0);  // the same table again
    engine.Render(1);
    EXPECT_EQ(ThingReferences(recordA) - ThingReleases(recordA), 2) << "client hold and one port";
    ASSERT_EQ(Sivo_Delete(ctx, a), 0);
    engine.Render(1);
    EXPECT_EQ(Sivo_CheckEngineErrors(ctx), 0);
    // The three objects are the lookup unit, the deleted table a, and table b.
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 3) << "the bound table outlives its token";
    // Rebinding to b makes the back give up a, but a is freed only after the later unbind has come
    // back.
    ASSERT_EQ(Sivo_UseTable(ctx, lookup, kPortTable, 0, b), 0);
    engine.Render(1);
    ASSERT_EQ(Sivo_UseTable(ctx, lookup, kPortTable, 0, 0), 0);  // a later return pushes the table out
    engine.Render(1);
    EXPECT_EQ(Sivo_CheckEngineErrors(ctx), 0);
    // The two objects left are the lookup unit and table b.
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 2) << "freed once the back let go";
    ASSERT_EQ(Sivo_Delete(ctx, b), 0);
    ASSERT_EQ(Sivo_Delete(ctx, lookup), 0);
}

// A binding the bridge refuses gives the new table's reference back.
TEST(Tables, RefusedBindingGivesTheReferenceBack) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    int32_t lookup = engine.Create(kTypeTableLookup);
    int32_t table = Sivo_CreateTable(ctx, 4);
    Thing *record = SivoF_ThingInSlot(ctx, table & 0xFFF);
    void *storage = ctx->commandFifo.data;
    // With no FIFO storage the command cannot be sent, so the binding must fail.
    ctx->commandFifo.data = nullptr;
    EXPECT_EQ(Sivo_UseTable(ctx, lookup, kPortTable, 0, table), SIVO_ERR_FIFO_FULL);
    ctx->commandFifo.data = storage;
    // Only the client's own hold on the table remains after the refused binding.
    EXPECT_EQ(ThingReferences(record), 1);
}

}  // namespace
