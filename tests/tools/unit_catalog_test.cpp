// The catalogue of unit types and ports built from sivo/sivo_units.h.
#include "unit_catalog.h"

#include <gtest/gtest.h>
#include <sivo/sivo.h>
#include <sivo/sivo_units.h>

#include <set>

using namespace sivo_tool;

TEST(UnitCatalog, HoldsTheSeventyTwoTypesInRegistrationOrder) {
    const auto &types = UnitTypes();
    ASSERT_EQ(types.size(), 72u);
    EXPECT_EQ(types.front().name, "SawtoothOscillator");
    EXPECT_EQ(types[28].name, "SineOscillator");
    EXPECT_EQ(types.back().name, "Integrate");
    std::set<uint32_t> ids;
    for (const UnitTypeDescription &type : types) {
        SCOPED_TRACE(type.name);
        EXPECT_TRUE(ids.insert(type.id).second);
        EXPECT_FALSE(type.ports.empty());
        EXPECT_LE(type.ports.size(), 8u);
        for (const PortDescription &port : type.ports) {
            EXPECT_NE(port.id, 0u) << port.name;  // every port name has an identifier
        }
    }
}

TEST(UnitCatalog, DescribesPortsAsTheTypeTableDoes) {
    const UnitTypeDescription *sine = FindUnitType("SineOscillator");
    ASSERT_NE(sine, nullptr);
    EXPECT_EQ(sine->id, static_cast<uint32_t>(SIVO_UNIT_SINE_OSCILLATOR));
    EXPECT_EQ(PortNames(*sine), "frequency, amplitude, phase, output");
    const PortDescription &frequency = sine->ports[0];
    EXPECT_EQ(frequency.id, static_cast<uint32_t>(SIVO_PORT_FREQUENCY));
    EXPECT_EQ(frequency.kind, PortKind::Input);
    EXPECT_DOUBLE_EQ(frequency.defaultValue, 440.0);
    EXPECT_TRUE(frequency.appliedAtCreation);
    EXPECT_EQ(frequency.signalType, SIVO_SIGNAL_FREQUENCY);
    EXPECT_DOUBLE_EQ(sine->ports[1].defaultValue, 32767.0 / 32768.0);

    const PortDescription *fade = FindPort(*FindUnitType("FourWayFade"), "input");
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->parts, 4);
    const PortDescription *queue = FindPort(*FindUnitType("SampleRead16F2"), "queue");
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue->kind, PortKind::Queue);
    EXPECT_DOUBLE_EQ(queue->defaultValue, 2.0);
    const PortDescription *schmidt = FindPort(*FindUnitType("Schmidt"), "output");
    EXPECT_TRUE(schmidt->appliedAtStart);
    EXPECT_EQ(FindPort(*FindUnitType("BusRead"), "busInput")->kind, PortKind::BusInput);
}

// The engine and the names agree: every registered type has the ports the
// list says, with the parts it says.
TEST(UnitCatalog, AgreesWithTheEngine) {
    SivoContext *ctx = Sivo_CreateContext();
    ASSERT_EQ(Sivo_Initialize(ctx), 0);
    ASSERT_EQ(Sivo_StartDevices(ctx, SIVO_FLAG_NO_DEVICE, 44100.0, -1, 0, -1, 2), 0);
    int registered = 0;
    for (const UnitTypeDescription &type : UnitTypes()) {
        int32_t unit = Sivo_CreateUnit(ctx, type.id, 0, 0);
        if (unit == SIVO_ERR_NOT_FOUND) continue;  // not in this build yet
        if (unit == SIVO_ERR_OUT_OF_RANGE) unit = Sivo_CreateUnit(ctx, type.id, 0, 64);  // delays need a length
        SCOPED_TRACE(type.name);
        ASSERT_GT(unit, 0);
        registered++;
        for (const PortDescription &port : type.ports) {
            EXPECT_EQ(Sivo_GetNumParts(ctx, unit, port.id), port.parts) << port.name;
        }
        Sivo_Delete(ctx, unit);
    }
    EXPECT_GT(registered, 30);
    EXPECT_EQ(Sivo_StopEngine(ctx), 0);
    Sivo_DeleteContext(ctx);
}

TEST(UnitCatalog, SuggestsClosestNames) {
    EXPECT_EQ(ClosestNames("sineoscilator", UnitTypeNames(), 1), (std::vector<std::string>{"SineOscillator"}));
    EXPECT_EQ(ClosestNames("LowPass", UnitTypeNames(), 1), (std::vector<std::string>{"FilterLowPass"}));
    EXPECT_EQ(ClosestNames("x", {}, 3), (std::vector<std::string>{}));
    EXPECT_EQ(SignalTypeByName("half_life"), SIVO_SIGNAL_HALF_LIFE);
    EXPECT_EQ(SignalTypeByName("7"), SIVO_SIGNAL_RAW);
    EXPECT_EQ(SignalTypeByName("8"), -1);
    EXPECT_EQ(PortIDByName("Q"), static_cast<uint32_t>(SIVO_PORT_Q));
    EXPECT_EQ(PortIDByName("q"), 0u);
}
