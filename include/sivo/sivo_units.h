/*
 * Sivo: names of the built-in unit types and of their ports.
 *
 * The engine knows unit types and ports only by their 32-bit identifiers.
 * This header gives each one a name, all from two lists:
 *
 *   SIVO_PORT_LIST(X)  X(NAME, "name", identifier)  for every port identifier;
 *   SIVO_UNIT_LIST(X)  X(NAME, "Name", identifier, "ports")  for the 72 unit
 *                      types Sivo_Initialize registers, in registration order.
 *
 * The port string lists a type's ports in table order, separated by "; ".
 * Each entry is the port's name, its kind (in, out, var, queue, table, busin,
 * busout), then optionally x2 or x4 for a port of two or four parts, =v for its
 * default value (v may be a fraction such as 32767/32768; for a queue port it
 * is the channel count), c when the default is applied when the unit is
 * created, s when it is applied at every start, and tN for the signal type N.
 *
 * A client may expand the lists with its own X to build name tables; the
 * constants SIVO_UNIT_<NAME> and SIVO_PORT_<NAME> are defined here.
 */
#ifndef SIVO_SIVO_UNITS_H
#define SIVO_SIVO_UNITS_H

#define SIVO_PORT_LIST(X) \
    X(A0, "a0", 0x000001C1) \
    X(A1, "a1", 0x000001C9) \
    X(A2, "a2", 0x000001D1) \
    X(ALPHA, "alpha", 0x0006FFA1) \
    X(AMPLITUDE, "amplitude", 0x02158EC1) \
    X(B1, "b1", 0x000001CA) \
    X(B2, "b2", 0x000001D2) \
    X(BAND_PASS, "bandPass", 0x020267B0) \
    X(BUS_INPUT, "busInput", 0x02139392) \
    X(BUS_OUTPUT, "busOutput", 0x020216D4) \
    X(CURRENT, "current", 0x020E546B) \
    X(DAMPING, "damping", 0x01DA8E8C) \
    X(DELAY, "delay", 0x0008706C) \
    X(FADE, "fade", 0x0000E64E) \
    X(FREQUENCY, "frequency", 0x01F2D76C) \
    X(GAIN, "gain", 0x0000F98F) \
    X(GAMMA, "gamma", 0x0007088F) \
    X(GATE, "gate", 0x0000EA4F) \
    X(HALF_LIFE, "halfLife", 0x01D22B1A) \
    X(HIGH_PASS, "highPass", 0x02026E36) \
    X(INPUT, "input", 0x000849B9) \
    X(INPUT_WHILE_BUSY, "inputWhileBusy", 0x0203E854) \
    X(LOWER_LIMIT, "lowerLimit", 0x01D24CEE) \
    X(LOW_PASS, "lowPass", 0x020C5184) \
    X(OPERAND_A, "operandA", 0x0028C9B9) \
    X(OPERAND_B, "operandB", 0x002949B9) \
    X(OPERAND_C, "operandC", 0x0029C9B9) \
    X(OUTPUT, "output", 0x004250F7) \
    X(OUTPUT_A, "outputA", 0x014650F7) \
    X(OUTPUT_B, "outputB", 0x014A50F7) \
    X(PAN, "pan", 0x00001ED8) \
    X(PERIOD, "period", 0x0039E1F8) \
    X(PHASE, "phase", 0x000751D0) \
    X(Q, "Q", 0x00000051) \
    X(QUEUE, "queue", 0x0000E24C) \
    X(RAMP_TIME, "rampTime", 0x0000E8DC) \
    X(RATE, "rate", 0x0000EA5A) \
    X(RESET_LEVEL, "resetLevel", 0x01C26776) \
    X(RESONANCE_DAMPING, "resonanceDamping", 0x01F06550) \
    X(SELECT, "select", 0x0041187B) \
    X(SET_LEVEL, "setLevel", 0x01D60953) \
    X(SLOPE, "slope", 0x00074F73) \
    X(START_PULSE, "startPulse", 0x02867E12) \
    X(STIFFNESS, "stiffness", 0x01D25249) \
    X(TABLE, "table", 0x000743DC) \
    X(TRIGGER, "trigger", 0x01842621) \
    X(UPPER_LIMIT, "upperLimit", 0x01D24B3F) \
    X(WEIGHTED_PERIOD, "weightedPeriod", 0x01CDB4C7) \
    X(WIDTH, "width", 0x0007849F)

#define SIVO_UNIT_LIST(X) \
    X(SAWTOOTH_OSCILLATOR, "SawtoothOscillator", 0x022199FF, \
      "frequency in =440 c t2; amplitude in =32767/32768 c t7; phase var t0; output out t7") \
    X(TWO_IN_DUAL_OUT, "TwoInDualOut", 0x0513408F, \
      "operandA in t7; operandB in t7; output out x2 t7") \
    X(DUAL_IN_TWO_OUT, "DualInTwoOut", 0x0566FD37, \
      "input in x2 t7; outputA out t7; outputB out t7") \
    X(PERIOD_DETECTOR, "PeriodDetector", 0x057371F3, \
      "input in t7; period out t7; weightedPeriod out t7") \
    X(LINE_OUT, "LineOut", 0x020259FC, \
      "input in x2 t0") \
    X(CHANNEL_OUT, "ChannelOut", 0x01EC67F1, \
      "input in t0") \
    X(SAMPLE_READ16_F1, "SampleRead16F1", 0x042426D3, \
      "queue queue =1 t0; amplitude in =32767/32768 c t7; output out t7") \
    X(SAMPLE_READ16_V1, "SampleRead16V1", 0x04A426D3, \
      "queue queue =1 t0; rate in =44100 c t3; amplitude in =32767/32768 c t7; output out t7") \
    X(SAMPLE_WRITE16_F1, "SampleWrite16F1", 0x03A5F221, \
      "input in t0; queue queue =1 t0") \
    X(BUS_READ, "BusRead", 0x01BC7F72, \
      "busInput busin; amplitude in =32767/32768 c t7; output out t7") \
    X(BUS_WRITE, "BusWrite", 0x01E355E2, \
      "input in t7; busOutput busout") \
    X(ADD, "Add", 0x01B7611D, \
      "operandA in t7; operandB in t7; output out t7") \
    X(PULSE_OSCILLATOR, "PulseOscillator", 0x01F061DD, \
      "frequency in =440 c t2; amplitude in =32767/32768 c t7; phase var t0; width in t0; output out t7") \
    X(SQUARE_OSCILLATOR, "SquareOscillator", 0x0212C509, \
      "frequency in =440 c t2; amplitude in =32767/32768 c t7; phase var t0; output out t7") \
    X(TRIANGLE_OSCILLATOR, "TriangleOscillator", 0x01F1A5C9, \
      "frequency in =440 c t2; amplitude in =32767/32768 c t7; phase var =-0.5 c t0; output out t7") \
    X(RED_NOISE, "RedNoise", 0x017EDB10, \
      "frequency in =440 c t2; amplitude in =32767/32768 c t7; phase var t0; output out t7") \
    X(PINK_NOISE, "PinkNoise", 0x01771138, \
      "amplitude in =32767/32768 c t7; output out t7") \
    X(IMPULSE_OSCILLATOR, "ImpulseOscillator", 0x01FDBFD1, \
      "frequency in =440 c t7; amplitude in =32767/32768 c t7; phase var t0; output out t7") \
    X(FILTER_2O2P2Z, "Filter2o2p2z", 0x023E76E2, \
      "input in t7; a0 var =0 c t0; a1 var =0 c t0; a2 var =0 c t0; b1 var =0 c t0; b2 var =0 c t0; output out t7") \
    X(FILTER_LOW_PASS, "FilterLowPass", 0x05D4F996, \
      "input in t7; frequency in =400 c t7; Q in =1 c t7; amplitude in =1 c t7; output out t7") \
    X(FILTER_HIGH_PASS, "FilterHighPass", 0x05C132FA, \
      "input in t7; frequency in =400 c t7; Q in =1 c t7; amplitude in =1 c t7; output out t7") \
    X(FILTER_BAND_PASS, "FilterBandPass", 0x05C125EE, \
      "input in t7; frequency in =400 c t7; Q in =1 c t7; amplitude in =1 c t7; output out t7") \
    X(FILTER_BAND_STOP, "FilterBandStop", 0x05B485E2, \
      "input in t7; frequency in =400 c t7; Q in =1 c t7; amplitude in =1 c t7; output out t7") \
    X(FILTER_PEAKING_EQ, "FilterPeakingEQ", 0x05716532, \
      "input in t7; frequency in =400 c t7; Q in =1 c t7; gain in =1 c t7; amplitude in =1 c t7; output out t7") \
    X(FILTER_LOW_SHELF, "FilterLowShelf", 0x058FE72E, \
      "input in t7; frequency in =400 c t7; gain in =1 c t7; slope in =1 c t7; amplitude in =1 c t7; output out t7") \
    X(FILTER_HIGH_SHELF, "FilterHighShelf", 0x05589F9E, \
      "input in t7; frequency in =400 c t7; gain in =1 c t7; slope in =1 c t7; amplitude in =1 c t7; output out t7") \
    X(FILTER_SVF, "FilterSVF", 0x06117EDC, \
      "input in t0; frequency in =440 c t7; amplitude in =32767/32768 c t0; resonanceDamping in =0.2 c t0; lowPass out t0; bandPass out t0; highPass out t0; output out t0") \
    X(FILTER_OLD_SVF, "FilterOldSVF", 0x06119B8B, \
      "input in t0; frequency in =440 c t6; amplitude in =32767/32768 c t0; resonanceDamping in =0.2 c t0; lowPass out t0; bandPass out t0; highPass out t0; output out t0") \
    X(SINE_OSCILLATOR, "SineOscillator", 0x01F28B71, \
      "frequency in =440 c t2; amplitude in =32767/32768 c t7; phase var t0; output out t7") \
    X(ENVELOPE_LINEAR, "EnvelopeLinear", 0x057BBDB7, \
      "queue queue =1 t7; rate in =1 c t1; amplitude in =32767/32768 c t7; output out t7") \
    X(WAVE_OSCILLATOR, "WaveOscillator", 0x01BEA1CF, \
      "frequency in =440 c t2; table table; amplitude in =32767/32768 c t7; phase var t0; output out t7") \
    X(WHITE_NOISE, "WhiteNoise", 0x0194A966, \
      "amplitude in =32767/32768 c t7; output out t7") \
    X(MULTIPLY_ADD, "MultiplyAdd", 0x0491EAFD, \
      "operandA in t7; operandB in t7; operandC in t7; output out t7") \
    X(DELAY, "Delay", 0x0141B8DE, \
      "input in t7; output out t7") \
    X(DELAY_INTERP, "DelayInterp", 0x053E880C, \
      "input in t7; delay in t7; output out t7") \
    X(SUBTRACT, "Subtract", 0x02868559, \
      "operandA in t7; operandB in t7; output out t7") \
    X(SAMPLE_WRITE16_F2, "SampleWrite16F2", 0x03A5F241, \
      "input in x2 t0; queue queue =2 t0") \
    X(SAMPLE_READ16_F2, "SampleRead16F2", 0x042426D7, \
      "queue queue =2 t0; amplitude in =32767/32768 c t7; output out x2 t7") \
    X(SAMPLE_READ16_V2, "SampleRead16V2", 0x04A426D7, \
      "queue queue =2 t0; rate in =44100 c t3; amplitude in =32767/32768 c t7; output out x2 t7") \
    X(FOUR_WAY_FADE, "FourWayFade", 0x0544C60F, \
      "input in x4 t7; fade in x2 t0; output out t7") \
    X(CROSS_FADE, "CrossFade", 0x0589D9E3, \
      "input in x2 t7; fade in t0; output out t7") \
    X(TABLE_LOOKUP, "TableLookup", 0x0176D52A, \
      "input in t0; table table; amplitude in =32767/32768 c t7; output out t7") \
    X(MINIMUM, "Minimum", 0x01E11241, \
      "operandA in t7; operandB in t7; output out t7") \
    X(MAXIMUM, "Maximum", 0x01C11255, \
      "operandA in t7; operandB in t7; output out t7") \
    X(SELECT, "Select", 0x0192E58E, \
      "operandA in t7; operandB in t7; select in t0; output out t7") \
    X(SCHMIDT, "Schmidt", 0x05A5EF32, \
      "input in t7; setLevel in t7; resetLevel in t7; trigger out t0; output out =0 s t7") \
    X(LAG_LINEAR, "LagLinear", 0x01F25AEE, \
      "input var t7; rampTime var t5; output out t7") \
    X(LAG_EXP, "LagExp", 0x05829F02, \
      "input in t7; halfLife var =0.1 c t4; current var t7; output out t7") \
    X(MULTIPLY_UNSIGNED, "MultiplyUnsigned", 0x061B0E69, \
      "operandA in t1; operandB in t1; output out t0") \
    X(MULTIPLY, "Multiply", 0x0289DCED, \
      "operandA in t7; operandB in t7; output out t7") \
    X(PAN_CONTROL, "PanControl", 0x05AD5691, \
      "pan in t0; output out x2 t0") \
    X(PAN, "Pan", 0x01B2E131, \
      "input in t7; pan in t0; output out x2 t7") \
    X(MASS_SPRING, "MassSpring", 0x0534C2CF, \
      "input in t7; stiffness in t7; damping in t7; amplitude in =32767/32768 c t7; output out t7") \
    X(COMPARE, "Compare", 0x01B7A332, \
      "operandA in t7; operandB in t7; output out t7") \
    X(LATCH, "Latch", 0x01687906, \
      "input in t7; gate in t0; output out t7") \
    X(ENVELOPE_PARABOLIC, "EnvelopeParabolic", 0x0583AE2B, \
      "input in t0; frequency in =440 c t2; amplitude in =32767/32768 c t7; inputWhileBusy out t0; startPulse out t0; output out t7") \
    X(PEAK_FOLLOWER, "PeakFollower", 0x05F2D79E, \
      "input in t7; halfLife var =0.1 c t4; current var t7; output out t7") \
    X(LINE_IN, "LineIn", 0x01E35914, \
      "output out x2 t0") \
    X(CHANNEL_IN, "ChannelIn", 0x01EA9411, \
      "output out t0") \
    X(FILTER_2O2P, "Filter2o2p", 0x01BE36E2, \
      "input in t7; a0 var =0 c t7; b1 var =0 c t7; b2 var =0 c t7; output out t7") \
    X(FILTER_1O1Z, "Filter1o1z", 0x01BE5E60, \
      "input in t7; a0 in =0.5 c t7; a1 in =0.5 c t7; output out t7") \
    X(FILTER_1O1P1Z, "Filter1o1p1z", 0x023E5660, \
      "input in t7; a0 var =0 c t7; a1 var =0 c t7; b1 var =0 c t7; output out t7") \
    X(FILTER_1O1P, "Filter1o1p", 0x01BE3660, \
      "input in t7; a0 in =0.6 c t7; b1 in =-0.3 c t7; output out t7") \
    X(ADD_UNSIGNED, "AddUnsigned", 0x059D9781, \
      "operandA in t1; operandB in t1; output out t1") \
    X(MULTIPLY_ADD_UNSIGNED, "MultiplyAddUnsigned", 0x05855514, \
      "operandA in t0; operandB in t0; operandC in t1; output out t1") \
    X(DIVIDE, "Divide", 0x01CEADD1, \
      "operandA in t7; operandB in t7; output out t7") \
    X(SAWTOOTH_OSCILLATOR_BL, "SawtoothOscillatorBL", 0x04C399FF, \
      "frequency in =440 c t2; amplitude in =32767/32768 c t7; phase var t0; output out t7") \
    X(SAWTOOTH_OSCILLATOR_DPW, "SawtoothOscillatorDPW", 0x04E59B5B, \
      "frequency in =440 c t2; amplitude in =32767/32768 c t7; phase var t0; output out t7") \
    X(IMPULSE_OSCILLATOR_BL, "ImpulseOscillatorBL", 0x0251FFD1, \
      "frequency in =440 c t2; amplitude in =32767/32768 c t7; phase var t0; output out t7") \
    X(SQUARE_OSCILLATOR_BL, "SquareOscillatorBL", 0x021D4D09, \
      "frequency in =440 c t2; amplitude in =32767/32768 c t7; phase var t0; output out t7") \
    X(PULSE_OSCILLATOR_BL, "PulseOscillatorBL", 0x01F1B2DD, \
      "frequency in =440 c t2; amplitude in =32767/32768 c t7; phase var t0; width in t0; output out t7") \
    X(INTEGRATE, "Integrate", 0x058D830D, \
      "input in =0 c t7; lowerLimit in =-1 c t7; upperLimit in =1 c t7; output out t7")

#ifdef __cplusplus
extern "C" {
#endif

/* Port identifiers: SIVO_PORT_FREQUENCY, SIVO_PORT_OUTPUT, ... */
#define SIVO_PORT_ENUM_ENTRY_(name, text, id) SIVO_PORT_##name = id,
enum { SIVO_PORT_LIST(SIVO_PORT_ENUM_ENTRY_) SIVO_PORT_COUNT_SENTINEL_ = 0 };
#undef SIVO_PORT_ENUM_ENTRY_

/* Unit type identifiers: SIVO_UNIT_SINE_OSCILLATOR, SIVO_UNIT_LINE_OUT, ... */
#define SIVO_UNIT_ENUM_ENTRY_(name, text, id, ports) SIVO_UNIT_##name = id,
enum { SIVO_UNIT_LIST(SIVO_UNIT_ENUM_ENTRY_) SIVO_UNIT_COUNT_SENTINEL_ = 0 };
#undef SIVO_UNIT_ENUM_ENTRY_

/* Number of unit types in SIVO_UNIT_LIST and of port identifiers in SIVO_PORT_LIST. */
enum { SIVO_NUM_UNIT_TYPES = 72, SIVO_NUM_PORT_IDS = 49 };

#ifdef __cplusplus
}
#endif

#endif
