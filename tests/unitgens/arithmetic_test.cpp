// The arithmetic, logic and mixing units, rendered tick by tick and compared
// bit for bit with references computed here from their formulas.
//
// Two test-only unit types make every frame controllable and visible: a
// feeder plays a script of values, one per frame, into a connected input (so
// values may change inside a block and may lie outside the input's clip
// range, as they can when they come through a connection), and a tap records
// every frame of the output it listens to, keeping -0 and NaN as they are.
// Feeders run at priority 2, the units under test at 1 and taps at 0, so all
// three see the same block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <deque>
#include <iterator>
#include <limits>
#include <vector>

#include "support/engine_fixture.h"
#include "units/unit_types.h"

namespace {

// Type IDs handed to Create for the two test-only units. InstallTestTypes links their descriptors
// into the context's type chain, so they are found like any registered type.
constexpr uint32_t kTypeFeeder = 0x7E57A0F1;
constexpr uint32_t kTypeTap = 0x7E57A0F2;
// Room for 32 ticks of 64 frames, or 2048 frames. A tap stops writing once its log is full, so
// frames rendered after that are dropped without any failure.
constexpr int32_t kTapFrames = 64 * 32;

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Unit comes first so that the Unit pointer the engine passes in can be cast straight to this
// record. The port table reaches the output through offsetof.
struct FeederUnit {
    Unit unit;
    OutputPart output;
    const float *script; /* set by the test before the first render */
    // Number of entries in script. Feed asserts it is at least 1, because FeederFunction reads
    // script[position] without checking.
    int32_t length;
    int32_t position;    /* the last frame repeats once the script is played */
};

// Unit comes first for the same cast as FeederUnit. log and count together form an append-only
// record of the frames that arrived.
struct TapUnit {
    Unit unit;
    InputPart input;
    float *log;          /* kTapFrames floats owned by the test */
    // Frames written so far. It never exceeds kTapFrames, and Frames() returns exactly this many
    // values.
    int32_t count;
};

// Called once per block. It writes kFramesPerBlock consecutive script entries into the output, so
// a script can change value on every frame. For example, the script {2, 5} gives 2, 5, 5, 5, …
// because position stops at the last index.
void FeederFunction(SivoContext *, Unit *unit) {
    FeederUnit *f = reinterpret_cast<FeederUnit *>(unit);
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        f->output.values[i] = f->script[f->position];
        // Advancing only while another entry exists pins position at length - 1. Without this
        // test, the next call would read past the script.
        if (f->position + 1 < f->length) {
            f->position++;
        }
    }
}

// Appends the connected input's values for this block to the log, frame by frame. Because the
// values are copied as floats, -0 and NaN keep their bits.
void TapFunction(SivoContext *, Unit *unit) {
    TapUnit *t = reinterpret_cast<TapUnit *>(unit);
    const float *input = InputValues(t->input);
    // The count check is part of the loop condition, so a full log simply stops growing and is
    // never overrun.
    for (int32_t i = 0; i < kFramesPerBlock && t->count < kTapFrames; i++) {
        t->log[t->count++] = input[i];
    }
}

// Both test ports are raw signals. The offsets tell the engine where each record keeps its
// OutputPart or InputPart.
const PortInfo kFeederPorts[] = {
    PortRow(kPortOutput, kKindOutput, SIVO_SIGNAL_RAW, offsetof(FeederUnit, output)),
};
const PortInfo kTapPorts[] = {
    PortRow(kPortInput, kKindInput, SIVO_SIGNAL_RAW, offsetof(TapUnit, input)),
};

// Links the two test types in front of the context's registered types.
void InstallTestTypes(SivoContext *ctx) {
    // The list is static and is a deque because ctx->unitTypes keeps pointing into it after this
    // call returns. Deque push_back leaves existing elements in place, so descriptors installed by
    // earlier Patches stay valid. Entries are never removed; each Patch adds two more.
    static std::deque<UnitInfo> descriptors;
    // The first field links to the next descriptor. The feeder descriptor therefore points at
    // whatever chain the context already had.
    descriptors.push_back(
        UnitInfo{ctx->unitTypes, kTypeFeeder, sizeof(FeederUnit), 1, kFeederPorts, nullptr, nullptr, FeederFunction, nullptr, 0, kSharesNothing, 0});
    UnitInfo *feeder = &descriptors.back();
    descriptors.push_back(
        UnitInfo{feeder, kTypeTap, sizeof(TapUnit), 1, kTapPorts, nullptr, nullptr, TapFunction, nullptr, 0, kSharesNothing, 0});
    // The context's type list now starts at the tap descriptor.
    ctx->unitTypes = &descriptors.back();
}

// Keeps the low 12 bits of the token as the slot number and casts the thing in that slot to
// Record. The caller must pass a token whose unit really has that record type.
template <typename Record>
Record *RecordOf(SivoContext *ctx, int32_t token) {
    return reinterpret_cast<Record *>(SivoF_ThingInSlot(ctx, token & 0xFFF));
}

// A device-less engine with feeders and taps around the units under test.
class Patch {
public:
    // The test types must be installed before Feed or Tap create feeders and taps in this engine.
    Patch() { InstallTestTypes(engine_.ctx()); }

    SivoContext *ctx() { return engine_.ctx(); }
    TestEngine &engine() { return engine_; }

    // Creates a unit of the type at priority 1 and queues its start.
    int32_t Run(uint32_t typeID) {
        int32_t unit = engine_.Create(typeID);
        engine_.Start(unit);
        return unit;
    }

    // Plays `script`, one value per frame, into one part of an input.
    void Feed(int32_t unit, uint32_t portID, std::vector<float> script, int32_t part = 0) {
        // ASSERT_FALSE returns from Feed on failure. An empty script never reaches FeederFunction,
        // which would otherwise index script[0].
        ASSERT_FALSE(script.empty());
        // The vector is moved into a deque, so its buffer keeps its address when later scripts are
        // added. The feeder record holds a raw pointer to that buffer.
        scripts_.push_back(std::move(script));
        int32_t feeder = engine_.Create(kTypeFeeder);
        FeederUnit *record = RecordOf<FeederUnit>(ctx(), feeder);
        record->script = scripts_.back().data();
        record->length = static_cast<int32_t>(scripts_.back().size());
        // The feeder gets priority 2 so it fills its output before the unit under test reads it in
        // the same block. The call is expected to return 0.
        EXPECT_EQ(Sivo_SetPriority(ctx(), feeder, 2), 0);
        // Connects feeder output part 0 to the chosen part of the unit's input. The arguments run
        // source unit, source port, destination unit, destination port, source part, destination
        // part.
        engine_.Connect(feeder, kPortOutput, unit, portID, 0, part);
        engine_.Start(feeder);
    }

    // Records every frame of one part of an output; read it with Frames().
    int32_t Tap(int32_t unit, uint32_t portID, int32_t part = 0) {
        // A zero-filled log of kTapFrames floats, held in a deque for the same pointer stability
        // as scripts_.
        logs_.emplace_back(kTapFrames, 0.0f);
        int32_t tap = engine_.Create(kTypeTap);
        RecordOf<TapUnit>(ctx(), tap)->log = logs_.back().data();
        // Priority 0 makes the tap read the unit's output only after the unit has written it in
        // the same block.
        EXPECT_EQ(Sivo_SetPriority(ctx(), tap, 0), 0);
        // Here the chosen output part is the source, and it goes to the tap's only input part, 0.
        engine_.Connect(unit, portID, tap, kPortInput, part, 0);
        engine_.Start(tap);
        return tap;
    }

    // Copies only the recorded frames. A tap rendered for one tick yields 64 values, even though
    // its log holds 2048.
    std::vector<float> Frames(int32_t tap) {
        const TapUnit *record = RecordOf<TapUnit>(ctx(), tap);
        return std::vector<float>(record->log, record->log + record->count);
    }

    void Render(int32_t ticks) { engine_.Render(ticks); }

    // Renders enough whole ticks to cover `frames`.
    void RenderFrames(size_t frames) { Render(static_cast<int32_t>((frames + 63) / 64)); }

    // Stopping a unit is expected to return 0. The stopped unit's output is still read by its
    // taps, which lets the tests check what a stopped unit leaves behind.
    void Stop(int32_t unit) { EXPECT_EQ(Sivo_StopUnit(ctx(), unit), 0); }
    void Start(int32_t unit) { engine_.Start(unit); }

private:
    // The engine goes first, while the scripts and logs its units point at still exist.
    std::deque<std::vector<float>> scripts_;
    std::deque<std::vector<float>> logs_;
    // Declared last, so it is destroyed first, before the scripts and logs its feeders and taps
    // point into.
    TestEngine engine_{1};
};

// Bit-exact comparison, except that any NaN matches any NaN.
void ExpectFrames(const std::vector<float> &actual, const std::vector<float> &expected, size_t first = 0) {
    // On a short result this returns at once, so the indexing below never goes out of range. first
    // lets a later tick be checked on its own, for example from frame 64.
    ASSERT_GE(actual.size(), first + expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        float got = actual[first + i];
        // NaN is matched only by checking that the result is NaN, because NaN has many bit
        // patterns. Only the expected value decides this branch, so an unexpected NaN fails the
        // bit comparison below.
        if (std::isnan(expected[i])) {
            EXPECT_TRUE(std::isnan(got)) << "frame " << first + i << ": " << got << " vs NaN";
        } else {
            // Comparing bits instead of values makes -0 and +0 differ. A plain float comparison
            // would treat them as equal and hide a wrong sign.
            EXPECT_EQ(FloatBits(got), FloatBits(expected[i]))
                << "frame " << first + i << ": " << got << " vs " << expected[i];
        }
    }
}

float Clamp2Reference(float v) {
    return v < 0.0f ? 0.0f : (v > 2.0f ? 2.0f : v);
}

// ---- Descriptors ----

struct PortCase {
    const char *what;
    uint32_t typeID;
    uint32_t portID;
    // The part count Sivo_GetNumParts must report for the port.
    int32_t parts;
    int32_t signalType; /* of an input; -1 for an output */
};

// Expected shapes, one row per port. MultiplyAddUnsigned's operands A and B are signed and only C
// is unsigned. CrossFade's input has 2 parts, and FourWayFade has 4 input parts and 2 fade parts.
// Pan, PanControl and TwoInDualOut have 2-part outputs.
const PortCase kPortCases[] = {
    {"Add operandA", kTypeAdd, kPortOperandA, 1, SIVO_SIGNAL_RAW},
    {"Add output", kTypeAdd, kPortOutput, 1, -1},
    {"AddUnsigned operandA", kTypeAddUnsigned, kPortOperandA, 1, SIVO_SIGNAL_UNSIGNED},
    {"AddUnsigned operandB", kTypeAddUnsigned, kPortOperandB, 1, SIVO_SIGNAL_UNSIGNED},
    {"Subtract operandB", kTypeSubtract, kPortOperandB, 1, SIVO_SIGNAL_RAW},
    {"Multiply operandB", kTypeMultiply, kPortOperandB, 1, SIVO_SIGNAL_RAW},
    {"MultiplyUnsigned operandA", kTypeMultiplyUnsigned, kPortOperandA, 1, SIVO_SIGNAL_UNSIGNED},
    {"MultiplyUnsigned operandB", kTypeMultiplyUnsigned, kPortOperandB, 1, SIVO_SIGNAL_UNSIGNED},
    {"MultiplyAdd operandC", kTypeMultiplyAdd, kPortOperandC, 1, SIVO_SIGNAL_RAW},
    {"MultiplyAddUnsigned operandA", kTypeMultiplyAddUnsigned, kPortOperandA, 1, SIVO_SIGNAL_SIGNED},
    {"MultiplyAddUnsigned operandB", kTypeMultiplyAddUnsigned, kPortOperandB, 1, SIVO_SIGNAL_SIGNED},
    {"MultiplyAddUnsigned operandC", kTypeMultiplyAddUnsigned, kPortOperandC, 1, SIVO_SIGNAL_UNSIGNED},
    {"Divide operandB", kTypeDivide, kPortOperandB, 1, SIVO_SIGNAL_RAW},
    {"Maximum operandA", kTypeMaximum, kPortOperandA, 1, SIVO_SIGNAL_RAW},
    {"Minimum operandB", kTypeMinimum, kPortOperandB, 1, SIVO_SIGNAL_RAW},
    {"Compare operandA", kTypeCompare, kPortOperandA, 1, SIVO_SIGNAL_RAW},
    {"Select select", kTypeSelect, kPortSelect, 1, SIVO_SIGNAL_SIGNED},
    {"Select operandB", kTypeSelect, kPortOperandB, 1, SIVO_SIGNAL_RAW},
    {"Latch input", kTypeLatch, kPortInput, 1, SIVO_SIGNAL_RAW},
    {"Latch gate", kTypeLatch, kPortGate, 1, SIVO_SIGNAL_SIGNED},
    {"Schmidt setLevel", kTypeSchmidt, kPortSetLevel, 1, SIVO_SIGNAL_RAW},
    {"Schmidt resetLevel", kTypeSchmidt, kPortResetLevel, 1, SIVO_SIGNAL_RAW},
    {"Schmidt trigger", kTypeSchmidt, kPortTrigger, 1, -1},
    {"Schmidt output", kTypeSchmidt, kPortOutput, 1, -1},
    {"Integrate lowerLimit", kTypeIntegrate, kPortLowerLimit, 1, SIVO_SIGNAL_RAW},
    {"Integrate upperLimit", kTypeIntegrate, kPortUpperLimit, 1, SIVO_SIGNAL_RAW},
    {"CrossFade input", kTypeCrossFade, kPortInput, 2, SIVO_SIGNAL_RAW},
    {"CrossFade fade", kTypeCrossFade, kPortFade, 1, SIVO_SIGNAL_SIGNED},
    {"FourWayFade input", kTypeFourWayFade, kPortInput, 4, SIVO_SIGNAL_RAW},
    {"FourWayFade fade", kTypeFourWayFade, kPortFade, 2, SIVO_SIGNAL_SIGNED},
    {"Pan pan", kTypePan, kPortPan, 1, SIVO_SIGNAL_SIGNED},
    {"Pan output", kTypePan, kPortOutput, 2, -1},
    {"PanControl pan", kTypePanControl, kPortPan, 1, SIVO_SIGNAL_SIGNED},
    {"PanControl output", kTypePanControl, kPortOutput, 2, -1},
    {"TwoInDualOut operandB", kTypeTwoInDualOut, kPortOperandB, 1, SIVO_SIGNAL_RAW},
    {"TwoInDualOut output", kTypeTwoInDualOut, kPortOutput, 2, -1},
    {"DualInTwoOut input", kTypeDualInTwoOut, kPortInput, 2, SIVO_SIGNAL_RAW},
    {"DualInTwoOut outputA", kTypeDualInTwoOut, kPortOutputA, 1, -1},
    {"DualInTwoOut outputB", kTypeDualInTwoOut, kPortOutputB, 1, -1},
};

// Each row creates a fresh unit, checks part 0's signal type and deletes the unit again, so units
// do not pile up in the one engine.
TEST(ArithmeticUnits, PortsHaveTheirPartsAndSignalTypes) {
    TestEngine engine(1);
    for (const PortCase &c : kPortCases) {
        SCOPED_TRACE(c.what);
        int32_t unit = engine.Create(c.typeID);
        EXPECT_EQ(Sivo_GetNumParts(engine.ctx(), unit, c.portID), c.parts);
        int32_t type = Sivo_GetPortSignalType(engine.ctx(), unit, c.portID, 0);
        // Asking an output for its signal type must fail with SIVO_ERR_INVALID_PORT_TYPE. The -1
        // in the table marks those rows.
        EXPECT_EQ(type, c.signalType < 0 ? SIVO_ERR_INVALID_PORT_TYPE : c.signalType);
        EXPECT_EQ(Sivo_Delete(engine.ctx(), unit), 0);
    }
}

// A port ID that exists on other unit types is still not found on a type that lacks it. Add has no
// operand C, DualInTwoOut has only outputA and outputB, and PanControl has no input.
TEST(ArithmeticUnits, PortsOfOtherUnitsAreNotFound) {
    TestEngine engine(1);
    EXPECT_EQ(Sivo_GetNumParts(engine.ctx(), engine.Create(kTypeAdd), kPortOperandC), SIVO_ERR_NOT_FOUND);
    EXPECT_EQ(Sivo_GetNumParts(engine.ctx(), engine.Create(kTypeDualInTwoOut), kPortOutput), SIVO_ERR_NOT_FOUND);
    EXPECT_EQ(Sivo_GetNumParts(engine.ctx(), engine.Create(kTypePanControl), kPortInput), SIVO_ERR_NOT_FOUND);
}

// The Integrate tests that never set the limits rely on these creation values of -1 and 1, and on
// an input of 0.
TEST(Integrate, GetsItsLimitsAtCreation) {
    TestEngine engine(1);
    int32_t unit = engine.Create(kTypeIntegrate);
    EXPECT_EQ(engine.Get(unit, kPortInput), 0.0);
    EXPECT_EQ(engine.Get(unit, kPortLowerLimit), -1.0);
    EXPECT_EQ(engine.Get(unit, kPortUpperLimit), 1.0);
}

// ---- Two and three operands ----

struct Operands {
    float a;
    float b;
    // Read only by the three-operand types. The two-operand tests ignore it.
    float c;
};

// Ties (signed zeros included), zero divisors, 0/0, values beyond the
// unsigned range, overflow, NaN and infinities.
const Operands kOperandCases[] = {
    {0.25f, 0.5f, 0.125f},    {-0.75f, 0.5f, 1.0f},     {3.0f, -2.5f, 0.5f},     {1.5f, 1.5f, 0.0f},
    {-1.0f, -1.0f, -1.0f},    {0.0f, -0.0f, 0.0f},      {-0.0f, 0.0f, -0.0f},    {0.0f, 0.0f, -0.0f},
    {-0.0f, -0.0f, 0.0f},     {1.0f, 0.0f, 0.5f},       {1.0f, -0.0f, 1.5f},     {-2.0f, 0.0f, 2.5f},
    {-2.0f, -0.0f, -0.5f},    {0.3f, 0.0f, 0.0f},       {-0.5f, 0.2f, 0.1f},     {2.5f, 1.0f, -3.0f},
    {-3.0f, -4.0f, 0.25f},    {0.1f, 0.3f, 0.7f},       {1e30f, 1e30f, 1.0f},    {-1e30f, 1e30f, 0.0f},
    {1e-30f, 1e-30f, 0.0f},   {5e-8f, 3.0f, 1.999f},    {1.0f, 1e-7f, 2.0f},     {kInf, 1.0f, 0.0f},
    {1.0f, kInf, 1.0f},       {-kInf, kInf, 0.0f},      {kInf, kInf, -kInf},     {kNaN, 1.0f, 0.0f},
    {1.0f, kNaN, 0.0f},       {0.5f, 0.5f, kNaN},       {1.25f, 1.25f, 0.75f},   {-1.0f, 2.0f, 1.0f},
};

using TwoOperandFormula = float (*)(float a, float b);

struct TwoOperandType {
    const char *what;
    uint32_t typeID;
    // The reference runs on the same float operands as the unit, so each result must match the
    // unit's bit for bit.
    TwoOperandFormula formula;
};

// Divide replaces a divisor of either zero with 1e-7 and keeps its own sign rule. Maximum picks b
// whenever b - a is not negative, so ties and ±0 give b, and a NaN on either side gives a. Minimum
// picks b unless a < b, so a NaN gives b. Compare gives 0 for NaN. The lambdas capture nothing, so
// they convert to plain function pointers.
const TwoOperandType kTwoOperandTypes[] = {
    {"Add", kTypeAdd, [](float a, float b) { return a + b; }},
    {"AddUnsigned", kTypeAddUnsigned, [](float a, float b) { return Clamp2Reference(a + b); }},
    {"Subtract", kTypeSubtract, [](float a, float b) { return a - b; }},
    {"Multiply", kTypeMultiply, [](float a, float b) { return a * b; }},
    {"MultiplyUnsigned", kTypeMultiplyUnsigned, [](float a, float b) { return Clamp2Reference(a * b); }},
    {"Divide", kTypeDivide, [](float a, float b) { return b == 0.0f ? a / 1.0e-7f : a / b; }},
    {"Maximum", kTypeMaximum, [](float a, float b) { return b - a >= 0.0f ? b : a; }},
    {"Minimum", kTypeMinimum, [](float a, float b) { return a < b ? a : b; }},
    {"Compare", kTypeCompare, [](float a, float b) { return a > b ? 1.0f : 0.0f; }},
};

// Each operand case becomes one frame of the scripts. All 32 cases therefore pass through one
// tick, with values changing inside every block.
TEST(ArithmeticUnits, TwoOperandUnitsFollowTheirFormulas) {
    for (const TwoOperandType &type : kTwoOperandTypes) {
        SCOPED_TRACE(type.what);
        std::vector<float> a;
        std::vector<float> b;
        std::vector<float> expected;
        for (const Operands &c : kOperandCases) {
            a.push_back(c.a);
            b.push_back(c.b);
            expected.push_back(type.formula(c.a, c.b));
        }
        // A fresh Patch per type keeps the feeders, taps and logs of one type apart from the next.
        Patch patch;
        int32_t unit = patch.Run(type.typeID);
        patch.Feed(unit, kPortOperandA, a);
        patch.Feed(unit, kPortOperandB, b);
        int32_t tap = patch.Tap(unit, kPortOutput);
        patch.RenderFrames(expected.size());
        ExpectFrames(patch.Frames(tap), expected);
    }
}

using ThreeOperandFormula = float (*)(float a, float b, float c);

struct ThreeOperandType {
    const char *what;
    uint32_t typeID;
    ThreeOperandFormula formula;
};

// The clamped variant clamps only the final a * b + c. For example, 3 * -2.5 + 0.5 = -7 gives 0,
// and 1e30 * 1e30 overflows to infinity and gives 2.
const ThreeOperandType kThreeOperandTypes[] = {
    {"MultiplyAdd", kTypeMultiplyAdd, [](float a, float b, float c) { return a * b + c; }},
    {"MultiplyAddUnsigned", kTypeMultiplyAddUnsigned,
     [](float a, float b, float c) { return Clamp2Reference(a * b + c); }},
};

// Same layout as the two-operand test, with a third script on operand C.
TEST(ArithmeticUnits, MultiplyAddUnitsFollowTheirFormulas) {
    for (const ThreeOperandType &type : kThreeOperandTypes) {
        SCOPED_TRACE(type.what);
        std::vector<float> a;
        std::vector<float> b;
        std::vector<float> c;
        std::vector<float> expected;
        for (const Operands &o : kOperandCases) {
            a.push_back(o.a);
            b.push_back(o.b);
            c.push_back(o.c);
            expected.push_back(type.formula(o.a, o.b, o.c));
        }
        Patch patch;
        int32_t unit = patch.Run(type.typeID);
        patch.Feed(unit, kPortOperandA, a);
        patch.Feed(unit, kPortOperandB, b);
        patch.Feed(unit, kPortOperandC, c);
        int32_t tap = patch.Tap(unit, kPortOutput);
        patch.RenderFrames(expected.size());
        ExpectFrames(patch.Frames(tap), expected);
    }
}

// Literal results, independent of the formulas above.
struct LiteralCase {
    const char *what;
    uint32_t typeID;
    float a;
    float b;
    float expected;
};

// Divide ignores the sign of a zero divisor: 1/+0 and 1/-0 both give 1e7. 0/0 gives 0, not NaN. A
// tiny non-zero divisor is used as it is, so 3 / 2^-30 = 3·2^30. The Maximum and Minimum rows pin
// the order rules: ties give B, and NaN is kept only where the comparison falls to it.
const LiteralCase kLiteralCases[] = {
    {"AddUnsigned saturates at 2", kTypeAddUnsigned, 1.5f, 1.5f, 2.0f},
    {"AddUnsigned stops at 0", kTypeAddUnsigned, -0.5f, 0.2f, 0.0f},
    {"MultiplyUnsigned saturates at 2", kTypeMultiplyUnsigned, 3.0f, 1.0f, 2.0f},
    {"MultiplyUnsigned stops at 0", kTypeMultiplyUnsigned, -1.0f, 0.5f, 0.0f},
    {"Divide by +0", kTypeDivide, 1.0f, 0.0f, 10000000.0f},
    {"Divide by -0", kTypeDivide, 1.0f, -0.0f, 10000000.0f},
    {"Divide negative by 0", kTypeDivide, -2.0f, 0.0f, -20000000.0f},
    {"Divide 0 by 0", kTypeDivide, 0.0f, 0.0f, 0.0f},
    {"Divide -0 by 0", kTypeDivide, -0.0f, 0.0f, -0.0f},
    {"Divide by a tiny non-zero", kTypeDivide, 3.0f, 0x1p-30f, 0x3p30f},
    {"Maximum tie +0 -0 gives B", kTypeMaximum, 0.0f, -0.0f, -0.0f},
    {"Maximum tie -0 +0 gives B", kTypeMaximum, -0.0f, 0.0f, 0.0f},
    {"Maximum of NaN and 1 is NaN", kTypeMaximum, kNaN, 1.0f, kNaN},
    {"Maximum of 1 and NaN is 1", kTypeMaximum, 1.0f, kNaN, 1.0f},
    {"Minimum tie +0 -0 gives B", kTypeMinimum, 0.0f, -0.0f, -0.0f},
    {"Minimum tie -0 +0 gives B", kTypeMinimum, -0.0f, 0.0f, 0.0f},
    {"Minimum of NaN and 1 is 1", kTypeMinimum, kNaN, 1.0f, 1.0f},
    {"Minimum of 1 and NaN is NaN", kTypeMinimum, 1.0f, kNaN, kNaN},
    {"Compare equal is 0", kTypeCompare, 0.5f, 0.5f, 0.0f},
    {"Compare greater is 1", kTypeCompare, 0.5f, 0.25f, 1.0f},
    {"Compare NaN is 0", kTypeCompare, kNaN, 0.0f, 0.0f},
};

// A one-value script repeats on every frame, so the whole 64-frame tick must equal the literal.
TEST(ArithmeticUnits, LiteralResults) {
    for (const LiteralCase &c : kLiteralCases) {
        SCOPED_TRACE(c.what);
        Patch patch;
        int32_t unit = patch.Run(c.typeID);
        // The braced list builds a one-element script.
        patch.Feed(unit, kPortOperandA, {c.a});
        patch.Feed(unit, kPortOperandB, {c.b});
        int32_t tap = patch.Tap(unit, kPortOutput);
        patch.Render(1);
        ExpectFrames(patch.Frames(tap), std::vector<float>(64, c.expected));
    }
}

// Values beyond an unsigned input's clip come from real units upstream.
TEST(ArithmeticUnits, UnsignedUnitsClampWhatOtherUnitsSend) {
    Patch patch;
    // Operand A is not set here, so the comment's 0 is its creation value.
    int32_t below = patch.Run(kTypeSubtract);  // 0 - 0.5 = -0.5
    patch.engine().Set(below, kPortOperandB, 0.5);
    int32_t above = patch.Run(kTypeMultiply);  // 3 * 1.5 = 4.5
    patch.engine().Set(above, kPortOperandA, 3.0);
    patch.engine().Set(above, kPortOperandB, 1.5);
    for (int32_t unit : {below, above}) {
        // The upstream units run at priority 2, so their output is ready when the unsigned units
        // at priority 1 read it in the same block.
        EXPECT_EQ(Sivo_SetPriority(patch.ctx(), unit, 2), 0);
    }
    // -0.5 + 0.2 = -0.3, which clamps to 0.
    int32_t add = patch.Run(kTypeAddUnsigned);
    patch.engine().Connect(below, kPortOutput, add, kPortOperandA);
    patch.engine().Set(add, kPortOperandB, 0.2);
    // 4.5 * 1 = 4.5, which clamps to 2.
    int32_t multiply = patch.Run(kTypeMultiplyUnsigned);
    patch.engine().Connect(above, kPortOutput, multiply, kPortOperandA);
    patch.engine().Set(multiply, kPortOperandB, 1.0);
    // Operand C keeps its creation value. The expected 2 shows that a product of 4.5 still
    // saturates there.
    int32_t multiplyAdd = patch.Run(kTypeMultiplyAddUnsigned);
    patch.engine().Connect(above, kPortOutput, multiplyAdd, kPortOperandA);
    patch.engine().Set(multiplyAdd, kPortOperandB, 1.0);
    int32_t tapAdd = patch.Tap(add, kPortOutput);
    int32_t tapMultiply = patch.Tap(multiply, kPortOutput);
    int32_t tapMultiplyAdd = patch.Tap(multiplyAdd, kPortOutput);
    patch.Render(1);
    ExpectFrames(patch.Frames(tapAdd), std::vector<float>(64, 0.0f));
    ExpectFrames(patch.Frames(tapMultiply), std::vector<float>(64, 2.0f));
    ExpectFrames(patch.Frames(tapMultiplyAdd), std::vector<float>(64, 2.0f));
}

// Only a selector strictly above 0 picks B. Zero, -0, a tiny negative, NaN and -inf all pick A,
// while 1e-30 picks B. A rises as i + 0.25 and B falls as -i - 0.5, so every output frame shows
// which side was taken.
TEST(ArithmeticUnits, SelectTakesBOnlyForAPositiveSelector) {
    const float selectors[] = {1.0f, 0.0f, -0.0f, -1.0f, 0.5f, 1e-30f, -1e-30f, kNaN, 3.0f, -kInf};
    std::vector<float> a;
    std::vector<float> b;
    std::vector<float> select;
    std::vector<float> expected;
    for (size_t i = 0; i < std::size(selectors); i++) {
        a.push_back(static_cast<float>(i) + 0.25f);
        b.push_back(-static_cast<float>(i) - 0.5f);
        select.push_back(selectors[i]);
        // The 10 selectors fill frames 0 to 9. The rest of the tick repeats the last script
        // entries and is not checked.
        expected.push_back(selectors[i] > 0.0f ? b.back() : a.back());
    }
    Patch patch;
    int32_t unit = patch.Run(kTypeSelect);
    patch.Feed(unit, kPortOperandA, a);
    patch.Feed(unit, kPortOperandB, b);
    patch.Feed(unit, kPortSelect, select);
    int32_t tap = patch.Tap(unit, kPortOutput);
    patch.Render(1);
    std::vector<float> frames = patch.Frames(tap);
    ExpectFrames(frames, expected);
    // Frame 1 carries selector 0, and frame 0 carries selector 1.
    EXPECT_EQ(frames[1], a[1]) << "a selector of exactly 0 gives A";
    EXPECT_EQ(frames[0], b[0]);
}

// ---- Latch ----

// An input that changes every frame: 10, 11, 12, ...
std::vector<float> Ramp(size_t frames, float start = 10.0f) {
    // With start 10, frame i holds 10 + i. The values stay exact integers for the lengths used
    // here.
    std::vector<float> ramp;
    for (size_t i = 0; i < frames; i++) {
        ramp.push_back(start + static_cast<float>(i));
    }
    return ramp;
}

TEST(Latch, HoldsTheInputOfTheLastPositiveGate) {
    // Positive only in frame 3, then held through 0, -0 and negative gates
    // across block boundaries, then again in frames 20 and 21.
    std::vector<float> gate = {0.0f, -0.0f, -1.0f, 0.5f, 0.0f, -0.0f, -0.25f, 0.0f};
    // The rest of the tick has a zero gate.
    gate.resize(64, 0.0f);
    // A negative gate inside the held stretch does not release the held value.
    gate[12] = -1.0f;
    gate[20] = 1.0f;
    // Even the smallest positive gate value counts as open.
    gate[21] = 1e-30f;
    std::vector<float> input = Ramp(64);
    std::vector<float> expected(64);
    // Worked example: frame 10 expects input[3] = 13, and frame 30 expects input[21] = 31. Before
    // the first positive gate the output is 0.
    for (size_t i = 0; i < 64; i++) {
        if (i < 3) {
            expected[i] = 0.0f;
        } else if (i < 20) {
            expected[i] = input[3];
        } else {
            expected[i] = i == 20 ? input[20] : input[21];
        }
    }
    Patch patch;
    int32_t latch = patch.Run(kTypeLatch);
    patch.Feed(latch, kPortInput, input);
    patch.Feed(latch, kPortGate, gate);
    int32_t tap = patch.Tap(latch, kPortOutput);
    patch.Render(1);
    ExpectFrames(patch.Frames(tap), expected);
}

TEST(Latch, FollowsWhileTheGateIsPositiveAndKeepsItsValueOverARestart) {
    // Gate 1 for the first tick, then 0 for the next two.
    std::vector<float> gate(64, 1.0f);
    gate.resize(64 * 3, 0.0f);
    // With start -20, the value held from frame 63 is 43.
    std::vector<float> input = Ramp(64 * 3, -20.0f);
    Patch patch;
    int32_t latch = patch.Run(kTypeLatch);
    patch.Feed(latch, kPortInput, input);
    patch.Feed(latch, kPortGate, gate);
    int32_t tap = patch.Tap(latch, kPortOutput);
    patch.Render(1);
    // While stopped, the feeders keep playing, but the latch does not run. Its output keeps its
    // last value, and the tap still records that value.
    patch.Stop(latch);
    patch.Render(1);
    patch.Start(latch);
    patch.Render(1);
    std::vector<float> frames = patch.Frames(tap);
    ExpectFrames(frames, std::vector<float>(input.begin(), input.begin() + 64));
    // From frame 64, covering both the stopped tick and the tick after the restart, the output is
    // 43 throughout. Starting the unit again does not clear the held value, and the closed gate
    // does not follow the input.
    ExpectFrames(frames, std::vector<float>(128, input[63]), 64);
}

// ---- Schmidt ----

// The comparator state machine, from the last output of the previous block.
struct SchmidtReference {
    // The comparator starts off. Frames carry the state forward across block boundaries.
    bool on = false;
    // Exactly one of the two level checks runs per frame, so the state changes at most once per
    // frame. trigger is 1 only on the frame that turns it on. Equality with reset turns it off,
    // while equality with set does not turn it on. NaN matches neither check and leaves the state
    // alone.
    void Step(float x, float set, float reset, float &trigger, float &output) {
        trigger = 0.0f;
        if (on) {
            if (x <= reset) {
                on = false;
            }
        } else if (x > set) {
            on = true;
            trigger = 1.0f;
        }
        output = on ? 1.0f : 0.0f;
    }
};

TEST(Schmidt, SwitchesWithHysteresisAcrossBlocks) {
    // Levels +0.5 and -0.5: on through 0.6 in frame 5, still on across the
    // block boundary and at 0, off at exactly -0.5, not on again at exactly
    // 0.5, on again above it.
    std::vector<float> input = {0.0f, 0.2f, 0.4f, 0.5f, 0.5f, 0.6f, 0.7f, 0.6f,   // block 0
                                0.3f, 0.0f, -0.2f, -0.4f, 0.0f, 0.0f, 0.0f, 0.0f,  // block 1
                                -0.5f, 0.0f, 0.5f, 0.45f, 0.51f, 0.9f, 0.9f, -0.6f,
                                -1.0f, 0.8f, -0.49f, -0.5f, 2.0f, 0.0f, 0.0f, 0.0f};
    // Zeros for the rest of the tick, where the comparator stays on because 0 is above the reset
    // level.
    input.resize(64, 0.0f);
    Patch patch;
    int32_t schmidt = patch.Run(kTypeSchmidt);
    // 0.5 and -0.5 are exact in float, so the reference below can use 0.5f and -0.5f.
    patch.engine().Set(schmidt, kPortSetLevel, 0.5);
    patch.engine().Set(schmidt, kPortResetLevel, -0.5);
    patch.Feed(schmidt, kPortInput, input);
    int32_t trigger = patch.Tap(schmidt, kPortTrigger);
    int32_t output = patch.Tap(schmidt, kPortOutput);
    patch.Render(1);

    SchmidtReference reference;
    std::vector<float> triggers(64);
    std::vector<float> outputs(64);
    for (size_t i = 0; i < 64; i++) {
        reference.Step(input[i], 0.5f, -0.5f, triggers[i], outputs[i]);
    }
    ExpectFrames(patch.Frames(trigger), triggers);
    ExpectFrames(patch.Frames(output), outputs);

    std::vector<size_t> risingFrames;
    for (size_t i = 0; i < 64; i++) {
        if (patch.Frames(trigger)[i] == 1.0f) {
            risingFrames.push_back(i);
        }
    }
    // Trace: 0.6 turns it on at frame 5, and -0.5 turns it off at frame 16. 0.5 at frame 18 is not
    // enough, so 0.51 turns it on at frame 20. -0.6 turns it off at frame 23, and 0.8 turns it on
    // at frame 25. -0.5 turns it off at frame 27, and 2.0 turns it on at frame 28.
    EXPECT_EQ(risingFrames, (std::vector<size_t>{5, 20, 25, 28}));
    EXPECT_EQ(patch.Frames(output)[8], 1.0f) << "the on state carries into the next block";
    EXPECT_EQ(patch.Frames(output)[16], 0.0f) << "an input equal to the reset level turns it off";
}

TEST(Schmidt, AppliesOneTransitionPerFrame) {
    // With the set level below the reset level an input between them turns
    // the comparator on and off in alternate frames, never both in one.
    Patch patch;
    int32_t schmidt = patch.Run(kTypeSchmidt);
    patch.engine().Set(schmidt, kPortSetLevel, -1.0);
    patch.engine().Set(schmidt, kPortResetLevel, 1.0);
    // The single value 0 repeats on every frame. It lies above the set level and at or below the
    // reset level, so each check succeeds on alternate frames.
    patch.Feed(schmidt, kPortInput, {0.0f});
    int32_t trigger = patch.Tap(schmidt, kPortTrigger);
    int32_t output = patch.Tap(schmidt, kPortOutput);
    patch.Render(1);
    std::vector<float> triggers(64);
    std::vector<float> outputs(64);
    for (size_t i = 0; i < 64; i++) {
        // Frame 0 turns on, frame 1 turns off, and so on. Each on frame is a rising edge, so the
        // triggers equal the outputs.
        outputs[i] = i % 2 == 0 ? 1.0f : 0.0f;
        triggers[i] = outputs[i];
    }
    ExpectFrames(patch.Frames(trigger), triggers);
    ExpectFrames(patch.Frames(output), outputs);
}

TEST(Schmidt, EveryStartTurnsItOff) {
    Patch patch;
    int32_t schmidt = patch.Run(kTypeSchmidt);
    patch.engine().Set(schmidt, kPortSetLevel, 0.5);
    patch.engine().Set(schmidt, kPortResetLevel, -0.5);
    // The constant input 1 lies above the set level.
    patch.Feed(schmidt, kPortInput, {1.0f});
    int32_t trigger = patch.Tap(schmidt, kPortTrigger);
    int32_t output = patch.Tap(schmidt, kPortOutput);
    patch.Render(1);  // on, one trigger
    patch.Stop(schmidt);
    patch.Render(1);  // stopped: the outputs hold their last values
    patch.Start(schmidt);
    patch.Render(1);  // restarted off, so the same input triggers again
    patch.Start(schmidt);
    patch.Render(1);  // a start of a running unit changes nothing

    // Over 256 frames, only frames 0 and 128 trigger. The stopped tick repeats the last trigger
    // value of 0, and the redundant start at frame 192 does not reset the state.
    std::vector<float> expectedTrigger(256, 0.0f);
    expectedTrigger[0] = 1.0f;
    expectedTrigger[128] = 1.0f;
    ExpectFrames(patch.Frames(trigger), expectedTrigger);
    // The output is 1 throughout. The frame-128 restart turns the comparator off, and the same
    // frame turns it on again.
    ExpectFrames(patch.Frames(output), std::vector<float>(256, 1.0f));
}

// ---- Integrate ----

// The clamped sum, with the limits of frame 0 of each block.
std::vector<float> IntegrateReference(const std::vector<float> &input, const std::vector<float> &lower,
                                      const std::vector<float> &upper) {
    // The sum starts at 0. The limits are taken only every 8 frames, which is the block length
    // this reference assumes. The upper limit is tested before the lower, so with lo > hi a sum
    // above hi becomes hi and any other sum becomes lo.
    std::vector<float> output(input.size());
    float integral = 0.0f;
    float lo = 0.0f;
    float hi = 0.0f;
    for (size_t i = 0; i < input.size(); i++) {
        if (i % 8 == 0) {
            lo = lower[i];
            hi = upper[i];
        }
        integral += input[i];
        if (integral > hi) {
            integral = hi;
        } else if (integral < lo) {
            integral = lo;
        }
        output[i] = integral;
    }
    return output;
}

// 0.1 is summed frame by frame until the sum passes 1, after which it is held at exactly 1.
TEST(Integrate, SumsUpToItsDefaultLimit) {
    Patch patch;
    int32_t unit = patch.Run(kTypeIntegrate);
    patch.engine().Set(unit, kPortInput, 0.1);
    int32_t tap = patch.Tap(unit, kPortOutput);
    patch.Render(1);
    std::vector<float> expected =
        IntegrateReference(std::vector<float>(64, 0.1f), std::vector<float>(64, -1.0f), std::vector<float>(64, 1.0f));
    std::vector<float> frames = patch.Frames(tap);
    ExpectFrames(frames, expected);
    EXPECT_EQ(frames[0], 0.1f);
    // The first two frames are 0.1f and 0.1f + 0.1f, as single-precision sums.
    EXPECT_EQ(frames[1], 0.1f + 0.1f);
    EXPECT_EQ(frames[63], 1.0f);
    for (float f : frames) {
        EXPECT_LE(f, 1.0f);
    }
}

TEST(Integrate, ReadsItsLimitsAtTheFirstFrameOfABlock) {
    // Block 0: upper 0.25 at frame 0, 100 after; block 1: 100 at frame 0,
    // 0.25 after; blocks 2 and 3 the same for the lower limit with a
    // falling input.
    std::vector<float> upper(64, 100.0f);
    std::vector<float> lower(64, -100.0f);
    // Frame 0 is the first frame of block 0, so the upper limit is 0.25 only there. Frames 9 to 15
    // set 0.25 too, but frame 8 keeps 100 for block 1.
    upper[0] = 0.25f;
    for (size_t i = 9; i < 16; i++) {
        upper[i] = 0.25f;
    }
    // The lower limit uses the same pattern shifted by two blocks: -0.25 at frame 16, and frames
    // 25 to 31 after frame 24 keeps -100.
    lower[16] = -0.25f;
    for (size_t i = 25; i < 32; i++) {
        lower[i] = -0.25f;
    }
    std::vector<float> input(64, 0.0f);
    for (size_t i = 0; i < 16; i++) {
        input[i] = 0.1f;
    }
    // Trace: the sum is held at 0.25 from frame 2, then rises to about 1.05 by frame 15 under
    // limit 100. Falling by 0.2, it reaches -0.25 by frame 22 under limit -0.25, then drops past
    // it from frame 24 under limit -100.
    for (size_t i = 16; i < 40; i++) {
        input[i] = -0.2f;
    }
    Patch patch;
    int32_t unit = patch.Run(kTypeIntegrate);
    patch.Feed(unit, kPortInput, input);
    patch.Feed(unit, kPortLowerLimit, lower);
    patch.Feed(unit, kPortUpperLimit, upper);
    int32_t tap = patch.Tap(unit, kPortOutput);
    patch.Render(1);
    std::vector<float> frames = patch.Frames(tap);
    ExpectFrames(frames, IntegrateReference(input, lower, upper));
    EXPECT_EQ(frames[7], 0.25f) << "held at the upper limit of frame 0";
    EXPECT_GT(frames[15], 0.25f) << "the later frames' limits are not read";
    EXPECT_EQ(frames[23], -0.25f) << "held at the lower limit of frame 0";
    EXPECT_LT(frames[31], -0.25f);
}

// No input is set, so the creation value 0 is summed. Frame 0 gives 0 > -0.5, so -0.5. Frame 1
// gives -0.5, which is below 0.5, so 0.5. The two values then alternate.
TEST(Integrate, TestsTheUpperLimitFirst) {
    // With lo 0.5 > hi -0.5 the sum is hi whenever it exceeds hi, else lo.
    Patch patch;
    int32_t unit = patch.Run(kTypeIntegrate);
    patch.engine().Set(unit, kPortLowerLimit, 0.5);
    patch.engine().Set(unit, kPortUpperLimit, -0.5);
    int32_t tap = patch.Tap(unit, kPortOutput);
    patch.Render(1);
    std::vector<float> expected(64);
    for (size_t i = 0; i < 64; i++) {
        expected[i] = i % 2 == 0 ? -0.5f : 0.5f;
    }
    ExpectFrames(patch.Frames(tap), expected);
}

TEST(Integrate, ClampsLargeInputsAndResumesAfterARestart) {
    // Trace under limits -1 and 1: 5 gives 1, then 0.5, then -inf gives -1. Two 0.25 steps give
    // -0.75 and -0.5, inf gives 1, then -0.125 gives 0.875. The 0.125 frames that follow bring the
    // sum back to 1.
    std::vector<float> input = {5.0f, -0.5f, -kInf, 0.25f, 0.25f, kInf, -0.125f, 0.0f};
    // The second tick is played while the integrator is stopped, so its 0.125 values are never
    // summed.
    input.resize(64 * 2, 0.125f);
    // The third tick falls by 1/16 per frame.
    input.resize(64 * 3, -0.0625f);
    Patch patch;
    int32_t unit = patch.Run(kTypeIntegrate);
    patch.Feed(unit, kPortInput, input);
    int32_t tap = patch.Tap(unit, kPortOutput);
    patch.Render(1);
    patch.Stop(unit);
    patch.Render(1);  // the feeder goes on; the stopped integrator does not sum
    patch.Start(unit);
    patch.Render(1);
    std::vector<float> frames = patch.Frames(tap);
    std::vector<float> first(input.begin(), input.begin() + 64);
    std::vector<float> expected =
        IntegrateReference(first, std::vector<float>(64, -1.0f), std::vector<float>(64, 1.0f));
    ExpectFrames(frames, expected);
    EXPECT_EQ(frames[0], 1.0f);
    EXPECT_EQ(frames[2], -1.0f);
    EXPECT_EQ(frames[5], 1.0f);
    // The restart keeps the sum of frame 63, which is 1. Then 1 - 0.0625 · 32 = -1, so the lower
    // limit is reached exactly at the last frame.
    float resumed = expected[63];
    std::vector<float> third(64);
    for (size_t i = 0; i < 64; i++) {
        resumed = resumed - 0.0625f;  // falls from the kept sum down to the lower limit
        resumed = resumed < -1.0f ? -1.0f : resumed;
        third[i] = resumed;
    }
    // The stopped tick records the unchanged last output.
    ExpectFrames(frames, std::vector<float>(64, expected[63]), 64);
    ExpectFrames(frames, third, 128);
}

// ---- Fades and pans ----

// Positions to visit: corners, centre, in between, and beyond [-1, +1]
// as they may arrive through a connection.
const float kPositions[] = {-1.0f, 1.0f, 0.0f, -0.0f, 0.5f, -0.5f, 0.1f, 3.0f, -3.0f};

TEST(CrossFade, MovesLinearlyFromTheFirstToTheSecondPart) {
    const float first = 0.75f;
    const float second = -0.25f;
    // One fade position per frame, covering both ends, the centre, ±0 and positions outside [-1,
    // 1].
    std::vector<float> fade(std::begin(kPositions), std::end(kPositions));
    std::vector<float> expected;
    for (float p : fade) {
        // Maps positions -1..1 onto weights 0..1. For example, 0 gives 0.5, so 0.5 · 0.75 + 0.5 ·
        // -0.25 = 0.25.
        float f = p * 0.5f + 0.5f;
        expected.push_back((1.0f - f) * first + f * second);
    }
    Patch patch;
    int32_t unit = patch.Run(kTypeCrossFade);
    patch.engine().Set(unit, kPortInput, first, 0);
    patch.engine().Set(unit, kPortInput, second, 1);
    patch.Feed(unit, kPortFade, fade);
    int32_t tap = patch.Tap(unit, kPortOutput);
    patch.Render(1);
    std::vector<float> frames = patch.Frames(tap);
    ExpectFrames(frames, expected);
    EXPECT_EQ(frames[0], first);
    EXPECT_EQ(frames[1], second);
    EXPECT_EQ(frames[2], 0.25f);
    // A position of 3 gives a weight of 2, so -1 · 0.75 + 2 · -0.25 = -1.25.
    EXPECT_EQ(frames[7], -1.25f) << "a position of 3 extrapolates";
}

TEST(FourWayFade, PutsTheInputsAtTheCornersInCircularOrder) {
    // Powers of two, so every mean checked below is exact.
    const float inputs[4] = {0.125f, 0.25f, 0.5f, 1.0f};
    struct Corner {
        const char *what;
        float across;
        float up;
        float expected;
    };
    // Fade part 0 moves across from left to right, and part 1 moves up from bottom to top. Rows
    // whose expected value is 0 have no literal and are checked against the formula only.
    const Corner corners[] = {
        {"top left", -1.0f, 1.0f, inputs[0]},
        {"top right", 1.0f, 1.0f, inputs[1]},
        {"bottom right", 1.0f, -1.0f, inputs[2]},
        {"bottom left", -1.0f, -1.0f, inputs[3]},
        {"centre", 0.0f, 0.0f, (inputs[0] + inputs[1] + inputs[2] + inputs[3]) / 4.0f},
        {"top edge", 0.0f, 1.0f, (inputs[0] + inputs[1]) / 2.0f},
        {"right edge", 1.0f, 0.0f, (inputs[1] + inputs[2]) / 2.0f},
        {"bottom edge", 0.0f, -1.0f, (inputs[2] + inputs[3]) / 2.0f},
        {"left edge", -1.0f, 0.0f, (inputs[3] + inputs[0]) / 2.0f},
        {"off centre", 0.5f, -0.5f, 0.0f},
        {"beyond", 3.0f, 1.0f, 0.0f},
    };
    std::vector<float> across;
    std::vector<float> up;
    for (const Corner &c : corners) {
        across.push_back(c.across);
        up.push_back(c.up);
    }
    Patch patch;
    int32_t unit = patch.Run(kTypeFourWayFade);
    for (int32_t part = 0; part < 4; part++) {
        patch.engine().Set(unit, kPortInput, inputs[part], part);
    }
    patch.Feed(unit, kPortFade, across, 0);
    patch.Feed(unit, kPortFade, up, 1);
    int32_t tap = patch.Tap(unit, kPortOutput);
    patch.Render(1);
    std::vector<float> frames = patch.Frames(tap);
    for (size_t i = 0; i < std::size(corners); i++) {
        SCOPED_TRACE(corners[i].what);
        // The same blend as CrossFade, applied twice: along the top edge (parts 0 to 1), along the
        // bottom edge (parts 3 to 2), then between the two edges.
        float u = corners[i].across * 0.5f + 0.5f;
        float w = corners[i].up * 0.5f + 0.5f;
        float top = (1.0f - u) * inputs[0] + u * inputs[1];
        float bottom = (1.0f - u) * inputs[3] + u * inputs[2];
        float formula = (1.0f - w) * bottom + w * top;
        EXPECT_EQ(FloatBits(frames[i]), FloatBits(formula));
        // 0 marks a row without a literal. All the literals are positive, so none is skipped by
        // mistake.
        if (corners[i].expected != 0.0f) {
            EXPECT_EQ(frames[i], corners[i].expected);
        }
    }
    // (0.125 + 0.25 + 0.5 + 1) / 4 = 0.46875.
    EXPECT_EQ(frames[4], 0.46875f) << "the centre is the mean of the four";
}

TEST(Pan, SplitsTheInputLinearly) {
    const float input = 0.8f;
    std::vector<float> pan(std::begin(kPositions), std::end(kPositions));
    std::vector<float> left;
    std::vector<float> right;
    for (float p : pan) {
        // The same position-to-weight map as CrossFade. Part 0 gets the input times 1 - f, and
        // part 1 gets the input times f.
        float f = p * 0.5f + 0.5f;
        left.push_back((1.0f - f) * input);
        right.push_back(f * input);
    }
    Patch patch;
    int32_t unit = patch.Run(kTypePan);
    patch.engine().Set(unit, kPortInput, input);
    patch.Feed(unit, kPortPan, pan);
    int32_t tapLeft = patch.Tap(unit, kPortOutput, 0);
    int32_t tapRight = patch.Tap(unit, kPortOutput, 1);
    patch.Render(1);
    std::vector<float> l = patch.Frames(tapLeft);
    std::vector<float> r = patch.Frames(tapRight);
    ExpectFrames(l, left);
    ExpectFrames(r, right);
    EXPECT_EQ(l[0], input);
    EXPECT_EQ(r[0], 0.0f);
    EXPECT_EQ(l[1], 0.0f);
    EXPECT_EQ(r[1], input);
    // At the centre each side gets half. Halving 0.8f is exact, which gives the float 0.4f.
    EXPECT_EQ(l[2], 0.4f);
    EXPECT_EQ(r[2], 0.4f);
}

TEST(PanControl, GivesTheTwoPanGains) {
    std::vector<float> pan(std::begin(kPositions), std::end(kPositions));
    std::vector<float> left;
    std::vector<float> right;
    for (float p : pan) {
        // The gains themselves, without an input. Their sum is always 1.
        float f = p * 0.5f + 0.5f;
        left.push_back(1.0f - f);
        right.push_back(f);
    }
    Patch patch;
    int32_t unit = patch.Run(kTypePanControl);
    patch.Feed(unit, kPortPan, pan);
    int32_t tapLeft = patch.Tap(unit, kPortOutput, 0);
    int32_t tapRight = patch.Tap(unit, kPortOutput, 1);
    patch.Render(1);
    std::vector<float> l = patch.Frames(tapLeft);
    std::vector<float> r = patch.Frames(tapRight);
    ExpectFrames(l, left);
    ExpectFrames(r, right);
    EXPECT_EQ(l[0], 1.0f);
    EXPECT_EQ(r[0], 0.0f);
    EXPECT_EQ(l[1], 0.0f);
    EXPECT_EQ(r[1], 1.0f);
    EXPECT_EQ(l[2], 0.5f);
    EXPECT_EQ(r[2], 0.5f);
    // A position of 3 gives f = 2, so the right gain is 2 and the left gain is -1.
    EXPECT_EQ(r[7], 2.0f) << "a position of 3 extrapolates";
}

// ---- Regrouping ----

TEST(Regrouping, TwoInDualOutJoinsTheOperandsIntoOnePort) {
    // Operand A goes to part 0 and operand B goes to part 1. The -0 and NaN in B show that values
    // are passed on untouched.
    std::vector<float> a = Ramp(64, 1.0f);
    std::vector<float> b = Ramp(64, -100.0f);
    b[5] = -0.0f;
    b[6] = kNaN;
    Patch patch;
    int32_t unit = patch.Run(kTypeTwoInDualOut);
    patch.Feed(unit, kPortOperandA, a);
    patch.Feed(unit, kPortOperandB, b);
    int32_t first = patch.Tap(unit, kPortOutput, 0);
    int32_t second = patch.Tap(unit, kPortOutput, 1);
    patch.Render(1);
    ExpectFrames(patch.Frames(first), a);
    ExpectFrames(patch.Frames(second), b);
}

TEST(Regrouping, DualInTwoOutSplitsThePartsIntoTwoPorts) {
    // Input part 0 goes to outputA and part 1 goes to outputB. The -0 and infinity must come
    // through with the same bits.
    std::vector<float> first = Ramp(64, 1.0f);
    std::vector<float> second = Ramp(64, -100.0f);
    second[5] = -0.0f;
    second[6] = kInf;
    Patch patch;
    int32_t unit = patch.Run(kTypeDualInTwoOut);
    patch.Feed(unit, kPortInput, first, 0);
    patch.Feed(unit, kPortInput, second, 1);
    int32_t tapA = patch.Tap(unit, kPortOutputA);
    int32_t tapB = patch.Tap(unit, kPortOutputB);
    patch.Render(1);
    ExpectFrames(patch.Frames(tapA), first);
    ExpectFrames(patch.Frames(tapB), second);
}

TEST(Regrouping, TheTwoUnitsUndoEachOther) {
    // Crossing the parts on the way shows which part lands where.
    std::vector<float> a = Ramp(64, 1.0f);
    // The two ramps never overlap, so each frame shows which operand it came from.
    std::vector<float> b = Ramp(64, 500.0f);
    Patch patch;
    // The joiner runs at the feeders' priority, started after them.
    int32_t join = patch.engine().Create(kTypeTwoInDualOut);
    // Priority 2 lets the joiner's output be ready before the splitter at priority 1 reads it in
    // the same block.
    EXPECT_EQ(Sivo_SetPriority(patch.ctx(), join, 2), 0);
    patch.Feed(join, kPortOperandA, a);
    patch.Feed(join, kPortOperandB, b);
    patch.Start(join);
    int32_t split = patch.Run(kTypeDualInTwoOut);
    // The joiner's part 0 (operand A) goes into the splitter's part 1, and its part 1 (operand B)
    // goes into part 0.
    patch.engine().Connect(join, kPortOutput, split, kPortInput, 0, 1);
    patch.engine().Connect(join, kPortOutput, split, kPortInput, 1, 0);
    int32_t tapA = patch.Tap(split, kPortOutputA);
    int32_t tapB = patch.Tap(split, kPortOutputB);
    patch.Render(1);
    // So outputA carries B, and outputB carries A.
    ExpectFrames(patch.Frames(tapA), b);
    ExpectFrames(patch.Frames(tapB), a);
}

// ---- Through the ordinary output path ----

// The probes of the test engine (ChannelOut units) hear a Multiply whose
// operand comes from an oscillator, so it changes inside each block.
TEST(ArithmeticUnits, ProbeHearsAMultipliedOscillator) {
    // The oscillator runs at priority 2, and the Multiply keeps the priority Create gives it. The
    // two probes write the oscillator and the product to channels 0 and 1, which Channel later
    // separates out of the rendered frames.
    TestEngine engine(2);
    int32_t osc = engine.Create(kTypeSawtoothOscillator);
    engine.Set(osc, kPortFrequency, 1000.0);
    EXPECT_EQ(Sivo_SetPriority(engine.ctx(), osc, 2), 0);
    engine.Start(osc);
    int32_t multiply = engine.Create(kTypeMultiply);
    engine.Connect(osc, kPortOutput, multiply, kPortOperandA);
    engine.Set(multiply, kPortOperandB, -0.5);
    engine.Start(multiply);
    engine.Probe(osc, kPortOutput, 0);
    engine.Probe(multiply, kPortOutput, 1);
    std::vector<float> frames = engine.Render(2);
    std::vector<float> saw = engine.Channel(frames, 0);
    std::vector<float> product = engine.Channel(frames, 1);
    for (size_t i = 0; i < saw.size(); i++) {
        // Adding 0.0f turns a -0 product into +0. A zero saw sample is therefore expected as +0,
        // and every other sample as the exact product.
        ASSERT_EQ(FloatBits(product[i]), FloatBits(0.0f + saw[i] * -0.5f)) << i;
    }
    // Neighbouring frames differ, which shows that the operand changed inside the block rather
    // than once per block.
    EXPECT_NE(product[0], product[1]);
}

}  // namespace
