// Envelopes: engine-owned arrays of breakpoints, each a duration in seconds
// and the value the segment reaches at its end, played by EnvelopeLinear.
#ifndef SIVO_DATA_ENVELOPES_H
#define SIVO_DATA_ENVELOPES_H

#include <cstdint>

#include "core/context.h"

// One breakpoint as stored: two doubles in native byte order, no padding.
struct EnvelopeFrame {
    double duration;  /* seconds */
    double value;     /* reached at the end of the segment */
};
static_assert(sizeof(EnvelopeFrame) == 16, "an envelope frame is 16 bytes");

// A thing of kind 2; the data block comes right after the header.
struct Envelope {
    Thing header;
    void *dataBlock;     /* numFrames EnvelopeFrames; owned */
    uint32_t numFrames;  /* fixed at creation; never 0 */
};

constexpr uint32_t kEnvelopeFrameBytes = 16;

#endif
