// Sentences final before the stop: the message set (synthesized voices and
// human readings, natural pauses) through the live recognizer as a take
// would feed it. For every sentence of the stop's transcript but the last,
// whether the text live shaping had before the stop already held it as the
// stop writes it, ended and followed by the next sentence's start. Those are
// the sentences shaping can finish while the user still speaks.
//   LiveSentencesBench             the figures
//   LiveSentencesBench --verbose   also every take

#include <chrono>
#include <cstdio>

#include "app/audio/SpeechSets.h"
#include "tests/support/TempDir.h"

using namespace lumra;

namespace {

// Sentence ends as the shaping stream reads them: a mark, white space, a capital.
std::vector<std::string> sentencesOf(const std::string& text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t i = 0; i + 2 < text.size(); ++i)
        if ((text[i] == '.' || text[i] == '?') && text[i + 1] == ' ' && std::isupper(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(text.substr(from, i + 1 - from));
            from = i + 2;
        }
    if (from < text.size()) out.push_back(text.substr(from));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    bool verbose = false;
    if (!sets::benchStart(argc, argv, verbose)) return 1;
    testing::TempDir dir;
    sets::Maker maker(dir.path());
    SphinxTranscriber engine;
    int wanted = 0, early = 0, takes = 0, anyEarly = 0;
    for (const auto& item : sets::messageSet(maker)) {
        MediaError error;
        auto reader = AudioFileReader::open(item.take, PcmFormat::mono(48000), error);
        if (!reader) continue;
        std::vector<std::string> seen;
        std::mutex mutex;
        auto live = engine.live(std::string("en_US"), nullptr);
        live->setOnText([&](const std::string& text, const std::string&) {
            std::lock_guard lock(mutex);
            seen.push_back(text);
        });
        live->start();
        auto ending = live->finish(sets::feedAll(*live, *reader));
        auto result = ending->wait(120);
        if (!result || !*result || !(*result)->transcript) continue;
        const auto final = sentencesOf((*result)->transcript->text);
        std::lock_guard lock(mutex);
        int found = 0;
        for (std::size_t k = 0; k + 1 < final.size(); ++k) {
            bool there = false;
            for (const auto& text : seen) {
                const auto live = sentencesOf(text);
                if (k + 1 < live.size() && live[k] == final[k]) there = true;
            }
            found += there;
        }
        wanted += static_cast<int>(final.size()) - 1;
        early += found;
        takes += 1;
        anyEarly += found > 0;
        if (verbose) {
            std::printf("[%s] %d of %zu early\n  final: %s\n", item.voice.c_str(), found,
                        final.empty() ? 0 : final.size() - 1, (*result)->transcript->text.c_str());
            for (const auto& text : seen) std::printf("  live:  %s\n", text.c_str());
        }
    }
    std::printf("sentences final before the stop: %d of %d (%.0f %%); takes with one at least: %d of %d\n", early,
                wanted, wanted ? 100.0 * early / wanted : 0, anyEarly, takes);

    // One long take of every message back to back: the recognizer's thread
    // against the audio's length, with every phrase's take so far written.
    std::vector<AudioBuffer> all;
    for (const auto& item : sets::messageSet(maker)) {
        MediaError error;
        auto reader = AudioFileReader::open(item.take, PcmFormat::mono(48000), error);
        bool ok = true;
        while (reader)
            if (auto b = reader->next(ok, error)) all.push_back(std::move(*b));
            else break;
    }
    double seconds = 0;
    for (auto& b : all) {
        b.time = seconds;
        seconds += static_cast<double>(b.samples.size()) / 48000.0;
    }
    auto live = engine.live(std::string("en_US"), nullptr);
    std::size_t pieces = 0, words = 0;
    live->setOnText([&](const std::string& text, const std::string&) {
        ++pieces;
        words = sets::split(text).size();
    });
    const auto t0 = std::chrono::steady_clock::now();
    live->start();
    std::int64_t appended = 0;
    for (const auto& b : all) {
        live->append(b);
        appended += static_cast<std::int64_t>(b.samples.size());
    }
    auto ending = live->finish(appended);
    ending->wait(600);
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("one long take: %.0f s of audio, %zu phrases, %zu words, heard in %.1f s (%.3f of its length)\n", seconds,
                pieces, words, spent, spent / seconds);
    return 0;
}
