// Random API traffic with bad and good arguments mixed: every call returns
// either success or one of the engine's own codes, nothing crashes (the
// sanitizer build watches memory), and termination still returns every block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "support/engine_fixture.h"

namespace {

// Nonnegative results pass as success; a negative one passes only when Sivo_ErrorCodeToText gives
// some text other than the out-of-range warning, so any code missing from the engine's table fails
// the check.
bool KnownResult(int32_t result) {
    if (result >= 0) {
        return true;
    }
    return std::strcmp(Sivo_ErrorCodeToText(result), "Warning - Error Code out of range.") != 0;
}

// Drives one TestEngine with seeded random calls; tokens_ keeps every token a creation returned
// and is never pruned, so later calls mix live, deleted and made-up tokens.
class ApiFuzz {
public:
    explicit ApiFuzz(uint32_t seed) : random_(seed) {}

    // ASSERT_TRUE returns from Run at the first unknown result, which also skips the shutdown
    // check; otherwise a zero from Shutdown is taken to mean nothing was left behind.
    void Run(int32_t calls) {
        for (int32_t i = 0; i < calls; i++) {
            int32_t result = OneCall();
            ASSERT_TRUE(KnownResult(result)) << "call " << i << " returned " << result;
        }
        EXPECT_EQ(engine_.Shutdown(), 0);
    }

private:
    template <typename T>
    T Pick(const std::vector<T> &choices) {
        return choices[random_() % choices.size()];
    }

    // Three times in four a token from the history, when there is one, keeps calls aimed at real
    // things; otherwise one of the fixed edge values is used. Each list needs the explicit
    // template argument because a braced list cannot deduce T.
    int32_t Token() {
        if (!tokens_.empty() && random_() % 4 != 0) {
            return Pick(tokens_);
        }
        return Pick<int32_t>({0, -1, 1, 0x00010000, 0x7FFFFFFF, INT32_MIN, 0x01010005, 0x00FF0FFF});
    }

    uint32_t Port() {
        return Pick<uint32_t>({kPortFrequency, kPortAmplitude, kPortPhase, kPortOutput, kPortInput, kPortOperandA,
                               kPortOperandB, kPortBusInput, kPortBusOutput, kPortPan, kPortFade, kPortHalfLife,
                               kPortQueue, 0, 0xFFFFFFFF});
    }

    int32_t Part() { return Pick<int32_t>({0, 0, 0, 1, 3, -1, 4, INT32_MAX, INT32_MIN}); }

    double Value() {
        return Pick<double>({0.0, 0.5, -1.0, 440.0, 1e300, -1e300, NAN, INFINITY, -INFINITY, 1e-300, 44100.0});
    }

    // Reads the clock at each call, so times fall now, just ahead, far ahead, in the past, or at
    // the int32 extremes.
    int32_t Tick() {
        int32_t now = Sivo_GetTickCount(ctx());
        return Pick<int32_t>({now, now + 1, now + 300, now - 5, INT32_MAX, INT32_MIN});
    }

    SivoContext *ctx() { return engine_.ctx(); }

    // Sixteen cases, the last one rendering; the two creation cases record only positive tokens,
    // since other results are refusals.
    int32_t OneCall() {
        static const uint32_t kTypes[] = {kTypeSineOscillator, kTypeSquareOscillator, kTypeChannelOut,
                                          kTypeLineOut,        kTypeBusRead,          kTypeBusWrite,
                                          kTypeWhiteNoise,     kTypePan,              kTypeFourWayFade,
                                          kTypeLagExp,         kTypeSchmidt,          kTypeChannelIn};
        switch (random_() % 16) {
            case 0: {
                // One creation in eight passes 1 as the third argument, and the last argument
                // includes -1 and 1000 as bad values.
                int32_t token = Sivo_CreateUnit(ctx(), kTypes[random_() % 12], random_() % 8 == 0 ? 1 : 0,
                                                Pick<int32_t>({0, 1, 2, -1, 1000}));
                if (token > 0) {
                    tokens_.push_back(token);
                }
                return token;
            }
            case 1:
                return Sivo_StartUnitAt(ctx(), Tick(), Token());
            case 2:
                return Sivo_StopUnitAt(ctx(), Tick(), Token());
            case 3:
                return Sivo_SetPortAt(ctx(), Tick(), Token(), Port(), Part(), Value());
            case 4: {
                double value = 0.0;
                return Sivo_ReadPort(ctx(), Token(), Port(), Part(), &value);
            }
            case 5:
                return Sivo_ConnectUnits(ctx(), Token(), Port(), Part(), Token(), Port(), Part());
            case 6:
                return Sivo_DisconnectUnits(ctx(), Token(), Port(), Part());
            case 7:
                return Sivo_SetPriority(ctx(), Token(), Pick<int32_t>({0, 1, 2, 3, -1}));
            case 8:
                return Sivo_SetPortSignalType(ctx(), Token(), Port(), Part(), Pick<int32_t>({0, 4, 6, 7, 8, -1}));
            case 9:
                return Sivo_GetPortSignalType(ctx(), Token(), Port(), Part());
            case 10:
                return Sivo_GetNumParts(ctx(), Token(), Port());
            case 11: {
                std::vector<int32_t> members;
                int32_t count = static_cast<int32_t>(random_() % 4);
                for (int32_t i = 0; i < count; i++) {
                    members.push_back(Token());
                }
                // One circuit in three passes -1 as the count though members holds count tokens;
                // with count zero, members.data() may be null.
                int32_t token = Sivo_CreateCircuit(ctx(), members.data(), Pick<int32_t>({count, count, -1}),
                                                   random_() % 8 == 0 ? 1 : 0);
                if (token > 0) {
                    tokens_.push_back(token);
                }
                return token;
            }
            case 12:
                return Sivo_Delete(ctx(), Token());
            case 13:
                // Every result of -2 or above folds into success and anything lower into -1000, so
                // only that lower range meets KnownResult.
                return Sivo_GetPortFrames(ctx(), Token(), Port(), Part()) < -2 ? -1000 : 0;
            case 14:
                return Sivo_CheckEngineErrors(ctx());
            default: {
                // Sized for three ticks of 64 frames in two interleaved channels.
                std::vector<float> output(2 * 64 * 3);
                return Sivo_RenderTicks(ctx(), 3, nullptr, output.data());
            }
        }
    }

    std::mt19937 random_;
    TestEngine engine_;
    std::vector<int32_t> tokens_;
};

// Each seed gets a fresh engine and 20000 calls; SCOPED_TRACE names the seed so a failure can be
// replayed.
TEST(ApiFuzz, RandomCallsOnlyReturnEngineCodesAndLeakNothing) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        ApiFuzz fuzz(seed);
        fuzz.Run(20000);
    }
}

}  // namespace
