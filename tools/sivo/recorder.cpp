/*
 * Open picks the file type from the name and a sample format, opens the file with libsndfile and
 * starts a writer thread running Write. Add, called from another thread, copies frames into
 * blocks_ under mutex_, and Write takes them off one at a time and writes them without holding the
 * lock. Finish sets done_, joins the thread once the queue is drained, closes the file and reports
 * whether any write failed, which failed_ records.
 */
#include "recorder.h"

#include <optional>

#include "render.h"

namespace sivo_tool {

bool Recorder::Open(const std::string &path, double frameRate, int32_t channels, std::string &problem) {
    std::optional<OutputType> type = OutputTypeFor(path, problem);
    if (!type) return false;
    if (type->standardOutput) {
        problem = "the recording cannot go to standard output, which carries the program's messages";
        return false;
    }
    // With no format asked for, WAV and most types get float samples, FLAC gets pcm24 and Ogg gets
    // float.
    std::optional<SampleFormat> format = SampleFormatFor(*type, std::nullopt, problem);
    if (!format) return false;
    SF_INFO info{};
    info.samplerate = static_cast<int>(frameRate);
    info.channels = channels;
    int subtype = *format == SampleFormat::Pcm16 ? SF_FORMAT_PCM_16
                  : *format == SampleFormat::Pcm24 ? SF_FORMAT_PCM_24
                                                   : SF_FORMAT_FLOAT;
    // Vorbis has no PCM subtype, so for Ogg the sample format is only what the encoder is fed.
    info.format = type->major == SF_FORMAT_OGG ? (SF_FORMAT_OGG | SF_FORMAT_VORBIS) : (type->major | subtype);
    file_ = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file_ == nullptr) {
        problem = "cannot write " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_command(file_, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    channels_ = channels;
    thread_ = std::thread([this] { Write(); });
    return true;
}

void Recorder::Add(const float *frames, int64_t count) {
    if (file_ == nullptr) return;
    std::unique_lock<std::mutex> lock(mutex_);
    // The check comes before the block is added, so the queue can pass 240000 frames by up to one
    // block; after a failed write the frames are dropped rather than waited on.
    roomChanged_.wait(lock, [&] { return queuedFrames_ < kMaxQueuedFrames || failed_; });
    if (failed_) return;
    blocks_.emplace_back(frames, frames + count * channels_);
    queuedFrames_ += count;
    blockAdded_.notify_one();
}

bool Recorder::Finish() {
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        blockAdded_.notify_one();
        thread_.join();
    }
    // A second call, as from the destructor, finds no thread and no file and returns the same
    // result.
    if (file_ != nullptr) {
        sf_close(file_);
        file_ = nullptr;
    }
    return !failed_;
}

void Recorder::Write() {
    for (;;) {
        std::vector<float> block;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            blockAdded_.wait(lock, [&] { return done_ || !blocks_.empty(); });
            // Reached only once done_ is set and the queue is empty, so every queued block is
            // written before the thread ends.
            if (blocks_.empty()) return;
            block = std::move(blocks_.front());
            blocks_.pop_front();
        }
        sf_count_t frames = static_cast<sf_count_t>(block.size()) / channels_;
        bool written = sf_writef_float(file_, block.data(), frames) == frames;
        // The disk write happened outside the lock, so Add is held up only for this bookkeeping.
        std::lock_guard<std::mutex> lock(mutex_);
        queuedFrames_ -= frames;
        // Once set, failed_ stays set and wakes Add, which then drops frames instead of waiting.
        failed_ = failed_ || !written;
        roomChanged_.notify_one();
    }
}

}  // namespace sivo_tool
