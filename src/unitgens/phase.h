// The phase accumulator shared by the oscillators: the phase lives in
// [-1, +1) and moves 2 per cycle; the step per frame is frequency times the
// context's phase scale, limited to one cycle per two frames.
#ifndef SIVO_UNITGENS_PHASE_H
#define SIVO_UNITGENS_PHASE_H

template <typename Real>
inline Real ClampPhaseIncrement(Real increment) {
    if (increment < Real(-1)) {
        return Real(-1);
    }
    if (increment > Real(1)) {
        return Real(1);
    }
    return increment;
}

// One correction per frame; `wrapped` tells whether one was made.
template <typename Real>
inline Real WrapPhase(Real phase, bool &wrapped) {
    wrapped = true;
    if (phase >= Real(1)) {
        return phase - Real(2);
    }
    if (phase < Real(-1)) {
        return phase + Real(2);
    }
    wrapped = false;
    return phase;
}

#endif
