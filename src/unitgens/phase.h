// The phase accumulator shared by the oscillators: the phase lives in
// [-1, +1) and moves 2 per cycle; the step per frame is frequency times the
// context's phase scale, limited to one cycle per two frames.
#ifndef SIVO_UNITGENS_PHASE_H
#define SIVO_UNITGENS_PHASE_H

#include <cmath>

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

// WrapPhase without `wrapped`, tested once on the common path: only a phase
// of magnitude 1 or more can need a correction, and then WrapPhase decides
// (a NaN is never corrected, as in WrapPhase).
template <typename Real>
inline Real WrapPhaseOnce(Real phase) {
    if (__builtin_expect(std::fabs(phase) >= Real(1), 0)) {
        bool wrapped;
        return WrapPhase(phase, wrapped);
    }
    return phase;
}

#endif
