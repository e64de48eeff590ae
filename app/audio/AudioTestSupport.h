#pragma once
// Real audio files for tests: tones and recorded speech written through the
// AAC writer, as a take would leave them.

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/media/AudioWriter.h"

namespace lumra::testing {

inline const std::filesystem::path kSpeechData = "/usr/share/pocketsphinx/test/data";

// goforward.raw (16 kHz, 16-bit) as 48 kHz float, the microphone's format.
inline std::vector<float> speechAt48k(const std::filesystem::path& raw = kSpeechData / "goforward.raw") {
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<float> out;
    out.reserve(bytes.size() / 2 * 3);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        int16_t v;
        std::memcpy(&v, bytes.data() + i, 2);
        for (int k = 0; k < 3; ++k) out.push_back(static_cast<float>(v) / 32768.0f);
    }
    return out;
}

// Whether a transcript's text holds the word, ignoring capitals and punctuation.
inline bool heard(const std::string& text, const std::string& word) {
    std::string bare = " ";
    for (char c : text) {
        if (c == '.' || c == '?' || c == ',' || c == '!') continue;
        bare += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    bare += ' ';
    return bare.find(" " + word + " ") != std::string::npos;
}

inline std::vector<float> toneAt48k(double seconds, double freq = 440, float amp = 0.3f) {
    std::vector<float> out(static_cast<std::size_t>(seconds * 48000));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = amp * static_cast<float>(std::sin(2 * M_PI * freq * static_cast<double>(i) / 48000.0));
    return out;
}

// Writes the samples as a take does (20 ms buffers from host time `start`).
// With finish false the writer is dropped unfinished after copying the file,
// which is what a killed take leaves behind.
inline bool writeTake(const std::filesystem::path& path, const std::vector<float>& samples, bool finish = true,
                      double start = 500.0) {
    auto w = AacWriter::create(path.parent_path() / (path.filename().string() + ".writing"));
    if (!w->start()) return false;
    w->startSession(start);
    for (std::size_t i = 0; i < samples.size(); i += 960) {
        AudioBuffer b;
        b.format = PcmFormat::mono(48000);
        b.time = start + static_cast<double>(i) / 48000.0;
        b.samples.assign(samples.begin() + static_cast<long>(i),
                         samples.begin() + static_cast<long>(std::min(samples.size(), i + 960)));
        if (!w->append(b)) return false;
    }
    if (!finish) {
        std::filesystem::copy_file(w->path(), path);
        w->cancel();
        return true;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    w->finish([&] {
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return done; });
    }
    if (w->status() != WriterStatus::completed) return false;
    std::filesystem::rename(w->path(), path);
    return true;
}

}  // namespace lumra::testing
