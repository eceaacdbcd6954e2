// Arithmetic, logic and mixing units: the glue of a patch. They combine,
// compare, route and mix their inputs frame by frame in single precision:
// the four operations and the unsigned variants clamped to [0, 2], maximum,
// minimum, a comparator and a selector, a track-and-hold latch, a comparator
// with hysteresis, a clamped integrator, linear fades over two and four
// inputs, a panner, a pan-gain generator, and two units that regroup parts
// into ports and back. None can fail; none has an init or term function.
// Values outside a port's clip range can arrive through a connection and are
// used as they come; NaNs and infinities pass through unchecked.
#include <cstddef>

#include "unitgens/loaders.h"
#include "units/port_ids.h"

namespace {

// ---- Records ----

// Add, AddUnsigned, Subtract, Multiply, MultiplyUnsigned, Divide, Maximum,
// Minimum and Compare.
struct TwoOperandUnit {
    Unit unit;
    InputPart operandA;
    InputPart operandB;
    OutputPart output;
};

// MultiplyAdd and MultiplyAddUnsigned.
struct ThreeOperandUnit {
    Unit unit;
    InputPart operandA;
    InputPart operandB;
    InputPart operandC;
    OutputPart output;
};

struct SelectUnit {
    Unit unit;
    InputPart operandA;
    InputPart operandB;
    InputPart select;
    OutputPart output;
};

struct LatchUnit {
    Unit unit;
    InputPart input;
    InputPart gate;
    OutputPart output;
    float held; /* the value being output; back only, kept across stop and start */
};

// The on/off state is the unit's own output (1.0 on, 0.0 off), so the start
// default of the output also resets it.
struct SchmidtUnit {
    Unit unit;
    InputPart input;
    InputPart setLevel;
    InputPart resetLevel;
    OutputPart trigger;
    OutputPart output;
};

struct IntegrateUnit {
    Unit unit;
    InputPart input;
    InputPart lowerLimit;
    InputPart upperLimit;
    OutputPart output;
    float integral; /* running sum; back only, kept across stop and start */
};

struct CrossFadeUnit {
    Unit unit;
    InputPart input[2];
    InputPart fade;
    OutputPart output;
};

struct FourWayFadeUnit {
    Unit unit;
    InputPart input[4];
    InputPart fade[2]; /* horizontal, vertical */
    OutputPart output;
};

struct PanUnit {
    Unit unit;
    InputPart input;
    InputPart pan;
    OutputPart output[2];
};

struct PanControlUnit {
    Unit unit;
    InputPart pan;
    OutputPart output[2];
};

struct TwoInDualOutUnit {
    Unit unit;
    InputPart operandA;
    InputPart operandB;
    OutputPart output[2];
};

struct DualInTwoOutUnit {
    Unit unit;
    InputPart input[2];
    OutputPart outputA;
    OutputPart outputB;
};

// ---- Port tables ----

constexpr uint8_t kSigned = SIVO_SIGNAL_SIGNED;
constexpr uint8_t kUnsigned = SIVO_SIGNAL_UNSIGNED;
constexpr uint8_t kRaw = SIVO_SIGNAL_RAW;

const PortInfo kTwoOperandPorts[] = {
    PortRow(kPortOperandA, kKindInput, kRaw, offsetof(TwoOperandUnit, operandA)),
    PortRow(kPortOperandB, kKindInput, kRaw, offsetof(TwoOperandUnit, operandB)),
    PortRow(kPortOutput, kKindOutput, kRaw, offsetof(TwoOperandUnit, output)),
};

const PortInfo kAddUnsignedPorts[] = {
    PortRow(kPortOperandA, kKindInput, kUnsigned, offsetof(TwoOperandUnit, operandA)),
    PortRow(kPortOperandB, kKindInput, kUnsigned, offsetof(TwoOperandUnit, operandB)),
    PortRow(kPortOutput, kKindOutput, kUnsigned, offsetof(TwoOperandUnit, output)),
};

const PortInfo kMultiplyUnsignedPorts[] = {
    PortRow(kPortOperandA, kKindInput, kUnsigned, offsetof(TwoOperandUnit, operandA)),
    PortRow(kPortOperandB, kKindInput, kUnsigned, offsetof(TwoOperandUnit, operandB)),
    PortRow(kPortOutput, kKindOutput, kSigned, offsetof(TwoOperandUnit, output)),
};

const PortInfo kMultiplyAddPorts[] = {
    PortRow(kPortOperandA, kKindInput, kRaw, offsetof(ThreeOperandUnit, operandA)),
    PortRow(kPortOperandB, kKindInput, kRaw, offsetof(ThreeOperandUnit, operandB)),
    PortRow(kPortOperandC, kKindInput, kRaw, offsetof(ThreeOperandUnit, operandC)),
    PortRow(kPortOutput, kKindOutput, kRaw, offsetof(ThreeOperandUnit, output)),
};

const PortInfo kMultiplyAddUnsignedPorts[] = {
    PortRow(kPortOperandA, kKindInput, kSigned, offsetof(ThreeOperandUnit, operandA)),
    PortRow(kPortOperandB, kKindInput, kSigned, offsetof(ThreeOperandUnit, operandB)),
    PortRow(kPortOperandC, kKindInput, kUnsigned, offsetof(ThreeOperandUnit, operandC)),
    PortRow(kPortOutput, kKindOutput, kUnsigned, offsetof(ThreeOperandUnit, output)),
};

const PortInfo kSelectPorts[] = {
    PortRow(kPortOperandA, kKindInput, kRaw, offsetof(SelectUnit, operandA)),
    PortRow(kPortOperandB, kKindInput, kRaw, offsetof(SelectUnit, operandB)),
    PortRow(kPortSelect, kKindInput, kSigned, offsetof(SelectUnit, select)),
    PortRow(kPortOutput, kKindOutput, kRaw, offsetof(SelectUnit, output)),
};

const PortInfo kLatchPorts[] = {
    PortRow(kPortInput, kKindInput, kRaw, offsetof(LatchUnit, input)),
    PortRow(kPortGate, kKindInput, kSigned, offsetof(LatchUnit, gate)),
    PortRow(kPortOutput, kKindOutput, kRaw, offsetof(LatchUnit, output)),
};

// Every start writes 0 into the output, which turns the comparator off.
const PortInfo kSchmidtPorts[] = {
    PortRow(kPortInput, kKindInput, kRaw, offsetof(SchmidtUnit, input)),
    PortRow(kPortSetLevel, kKindInput, kRaw, offsetof(SchmidtUnit, setLevel)),
    PortRow(kPortResetLevel, kKindInput, kRaw, offsetof(SchmidtUnit, resetLevel)),
    PortRow(kPortTrigger, kKindOutput, kSigned, offsetof(SchmidtUnit, trigger)),
    PortRow(kPortOutput, kKindOutput, kRaw, offsetof(SchmidtUnit, output), 1, 0.0f, kApplyAtStart),
};

const PortInfo kIntegratePorts[] = {
    PortRow(kPortInput, kKindInput, kRaw, offsetof(IntegrateUnit, input), 1, 0.0f, kApplyAtCreation),
    PortRow(kPortLowerLimit, kKindInput, kRaw, offsetof(IntegrateUnit, lowerLimit), 1, -1.0f, kApplyAtCreation),
    PortRow(kPortUpperLimit, kKindInput, kRaw, offsetof(IntegrateUnit, upperLimit), 1, 1.0f, kApplyAtCreation),
    PortRow(kPortOutput, kKindOutput, kRaw, offsetof(IntegrateUnit, output)),
};

const PortInfo kCrossFadePorts[] = {
    PortRow(kPortInput, kKindInput, kRaw, offsetof(CrossFadeUnit, input), 2),
    PortRow(kPortFade, kKindInput, kSigned, offsetof(CrossFadeUnit, fade)),
    PortRow(kPortOutput, kKindOutput, kRaw, offsetof(CrossFadeUnit, output)),
};

const PortInfo kFourWayFadePorts[] = {
    PortRow(kPortInput, kKindInput, kRaw, offsetof(FourWayFadeUnit, input), 4),
    PortRow(kPortFade, kKindInput, kSigned, offsetof(FourWayFadeUnit, fade), 2),
    PortRow(kPortOutput, kKindOutput, kRaw, offsetof(FourWayFadeUnit, output)),
};

const PortInfo kPanPorts[] = {
    PortRow(kPortInput, kKindInput, kRaw, offsetof(PanUnit, input)),
    PortRow(kPortPan, kKindInput, kSigned, offsetof(PanUnit, pan)),
    PortRow(kPortOutput, kKindOutput, kRaw, offsetof(PanUnit, output), 2),
};

const PortInfo kPanControlPorts[] = {
    PortRow(kPortPan, kKindInput, kSigned, offsetof(PanControlUnit, pan)),
    PortRow(kPortOutput, kKindOutput, kSigned, offsetof(PanControlUnit, output), 2),
};

const PortInfo kTwoInDualOutPorts[] = {
    PortRow(kPortOperandA, kKindInput, kRaw, offsetof(TwoInDualOutUnit, operandA)),
    PortRow(kPortOperandB, kKindInput, kRaw, offsetof(TwoInDualOutUnit, operandB)),
    PortRow(kPortOutput, kKindOutput, kRaw, offsetof(TwoInDualOutUnit, output), 2),
};

const PortInfo kDualInTwoOutPorts[] = {
    PortRow(kPortInput, kKindInput, kRaw, offsetof(DualInTwoOutUnit, input), 2),
    PortRow(kPortOutputA, kKindOutput, kRaw, offsetof(DualInTwoOutUnit, outputA)),
    PortRow(kPortOutputB, kKindOutput, kRaw, offsetof(DualInTwoOutUnit, outputB)),
};

// ---- Descriptors, in the order of the family ----

// Each type keeps its unit function under the shared name UnitFunction, in a
// namespace named after the type; the panner's is PanUnit_Gen.
namespace Add { void UnitFunction(SivoContext *ctx, Unit *unit); }
namespace AddUnsigned { void UnitFunction(SivoContext *ctx, Unit *unit); }
namespace Subtract { void UnitFunction(SivoContext *ctx, Unit *unit); }
namespace Multiply { void UnitFunction(SivoContext *ctx, Unit *unit); }
namespace MultiplyUnsigned { void UnitFunction(SivoContext *ctx, Unit *unit); }
namespace MultiplyAdd { void UnitFunction(SivoContext *ctx, Unit *unit); }
namespace MultiplyAddUnsigned { void UnitFunction(SivoContext *ctx, Unit *unit); }
namespace Divide { void UnitFunction(SivoContext *ctx, Unit *unit); }
namespace Maximum { void UnitFunction(SivoContext *ctx, Unit *unit); }
namespace Minimum { void UnitFunction(SivoContext *ctx, Unit *unit); }
namespace Compare { void UnitFunction(SivoContext *ctx, Unit *unit); }
namespace Select { void UnitFunction(SivoContext *ctx, Unit *unit); }
namespace Latch { void UnitFunction(SivoContext *ctx, Unit *unit); }
namespace Schmidt { void UnitFunction(SivoContext *ctx, Unit *unit); }
namespace Integrate { void UnitFunction(SivoContext *ctx, Unit *unit); }
namespace CrossFade { void UnitFunction(SivoContext *ctx, Unit *unit); }
namespace FourWayFade { void UnitFunction(SivoContext *ctx, Unit *unit); }
void PanUnit_Gen(SivoContext *ctx, Unit *unit);
namespace PanControl { void UnitFunction(SivoContext *ctx, Unit *unit); }
namespace TwoInDualOut { void UnitFunction(SivoContext *ctx, Unit *unit); }
namespace DualInTwoOut { void UnitFunction(SivoContext *ctx, Unit *unit); }

UnitInfo sAddInfo = MakeUnitInfo(kTypeAdd, sizeof(TwoOperandUnit), kTwoOperandPorts, Add::UnitFunction);
UnitInfo sAddUnsignedInfo =
    MakeUnitInfo(kTypeAddUnsigned, sizeof(TwoOperandUnit), kAddUnsignedPorts, AddUnsigned::UnitFunction);
UnitInfo sSubtractInfo = MakeUnitInfo(kTypeSubtract, sizeof(TwoOperandUnit), kTwoOperandPorts, Subtract::UnitFunction);
UnitInfo sMultiplyInfo = MakeUnitInfo(kTypeMultiply, sizeof(TwoOperandUnit), kTwoOperandPorts, Multiply::UnitFunction);
UnitInfo sMultiplyUnsignedInfo = MakeUnitInfo(kTypeMultiplyUnsigned, sizeof(TwoOperandUnit), kMultiplyUnsignedPorts,
                                            MultiplyUnsigned::UnitFunction);
UnitInfo sMultiplyAddInfo =
    MakeUnitInfo(kTypeMultiplyAdd, sizeof(ThreeOperandUnit), kMultiplyAddPorts, MultiplyAdd::UnitFunction);
UnitInfo sMultiplyAddUnsignedInfo = MakeUnitInfo(kTypeMultiplyAddUnsigned, sizeof(ThreeOperandUnit),
                                               kMultiplyAddUnsignedPorts, MultiplyAddUnsigned::UnitFunction);
UnitInfo sDivideInfo = MakeUnitInfo(kTypeDivide, sizeof(TwoOperandUnit), kTwoOperandPorts, Divide::UnitFunction);
UnitInfo sMaximumInfo = MakeUnitInfo(kTypeMaximum, sizeof(TwoOperandUnit), kTwoOperandPorts, Maximum::UnitFunction);
UnitInfo sMinimumInfo = MakeUnitInfo(kTypeMinimum, sizeof(TwoOperandUnit), kTwoOperandPorts, Minimum::UnitFunction);
UnitInfo sCompareInfo = MakeUnitInfo(kTypeCompare, sizeof(TwoOperandUnit), kTwoOperandPorts, Compare::UnitFunction);
UnitInfo sSelectInfo = MakeUnitInfo(kTypeSelect, sizeof(SelectUnit), kSelectPorts, Select::UnitFunction);
UnitInfo sLatchInfo = MakeUnitInfo(kTypeLatch, sizeof(LatchUnit), kLatchPorts, Latch::UnitFunction);
UnitInfo sSchmidtInfo = MakeUnitInfo(kTypeSchmidt, sizeof(SchmidtUnit), kSchmidtPorts, Schmidt::UnitFunction);
UnitInfo sIntegrateInfo = MakeUnitInfo(kTypeIntegrate, sizeof(IntegrateUnit), kIntegratePorts, Integrate::UnitFunction);
UnitInfo sCrossFadeInfo = MakeUnitInfo(kTypeCrossFade, sizeof(CrossFadeUnit), kCrossFadePorts, CrossFade::UnitFunction);
UnitInfo sFourWayFadeInfo =
    MakeUnitInfo(kTypeFourWayFade, sizeof(FourWayFadeUnit), kFourWayFadePorts, FourWayFade::UnitFunction);
UnitInfo sPanInfo = MakeUnitInfo(kTypePan, sizeof(PanUnit), kPanPorts, PanUnit_Gen);
UnitInfo sPanControlInfo =
    MakeUnitInfo(kTypePanControl, sizeof(PanControlUnit), kPanControlPorts, PanControl::UnitFunction);
UnitInfo sTwoInDualOutInfo =
    MakeUnitInfo(kTypeTwoInDualOut, sizeof(TwoInDualOutUnit), kTwoInDualOutPorts, TwoInDualOut::UnitFunction);
UnitInfo sDualInTwoOutInfo =
    MakeUnitInfo(kTypeDualInTwoOut, sizeof(DualInTwoOutUnit), kDualInTwoOutPorts, DualInTwoOut::UnitFunction);

// ---- Shared frame helpers ----

// The range of an unsigned signal, [0, 2]; a NaN passes unchanged.
inline float Clamp2(float v) {
    if (v < 0.0f) {
        return 0.0f;
    }
    return v > 2.0f ? 2.0f : v;
}

// A fade or pan position in [-1, +1] as the weight of the second part, [0, 1].
inline float SecondWeight(float position) {
    return position * 0.5f + 0.5f;
}

// output[i] = op(operandA[i], operandB[i]) for the 8 frames of the block.
template <typename Op>
inline void CombineTwo(Unit *unit, Op op) {
    TwoOperandUnit *u = reinterpret_cast<TwoOperandUnit *>(unit);
    const float *a = InputValues(u->operandA);
    const float *b = InputValues(u->operandB);
    float *output = u->output.values;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        output[i] = op(a[i], b[i]);
    }
}

// output[i] = op(operandA[i], operandB[i], operandC[i]) for the 8 frames.
template <typename Op>
inline void CombineThree(Unit *unit, Op op) {
    ThreeOperandUnit *u = reinterpret_cast<ThreeOperandUnit *>(unit);
    const float *a = InputValues(u->operandA);
    const float *b = InputValues(u->operandB);
    const float *c = InputValues(u->operandC);
    float *output = u->output.values;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        output[i] = op(a[i], b[i], c[i]);
    }
}

// ---- Unit functions ----

namespace Add {
void UnitFunction(SivoContext *, Unit *unit) {
    CombineTwo(unit, [](float a, float b) { return a + b; });
}
}  // namespace Add

namespace AddUnsigned {
void UnitFunction(SivoContext *, Unit *unit) {
    CombineTwo(unit, [](float a, float b) { return Clamp2(a + b); });
}
}  // namespace AddUnsigned

namespace Subtract {
void UnitFunction(SivoContext *, Unit *unit) {
    CombineTwo(unit, [](float a, float b) { return a - b; });
}
}  // namespace Subtract

namespace Multiply {
void UnitFunction(SivoContext *, Unit *unit) {
    CombineTwo(unit, [](float a, float b) { return a * b; });
}
}  // namespace Multiply

namespace MultiplyUnsigned {
void UnitFunction(SivoContext *, Unit *unit) {
    CombineTwo(unit, [](float a, float b) { return Clamp2(a * b); });
}
}  // namespace MultiplyUnsigned

namespace MultiplyAdd {
void UnitFunction(SivoContext *, Unit *unit) {
    CombineThree(unit, [](float a, float b, float c) { return a * b + c; });
}
}  // namespace MultiplyAdd

namespace MultiplyAddUnsigned {
void UnitFunction(SivoContext *, Unit *unit) {
    CombineThree(unit, [](float a, float b, float c) { return Clamp2(a * b + c); });
}
}  // namespace MultiplyAddUnsigned

// An exact zero divisor (+0 or -0) becomes 1.0e-7, so the result stays
// finite: A * 1e7 with the sign of A, and 0 / 0 gives 0.
namespace Divide {
void UnitFunction(SivoContext *, Unit *unit) {
    CombineTwo(unit, [](float a, float b) { return a / (b == 0.0f ? 1.0e-7f : b); });
}
}  // namespace Divide

// A tie gives B (which tells -0 from +0).
namespace Maximum {
void UnitFunction(SivoContext *, Unit *unit) {
    CombineTwo(unit, [](float a, float b) { return b - a >= 0.0f ? b : a; });
}
}  // namespace Maximum

// A tie gives B, as for Maximum.
namespace Minimum {
void UnitFunction(SivoContext *, Unit *unit) {
    CombineTwo(unit, [](float a, float b) { return a < b ? a : b; });
}
}  // namespace Minimum

namespace Compare {
void UnitFunction(SivoContext *, Unit *unit) {
    CombineTwo(unit, [](float a, float b) { return a > b ? 1.0f : 0.0f; });
}
}  // namespace Compare

namespace Select {
void UnitFunction(SivoContext *, Unit *unit) {
    SelectUnit *u = reinterpret_cast<SelectUnit *>(unit);
    const float *a = InputValues(u->operandA);
    const float *b = InputValues(u->operandB);
    const float *select = InputValues(u->select);
    float *output = u->output.values;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        output[i] = select[i] > 0.0f ? b[i] : a[i];
    }
}
}  // namespace Select

// Track and hold: follows the input while the gate is positive; a gate of
// 0 or below holds the last value taken.
namespace Latch {
void UnitFunction(SivoContext *, Unit *unit) {
    LatchUnit *u = reinterpret_cast<LatchUnit *>(unit);
    const float *input = InputValues(u->input);
    const float *gate = InputValues(u->gate);
    float *output = u->output.values;
    float held = u->held;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        if (gate[i] > 0.0f) {
            held = input[i];
        }
        output[i] = held;
    }
    u->held = held;
}
}  // namespace Latch

// Turns on when the input rises above setLevel (with a one-frame trigger)
// and off when it falls to resetLevel or below. The state carried from the
// previous block is the last output value.
namespace Schmidt {
void UnitFunction(SivoContext *, Unit *unit) {
    SchmidtUnit *u = reinterpret_cast<SchmidtUnit *>(unit);
    const float *input = InputValues(u->input);
    const float *setLevel = InputValues(u->setLevel);
    const float *resetLevel = InputValues(u->resetLevel);
    float *trigger = u->trigger.values;
    float *output = u->output.values;
    bool on = output[kFramesPerBlock - 1] > 0.0f;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        trigger[i] = 0.0f;
        if (on) {
            if (input[i] <= resetLevel[i]) {
                on = false;
            }
        } else if (input[i] > setLevel[i]) {
            on = true;
            trigger[i] = 1.0f;
        }
        output[i] = on ? 1.0f : 0.0f;
    }
}
}  // namespace Schmidt

// A running sum held between the limits of frame 0 of the block; the upper
// limit is tested first, so with lo > hi the sum ends at one of the two.
namespace Integrate {
void UnitFunction(SivoContext *, Unit *unit) {
    IntegrateUnit *u = reinterpret_cast<IntegrateUnit *>(unit);
    const float *input = InputValues(u->input);
    const float lo = InputValues(u->lowerLimit)[0];
    const float hi = InputValues(u->upperLimit)[0];
    float *output = u->output.values;
    float integral = u->integral;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        integral = integral + input[i];
        if (integral > hi) {
            integral = hi;
        } else if (integral < lo) {
            integral = lo;
        }
        output[i] = integral;
    }
    u->integral = integral;
}
}  // namespace Integrate

// Positions outside [-1, +1] are not clipped here: they extrapolate.
namespace CrossFade {
void UnitFunction(SivoContext *, Unit *unit) {
    CrossFadeUnit *u = reinterpret_cast<CrossFadeUnit *>(unit);
    const float *first = InputValues(u->input[0]);
    const float *second = InputValues(u->input[1]);
    const float *fade = InputValues(u->fade);
    float *output = u->output.values;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        float f = SecondWeight(fade[i]);
        output[i] = (1.0f - f) * first[i] + f * second[i];
    }
}
}  // namespace CrossFade

// The inputs sit at the corners of a square in circular order: 0 top left,
// 1 top right, 2 bottom right, 3 bottom left; fade part 0 moves across,
// part 1 up.
namespace FourWayFade {
void UnitFunction(SivoContext *, Unit *unit) {
    FourWayFadeUnit *u = reinterpret_cast<FourWayFadeUnit *>(unit);
    const float *in0 = InputValues(u->input[0]);
    const float *in1 = InputValues(u->input[1]);
    const float *in2 = InputValues(u->input[2]);
    const float *in3 = InputValues(u->input[3]);
    const float *across = InputValues(u->fade[0]);
    const float *up = InputValues(u->fade[1]);
    float *output = u->output.values;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        float x = SecondWeight(across[i]);
        float y = SecondWeight(up[i]);
        float top = (1.0f - x) * in0[i] + x * in1[i];
        float bottom = (1.0f - x) * in3[i] + x * in2[i];
        output[i] = (1.0f - y) * bottom + y * top;
    }
}
}  // namespace FourWayFade

void PanUnit_Gen(SivoContext *, Unit *unit) {
    PanUnit *u = reinterpret_cast<PanUnit *>(unit);
    const float *input = InputValues(u->input);
    const float *pan = InputValues(u->pan);
    float *left = u->output[0].values;
    float *right = u->output[1].values;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        float f = SecondWeight(pan[i]);
        left[i] = (1.0f - f) * input[i];
        right[i] = f * input[i];
    }
}

// The two gains a Pan would apply, as signals of their own.
namespace PanControl {
void UnitFunction(SivoContext *, Unit *unit) {
    PanControlUnit *u = reinterpret_cast<PanControlUnit *>(unit);
    const float *pan = InputValues(u->pan);
    float *left = u->output[0].values;
    float *right = u->output[1].values;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        float f = SecondWeight(pan[i]);
        left[i] = 1.0f - f;
        right[i] = f;
    }
}
}  // namespace PanControl

// Two single ports joined into one port of two parts.
namespace TwoInDualOut {
void UnitFunction(SivoContext *, Unit *unit) {
    TwoInDualOutUnit *u = reinterpret_cast<TwoInDualOutUnit *>(unit);
    const float *a = InputValues(u->operandA);
    const float *b = InputValues(u->operandB);
    float *first = u->output[0].values;
    float *second = u->output[1].values;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        first[i] = a[i];
        second[i] = b[i];
    }
}
}  // namespace TwoInDualOut

// One port of two parts split into two single ports.
namespace DualInTwoOut {
void UnitFunction(SivoContext *, Unit *unit) {
    DualInTwoOutUnit *u = reinterpret_cast<DualInTwoOutUnit *>(unit);
    const float *first = InputValues(u->input[0]);
    const float *second = InputValues(u->input[1]);
    float *outputA = u->outputA.values;
    float *outputB = u->outputB.values;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        outputA[i] = first[i];
        outputB[i] = second[i];
    }
}
}  // namespace DualInTwoOut

}  // namespace

UnitInfo *SVU_LoadAdd(void) { return &sAddInfo; }
UnitInfo *SVU_LoadAddUnsigned(void) { return &sAddUnsignedInfo; }
UnitInfo *SVU_LoadSubtract(void) { return &sSubtractInfo; }
UnitInfo *SVU_LoadMultiply(void) { return &sMultiplyInfo; }
UnitInfo *SVU_LoadMultiplyUnsigned(void) { return &sMultiplyUnsignedInfo; }
UnitInfo *SVU_LoadMultiplyAdd(void) { return &sMultiplyAddInfo; }
UnitInfo *SVU_LoadMultiplyAddUnsigned(void) { return &sMultiplyAddUnsignedInfo; }
UnitInfo *SVU_LoadDivide(void) { return &sDivideInfo; }
UnitInfo *SVU_LoadMaximum(void) { return &sMaximumInfo; }
UnitInfo *SVU_LoadMinimum(void) { return &sMinimumInfo; }
UnitInfo *SVU_LoadCompare(void) { return &sCompareInfo; }
UnitInfo *SVU_LoadSelect(void) { return &sSelectInfo; }
UnitInfo *SVU_LoadLatch(void) { return &sLatchInfo; }
UnitInfo *SVU_LoadSchmidt(void) { return &sSchmidtInfo; }
UnitInfo *SVU_LoadIntegrate(void) { return &sIntegrateInfo; }
UnitInfo *SVU_LoadCrossFade(void) { return &sCrossFadeInfo; }
UnitInfo *SVU_LoadFourWayFade(void) { return &sFourWayFadeInfo; }
UnitInfo *SVU_LoadPan(void) { return &sPanInfo; }
UnitInfo *SVU_LoadPanControl(void) { return &sPanControlInfo; }
UnitInfo *SVU_Load_TwoInDualOut(void) { return &sTwoInDualOutInfo; }
UnitInfo *SVU_Load_DualInTwoOut(void) { return &sDualInTwoOutInfo; }
