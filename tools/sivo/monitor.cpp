#include "monitor.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <sstream>
#include <unistd.h>

namespace sivo_tool {

namespace {

std::string Level(double peak) {
    std::ostringstream text;
    if (peak <= 0.0) {
        text << " -inf";
    } else {
        text << std::fixed << std::setprecision(1) << std::setw(5) << 20.0 * std::log10(peak);
    }
    return text.str();
}

std::string Seconds(double seconds) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << seconds;
    return text.str();
}

}  // namespace

PlayMonitor::PlayMonitor(int32_t channels, double frameRate)
    : channels_(std::max(1, channels)),
      frameRate_(frameRate),
      buffer_(static_cast<size_t>(kCaptureFrames) * static_cast<size_t>(std::max(1, channels))),
      peaks_(static_cast<size_t>(std::max(1, channels)), 0.0) {}

PlayMonitor::~PlayMonitor() {
    std::string ignored;
    Finish(ignored);
    if (!partial_.empty()) std::remove(partial_.c_str());
}

bool PlayMonitor::Record(const std::string &path, std::string &problem) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(std::lround(frameRate_));
    info.channels = channels_;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    std::string partial = path + ".partial-" + std::to_string(getpid());
    SNDFILE *file = sf_open(partial.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        problem = std::string("cannot record to ") + path + ": " + sf_strerror(nullptr);
        return false;
    }
    path_ = path;
    partial_ = partial;
    file_ = file;
    writer_ = std::thread([this] { Write(); });
    return true;
}

void PlayMonitor::Write() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ready_.wait(lock, [this] { return closing_ || !pending_.empty(); });
        if (pending_.empty() && closing_) return;
        std::vector<float> frames = std::move(pending_.front());
        pending_.pop_front();
        lock.unlock();
        sf_count_t count = static_cast<sf_count_t>(frames.size() / static_cast<size_t>(channels_));
        bool written = sf_writef_float(static_cast<SNDFILE *>(file_), frames.data(), count) == count;
        lock.lock();
        failed_ = failed_ || !written;
    }
}

void PlayMonitor::Poll(SivoContext *ctx) {
    for (;;) {
        int32_t count = Sivo_ReadOutput(ctx, buffer_.data(), kCaptureFrames);
        if (count <= 0) return;
        for (int32_t i = 0; i < count; i++) {
            bool clipped = false;
            for (int32_t c = 0; c < channels_; c++) {
                double magnitude = std::fabs(buffer_[static_cast<size_t>(i * channels_ + c)]);
                peaks_[static_cast<size_t>(c)] = std::max(peaks_[static_cast<size_t>(c)], magnitude);
                clipped = clipped || magnitude > 1.0;
            }
            clipped_ += clipped ? 1 : 0;
        }
        frames_ += count;
        if (file_ != nullptr) {
            std::vector<float> frames(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count) * channels_);
            std::lock_guard<std::mutex> lock(mutex_);
            pending_.push_back(std::move(frames));
            ready_.notify_one();
        }
    }
}

std::string PlayMonitor::Line(SivoContext *ctx, double elapsed, double total) {
    std::ostringstream line;
    line << Seconds(elapsed);
    if (total > 0.0) line << " / " << Seconds(total);
    line << " s  peak dBFS";
    for (double &peak : peaks_) {
        line << Level(peak);
        peak = 0.0;
    }
    int32_t dropouts = Sivo_GetDropouts(ctx, SIVO_DROPOUTS_DEVICE);
    line << "  clipped " << clipped_ << "  dropouts " << std::max(0, dropouts) << "  CPU " << std::setw(3)
         << std::lround(std::max(0.0, Sivo_GetUsage(ctx)) * 100.0) << "%";
    return line.str();
}

bool PlayMonitor::Finish(std::string &problem) {
    if (file_ == nullptr) return true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        ready_.notify_one();
    }
    if (writer_.joinable()) writer_.join();
    bool ok = !failed_ && sf_close(static_cast<SNDFILE *>(file_)) == 0;
    file_ = nullptr;
    if (ok && std::rename(partial_.c_str(), path_.c_str()) != 0) ok = false;
    if (ok) {
        partial_.clear();
    } else {
        problem = "cannot record to " + path_ + ": the file could not be written whole";
    }
    return ok;
}

}  // namespace sivo_tool
