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
// What a render of notes asked of the engine: objects (units, circuits and
// data) before the first note, at most while rendering and after the last
// voice was deleted, and the most voices sounding at once.
struct NoteCounts {
    int32_t objectsBefore = 0;
    int32_t objectsMost = 0;
    int32_t objectsAfter = 0;
    int32_t voicesMost = 0;
    int32_t voicesLeft = 0;
};

bool RenderPatch(const PatchDesc &patch, std::optional<int64_t> frames, const FrameSink &sink,
                 const Progress &progress, PatchError &error, NoteCounts *counts = nullptr);

enum class SampleFormat { Float, Pcm16, Pcm24 };

// The container of the output: a plain WAV while its sizes fit the 32-bit
// fields of its header, RF64 (the same layout with 64-bit sizes) past them.
enum class Container { Wav, Rf64 };

// Bytes of sample data a plain WAV can describe: 4 GiB less room for the
// header's own chunks.
constexpr int64_t kWavDataLimit = 0xFFFFFFFFLL - (1 << 16);

// The container for `frames` frames of `channels` channels in `format`.
Container ChooseContainer(int64_t frames, int32_t channels, SampleFormat format,
                          int64_t wavDataLimit = kWavDataLimit);

// The kind of sound file an output name asks for, by its extension (a name
// without one gets a WAV). "-" is standard output, which gets a WAV stream:
// a WAV whose size fields hold 0xFFFFFFFF, the "unknown, read to the end"
// that readers of pipes accept, since a pipe cannot be gone back to.
struct OutputType {
    std::string name;        /* for messages: "FLAC", "Ogg Vorbis", ... */
    int major = 0;           /* libsndfile's major format */
    bool standardOutput = false;
    bool sizesIn32Bits = false;  /* AIFF and AU: their headers cannot describe 4 GiB of data */
};

// The output type for `output`, or nullopt with `problem` for an extension
// that names no type this build of libsndfile writes.
std::optional<OutputType> OutputTypeFor(const std::string &output, std::string &problem);

// The sample format for `type`: the one asked for, else the type's own
// default (32-bit float, 24-bit for FLAC). Nullopt with `problem` when the
// type cannot hold the one asked for.
std::optional<SampleFormat> SampleFormatFor(const OutputType &type, std::optional<SampleFormat> asked,
                                            std::string &problem);

struct RenderOptions {
    std::string output;
    std::string midi;                /* a MIDI file to play with the patch's instruments, or empty */
    std::optional<SampleFormat> format;  /* unset: the output type's default */
    std::optional<double> duration;  /* seconds; overrides the patch's */
    bool strict = false;             /* any warning about the patch is an error */
    bool progress = true;            /* a progress bar when stderr is a terminal */
    int64_t wavDataLimit = kWavDataLimit;  /* bytes; lowered only to test RF64 with a small file */
};

// `sivo render`: reads the patch, renders it to the output file, prints the
// summary. Returns the exit code: 0; 2 for an output name or sample format
// that cannot be written, found before anything is rendered; 1 on any other
// failure, leaving no file. With the output "-" the sound goes to standard
// output and the summary to `err`.
// An output that is the patch file or a sound file the patch reads is
// refused before anything is written. An existing output is replaced whole
// once the render is complete, keeping its permissions; a symbolic link is
// followed and the file it names replaced. While the render runs, SIGINT,
// SIGTERM and SIGHUP remove the unfinished file before ending the program as
// they would have; one render at a time per process.
int RenderCommand(const std::string &patchPath, const RenderOptions &options, std::ostream &out, std::ostream &err);

}  // namespace sivo_tool

#endif
