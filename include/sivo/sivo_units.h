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
 * Two more lists describe the types for people, keyed by the same NAME:
 *
 *   SIVO_UNIT_DOCS(X)  X(NAME, "family", "what the type does")  for every type,
 *                      in the order of SIVO_UNIT_LIST. The family is one of:
 *                      oscillators, band-limited oscillators, noise,
 *                      arithmetic and logic, mixing, filters, delays,
 *                      envelopes and players, tables, analysis, input and output.
 *   SIVO_PORT_DOCS(X)  X(NAME, "port", "unit", "range", "what the port does")
 *                      for every port of every type, types in the order of
 *                      SIVO_UNIT_LIST and ports in the order of their port
 *                      string. The unit says what a value measures (Hz,
 *                      seconds, frames, frames/s, channels, gain, ratio,
 *                      level, coefficient, pulse, raw, or a span such as -1..1
 *                      or 0..2); the range is the span worth using, which the
 *                      engine does not enforce beyond what the signal type does.
 *
 * A client may expand the lists with its own X to build name tables; the
 * constants SIVO_UNIT_<NAME> and SIVO_PORT_<NAME> are defined here.
 */
#ifndef SIVO_SIVO_UNITS_H
#define SIVO_SIVO_UNITS_H

/* The table of port identifiers. Each X call passes three things: the suffix for SIVO_PORT_<NAME>,
   the exact name text used in the port strings and in SIVO_PORT_DOCS, and the 32-bit identifier. A
   port string entry is matched to its identifier by comparing that entry's name with the quoted
   text here. One name serves every unit type that has the port. For example, SIVO_PORT_OUTPUT is
   used by most types, while DualInTwoOut uses outputA and outputB instead. Entries are sorted by
   name text, ignoring case (lowerLimit before lowPass, resetLevel before resonanceDamping), so
   their order has no bearing on unit registration. */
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

/* The table of unit types. Each X call takes four arguments: the suffix for SIVO_UNIT_<NAME>, the
   type's name text, its 32-bit identifier, and its port string. A client's X must accept all four,
   even if it ignores some. For example, "amplitude in =32767/32768 c t7" describes an input port
   named amplitude, with default 32767/32768 applied at creation and signal type 7. In Schmidt,
   "output out =0 s t7" is reset to 0 at every start instead. "input in x2 t0" has two parts and no
   default. Adding a type here also means adding rows to both docs lists and raising
   SIVO_NUM_UNIT_TYPES. */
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

/* Human-readable descriptions of the types. Each X call takes three arguments (NAME, family, text)
   and has no effect on the engine. The rows follow the same order as SIVO_UNIT_LIST and use the
   same NAME, so a client can pair the two lists by position or by NAME. For example, row 0 is
   SAWTOOTH_OSCILLATOR in both lists, and row 71 is INTEGRATE. Inserting a type in one list but not
   the other shifts every later pairing done by position. */
#define SIVO_UNIT_DOCS(X) \
    X(SAWTOOTH_OSCILLATOR, "oscillators", \
      "Rising ramp from -1 to +1 once a cycle, bright and buzzy; computed directly, so high notes alias") \
    X(TWO_IN_DUAL_OUT, "mixing", \
      "Joins two separate signals into one two-part output, e.g. a left and a right for LineOut") \
    X(DUAL_IN_TWO_OUT, "mixing", \
      "Splits a two-part signal into two separate outputs") \
    X(PERIOD_DETECTOR, "analysis", \
      "Estimates the period of a pitched input, in frames: the pitch in Hz is the frame rate divided by it") \
    X(LINE_OUT, "input and output", \
      "Adds a stereo pair to two output channels of the device; the first channel is the creation parameter") \
    X(CHANNEL_OUT, "input and output", \
      "Adds a signal to one output channel of the device; the channel is the creation parameter") \
    X(SAMPLE_READ16_F1, "envelopes and players", \
      "Plays the mono samples queued on it at their own speed, one sample frame per output frame") \
    X(SAMPLE_READ16_V1, "envelopes and players", \
      "Plays the mono samples queued on it at a chosen rate, interpolating between frames") \
    X(SAMPLE_WRITE16_F1, "envelopes and players", \
      "Records its input into the mono samples queued on it, one frame per output frame") \
    X(BUS_READ, "input and output", \
      "Reads the sum of every BusWrite connected to it, then empties the bus for the next block") \
    X(BUS_WRITE, "input and output", \
      "Adds its input to the bus of the BusRead its busOutput is connected to") \
    X(ADD, "arithmetic and logic", \
      "Sum of two signals: mixes them, or adds an offset") \
    X(PULSE_OSCILLATOR, "oscillators", \
      "Rectangular wave with a settable duty cycle, hollow to nasal; computed directly, so high notes alias") \
    X(SQUARE_OSCILLATOR, "oscillators", \
      "Square wave, hollow and woody; computed directly, so high notes alias") \
    X(TRIANGLE_OSCILLATOR, "oscillators", \
      "Triangle wave, soft and flute-like, starting at a rising zero crossing; computed directly") \
    X(RED_NOISE, "noise", \
      "Random values joined by straight lines, a new one frequency times a second: a wandering control or a rough tone") \
    X(PINK_NOISE, "noise", \
      "Noise with equal energy in every octave, softer than white: rain, surf") \
    X(IMPULSE_OSCILLATOR, "oscillators", \
      "One-frame click of height amplitude once a cycle, 0 in between; computed directly") \
    X(FILTER_2O2P2Z, "filters", \
      "Two-pole two-zero filter section with coefficients you set, all at half scale; read once a block") \
    X(FILTER_LOW_PASS, "filters", \
      "Low-pass filter (12 dB per octave): lets the lows through, darkens above the cutoff") \
    X(FILTER_HIGH_PASS, "filters", \
      "High-pass filter (12 dB per octave): lets the highs through, thins out below the cutoff") \
    X(FILTER_BAND_PASS, "filters", \
      "Band-pass filter: keeps a band around the centre frequency") \
    X(FILTER_BAND_STOP, "filters", \
      "Band-stop (notch) filter: removes a band around the centre frequency") \
    X(FILTER_PEAKING_EQ, "filters", \
      "Peaking equaliser: boosts or cuts a band around the centre frequency") \
    X(FILTER_LOW_SHELF, "filters", \
      "Low-shelf equaliser: raises or lowers everything below the corner frequency") \
    X(FILTER_HIGH_SHELF, "filters", \
      "High-shelf equaliser: raises or lowers everything above the corner frequency") \
    X(FILTER_SVF, "filters", \
      "Resonant state-variable filter with low-, band- and high-pass outputs at once; cutoff in Hz, read once a block") \
    X(FILTER_OLD_SVF, "filters", \
      "State-variable filter whose frequency is read every frame as a coefficient; a value set in Hz is converted to it") \
    X(SINE_OSCILLATOR, "oscillators", \
      "Pure sine wave, no overtones: a clean tone or a smooth modulator") \
    X(ENVELOPE_LINEAR, "envelopes and players", \
      "Ramps in straight lines through the envelopes queued on it: each point is a duration and a value to reach") \
    X(WAVE_OSCILLATOR, "tables", \
      "Wavetable oscillator: plays a bound table as one cycle of a wave, interpolating between entries") \
    X(WHITE_NOISE, "noise", \
      "Uniform random values, equal energy at every frequency: hiss") \
    X(MULTIPLY_ADD, "arithmetic and logic", \
      "operandA x operandB + operandC: scales and offsets in one unit, e.g. an LFO around a centre") \
    X(DELAY, "delays", \
      "Delays its input by exactly as many frames as its creation parameter (which must be 1 or more)") \
    X(DELAY_INTERP, "delays", \
      "Delays its input by a time in seconds, interpolating; the line holds as many frames as its creation parameter") \
    X(SUBTRACT, "arithmetic and logic", \
      "Difference of two signals") \
    X(SAMPLE_WRITE16_F2, "envelopes and players", \
      "Records its stereo input into the stereo samples queued on it, one frame per output frame") \
    X(SAMPLE_READ16_F2, "envelopes and players", \
      "Plays the stereo samples queued on it at their own speed, one sample frame per output frame") \
    X(SAMPLE_READ16_V2, "envelopes and players", \
      "Plays the stereo samples queued on it at a chosen rate, interpolating between frames") \
    X(FOUR_WAY_FADE, "mixing", \
      "Mixes four inputs placed at the corners of a square by a two-part position") \
    X(CROSS_FADE, "mixing", \
      "Fades linearly between two inputs") \
    X(TABLE_LOOKUP, "tables", \
      "Waveshaper: maps each input value from -1..1 through a bound table, interpolating") \
    X(MINIMUM, "arithmetic and logic", \
      "The smaller of two signals") \
    X(MAXIMUM, "arithmetic and logic", \
      "The larger of two signals") \
    X(SELECT, "arithmetic and logic", \
      "Switch: passes operandB while select is above 0, operandA otherwise") \
    X(SCHMIDT, "arithmetic and logic", \
      "Trigger with hysteresis: turns on when input rises above setLevel, off when it falls to resetLevel") \
    X(LAG_LINEAR, "filters", \
      "Glides in a straight line to each new value set on input, taking rampTime for the whole glide") \
    X(LAG_EXP, "filters", \
      "Follows its input smoothly, closing half the distance every halfLife: portamento, smoothing of controls") \
    X(MULTIPLY_UNSIGNED, "arithmetic and logic", \
      "Product of two unsigned signals, kept within 0..2") \
    X(MULTIPLY, "arithmetic and logic", \
      "Product of two signals: a gain controlled by a signal, or ring modulation") \
    X(PAN_CONTROL, "mixing", \
      "Turns a pan position into a pair of gains (left, right) to multiply signals by") \
    X(PAN, "mixing", \
      "Places a mono signal between left and right, linearly") \
    X(MASS_SPRING, "oscillators", \
      "A mass on a spring pushed by its input: rings when struck, like a plucked or struck body") \
    X(COMPARE, "arithmetic and logic", \
      "1 while operandA is greater than operandB, else 0") \
    X(LATCH, "arithmetic and logic", \
      "Track and hold: follows its input while gate is above 0 and holds the last value otherwise") \
    X(ENVELOPE_PARABOLIC, "envelopes and players", \
      "On a trigger draws one smooth arch up to amplitude and back to 0, lasting half a period of frequency") \
    X(PEAK_FOLLOWER, "analysis", \
      "Follows the loudness of its input: jumps up to each peak and falls back with halfLife") \
    X(LINE_IN, "input and output", \
      "Reads two channels of the input device as a stereo pair; the first channel is the creation parameter") \
    X(CHANNEL_IN, "input and output", \
      "Reads one channel of the input device; the channel is the creation parameter") \
    X(FILTER_2O2P, "filters", \
      "Two-pole resonator section with coefficients you set: y = a0 x - b1 y1 - b2 y2; read once a block") \
    X(FILTER_1O1Z, "filters", \
      "One-zero section y = a0 x + a1 x1; the defaults average two frames, a gentle low-pass") \
    X(FILTER_1O1P1Z, "filters", \
      "One-pole one-zero section y = a0 x + a1 x1 - b1 y1 with coefficients you set; read once a block") \
    X(FILTER_1O1P, "filters", \
      "One-pole section y = a0 x - b1 y1; the defaults smooth gently") \
    X(ADD_UNSIGNED, "arithmetic and logic", \
      "Sum of two unsigned signals, kept within 0..2") \
    X(MULTIPLY_ADD_UNSIGNED, "arithmetic and logic", \
      "operandA x operandB + operandC, kept within 0..2") \
    X(DIVIDE, "arithmetic and logic", \
      "Quotient of two signals; a divisor of exactly 0 counts as 0.0000001") \
    X(SAWTOOTH_OSCILLATOR_BL, "band-limited oscillators", \
      "Sawtooth whose overtones stay below half the frame rate: bright without aliasing") \
    X(SAWTOOTH_OSCILLATOR_DPW, "band-limited oscillators", \
      "Sawtooth with reduced aliasing, made by differentiating a parabola; one frame late") \
    X(IMPULSE_OSCILLATOR_BL, "band-limited oscillators", \
      "Band-limited click once a cycle: a bright buzz with every overtone at equal strength") \
    X(SQUARE_OSCILLATOR_BL, "band-limited oscillators", \
      "Square wave whose overtones stay below half the frame rate") \
    X(PULSE_OSCILLATOR_BL, "band-limited oscillators", \
      "Rectangular wave with a settable duty cycle, without aliasing") \
    X(INTEGRATE, "arithmetic and logic", \
      "Running sum of its input, kept between lowerLimit and upperLimit")

/* Per-port descriptions. Each X call takes five arguments (type NAME, port text, unit, range,
   description). A port text such as "output" recurs across many types, so a row is identified by
   the pair of type NAME and port text, not by the port alone. For each type, the rows match the
   entries of its port string in number and order. For example, SAWTOOTH_OSCILLATOR has four
   entries and four rows, and FILTER_SVF has eight of each. The unit column is sometimes a span
   such as -1..1 rather than a measure. The defaults described in the text, such as -0.5 for
   TriangleOscillator's phase, repeat the =v values of the port strings. */
#define SIVO_PORT_DOCS(X) \
    X(SAWTOOTH_OSCILLATOR, "frequency", "Hz", "0 to half the frame rate", \
      "cycles per second; negative runs the wave backwards") \
    X(SAWTOOTH_OSCILLATOR, "amplitude", "gain", "0..1", \
      "scales the output; 1 is full scale, 0 silent") \
    X(SAWTOOTH_OSCILLATOR, "phase", "-1..1", "-1..1", \
      "position in the cycle, moved by the unit; set it to start the wave at a point") \
    X(SAWTOOTH_OSCILLATOR, "output", "level", "-amplitude..+amplitude", \
      "the ramp") \
    X(TWO_IN_DUAL_OUT, "operandA", "raw", "any", \
      "becomes part 0 of output (left)") \
    X(TWO_IN_DUAL_OUT, "operandB", "raw", "any", \
      "becomes part 1 of output (right)") \
    X(TWO_IN_DUAL_OUT, "output", "raw", "any", \
      "the pair: part 0 is operandA, part 1 is operandB") \
    X(DUAL_IN_TWO_OUT, "input", "level", "any", \
      "the pair to split") \
    X(DUAL_IN_TWO_OUT, "outputA", "level", "any", \
      "part 0 of input (left)") \
    X(DUAL_IN_TWO_OUT, "outputB", "level", "any", \
      "part 1 of input (right)") \
    X(PERIOD_DETECTOR, "input", "level", "-1..1, crossing +-0.01", \
      "the pitched signal to follow") \
    X(PERIOD_DETECTOR, "period", "frames", "frame rate / 2400 .. frame rate / 20 (20 to 2400 Hz)", \
      "the latest period accepted; 100 until the first") \
    X(PERIOD_DETECTOR, "weightedPeriod", "frames", "0..period", \
      "period times a confidence that fades to 0 while no new estimate comes") \
    X(LINE_OUT, "input", "level", "-1..1 (set values are clipped; sums are not)", \
      "part 0 goes to the first channel (left), part 1 to the next (right)") \
    X(CHANNEL_OUT, "input", "level", "-1..1 (set values are clipped; sums are not)", \
      "the signal to play") \
    X(SAMPLE_READ16_F1, "queue", "channels", "1 channel", \
      "queue one-channel samples here; a stereo sample needs SampleRead16F2") \
    X(SAMPLE_READ16_F1, "amplitude", "gain", "0..1", \
      "scales the output; 1 is full scale, 0 silent") \
    X(SAMPLE_READ16_F1, "output", "level", "-amplitude..+amplitude", \
      "the sample's values times amplitude; 0 once the data has run out") \
    X(SAMPLE_READ16_V1, "queue", "channels", "1 channel", \
      "queue one-channel samples here; a stereo sample needs SampleRead16V2") \
    X(SAMPLE_READ16_V1, "rate", "frames/s", "0 to twice the frame rate", \
      "sample frames played per second: the sample's own rate plays it at its pitch, twice that an octave up") \
    X(SAMPLE_READ16_V1, "amplitude", "gain", "0..1", \
      "scales the output; 1 is full scale, 0 silent") \
    X(SAMPLE_READ16_V1, "output", "level", "-amplitude..+amplitude", \
      "the interpolated values times amplitude; holds the last value once the data has run out") \
    X(SAMPLE_WRITE16_F1, "input", "level", "-1..1 (clipped to 16 bits)", \
      "the signal to record") \
    X(SAMPLE_WRITE16_F1, "queue", "channels", "1 channel", \
      "queue the one-channel samples to record into; a stereo sample needs SampleWrite16F2") \
    X(BUS_READ, "busInput", "bus", "-", \
      "where BusWrite units add their input: connect their busOutput here") \
    X(BUS_READ, "amplitude", "gain", "0..1", \
      "scales the output; 1 is full scale, 0 silent") \
    X(BUS_READ, "output", "level", "any", \
      "the bus sum times amplitude") \
    X(BUS_WRITE, "input", "level", "any", \
      "the signal to add to the bus") \
    X(BUS_WRITE, "busOutput", "bus", "-", \
      "connect it to the busInput of one BusRead") \
    X(ADD, "operandA", "raw", "any", \
      "first term") \
    X(ADD, "operandB", "raw", "any", \
      "second term") \
    X(ADD, "output", "raw", "any", \
      "operandA + operandB") \
    X(PULSE_OSCILLATOR, "frequency", "Hz", "0 to half the frame rate", \
      "cycles per second; negative runs the wave backwards") \
    X(PULSE_OSCILLATOR, "amplitude", "gain", "0..1", \
      "scales the output; 1 is full scale, 0 silent") \
    X(PULSE_OSCILLATOR, "phase", "-1..1", "-1..1", \
      "position in the cycle, moved by the unit; set it to start the wave at a point") \
    X(PULSE_OSCILLATOR, "width", "-1..1", "-0.9..0.9 (0 is a square wave)", \
      "phase at which the wave goes high: the high part lasts (1 - width) / 2 of a cycle") \
    X(PULSE_OSCILLATOR, "output", "level", "-amplitude or +amplitude", \
      "+amplitude while the phase is at or past width, -amplitude before") \
    X(SQUARE_OSCILLATOR, "frequency", "Hz", "0 to half the frame rate", \
      "cycles per second; negative runs the wave backwards") \
    X(SQUARE_OSCILLATOR, "amplitude", "gain", "0..1", \
      "scales the output; 1 is full scale, 0 silent") \
    X(SQUARE_OSCILLATOR, "phase", "-1..1", "-1..1", \
      "position in the cycle, moved by the unit; set it to start the wave at a point") \
    X(SQUARE_OSCILLATOR, "output", "level", "-amplitude or +amplitude", \
      "+amplitude for the second half of each cycle, -amplitude for the first") \
    X(TRIANGLE_OSCILLATOR, "frequency", "Hz", "0 to half the frame rate", \
      "cycles per second; negative runs the wave backwards") \
    X(TRIANGLE_OSCILLATOR, "amplitude", "gain", "0..1", \
      "scales the output; 1 is full scale, 0 silent") \
    X(TRIANGLE_OSCILLATOR, "phase", "-1..1", "-1..1", \
      "position in the cycle, moved by the unit; -0.5 at creation, where the output is 0") \
    X(TRIANGLE_OSCILLATOR, "output", "level", "-amplitude..+amplitude", \
      "the triangle") \
    X(RED_NOISE, "frequency", "Hz", "0 to the frame rate", \
      "new random values per second") \
    X(RED_NOISE, "amplitude", "gain", "0..1", \
      "scales the output; 1 is full scale, 0 silent") \
    X(RED_NOISE, "phase", "0..1", "0..1", \
      "position between the previous and the next random value; a new value comes each time it passes 1") \
    X(RED_NOISE, "output", "level", "-amplitude..+amplitude", \
      "the line between the random values, times amplitude") \
    X(PINK_NOISE, "amplitude", "gain", "0..1", \
      "scales the output; 1 is full scale, 0 silent") \
    X(PINK_NOISE, "output", "level", "-amplitude..+amplitude", \
      "the noise times amplitude") \
    X(IMPULSE_OSCILLATOR, "frequency", "Hz", "0 to half the frame rate", \
      "clicks per second; negative counts down, clicking too") \
    X(IMPULSE_OSCILLATOR, "amplitude", "gain", "0..1", \
      "scales the output; 1 is full scale, 0 silent") \
    X(IMPULSE_OSCILLATOR, "phase", "-1..1", "-1..1", \
      "position in the cycle, moved by the unit; set it to start the wave at a point") \
    X(IMPULSE_OSCILLATOR, "output", "level", "0..amplitude", \
      "amplitude on the frame the cycle wraps, else 0") \
    X(FILTER_2O2P2Z, "input", "level", "-1..1", \
      "the signal to filter") \
    X(FILTER_2O2P2Z, "a0", "coefficient", "-1..1 (doubled inside)", \
      "weight of the current input, half of its effect (the section doubles its sum)") \
    X(FILTER_2O2P2Z, "a1", "coefficient", "-1..1 (doubled inside)", \
      "weight of the previous input, half of its effect") \
    X(FILTER_2O2P2Z, "a2", "coefficient", "-1..1 (doubled inside)", \
      "weight of the input two frames back, half of its effect") \
    X(FILTER_2O2P2Z, "b1", "coefficient", "-1..1 (doubled inside)", \
      "feedback weight of the previous output, half of its effect") \
    X(FILTER_2O2P2Z, "b2", "coefficient", "-1..1 (doubled inside)", \
      "feedback weight of the output two frames back, half of its effect") \
    X(FILTER_2O2P2Z, "output", "level", "any", \
      "twice (a0 x + a1 x1 + a2 x2 - b1 y1 - b2 y2); 0 until coefficients are set") \
    X(FILTER_LOW_PASS, "input", "level", "-1..1", \
      "the signal to filter") \
    X(FILTER_LOW_PASS, "frequency", "Hz", "20 to 0.499 x the frame rate", \
      "cutoff frequency") \
    X(FILTER_LOW_PASS, "Q", "ratio", "0.5..20 (0.707 is the flattest)", \
      "resonance at the cutoff: higher rings more") \
    X(FILTER_LOW_PASS, "amplitude", "gain", "0..1", \
      "scales the filtered signal; 1 leaves it as it is") \
    X(FILTER_LOW_PASS, "output", "level", "about -1..1", \
      "the filtered signal times amplitude") \
    X(FILTER_HIGH_PASS, "input", "level", "-1..1", \
      "the signal to filter") \
    X(FILTER_HIGH_PASS, "frequency", "Hz", "20 to 0.499 x the frame rate", \
      "cutoff frequency") \
    X(FILTER_HIGH_PASS, "Q", "ratio", "0.5..20 (0.707 is the flattest)", \
      "resonance at the cutoff: higher rings more") \
    X(FILTER_HIGH_PASS, "amplitude", "gain", "0..1", \
      "scales the filtered signal; 1 leaves it as it is") \
    X(FILTER_HIGH_PASS, "output", "level", "about -1..1", \
      "the filtered signal times amplitude") \
    X(FILTER_BAND_PASS, "input", "level", "-1..1", \
      "the signal to filter") \
    X(FILTER_BAND_PASS, "frequency", "Hz", "20 to 0.499 x the frame rate", \
      "centre of the band") \
    X(FILTER_BAND_PASS, "Q", "ratio", "0.5..20 (0.707 is the flattest)", \
      "narrowness of the band: higher is narrower") \
    X(FILTER_BAND_PASS, "amplitude", "gain", "0..1", \
      "scales the filtered signal; 1 leaves it as it is") \
    X(FILTER_BAND_PASS, "output", "level", "about -1..1", \
      "the filtered signal times amplitude") \
    X(FILTER_BAND_STOP, "input", "level", "-1..1", \
      "the signal to filter") \
    X(FILTER_BAND_STOP, "frequency", "Hz", "20 to 0.499 x the frame rate", \
      "centre of the notch") \
    X(FILTER_BAND_STOP, "Q", "ratio", "0.5..20 (0.707 is the flattest)", \
      "narrowness of the notch: higher is narrower") \
    X(FILTER_BAND_STOP, "amplitude", "gain", "0..1", \
      "scales the filtered signal; 1 leaves it as it is") \
    X(FILTER_BAND_STOP, "output", "level", "about -1..1", \
      "the filtered signal times amplitude") \
    X(FILTER_PEAKING_EQ, "input", "level", "-1..1", \
      "the signal to filter") \
    X(FILTER_PEAKING_EQ, "frequency", "Hz", "20 to 0.499 x the frame rate", \
      "centre of the band") \
    X(FILTER_PEAKING_EQ, "Q", "ratio", "0.5..20 (0.707 is the flattest)", \
      "narrowness of the band: higher is narrower") \
    X(FILTER_PEAKING_EQ, "gain", "ratio", "0.1..10 (2 is about +6 dB, 0.5 about -6 dB)", \
      "linear gain at the centre; 1 leaves the signal flat") \
    X(FILTER_PEAKING_EQ, "amplitude", "gain", "0..1", \
      "scales the filtered signal; 1 leaves it as it is") \
    X(FILTER_PEAKING_EQ, "output", "level", "about -1..1", \
      "the filtered signal times amplitude") \
    X(FILTER_LOW_SHELF, "input", "level", "-1..1", \
      "the signal to filter") \
    X(FILTER_LOW_SHELF, "frequency", "Hz", "20 to 0.499 x the frame rate", \
      "corner frequency of the shelf") \
    X(FILTER_LOW_SHELF, "gain", "ratio", "0.1..10 (2 is about +6 dB, 0.5 about -6 dB)", \
      "linear gain of the shelf; 1 leaves the signal flat") \
    X(FILTER_LOW_SHELF, "slope", "ratio", "0.1..1 (1 is the steepest without overshoot)", \
      "steepness of the shelf's edge") \
    X(FILTER_LOW_SHELF, "amplitude", "gain", "0..1", \
      "scales the filtered signal; 1 leaves it as it is") \
    X(FILTER_LOW_SHELF, "output", "level", "about -1..1", \
      "the filtered signal times amplitude") \
    X(FILTER_HIGH_SHELF, "input", "level", "-1..1", \
      "the signal to filter") \
    X(FILTER_HIGH_SHELF, "frequency", "Hz", "20 to 0.499 x the frame rate", \
      "corner frequency of the shelf") \
    X(FILTER_HIGH_SHELF, "gain", "ratio", "0.1..10 (2 is about +6 dB, 0.5 about -6 dB)", \
      "linear gain of the shelf; 1 leaves the signal flat") \
    X(FILTER_HIGH_SHELF, "slope", "ratio", "0.1..1 (1 is the steepest without overshoot)", \
      "steepness of the shelf's edge") \
    X(FILTER_HIGH_SHELF, "amplitude", "gain", "0..1", \
      "scales the filtered signal; 1 leaves it as it is") \
    X(FILTER_HIGH_SHELF, "output", "level", "about -1..1", \
      "the filtered signal times amplitude") \
    X(FILTER_SVF, "input", "level", "-1..1 (set values are clipped)", \
      "the signal to filter") \
    X(FILTER_SVF, "frequency", "Hz", "20 to the frame rate / 6", \
      "cutoff frequency") \
    X(FILTER_SVF, "amplitude", "gain", "0..1", \
      "scales output, which is lowPass times amplitude") \
    X(FILTER_SVF, "resonanceDamping", "ratio", "0.05..2 (Q is about 1 / damping: 0.2 gives about 5)", \
      "less damping rings more at the cutoff") \
    X(FILTER_SVF, "lowPass", "level", "-1..1 (kept within it)", \
      "low-pass output") \
    X(FILTER_SVF, "bandPass", "level", "unclipped; grows with resonance", \
      "band-pass output") \
    X(FILTER_SVF, "highPass", "level", "unclipped; grows with resonance", \
      "high-pass output") \
    X(FILTER_SVF, "output", "level", "-amplitude..+amplitude", \
      "lowPass times amplitude") \
    X(FILTER_OLD_SVF, "input", "level", "-1..1 (set values are clipped)", \
      "the signal to filter") \
    X(FILTER_OLD_SVF, "frequency", "Hz", "20 to the frame rate / 6", \
      "cutoff: a set value in Hz is converted; a connected signal must carry 2 sin(pi f / frame rate) itself") \
    X(FILTER_OLD_SVF, "amplitude", "gain", "0..1", \
      "scales output, which is lowPass times amplitude") \
    X(FILTER_OLD_SVF, "resonanceDamping", "ratio", "0.05..2 (Q is about 1 / damping: 0.2 gives about 5)", \
      "less damping rings more at the cutoff") \
    X(FILTER_OLD_SVF, "lowPass", "level", "-1..1 (kept within it)", \
      "low-pass output") \
    X(FILTER_OLD_SVF, "bandPass", "level", "unclipped; grows with resonance", \
      "band-pass output") \
    X(FILTER_OLD_SVF, "highPass", "level", "unclipped; grows with resonance", \
      "high-pass output") \
    X(FILTER_OLD_SVF, "output", "level", "-amplitude..+amplitude", \
      "lowPass times amplitude") \
    X(SINE_OSCILLATOR, "frequency", "Hz", "0 to half the frame rate", \
      "cycles per second; negative runs the wave backwards") \
    X(SINE_OSCILLATOR, "amplitude", "gain", "0..1", \
      "scales the output; 1 is full scale, 0 silent") \
    X(SINE_OSCILLATOR, "phase", "-1..1", "-1..1", \
      "position in the cycle, moved by the unit; set it to start the wave at a point") \
    X(SINE_OSCILLATOR, "output", "level", "-amplitude..+amplitude", \
      "the sine") \
    X(ENVELOPE_LINEAR, "queue", "channels", "1 channel", \
      "queue envelopes (or one-channel samples) here") \
    X(ENVELOPE_LINEAR, "rate", "ratio", "0..2 (set values are clipped)", \
      "speed of the ramps: 1 as written, 2 twice as fast, 0 frozen") \
    X(ENVELOPE_LINEAR, "amplitude", "gain", "0..1", \
      "scales the output; 1 is full scale, 0 silent") \
    X(ENVELOPE_LINEAR, "output", "level", "any", \
      "the level times amplitude; holds where it is once the data has run out") \
    X(WAVE_OSCILLATOR, "frequency", "Hz", "0 to half the frame rate", \
      "cycles per second; negative runs the wave backwards") \
    X(WAVE_OSCILLATOR, "table", "table", "-", \
      "bind a table with table = \"NAME\" in the unit; the whole table is one cycle; without one the output does not change") \
    X(WAVE_OSCILLATOR, "amplitude", "gain", "0..1", \
      "scales the output; 1 is full scale, 0 silent") \
    X(WAVE_OSCILLATOR, "phase", "-1..1", "-1..1", \
      "position in the cycle, moved by the unit; set it to start the wave at a point") \
    X(WAVE_OSCILLATOR, "output", "level", "table values times amplitude", \
      "the table read at the phase, times amplitude") \
    X(WHITE_NOISE, "amplitude", "gain", "0..1", \
      "scales the output; 1 is full scale, 0 silent") \
    X(WHITE_NOISE, "output", "level", "-amplitude..+amplitude", \
      "the noise times amplitude") \
    X(MULTIPLY_ADD, "operandA", "raw", "any", \
      "first factor") \
    X(MULTIPLY_ADD, "operandB", "raw", "any", \
      "second factor") \
    X(MULTIPLY_ADD, "operandC", "raw", "any", \
      "the offset added") \
    X(MULTIPLY_ADD, "output", "raw", "any", \
      "operandA x operandB + operandC") \
    X(DELAY, "input", "level", "any", \
      "the signal to delay") \
    X(DELAY, "output", "level", "any", \
      "the input of N frames earlier, N the creation parameter") \
    X(DELAY_INTERP, "input", "level", "any", \
      "the signal to delay") \
    X(DELAY_INTERP, "delay", "seconds", "1 frame to the line's length less 1 frame", \
      "delay time; shorter values give 1 frame, longer the longest") \
    X(DELAY_INTERP, "output", "level", "any", \
      "the delayed signal") \
    X(SUBTRACT, "operandA", "raw", "any", \
      "what is subtracted from") \
    X(SUBTRACT, "operandB", "raw", "any", \
      "what is subtracted") \
    X(SUBTRACT, "output", "raw", "any", \
      "operandA - operandB") \
    X(SAMPLE_WRITE16_F2, "input", "level", "-1..1 (clipped to 16 bits)", \
      "part 0 is recorded as the left channel, part 1 as the right") \
    X(SAMPLE_WRITE16_F2, "queue", "channels", "2 channels", \
      "queue the two-channel samples to record into; a mono sample needs SampleWrite16F1") \
    X(SAMPLE_READ16_F2, "queue", "channels", "2 channels", \
      "queue two-channel samples here; a mono sample needs SampleRead16F1") \
    X(SAMPLE_READ16_F2, "amplitude", "gain", "0..1", \
      "scales the output; 1 is full scale, 0 silent") \
    X(SAMPLE_READ16_F2, "output", "level", "-amplitude..+amplitude", \
      "part 0 the left channel, part 1 the right, times amplitude; 0 once the data has run out") \
    X(SAMPLE_READ16_V2, "queue", "channels", "2 channels", \
      "queue two-channel samples here; a mono sample needs SampleRead16V1") \
    X(SAMPLE_READ16_V2, "rate", "frames/s", "0 to twice the frame rate", \
      "sample frames played per second: the sample's own rate plays it at its pitch, twice that an octave up") \
    X(SAMPLE_READ16_V2, "amplitude", "gain", "0..1", \
      "scales the output; 1 is full scale, 0 silent") \
    X(SAMPLE_READ16_V2, "output", "level", "-amplitude..+amplitude", \
      "part 0 the left channel, part 1 the right, times amplitude; holds the last values once the data has run out") \
    X(FOUR_WAY_FADE, "input", "level", "any", \
      "the corners: part 0 top left, 1 top right, 2 bottom right, 3 bottom left") \
    X(FOUR_WAY_FADE, "fade", "-1..1", "-1..1", \
      "part 0 left (-1) to right (+1), part 1 bottom (-1) to top (+1); 0, 0 is the mean of all four") \
    X(FOUR_WAY_FADE, "output", "level", "any", \
      "the mix") \
    X(CROSS_FADE, "input", "level", "any", \
      "the two signals: part 0 and part 1") \
    X(CROSS_FADE, "fade", "-1..1", "-1..1", \
      "-1 is all part 0, +1 all part 1, 0 half of each") \
    X(CROSS_FADE, "output", "level", "any", \
      "the mix") \
    X(TABLE_LOOKUP, "input", "-1..1", "-1..1 (beyond is held at the ends)", \
      "position in the table: -1 the first entry, +1 the last") \
    X(TABLE_LOOKUP, "table", "table", "-", \
      "bind a table with table = \"NAME\" in the unit; without one the output does not change") \
    X(TABLE_LOOKUP, "amplitude", "gain", "0..1", \
      "scales the output; 1 is full scale, 0 silent") \
    X(TABLE_LOOKUP, "output", "level", "table values times amplitude", \
      "the table value times amplitude") \
    X(MINIMUM, "operandA", "raw", "any", \
      "first signal") \
    X(MINIMUM, "operandB", "raw", "any", \
      "second signal") \
    X(MINIMUM, "output", "raw", "any", \
      "the smaller of the two") \
    X(MAXIMUM, "operandA", "raw", "any", \
      "first signal") \
    X(MAXIMUM, "operandB", "raw", "any", \
      "second signal") \
    X(MAXIMUM, "output", "raw", "any", \
      "the larger of the two") \
    X(SELECT, "operandA", "raw", "any", \
      "passed while select is 0 or below") \
    X(SELECT, "operandB", "raw", "any", \
      "passed while select is above 0") \
    X(SELECT, "select", "-1..1", "-1..1", \
      "the switch") \
    X(SELECT, "output", "raw", "any", \
      "operandA or operandB") \
    X(SCHMIDT, "input", "level", "any", \
      "the signal watched") \
    X(SCHMIDT, "setLevel", "level", "any, above resetLevel", \
      "turns on when the input goes above it") \
    X(SCHMIDT, "resetLevel", "level", "any, below setLevel", \
      "turns off when the input is at or below it") \
    X(SCHMIDT, "trigger", "pulse", "0 or 1", \
      "1 on the frame it turns on, else 0") \
    X(SCHMIDT, "output", "pulse", "0 or 1", \
      "1 while on, 0 while off; off at every start") \
    X(LAG_LINEAR, "input", "level", "any", \
      "the value to glide to; a variable: set it, it cannot be connected") \
    X(LAG_LINEAR, "rampTime", "seconds", "0..10", \
      "time of a whole glide; 0 jumps on the next frame; never set, the output does not move") \
    X(LAG_LINEAR, "output", "level", "any", \
      "the gliding value") \
    X(LAG_EXP, "input", "level", "any", \
      "the signal to follow") \
    X(LAG_EXP, "halfLife", "seconds", "0.001..10", \
      "time to close half the distance to the input") \
    X(LAG_EXP, "current", "level", "any", \
      "the present value; set it to jump there") \
    X(LAG_EXP, "output", "level", "any", \
      "the smoothed signal") \
    X(MULTIPLY_UNSIGNED, "operandA", "0..2", "0..2 (set values are clipped)", \
      "first factor") \
    X(MULTIPLY_UNSIGNED, "operandB", "0..2", "0..2 (set values are clipped)", \
      "second factor") \
    X(MULTIPLY_UNSIGNED, "output", "0..2", "0..2", \
      "operandA x operandB, kept within 0..2") \
    X(MULTIPLY, "operandA", "raw", "any", \
      "first factor") \
    X(MULTIPLY, "operandB", "raw", "any", \
      "second factor") \
    X(MULTIPLY, "output", "raw", "any", \
      "operandA x operandB") \
    X(PAN_CONTROL, "pan", "-1..1", "-1..1", \
      "-1 left, 0 centre, +1 right") \
    X(PAN_CONTROL, "output", "gain", "0..1", \
      "part 0 the left gain, part 1 the right; they sum to 1") \
    X(PAN, "input", "level", "any", \
      "the signal to place") \
    X(PAN, "pan", "-1..1", "-1..1", \
      "-1 left, 0 centre (half to each), +1 right") \
    X(PAN, "output", "level", "any", \
      "part 0 left, part 1 right") \
    X(MASS_SPRING, "input", "level", "any", \
      "force pushing the mass; a one-frame push plucks it") \
    X(MASS_SPRING, "stiffness", "coefficient", "0.0001..0.5", \
      "spring constant: it rings at about sqrt(stiffness) radians per frame") \
    X(MASS_SPRING, "damping", "coefficient", "0..1", \
      "loss per frame: 0 rings for ever, 1 stops at once") \
    X(MASS_SPRING, "amplitude", "gain", "-", \
      "not used: the output is not scaled") \
    X(MASS_SPRING, "output", "level", "any", \
      "position of the mass") \
    X(COMPARE, "operandA", "raw", "any", \
      "the signal compared") \
    X(COMPARE, "operandB", "raw", "any", \
      "what it is compared with") \
    X(COMPARE, "output", "raw", "any", \
      "1 or 0") \
    X(LATCH, "input", "level", "any", \
      "the signal to follow") \
    X(LATCH, "gate", "-1..1", "-1..1", \
      "above 0 follows, 0 or below holds") \
    X(LATCH, "output", "level", "any", \
      "the held value") \
    X(ENVELOPE_PARABOLIC, "input", "-1..1", "-1..1", \
      "trigger: a value above 0 starts an arch while none runs") \
    X(ENVELOPE_PARABOLIC, "frequency", "Hz", "1 to half the frame rate", \
      "sets the length: the arch lasts 1 / (2 x frequency) seconds") \
    X(ENVELOPE_PARABOLIC, "amplitude", "gain", "0..1", \
      "height of the arch") \
    X(ENVELOPE_PARABOLIC, "inputWhileBusy", "level", "-1..1", \
      "a copy of input while an arch runs, else 0: triggers that came too soon") \
    X(ENVELOPE_PARABOLIC, "startPulse", "pulse", "0 or 1", \
      "1 on the frame an arch starts, else 0") \
    X(ENVELOPE_PARABOLIC, "output", "level", "0..amplitude", \
      "the arch") \
    X(PEAK_FOLLOWER, "input", "level", "any", \
      "the signal whose magnitude is followed") \
    X(PEAK_FOLLOWER, "halfLife", "seconds", "0.001..10", \
      "time for the level to fall by half") \
    X(PEAK_FOLLOWER, "current", "level", "any", \
      "the present level; set it to jump there") \
    X(PEAK_FOLLOWER, "output", "level", "any", \
      "the followed level, 0 or more") \
    X(LINE_IN, "output", "level", "-1..1", \
      "part 0 the first channel (left), part 1 the next (right)") \
    X(CHANNEL_IN, "output", "level", "-1..1", \
      "the channel's signal") \
    X(FILTER_2O2P, "input", "level", "-1..1", \
      "the signal to filter") \
    X(FILTER_2O2P, "a0", "coefficient", "any", \
      "gain of the input") \
    X(FILTER_2O2P, "b1", "coefficient", "-2..2, stable when |b1| < 1 + b2", \
      "feedback of the previous output") \
    X(FILTER_2O2P, "b2", "coefficient", "-1..1, stable inside", \
      "feedback of the output two frames back") \
    X(FILTER_2O2P, "output", "level", "any", \
      "the filtered signal; 0 until a0 is set") \
    X(FILTER_1O1Z, "input", "level", "-1..1", \
      "the signal to filter") \
    X(FILTER_1O1Z, "a0", "coefficient", "-1..1", \
      "weight of the current input") \
    X(FILTER_1O1Z, "a1", "coefficient", "-1..1", \
      "weight of the previous input") \
    X(FILTER_1O1Z, "output", "level", "any", \
      "the filtered signal") \
    X(FILTER_1O1P1Z, "input", "level", "-1..1", \
      "the signal to filter") \
    X(FILTER_1O1P1Z, "a0", "coefficient", "-1..1", \
      "weight of the current input") \
    X(FILTER_1O1P1Z, "a1", "coefficient", "-1..1", \
      "weight of the previous input") \
    X(FILTER_1O1P1Z, "b1", "coefficient", "-1..1 (stable inside)", \
      "feedback of the previous output") \
    X(FILTER_1O1P1Z, "output", "level", "any", \
      "the filtered signal; 0 until coefficients are set") \
    X(FILTER_1O1P, "input", "level", "-1..1", \
      "the signal to filter") \
    X(FILTER_1O1P, "a0", "coefficient", "-1..1", \
      "gain of the current input") \
    X(FILTER_1O1P, "b1", "coefficient", "-1..1 (stable inside)", \
      "feedback of the previous output (negative smooths)") \
    X(FILTER_1O1P, "output", "level", "any", \
      "the filtered signal") \
    X(ADD_UNSIGNED, "operandA", "0..2", "0..2 (set values are clipped)", \
      "first term") \
    X(ADD_UNSIGNED, "operandB", "0..2", "0..2 (set values are clipped)", \
      "second term") \
    X(ADD_UNSIGNED, "output", "0..2", "0..2", \
      "operandA + operandB, kept within 0..2") \
    X(MULTIPLY_ADD_UNSIGNED, "operandA", "-1..1", "-1..1 (set values are clipped)", \
      "first factor") \
    X(MULTIPLY_ADD_UNSIGNED, "operandB", "-1..1", "-1..1 (set values are clipped)", \
      "second factor") \
    X(MULTIPLY_ADD_UNSIGNED, "operandC", "0..2", "0..2 (set values are clipped)", \
      "the offset added") \
    X(MULTIPLY_ADD_UNSIGNED, "output", "0..2", "0..2", \
      "operandA x operandB + operandC, kept within 0..2") \
    X(DIVIDE, "operandA", "raw", "any", \
      "the dividend") \
    X(DIVIDE, "operandB", "raw", "any", \
      "the divisor") \
    X(DIVIDE, "output", "raw", "any", \
      "operandA / operandB") \
    X(SAWTOOTH_OSCILLATOR_BL, "frequency", "Hz", "0 to half the frame rate", \
      "cycles per second; negative runs the wave backwards") \
    X(SAWTOOTH_OSCILLATOR_BL, "amplitude", "gain", "0..1", \
      "scales the output; 1 is full scale, 0 silent") \
    X(SAWTOOTH_OSCILLATOR_BL, "phase", "-1..1", "-1..1", \
      "position in the cycle, moved by the unit; set it to start the wave at a point") \
    X(SAWTOOTH_OSCILLATOR_BL, "output", "level", "-amplitude..+amplitude", \
      "the band-limited ramp") \
    X(SAWTOOTH_OSCILLATOR_DPW, "frequency", "Hz", "0 to half the frame rate", \
      "cycles per second; negative runs the wave backwards") \
    X(SAWTOOTH_OSCILLATOR_DPW, "amplitude", "gain", "0..1", \
      "scales the output; 1 is full scale, 0 silent") \
    X(SAWTOOTH_OSCILLATOR_DPW, "phase", "-1..1", "-1..1", \
      "position in the cycle, moved by the unit; set it to start the wave at a point") \
    X(SAWTOOTH_OSCILLATOR_DPW, "output", "level", "-amplitude..+amplitude", \
      "the ramp, about -amplitude..+amplitude; a click at the start") \
    X(IMPULSE_OSCILLATOR_BL, "frequency", "Hz", "0 to half the frame rate", \
      "clicks per second") \
    X(IMPULSE_OSCILLATOR_BL, "amplitude", "gain", "0..1", \
      "scales the output; 1 is full scale, 0 silent") \
    X(IMPULSE_OSCILLATOR_BL, "phase", "-1..1", "-1..1", \
      "position in the cycle, moved by the unit; set it to start the wave at a point") \
    X(IMPULSE_OSCILLATOR_BL, "output", "level", "about -amplitude..+amplitude", \
      "about amplitude once a cycle, slightly below 0 in between") \
    X(SQUARE_OSCILLATOR_BL, "frequency", "Hz", "0 to half the frame rate", \
      "cycles per second; negative runs the wave backwards") \
    X(SQUARE_OSCILLATOR_BL, "amplitude", "gain", "0..1", \
      "scales the output; 1 is full scale, 0 silent") \
    X(SQUARE_OSCILLATOR_BL, "phase", "-1..1", "-1..1", \
      "position in the cycle, moved by the unit; set it to start the wave at a point") \
    X(SQUARE_OSCILLATOR_BL, "output", "level", "-amplitude..+amplitude", \
      "the band-limited square") \
    X(PULSE_OSCILLATOR_BL, "frequency", "Hz", "0 to half the frame rate", \
      "cycles per second; negative runs the wave backwards") \
    X(PULSE_OSCILLATOR_BL, "amplitude", "gain", "0..1", \
      "scales the output; 1 is full scale, 0 silent") \
    X(PULSE_OSCILLATOR_BL, "phase", "-1..1", "-1..1", \
      "position in the cycle, moved by the unit; set it to start the wave at a point") \
    X(PULSE_OSCILLATOR_BL, "width", "-1..1", "-0.9..0.9 (0 is a square wave)", \
      "phase at which the wave goes high: the high part lasts (1 - width) / 2 of a cycle") \
    X(PULSE_OSCILLATOR_BL, "output", "level", "-amplitude..+amplitude", \
      "the band-limited pulse") \
    X(INTEGRATE, "input", "level", "any (small values)", \
      "added to the sum every frame") \
    X(INTEGRATE, "lowerLimit", "level", "any, below upperLimit", \
      "the sum never falls below it; read once a block") \
    X(INTEGRATE, "upperLimit", "level", "any, above lowerLimit", \
      "the sum never rises above it; read once a block") \
    X(INTEGRATE, "output", "level", "lowerLimit..upperLimit", \
      "the sum")

#ifdef __cplusplus
extern "C" {
#endif

/* Port identifiers: SIVO_PORT_FREQUENCY, SIVO_PORT_OUTPUT, ... */
#define SIVO_PORT_ENUM_ENTRY_(name, text, id) SIVO_PORT_##name = id,
/* Each entry expands to "SIVO_PORT_<NAME> = id,", so the list ends with a dangling comma. The
   sentinel enumerator absorbs that comma. Its value is 0 and is not a count. Because the enum is
   anonymous, the constants are plain int enumerators. The largest port identifier, 0x02867E12,
   fits in an int. An enum does not reject equal values, so two entries given the same identifier
   would compile without complaint. */
enum { SIVO_PORT_LIST(SIVO_PORT_ENUM_ENTRY_) SIVO_PORT_COUNT_SENTINEL_ = 0 };
#undef SIVO_PORT_ENUM_ENTRY_

/* Unit type identifiers: SIVO_UNIT_SINE_OSCILLATOR, SIVO_UNIT_LINE_OUT, ... */
#define SIVO_UNIT_ENUM_ENTRY_(name, text, id, ports) SIVO_UNIT_##name = id,
/* The same expansion is applied to the unit list, producing constants such as
   "SIVO_UNIT_SINE_OSCILLATOR = 0x01F28B71,". The port string argument is dropped, and the sentinel
   again only absorbs the final comma. DELAY, SELECT and PAN are NAMEs in both lists, but the
   different prefixes keep SIVO_UNIT_DELAY and SIVO_PORT_DELAY apart. The counts that follow are
   written by hand, 72 and 49, and are not derived from the lists. A client can check them by
   expanding each list with an X that yields "+1" and comparing the total. */
enum { SIVO_UNIT_LIST(SIVO_UNIT_ENUM_ENTRY_) SIVO_UNIT_COUNT_SENTINEL_ = 0 };
#undef SIVO_UNIT_ENUM_ENTRY_

/* Number of unit types in SIVO_UNIT_LIST and of port identifiers in SIVO_PORT_LIST. */
enum { SIVO_NUM_UNIT_TYPES = 72, SIVO_NUM_PORT_IDS = 49 };

#ifdef __cplusplus
}
#endif

#endif
