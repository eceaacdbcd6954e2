/*
 * Meters and records the device output that the engine captured. Poll drains the capture in blocks
 * of up to kCaptureFrames into buffer_, raises each channel's peak, counts clipped frames and
 * hands each block to the recorder. Line prints the peaks in dBFS and resets them, so each line
 * covers only the time since the previous line. Finish ends the recording.
 */
#include "monitor.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

namespace sivo_tool {

namespace {

std::string Level(double peak) {
    std::ostringstream text;
    if (peak <= 0.0) {
        text << " -inf";
    } else {
        // The value is 20·log10 of the amplitude: a peak of 0.5 prints -6.0. The width of 5 lines
        // it up with " -inf".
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

bool PlayMonitor::Record(const std::string &path, std::string &problem) {
    return recorder_.Open(path, frameRate_, channels_, problem);
}

void PlayMonitor::Poll(SivoContext *ctx) {
    for (;;) {
        // One read returns at most kCaptureFrames frames, so the loop reads until the engine has
        // nothing left. Samples are interleaved: frame i of channel c sits at i·channels_ + c.
        int32_t count = Sivo_ReadOutput(ctx, buffer_.data(), kCaptureFrames);
        if (count <= 0) return;
        for (int32_t i = 0; i < count; i++) {
            bool clipped = false;
            for (int32_t c = 0; c < channels_; c++) {
                double magnitude = std::fabs(buffer_[static_cast<size_t>(i * channels_ + c)]);
                peaks_[static_cast<size_t>(c)] = std::max(peaks_[static_cast<size_t>(c)], magnitude);
                // A frame is counted once, however many of its channels go past 1.0.
                clipped = clipped || magnitude > 1.0;
            }
            clipped_ += clipped ? 1 : 0;
        }
        frames_ += count;
        recorder_.Add(buffer_.data(), count);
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
    // A negative dropout count or usage from the engine is shown as 0.
    line << "  clipped " << clipped_ << "  dropouts " << std::max(0, dropouts) << "  CPU " << std::setw(3)
         << std::lround(std::max(0.0, Sivo_GetUsage(ctx)) * 100.0) << "%";
    return line.str();
}

bool PlayMonitor::Finish(std::string &problem) {
    if (recorder_.Finish()) return true;
    problem = "the recording could not be written whole";
    return false;
}

}  // namespace sivo_tool
