// Lags and followers: units that smooth a signal over time. LagLinear glides
// in a straight line to each target a client sets; LagExp approaches its
// input exponentially; PeakFollower rises at once to the magnitude of its
// input and decays exponentially. Their time ports are converted by their
// signal types when set (a ramp time into a step per frame, a half-life into
// the fraction of the distance closed per frame), so the unit functions never
// look at the frame rate.
#include <cmath>
#include <cstddef>

#include "unitgens/loaders.h"
#include "units/port_ids.h"

namespace {

struct LagLinearUnit {
    Unit unit;
    VariablePart input;    /* the target; set by clients, read once per block */
    VariablePart rampTime; /* step of rampPosition per frame */
    OutputPart output;
    float rampPosition;    /* along the current ramp, in [0, 1] */
    float lastOutput;      /* value output on the last frame */
    float rampTarget;      /* value the ramp runs to */
    float rampStart;       /* value the ramp runs from */
};

// LagExp and PeakFollower share one layout; `current` is their whole state.
struct FollowerUnit {
    Unit unit;
    InputPart input;
    VariablePart halfLife; /* fraction of the distance closed (LagExp) or lost (PeakFollower) per frame */
    VariablePart current;
    OutputPart output;
};

// ---- Port tables and descriptors ----

const PortInfo kLagLinearPorts[] = {
    PortRow(kPortInput, kKindVariable, SIVO_SIGNAL_RAW, offsetof(LagLinearUnit, input)),
    PortRow(kPortRampTime, kKindVariable, SIVO_SIGNAL_DURATION, offsetof(LagLinearUnit, rampTime)),
    PortRow(kPortOutput, kKindOutput, SIVO_SIGNAL_RAW, offsetof(LagLinearUnit, output)),
};

const PortInfo kFollowerPorts[] = {
    PortRow(kPortInput, kKindInput, SIVO_SIGNAL_RAW, offsetof(FollowerUnit, input)),
    PortRow(kPortHalfLife, kKindVariable, SIVO_SIGNAL_HALF_LIFE, offsetof(FollowerUnit, halfLife), 1, 0.1f,
            kApplyAtCreation),
    PortRow(kPortCurrent, kKindVariable, SIVO_SIGNAL_RAW, offsetof(FollowerUnit, current)),
    PortRow(kPortOutput, kKindOutput, SIVO_SIGNAL_RAW, offsetof(FollowerUnit, output)),
};

void LagLinear_Gen(SivoContext *ctx, Unit *unit);
void LagExp_Gen(SivoContext *ctx, Unit *unit);
void LagPeak_Gen(SivoContext *ctx, Unit *unit);

UnitInfo sLagLinearInfo = MakeUnitInfo(kTypeLagLinear, sizeof(LagLinearUnit), kLagLinearPorts, LagLinear_Gen);
UnitInfo sLagExpInfo = MakeUnitInfo(kTypeLagExp, sizeof(FollowerUnit), kFollowerPorts, LagExp_Gen);
UnitInfo sPeakFollowerInfo = MakeUnitInfo(kTypePeakFollower, sizeof(FollowerUnit), kFollowerPorts, LagPeak_Gen);

// Below this distance a follower stops creeping and snaps, which also keeps
// its state out of the denormal range.
constexpr double kSnapDistance = 1.0e-26;

// ---- Unit functions ----

void LagLinear_Gen(SivoContext *ctx, Unit *unit) {
    (void)ctx;
    LagLinearUnit *lag = reinterpret_cast<LagLinearUnit *>(unit);
    const float input = lag->input.value;
    // A new target starts a new ramp from whatever is being output now;
    // the same target again leaves the ramp in progress alone.
    if (input != lag->rampTarget) {
        lag->rampStart = lag->lastOutput;
        lag->rampTarget = input;
        lag->rampPosition = 0.0f;
    }
    const float increment = lag->rampTime.value;
    const float start = lag->rampStart;
    const float delta = lag->rampTarget - start;
    float position = lag->rampPosition;
    float *output = lag->output.values;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        output[i] = delta * position + start;
        position = position + increment;
        if (position > 1.0f) {
            position = 1.0f;
        }
    }
    lag->rampPosition = position;
    lag->lastOutput = output[kFramesPerBlock - 1];
}

void LagExp_Gen(SivoContext *ctx, Unit *unit) {
    (void)ctx;
    FollowerUnit *lag = reinterpret_cast<FollowerUnit *>(unit);
    const float *input = InputValues(lag->input);
    const float k = lag->halfLife.value;
    float c = lag->current.value;
    float *output = lag->output.values;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        c = c + k * (input[i] - c);
        output[i] = c;
    }
    const float last = input[kFramesPerBlock - 1];
    if (std::fabs(static_cast<double>(last) - static_cast<double>(c)) < kSnapDistance) {
        c = last;
    }
    lag->current.value = c;
}

void LagPeak_Gen(SivoContext *ctx, Unit *unit) {
    (void)ctx;
    FollowerUnit *peak = reinterpret_cast<FollowerUnit *>(unit);
    const float *input = InputValues(peak->input);
    const float decay = 1.0f - peak->halfLife.value;
    float c = peak->current.value;
    float *output = peak->output.values;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        const float x = std::fabs(input[i]);
        if (x >= c) {
            c = x;
        } else {
            c = c * decay;
        }
        output[i] = c;
    }
    if (static_cast<double>(c) < kSnapDistance) {
        c = 0.0f;
    }
    peak->current.value = c;
}

}  // namespace

UnitInfo *SVU_LoadLagLinear(void) { return &sLagLinearInfo; }
UnitInfo *SVU_LoadLagExp(void) { return &sLagExpInfo; }
UnitInfo *SVU_LoadPeakFollower(void) { return &sPeakFollowerInfo; }
