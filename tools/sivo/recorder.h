// Keeping what was played in a sound file: blocks of frames handed over by
// the thread that makes the engine's calls are written by a thread of the
// recorder's own, so that a slow disk never holds up the engine. The file's
// type follows its name, as for `sivo render`, and its header follows the
// data, so a program that is killed leaves a file readable up to its last
// block. `sivo play --record` and `sivo serve --record` use it.
#ifndef SIVO_TOOLS_SIVO_RECORDER_H
#define SIVO_TOOLS_SIVO_RECORDER_H

#include <sndfile.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sivo_tool {

class Recorder {
  public:
    Recorder() = default;
    ~Recorder() { Finish(); }
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // Opens `path` for `channels` channels at `frameRate`; false with
    // `problem` for a name that is no writable sound file (standard output
    // included, which carries the program's messages).
    bool Open(const std::string &path, double frameRate, int32_t channels, std::string &problem);
    bool IsOpen() const { return file_ != nullptr; }
    // Queues frames; waits while more than a few seconds of them are
    // queued, which only a device-less engine does (it has no device to keep
    // pace with).
    void Add(const float *frames, int64_t count);
    // Writes what is queued and closes the file; false when a write failed.
    bool Finish();

  private:
    static constexpr int64_t kMaxQueuedFrames = 5 * 48000;

    void Write();

    SNDFILE *file_ = nullptr;
    int32_t channels_ = 1;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable blockAdded_;
    std::condition_variable roomChanged_;
    std::deque<std::vector<float>> blocks_;
    int64_t queuedFrames_ = 0;
    bool done_ = false;
    bool failed_ = false;
};

}  // namespace sivo_tool

#endif
