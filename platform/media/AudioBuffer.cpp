#include "platform/media/AudioBuffer.h"

#include <fmt/format.h>

namespace lumra {

std::string PcmFormat::description() const {
    return fmt::format("{:g} Hz, {} ch, float32", sampleRate, channels);
}

float AudioBuffer::powerDb(const float* interleaved, std::int64_t frames, int channels) {
    if (!interleaved || frames <= 0 || channels <= 0) return -160.0f;
    double sum = 0;
    for (std::int64_t i = 0; i < frames; ++i) {
        const double v = interleaved[i * channels];
        sum += v * v;
    }
    const double meanSquare = sum / static_cast<double>(frames);
    if (!(meanSquare > 0)) return -160.0f;
    const double db = 10.0 * std::log10(meanSquare);
    return db < -160.0 ? -160.0f : static_cast<float>(db);
}

}  // namespace lumra
