// Random traffic on the data calls with bad and good arguments mixed:
// samples, envelopes and tables created, written, read, queued, bound,
// cleared and deleted under running players, recorders and table units.
// Every call returns success or one of the engine's own codes, nothing reads
// or writes outside its memory (the sanitizer build watches), and
// termination still returns every block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "support/engine_fixture.h"

namespace {

// Non-negative results (tokens, counts, 0) pass; a negative one passes only if
// Sivo_ErrorCodeToText gives it text other than its out-of-range warning.
bool KnownResult(int32_t result) {
    return result >= 0 || std::strcmp(Sivo_ErrorCodeToText(result), "Warning - Error Code out of range.") != 0;
}

// Drives one TestEngine from a seeded generator, so a seed replays the same call sequence; units_,
// data_ and tables_ collect tokens from successful creations so later calls mostly hit real
// objects.
class DataFuzz {
public:
    explicit DataFuzz(uint32_t seed) : random_(seed), buffer_(4096, 0) {}

    // An unknown result ends the loop through ASSERT, which returns from Run before Shutdown is
    // reached.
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
        // choices must be non-empty; random_() % size picks the index.
        return choices[random_() % choices.size()];
    }
    SivoContext *ctx() { return engine_.ctx(); }

    // Four times in five a token from the list, otherwise zero, negative, malformed, extreme or
    // the last deleted token; lists are never pruned after a delete, so listed tokens can be stale
    // too.
    int32_t Token(const std::vector<int32_t> &live) {
        if (!live.empty() && random_() % 5 != 0) {
            return Pick(live);
        }
        // stale_ starts non-zero so this fallback offers a plausible-looking token even before any
        // delete succeeds.
        return Pick<int32_t>({0, -1, 0x00010000, 0x7FFFFFFF, INT32_MIN, stale_});
    }
    // Chooses the list uniformly so Delete reaches units, data and tables alike.
    int32_t AnyToken() {
        switch (random_() % 3) {
            case 0:
                return Token(units_);
            case 1:
                return Token(data_);
            default:
                return Token(tables_);
        }
    }
    // Mixes small counts with values at 2^31 - 1, 2^31 and 2^32 - 1, so that start plus count sums
    // wrap 32 bits.
    uint32_t Count() { return Pick<uint32_t>({0, 1, 2, 3, 7, 64, 100, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu}); }
    uint32_t Port() { return Pick<uint32_t>({kPortQueue, kPortTable, kPortInput, kPortRate, 0}); }
    uint32_t Flags() { return Pick<uint32_t>({0, QUEUE_REPEAT, QUEUE_AUTO_STOP, QUEUE_DROP_IF_FOLLOWED, 0xFFFFFFFFu}); }
    // Times at, just after, well after and before the current tick, plus INT32_MIN as a time far
    // in the past.
    int32_t Tick() {
        int32_t now = Sivo_GetTickCount(ctx());
        return Pick<int32_t>({now, now + 1, now + 40, now - 3, INT32_MIN});
    }
    template <typename T>
    T *Buffer() {
        // One call in 16 passes null; otherwise the 4096-double buffer_, which holds 32768 bytes
        // whatever element type it is read as.
        return random_() % 16 == 0 ? nullptr : reinterpret_cast<T *>(buffer_.data());
    }
    // Array bounds a Java caller might pass; the buffer really holds 4096 doubles.
    uint32_t ArrayOffset() { return Pick<uint32_t>({0, 1, 5, 2048, 0xFFFFFFFFu}); }
    // Lengths stay within the buffer's real elements, so only offsets and frame counts can point
    // outside it.
    uint32_t ArrayLength() { return Pick<uint32_t>({0, 4, 10, 1024}); }

    // Only positive results are tokens; zero and error codes are dropped.
    void Keep(std::vector<int32_t> &list, int32_t token) {
        if (token > 0) {
            list.push_back(token);
        }
    }

    int32_t OneCall() {
        static const uint32_t kTypes[] = {kTypeSampleRead16F1, kTypeSampleRead16F2, kTypeSampleRead16V1,
                                          kTypeSampleRead16V2, kTypeSampleWrite16F1, kTypeSampleWrite16F2,
                                          kTypeEnvelopeLinear, kTypeTableLookup,     kTypeWaveOscillator};
        // Fourteen cases with 6 and 7 both queuing, so queuing gets twice the weight; 13 falls to
        // the render case.
        switch (random_() % 14) {
            case 0: {
                // A new unit is started at once, so later data calls meet running players,
                // recorders and table units.
                int32_t unit = Sivo_CreateUnit(ctx(), kTypes[random_() % 9], 0, 0);
                Keep(units_, unit);
                return unit < 0 ? unit : Sivo_StartUnit(ctx(), unit);
            }
            case 1: {
                // Sample frame counts are Count() % 200 plus one, except one time in eight when
                // the plus one is dropped and zero becomes possible; channel counts mix 1 and 2
                // with 0 and 3.
                int32_t token = random_() % 2 ? Sivo_CreateSample(ctx(), Count() % 200 + (random_() % 8 == 0 ? 0 : 1),
                                                                   Pick<int32_t>({1, 2, 2, 0, 3}))
                                              : Sivo_CreateEnvelope(ctx(), Count() % 50);
                Keep(data_, token);
                return token;
            }
            case 2: {
                int32_t token = Sivo_CreateTable(ctx(), Pick<uint32_t>({0, 1, 2, 3, 100, 0x40000000u}));
                Keep(tables_, token);
                return token;
            }
            case 3:
                return random_() % 2 ? Sivo_WriteSample(ctx(), Token(data_), Count(), Buffer<int16_t>(), Count() % 300)
                                     : Sivo_ReadSampleJava(ctx(), Token(data_), Count(), Count() % 300,
                                                           Buffer<int16_t>(), ArrayOffset(), ArrayLength());
            case 4:
                return random_() % 2 ? Sivo_ReadEnvelope(ctx(), Token(data_), Count(), Buffer<double>(), Count() % 60)
                                     : Sivo_WriteEnvelopeJava(ctx(), Token(data_), Count(), Count() % 60,
                                                              Buffer<double>(), ArrayOffset(), ArrayLength());
            case 5:
                return random_() % 2
                           ? Sivo_WriteTableDoubles(ctx(), Token(tables_), Count(), Buffer<double>(), Count() % 200)
                           : Sivo_WriteTableJava(ctx(), Token(tables_), Count(), Count() % 200, Buffer<int16_t>(),
                                                 ArrayOffset(), ArrayLength());
            case 6:
            case 7:
                // Port() includes non-queue ports and 0, so the queue call also meets ports it
                // must refuse.
                return Sivo_QueueDataAt(ctx(), Tick(), Token(units_), Port(), Token(data_), Count(), Count(), Flags());
            case 8:
                return Sivo_ClearDataQueueAt(ctx(), Tick(), Token(units_), Port());
            case 9:
                // One call in four passes table token 0, and the third argument is 1 one time in
                // eight.
                return Sivo_UseTable(ctx(), Token(units_), Port(), random_() % 8 == 0 ? 1 : 0,
                                     random_() % 4 == 0 ? 0 : Token(tables_));
            case 10: {
                // Only a successful delete updates stale_, so Token's fallback then offers a token
                // known to be freed.
                int32_t token = AnyToken();
                int32_t result = Sivo_Delete(ctx(), token);
                if (result == 0) {
                    stale_ = token;
                }
                return result;
            }
            case 11:
                // Port values include NaN, infinity, zero, negative and very large rates.
                return Sivo_SetPort(ctx(), Token(units_), Pick<uint32_t>({kPortRate, kPortInput, kPortFrequency}), 0,
                                    Pick<double>({0.0, 1.0, -3.0, 44100.0, 1e9, NAN, INFINITY}));
            case 12:
                // Results of -2 and above map to 0; anything lower is turned into -1000 and handed
                // to KnownResult.
                return Sivo_GetPortFrames(ctx(), Token(units_), kPortQueue, 0) < -2 ? -1000 : 0;
            default: {
                // 256 floats, two ticks' worth of stereo output for this call; the null input
                // buffer means the render reads no input.
                std::vector<float> output(2 * 64 * 2);
                return Sivo_RenderTicks(ctx(), 2, nullptr, output.data());
            }
        }
    }

    std::mt19937 random_;
    TestEngine engine_;
    std::vector<double> buffer_;
    std::vector<int32_t> units_;
    std::vector<int32_t> data_;
    std::vector<int32_t> tables_;
    // Any token other than 0 would do here until a delete succeeds and replaces it.
    int32_t stale_ = 0x00020003;
};

TEST(DataFuzz, RandomDataCallsOnlyReturnEngineCodesAndLeakNothing) {
    // Each seed gets a fresh engine and 15000 calls.
    for (uint32_t seed : {11u, 12u, 13u}) {
        SCOPED_TRACE(seed);
        DataFuzz fuzz(seed);
        fuzz.Run(15000);
    }
}

}  // namespace
