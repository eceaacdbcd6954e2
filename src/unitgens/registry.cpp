// The fixed registration order of the built-in unit types. The descriptors
// are shared by every context; their links are written once per process, in
// this order, so contexts initializing on several threads never write shared
// data at the same time and all see the same list.
#include <mutex>

#include "unitgens/loaders.h"
#include "units/port_ids.h"

using Loader = UnitInfo *(*)(void);

// One row per type in registration order; a null loader marks a type this
// build does not provide yet, which is then simply not registered.
static const Loader kLoaders[] = {
    SVU_LoadSawtoothOscillator,     // 1
    SVU_Load_TwoInDualOut,          // 2
    SVU_Load_DualInTwoOut,          // 3
    SVU_LoadPeriodDetector,         // 4
    SVU_LoadLineOut,                // 5
    SVU_LoadChannelOut,             // 6
    SVU_LoadSampleRead16F1,         // 7
    SVU_LoadSampleRead16V1,         // 8
    SVU_LoadSampleWrite16F1,        // 9
    SVU_LoadBusRead,                // 10
    SVU_LoadBusWrite,               // 11
    SVU_LoadAdd,                    // 12
    SVU_LoadPulseOscillator,        // 13
    SVU_LoadSquareOscillator,       // 14
    SVU_LoadTriangleOscillator,     // 15
    SVU_LoadRedNoise,               // 16
    SVU_LoadPinkNoise,              // 17
    SVU_LoadImpulseOscillator,      // 18
    SVU_LoadFilter2o2p2z,           // 19
    SVU_LoadFilterLowPass,          // 20
    SVU_LoadFilterHighPass,         // 21
    SVU_LoadFilterBandPass,         // 22
    SVU_LoadFilterBandStop,         // 23
    SVU_LoadFilterPeakingEQ,        // 24
    SVU_LoadFilterLowShelf,         // 25
    SVU_LoadFilterHighShelf,        // 26
    SVU_LoadFilterSVF,              // 27
    SVU_LoadFilterOldSVF,           // 28
    SVU_LoadSineOscillator,         // 29
    SVU_LoadEnvelopeLinear,         // 30
    SVU_LoadWaveOscillator,         // 31
    SVU_LoadWhiteNoise,             // 32
    SVU_LoadMultiplyAdd,            // 33
    SVU_LoadDelay,                  // 34
    SVU_LoadDelayInterp,            // 35
    SVU_LoadSubtract,               // 36
    SVU_LoadSampleWrite16F2,        // 37
    SVU_LoadSampleRead16F2,         // 38
    SVU_LoadSampleRead16V2,         // 39
    SVU_LoadFourWayFade,            // 40
    SVU_LoadCrossFade,              // 41
    SVU_LoadTableLookup,            // 42
    SVU_LoadMinimum,                // 43
    SVU_LoadMaximum,                // 44
    SVU_LoadSelect,                 // 45
    SVU_LoadSchmidt,                // 46
    SVU_LoadLagLinear,              // 47
    SVU_LoadLagExp,                 // 48
    SVU_LoadMultiplyUnsigned,       // 49
    SVU_LoadMultiply,               // 50
    SVU_LoadPanControl,             // 51
    SVU_LoadPan,                    // 52
    SVU_LoadMassSpring,             // 53
    SVU_LoadCompare,                // 54
    SVU_LoadLatch,                  // 55
    SVU_LoadEnvelopeParabolic,      // 56
    SVU_LoadPeakFollower,           // 57
    SVU_LoadLineIn,                 // 58
    SVU_LoadChannelIn,              // 59
    SVU_LoadFilter2o2p,             // 60
    SVU_LoadFilter1o1z,             // 61
    SVU_LoadFilter1o1p1z,           // 62
    SVU_LoadFilter1o1p,             // 63
    SVU_LoadAddUnsigned,            // 64
    SVU_LoadMultiplyAddUnsigned,    // 65
    SVU_LoadDivide,                 // 66
    SVU_LoadSawtoothOscillatorBL,   // 67
    SVU_LoadSawtoothOscillatorDPW,  // 68
    SVU_LoadImpulseOscillatorBL,    // 69
    SVU_LoadSquareOscillatorBL,     // 70
    SVU_LoadPulseOscillatorBL,      // 71
    SVU_LoadIntegrate,              // 72
};

static UnitInfo *gFirstUnitType = nullptr;
static std::once_flag gRegistered;

// What each type touches besides its own record (see UnitSharing). A type
// that writes anything another unit reads, other than its own outputs, must
// be named here, or the batch may run it past its readers.
static uint8_t SharingOf(const UnitInfo *info) {
    switch (info->typeID) {
        case kTypeChannelOut:
        case kTypeLineOut:
            return kSharesOutputFrame;
        case kTypeWhiteNoise:
        case kTypePinkNoise:
        case kTypeRedNoise:
            return kSharesRandom;
        case kTypeSampleWrite16F1:
        case kTypeSampleWrite16F2:
            return kSharesData;
        default:
            break;
    }
    for (uint32_t p = 0; p < info->numPorts; p++) {
        if (info->ports[p].kind & (kKindBusInput | kKindBusOutput)) {
            return kSharesBus;
        }
    }
    return kSharesNothing;
}

// The types whose group function takes the ChannelOut that follows each of
// its units (the oscillators): the schedule places such an output right
// after its source. Other runs of like units keep their outputs after them.
static uint8_t GroupTakesOutputs(const UnitInfo *info) {
    switch (info->typeID) {
        case kTypeSineOscillator:
        case kTypeSawtoothOscillator:
        case kTypeSquareOscillator:
        case kTypeTriangleOscillator:
        case kTypeImpulseOscillator:
        case kTypePulseOscillator:
        case kTypeSawtoothOscillatorBL:
        case kTypeSawtoothOscillatorDPW:
        case kTypeSquareOscillatorBL:
        case kTypePulseOscillatorBL:
        case kTypeImpulseOscillatorBL:
        case kTypeTriangleOscillatorBL:
            return info->groupFunction != nullptr ? 1 : 0;
        default:
            return 0;
    }
}

static void LinkUnitTypes() {
    UnitInfo *last = nullptr;
    uint16_t ordinal = 0;
    for (Loader loader : kLoaders) {
        if (loader == nullptr) {
            continue;
        }
        UnitInfo *info = loader();
        info->link = nullptr;
        info->ordinal = ++ordinal;
        info->sharing = SharingOf(info);
        info->groupTakesOutputs = GroupTakesOutputs(info);
        if (last == nullptr) {
            gFirstUnitType = info;
        } else {
            last->link = info;
        }
        last = info;
    }
}

UnitInfo *SivoS_RegisterUnitTypes(void) {
    std::call_once(gRegistered, LinkUnitTypes);
    return gFirstUnitType;
}
