// What `sivo play` shows and keeps of what the device plays: the engine
// captures the device's output (Sivo_CaptureOutput), the play loop moves the
// captured frames here, and this keeps a peak meter per channel, counts the
// clipped frames and, when asked, hands the frames to a Recorder, so that a
// performance can be kept.
#ifndef SIVO_TOOLS_SIVO_MONITOR_H
#define SIVO_TOOLS_SIVO_MONITOR_H

#include <sivo/sivo.h>

#include <cstdint>
#include <string>
#include <vector>

#include "patch.h"
#include "recorder.h"

namespace sivo_tool {

class PlayMonitor {
  public:
    // Frames of the capture ring: about 1.5 s at 44.1 kHz, far more than the
    // play loop lets pass between two reads.
    static constexpr int32_t kCaptureFrames = 65536;

    PlayMonitor(int32_t channels, double frameRate);
    PlayMonitor(const PlayMonitor &) = delete;
    PlayMonitor &operator=(const PlayMonitor &) = delete;

    // Opens `path` for recording (its type follows its name). False with
    // `problem`.
    bool Record(const std::string &path, std::string &problem);
    // Moves what the engine captured since the last call; on the thread
    // that makes the engine's calls.
    void Poll(SivoContext *ctx);
    // The live line: elapsed and total time (none when `total` is 0), the
    // peak of each channel since the last line, clipped frames, dropouts and
    // the CPU load.
    std::string Line(SivoContext *ctx, double elapsed, double total);
    // Writes what is left and closes the recording; false with `problem`
    // when the file could not be written whole.
    bool Finish(std::string &problem);
    int64_t Frames() const { return frames_; }
    int64_t Clipped() const { return clipped_; }

  private:
    int32_t channels_;
    double frameRate_;
    std::vector<float> buffer_;
    std::vector<double> peaks_;   /* since the last line */
    int64_t frames_ = 0;
    int64_t clipped_ = 0;

    Recorder recorder_;
};

}  // namespace sivo_tool

#endif
