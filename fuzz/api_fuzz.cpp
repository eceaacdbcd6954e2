// Coverage-guided search over the public API. Each input is a program: a
// short header picks one or two contexts and how they start, then every
// following byte group is one call with arguments drawn from the input:
// tokens (live, deleted, from the other context, of the wrong kind, random,
// with the always-zero bits set), port identifiers, parts, ticks near now and
// half the clock away, counts, offsets, flags and values (NaN, infinities,
// huge and negative), data of every kind queued on every kind of port, mixed
// with rendered ticks. Every call must return success or one of the engine's
// own codes; at the end every thing is deleted and termination must report
// no block left, otherwise the run aborts.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "sivo/sivo.h"
#include "units/port_ids.h"

namespace {

// The largest data object the harness asks for, so a run never exhausts
// memory; sizes above it are only the ones the engine must refuse.
constexpr uint32_t kMaxFrames = 4096;
// Start draws channel counts between -1 and this cap. The render buffers in Step hold kMaxChannels
// * 64 floats per tick plus one, so eight ticks take 4097 floats.
constexpr int32_t kMaxChannels = 8;
// The pool keeps at most this many tokens. Once it is full, Keep overwrites a slot chosen by the
// input, so old and newly created tokens stay mixed.
constexpr int32_t kMaxPool = 96;

// Step picks from this list when its byte is below 240, taking the byte modulo the list length.
// Bytes 240 to 255 read a raw 32-bit type instead, so unknown types are asked for too.
const uint32_t kTypes[] = {
    kTypeAdd, kTypeAddUnsigned, kTypeBusRead, kTypeBusWrite, kTypeChannelIn, kTypeChannelOut, kTypeCompare,
    kTypeCostasLoop, kTypeCrossFade, kTypeDelay, kTypeDelayInterp, kTypeDivide, kTypeDualInTwoOut,
    kTypeEnvelopeLinear, kTypeEnvelopeParabolic, kTypeFilter1o1p, kTypeFilter1o1p1z, kTypeFilter1o1z,
    kTypeFilter2o2p, kTypeFilter2o2p2z, kTypeFilterBandPass, kTypeFilterBandStop, kTypeFilterHighPass,
    kTypeFilterHighShelf, kTypeFilterLowPass, kTypeFilterLowShelf, kTypeFilterOldSVF, kTypeFilterPeakingEQ,
    kTypeFilterSVF, kTypeFourWayFade, kTypeImpulseOscillator, kTypeImpulseOscillatorBL, kTypeIntegrate,
    kTypeLagExp, kTypeLagLinear, kTypeLatch, kTypeLineIn, kTypeLineOut, kTypeMassSpring, kTypeMaximum,
    kTypeMinimum, kTypeMultiply, kTypeMultiplyAdd, kTypeMultiplyAddUnsigned, kTypeMultiplyUnsigned, kTypePan,
    kTypePanControl, kTypePeakFollower, kTypePeriodDetector, kTypePinkNoise, kTypePulseOscillator,
    kTypePulseOscillatorBL, kTypeRedNoise, kTypeSampleRead16F1, kTypeSampleRead16F2, kTypeSampleRead16V1,
    kTypeSampleRead16V2, kTypeSampleWrite16F1, kTypeSampleWrite16F2, kTypeSawtoothOscillator,
    kTypeSawtoothOscillatorBL, kTypeSawtoothOscillatorDPW, kTypeSchmidt, kTypeSelect, kTypeSineOscillator,
    kTypeSquareOscillator, kTypeSquareOscillatorBL, kTypeSubtract, kTypeTableLookup, kTypeTriangleOscillator,
    kTypeTriangleOscillatorBL, kTypeTwoInDualOut, kTypeWaveOscillator, kTypeWhiteNoise};

// Port() uses the same scheme. A byte below 240 picks one of these by modulo, and a higher byte
// reads a raw 32-bit port identifier.
const uint32_t kPorts[] = {
    kPortA0, kPortA1, kPortA2, kPortAlpha, kPortAmplitude, kPortB1, kPortB2, kPortBandPass, kPortBusInput,
    kPortBusOutput, kPortCurrent, kPortDamping, kPortDelay, kPortFade, kPortFrequency, kPortGain, kPortGamma,
    kPortGate, kPortHalfLife, kPortHighPass, kPortInput, kPortInputWhileBusy, kPortLowerLimit, kPortLowPass,
    kPortOperandA, kPortOperandB, kPortOperandC, kPortOutput, kPortOutputA, kPortOutputB, kPortPan, kPortPeriod,
    kPortPhase, kPortQ, kPortQueue, kPortRampTime, kPortRate, kPortResetLevel, kPortResonanceDamping, kPortSelect,
    kPortSetLevel, kPortSlope, kPortStartPulse, kPortStiffness, kPortTable, kPortTrigger, kPortUpperLimit,
    kPortWeightedPeriod, kPortWidth};

// Value() returns one of these when its selector is below four times their count. They are signed
// zeros, the smallest and largest doubles of both signs, 3.5e38 (just above the largest float),
// the smallest denormal, NaNs of both signs, infinities, and the two integers just outside the
// int32_t range.
const double kValues[] = {0.0,
                          -0.0,
                          1.0,
                          -1.0,
                          0.5,
                          440.0,
                          22050.0,
                          44100.0,
                          1e-300,
                          -1e-300,
                          1e300,
                          -1e300,
                          3.5e38,
                          std::numeric_limits<double>::denorm_min(),
                          std::numeric_limits<double>::quiet_NaN(),
                          -std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          2147483648.0,
                          -2147483649.0};

// SIVO_FUZZ_TRACE=1 prints every step, to turn a crashing input into a test.
bool gTrace = false;

// The message is printed and flushed before abort(), so the reason reaches standard error ahead of
// the crash that the fuzzer records along with its input.
[[noreturn]] void Fail(const char *what, int32_t value) {
    std::fprintf(stderr, "api_fuzz: %s (%d)\n", what, value);
    std::fflush(stderr);
    std::abort();
}

// A result is either success or one of the engine's own codes.
int32_t Check(int32_t result) {
    if (gTrace) {
        std::fprintf(stderr, "  -> %d\n", result);
    }
    // Sivo_ErrorCodeToText returns this fixed text for any code outside the engine's table, so a
    // match means a negative result the engine does not define. Non-negative results, such as new
    // tokens or counts, pass through unchanged for the caller to use.
    if (result < 0 && std::strcmp(Sivo_ErrorCodeToText(result), "Warning - Error Code out of range.") == 0) {
        Fail("a call returned a code the engine does not define", result);
    }
    return result;
}

// There is one of these per context the program opens. inputChannels and outputChannels take the
// counts from the last start that returned 0.
struct Engine {
    SivoContext *ctx = nullptr;
    int32_t inits = 0;  // initializations not yet matched by a termination
    int32_t inputChannels = 0;
    int32_t outputChannels = 0;
};

// Every choice is read from in_, so the input alone decides which calls are made. Run opens the
// contexts, each Step makes one batch of calls, and Finish deletes and terminates everything.
class Program {
public:
    // The provider reads the caller's bytes, so data must stay valid until Run returns.
    // LLVMFuzzerTestOneInput keeps both steps in one expression.
    Program(const uint8_t *data, size_t size) : in_(data, size) {}

    void Run() {
        // The first byte decides between one context and two. With two, Pick later draws which
        // context each step goes to.
        int32_t count = in_.ConsumeBool() ? 2 : 1;
        for (int32_t i = 0; i < count; i++) {
            Engine engine;
            engine.ctx = Sivo_CreateContext();
            // A context that cannot be created or initialized stops the run at once, since no call
            // could be tested without it.
            if (engine.ctx == nullptr) {
                Fail("no context", 0);
            }
            if (Check(Sivo_Initialize(engine.ctx)) != 0) {
                Fail("initialization failed", 0);
            }
            // The new context starts with one initialization that is owed a termination, which
            // Terminate and Finish count down.
            engine.inits = 1;
            // Start gets the copy stored in engines_, so the channel counts it records land there
            // rather than in the local. A later push_back may move that element, but Start has
            // finished by then.
            engines_.push_back(engine);
            Start(engines_.back());
        }
        int32_t steps = 0;
        // The 2000-step cap bounds each run. Without the remaining_bytes test, an exhausted
        // provider would keep answering with fixed defaults and the loop would repeat the same
        // call.
        while (in_.remaining_bytes() > 0 && steps++ < 2000) {
            Step();
        }
        Finish();
    }

private:
    // With one context no byte is consumed. With two, one draw picks index 0 or 1.
    Engine &Pick() { return engines_[engines_.size() == 1 ? 0 : in_.ConsumeIntegralInRange<size_t>(0, 1)]; }

    // One byte decides the start. A low nibble of zero adds random flags with SIVO_FLAG_DISPLAY
    // cleared, and if bits 0x30 are both clear the rate comes from Value(); otherwise the rate is
    // 44100. For how 0x10 the flags are random and the rate is 44100. For how 0x01 only
    // SIVO_FLAG_NO_DEVICE is set and the rate comes from Value(). SIVO_FLAG_NO_DEVICE is set in
    // every case.
    void Start(Engine &engine) {
        uint8_t how = in_.ConsumeIntegral<uint8_t>();
        int32_t flags = SIVO_FLAG_NO_DEVICE | (how & 0x0F ? 0 : in_.ConsumeIntegral<int32_t>() & ~SIVO_FLAG_DISPLAY);
        flags |= SIVO_FLAG_NO_DEVICE;
        double rate = (how & 0x30) == 0 ? Value() : 44100.0;
        int32_t in = in_.ConsumeIntegralInRange<int32_t>(-1, kMaxChannels);
        int32_t out = in_.ConsumeIntegralInRange<int32_t>(-1, kMaxChannels);
        // Channel counts from -1 up to kMaxChannels are passed as drawn, and only a start that
        // returns 0 records them.
        int32_t result = Check(Sivo_StartDevices(engine.ctx, flags, rate, -1, in, -1, out));
        if (result == 0) {
            engine.inputChannels = in;
            engine.outputChannels = out;
        }
    }

    // A token as a hurried or hostile client would pass one.
    int32_t Token() {
        // With an empty pool, or a selector of 200 or more, a raw random integer is returned.
        // Otherwise a pooled token is taken and changed by how % 16: five of the sixteen cases
        // alter it, and the other eleven return it as kept. For how 16, case 0 sets bit 13 (12 +
        // 16 / 16 % 4). For how 37 the token is returned unchanged.
        uint8_t how = in_.ConsumeIntegral<uint8_t>();
        int32_t token = 0;
        if (!tokens_.empty() && how < 200) {
            token = tokens_[in_.ConsumeIntegralInRange<size_t>(0, tokens_.size() - 1)];
        } else {
            return in_.ConsumeIntegral<int32_t>();
        }
        switch (how % 16) {
            case 0:
                return token | (1 << (12 + how / 16 % 4));  // an always-zero bit set
            case 1:
                return token ^ 0x00010000;  // another check value
            case 2:
                return token ^ 0x01000000;  // another context
            case 3:
                // Because how is below 200 on this path, the XOR mask runs from 1 to 13.
                return token ^ (1 + how / 16);  // another slot
            case 4:
                return -token;
            default:
                return token;
        }
    }

    uint32_t Port() {
        uint8_t how = in_.ConsumeIntegral<uint8_t>();
        if (how < 240) {
            return kPorts[how % (sizeof(kPorts) / sizeof(kPorts[0]))];
        }
        return in_.ConsumeIntegral<uint32_t>();
    }

    // Parts from -2 to 8 pass as drawn, and 100 and -100 become the int32_t extremes. Every other
    // byte is folded to 0..3 by its low two bits; -5, for example, becomes 3.
    int32_t Part() {
        int8_t part = in_.ConsumeIntegral<int8_t>();
        if (part >= -2 && part <= 8) {
            return part;
        }
        if (part == 100) {
            return std::numeric_limits<int32_t>::max();
        }
        if (part == -100) {
            return std::numeric_limits<int32_t>::min();
        }
        return part & 3;
    }

    // With 20 table entries, selectors below 80 pick an entry. Selectors 80 to 239 scale a draw in
    // [-2, 2] by how - 80, which is at most 159, so magnitudes reach 318. Selectors 240 and above
    // reinterpret 64 raw bits, which can give any NaN payload or denormal.
    double Value() {
        uint8_t how = in_.ConsumeIntegral<uint8_t>();
        constexpr size_t n = sizeof(kValues) / sizeof(kValues[0]);
        if (how < 4 * n) {
            return kValues[how % n];
        }
        if (how < 240) {
            return in_.ConsumeFloatingPointInRange<double>(-2.0, 2.0) * (how - 4 * n);
        }
        uint64_t bits = in_.ConsumeIntegral<uint64_t>();
        double value;
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    }

    // Ticks near now, half the clock away (the ambiguous ones), or anything.
    int32_t Tick(Engine &engine) {
        // The arithmetic runs on uint32_t, so adding a quarter or half of the clock wraps with
        // defined results before the cast back.
        uint32_t now = static_cast<uint32_t>(Sivo_GetTickCount(engine.ctx));
        uint8_t how = in_.ConsumeIntegral<uint8_t>();
        int32_t delta = in_.ConsumeIntegralInRange<int32_t>(-8, 64);
        uint32_t tick;
        // Cases 4 to 7 stay near now, with delta between -8 and 64. Case 0 lands a quarter of the
        // clock ahead within -40 to +32 ticks, and case 1 the same distance behind. Case 2 lands
        // exactly half the clock away shifted by delta, where the signed difference to now flips
        // sign. With now 100 and delta 0, case 2 gives 2147483748, which reads as a negative
        // int32_t.
        switch (how % 8) {
            case 0:
                tick = now + (1u << 30) + static_cast<uint32_t>(delta) - 32u;
                break;
            case 1:
                tick = now - (1u << 30) + static_cast<uint32_t>(delta) - 32u;
                break;
            case 2:
                tick = now + (1u << 31) + static_cast<uint32_t>(delta);
                break;
            case 3:
                return in_.ConsumeIntegral<int32_t>();
            default:
                tick = now + static_cast<uint32_t>(delta);
        }
        return static_cast<int32_t>(tick);
    }

    // Counts and offsets: small ones, ones just past an object, and ones that wrap.
    uint32_t Count() {
        uint8_t how = in_.ConsumeIntegral<uint8_t>();
        // Case 0 returns 0xFFFFFFBF to 0xFFFFFFFF, which wraps when added to a start. Case 1 lies
        // within 32 below or above 2^31, and case 2 is any value. The remaining five of eight stay
        // between 0 and kMaxFrames + 8, so sizes just past the largest object occur.
        switch (how % 8) {
            case 0:
                return 0xFFFFFFFFu - in_.ConsumeIntegralInRange<uint32_t>(0, 64);
            case 1:
                return 0x80000000u + in_.ConsumeIntegralInRange<uint32_t>(0, 64) - 32u;
            case 2:
                return in_.ConsumeIntegral<uint32_t>();
            default:
                return in_.ConsumeIntegralInRange<uint32_t>(0, kMaxFrames + 8);
        }
    }

    // Sizes for new objects: bounded, or large enough that they must be refused.
    uint32_t NewSize(uint32_t refused) {
        // Selectors 0 to 3 return the caller's refused size, and 4 to 7 return 0xFFFFFFFF minus
        // the selector. So 8 of 256 bytes ask for a size the engine must turn down, and the rest
        // stay within kMaxFrames.
        uint8_t how = in_.ConsumeIntegral<uint8_t>();
        if (how < 8) {
            return how < 4 ? refused : 0xFFFFFFFFu - how;
        }
        return in_.ConsumeIntegralInRange<uint32_t>(0, kMaxFrames);
    }

    // Only positive results enter the pool; zero and error codes are dropped. The token is
    // returned unchanged so Keep can wrap a creating call.
    int32_t Keep(int32_t token) {
        if (token > 0) {
            if (tokens_.size() >= kMaxPool) {
                tokens_[in_.ConsumeIntegralInRange<size_t>(0, tokens_.size() - 1)] = token;
            } else {
                tokens_.push_back(token);
            }
        }
        return token;
    }

    // Buffer length for a call whose caller promises `count` elements: the
    // promise is honoured up to the cap; above it the engine must refuse the
    // call, since no object is that large.
    static size_t Bounded(uint32_t count, size_t per) { return (count > kMaxFrames ? kMaxFrames : count) * per + 1; }

    // Each step picks a context, reads an op byte and makes the calls of arm op % 32, where arm 31
    // is the lifecycle branch. Traces print the context index from the element's offset in
    // engines_.
    void Step() {
        Engine &e = Pick();
        SivoContext *ctx = e.ctx;
        uint8_t op = in_.ConsumeIntegral<uint8_t>();
        if (gTrace) {
            std::fprintf(stderr, "step: context %d op %d\n", static_cast<int>(&e - engines_.data()), op % 32);
        }
        switch (op % 32) {
            case 0:
            case 1: {
                uint8_t t = in_.ConsumeIntegral<uint8_t>();
                uint32_t type = t < 240 ? kTypes[t % (sizeof(kTypes) / sizeof(kTypes[0]))]
                                        : in_.ConsumeIntegral<uint32_t>();
                // The rate is drawn from -1 to 2 and the parameter from a signed byte, where 127
                // stands for INT32_MAX.
                int32_t rate = in_.ConsumeIntegralInRange<int32_t>(-1, 2);
                int8_t p = in_.ConsumeIntegral<int8_t>();
                int32_t parameter = p == 127 ? std::numeric_limits<int32_t>::max() : p;
                // A delay allocates its whole line, one float per frame of its
                // parameter (INT32_MAX asks for 8 GB): keep that within reach.
                if ((type == kTypeDelay || type == kTypeDelayInterp) && parameter > 65536) {
                    parameter = 65536;
                }
                // The result goes through Check before Keep, so an undefined code aborts before it
                // could enter the pool.
                int32_t token = Keep(Check(Sivo_CreateUnit(ctx, type, rate, parameter)));
                // Most units are started at once, so their unit functions run
                // on whatever the next calls connect, set and queue.
                if (token > 0 && in_.ConsumeIntegral<uint8_t>() < 192) {
                    // Starting the unit consumes one more byte; 192 of the 256 values start it.
                    Check(Sivo_StartUnit(ctx, token));
                }
                break;
            }
            case 2:
                Check(in_.ConsumeBool() ? Sivo_StartUnit(ctx, Token()) : Sivo_StartUnitAt(ctx, Tick(e), Token()));
                break;
            case 3:
                Check(in_.ConsumeBool() ? Sivo_StopUnit(ctx, Token()) : Sivo_StopUnitAt(ctx, Tick(e), Token()));
                break;
            case 4:
                // The priority is set on one token and read from a separately drawn one, so the
                // read can hit a different object.
                Check(Sivo_SetPriority(ctx, Token(), in_.ConsumeIntegralInRange<int32_t>(-2, 4)));
                Check(Sivo_GetPriority(ctx, Token()));
                break;
            case 5:
                // The deleted token stays in the pool, so later steps keep passing it as a stale
                // token.
                Check(Sivo_Delete(ctx, Token()));
                break;
            case 6:
            case 7:
                if (in_.ConsumeBool()) {
                    Check(Sivo_SetPort(ctx, Token(), Port(), Part(), Value()));
                } else {
                    Check(Sivo_SetPortAt(ctx, Tick(e), Token(), Port(), Part(), Value()));
                }
                break;
            case 8: {
                double value = 0.0;
                // Sivo_GetPort returns a double that Check cannot judge, so this call is made only
                // to run its code.
                Check(Sivo_ReadPort(ctx, Token(), Port(), Part(), &value));
                double folded = Sivo_GetPort(ctx, Token(), Port(), Part());
                (void)folded;
                break;
            }
            case 9: {
                int32_t frames = 0;
                Check(Sivo_ReadPortFrames(ctx, Token(), Port(), Part(), &frames));
                // This result is not checked as an error code; any value below -2 aborts the run.
                int32_t got = Sivo_GetPortFrames(ctx, Token(), Port(), Part());
                if (got < -2) {
                    Fail("Sivo_GetPortFrames returned below -2", got);
                }
                break;
            }
            case 10:
                // Signal types from -1 to 9 are passed, then read back along with the port's part
                // count.
                Check(Sivo_SetPortSignalType(ctx, Token(), Port(), Part(), in_.ConsumeIntegralInRange<int32_t>(-1, 9)));
                Check(Sivo_GetPortSignalType(ctx, Token(), Port(), Part()));
                Check(Sivo_GetNumParts(ctx, Token(), Port()));
                break;
            case 11:
            case 12: {
                // The source's arguments are drawn into locals first, so they consume input before
                // the destination's. The order of the destination's draws inside the call is left
                // open by the language.
                int32_t source = Token();
                uint32_t sourcePort = Port();
                int32_t sourcePart = Part();
                Check(Sivo_ConnectUnits(ctx, source, sourcePort, sourcePart, Token(), Port(), Part()));
                break;
            }
            case 13:
                Check(Sivo_DisconnectUnits(ctx, Token(), Port(), Part()));
                break;
            case 14: {
                // The count runs from -1 to 12, while the array holds at least one element. So
                // data() is non-null unless a zero byte passes nullptr on purpose, and negative
                // counts reach the engine as drawn.
                int32_t count = in_.ConsumeIntegralInRange<int32_t>(-1, 12);
                std::vector<int32_t> members(count > 0 ? count : 1);
                for (int32_t i = 0; i < count; i++) {
                    members[i] = Token();
                }
                Keep(Check(Sivo_CreateCircuit(ctx, in_.ConsumeIntegral<uint8_t>() == 0 ? nullptr : members.data(),
                                              count, in_.ConsumeIntegralInRange<int32_t>(-1, 2))));
                break;
            }
            case 15:
                // 0x80000000 frames is the size the engine must refuse. Channel counts are drawn
                // from -1 to 3.
                Keep(Check(Sivo_CreateSample(ctx, NewSize(0x80000000u), in_.ConsumeIntegralInRange<int32_t>(-1, 3))));
                break;
            case 16: {
                int32_t token = Token();
                uint32_t start = Count();
                uint32_t frames = Count();
                // The buffer holds two int16_t per frame, filled with 7. Above kMaxFrames it is
                // smaller than frames, a call the engine must refuse anyway.
                std::vector<int16_t> buffer(Bounded(frames, 2), 7);
                if (in_.ConsumeBool()) {
                    Check(Sivo_WriteSample(ctx, token, start, buffer.data(), frames));
                } else {
                    Check(Sivo_ReadSample(ctx, token, start, buffer.data(), frames));
                }
                break;
            }
            case 17: {
                int32_t token = Token();
                uint32_t start = Count();
                uint32_t frames = Count();
                uint32_t length = in_.ConsumeIntegralInRange<uint32_t>(0, 2 * kMaxFrames);
                uint32_t offset = Count();
                // The array holds length + 1 elements of -3, while offset comes from Count(), so
                // offsets past the array's end reach the engine.
                std::vector<int16_t> array(length + 1, -3);
                if (in_.ConsumeBool()) {
                    Check(Sivo_WriteSampleJava(ctx, token, start, frames, array.data(), offset, length));
                } else {
                    Check(Sivo_ReadSampleJava(ctx, token, start, frames, array.data(), offset, length));
                }
                break;
            }
            case 18:
                // Envelope sizes of 2^28 are the ones the engine must refuse.
                Keep(Check(Sivo_CreateEnvelope(ctx, NewSize(1u << 28))));
                break;
            case 19: {
                int32_t token = Token();
                uint32_t start = Count();
                uint32_t frames = Count();
                std::vector<double> buffer(Bounded(frames, 2));
                // Even elements cycle from 0 to 0.006 by i % 7, and odd elements come from
                // Value(), so each pair mixes a small value with an edge case.
                for (size_t i = 0; i < buffer.size(); i++) {
                    buffer[i] = i % 2 == 0 ? 0.001 * static_cast<double>(i % 7) : Value();
                }
                switch (in_.ConsumeIntegralInRange<int32_t>(0, 3)) {
                    case 0:
                        Check(Sivo_WriteEnvelope(ctx, token, start, buffer.data(), frames));
                        break;
                    case 1:
                        Check(Sivo_ReadEnvelope(ctx, token, start, buffer.data(), frames));
                        break;
                    default: {
                        // The byte count is capped at the buffer's size without its extra element,
                        // then redrawn from zero up to that cap. The final argument is a raw
                        // int32_t.
                        uint32_t bytes = static_cast<uint32_t>((buffer.size() - 1) * sizeof(double));
                        bytes = in_.ConsumeIntegralInRange<uint32_t>(0, bytes);
                        Check(Sivo_ReadWriteEnvelope(ctx, token, start, frames, buffer.data(), bytes,
                                                     in_.ConsumeIntegral<int32_t>()));
                        break;
                    }
                }
                break;
            }
            case 20: {
                int32_t token = Token();
                uint32_t start = Count();
                uint32_t frames = Count();
                uint32_t length = in_.ConsumeIntegralInRange<uint32_t>(0, 2 * kMaxFrames);
                uint32_t offset = Count();
                std::vector<double> array(length + 1, Value());
                if (in_.ConsumeBool()) {
                    Check(Sivo_WriteEnvelopeJava(ctx, token, start, frames, array.data(), offset, length));
                } else {
                    Check(Sivo_ReadEnvelopeJava(ctx, token, start, frames, array.data(), offset, length));
                }
                break;
            }
            case 21:
                // 2^30 entries is the table size the engine must refuse.
                Keep(Check(Sivo_CreateTable(ctx, NewSize(0x40000000u))));
                break;
            case 22: {
                int32_t token = Token();
                uint32_t start = Count();
                uint32_t count = Count();
                // There are four writers: 16-bit and double values with a promised count, and
                // their Java forms, which take their own length and an offset from Count().
                switch (in_.ConsumeIntegralInRange<int32_t>(0, 3)) {
                    case 0: {
                        // The buffer is filled with -32768, the smallest int16_t. The Java form
                        // below uses 32767, the largest.
                        std::vector<int16_t> values(Bounded(count, 1), -32768);
                        Check(Sivo_WriteTable(ctx, token, start, values.data(), count));
                        break;
                    }
                    case 1: {
                        std::vector<double> values(Bounded(count, 1), Value());
                        Check(Sivo_WriteTableDoubles(ctx, token, start, values.data(), count));
                        break;
                    }
                    case 2: {
                        uint32_t length = in_.ConsumeIntegralInRange<uint32_t>(0, kMaxFrames);
                        std::vector<int16_t> values(length + 1, 32767);
                        Check(Sivo_WriteTableJava(ctx, token, start, count, values.data(), Count(), length));
                        break;
                    }
                    default: {
                        uint32_t length = in_.ConsumeIntegralInRange<uint32_t>(0, kMaxFrames);
                        std::vector<double> values(length + 1, Value());
                        Check(Sivo_WriteTableDoublesJava(ctx, token, start, count, values.data(), Count(), length));
                        break;
                    }
                }
                break;
            }
            case 23: {
                int32_t unit = Token();
                uint32_t port = in_.ConsumeBool() ? kPortTable : Port();
                // reserved is 1 only when the draw is 8, one time in ten. The table token is 0 for
                // 16 of the 256 byte values.
                int32_t reserved = in_.ConsumeIntegralInRange<int32_t>(-1, 8) == 8 ? 1 : 0;
                Check(Sivo_UseTable(ctx, unit, port, reserved, in_.ConsumeIntegral<uint8_t>() < 16 ? 0 : Token()));
                break;
            }
            case 24:
            case 25: {
                int32_t unit = Token();
                // Half of the queue calls aim at kPortQueue and the rest at any port.
                uint32_t port = in_.ConsumeBool() ? kPortQueue : Port();
                int32_t data = Token();
                uint32_t start = Count();
                uint32_t frames = Count();
                // A byte below 200 restricts the flags to the three queue flags in any mix;
                // otherwise a raw 32-bit value goes through.
                uint32_t flags = in_.ConsumeIntegral<uint8_t>() < 200
                                     ? in_.ConsumeIntegral<uint8_t>() & (QUEUE_REPEAT | QUEUE_AUTO_STOP |
                                                                         QUEUE_DROP_IF_FOLLOWED)
                                     : in_.ConsumeIntegral<uint32_t>();
                if (in_.ConsumeBool()) {
                    Check(Sivo_QueueData(ctx, unit, port, data, start, frames, flags));
                } else {
                    Check(Sivo_QueueDataAt(ctx, Tick(e), unit, port, data, start, frames, flags));
                }
                break;
            }
            case 26:
                if (in_.ConsumeBool()) {
                    Check(Sivo_ClearDataQueue(ctx, Token(), in_.ConsumeBool() ? kPortQueue : Port()));
                } else {
                    Check(Sivo_ClearDataQueueAt(ctx, Tick(e), Token(), in_.ConsumeBool() ? kPortQueue : Port()));
                }
                break;
            case 27:
            case 28: {
                // Ticks run from -2 to 8, with buffers sized for the positive ones: 3 ticks give 8
                // * 64 * 3 + 1 = 1537 floats, and zero or negative ticks leave one float. Bit 0 of
                // the buffers byte passes the input, and bit 1 passes null for the output.
                int32_t ticks = in_.ConsumeIntegralInRange<int32_t>(-2, 8);
                int32_t n = ticks > 0 ? ticks : 0;
                std::vector<float> input(static_cast<size_t>(kMaxChannels) * 64 * n + 1, 0.25f);
                std::vector<float> output(static_cast<size_t>(kMaxChannels) * 64 * n + 1);
                uint8_t buffers = in_.ConsumeIntegral<uint8_t>();
                Check(Sivo_RenderTicks(ctx, ticks, buffers & 1 ? input.data() : nullptr,
                                       buffers & 2 ? nullptr : output.data()));
                break;
            }
            case 29: {
                // Sleeps without a device render on this thread: only short
                // ones, or ones the engine must refuse.
                uint8_t how = in_.ConsumeIntegral<uint8_t>();
                // now is read before any sleep, so the targets in cases 1 and 3 are relative to
                // the current tick.
                int32_t now = Sivo_GetTickCount(ctx);
                switch (how % 4) {
                    case 0:
                        Check(Sivo_SleepForTicks(ctx, in_.ConsumeIntegralInRange<int32_t>(-4, 8)));
                        break;
                    case 1:
                        Check(Sivo_SleepUntilTick(
                            ctx, static_cast<int32_t>(static_cast<uint32_t>(now) +
                                                      static_cast<uint32_t>(in_.ConsumeIntegralInRange<int32_t>(-4, 8)))));
                        break;
                    // Case 2 passes the int32_t extremes as durations. The default case targets
                    // 2^30 ticks ahead plus up to 65535.
                    case 2:
                        Check(Sivo_SleepForTicks(ctx, in_.ConsumeBool() ? std::numeric_limits<int32_t>::max()
                                                                        : std::numeric_limits<int32_t>::min()));
                        break;
                    default:
                        Check(Sivo_SleepUntilTick(ctx, static_cast<int32_t>(static_cast<uint32_t>(now) + (1u << 30) +
                                                                            in_.ConsumeIntegral<uint16_t>())));
                        break;
                }
                break;
            }
            case 30: {
                // Getters and setters run in one batch. Calls whose results are not status codes,
                // such as the tick count or the rates, are made without Check.
                Check(Sivo_CheckEngineErrors(ctx));
                Check(Sivo_GetObjectCount(ctx));
                Sivo_GetTickCount(ctx);
                Sivo_GetFrameCount(ctx);
                Check(Sivo_GetFramesPerTick(ctx));
                Sivo_GetFrameRate(ctx);
                Sivo_GetTickRate(ctx);
                Sivo_GetUsage(ctx);
                Check(Sivo_SetSuggestedInputLatency(ctx, Value()));
                Check(Sivo_SetSuggestedOutputLatency(ctx, Value()));
                Sivo_GetInputLatency(ctx);
                Sivo_GetOutputLatency(ctx);
                Check(Sivo_StartBenchTimer(ctx));
                Check(Sivo_StopBenchTimer(ctx));
                Sivo_GetBenchTimer(ctx);
                Check(Sivo_GetTrace(ctx));
                char text[64];
                // A 64-byte buffer is passed with any code and a length drawn from -1 to 64.
                Check(Sivo_ErrorCodeToTextJava(in_.ConsumeIntegral<int32_t>(), text,
                                               in_.ConsumeIntegralInRange<int32_t>(-1, 64)));
                break;
            }
            default: {
                // The lifecycle: stop, restart, or terminate and initialize again.
                uint8_t how = in_.ConsumeIntegral<uint8_t>();
                if (gTrace) {
                    std::fprintf(stderr, "  lifecycle %d\n", how % 8);
                }
                // Cases 2 and 4 go through Terminate, which counts a successful termination down.
                // Cases 3 and 5 count a successful initialization up, and 6 and 7 do nothing.
                switch (how % 8) {
                    case 0:
                        Check(Sivo_Stop(ctx));
                        break;
                    case 1:
                        // Start runs again on a context that may already be running, with its
                        // flags, rate and channels redrawn.
                        Start(e);
                        break;
                    case 2:
                        Terminate(e, Sivo_Terminate(ctx));
                        break;
                    case 3:
                        if (Check(Sivo_Initialize(ctx)) == 0) {
                            e.inits++;
                        }
                        break;
                    case 4:
                        Terminate(e, Sivo_StopEngine(ctx));
                        break;
                    case 5:
                        if (Check(Sivo_StartEngine(ctx, SIVO_FLAG_NO_DEVICE, 44100.0)) == 0) {
                            e.inits++;
                        }
                        break;
                    default:
                        break;
                }
                break;
            }
        }
    }

    // A termination matches one initialization; the last one must get every
    // block back. A termination refused with an error (one the back posted
    // and the drain reports once) changes nothing and is tried again.
    static void Terminate(Engine &e, int32_t result) {
        // A positive result counts blocks left behind, which always aborts.
        if (result > 0) {
            Fail("termination left blocks", result);
        }
        // Only a success counts down, and inits never drops below zero.
        if (Check(result) == 0 && e.inits > 0) {
            e.inits--;
        }
    }

    void Finish() {
        // Delete everything the client knows of, then everything else goes
        // with termination, which must have got every block back.
        for (Engine &e : engines_) {
            // For each context, one byte decides whether every pooled token is deleted there,
            // including stale, mutated and other-context tokens.
            if (in_.ConsumeBool()) {
                for (int32_t token : tokens_) {
                    Check(Sivo_Delete(e.ctx, token));
                }
            }
        }
        for (Engine &e : engines_) {
            Check(Sivo_Stop(e.ctx));
            // Initializations the count above missed (Sivo_StartEngine
            // keeps its initialization when the start fails) are unwound
            // too: every termination succeeds until the engine is gone (-83).
            for (int32_t attempt = 0;; attempt++) {
                // 4096 attempts bound the unwinding. Reaching that limit aborts with the count
                // still owed.
                if (attempt == 4096) {
                    Fail("termination keeps failing", e.inits);
                }
                int32_t result = Sivo_Terminate(e.ctx);
                if (gTrace) {
                    std::fprintf(stderr, "termination %d, things %d\n", result, Sivo_GetObjectCount(e.ctx));
                }
                if (result == SIVO_ERR_HOST_INIT) {
                    break;
                }
                if (result > 0) {
                    Fail("termination left blocks", result);
                }
                Check(result);
            }
            // Once the engine is gone its object count must be zero, or the run aborts.
            if (Sivo_GetObjectCount(e.ctx) > 0) {
                Fail("things left after termination", Sivo_GetObjectCount(e.ctx));
            }
            Sivo_DeleteContext(e.ctx);
        }
    }

    // This is the input being consumed; every choice in the program reads from it.
    FuzzedDataProvider in_;
    // Holds one or two contexts, in the order created; Pick indexes into it.
    std::vector<Engine> engines_;
    // Holds the tokens returned by creating calls in either context, so a token from one context
    // is also tried on the other.
    std::vector<int32_t> tokens_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // No device is ever opened, and no JACK server looked for or started. One
    // engine stays initialized for the whole run, so the audio library is set
    // up once and each input's initializations only count references to it.
    setenv("JACK_NO_START_SERVER", "1", 1);
    unsetenv("JACK_DEFAULT_SERVER");
    // The setting is read once per process; when it is set, standard output is also left open.
    gTrace = getenv("SIVO_FUZZ_TRACE") != nullptr;
    // Every initialization prints the engine's banner on standard output;
    // millions of them would only fill the log (the fuzzer reports on
    // standard error).
    if (!gTrace && std::freopen("/dev/null", "w", stdout) == nullptr) {
        Fail("standard output cannot be silenced", 0);
    }
    // The static context is created and initialized once per process, is never terminated, and its
    // result is not checked.
    static SivoContext *resident = Sivo_CreateContext();
    Sivo_Initialize(resident);
    return 0;
}

// Each input gets a fresh Program with an empty pool, and the temporary lasts until Run returns.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Program(data, size).Run();
    return 0;
}
