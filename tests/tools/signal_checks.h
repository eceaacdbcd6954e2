// What the tool's tests measure in rendered audio: levels, silence, the
// pitch of a stretch of signal and where a sound begins.
#ifndef SIVO_TESTS_TOOLS_SIGNAL_CHECKS_H
#define SIVO_TESTS_TOOLS_SIGNAL_CHECKS_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace sivo_test {

// Interleaved frames of one render.
struct Audio {
    std::vector<float> samples;
    int32_t channels = 1;
    double frameRate = 44100.0;

    int64_t Frames() const { return static_cast<int64_t>(samples.size()) / channels; }
    float At(int64_t frame, int32_t channel = 0) const {
        return samples[static_cast<size_t>(frame * channels + channel)];
    }
    int64_t FrameOf(double seconds) const { return std::llround(seconds * frameRate); }
};

inline double Peak(const Audio &audio) {
    double peak = 0.0;
    for (float x : audio.samples) peak = std::max(peak, static_cast<double>(std::fabs(x)));
    return peak;
}

inline double Peak(const Audio &audio, int32_t channel, int64_t begin, int64_t end) {
    double peak = 0.0;
    for (int64_t i = begin; i < end; i++) peak = std::max(peak, static_cast<double>(std::fabs(audio.At(i, channel))));
    return peak;
}

// The largest change from one frame to the next: a click shows as a step
// larger than the signal's own waveform makes.
inline double LargestStep(const Audio &audio, int32_t channel) {
    double largest = 0.0;
    for (int64_t i = 1; i < audio.Frames(); i++) {
        largest = std::max(largest, std::fabs(static_cast<double>(audio.At(i, channel)) - audio.At(i - 1, channel)));
    }
    return largest;
}

inline double Rms(const Audio &audio, int32_t channel, int64_t begin, int64_t end) {
    double sum = 0.0;
    for (int64_t i = begin; i < end; i++) sum += static_cast<double>(audio.At(i, channel)) * audio.At(i, channel);
    return end > begin ? std::sqrt(sum / static_cast<double>(end - begin)) : 0.0;
}

inline bool Silent(const Audio &audio, int32_t channel, int64_t begin, int64_t end) {
    for (int64_t i = begin; i < end; i++) {
        if (audio.At(i, channel) != 0.0f) return false;
    }
    return true;
}

// The first frame at or after `from` that is not exactly 0, or -1.
inline int64_t FirstSound(const Audio &audio, int32_t channel, int64_t from) {
    for (int64_t i = from; i < audio.Frames(); i++) {
        if (audio.At(i, channel) != 0.0f) return i;
    }
    return -1;
}

// The pitch of frames [begin, end) in hertz, from the autocorrelation: the
// shortest lag between 1 ms and 20 ms whose correlation is within 10 % of the
// best one, refined by a parabola through its neighbours.
inline double Pitch(const Audio &audio, int32_t channel, int64_t begin, int64_t end) {
    int64_t shortest = static_cast<int64_t>(audio.frameRate / 1000.0);
    int64_t longest = static_cast<int64_t>(audio.frameRate / 50.0);
    int64_t window = end - begin - longest;
    if (window <= 0) return 0.0;
    std::vector<double> correlation(static_cast<size_t>(longest + 2), 0.0);
    for (int64_t lag = shortest - 1; lag <= longest + 1; lag++) {
        double sum = 0.0;
        for (int64_t i = begin; i < begin + window; i++) {
            sum += static_cast<double>(audio.At(i, channel)) * audio.At(i + lag, channel);
        }
        correlation[static_cast<size_t>(lag)] = sum;
    }
    double best = 0.0;
    for (int64_t lag = shortest; lag <= longest; lag++) best = std::max(best, correlation[static_cast<size_t>(lag)]);
    for (int64_t lag = shortest; lag <= longest; lag++) {
        double here = correlation[static_cast<size_t>(lag)];
        double before = correlation[static_cast<size_t>(lag - 1)];
        double after = correlation[static_cast<size_t>(lag + 1)];
        if (here >= 0.9 * best && here >= before && here >= after) {
            double curvature = before - 2.0 * here + after;
            double shift = curvature != 0.0 ? 0.5 * (before - after) / curvature : 0.0;
            return audio.frameRate / (static_cast<double>(lag) + shift);
        }
    }
    return 0.0;
}

// The amplitude of the sine at `frequency` in frames [begin, end): one bin
// of a discrete Fourier transform. Sines whose frequencies lie several times
// 1 / (end - begin) seconds apart are told apart by it.
inline double AmplitudeAt(const Audio &audio, int32_t channel, int64_t begin, int64_t end, double frequency) {
    double re = 0.0;
    double im = 0.0;
    for (int64_t i = begin; i < end; i++) {
        double phase = 2.0 * std::numbers::pi * frequency * static_cast<double>(i - begin) / audio.frameRate;
        re += audio.At(i, channel) * std::cos(phase);
        im += audio.At(i, channel) * std::sin(phase);
    }
    return end > begin ? 2.0 * std::hypot(re, im) / static_cast<double>(end - begin) : 0.0;
}

// Upward zero crossings per second over frames [begin, end).
inline double CrossingRate(const Audio &audio, int32_t channel, int64_t begin, int64_t end) {
    int64_t crossings = 0;
    for (int64_t i = begin + 1; i < end; i++) {
        crossings += audio.At(i - 1, channel) < 0.0f && audio.At(i, channel) >= 0.0f ? 1 : 0;
    }
    return static_cast<double>(crossings) * audio.frameRate / static_cast<double>(end - begin);
}

}  // namespace sivo_test

#endif
