// Analysis units. PeriodDetector estimates the period of a pitched input, in
// frames: it records threshold crossings and extrema of the waveform as
// time-stamped events in a fixed ring, and on every crossing searches the
// recent events for an interval that repeats, weighting matched pairs by
// their strength. It outputs the period and the period weighted by a
// confidence that decays while no new estimate arrives. CostasLoop is a
// phase-locked loop that steers a local oscillator onto its input; it has a
// descriptor but is not registered.
#include <cmath>
#include <cstdint>
#include <cstddef>
#include <cstdio>

#include "unitgens/loaders.h"
#include "units/port_ids.h"

namespace {

constexpr int32_t kRingSize = 256;
constexpr int32_t kMaxEvents = 255;
constexpr int32_t kMaxCandidates = 40;
constexpr int32_t kMaxMatches = 39;

enum EventKind : int32_t { kUpwardCrossing = 0, kMaximum = 1, kDownwardCrossing = 2, kMinimum = 3 };

struct PeriodEvent {
    int32_t eventKind;  /* EventKind */
    int16_t stamp;      /* low 16 bits of the frame number of the frame before the event */
    float subFrame;     /* position of the event after that frame, in frames */
    float weight;       /* slope * 10 for crossings, the sample value for extrema */
};

struct PeriodDetectorUnit {
    Unit unit;
    InputPart input;
    OutputPart period;
    OutputPart weightedPeriod;
    float estimate;        /* frames; output on period */
    float weighted;        /* estimate * confidence; output on weightedPeriod */
    float confidence;      /* score of the accepted estimate, decaying */
    float lastCandidate;   /* best candidate of the last analysis, frames */
    float maxPeriod;       /* longest period considered, frames */
    float minPeriod;       /* shortest period considered, frames */
    int32_t framesSeen;    /* wraps; only its low 16 bits are used */
    int32_t holdCount;     /* frames left before the confidence decays */
    float previousInput;
    float previousSlope;
    float lastMinimum;
    float lastMaximum;
    float threshold;       /* hysteresis of the crossing detector */
    int32_t crossingState; /* 1 after an upward crossing, 0 after a downward one */
    int32_t eventCount;    /* events recorded, at most 255 */
    int32_t writeIndex;    /* ring slot of the next event */
    PeriodEvent events[kRingSize];
};

struct CostasLoopUnit {
    Unit unit;
    InputPart input;
    VariablePart alpha;  /* loop gain */
    VariablePart b1;     /* smoothing of the two arms */
    VariablePart gamma;  /* pull of the frequency towards 300 Hz */
    OutputPart output;
    float phaseIncrement; /* radians per frame */
    float loopPhase;      /* radians, in [-pi, +pi] */
    float inPhase;
    float quadrature;
    float error;
    int32_t printCount;
};

// ---- Port tables and descriptors ----

const PortInfo kPeriodDetectorPorts[] = {
    PortRow(kPortInput, kKindInput, SIVO_SIGNAL_RAW, offsetof(PeriodDetectorUnit, input)),
    PortRow(kPortPeriod, kKindOutput, SIVO_SIGNAL_RAW, offsetof(PeriodDetectorUnit, period)),
    PortRow(kPortWeightedPeriod, kKindOutput, SIVO_SIGNAL_RAW, offsetof(PeriodDetectorUnit, weightedPeriod)),
};

// The loop's defaults are never applied: it starts inert until a client sets them.
const PortInfo kCostasLoopPorts[] = {
    PortRow(kPortInput, kKindInput, SIVO_SIGNAL_RAW, offsetof(CostasLoopUnit, input)),
    PortRow(kPortAlpha, kKindVariable, SIVO_SIGNAL_RAW, offsetof(CostasLoopUnit, alpha), 1, 0.008f, kApplyNever),
    PortRow(kPortB1, kKindVariable, SIVO_SIGNAL_RAW, offsetof(CostasLoopUnit, b1), 1, 0.03f, kApplyNever),
    PortRow(kPortGamma, kKindVariable, SIVO_SIGNAL_RAW, offsetof(CostasLoopUnit, gamma), 1, 0.00001f, kApplyNever),
    PortRow(kPortOutput, kKindOutput, SIVO_SIGNAL_RAW, offsetof(CostasLoopUnit, output)),
};

void PeriodDetectorFunction(SivoContext *ctx, Unit *unit);
void CostasLoopFunction(SivoContext *ctx, Unit *unit);
int32_t SVU_Init(SivoContext *ctx, Unit *unit, int32_t argument);

UnitInfo sPeriodDetectorInfo = MakeUnitInfo(kTypePeriodDetector, sizeof(PeriodDetectorUnit), kPeriodDetectorPorts,
                                            PeriodDetectorFunction, SVU_Init);
UnitInfo sCostasLoopInfo = MakeUnitInfo(kTypeCostasLoop, sizeof(CostasLoopUnit), kCostasLoopPorts, CostasLoopFunction);

// ---- PeriodDetector ----

// The limits follow the frame rate at creation: fundamentals from 2400 Hz down to 20 Hz.
int32_t SVU_Init(SivoContext *ctx, Unit *unit, int32_t argument) {
    (void)argument;
    PeriodDetectorUnit *pd = reinterpret_cast<PeriodDetectorUnit *>(unit);
    const float rate = static_cast<float>(ctx->frameRate);
    pd->estimate = 100.0f;
    pd->weighted = 0.0f;
    pd->confidence = 0.0f;
    pd->lastCandidate = 100.0f;
    pd->maxPeriod = rate / 20.0f;
    pd->minPeriod = rate / 2400.0f;
    pd->framesSeen = 0;
    pd->holdCount = 0;
    pd->previousInput = 0.0f;
    pd->previousSlope = 0.0f;
    pd->lastMinimum = 0.0f;
    pd->lastMaximum = 0.0f;
    pd->threshold = 0.01f;
    pd->crossingState = 0;
    pd->eventCount = 0;
    pd->writeIndex = 0;
    for (PeriodEvent &event : pd->events) {
        event = PeriodEvent{};
    }
    return SIVO_OK;
}

inline int32_t Older(int32_t index) { return (index + kRingSize - 1) % kRingSize; }

// Time from the earlier event b to the later event a, in frames. Across a
// wrap of the 16-bit stamps it comes out negative and fails every range test.
inline float Interval(const PeriodEvent &a, const PeriodEvent &b) {
    return static_cast<float>(static_cast<int32_t>(a.stamp) - static_cast<int32_t>(b.stamp)) +
           (a.subFrame - b.subFrame);
}

void RecordEvent(PeriodDetectorUnit *pd, int32_t kind, float subFrame, float weight) {
    PeriodEvent &event = pd->events[pd->writeIndex];
    event.eventKind = kind;
    event.stamp = static_cast<int16_t>(static_cast<uint32_t>(pd->framesSeen) - 1u);
    event.subFrame = subFrame;
    event.weight = weight;
    pd->writeIndex = (pd->writeIndex + 1) % kRingSize;
    if (pd->eventCount < kMaxEvents) {
        pd->eventCount++;
    }
}

struct Score {
    int32_t matches;
    int32_t anchors;
    float psum;  /* sum of matched intervals times their weights */
    float wsum;  /* sum of the weights */
};

// Matches pairs of events of the same kind whose interval lies in
// [0.95 P, 1.05 P), taking each event from `last` back to the candidate `e`
// in turn as the later end of a pair.
Score MatchPairs(const PeriodDetectorUnit *pd, int32_t last, int32_t e, float P) {
    const PeriodEvent *events = pd->events;
    const double lo = 0.95 * static_cast<double>(P);
    const double hi = 1.05 * static_cast<double>(P);
    Score score{0, 0, 0.0f, 0.0f};
    int32_t b = e;
    for (int32_t a = last; a != e && score.matches <= kMaxMatches; a = Older(a)) {
        // b only ever moves back, for every a in turn.
        bool walkedRing = false;
        while (static_cast<double>(Interval(events[a], events[b])) < lo) {
            b = Older(b);
            if (b == last) {
                walkedRing = true;
                break;
            }
        }
        if (walkedRing) {
            break;
        }
        score.anchors++;
        for (int32_t u = b;;) {
            float interval = Interval(events[a], events[u]);
            if (!(static_cast<double>(interval) < hi) || score.matches > kMaxMatches) {
                break;
            }
            if (events[a].eventKind == events[u].eventKind) {
                score.matches++;
                float w = events[a].weight * events[u].weight;
                score.psum += interval * w;
                score.wsum += w;
            }
            if (Older(u) == last) {
                break;
            }
            u = Older(u);
        }
    }
    return score;
}

// The accepted period, truncated to whole frames. Weights of mixed sign can
// make an average far outside any int; such a period is held for the longest
// representable time (or not at all when it is negative or NaN).
int32_t HoldFrames(float period) {
    if (!(period >= 0.0f)) {
        return 0;
    }
    if (period >= 2147483648.0f) {
        return INT32_MAX;
    }
    return static_cast<int32_t>(period);
}

// Searches the recent events for the best repeating interval and accepts it
// when two analyses agree within 10 % (or it confirms the estimate) and it
// scores better than a fifth of the current confidence.
void Analyze(PeriodDetectorUnit *pd) {
    const int32_t n = pd->eventCount > 79 ? kMaxCandidates : pd->eventCount / 2;
    const int32_t last = Older(pd->writeIndex);
    float bestPeriod = pd->maxPeriod;
    float bestScore = 0.0f;
    int32_t e = last;
    for (int32_t k = 1; k < n; k++) {
        e = Older(e);
        const float P = Interval(pd->events[last], pd->events[e]);
        if (P > pd->maxPeriod) {
            break;
        }
        if (pd->events[e].eventKind != pd->events[last].eventKind || !(P > pd->minPeriod)) {
            continue;
        }
        Score s = MatchPairs(pd, last, e, P);
        if (s.matches > 0) {
            const float average = s.psum / s.wsum;
            const float difference = average - pd->estimate;
            const float sum = average + pd->estimate;
            const float r = (difference * difference) / (sum * sum);
            const float score =
                (1.0f - r) * (pd->confidence * 0.4f) + s.wsum / (average * static_cast<float>(s.anchors));
            if (score > bestScore) {
                bestScore = score;
                bestPeriod = average;
            }
        }
    }
    if (bestScore > 0.0f) {
        const double best = bestPeriod;
        const bool nearEstimate = best > 0.9 * pd->estimate && best < 1.1 * pd->estimate;
        const bool nearCandidate = best > 0.9 * pd->lastCandidate && best < 1.1 * pd->lastCandidate;
        if ((nearEstimate || nearCandidate) && bestScore > 0.2 * pd->confidence) {
            pd->estimate = bestPeriod;
            pd->confidence = bestScore;
            pd->weighted = bestPeriod * bestScore;
            pd->holdCount = HoldFrames(bestPeriod);
        }
        pd->lastCandidate = bestPeriod;
    }
}

void PeriodDetectorFunction(SivoContext *ctx, Unit *unit) {
    (void)ctx;
    PeriodDetectorUnit *pd = reinterpret_cast<PeriodDetectorUnit *>(unit);
    const float *input = InputValues(pd->input);
    float *period = pd->period.values;
    float *weightedPeriod = pd->weightedPeriod.values;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        const float x = input[i];
        const float d = x - pd->previousInput;
        // Crossings with hysteresis, at the interpolated instant of the threshold.
        bool crossed = false;
        float t;
        if (pd->crossingState == 0) {
            t = x - pd->threshold;
            crossed = t > 0.0f;
        } else {
            t = x + pd->threshold;
            crossed = t < 0.0f;
        }
        if (crossed) {
            pd->crossingState = 1 - pd->crossingState;
            RecordEvent(pd, pd->crossingState == 1 ? kUpwardCrossing : kDownwardCrossing, 1.0f - t / d, d * 10.0f);
            if (pd->eventCount > 3) {
                Analyze(pd);
            }
        }
        // Extrema, where the slope changes sign.
        if ((d < 0.0f) != (pd->previousSlope < 0.0f)) {
            const float turn = d - pd->previousSlope;
            if (turn > 0.0f && static_cast<double>(x) < 0.9 * static_cast<double>(pd->lastMaximum)) {
                pd->lastMinimum = x;
                RecordEvent(pd, kMinimum, 1.0f - d / x, x);
            } else if (turn <= 0.0f && static_cast<double>(x) > 0.9 * static_cast<double>(pd->lastMinimum)) {
                pd->lastMaximum = x;
                RecordEvent(pd, kMaximum, 1.0f - d / x, x);
            }
        }
        pd->previousInput = x;
        pd->previousSlope = d;
        pd->framesSeen = static_cast<int32_t>(static_cast<uint32_t>(pd->framesSeen) + 1u);
        if (pd->holdCount > 0) {
            pd->holdCount--;
        } else {
            pd->confidence = pd->confidence * 0.999f;
            if (pd->confidence < 1.0e-20f) {
                pd->confidence = 0.0f;
            }
            pd->weighted = pd->confidence * pd->estimate;
        }
        period[i] = pd->estimate;
        weightedPeriod[i] = pd->weighted;
    }
}

// ---- CostasLoop ----

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kIncrementOf300Hz = 0.042742758989334106f;  // 2 pi 300 / 44100

void CostasLoopFunction(SivoContext *ctx, Unit *unit) {
    (void)ctx;
    CostasLoopUnit *loop = reinterpret_cast<CostasLoopUnit *>(unit);
    const float *input = InputValues(loop->input);
    float *output = loop->output.values;
    const float alpha = loop->alpha.value;
    const float b1 = loop->b1.value;
    const float gamma = loop->gamma.value;
    const float beta = alpha * alpha * 0.25f;
    for (int32_t i = 0; i < kFramesPerBlock; i++) {
        const float x = input[i];
        float p = loop->loopPhase + loop->phaseIncrement + alpha * loop->error;
        loop->phaseIncrement =
            loop->phaseIncrement + beta * loop->error + gamma * (kIncrementOf300Hz - loop->phaseIncrement);
        // A far-off (or infinite) phase is brought back by the remainder, so
        // the wrap takes a bounded number of steps; a NaN stays a NaN.
        if (std::fabs(p) > 4.0f * kTwoPi) {
            p = std::fmod(p, kTwoPi);
        }
        while (p > kPi) {
            p -= kTwoPi;
        }
        while (p < -kPi) {
            p += kTwoPi;
        }
        loop->loopPhase = p;
        const float s = std::sin(p);
        const float c = std::cos(p);
        output[i] = -s;
        loop->inPhase = b1 * (-s * x) + (1.0f - b1) * loop->inPhase;
        loop->quadrature = b1 * (c * x) + (1.0f - b1) * loop->quadrature;
        loop->error = loop->quadrature * loop->inPhase;
    }
    if ((loop->printCount & 0x7FFF) == 0) {
        std::printf("alpha = %g", static_cast<double>(alpha));
        std::printf(", beta = %g", static_cast<double>(beta));
        std::printf(", b1 = %g", static_cast<double>(b1));
        std::printf(", gamma = %g\n", static_cast<double>(gamma));
        std::printf("loop->error = %g", static_cast<double>(loop->error));
        std::printf(", loop->phaseIncrement = %g\n", static_cast<double>(loop->phaseIncrement));
        std::fflush(stdout);
    }
    loop->printCount = static_cast<int32_t>(static_cast<uint32_t>(loop->printCount) + 1u);
}

}  // namespace

UnitInfo *SVU_LoadPeriodDetector(void) { return &sPeriodDetectorInfo; }
UnitInfo *SVU_Load_CostasLoop(void) { return &sCostasLoopInfo; }
