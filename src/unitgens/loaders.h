// Loaders of the built-in unit types: each returns its type's static
// descriptor and has no side effects.
#ifndef SIVO_UNITGENS_LOADERS_H
#define SIVO_UNITGENS_LOADERS_H

#include "units/unit_types.h"

extern "C" {

// Basic oscillators.
UnitInfo *SVU_LoadSineOscillator(void);
UnitInfo *SVU_LoadSawtoothOscillator(void);
UnitInfo *SVU_LoadSawtoothOscillatorDPW(void);
UnitInfo *SVU_LoadSquareOscillator(void);
UnitInfo *SVU_LoadTriangleOscillator(void);
UnitInfo *SVU_LoadPulseOscillator(void);
UnitInfo *SVU_LoadImpulseOscillator(void);
UnitInfo *SVU_LoadMassSpring(void);

// Line, channel and bus units.
UnitInfo *SVU_LoadChannelIn(void);
UnitInfo *SVU_LoadChannelOut(void);
UnitInfo *SVU_LoadLineIn(void);
UnitInfo *SVU_LoadLineOut(void);
UnitInfo *SVU_LoadBusRead(void);
UnitInfo *SVU_LoadBusWrite(void);

// Noise and random sources.
UnitInfo *SVU_LoadWhiteNoise(void);
UnitInfo *SVU_LoadRedNoise(void);
UnitInfo *SVU_LoadPinkNoise(void);

// Arithmetic, logic and mixing.
UnitInfo *SVU_LoadAdd(void);
UnitInfo *SVU_LoadAddUnsigned(void);
UnitInfo *SVU_LoadSubtract(void);
UnitInfo *SVU_LoadMultiply(void);
UnitInfo *SVU_LoadMultiplyUnsigned(void);
UnitInfo *SVU_LoadMultiplyAdd(void);
UnitInfo *SVU_LoadMultiplyAddUnsigned(void);
UnitInfo *SVU_LoadDivide(void);
UnitInfo *SVU_LoadMaximum(void);
UnitInfo *SVU_LoadMinimum(void);
UnitInfo *SVU_LoadCompare(void);
UnitInfo *SVU_LoadSelect(void);
UnitInfo *SVU_LoadLatch(void);
UnitInfo *SVU_LoadSchmidt(void);
UnitInfo *SVU_LoadIntegrate(void);
UnitInfo *SVU_LoadCrossFade(void);
UnitInfo *SVU_LoadFourWayFade(void);
UnitInfo *SVU_LoadPan(void);
UnitInfo *SVU_LoadPanControl(void);
UnitInfo *SVU_Load_TwoInDualOut(void);
UnitInfo *SVU_Load_DualInTwoOut(void);

// Lags and followers.
UnitInfo *SVU_LoadLagLinear(void);
UnitInfo *SVU_LoadLagExp(void);
UnitInfo *SVU_LoadPeakFollower(void);

// Sample and envelope players.
UnitInfo *SVU_LoadSampleRead16F1(void);
UnitInfo *SVU_LoadSampleRead16F2(void);
UnitInfo *SVU_LoadSampleRead16V1(void);
UnitInfo *SVU_LoadSampleRead16V2(void);
UnitInfo *SVU_LoadSampleWrite16F1(void);
UnitInfo *SVU_LoadSampleWrite16F2(void);
UnitInfo *SVU_LoadEnvelopeLinear(void);
UnitInfo *SVU_LoadEnvelopeParabolic(void);
// The recorders' conversion: x * 32768 plus 0.5, toward zero, clipped to 16 bits.
int16_t SivoS_ConvertFP_16_ClipS(float x);

// Table units.
UnitInfo *SVU_LoadTableLookup(void);
UnitInfo *SVU_LoadWaveOscillator(void);

// Band-limited oscillators (the triangle is not registered).
UnitInfo *SVU_LoadSawtoothOscillatorBL(void);
UnitInfo *SVU_LoadImpulseOscillatorBL(void);
UnitInfo *SVU_LoadSquareOscillatorBL(void);
UnitInfo *SVU_LoadPulseOscillatorBL(void);
UnitInfo *SVU_LoadTriangleOscillatorBL(void);

// Biquad filters.
UnitInfo *SVU_LoadFilterLowPass(void);
UnitInfo *SVU_LoadFilterHighPass(void);
UnitInfo *SVU_LoadFilterBandPass(void);
UnitInfo *SVU_LoadFilterBandStop(void);
UnitInfo *SVU_LoadFilterPeakingEQ(void);
UnitInfo *SVU_LoadFilterLowShelf(void);
UnitInfo *SVU_LoadFilterHighShelf(void);

// Simple filters and delays.
UnitInfo *SVU_LoadFilter2o2p2z(void);
UnitInfo *SVU_LoadFilterSVF(void);
UnitInfo *SVU_LoadFilterOldSVF(void);
UnitInfo *SVU_LoadDelay(void);
UnitInfo *SVU_LoadDelayInterp(void);
UnitInfo *SVU_LoadFilter2o2p(void);
UnitInfo *SVU_LoadFilter1o1z(void);
UnitInfo *SVU_LoadFilter1o1p1z(void);
UnitInfo *SVU_LoadFilter1o1p(void);

// Analysis (the Costas loop is not registered).
UnitInfo *SVU_LoadPeriodDetector(void);
UnitInfo *SVU_Load_CostasLoop(void);

}  // extern "C"

#endif
