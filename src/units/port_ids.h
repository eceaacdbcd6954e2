// Port and unit type identifiers shared with the host toolkit. The engine only
// compares them; the same port identifier always names the same role.
#ifndef SIVO_UNITS_PORT_IDS_H
#define SIVO_UNITS_PORT_IDS_H

#include <cstdint>

// Names in this block run in alphabetical order, ignoring case, while the values follow no numeric
// order; a new port identifier therefore goes in by name, and its value must differ from every
// other one here, since two equal values would make a comparison treat two names as the same port.
constexpr uint32_t kPortA0 = 0x000001C1;
// kPortA1 and kPortB1 differ only in their last hex digit, as do kPortA2 and kPortB2, so one
// mistyped digit yields another valid identifier rather than one that matches nothing.
constexpr uint32_t kPortA1 = 0x000001C9;
constexpr uint32_t kPortA2 = 0x000001D1;
constexpr uint32_t kPortAlpha = 0x0006FFA1;
constexpr uint32_t kPortAmplitude = 0x02158EC1;
constexpr uint32_t kPortB1 = 0x000001CA;
constexpr uint32_t kPortB2 = 0x000001D2;
constexpr uint32_t kPortBandPass = 0x020267B0;
constexpr uint32_t kPortBusInput = 0x02139392;
constexpr uint32_t kPortBusOutput = 0x020216D4;
constexpr uint32_t kPortCurrent = 0x020E546B;
constexpr uint32_t kPortDamping = 0x01DA8E8C;
constexpr uint32_t kPortDelay = 0x0008706C;
constexpr uint32_t kPortFade = 0x0000E64E;
constexpr uint32_t kPortFrequency = 0x01F2D76C;
constexpr uint32_t kPortGain = 0x0000F98F;
constexpr uint32_t kPortGamma = 0x0007088F;
constexpr uint32_t kPortGate = 0x0000EA4F;
constexpr uint32_t kPortHalfLife = 0x01D22B1A;
constexpr uint32_t kPortHighPass = 0x02026E36;
constexpr uint32_t kPortInput = 0x000849B9;
constexpr uint32_t kPortInputWhileBusy = 0x0203E854;
constexpr uint32_t kPortLowerLimit = 0x01D24CEE;
constexpr uint32_t kPortLowPass = 0x020C5184;
// The three operand identifiers differ only in two middle hex digits, so a slip in one digit turns
// one operand into another with no failed comparison to show it.
constexpr uint32_t kPortOperandA = 0x0028C9B9;
constexpr uint32_t kPortOperandB = 0x002949B9;
constexpr uint32_t kPortOperandC = 0x0029C9B9;
constexpr uint32_t kPortOutput = 0x004250F7;
constexpr uint32_t kPortOutputA = 0x014650F7;
constexpr uint32_t kPortOutputB = 0x014A50F7;
constexpr uint32_t kPortPan = 0x00001ED8;
constexpr uint32_t kPortPeriod = 0x0039E1F8;
constexpr uint32_t kPortPhase = 0x000751D0;
constexpr uint32_t kPortQ = 0x00000051;
constexpr uint32_t kPortQueue = 0x0000E24C;
constexpr uint32_t kPortRampTime = 0x0000E8DC;
constexpr uint32_t kPortRate = 0x0000EA5A;
constexpr uint32_t kPortResetLevel = 0x01C26776;
constexpr uint32_t kPortResonanceDamping = 0x01F06550;
constexpr uint32_t kPortSelect = 0x0041187B;
constexpr uint32_t kPortSetLevel = 0x01D60953;
constexpr uint32_t kPortSlope = 0x00074F73;
constexpr uint32_t kPortStartPulse = 0x02867E12;
constexpr uint32_t kPortStiffness = 0x01D25249;
constexpr uint32_t kPortTable = 0x000743DC;
constexpr uint32_t kPortTrigger = 0x01842621;
constexpr uint32_t kPortUpperLimit = 0x01D24B3F;
constexpr uint32_t kPortWeightedPeriod = 0x01CDB4C7;
constexpr uint32_t kPortWidth = 0x0007849F;

// Unit type identifiers of the built-in types.
constexpr uint32_t kTypeSawtoothOscillator = 0x022199FF;
// Type identifiers, unlike the port names above, are sorted neither by name nor by value, so a
// check for a clash with a new one must scan the whole list, including the two unregistered ones
// at the end. Every value in this header is below 0x80000000, so each fits an int32_t without
// turning negative.
constexpr uint32_t kTypeTwoInDualOut = 0x0513408F;
constexpr uint32_t kTypeDualInTwoOut = 0x0566FD37;
constexpr uint32_t kTypePeriodDetector = 0x057371F3;
constexpr uint32_t kTypeLineOut = 0x020259FC;
constexpr uint32_t kTypeChannelOut = 0x01EC67F1;
// kTypeSampleRead16F1 and kTypeSampleRead16F2 differ only in the last hex digit, as do the 16V1
// and 16V2 pair, and the two sample-write identifiers differ only in their second-to-last digit; a
// mistyped digit here picks the other valid type instead of none.
constexpr uint32_t kTypeSampleRead16F1 = 0x042426D3;
constexpr uint32_t kTypeSampleRead16V1 = 0x04A426D3;
constexpr uint32_t kTypeSampleWrite16F1 = 0x03A5F221;
constexpr uint32_t kTypeBusRead = 0x01BC7F72;
constexpr uint32_t kTypeBusWrite = 0x01E355E2;
constexpr uint32_t kTypeAdd = 0x01B7611D;
constexpr uint32_t kTypePulseOscillator = 0x01F061DD;
constexpr uint32_t kTypeSquareOscillator = 0x0212C509;
constexpr uint32_t kTypeTriangleOscillator = 0x01F1A5C9;
constexpr uint32_t kTypeRedNoise = 0x017EDB10;
constexpr uint32_t kTypePinkNoise = 0x01771138;
constexpr uint32_t kTypeImpulseOscillator = 0x01FDBFD1;
constexpr uint32_t kTypeFilter2o2p2z = 0x023E76E2;
constexpr uint32_t kTypeFilterLowPass = 0x05D4F996;
constexpr uint32_t kTypeFilterHighPass = 0x05C132FA;
constexpr uint32_t kTypeFilterBandPass = 0x05C125EE;
constexpr uint32_t kTypeFilterBandStop = 0x05B485E2;
constexpr uint32_t kTypeFilterPeakingEQ = 0x05716532;
constexpr uint32_t kTypeFilterLowShelf = 0x058FE72E;
constexpr uint32_t kTypeFilterHighShelf = 0x05589F9E;
// kTypeFilterSVF and kTypeFilterOldSVF have the same upper 16 bits, 0x0611, so only the lower half
// tells these two apart.
constexpr uint32_t kTypeFilterSVF = 0x06117EDC;
constexpr uint32_t kTypeFilterOldSVF = 0x06119B8B;
constexpr uint32_t kTypeSineOscillator = 0x01F28B71;
constexpr uint32_t kTypeEnvelopeLinear = 0x057BBDB7;
constexpr uint32_t kTypeWaveOscillator = 0x01BEA1CF;
constexpr uint32_t kTypeWhiteNoise = 0x0194A966;
constexpr uint32_t kTypeMultiplyAdd = 0x0491EAFD;
constexpr uint32_t kTypeDelay = 0x0141B8DE;
constexpr uint32_t kTypeDelayInterp = 0x053E880C;
constexpr uint32_t kTypeSubtract = 0x02868559;
constexpr uint32_t kTypeSampleWrite16F2 = 0x03A5F241;
constexpr uint32_t kTypeSampleRead16F2 = 0x042426D7;
constexpr uint32_t kTypeSampleRead16V2 = 0x04A426D7;
constexpr uint32_t kTypeFourWayFade = 0x0544C60F;
constexpr uint32_t kTypeCrossFade = 0x0589D9E3;
constexpr uint32_t kTypeTableLookup = 0x0176D52A;
constexpr uint32_t kTypeMinimum = 0x01E11241;
constexpr uint32_t kTypeMaximum = 0x01C11255;
constexpr uint32_t kTypeSelect = 0x0192E58E;
constexpr uint32_t kTypeSchmidt = 0x05A5EF32;
constexpr uint32_t kTypeLagLinear = 0x01F25AEE;
constexpr uint32_t kTypeLagExp = 0x05829F02;
constexpr uint32_t kTypeMultiplyUnsigned = 0x061B0E69;
constexpr uint32_t kTypeMultiply = 0x0289DCED;
constexpr uint32_t kTypePanControl = 0x05AD5691;
constexpr uint32_t kTypePan = 0x01B2E131;
constexpr uint32_t kTypeMassSpring = 0x0534C2CF;
constexpr uint32_t kTypeCompare = 0x01B7A332;
constexpr uint32_t kTypeLatch = 0x01687906;
constexpr uint32_t kTypeEnvelopeParabolic = 0x0583AE2B;
constexpr uint32_t kTypePeakFollower = 0x05F2D79E;
constexpr uint32_t kTypeLineIn = 0x01E35914;
constexpr uint32_t kTypeChannelIn = 0x01EA9411;
// These three filter identifiers share the upper digits 0x01BE, and kTypeFilter1o1p differs from
// kTypeFilter2o2p only in its last two hex digits, so compare the full value when telling them
// apart.
constexpr uint32_t kTypeFilter2o2p = 0x01BE36E2;
constexpr uint32_t kTypeFilter1o1z = 0x01BE5E60;
constexpr uint32_t kTypeFilter1o1p1z = 0x023E5660;
constexpr uint32_t kTypeFilter1o1p = 0x01BE3660;
constexpr uint32_t kTypeAddUnsigned = 0x059D9781;
constexpr uint32_t kTypeMultiplyAddUnsigned = 0x05855514;
constexpr uint32_t kTypeDivide = 0x01CEADD1;
constexpr uint32_t kTypeSawtoothOscillatorBL = 0x04C399FF;
constexpr uint32_t kTypeSawtoothOscillatorDPW = 0x04E59B5B;
constexpr uint32_t kTypeImpulseOscillatorBL = 0x0251FFD1;
constexpr uint32_t kTypeSquareOscillatorBL = 0x021D4D09;
constexpr uint32_t kTypePulseOscillatorBL = 0x01F1B2DD;
constexpr uint32_t kTypeIntegrate = 0x058D830D;

// Types with a descriptor that are not registered.
constexpr uint32_t kTypeCostasLoop = 0x05DEDA23;
// Being outside the built-in list does not free this value or the one above it: each must still
// differ from every type identifier in the header.
constexpr uint32_t kTypeTriangleOscillatorBL = 0x0493A5C9;

#endif
