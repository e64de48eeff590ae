#pragma once
// PCM audio as the capture layer and the transcribers pass it around: float32
// interleaved samples with the presentation time of the first frame on the
// monotonic host clock (Clock::now() seconds).

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace lumra {

struct PcmFormat {
    double sampleRate = 0;
    int channels = 0;

    // A format a buffer can be read in: positive finite rate, 1…32 channels.
    bool valid() const { return std::isfinite(sampleRate) && sampleRate > 0 && channels > 0 && channels <= 32; }
    // Rates compare as numbers, so a NaN never matches.
    bool operator==(const PcmFormat& other) const {
        return sampleRate == other.sampleRate && channels == other.channels;
    }
    bool operator!=(const PcmFormat& other) const { return !(*this == other); }
    // "48000 Hz, 1 ch, float32"
    std::string description() const;

    static PcmFormat mono(double rate) { return PcmFormat{rate, 1}; }
};

struct AudioBuffer {
    PcmFormat format;
    double time = 0;             // presentation time of the first frame, seconds
    std::vector<float> samples;  // frames × channels, interleaved
    // Average power of the first channel in dB (10·log10 of the mean square),
    // -160 for silence or when the buffer has no channel.
    float channelPowerDb = -160.0f;

    std::int64_t frames() const {
        return format.channels > 0 ? static_cast<std::int64_t>(samples.size()) / format.channels : 0;
    }
    // Seconds covered by the buffer; 0 when the format is not valid.
    double duration() const { return format.valid() ? static_cast<double>(frames()) / format.sampleRate : 0; }

    // Mean-square power of channel 0 in dB, floored at -160.
    static float powerDb(const float* interleaved, std::int64_t frames, int channels);
    void measurePower() { channelPowerDb = powerDb(samples.data(), frames(), format.channels); }
};

}  // namespace lumra
