// Soak: several client threads drive a running device engine (the JACK dummy
// server named by JACK_DEFAULT_SERVER) with a mix of every call family, each
// on its own things: units of every type started, stopped, set, read,
// connected, grouped into circuits and deleted; samples, envelopes and tables
// written, queued on player ports, rewritten and replaced while they play,
// and deleted while still queued. Every result is counted by code; only the
// refusals the calls document for such arguments may appear (never a token,
// lifecycle, bridge or internal error), and at the end termination gets every
// block back and no thing is left.
//
// SIVO_SOAK_SECONDS sets the length of the run (20 s by default, for CI) and
// SIVO_SOAK_CLIENTS the number of client threads (3).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "sivo/sivo.h"
#include "support/device.h"
#include "units/port_ids.h"

namespace {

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

// Units that play or record data, most often created so queues stay busy.
const uint32_t kPlayers[] = {kTypeSampleRead16F1, kTypeSampleRead16F2, kTypeSampleRead16V1, kTypeSampleRead16V2,
                             kTypeSampleWrite16F1, kTypeSampleWrite16F2, kTypeEnvelopeLinear,
                             kTypeEnvelopeParabolic, kTypeTableLookup, kTypeWaveOscillator};

const uint32_t kPorts[] = {
    kPortA0, kPortA1, kPortA2, kPortAlpha, kPortAmplitude, kPortB1, kPortB2, kPortBandPass, kPortBusInput,
    kPortBusOutput, kPortCurrent, kPortDamping, kPortDelay, kPortFade, kPortFrequency, kPortGain, kPortGamma,
    kPortGate, kPortHalfLife, kPortHighPass, kPortInput, kPortInputWhileBusy, kPortLowerLimit, kPortLowPass,
    kPortOperandA, kPortOperandB, kPortOperandC, kPortOutput, kPortOutputA, kPortOutputB, kPortPan, kPortPeriod,
    kPortPhase, kPortQ, kPortQueue, kPortRampTime, kPortRate, kPortResetLevel, kPortResonanceDamping, kPortSelect,
    kPortSetLevel, kPortSlope, kPortStartPulse, kPortStiffness, kPortTable, kPortTrigger, kPortUpperLimit,
    kPortWeightedPeriod, kPortWidth};

// Refusals a well-formed call on the client's own live things may meet: the
// lock held by another client, a port the unit's type does not have or that
// does not take this call, a part beyond the port's, ports that do not fit
// together, circuits of started or shared units, a full queue, data of the
// wrong kind or channel count for a port.
const std::set<int32_t> kDocumented = {
    SIVO_ERR_HOST_MUTEX,        SIVO_ERR_NOT_FOUND,         SIVO_ERR_PORT_NOT_SETTABLE,
    SIVO_ERR_INVALID_PORT_TYPE, SIVO_ERR_INVALID_PART,      SIVO_ERR_INCOMPATIBLE_PORTS,
    SIVO_ERR_SIGNED_UNSIGNED,   SIVO_ERR_RATE_MISMATCH,     SIVO_ERR_UNIT_TWICE,
    SIVO_ERR_UNIT_IN_CIRCUIT,   SIVO_ERR_UNIT_STARTED,      SIVO_ERR_FIFO_FULL,
    SIVO_ERR_CHANNELS_MISMATCH, SIVO_ERR_INVALID_DATA_TYPE, SIVO_ERR_PORT_NOT_CONNECTED,
    SIVO_ERR_BAD_CONNECTION,    SIVO_ERR_NO_MEMORY,         SIVO_ERR_INVALID_SIGNAL_TYPE};

class Tally {
public:
    void Add(const char *call, int32_t result) {
        std::lock_guard<std::mutex> guard(mutex_);
        calls_++;
        if (result < 0 || result == SIVO_WARN_ALREADY_CONNECTED || result == SIVO_WARN_NOT_CONNECTED) {
            codes_[result]++;
            if (result < 0 && kDocumented.count(result) == 0) {
                unexpected_[std::string(call) + " " + std::to_string(result)]++;
            }
        }
    }
    void Report() {
        std::lock_guard<std::mutex> guard(mutex_);
        std::printf("soak: %lld calls\n", static_cast<long long>(calls_));
        for (auto &[code, count] : codes_) {
            std::printf("soak:   %5d x %lld (%s)\n", code, static_cast<long long>(count), Sivo_ErrorCodeToText(code));
        }
        for (auto &[what, count] : unexpected_) {
            ADD_FAILURE() << "undocumented result: " << what << " x " << count;
        }
        std::fflush(stdout);
    }

private:
    std::mutex mutex_;
    int64_t calls_ = 0;
    std::map<int32_t, int64_t> codes_;
    std::map<std::string, int64_t> unexpected_;
};

class Client {
public:
    Client(SivoContext *ctx, Tally &tally, uint32_t seed) : ctx_(ctx), tally_(tally), random_(seed) {}

    void Run(std::chrono::steady_clock::time_point end) {
        while (std::chrono::steady_clock::now() < end) {
            Step();
        }
        for (int32_t token : units_) {
            Delete(token);
        }
        for (auto *list : {&samples_, &envelopes_, &tables_}) {
            for (int32_t token : *list) {
                Delete(token);
            }
        }
    }

private:
    int32_t Note(const char *call, int32_t result) {
        tally_.Add(call, result);
        return result;
    }
    // A deletion the lock refused (-80) changed nothing: a client that drops
    // its token must try again, or the thing stays until termination.
    void Delete(int32_t token) {
        int32_t result;
        while ((result = Note("Delete", Sivo_Delete(ctx_, token))) == SIVO_ERR_HOST_MUTEX) {
            std::this_thread::yield();
        }
    }
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(random_() % n); }
    template <typename T, size_t N>
    T Pick(const T (&choices)[N]) {
        return choices[Below(N)];
    }
    int32_t Any(const std::vector<int32_t> &list) { return list.empty() ? 0 : list[Below(list.size())]; }
    int32_t Soon() { return Sivo_GetTickCount(ctx_) + static_cast<int32_t>(Below(40)); }
    uint32_t Port() { return Pick(kPorts); }
    double Value() {
        static const double kValues[] = {0.0, 0.1, -0.5, 1.0, 440.0, 2000.0, 1e9, -1e9, 1e-9};
        return Pick(kValues);
    }

    // Takes a token out of a list (it is about to be deleted).
    static int32_t Take(std::vector<int32_t> &list, size_t index) {
        int32_t token = list[index];
        list[index] = list.back();
        list.pop_back();
        return token;
    }

    void Step() {
        switch (Below(20)) {
            case 0:
            case 1: {
                if (units_.size() >= 24) {
                    Delete(Take(units_, Below(units_.size())));
                    break;
                }
                uint32_t type = Below(2) == 0 ? Pick(kPlayers) : Pick(kTypes);
                // Delays take their length in frames; the others ignore the parameter.
                bool delay = type == kTypeDelay || type == kTypeDelayInterp;
                int32_t token = Note("CreateUnit", Sivo_CreateUnit(ctx_, type, 0, delay ? 1 + Below(512) : 0));
                if (token > 0) {
                    units_.push_back(token);
                }
                break;
            }
            case 2:
                if (!units_.empty()) {
                    Note("StartUnit", Below(2) ? Sivo_StartUnit(ctx_, Any(units_))
                                               : Sivo_StartUnitAt(ctx_, Soon(), Any(units_)));
                }
                break;
            case 3:
                if (!units_.empty()) {
                    Note("StopUnit", Below(2) ? Sivo_StopUnit(ctx_, Any(units_))
                                              : Sivo_StopUnitAt(ctx_, Soon(), Any(units_)));
                }
                break;
            case 4:
                if (!units_.empty()) {
                    Note("SetPort", Below(2) ? Sivo_SetPort(ctx_, Any(units_), Port(), Below(2), Value())
                                             : Sivo_SetPortAt(ctx_, Soon(), Any(units_), Port(), Below(2), Value()));
                }
                break;
            case 5:
                if (!units_.empty()) {
                    double value = 0.0;
                    int32_t frames = 0;
                    Note("ReadPort", Sivo_ReadPort(ctx_, Any(units_), Port(), 0, &value));
                    Note("ReadPortFrames", Sivo_ReadPortFrames(ctx_, Any(units_), kPortQueue, 0, &frames));
                    Note("GetPortSignalType", Sivo_GetPortSignalType(ctx_, Any(units_), Port(), 0));
                    Note("GetNumParts", Sivo_GetNumParts(ctx_, Any(units_), Port()));
                    Note("GetPriority", Sivo_GetPriority(ctx_, Any(units_)));
                }
                break;
            case 6:
                if (!units_.empty()) {
                    Note("ConnectUnits", Sivo_ConnectUnits(ctx_, Any(units_), Port(), 0, Any(units_), Port(), 0));
                    Note("DisconnectUnits", Sivo_DisconnectUnits(ctx_, Any(units_), Port(), 0));
                }
                break;
            case 7:
                if (!units_.empty()) {
                    Note("SetPriority", Sivo_SetPriority(ctx_, Any(units_), static_cast<int32_t>(Below(3))));
                    Note("SetPortSignalType",
                         Sivo_SetPortSignalType(ctx_, Any(units_), Port(), 0, static_cast<int32_t>(Below(8))));
                }
                break;
            case 8:
                if (units_.size() >= 3) {
                    // A circuit of some of this client's units; it owns them from
                    // now on, so they leave the list and the circuit is deleted.
                    int32_t members[2] = {Take(units_, Below(units_.size())), Take(units_, Below(units_.size()))};
                    int32_t circuit = Note("CreateCircuit", Sivo_CreateCircuit(ctx_, members, 2, 0));
                    if (circuit > 0) {
                        Note("StartUnit", Sivo_StartUnit(ctx_, circuit));
                        Delete(circuit);
                    }
                    for (int32_t member : members) {
                        Delete(member);
                    }
                }
                break;
            case 9:
            case 10:
                MakeData();
                break;
            case 11:
                WriteData();
                break;
            case 12:
            case 13:
            case 14:
                QueueData();
                break;
            case 15:
                if (!units_.empty()) {
                    Note("ClearDataQueue", Below(2) ? Sivo_ClearDataQueue(ctx_, Any(units_), kPortQueue)
                                                    : Sivo_ClearDataQueueAt(ctx_, Soon(), Any(units_), kPortQueue));
                }
                break;
            case 16:
                if (!units_.empty()) {
                    Note("UseTable", Sivo_UseTable(ctx_, Any(units_), kPortTable, 0, Below(4) ? Any(tables_) : 0));
                }
                break;
            case 17: {
                // Data deleted while it may still be queued or bound.
                std::vector<int32_t> *lists[] = {&samples_, &envelopes_, &tables_};
                std::vector<int32_t> &list = *lists[Below(3)];
                if (!list.empty()) {
                    Delete(Take(list, Below(list.size())));
                }
                break;
            }
            case 18:
                Note("SleepForTicks", Sivo_SleepForTicks(ctx_, static_cast<int32_t>(Below(3))));
                break;
            default:
                Note("CheckEngineErrors", Sivo_CheckEngineErrors(ctx_));
                Note("GetObjectCount", Sivo_GetObjectCount(ctx_));
                Sivo_GetUsage(ctx_);
                Sivo_GetTickCount(ctx_);
                break;
        }
    }

    void MakeData() {
        uint32_t frames = 1 + Below(2000);
        switch (Below(3)) {
            case 0:
                if (samples_.size() < 8) {
                    int32_t token = Note("CreateSample", Sivo_CreateSample(ctx_, frames, 1 + Below(2)));
                    if (token > 0) {
                        samples_.push_back(token);
                    }
                }
                break;
            case 1:
                if (envelopes_.size() < 8) {
                    int32_t token = Note("CreateEnvelope", Sivo_CreateEnvelope(ctx_, 1 + Below(16)));
                    if (token > 0) {
                        envelopes_.push_back(token);
                    }
                }
                break;
            default:
                if (tables_.size() < 8) {
                    int32_t token = Note("CreateTable", Sivo_CreateTable(ctx_, frames));
                    if (token > 0) {
                        tables_.push_back(token);
                    }
                }
                break;
        }
    }

    // Rewrites data in place, also while it plays: reads and writes of the
    // front may overlap what the back plays, within the object.
    void WriteData() {
        std::vector<int16_t> shorts(4000, static_cast<int16_t>(random_()));
        std::vector<double> doubles(4000, 0.01);
        if (!samples_.empty()) {
            // Frames 0..9 exist in every sample of 10 frames or more; a
            // shorter one refuses with -84, which is counted as undocumented,
            // so write only what fits: one frame.
            Note("WriteSample", Sivo_WriteSample(ctx_, Any(samples_), 0, shorts.data(), 1));
            Note("ReadSample", Sivo_ReadSample(ctx_, Any(samples_), 0, shorts.data(), 1));
        }
        if (!envelopes_.empty()) {
            Note("WriteEnvelope", Sivo_WriteEnvelope(ctx_, Any(envelopes_), 0, doubles.data(), 1));
        }
        if (!tables_.empty()) {
            Note("WriteTable", Sivo_WriteTable(ctx_, Any(tables_), 0, shorts.data(), 1));
            Note("WriteTableDoubles", Sivo_WriteTableDoubles(ctx_, Any(tables_), 0, doubles.data(), 1));
        }
    }

    void QueueData() {
        if (units_.empty()) {
            return;
        }
        int32_t data = Below(2) ? Any(samples_) : Any(envelopes_);
        if (data == 0) {
            return;
        }
        static const uint32_t kFlags[] = {0, QUEUE_REPEAT, QUEUE_AUTO_STOP, QUEUE_DROP_IF_FOLLOWED,
                                          QUEUE_REPEAT | QUEUE_DROP_IF_FOLLOWED};
        // Frame 0, one frame: inside every data object.
        Note("QueueData", Below(2) ? Sivo_QueueData(ctx_, Any(units_), kPortQueue, data, 0, 1, Pick(kFlags))
                                   : Sivo_QueueDataAt(ctx_, Soon(), Any(units_), kPortQueue, data, 0, 1,
                                                      Pick(kFlags)));
    }

    SivoContext *ctx_;
    Tally &tally_;
    std::mt19937 random_;
    std::vector<int32_t> units_;
    std::vector<int32_t> samples_;
    std::vector<int32_t> envelopes_;
    std::vector<int32_t> tables_;
};

TEST(Soak, ClientsAgainstARunningDeviceLoseAndLeakNothing) {
    SIVO_REQUIRE_DEVICE_SERVER();
    NameAudioClientForThisProcess();
    int32_t seconds = 20;
    if (const char *text = std::getenv("SIVO_SOAK_SECONDS")) {
        seconds = std::atoi(text);
    }
    SivoContext *ctx = Sivo_CreateContext();
    ASSERT_EQ(Sivo_Initialize(ctx), 0);
    int32_t started = Sivo_Start(ctx, 0, 44100.0);
    ASSERT_EQ(started, 0) << Sivo_ErrorCodeToText(started);
    int32_t firstTick = Sivo_GetTickCount(ctx);

    Tally tally;
    std::atomic<int32_t> mostThings{0};
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    uint32_t clients = std::getenv("SIVO_SOAK_CLIENTS") ? std::atoi(std::getenv("SIVO_SOAK_CLIENTS")) : 3;
    for (uint32_t seed = 1; seed <= clients; seed++) {
        threads.emplace_back([ctx, &tally, seed, end] { Client(ctx, tally, seed).Run(end); });
    }
    while (std::chrono::steady_clock::now() < end) {
        int32_t count = Sivo_GetObjectCount(ctx);
        if (count > mostThings.load()) {
            mostThings.store(count);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    int32_t ticks = Sivo_GetTickCount(ctx) - firstTick;
    // What the clients deleted leaves once the back has given it back.
    for (int32_t i = 0; i < 100 && Sivo_GetObjectCount(ctx) != 0; i++) {
        Sivo_SleepForTicks(ctx, 4);
        EXPECT_EQ(Sivo_CheckEngineErrors(ctx), 0);
    }
    // The return list keeps its newest node until another one follows it, so
    // the thing given back last may wait there until termination.
    int32_t left = Sivo_GetObjectCount(ctx);
    EXPECT_LE(left, 1);
    EXPECT_EQ(Sivo_Stop(ctx), 0);
    EXPECT_EQ(Sivo_Terminate(ctx), 0);
    EXPECT_EQ(Sivo_GetObjectCount(ctx), 0);
    std::printf("soak: %d s, %d ticks played, at most %d things at once, %d left before termination\n", seconds,
                ticks, mostThings.load(), left);
    tally.Report();
    Sivo_DeleteContext(ctx);
}

}  // namespace
