// Rendering a patch without a device, as fast as the machine allows: ticks
// to frames, frames to a sound file, and what a listener would want to know
// about the result.
#ifndef SIVO_TOOLS_SIVO_RENDER_H
#define SIVO_TOOLS_SIVO_RENDER_H

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "patch.h"

namespace sivo_tool {

// Peak, RMS and clipping of interleaved frames, gathered as they come.
class SignalStats {
  public:
    explicit SignalStats(int32_t channels);
    void Add(const float *frames, int64_t count);
    int32_t Channels() const { return static_cast<int32_t>(peak_.size()); }
    int64_t Frames() const { return frames_; }
    double Peak(int32_t channel) const { return peak_[channel]; }
    double Rms(int32_t channel) const;
    int64_t ClippedFrames() const { return clipped_; }  /* frames with a value beyond full scale */

  private:
    std::vector<double> peak_;
    std::vector<double> sumOfSquares_;
    int64_t frames_ = 0;
    int64_t clipped_ = 0;
};

// Receives `count` interleaved frames; returns false to stop the render.
using FrameSink = std::function<bool(const float *frames, int64_t count)>;
using Progress = std::function<void(int64_t framesDone, int64_t framesTotal)>;

// Builds `patch` on a device-less engine and renders `frames` frames (the
// patch's duration when unset) into `sink`, running each score event at its
// tick. Returns false with `error` on a patch the engine refuses.
bool RenderPatch(const PatchDesc &patch, std::optional<int64_t> frames, const FrameSink &sink,
                 const Progress &progress, PatchError &error);

enum class SampleFormat { Float, Pcm16, Pcm24 };

struct RenderOptions {
    std::string output;
    SampleFormat format = SampleFormat::Float;
    std::optional<double> duration;  /* seconds; overrides the patch's */
    bool progress = true;            /* a progress bar when stderr is a terminal */
};

// `sivo render`: reads the patch, renders it to the output file, prints the
// summary. Returns the exit code (0, or 1 on any failure, leaving no file).
int RenderCommand(const std::string &patchPath, const RenderOptions &options, std::ostream &out, std::ostream &err);

}  // namespace sivo_tool

#endif
