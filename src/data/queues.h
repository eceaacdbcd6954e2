// Data queues: blocks of sample or envelope frames waiting on the queue port
// of a player or recorder, and the step by which its unit function moves from
// frame to frame, block to block, repeats a block or reports its end.
#ifndef SIVO_DATA_QUEUES_H
#define SIVO_DATA_QUEUES_H

#include <atomic>
#include <cstdint>

#include "core/context.h"
#include "units/unit_types.h"

extern "C" {

// Back: moves the port on by one frame. n >= 0 with a frame at currentFrame
// (a new block or a repeat gives its frame count, otherwise the frames left);
// 0 with currentFrame null when nothing plays; -1 once when a block marked
// QUEUE_AUTO_STOP has ended, in which case the port has already moved on as
// it would have without the flag: currentFrame is the first frame of the
// next waiting block or of the repeat, or null.
int32_t SVLL_NextChannelFrame(SivoContext *ctx, QueuePortState *port, uint32_t bytesPerFrame);

}  // extern "C"

// The common path of SVLL_NextChannelFrame, inline for the players: inside a
// block only the position moves.
inline int32_t SivoS_NextChannelFrame(SivoContext *ctx, QueuePortState *port, uint32_t bytesPerFrame) {
    if (port->framesLeft > 0) {
        port->framesLeft--;
        port->currentFrame = static_cast<char *>(port->currentFrame) + bytesPerFrame;
        std::atomic_ref<uint32_t>(port->framesPlayed).store(port->framesPlayed + 1, std::memory_order_relaxed);
        return static_cast<int32_t>(port->framesLeft);
    }
    return SVLL_NextChannelFrame(ctx, port, bytesPerFrame);
}

#endif
