// The lags and followers, captured frame by frame through a probe and checked
// exactly against references computed here from their defining formulas: the
// conversions of ramp times and half-lives, LagLinear's ramp, LagExp's
// one-pole approach and PeakFollower's instant rise and exponential decay,
// with the snap that ends each follower's approach.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "support/engine_fixture.h"

namespace {

// Frames per second for every engine and every reference here. Ramp times and half-lives are
// converted with it, so 128 / kRate seconds comes out as 128 frames.
constexpr double kRate = 44100.0;
// Frames in one rendered tick. Actions and references work in whole ticks, so frame f belongs to
// tick f / 64.
constexpr int32_t kFramesPerTick = 64;
// The references run in blocks of 8 frames, 8 blocks per tick. Targets are picked up and snaps are
// applied only at these block boundaries.
constexpr int32_t kBlock = 8;

// A port value set before the given tick is rendered.
struct Action {
    // All actions for a tick are applied before that tick renders, in vector order, so the last
    // one for a port wins.
    int32_t tick;
    uint32_t portID;
    double value;
};

// A frame whose captured value is written out by hand.
struct Landmark {
    // Index into the frames of the whole render, counted from frame 0 of tick 0.
    int32_t frame;
    float value;
};

// A half-life in seconds as the port stores it: the fraction of the
// remaining distance closed per frame.
float HalfLifeCoefficient(double seconds, double rate) {
    // The seconds go through float first, so the coefficient comes from the float nearest the
    // given value and not from the exact double.
    double x = static_cast<float>(seconds);
    // A rate of 0 gives a period of 0. Then x * rate is 0 and pow(0.5, 1 / 0) is pow(0.5, inf) =
    // 0, so the result is a coefficient of 1.
    double framePeriod = rate > 0.0 ? 1.0 / rate : 0.0;
    // Below two frames the follower closes the whole distance each frame; a half-life of 0 lands
    // here too.
    if (x < 2.0 * framePeriod) {
        return 1.0f;
    }
    // The coefficient leaves half the distance after x * rate frames. For 0.1 s that is 4410
    // frames, and k = 1 - 0.5^(1/4410), about 1.57e-4.
    return static_cast<float>(1.0 - std::pow(0.5, 1.0 / (x * rate)));
}

// A ramp time in seconds as the port stores it: the ramp's step per frame.
float RampIncrement(double seconds, double rate) {
    // Rounded through float like the half-life, so a ramp time such as 128 / kRate keeps its exact
    // frame count.
    double x = static_cast<float>(seconds);
    // A ramp shorter than two frames becomes a step of 1, reaching the target on the frame after
    // the old value.
    if (x < 2.0 * (1.0 / rate)) {
        return 1.0f;
    }
    // The step is the reciprocal of the ramp length in frames. For example 0.01 s gives 441 frames
    // and a step of 1/441.
    return static_cast<float>(1.0 / (x * rate));
}

// What the probe writes for a value: it adds into a cleared buffer.
uint32_t Captured(float value) { return FloatBits(0.0f + value); }

// Compares bit patterns, so a sign or NaN difference fails too. The first mismatch stops the test
// with its frame index.
void ExpectFrames(const std::vector<float> &got, const std::vector<float> &expected) {
    // Checked first, so a short render fails here instead of indexing past the end.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); i++) {
        ASSERT_EQ(FloatBits(got[i]), Captured(expected[i]))
            << "frame " << i << ": " << got[i] << " vs " << expected[i];
    }
}

// Checks hand-written values on top of the full comparison. This ties the reference model itself
// to the formulas in each case.
void ExpectLandmarks(const std::vector<float> &got, const std::vector<Landmark> &landmarks) {
    for (const Landmark &m : landmarks) {
        // A landmark beyond the render fails here rather than reading out of range.
        ASSERT_LT(static_cast<size_t>(m.frame), got.size());
        EXPECT_EQ(FloatBits(got[static_cast<size_t>(m.frame)]), Captured(m.value))
            << "frame " << m.frame << ": " << got[static_cast<size_t>(m.frame)] << " vs " << m.value;
    }
}

// Renders one tick at a time, applying each tick's actions first.
std::vector<float> RenderWithActions(TestEngine &engine, int32_t unit, const std::vector<Action> &actions,
                                     int32_t ticks, const std::function<float(int32_t)> *input = nullptr) {
    std::vector<float> frames;
    for (int32_t tick = 0; tick < ticks; tick++) {
        // Port values land before the tick renders, so a value set at tick t first affects frame t
        // * 64.
        for (const Action &a : actions) {
            if (a.tick == tick) {
                engine.Set(unit, a.portID, a.value);
            }
        }
        std::vector<float> in;
        // The signal is sampled by absolute frame index, so the engine and the reference see the
        // same input for every frame.
        if (input != nullptr) {
            for (int32_t i = 0; i < kFramesPerTick; i++) {
                in.push_back((*input)(tick * kFramesPerTick + i));
            }
        }
        // Without a signal no input buffer is passed at all.
        std::vector<float> out = engine.Render(1, input != nullptr ? &in : nullptr);
        frames.insert(frames.end(), out.begin(), out.end());
    }
    return frames;
}

// ---- LagLinear ----

struct LagLinearModel {
    // The model's whole state starts at 0, so a unit whose ramp time is never set has increment 0
    // and holds its output.
    float input = 0.0f;
    float increment = 0.0f;
    float rampPosition = 0.0f;
    float lastOutput = 0.0f;
    float rampTarget = 0.0f;
    float rampStart = 0.0f;

    // Renders one block. A target change is seen only here, at the block start, and the ramp
    // restarts from the block's previous output.
    void Block(float *output) {
        // Only a value different from the current target restarts the ramp. Setting the same input
        // again mid-ramp keeps the position, as the "does not restart" case checks.
        if (input != rampTarget) {
            // Starting from the last output, not the old target, makes a new target mid-ramp
            // continue from where the output is.
            rampStart = lastOutput;
            rampTarget = input;
            rampPosition = 0.0f;
        }
        // The span is fixed per block, so a new increment changes only the speed, not the start or
        // the target.
        float delta = rampTarget - rampStart;
        for (int32_t i = 0; i < kBlock; i++) {
            // Output comes before the step, so the first frame of every ramp is rampStart. Even a
            // step of 1 shows the old value for one frame (frame 128 in the "ramp time of 0"
            // case).
            output[i] = delta * rampPosition + rampStart;
            rampPosition = rampPosition + increment;
            // The clamp holds the output exactly on the target: delta * 1 + rampStart is
            // rampTarget.
            if (rampPosition > 1.0f) {
                rampPosition = 1.0f;
            }
        }
        // The next block's restart point is this block's last frame.
        lastOutput = output[kBlock - 1];
    }
};

std::vector<float> LagLinearReference(const std::vector<Action> &actions, int32_t ticks) {
    LagLinearModel model;
    std::vector<float> frames(static_cast<size_t>(ticks) * kFramesPerTick);
    for (int32_t tick = 0; tick < ticks; tick++) {
        for (const Action &a : actions) {
            if (a.tick != tick) {
                continue;
            }
            // Any action that is not the input is taken as the ramp time and converted to a
            // per-frame step, as the port stores it.
            if (a.portID == kPortInput) {
                model.input = static_cast<float>(a.value);
            } else {
                model.increment = RampIncrement(a.value, kRate);
            }
        }
        // Eight blocks of eight fill the tick, each written straight into its slot of the frame
        // vector.
        for (int32_t b = 0; b < kFramesPerTick / kBlock; b++) {
            model.Block(&frames[static_cast<size_t>(tick * kFramesPerTick + b * kBlock)]);
        }
    }
    return frames;
}

struct LagLinearCase {
    const char *what;
    std::vector<Action> actions;
    int32_t ticks;
    std::vector<Landmark> landmarks;
};

// With an increment of 1/128, the ramp from 0 to 0.5 in the first case rises 0.5/128 per frame. It
// reaches 0.25 after 64 frames and 0.5 after 128.
const double kRamp128 = 128.0 / kRate;  // an increment of exactly 1/128
const double kRamp256 = 256.0 / kRate;  // an increment of exactly 1/256

// Worked example, "a new ramp time changes the speed": the position at frame 128 is 128/256 = 0.5,
// so that frame outputs 0.5. The step then jumps to 1, so frame 129 is 1. In "a new target
// mid-ramp", frame 129 starts from 127/256 and steps 1/256 of the way to -1.
const LagLinearCase kLagLinearCases[] = {
    {"a ramp time never set holds the output until it is set",
     {{0, kPortInput, 0.5}, {4, kPortRampTime, kRamp128}},
     8,
     {{0, 0.0f}, {255, 0.0f}, {256, 0.0f}, {257, 0.5f / 128}, {256 + 64, 0.25f}, {256 + 128, 0.5f}, {511, 0.5f}}},
    {"a ramp time of 0 outputs the old value for one frame",
     {{0, kPortRampTime, 0.0}, {0, kPortInput, 0.75}, {2, kPortInput, -0.5}},
     4,
     {{0, 0.0f}, {1, 0.75f}, {127, 0.75f}, {128, 0.75f}, {129, -0.5f}, {255, -0.5f}}},
    {"a ramp time below two frames counts as 0",
     {{0, kPortRampTime, 1.5 / kRate}, {0, kPortInput, 0.75}},
     2,
     {{0, 0.0f}, {1, 0.75f}}},
    {"a ramp runs over its time and stays at the target",
     {{0, kPortRampTime, 0.01}, {0, kPortInput, 1.0}},
     12,
     {{0, 0.0f}, {600, 1.0f}, {767, 1.0f}}},
    {"a ramp runs down as well as up",
     {{0, kPortRampTime, 0.0}, {0, kPortInput, 1.0}, {1, kPortRampTime, kRamp128}, {1, kPortInput, -1.0}},
     6,
     {{64, 1.0f}, {65, 1.0f - 2.0f / 128}, {64 + 64, 0.0f}, {64 + 128, -1.0f}}},
    {"setting the target again mid-ramp does not restart it",
     {{0, kPortRampTime, kRamp256}, {0, kPortInput, 1.0}, {2, kPortInput, 1.0}, {5, kPortInput, 0.0}},
     8,
     {{128, 0.5f}, {192, 0.75f}, {256, 1.0f}, {320, 1.0f}, {321, 1.0f - 1.0f / 256}}},
    {"a new target mid-ramp restarts from the current output",
     {{0, kPortRampTime, kRamp256}, {0, kPortInput, 1.0}, {2, kPortInput, -1.0}},
     8,
     {{127, 127.0f / 256}, {128, 127.0f / 256}, {129, 127.0f / 256 - (1.0f + 127.0f / 256) / 256}}},
    {"a new ramp time changes the speed without restarting",
     {{0, kPortRampTime, kRamp256}, {0, kPortInput, 1.0}, {2, kPortRampTime, 0.0}},
     4,
     {{127, 127.0f / 256}, {128, 0.5f}, {129, 1.0f}}},
};

TEST(LagLinear, RampsToEachNewTarget) {
    for (const LagLinearCase &c : kLagLinearCases) {
        SCOPED_TRACE(c.what);
        // A fresh engine per case, so no ramp state leaks from one case into the next.
        TestEngine engine(1, 0, kRate);
        int32_t lag = engine.Create(kTypeLagLinear);
        engine.Start(lag);
        engine.Probe(lag);
        std::vector<float> frames = RenderWithActions(engine, lag, c.actions, c.ticks);
        // Every frame must match the model bit for bit before the landmarks are looked at.
        ExpectFrames(frames, LagLinearReference(c.actions, c.ticks));
        ExpectLandmarks(frames, c.landmarks);
    }
}

TEST(LagLinear, InputIsAVariableThatReadsBackAsSet) {
    TestEngine engine(1, 0, kRate);
    int32_t lag = engine.Create(kTypeLagLinear);
    // A variable: connecting an output to it is refused.
    int32_t source = engine.Create(kTypeLagExp);
    // Connecting an output to the input is refused with SIVO_ERR_INVALID_PORT_TYPE.
    EXPECT_EQ(Sivo_ConnectUnits(engine.ctx(), source, kPortOutput, 0, lag, kPortInput, 0), SIVO_ERR_INVALID_PORT_TYPE);
    EXPECT_EQ(engine.Get(lag, kPortRampTime), 0.0) << "the ramp time has no default";
    engine.Set(lag, kPortInput, 0.3);
    engine.Set(lag, kPortRampTime, 0.5);
    engine.Render(1);
    // Reads back as the float nearest 0.3, not the double that was set.
    EXPECT_EQ(engine.Get(lag, kPortInput), static_cast<double>(0.3f));
    // Reads back as the stored per-frame step, not the seconds that were set.
    EXPECT_EQ(engine.Get(lag, kPortRampTime), static_cast<double>(RampIncrement(0.5, kRate)));
}

// ---- LagExp and PeakFollower ----

enum class Follower { kLagExp, kPeak };

// One block of LagExp or PeakFollower, with current carried across blocks and the snap applied
// after each block.
struct FollowerModel {
    Follower type;
    // The stored coefficient: the fraction of the distance closed per frame for LagExp, or one
    // minus the decay factor for PeakFollower.
    float k;
    float current = 0.0f;

    void Block(const float *input, float *output) {
        float c = current;
        if (type == Follower::kLagExp) {
            for (int32_t i = 0; i < kBlock; i++) {
                // A one-pole step. With k = 1, c becomes the input exactly; with k = 0, c never
                // moves.
                c = c + k * (input[i] - c);
                output[i] = c;
            }
            // The distance is measured in double against the block's last input. A float distance
            // just above 1e-26 therefore stays, while one just below snaps.
            if (std::fabs(static_cast<double>(input[kBlock - 1]) - static_cast<double>(c)) < 1.0e-26) {
                // After the snap, every later frame sits exactly on a constant input, since k * 0
                // adds nothing.
                c = input[kBlock - 1];
            }
        } else {
            // With k = 1 the decay is 0, so a frame below the held value drops straight to 0.
            float decay = 1.0f - k;
            for (int32_t i = 0; i < kBlock; i++) {
                float x = std::fabs(input[i]);
                // Rises at once to |x| whenever it is at least the held value (ties count as
                // rises); otherwise it decays. For example -0.8 shows as 0.8, then 0.8 * (1 - k).
                c = x >= c ? x : c * decay;
                output[i] = c;
            }
            // Snaps only toward 0 and only at a block end. Values under the threshold inside a
            // block are still output.
            if (static_cast<double>(c) < 1.0e-26) {
                c = 0.0f;
            }
        }
        current = c;
    }
};

using Signal = std::function<float(int32_t frame)>;

// initialK is the coefficient the unit starts with: kDefaultK for units made after the rate is
// known, and 1 for those made before.
std::vector<float> FollowerReference(Follower type, float initialK, const std::vector<Action> &actions,
                                     int32_t ticks, const Signal &input) {
    FollowerModel model{type, initialK};
    std::vector<float> frames(static_cast<size_t>(ticks) * kFramesPerTick);
    for (int32_t tick = 0; tick < ticks; tick++) {
        for (const Action &a : actions) {
            if (a.tick != tick) {
                continue;
            }
            // Any other action is taken as setting the current value. That replaces the state
            // before the tick's first block runs.
            if (a.portID == kPortHalfLife) {
                model.k = HalfLifeCoefficient(a.value, kRate);
            } else {
                model.current = static_cast<float>(a.value);
            }
        }
        for (int32_t b = 0; b < kFramesPerTick / kBlock; b++) {
            int32_t first = tick * kFramesPerTick + b * kBlock;
            float in[kBlock];
            for (int32_t i = 0; i < kBlock; i++) {
                in[i] = input(first + i);
            }
            model.Block(in, &frames[static_cast<size_t>(first)]);
        }
    }
    return frames;
}

uint32_t TypeOf(Follower type) { return type == Follower::kLagExp ? kTypeLagExp : kTypePeakFollower; }

// A follower fed frame by frame from device input channel 0 and probed on output channel 0.
class FollowerRig {
public:
    explicit FollowerRig(Follower type) : engine_(1, 1, kRate) {
        // Feeds device input channel 0 into the follower.
        int32_t in = engine_.Create(kTypeChannelIn, 0);
        // Priority 2 makes the input unit run before the follower in each block, so the follower
        // reads this tick's input.
        EXPECT_EQ(Sivo_SetPriority(engine_.ctx(), in, 2), 0);  // before the follower
        unit_ = engine_.Create(TypeOf(type));
        engine_.Connect(in, kPortOutput, unit_, kPortInput);
        engine_.Start(in);
        engine_.Start(unit_);
        // The follower's output is what RenderWithActions returns.
        engine_.Probe(unit_);
    }
    std::vector<float> Run(const std::vector<Action> &actions, int32_t ticks, const Signal &input) {
        return RenderWithActions(engine_, unit_, actions, ticks, &input);
    }
    TestEngine &engine() { return engine_; }
    int32_t unit() const { return unit_; }

private:
    TestEngine engine_;
    int32_t unit_;
};

// A signal of exact binary fractions, so that arithmetic on it rounds nothing.
float Dyadic(int32_t frame) { return static_cast<float>((frame * 37) % 17 - 8) / 8.0f; }

// 1e30 s times the rate makes 1 / (x * rate) so small that pow rounds to exactly 1 in double,
// giving 1 - 1 = 0.
const double kNoDecay = 1.0e30;  // a half-life long enough to store a coefficient of exactly 0

struct FollowerCase {
    const char *what;
    Follower type;
    std::vector<Action> actions;
    int32_t ticks;
    Signal input;
    std::vector<Landmark> landmarks;
};

// The coefficient every follower starts with in these tests, from a half-life of 0.1 s.
const float kDefaultK = HalfLifeCoefficient(0.1, kRate);
// A half-life of 1 ms, or 44.1 frames, used where the decay must be visible within a few ticks.
const float kFastK = HalfLifeCoefficient(0.001, kRate);

// Worked landmarks: "setting current jumps LagExp" starts tick 3 from -2 with input 1, so frame
// 192 is -2 + k * 3. In the half-life-0 PeakFollower case, 0.25 after 0.5 falls to 0, and the next
// 0.25 counts as a rise from 0.
const FollowerCase kFollowerCases[] = {
    {"LagExp approaches a constant input with the default half-life", Follower::kLagExp, {}, 8,
     [](int32_t) { return 1.0f; }, {{0, kDefaultK}}},
    {"LagExp follows a changing input", Follower::kLagExp, {{0, kPortHalfLife, 0.001}}, 8, Dyadic, {}},
    {"LagExp with half-life 0 passes its input", Follower::kLagExp, {{0, kPortHalfLife, 0.0}}, 4, Dyadic,
     {{0, Dyadic(0)}, {1, Dyadic(1)}, {100, Dyadic(100)}, {255, Dyadic(255)}}},
    {"LagExp with coefficient 0 holds its current value", Follower::kLagExp,
     {{0, kPortHalfLife, kNoDecay}, {2, kPortCurrent, 0.375}}, 4, Dyadic,
     {{0, 0.0f}, {127, 0.0f}, {128, 0.375f}, {255, 0.375f}}},
    {"setting current jumps LagExp", Follower::kLagExp,
     {{0, kPortHalfLife, 0.001}, {3, kPortCurrent, -2.0}}, 6, [](int32_t) { return 1.0f; },
     {{192, -2.0f + kFastK * 3.0f}}},
    {"PeakFollower holds -0.8 for one frame as 0.8, then decays", Follower::kPeak,
     {{0, kPortHalfLife, 0.001}}, 4, [](int32_t f) { return f == 0 ? -0.8f : 0.0f; },
     {{0, 0.8f}, {1, 0.8f * (1.0f - kFastK)}, {2, 0.8f * (1.0f - kFastK) * (1.0f - kFastK)}}},
    {"PeakFollower rises at once and decays between peaks", Follower::kPeak, {{0, kPortHalfLife, 0.0005}}, 8,
     [](int32_t f) { return f % 50 == 0 ? 0.25f * static_cast<float>(f % 7) - 0.75f : 0.0f; }, {}},
    {"setting current jumps PeakFollower", Follower::kPeak,
     {{0, kPortHalfLife, 0.001}, {2, kPortCurrent, 0.9}}, 4, [](int32_t) { return 0.0f; },
     {{127, 0.0f}, {128, 0.9f * (1.0f - kFastK)}}},
    {"PeakFollower with half-life 0 drops to 0 below the held value", Follower::kPeak,
     {{0, kPortHalfLife, 0.0}}, 1,
     [](int32_t f) {
         // Six hand-picked frames, then silence, all within the first block.
         const float in[] = {0.5f, 0.25f, 0.25f, 0.75f, -1.0f, 0.0f};
         return f < 6 ? in[f] : 0.0f;
     },
     {{0, 0.5f}, {1, 0.0f}, {2, 0.25f}, {3, 0.75f}, {4, 1.0f}, {5, 0.0f}}},
};

TEST(Followers, MatchTheirFormulasFrameByFrame) {
    for (const FollowerCase &c : kFollowerCases) {
        SCOPED_TRACE(c.what);
        FollowerRig rig(c.type);
        std::vector<float> frames = rig.Run(c.actions, c.ticks, c.input);
        // Each case starts from kDefaultK, because the rig creates its unit after the engine has
        // its rate.
        ExpectFrames(frames, FollowerReference(c.type, kDefaultK, c.actions, c.ticks, c.input));
        ExpectLandmarks(frames, c.landmarks);
    }
}

TEST(Followers, DefaultHalfLifeIsConvertedAtCreation) {
    TestEngine engine(1, 0, kRate);
    for (Follower type : {Follower::kLagExp, Follower::kPeak}) {
        int32_t unit = engine.Create(TypeOf(type));
        EXPECT_EQ(engine.Get(unit, kPortHalfLife), static_cast<double>(HalfLifeCoefficient(0.1, kRate)));
        // The current value starts at 0, so a follower first approaches its input from 0.
        EXPECT_EQ(engine.Get(unit, kPortCurrent), 0.0);
    }
}

TEST(LagExp, PassesHalfWayAfterTheHalfLife) {
    const double halfLives[] = {0.005, 0.01, 0.1};
    for (double h : halfLives) {
        SCOPED_TRACE(h);
        FollowerRig rig(Follower::kLagExp);
        const std::vector<Action> actions = {{0, kPortHalfLife, h}};
        // The half-life in ticks plus four. For 0.005 s that is 220.5 frames, giving 3 + 4 = 7
        // ticks.
        const int32_t ticks = static_cast<int32_t>(h * kRate / kFramesPerTick) + 4;
        Signal one = [](int32_t) { return 1.0f; };
        std::vector<float> frames = rig.Run(actions, ticks, one);
        ExpectFrames(frames, FollowerReference(Follower::kLagExp, kDefaultK, actions, ticks, one));
        size_t n = 0;
        // Finds the first frame at or past 0.5 on the way from 0 to 1.
        while (n < frames.size() && frames[n] < 0.5f) {
            n++;
        }
        // Frame n is the (n + 1)th step from 0.
        EXPECT_NEAR(static_cast<double>(n + 1), h * kRate, 1.0);
    }
}

// Decays (or rises) until the distance to the input falls below 1e-26 at the
// end of a block; the next block then sits exactly on the input.
struct SnapCase {
    const char *what;
    Follower type;
    // Set as the current port at tick 0, before the first block runs.
    double current;
    float input;
};

const SnapCase kSnapCases[] = {
    {"LagExp decays to exactly 0", Follower::kLagExp, 1.0, 0.0f},
    {"LagExp decays to exactly 0 from below", Follower::kLagExp, -0.5, 0.0f},
    {"LagExp lands exactly on a tiny constant input", Follower::kLagExp, 0.0, 1.0e-22f},
    {"PeakFollower decays to exactly 0", Follower::kPeak, 0.8, 0.0f},
};

TEST(Followers, SnapOntoTheInputAtTheEndOfTheFirstCloseBlock) {
    for (const SnapCase &c : kSnapCases) {
        SCOPED_TRACE(c.what);
        FollowerRig rig(c.type);
        // A 0.5 ms half-life, about 22 frames, brings the distance below 1e-26 within the 40 ticks
        // rendered.
        const std::vector<Action> actions = {{0, kPortHalfLife, 0.0005}, {0, kPortCurrent, c.current}};
        const int32_t ticks = 40;
        const float input = c.input;
        Signal constant = [input](int32_t) { return input; };
        std::vector<float> frames = rig.Run(actions, ticks, constant);
        ExpectFrames(frames, FollowerReference(c.type, kDefaultK, actions, ticks, constant));

        // The first block that ends closer than 1e-26 still ends off the input...
        size_t end = kBlock - 1;
        // Only block ends are tested, because the snap is applied only after a block's last frame.
        while (end < frames.size() &&
               std::fabs(static_cast<double>(frames[end]) - static_cast<double>(input)) >= 1.0e-26) {
            end += kBlock;
        }
        // At least one full block must follow, to show the snapped state.
        ASSERT_LT(end + kBlock, frames.size()) << "never came close";
        // The block that triggers the snap has already written its last frame before the snap.
        EXPECT_NE(frames[end], input);
        // ...and every later frame is exactly on it.
        for (size_t i = end + 1; i < frames.size(); i++) {
            // Once current equals the input exactly, LagExp adds k * 0 and PeakFollower holds 0
            // with an input of 0, so nothing moves again.
            ASSERT_EQ(FloatBits(frames[i]), Captured(input)) << "frame " << i;
        }
        // The current port reads back the snapped state.
        EXPECT_EQ(rig.engine().Get(rig.unit(), kPortCurrent), static_cast<double>(input));
    }
}

// The threshold is compared in double precision: the float nearest 1e-26 is
// just below it, so it snaps, while the next float up does not.
float FloatAbove(float x) { return std::nextafter(x, 1.0f); }

struct ThresholdCase {
    const char *what;
    Follower type;
    float current;
    float input;
    // The value current should read after one tick.
    float after;
};

// The large-distance case keeps 0.25 because a coefficient of 0 cannot move it and 0.25 is far
// above the threshold.
const ThresholdCase kThresholdCases[] = {
    {"LagExp: the float nearest 1e-26 snaps", Follower::kLagExp, 1.0e-26f, 0.0f, 0.0f},
    {"LagExp: the next float up stays", Follower::kLagExp, FloatAbove(1.0e-26f), 0.0f, FloatAbove(1.0e-26f)},
    {"LagExp: a tiny negative distance snaps", Follower::kLagExp, -1.0e-27f, 0.0f, 0.0f},
    {"LagExp: snaps onto a non-zero input", Follower::kLagExp, 0.0f, 5.0e-27f, 5.0e-27f},
    {"LagExp: a large distance stays", Follower::kLagExp, 0.25f, 0.5f, 0.25f},
    {"PeakFollower: the float nearest 1e-26 snaps", Follower::kPeak, 1.0e-26f, 0.0f, 0.0f},
    {"PeakFollower: the next float up stays", Follower::kPeak, FloatAbove(1.0e-26f), 0.0f, FloatAbove(1.0e-26f)},
};

TEST(Followers, SnapThresholdIsComparedInDoublePrecision) {
    for (const ThresholdCase &c : kThresholdCases) {
        SCOPED_TRACE(c.what);
        FollowerRig rig(c.type);
        // A coefficient of 0 holds `current` still, so only the snap can move it.
        EXPECT_EQ(Sivo_SetPortSignalType(rig.engine().ctx(), rig.unit(), kPortHalfLife, 0, SIVO_SIGNAL_RAW), 0);
        const std::vector<Action> actions = {{0, kPortHalfLife, 0.0}, {0, kPortCurrent, c.current}};
        const float input = c.input;
        Signal constant = [input](int32_t) { return input; };
        // One tick is eight blocks, so the snap gets its first chance at frame 7.
        rig.Run(actions, 1, constant);
        EXPECT_EQ(rig.engine().Get(rig.unit(), kPortCurrent), static_cast<double>(c.after));
    }
}

TEST(PeakFollower, DecaysFromAnImpulseToExactlyZero) {
    FollowerRig rig(Follower::kPeak);
    const std::vector<Action> actions = {{0, kPortHalfLife, 0.001}};
    const int32_t ticks = 80;
    Signal impulse = [](int32_t f) { return f == 0 ? -0.8f : 0.0f; };
    std::vector<float> frames = rig.Run(actions, ticks, impulse);
    ExpectFrames(frames, FollowerReference(Follower::kPeak, kDefaultK, actions, ticks, impulse));
    float expected = 0.8f;
    // The float product is repeated frame by frame until the output is first 0, which is the snap
    // at a block end.
    for (size_t i = 1; i < frames.size() && frames[i] != 0.0f; i++) {
        expected = expected * (1.0f - kFastK);
        ASSERT_EQ(frames[i], expected) << "frame " << i;
    }
    // 80 ticks give 5120 frames for the approach to finish.
    EXPECT_EQ(frames.back(), 0.0f);
    EXPECT_EQ(rig.engine().Get(rig.unit(), kPortCurrent), 0.0);
}

// Units created before the engine has a frame rate convert their default
// half-life with a rate of 0, which gives a coefficient of 1.
TEST(Followers, CreatedBeforeStartHaveCoefficientOne) {
    SivoContext *ctx = Sivo_CreateContext();
    ASSERT_NE(ctx, nullptr);
    // Initialized but not yet started with a frame rate.
    ASSERT_EQ(Sivo_Initialize(ctx), 0);
    int32_t lag = Sivo_CreateUnit(ctx, kTypeLagExp, 0, 0);
    int32_t peak = Sivo_CreateUnit(ctx, kTypePeakFollower, 0, 0);
    ASSERT_GT(lag, 0);
    ASSERT_GT(peak, 0);
    // Read before any rendering: a coefficient of 1, as HalfLifeCoefficient gives for rate 0.
    EXPECT_EQ(Sivo_GetPort(ctx, lag, kPortHalfLife, 0), 1.0);
    EXPECT_EQ(Sivo_GetPort(ctx, peak, kPortHalfLife, 0), 1.0);

    // The buffers below hold one input channel and two interleaved output channels.
    ASSERT_EQ(Sivo_StartDevices(ctx, SIVO_FLAG_NO_DEVICE, kRate, -1, 1, -1, 2), 0);
    int32_t in = Sivo_CreateUnit(ctx, kTypeChannelIn, 0, 0);
    int32_t outs[2] = {Sivo_CreateUnit(ctx, kTypeChannelOut, 0, 0), Sivo_CreateUnit(ctx, kTypeChannelOut, 0, 1)};
    // Input at priority 2 and outputs at 0 put the followers between them in each block.
    EXPECT_EQ(Sivo_SetPriority(ctx, in, 2), 0);
    const int32_t followers[2] = {lag, peak};
    for (int32_t i = 0; i < 2; i++) {
        EXPECT_EQ(Sivo_ConnectUnits(ctx, in, kPortOutput, 0, followers[i], kPortInput, 0), 0);
        EXPECT_EQ(Sivo_ConnectUnits(ctx, followers[i], kPortOutput, 0, outs[i], kPortInput, 0), 0);
        EXPECT_EQ(Sivo_SetPriority(ctx, outs[i], 0), 0);
        EXPECT_EQ(Sivo_StartUnit(ctx, followers[i]), 0);
        EXPECT_EQ(Sivo_StartUnit(ctx, outs[i]), 0);
    }
    EXPECT_EQ(Sivo_StartUnit(ctx, in), 0);

    const int32_t ticks = 2;
    std::vector<float> input(static_cast<size_t>(ticks) * kFramesPerTick);
    for (size_t i = 0; i < input.size(); i++) {
        input[i] = Dyadic(static_cast<int32_t>(i));
    }
    // Interleaved: frame i of LagExp is at 2i and frame i of PeakFollower is at 2i + 1.
    std::vector<float> output(input.size() * 2);
    ASSERT_EQ(Sivo_RenderTicks(ctx, ticks, input.data(), output.data()), 0);

    Signal dyadic = Dyadic;
    // The reference starts from coefficient 1, the value these units were created with.
    std::vector<float> peakExpected = FollowerReference(Follower::kPeak, 1.0f, {}, ticks, dyadic);
    for (size_t i = 0; i < input.size(); i++) {
        // Coefficient 1 makes each LagExp frame equal its input exactly.
        ASSERT_EQ(FloatBits(output[2 * i]), Captured(input[i])) << "LagExp passes its input, frame " << i;
        ASSERT_EQ(FloatBits(output[2 * i + 1]), Captured(peakExpected[i])) << "PeakFollower, frame " << i;
    }
    // With a decay of 0 the peak follower holds nothing: it shows a frame's
    // magnitude only when it is at least the previous output, else 0.
    for (size_t i = 1; i < input.size(); i++) {
        float x = std::fabs(input[i]);
        // Frame 0 is skipped because it has no previous output to compare against.
        ASSERT_EQ(output[2 * i + 1], x >= output[2 * i - 1] ? x : 0.0f) << "frame " << i;
    }

    // Setting the half-life once the rate is known gives the usual coefficient.
    EXPECT_EQ(Sivo_SetPort(ctx, lag, kPortHalfLife, 0, 0.1), 0);
    // The half-life is read back after a render.
    ASSERT_EQ(Sivo_RenderTicks(ctx, 1, input.data(), output.data()), 0);
    EXPECT_EQ(Sivo_GetPort(ctx, lag, kPortHalfLife, 0), static_cast<double>(HalfLifeCoefficient(0.1, kRate)));

    // Stop, terminate and delete, in that order, release the context.
    EXPECT_EQ(Sivo_Stop(ctx), 0);
    EXPECT_EQ(Sivo_Terminate(ctx), 0);
    Sivo_DeleteContext(ctx);
}

}  // namespace
