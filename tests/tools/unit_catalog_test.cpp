// The catalogue of unit types and ports built from sivo/sivo_units.h.
#include "unit_catalog.h"

#include <gtest/gtest.h>
#include <sivo/sivo.h>
#include <sivo/sivo_units.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

using namespace sivo_tool;

// Walks UnitTypes() in order and pins three positions, so inserting, dropping or reordering a type
// in the list fails here. The set catches a repeated type id, since insert().second is false for a
// value already present. Each type must have from 1 to 8 ports.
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
    // The amplitude default is 32767/32768, about 0.99997, just below 1.0 rather than 1.0 itself.
    EXPECT_DOUBLE_EQ(sine->ports[1].defaultValue, 32767.0 / 32768.0);

    // parts is the per-port count that AgreesWithTheEngine compares with Sivo_GetNumParts;
    // FourWayFade's input is expected to have 4 parts.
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
    // A context is started with SIVO_FLAG_NO_DEVICE at 44100 Hz so that units can be created
    // without an audio device.
    SivoContext *ctx = Sivo_CreateContext();
    ASSERT_EQ(Sivo_Initialize(ctx), 0);
    ASSERT_EQ(Sivo_StartDevices(ctx, SIVO_FLAG_NO_DEVICE, 44100.0, -1, 0, -1, 2), 0);
    int registered = 0;
    for (const UnitTypeDescription &type : UnitTypes()) {
        // A positive result is a unit handle. SIVO_ERR_NOT_FOUND skips a type the engine lacks,
        // and SIVO_ERR_OUT_OF_RANGE is retried once with 64 as the last argument.
        int32_t unit = Sivo_CreateUnit(ctx, type.id, 0, 0);
        if (unit == SIVO_ERR_NOT_FOUND) continue;  // not in this build yet
        if (unit == SIVO_ERR_OUT_OF_RANGE) unit = Sivo_CreateUnit(ctx, type.id, 0, 64);  // delays need a length
        SCOPED_TRACE(type.name);
        ASSERT_GT(unit, 0);
        registered++;
        for (const PortDescription &port : type.ports) {
            EXPECT_EQ(Sivo_GetNumParts(ctx, unit, port.id), port.parts) << port.name;
        }
        // Each unit is deleted before the next is created, so only one test unit exists at a time.
        Sivo_Delete(ctx, unit);
    }
    // Skipping NOT_FOUND could let the loop check nothing at all, so at least 31 of the 72 types
    // must actually be created and compared.
    EXPECT_GT(registered, 30);
    EXPECT_EQ(Sivo_StopEngine(ctx), 0);
    Sivo_DeleteContext(ctx);
}

TEST(UnitCatalog, SuggestsClosestNames) {
    // ClosestNames matches despite a dropped letter and different case ("sineoscilator"), and also
    // finds a name that contains the query ("LowPass" gives FilterLowPass). An empty candidate
    // list gives an empty result.
    EXPECT_EQ(ClosestNames("sineoscilator", UnitTypeNames(), 1), (std::vector<std::string>{"SineOscillator"}));
    EXPECT_EQ(ClosestNames("LowPass", UnitTypeNames(), 1), (std::vector<std::string>{"FilterLowPass"}));
    EXPECT_EQ(ClosestNames("x", {}, 3), (std::vector<std::string>{}));
    EXPECT_EQ(SignalTypeByName("half_life"), SIVO_SIGNAL_HALF_LIFE);
    // SignalTypeByName also takes a number as text: "7" maps to SIVO_SIGNAL_RAW, while "8" is
    // refused with -1.
    EXPECT_EQ(SignalTypeByName("7"), SIVO_SIGNAL_RAW);
    EXPECT_EQ(SignalTypeByName("8"), -1);
    EXPECT_EQ(PortIDByName("Q"), static_cast<uint32_t>(SIVO_PORT_Q));
    // Port names are case-sensitive: "Q" has an identifier but "q" gives 0, the value that means
    // no port.
    EXPECT_EQ(PortIDByName("q"), 0u);
}

// Every type has a family from the known list and a description, and every
// port a description, a unit and a range: a type added to SIVO_UNIT_LIST
// without its documentation, or a port renamed in one list and not the
// other, leaves an empty text here.
TEST(UnitCatalog, DocumentsEveryTypeAndPort) {
    const std::vector<std::string> &families = UnitFamilies();
    std::set<std::string> used;
    ASSERT_EQ(UnitTypes().size(), 72u);
    for (const UnitTypeDescription &type : UnitTypes()) {
        SCOPED_TRACE(type.name);
        EXPECT_NE(std::find(families.begin(), families.end(), type.family), families.end()) << type.family;
        used.insert(type.family);
        EXPECT_FALSE(type.description.empty());
        EXPECT_EQ(type.description.find('\n'), std::string::npos);
        for (const PortDescription &port : type.ports) {
            SCOPED_TRACE(port.name);
            EXPECT_FALSE(port.description.empty());
            EXPECT_FALSE(port.unit.empty());
            EXPECT_FALSE(port.range.empty());
        }
    }
    EXPECT_EQ(used.size(), families.size()) << "a family with no type";
}

// The documentation lists name only types and ports that exist, each port
// once, in the order of the type's port string.
TEST(UnitCatalog, DocumentationListsMatchTheTypeTable) {
    struct Row {
        std::string key, port;
    };
    std::vector<Row> rows;
// In this X-macro, SIVO_PORT_DOCS calls the local macro once per documented port, and #name turns
// the type key into a string. The three lists are expanded the same way.
#define SIVO_TEST_PORT_DOC(name, port, unit, range, description) rows.push_back({#name, port});
    SIVO_PORT_DOCS(SIVO_TEST_PORT_DOC)
#undef SIVO_TEST_PORT_DOC
    std::vector<std::string> keys;
#define SIVO_TEST_UNIT_KEY(name, text, id, ports) keys.push_back(#name);
    SIVO_UNIT_LIST(SIVO_TEST_UNIT_KEY)
#undef SIVO_TEST_UNIT_KEY
    std::vector<std::string> docKeys;
#define SIVO_TEST_UNIT_DOC(name, family, description) docKeys.push_back(#name);
    SIVO_UNIT_DOCS(SIVO_TEST_UNIT_DOC)
#undef SIVO_TEST_UNIT_DOC
    EXPECT_EQ(docKeys, keys);
    // row walks the doc rows in step with each type's ports. For example, if the first type has
    // four ports, rows 0 to 3 must carry its key and those four port names in order. This relies
    // on UnitTypes() having the same order as SIVO_UNIT_LIST.
    size_t row = 0;
    for (size_t i = 0; i < keys.size(); i++) {
        for (const PortDescription &port : UnitTypes()[i].ports) {
            // This ASSERT stops the test before rows[row] could be read past its end when the docs
            // have too few rows.
            ASSERT_LT(row, rows.size());
            EXPECT_EQ(rows[row].key, keys[i]) << port.name;
            EXPECT_EQ(rows[row].port, port.name) << keys[i];
            row++;
        }
    }
    // Any rows left over are doc rows for ports that no type has.
    EXPECT_EQ(row, rows.size());
}

// The grouped listing names every type exactly once, under its family's
// heading, and the families in their order.
TEST(UnitCatalog, ListingGroupsEveryTypeOnceByFamily) {
    std::ostringstream out;
    WriteUnitList(out);
    std::istringstream lines(out.str());
    std::string line;
    std::string family;
    std::map<std::string, int> seen;
    std::vector<std::string> headings;
    while (std::getline(lines, line)) {
        // The count header is skipped by a prefix test, since rfind(..., 0) only matches at
        // position 0. Blank separator lines are skipped too.
        if (line.empty() || line.rfind("Unit types (72)", 0) == 0) continue;
        // An unindented line is a family heading and sets the family for the indented type lines
        // that follow it.
        if (line[0] != ' ') {
            family = line;
            headings.push_back(line);
            continue;
        }
        std::istringstream words(line);
        std::string name;
        // The first word of an indented line is taken as the type name.
        words >> name;
        const UnitTypeDescription *type = FindUnitType(name);
        ASSERT_NE(type, nullptr) << line;
        EXPECT_EQ(type->family, family) << name;
        EXPECT_NE(line.find(type->description), std::string::npos) << line;
        seen[name]++;
    }
    // Headings must equal UnitFamilies() in order. Then all 72 types must appear, and each exactly
    // once.
    EXPECT_EQ(headings, UnitFamilies());
    EXPECT_EQ(seen.size(), 72u);
    for (const auto &[name, count] : seen) EXPECT_EQ(count, 1) << name;
}

// A type's description gives each port's role, unit, range, default and
// whether it can be connected.
TEST(UnitCatalog, DescribesEachPortOfAType) {
    std::ostringstream out;
    WriteUnitType(out, *FindUnitType("LagExp"));
    std::string text = out.str();
    // The text is matched exactly, including its column spacing, so any change to the layout of
    // WriteUnitType breaks these searches.
    EXPECT_NE(text.find("LagExp (0x05829F02), filters: "), std::string::npos) << text;
    EXPECT_NE(text.find("halfLife          variable    1      half_life      0.1 at creation"), std::string::npos)
        << text;
    EXPECT_NE(text.find("unit: seconds; range: "), std::string::npos) << text;
    EXPECT_NE(text.find("not connectable: a variable"), std::string::npos) << text;
    EXPECT_NE(text.find("connectable: an output can feed it"), std::string::npos) << text;
    out.str("");
    WriteUnitType(out, *FindUnitType("BusRead"));
    EXPECT_NE(out.str().find("connectable: the busOutput of any number of BusWrite units feeds it"), std::string::npos)
        << out.str();
    // Only inputs, bus inputs, outputs and bus outputs take part in connections. Queue, table and
    // variable ports report as not connectable.
    EXPECT_TRUE(Connectable(PortKind::BusOutput));
    EXPECT_FALSE(Connectable(PortKind::Queue));
    EXPECT_FALSE(Connectable(PortKind::Table));
    EXPECT_FALSE(Connectable(PortKind::Variable));
}

// Connections whose kinds pair, or that name a port the type lacks, get no
// hint; the others name the port at fault and what the type offers instead.
TEST(UnitCatalog, ConnectionHints) {
    struct Case {
        const char *from, *fromPort, *to, *toPort;
        const char *hint;  // a part of the hint; empty: no hint at all
    } cases[] = {
        {"SineOscillator", "output", "FilterLowPass", "frequency", ""},
        {"BusWrite", "busOutput", "BusRead", "busInput", ""},
        {"SineOscillator", "nothing", "LagLinear", "input", ""},
        {"SineOscillator", "output", "LagLinear", "rampTime",
         "LagLinear's rampTime is a variable: a variable holds one value set by the patch or the score and is never "
         "connected; a connection ends at an input or a bus input, and LagLinear has no input that can be connected"},
        {"SineOscillator", "output", "WaveOscillator", "table",
         "WaveOscillator's table is a table port: a table port reads a table bound with table = \"NAME\" and is never "
         "connected; a connection ends at an input or a bus input, and WaveOscillator's connectable inputs are: "
         "frequency, amplitude"},
        {"SineOscillator", "output", "FilterSVF", "lowPass", "FilterSVF's lowPass is an output: an output is written by"},
        {"BusRead", "busInput", "ChannelOut", "input",
         "BusRead's busInput is a bus input: a bus input gathers what bus outputs add into it; BusRead's output carries "
         "the sum; a connection starts at an output or a bus output, and BusRead's outputs are: output"},
        {"FilterSVF", "input", "BusWrite", "busOutput",
         "FilterSVF's input is an input: an input receives a signal and cannot send one; a connection starts at an "
         "output or a bus output, and FilterSVF's outputs are: lowPass, bandPass, highPass, output; also, BusWrite's "
         "busOutput is a bus output: a bus output adds into a bus and cannot be fed; a connection ends at an input or a "
         "bus input, and BusWrite's connectable inputs are: input"},
        {"LineIn", "output", "BusRead", "busInput", "LineIn's output is an output, which feeds inputs, and BusRead's "
                                                    "busInput is a bus input"},
    };
    // An empty expectation requires the hint to be exactly empty. Any other expectation only has
    // to appear somewhere in the hint, so the longer messages can be checked in part.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.from) + "." + c.fromPort + " -> " + c.to + "." + c.toPort);
        std::string hint = ConnectionHint(*FindUnitType(c.from), c.fromPort, *FindUnitType(c.to), c.toPort);
        if (std::string(c.hint).empty()) {
            EXPECT_EQ(hint, "");
        } else {
            EXPECT_NE(hint.find(c.hint), std::string::npos) << hint;
        }
    }
}

// QueueHint is empty when the port is missing, is not a queue, or has a channel count that
// matches. Otherwise it names the type variant for the other channel count, or says that no type
// plays that many channels.
TEST(UnitCatalog, QueueHints) {
    auto hint = [](const char *type, const char *port, int32_t channels) {
        return QueueHint(*FindUnitType(type), port, channels);
    };
    EXPECT_EQ(hint("SampleRead16F1", "queue", 1), "");
    EXPECT_EQ(hint("SampleRead16F2", "queue", 2), "");
    EXPECT_EQ(hint("SampleRead16F1", "amplitude", 2), "");  // not a queue
    EXPECT_EQ(hint("SampleRead16F1", "nothing", 2), "");
    EXPECT_EQ(hint("SampleRead16F1", "queue", 2),
              "SampleRead16F1's queue takes samples of 1 channel and this one has 2 channels: use SampleRead16F2 for it");
    EXPECT_EQ(hint("SampleWrite16F1", "queue", 2),
              "SampleWrite16F1's queue takes samples of 1 channel and this one has 2 channels: use SampleWrite16F2 for it");
    EXPECT_EQ(hint("SampleRead16V2", "queue", 1),
              "SampleRead16V2's queue takes samples of 2 channels and this one has 1 channel: use SampleRead16V1 for it");
    EXPECT_EQ(hint("SampleRead16F2", "queue", 3),
              "SampleRead16F2's queue takes samples of 2 channels and this one has 3 channels: no unit type plays 3 "
              "channels");
    // Even INT32_MIN as the channel count gets the "no unit type plays" wording rather than a
    // suggested type.
    EXPECT_NE(hint("SampleRead16F2", "queue", INT32_MIN).find("no unit type plays"), std::string::npos);
}
