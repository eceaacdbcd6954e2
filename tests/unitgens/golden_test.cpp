// Golden outputs: every registered unit type and the reference workloads,
// rendered for a few hundred ticks from deterministic inputs, must produce
// exactly the output bits stored in tests/golden/unitgens.txt, on every code
// path the vector dispatch can take (each path is forced in turn; paths this
// processor cannot run are skipped). The stored checksums were recorded on
// the scalar reference path, so no optimisation may change a single bit.
//
// Recording checksums (never in CI; a stored checksum pins the exact output):
//   SIVO_GOLDEN_REGENERATE=missing ./golden_test --gtest_filter=GoldenFile.*
// adds the keys not yet stored (a newly registered unit type or workload);
// SIVO_GOLDEN_REGENERATE=all rewrites every entry. Both render on the
// scalar reference path. A registered type without stored checksums is
// still compared across paths, against the reference path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../../bench/support/workloads.h"
#include "core/context.h"
#include "support/engine_fixture.h"
#include "support/no_jack_server.h"
#include "support/test_unit.h"
#include "unitgens/vector.h"
#include "units/unit_types.h"

namespace {

constexpr int32_t kTicks = 300;
constexpr int32_t kWorkloadTicks = 100;
// W5 runs past the end of its 0.5 s envelope, so the repeat is in its bits.
constexpr int32_t kSubtractiveTicks = 360;
constexpr int32_t kChannels = 2;
// Variants 0 to 6 share one engine; variant 7 gets its own, so that noise
// units, which draw from one generator per engine, keep their sequences.
constexpr int32_t kVariants = 8;

const std::filesystem::path kGoldenFile =
    std::filesystem::path(__FILE__).parent_path().parent_path() / "golden" / "unitgens.txt";

// FNV-1a over the bits of every value, so -0, +0 and NaN payloads all count.
struct Checksum {
    uint64_t hash = 1469598103934665603ull;
    void Add(float value) {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof(bits));
        for (int32_t b = 0; b < 4; b++) {
            hash ^= (bits >> (8 * b)) & 0xFF;
            hash *= 1099511628211ull;
        }
    }
};

using Checksums = std::map<std::string, uint64_t>;

// ---- Two test-only unit types: a deterministic source and a tap ----

constexpr uint32_t kTypeDriver = 0x7E570011;
constexpr uint32_t kTypeTap = 0x7E570012;

// A reproducible signal: pseudo-random values in [-scale, scale) mixed with
// exact zeros, both signs of zero, +-scale and tiny values. With `hold` set,
// a value is kept for a whole block, so block-constant inputs change often.
struct DriverUnit {
    Unit unit;
    OutputPart output;
    uint32_t seed;
    float scale;
    int32_t hold;
    int32_t special; /* mixes in NaN, infinities, huge and subnormal values */
    int32_t frame;
};

float DriverValue(DriverUnit *d) {
    d->seed = d->seed * 1664525u + 1013904223u;
    float r = static_cast<float>(static_cast<int32_t>(d->seed)) * (1.0f / 2147483648.0f);
    if (d->special) {
        const float kSpecial[] = {std::nanf(""), INFINITY, -INFINITY, 3.0e38f, -1.0e-40f, 1.0e-45f};
        if (d->frame % 5 == 0) {
            return kSpecial[(d->frame / 5) % 6];
        }
    }
    switch (d->frame % 31) {
        case 3: return 0.0f;
        case 7: return -0.0f;
        case 11: return d->scale;
        case 17: return -d->scale;
        case 23: return 1.0e-30f;
        default: return d->scale * r;
    }
}

void DriverFunction(SivoContext *, Unit *unit) {
    DriverUnit *d = reinterpret_cast<DriverUnit *>(unit);
    float held = DriverValue(d);
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        d->output.values[i] = d->hold ? held : DriverValue(d);
        d->frame++;
    }
}

struct TapUnit {
    Unit unit;
    InputPart input;
    Checksum *sum;
};

void TapFunction(SivoContext *, Unit *unit) {
    TapUnit *t = reinterpret_cast<TapUnit *>(unit);
    const float *values = InputValues(t->input);
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        t->sum->Add(values[i]);
    }
}

const PortInfo kDriverPorts[] = {
    PortRow(kPortOutput, kKindOutput, SIVO_SIGNAL_RAW, offsetof(DriverUnit, output)),
};
const PortInfo kTapPorts[] = {
    PortRow(kPortInput, kKindInput, SIVO_SIGNAL_RAW, offsetof(TapUnit, input)),
};

// The registered types, then the two test types linked in front of them.
std::vector<const UnitInfo *> InstallTestTypes(SivoContext *ctx) {
    std::vector<const UnitInfo *> registered;
    for (const UnitInfo *info = ctx->unitTypes; info != nullptr; info = info->link) {
        registered.push_back(info);
    }
    static std::vector<std::unique_ptr<UnitInfo>> descriptors;
    descriptors.push_back(std::make_unique<UnitInfo>(
        UnitInfo{ctx->unitTypes, kTypeDriver, sizeof(DriverUnit), 1, kDriverPorts, nullptr, nullptr, DriverFunction, nullptr, 0, kSharesNothing, 0}));
    descriptors.push_back(std::make_unique<UnitInfo>(UnitInfo{descriptors.back().get(), kTypeTap, sizeof(TapUnit), 1,
                                                              kTapPorts, nullptr, nullptr, TapFunction, nullptr, 0, kSharesNothing, 0}));
    ctx->unitTypes = descriptors.back().get();
    return registered;
}

// ---- Deterministic inputs ----

bool IsFrequency(const PortInfo &port) {
    return port.signalType == SIVO_SIGNAL_FREQUENCY || port.portID == kPortFrequency;
}

// Hertz: ordinary, zero, negative, beyond half the frame rate, an increment
// below 2^-24 and one just above it, and exactly half the frame rate.
const double kFrequencies[] = {440.0, 0.0, -220.5, 30000.0, 1234.5678, 0.001, 0.0015, 22050.0, -1.0e6};
// Other inputs: inside and outside [-1, 1], zero, tiny.
const double kValues[] = {0.5, -0.25, 1.0, 0.0, 2.5, -1.0, 0.001, 1.0e-9, 0.75};
// Variable ports (phases): the ends of the range, tiny, just below 1.
const double kVariables[] = {0.0, 1.0, -1.0, 0.99999994, 1.0e-9, -0.5, 0.25, 5.9604645e-8, -0.3};

template <size_t N>
double Pick(const double (&table)[N], int32_t index) {
    return table[static_cast<size_t>(index) % N];
}

struct Scenario {
    TestEngine engine{kChannels, kChannels};
    std::vector<std::unique_ptr<Checksum>> sums;
    std::vector<std::string> keys;

    SivoContext *ctx() { return engine.ctx(); }

    int32_t Create(uint32_t typeID, int32_t priority, int32_t parameter = 0) {
        int32_t unit = engine.Create(typeID, parameter);
        EXPECT_EQ(Sivo_SetPriority(ctx(), unit, priority), 0);
        return unit;
    }
    // A driver on priority 2, so it computes each block before the unit it feeds.
    int32_t Driver(uint32_t seed, float scale, bool hold, bool special = false) {
        int32_t unit = Create(kTypeDriver, 2);
        DriverUnit *d = reinterpret_cast<DriverUnit *>(UnitOf(ctx(), unit));
        d->seed = seed;
        d->scale = scale;
        d->hold = hold ? 1 : 0;
        d->special = special ? 1 : 0;
        engine.Start(unit);
        return unit;
    }
    // A tap on priority 0 checksums every frame of one output part.
    void Tap(int32_t unit, uint32_t portID, int32_t part, const std::string &key) {
        int32_t tap = Create(kTypeTap, 0);
        sums.push_back(std::make_unique<Checksum>());
        reinterpret_cast<TapUnit *>(UnitOf(ctx(), tap))->sum = sums.back().get();
        keys.push_back(key);
        engine.Connect(unit, portID, tap, kPortInput, part, 0);
        engine.Start(tap);
    }
    // Renders with a reproducible input signal and adds every checksum.
    void Render(int32_t ticks, const std::string &deviceKey, Checksums &out) {
        std::vector<float> input(static_cast<size_t>(ticks) * 64 * kChannels);
        for (size_t i = 0; i < input.size(); i++) {
            input[i] = static_cast<float>(std::sin(0.001 * static_cast<double>(i * i % 100003)));
        }
        std::vector<float> frames = engine.Render(ticks, &input);
        Checksum device;
        for (float f : frames) {
            device.Add(f);
        }
        out[deviceKey] = device.hash;
        for (size_t i = 0; i < keys.size(); i++) {
            out[keys[i]] = sums[i]->hash;
        }
    }
};

std::string Hex(uint32_t value) {
    std::ostringstream s;
    s << std::hex;
    s.width(8);
    s.fill('0');
    s << value;
    return s.str();
}

// Sets every input and variable port of one unit of the variant.
void SetConstants(SivoContext *ctx, int32_t unit, const UnitInfo *info, int32_t variant, int32_t tick) {
    for (uint32_t p = 0; p < info->numPorts; p++) {
        const PortInfo &port = info->ports[p];
        for (int32_t part = 0; part < port.numParts; part++) {
            int32_t index = variant + static_cast<int32_t>(p) + 3 * part + tick;
            double value;
            if (port.kind == kKindInput) {
                value = IsFrequency(port) ? Pick(kFrequencies, index) : Pick(kValues, index);
            } else if (port.kind == kKindVariable) {
                value = Pick(kVariables, index);
            } else {
                continue;
            }
            int32_t result = tick == 0 ? Sivo_SetPort(ctx, unit, port.portID, part, value)
                                       : Sivo_SetPortAt(ctx, tick, unit, port.portID, part, value);
            EXPECT_GE(result, 0) << Sivo_ErrorCodeToText(result);
        }
    }
}

// Every input part fed by its own driver; the variable ports set once.
void ConnectDrivers(Scenario &s, int32_t unit, const UnitInfo *info, int32_t variant, bool hold,
                    bool special = false) {
    for (uint32_t p = 0; p < info->numPorts; p++) {
        const PortInfo &port = info->ports[p];
        for (int32_t part = 0; part < port.numParts; part++) {
            uint32_t seed = static_cast<uint32_t>(variant * 1000 + static_cast<int32_t>(p) * 10 + part);
            if (port.kind == kKindInput) {
                float scale = IsFrequency(port) ? (hold ? 30000.0f : 3000.0f) : 1.5f;
                s.engine.Connect(s.Driver(seed, scale, hold, special), kPortOutput, unit, port.portID, 0, part);
            } else if (port.kind == kKindVariable) {
                s.engine.Set(unit, port.portID, hold ? -0.999 : 0.3, part);
            }
        }
    }
}

// Bus units meet a partner: a writer is read by a BusRead, a reader is fed
// by a BusWrite that carries a driver's signal.
void ConnectBuses(Scenario &s, int32_t unit, const UnitInfo *info, const std::string &prefix) {
    for (uint32_t p = 0; p < info->numPorts; p++) {
        const PortInfo &port = info->ports[p];
        if (port.kind == kKindBusOutput) {
            int32_t reader = s.Create(kTypeBusRead, 0);
            s.engine.Connect(unit, port.portID, reader, kPortBusInput);
            s.engine.Start(reader);
            s.Tap(reader, kPortOutput, 0, prefix + " bus");
        } else if (port.kind == kKindBusInput) {
            int32_t writer = s.Create(kTypeBusWrite, 2);
            s.engine.Connect(s.Driver(77, 0.5f, false), kPortOutput, writer, kPortInput);
            s.engine.Connect(writer, kPortBusOutput, unit, port.portID);
            s.engine.Start(writer);
        }
    }
}

// Renders variants [first, last) of one unit type in one engine.
void RenderVariants(const UnitInfo *info, int32_t first, int32_t last, const std::string &deviceKey,
                    Checksums &out) {
    Scenario s;
    InstallTestTypes(s.ctx());
    const std::string type = "type " + Hex(info->typeID);
    for (int32_t v = first; v < last; v++) {
        int32_t unit = Sivo_CreateUnit(s.ctx(), info->typeID, 0, v % 2);
        if (unit < 0) {
            unit = Sivo_CreateUnit(s.ctx(), info->typeID, 0, 64);  // the delays need a line length
        }
        if (unit < 0) {
            unit = s.engine.Create(info->typeID, 0);
        }
        const std::string prefix = type + " variant " + std::to_string(v);
        switch (v) {
            case 0:  // creation defaults
                break;
            case 1:
            case 2:
            case 3:
                SetConstants(s.ctx(), unit, info, v, 0);
                break;
            case 4:  // a new value every frame
            case 5:  // a new value every block, up to beyond half the frame rate
                ConnectDrivers(s, unit, info, v, v == 5);
                break;
            case 7:  // NaN, infinities, huge and subnormal values arriving through connections
                ConnectDrivers(s, unit, info, v, false, true);
                break;
            default:  // values changed, and the unit stopped and restarted, at later ticks
                SetConstants(s.ctx(), unit, info, v, 0);
                for (int32_t tick : {60, 120, 180}) {
                    SetConstants(s.ctx(), unit, info, v, tick);
                }
                EXPECT_EQ(Sivo_StopUnitAt(s.ctx(), 200, unit), 0);
                EXPECT_EQ(Sivo_StartUnitAt(s.ctx(), 220, unit), 0);
                break;
        }
        s.engine.Start(unit);
        ConnectBuses(s, unit, info, prefix);
        for (uint32_t p = 0; p < info->numPorts; p++) {
            const PortInfo &port = info->ports[p];
            if (port.kind != kKindOutput) {
                continue;
            }
            for (int32_t part = 0; part < port.numParts; part++) {
                s.Tap(unit, port.portID, part, prefix + " port " + Hex(port.portID) + "/" + std::to_string(part));
            }
        }
    }
    s.Render(kTicks, type + deviceKey, out);
}

void RenderType(const UnitInfo *info, Checksums &out) {
    RenderVariants(info, 0, 7, " device", out);
    RenderVariants(info, 7, kVariants, " variant 7 device", out);
}

// The registered unit types, in registration order.
std::vector<const UnitInfo *> RegisteredTypes() {
    TestEngine engine;
    std::vector<const UnitInfo *> types;
    for (const UnitInfo *info = engine.ctx()->unitTypes; info != nullptr; info = info->link) {
        types.push_back(info);
    }
    return types;
}

// Renders a workload; false when this build lacks one of its unit types.
bool RenderWorkload(Workload w, Checksums &out) {
    TestEngine engine(1, 0);
    int32_t result = BuildWorkload(engine.ctx(), w, WorkloadOf(w).voices);
    if (result == SIVO_ERR_NOT_FOUND) {
        return false;
    }
    EXPECT_EQ(result, 0) << Sivo_ErrorCodeToText(result);
    std::vector<float> frames = engine.Render(w == kW5 ? kSubtractiveTicks : kWorkloadTicks);
    Checksum sum;
    for (float f : frames) {
        sum.Add(f);
    }
    out[std::string("workload ") + WorkloadOf(w).name] = sum.hash;
    return true;
}

const Workload kAllWorkloads[] = {kW1, kW2, kW3, kW3n, kW5, kW1s, kW3s, kW1c, kW3c};

Checksums RenderEverything() {
    Checksums all;
    for (const UnitInfo *info : RegisteredTypes()) {
        RenderType(info, all);
    }
    for (Workload w : kAllWorkloads) {
        RenderWorkload(w, all);
    }
    return all;
}

Checksums ReadGoldenFile() {
    Checksums stored;
    std::ifstream file(kGoldenFile);
    std::string line;
    while (std::getline(file, line)) {
        size_t eq = line.rfind(" = ");
        if (line.empty() || line[0] == '#' || eq == std::string::npos) {
            continue;
        }
        stored[line.substr(0, eq)] = std::stoull(line.substr(eq + 3), nullptr, 16);
    }
    return stored;
}

void WriteGoldenFile(const Checksums &sums) {
    std::ofstream file(kGoldenFile);
    file << "# FNV-1a checksums of output bits, recorded on the scalar reference path by\n"
            "# tests/unitgens/golden_test.cpp (see there how to add entries).\n";
    for (const auto &[key, hash] : sums) {
        file << key << " = " << std::hex << hash << std::dec << "\n";
    }
}

// Forces one path for the life of a test, then goes back to the best one.
class ForcedPath {
public:
    explicit ForcedPath(int32_t path) : ok_(SivoS_SetVectorPath(path) == SIVO_OK) {}
    ~ForcedPath() { SivoS_SetVectorPath(SivoS_BestVectorPath()); }
    bool ok() const { return ok_; }

private:
    bool ok_;
};

const Checksums &ReferenceRender() {
    static const Checksums reference = [] {
        ForcedPath path(kVectorReference);
        return RenderEverything();
    }();
    return reference;
}

class GoldenPaths : public testing::TestWithParam<int32_t> {};

TEST_P(GoldenPaths, EveryUnitTypeAndWorkloadMatchesItsStoredOutput) {
    ForcedPath path(GetParam());
    if (!path.ok()) {
        GTEST_SKIP() << "this processor cannot run the path";
    }
    const Checksums stored = ReadGoldenFile();
    ASSERT_FALSE(stored.empty()) << "no checksums in " << kGoldenFile;
    const Checksums rendered = RenderEverything();
    int32_t unstored = 0;
    for (const auto &[key, hash] : rendered) {
        auto golden = stored.find(key);
        if (golden != stored.end()) {
            EXPECT_EQ(hash, golden->second) << key << " differs from its stored output";
            continue;
        }
        unstored++;
        if (GetParam() != kVectorReference) {
            EXPECT_EQ(hash, ReferenceRender().at(key)) << key << " differs from the reference path";
        }
    }
    if (unstored > 0) {
        std::printf("%d outputs have no stored checksum yet; compared with the reference path only "
                    "(record them with SIVO_GOLDEN_REGENERATE=missing)\n",
                    unstored);
    }
}

// The edges of the oscillators' phase step, rendered frame by frame on the
// forced path and on the reference path: initial phases at and around the
// ends of the range and 2^-24, increments around 2^-24 and the +-1 clamp.
TEST_P(GoldenPaths, OscillatorPhaseEdgesMatchTheReferencePath) {
    // (1 + 2^-23) x 2^-27 carries bits down to 2^-50: with an increment of 1,
    // start + 8 x increment would need 54 bits, so only the serial chain is exact.
    const float kFineBits = std::ldexp(1.0f + std::ldexp(1.0f, -23), -27);
    const float kPhases[] = {0.0f, -0.0f, 5.9604645e-8f, -5.9604645e-8f, 2.9802322e-8f, 1.0e-30f, kFineBits,
                             -kFineBits, 4.0f * kFineBits, 0.99999994f, -1.0f, 1.0f, 0.5f, -0.5f, 0.3f};
    const double kHertz[] = {0.0, -0.0, 0.00131, 0.00132, -0.00131, 0.0013, 0.0014, 1.0e-3, 441.0, 22050.0,
                             22049.99, 44100.0, -44100.0, 1.0e9, 5512.5, -11025.0};
    const uint32_t kOscillators[] = {kTypeSineOscillator, kTypeSawtoothOscillator, kTypeSquareOscillator,
                                     kTypeTriangleOscillator, kTypeImpulseOscillator, kTypeSawtoothOscillatorDPW};
    auto render = [&](int32_t forced) {
        ForcedPath path(forced);
        Scenario s;
        InstallTestTypes(s.ctx());
        for (uint32_t type : kOscillators) {
            for (float phase : kPhases) {
                for (double hz : kHertz) {
                    int32_t osc = s.engine.Create(type);
                    s.engine.Set(osc, kPortFrequency, hz);
                    s.engine.Set(osc, kPortPhase, phase);
                    s.engine.Start(osc);
                    std::ostringstream key;
                    key << "type " << Hex(type) << " phase " << phase << " frequency " << hz;
                    s.Tap(osc, kPortOutput, 0, key.str());
                }
            }
        }
        Checksums sums;
        s.Render(4, "device", sums);
        return sums;
    };
    ForcedPath probe(GetParam());
    if (!probe.ok()) {
        GTEST_SKIP() << "this processor cannot run the path";
    }
    const Checksums expected = render(kVectorReference);
    const Checksums actual = render(GetParam());
    for (const auto &[key, hash] : expected) {
        EXPECT_EQ(actual.at(key), hash) << key;
    }
}

// Many random start phases and frequencies (log-uniform, both signs, phases
// down to 1e-9, frequencies from 1e-3 Hz to 1e6 Hz), on the forced path and on the reference
// path: the sine's direct phase form must agree with the serial chain.
TEST_P(GoldenPaths, RandomPhasesAndFrequenciesMatchTheReferencePath) {
    ForcedPath probe(GetParam());
    if (!probe.ok()) {
        GTEST_SKIP() << "this processor cannot run the path";
    }
    auto render = [](int32_t forced) {
        ForcedPath path(forced);
        Scenario s;
        InstallTestTypes(s.ctx());
        uint32_t seed = 12345;
        auto uniform = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<double>(seed >> 8) / 16777216.0;
        };
        for (int32_t i = 0; i < 2000; i++) {  // with their taps, within the object table
            double hz = std::pow(10.0, -3.0 + 9.0 * uniform()) * (uniform() < 0.5 ? -1.0 : 1.0);
            double phase = std::pow(10.0, -9.0 * uniform()) * (uniform() < 0.5 ? -1.0 : 1.0);
            uint32_t type = i % 3 == 2 ? kTypeSawtoothOscillator : kTypeSineOscillator;
            int32_t osc = s.engine.Create(type);
            s.engine.Set(osc, kPortFrequency, hz);
            s.engine.Set(osc, kPortPhase, phase);
            s.engine.Start(osc);
            std::ostringstream key;
            key.precision(9);
            key << "type " << Hex(type) << " phase " << phase << " frequency " << hz;
            s.Tap(osc, kPortOutput, 0, key.str());
        }
        Checksums sums;
        s.Render(6, "device", sums);
        return sums;
    };
    const Checksums expected = render(kVectorReference);
    const Checksums actual = render(GetParam());
    for (const auto &[key, hash] : expected) {
        EXPECT_EQ(actual.at(key), hash) << key;
    }
}

std::string PathName(const testing::TestParamInfo<int32_t> &info) {
    static const char *const kNames[] = {"Reference", "Baseline", "Avx2", "Avx512"};
    return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(Paths, GoldenPaths,
                         testing::Values(kVectorReference, kVectorBaseline, kVectorAvx2, kVectorAvx512), PathName);

// The reordered layouts change only the run list: each ChannelOut still
// hears its source's current block and the ChannelOuts still add in voice
// order, so every path must render the bits of the signal-order workload,
// whether or not it computes the voices in groups.
TEST_P(GoldenPaths, ReorderedVoicesRenderTheBitsOfTheSignalOrder) {
    ForcedPath path(GetParam());
    if (!path.ok()) {
        GTEST_SKIP() << "this processor cannot run the path";
    }
    const Workload kPairs[][2] = {{kW1s, kW1}, {kW1c, kW1}, {kW3s, kW3}, {kW3c, kW3}};
    for (const auto &pair : kPairs) {
        Checksums sums;
        if (!RenderWorkload(pair[0], sums) || !RenderWorkload(pair[1], sums)) {
            continue;  // a unit type this build lacks
        }
        EXPECT_EQ(sums.at(std::string("workload ") + WorkloadOf(pair[0]).name),
                  sums.at(std::string("workload ") + WorkloadOf(pair[1]).name))
            << WorkloadOf(pair[0]).name << " and " << WorkloadOf(pair[1]).name;
    }
}

// W5 sounds, stays well below clipping, and its envelope starts again after
// 0.5 s: near silence at the end of the release, full level after the next
// attack.
TEST(Workloads, SubtractiveVoicesStayBelowClippingAndRepeatTheirEnvelope) {
    TestEngine engine(1, 0);
    int32_t result = BuildWorkload(engine.ctx(), kW5, WorkloadOf(kW5).voices);
    if (result == SIVO_ERR_NOT_FOUND) {
        GTEST_SKIP() << "this build lacks a unit type of W5";
    }
    ASSERT_EQ(result, 0) << Sivo_ErrorCodeToText(result);
    const std::vector<float> frames = engine.Render(700);  // about 1 s
    float peak = 0.0f;
    for (float f : frames) {
        ASSERT_TRUE(std::isfinite(f));
        peak = std::max(peak, std::fabs(f));
    }
    EXPECT_GT(peak, 0.01f);
    EXPECT_LT(peak, 0.5f);
    auto rms = [&frames](int32_t from, int32_t to) {
        double sum = 0.0;
        for (int32_t i = from; i < to; i++) {
            sum += static_cast<double>(frames[i]) * frames[i];
        }
        return std::sqrt(sum / (to - from));
    };
    constexpr int32_t kRepeat = 22050;  // 0.5 s at 44100 Hz
    const double sustain = rms(kRepeat / 2, kRepeat / 2 + 2000);
    EXPECT_LT(rms(kRepeat - 300, kRepeat), 0.1 * sustain);
    EXPECT_GT(rms(kRepeat + 1500, kRepeat + 3500), 0.5 * sustain);
}

// Records checksums on the reference path; only when asked for.
TEST(GoldenFile, Regenerate) {
    const char *mode = std::getenv("SIVO_GOLDEN_REGENERATE");
    if (mode == nullptr || (std::strcmp(mode, "missing") != 0 && std::strcmp(mode, "all") != 0)) {
        GTEST_SKIP() << "set SIVO_GOLDEN_REGENERATE=missing or =all to record checksums";
    }
    Checksums sums = std::strcmp(mode, "all") == 0 ? Checksums{} : ReadGoldenFile();
    size_t before = sums.size();
    for (const auto &[key, hash] : ReferenceRender()) {
        sums.emplace(key, hash);
    }
    WriteGoldenFile(sums);
    std::printf("%zu checksums in %s, %zu new\n", sums.size(), kGoldenFile.c_str(), sums.size() - before);
}

}  // namespace
