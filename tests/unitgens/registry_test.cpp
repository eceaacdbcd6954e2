// The registered unit types: their fixed order, a tick of every one of them
// producing finite output, and every one of them (and the two types that are
// not registered) fed hostile values without reading or writing outside its
// memory, which the AddressSanitizer build checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "core/context.h"
#include "support/engine_fixture.h"
#include "support/test_unit.h"
#include "unitgens/loaders.h"
#include "units/unit_types.h"

namespace {

// The registration order of all built-in types.
const uint32_t kRegistrationOrder[72] = {
    0x022199FF, 0x0513408F, 0x0566FD37, 0x057371F3, 0x020259FC, 0x01EC67F1, 0x042426D3, 0x04A426D3, 0x03A5F221,
    0x01BC7F72, 0x01E355E2, 0x01B7611D, 0x01F061DD, 0x0212C509, 0x01F1A5C9, 0x017EDB10, 0x01771138, 0x01FDBFD1,
    0x023E76E2, 0x05D4F996, 0x05C132FA, 0x05C125EE, 0x05B485E2, 0x05716532, 0x058FE72E, 0x05589F9E, 0x06117EDC,
    0x06119B8B, 0x01F28B71, 0x057BBDB7, 0x01BEA1CF, 0x0194A966, 0x0491EAFD, 0x0141B8DE, 0x053E880C, 0x02868559,
    0x03A5F241, 0x042426D7, 0x04A426D7, 0x0544C60F, 0x0589D9E3, 0x0176D52A, 0x01E11241, 0x01C11255, 0x0192E58E,
    0x05A5EF32, 0x01F25AEE, 0x05829F02, 0x061B0E69, 0x0289DCED, 0x05AD5691, 0x01B2E131, 0x0534C2CF, 0x01B7A332,
    0x01687906, 0x0583AE2B, 0x05F2D79E, 0x01E35914, 0x01EA9411, 0x01BE36E2, 0x01BE5E60, 0x023E5660, 0x01BE3660,
    0x059D9781, 0x05855514, 0x01CEADD1, 0x04C399FF, 0x04E59B5B, 0x0251FFD1, 0x021D4D09, 0x01F1B2DD, 0x058D830D,
};

std::vector<uint32_t> RegisteredTypes(SivoContext *ctx) {
    std::vector<uint32_t> ids;
    for (const UnitInfo *info = ctx->unitTypes; info != nullptr; info = info->link) {
        ids.push_back(info->typeID);
    }
    return ids;
}

// The delays take the length of their line as the creation parameter.
int32_t CreationParameter(uint32_t typeID) {
    return typeID == kTypeDelay || typeID == kTypeDelayInterp ? 64 : 0;
}

TEST(Registry, TypesAreLinkedInTheFixedOrder) {
    TestEngine engine;
    std::vector<uint32_t> ids = RegisteredTypes(engine.ctx());
    // Every registered type appears in the fixed table, in the table's order.
    size_t position = 0;
    for (uint32_t id : ids) {
        while (position < 72 && kRegistrationOrder[position] != id) {
            position++;
        }
        ASSERT_LT(position, 72u) << std::hex << id << " is out of order or unknown";
        position++;
    }
    // The families this build provides are all there.
    const uint32_t required[] = {kTypeSineOscillator, kTypeSawtoothOscillator, kTypeSawtoothOscillatorDPW,
                                 kTypeSquareOscillator, kTypeTriangleOscillator, kTypePulseOscillator,
                                 kTypeImpulseOscillator, kTypeMassSpring, kTypeChannelIn, kTypeChannelOut,
                                 kTypeLineIn, kTypeLineOut, kTypeBusRead, kTypeBusWrite,
                                 kTypeSawtoothOscillatorBL, kTypeSquareOscillatorBL, kTypePulseOscillatorBL,
                                 kTypeImpulseOscillatorBL, kTypeFilterLowPass, kTypeFilterHighPass,
                                 kTypeFilterBandPass, kTypeFilterBandStop, kTypeFilterPeakingEQ,
                                 kTypeFilterLowShelf, kTypeFilterHighShelf, kTypeFilter1o1p, kTypeFilter1o1z,
                                 kTypeFilter1o1p1z, kTypeFilter2o2p, kTypeFilter2o2p2z, kTypeFilterSVF,
                                 kTypeFilterOldSVF, kTypeDelay, kTypeDelayInterp, kTypePeriodDetector};
    for (uint32_t id : required) {
        EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << std::hex << id;
    }
}

TEST(Registry, EveryTypeRunsATickWithFiniteOutputs) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    std::vector<int32_t> units;
    for (uint32_t id : RegisteredTypes(ctx)) {
        int32_t unit = Sivo_CreateUnit(ctx, id, 0, CreationParameter(id));
        ASSERT_GT(unit, 0) << std::hex << id << ": " << Sivo_ErrorCodeToText(unit);
        engine.Start(unit);
        units.push_back(unit);
    }
    std::vector<float> frames = engine.Render(4);
    for (float f : frames) {
        ASSERT_TRUE(std::isfinite(f));
    }
    for (int32_t unit : units) {
        const Unit *record = UnitOf(ctx, unit);
        for (uint32_t p = 0; p < record->svu_Info->numPorts; p++) {
            const PortInfo &port = record->svu_Info->ports[p];
            if (port.kind != kKindOutput) {
                continue;
            }
            for (int32_t part = 0; part < port.numParts; part++) {
                double value = 0.0;
                ASSERT_EQ(Sivo_ReadPort(ctx, unit, port.portID, part, &value), 0);
                EXPECT_TRUE(std::isfinite(value)) << std::hex << record->svu_Info->typeID;
            }
        }
    }
}

const double kHostileValues[] = {
    std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(), 1e30, -1e30, FLT_MAX, -FLT_MAX, 1e-45, -0.0, 0.0, 5.0, -5.0, 2.0, -2.0,
    1.0000001, -1.0000001, 0.999999, 44100.0, -44100.0, 1e-5, 1e9, -1e9,
};
constexpr size_t kNumHostile = sizeof(kHostileValues) / sizeof(kHostileValues[0]);

// Every input and variable port of every unit takes every hostile value, raw:
// first set tick by tick, then through connections to a sawtooth whose
// amplitude runs through the values, so they also change within a block.
TEST(Registry, NoTypeLeavesItsMemoryForHostileInputs) {
    TestEngine engine;
    SivoContext *ctx = engine.ctx();
    InstallUnitType(ctx, SVU_LoadTriangleOscillatorBL());
    InstallUnitType(ctx, SVU_Load_CostasLoop());
    std::vector<int32_t> units;
    for (uint32_t id : RegisteredTypes(ctx)) {
        bool delay = id == kTypeDelay || id == kTypeDelayInterp;
        for (int32_t parameter : delay ? std::vector<int32_t>{1, 2, 64} : std::vector<int32_t>{0}) {
            int32_t unit = Sivo_CreateUnit(ctx, id, 0, parameter);
            ASSERT_GT(unit, 0) << std::hex << id;
            units.push_back(unit);
        }
    }
    int32_t source = engine.Create(kTypeSawtoothOscillator);
    engine.Set(source, kPortFrequency, 3000.0);
    ASSERT_EQ(Sivo_SetPriority(ctx, source, 2), 0);
    engine.Start(source);
    // Values go straight into the ports, tick by tick: the set calls refuse
    // a NaN, which a connected unit can still deliver.
    const int32_t ticks = static_cast<int32_t>(kNumHostile);
    for (int32_t unit : units) {
        const UnitInfo *info = UnitOf(ctx, unit)->svu_Info;
        for (uint32_t p = 0; p < info->numPorts; p++) {
            const PortInfo &port = info->ports[p];
            for (int32_t part = 0; (port.kind == kKindInput || port.kind == kKindVariable) && part < port.numParts;
                 part++) {
                ASSERT_EQ(Sivo_SetPortSignalType(ctx, unit, port.portID, part, SIVO_SIGNAL_RAW), 0);
            }
        }
        engine.Start(unit);
    }
    for (int32_t t = 0; t < ticks; t++) {
        size_t portIndex = 0;
        for (int32_t unit : units) {
            const UnitInfo *info = UnitOf(ctx, unit)->svu_Info;
            for (uint32_t p = 0; p < info->numPorts; p++) {
                const PortInfo &port = info->ports[p];
                if (port.kind != kKindInput && port.kind != kKindVariable) {
                    continue;
                }
                portIndex++;
                for (int32_t part = 0; part < port.numParts; part++) {
                    engine.SetRaw(unit, port.portID, kHostileValues[(static_cast<size_t>(t) + portIndex) % kNumHostile],
                                  part);
                }
            }
        }
        engine.Render(1);
    }
    engine.Render(1);
    // Now through connections, with values changing frame by frame.
    for (int32_t unit : units) {
        const UnitInfo *info = UnitOf(ctx, unit)->svu_Info;
        for (uint32_t p = 0; p < info->numPorts; p++) {
            const PortInfo &port = info->ports[p];
            for (int32_t part = 0; port.kind == kKindInput && part < port.numParts; part++) {
                engine.Connect(source, kPortOutput, unit, port.portID, 0, part);
            }
        }
    }
    for (int32_t t = 0; t < ticks; t++) {
        engine.SetRaw(source, kPortAmplitude, kHostileValues[t]);
        engine.Render(1);
    }
    engine.Render(1);
}

// Contexts share the static descriptors and nothing else: several of them
// can be brought up, run and torn down on their own threads at once.
TEST(Registry, ContextsRunOnSeveralThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::vector<int32_t> results(4, -1);
    for (size_t t = 0; t < results.size(); t++) {
        threads.emplace_back([t, &results] {
            SivoContext *ctx = Sivo_CreateContext();
            int32_t result = Sivo_Initialize(ctx);
            result = result < 0 ? result : Sivo_StartDevices(ctx, SIVO_FLAG_NO_DEVICE, 44100.0, -1, 0, -1, 2);
            // Unconnected bus writers all write into their sinks at the same time.
            for (int32_t i = 0; i < 4 && result >= 0; i++) {
                int32_t writer = Sivo_CreateUnit(ctx, kTypeBusWrite, 0, 0);
                int32_t sine = Sivo_CreateUnit(ctx, kTypeSineOscillator, 0, 0);
                result = writer < 0 ? writer : sine;
                if (result >= 0) {
                    Sivo_ConnectUnits(ctx, sine, kPortOutput, 0, writer, kPortInput, 0);
                    Sivo_StartUnit(ctx, sine);
                    Sivo_StartUnit(ctx, writer);
                }
            }
            std::vector<float> output(2 * 64 * 50);
            result = result < 0 ? result : Sivo_RenderTicks(ctx, 50, nullptr, output.data());
            results[t] = result < 0 ? result : Sivo_StopEngine(ctx);
            Sivo_DeleteContext(ctx);
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (int32_t result : results) {
        EXPECT_EQ(result, 0);
    }
}

}  // namespace
