// Speed of on-device transcription, pinned to one core:
//   file transcription real-time factor (decode seconds / audio seconds), and
//   the time from the last microphone sample to the final live words, with
//   audio fed at the microphone's pace.
// Goals on this machine: RTF ≤ 0.25, final live words within 300 ms.

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/audio/AudioTestSupport.h"
#include "app/audio/SphinxTranscriber.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/SphinxDecoder.h"
#include "tests/support/TempDir.h"

using namespace lumra;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::vector<float> decode48k(const std::filesystem::path& path) {
    MediaError error;
    auto reader = AudioFileReader::open(path, PcmFormat::mono(48000), error);
    std::vector<float> out;
    if (!reader) return out;
    bool ok = true;
    while (auto b = reader->next(ok, error)) out.insert(out.end(), b->samples.begin(), b->samples.end());
    return out;
}

}  // namespace

int main() {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    sched_setaffinity(0, sizeof one, &one);

    if (!SphinxModel::forLocale("en_US")) {
        std::puts("no en_US model installed");
        return 1;
    }
    const auto data = testing::kSpeechData;
    std::vector<std::filesystem::path> files = {data / "goforward.raw"};
    for (const char* n : {"0870", "0880", "0890", "0920", "0930"})
        files.push_back(data / "librivox" / (std::string("sense_and_sensibility_01_austen_64kb-") + n + ".wav"));

    testing::TempDir dir;
    // Takes as the app writes them: 48 kHz AAC in .m4a.
    std::vector<std::filesystem::path> takes;
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto samples = files[i].extension() == ".raw" ? testing::speechAt48k(files[i]) : decode48k(files[i]);
        auto take = dir / ("take-" + std::to_string(i) + ".m4a");
        if (!testing::writeTake(take, samples)) {
            std::printf("could not write %s\n", take.c_str());
            return 1;
        }
        takes.push_back(take);
    }

    SphinxTranscriber engine;
    auto cold = Clock::now();
    engine.transcribe(takes[0], "en_US");
    const double coldSeconds = since(cold);

    double audio = 0, spent = 0;
    for (const auto& take : takes) {
        const double seconds = MediaInfo::audioDuration(take).value_or(0);
        auto t = Clock::now();
        auto r = engine.transcribe(take, "en_US");
        const double s = since(t);
        audio += seconds;
        spent += s;
        std::printf("file  %-14s %5.2f s audio  %5.2f s  RTF %.3f  \"%s\"\n", take.filename().c_str(), seconds, s,
                    s / seconds, r.transcript ? r.transcript->text.substr(0, 60).c_str() : "(failed)");
    }
    std::printf("file transcription: RTF %.3f over %.1f s of speech (goal <= 0.25); first call with model load %.2f s\n",
                spent / audio, audio, coldSeconds);

    // Live: 20 ms buffers at the microphone's pace, then the stop.
    std::vector<double> latencies;
    for (std::size_t i = 1; i < takes.size(); ++i) {
        auto samples = decode48k(takes[i]);
        auto live = engine.live(std::nullopt, nullptr);
        live->start();
        auto begin = Clock::now();
        std::int64_t appended = 0;
        for (std::size_t k = 0; k + 960 <= samples.size(); k += 960) {
            AudioBuffer b;
            b.format = PcmFormat::mono(48000);
            b.time = 100.0 + static_cast<double>(k) / 48000.0;
            b.samples.assign(samples.begin() + static_cast<long>(k), samples.begin() + static_cast<long>(k) + 960);
            live->append(b);
            appended += 960;
            std::this_thread::sleep_until(begin + std::chrono::microseconds(static_cast<long>((k + 960) / 48.0 * 1000)));
        }
        auto stop = Clock::now();
        auto ending = live->finish(appended);
        auto result = ending->wait(30);
        const double ms = since(stop) * 1000;
        latencies.push_back(ms);
        const bool used = result && *result && (*result)->verdict().isUse();
        std::printf("live  %-14s %5.2f s audio  final words %.0f ms after the last sample  (%s)\n",
                    takes[i].filename().c_str(), static_cast<double>(appended) / 48000.0, ms,
                    used ? "used" : "not used");
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("live transcription: final words after the stop: median %.0f ms, worst %.0f ms (goal <= 300 ms)\n",
                latencies[latencies.size() / 2], latencies.back());
    return 0;
}
