// Words as the app writes them, on the recorded speech of the test data:
//   - word error rate per file and overall against the reference transcripts
//     (capitals and punctuation ignored), through the app's transcriber and
//     through the decoder with the library's own defaults;
//   - the share of reference sentence ends found, and sentence ends put
//     inside a sentence, on the readings joined into one take;
//   - the formatter's time per take, and the real-time factor on one core.
// Tuning uses goforward and librivox 0870, 0880, 0890 only; 0920 and 0930 are
// the independent check.
//   WordsBench          the figures
//   WordsBench --tune   also a grid of search options on the tuning files
// Goals: error rate through the app below the decoder alone; formatting under
// 5 ms per take; real-time factor <= 0.25 on one core. MixedSetBench prints
// the check files beside the development sets.


#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/audio/AudioTestSupport.h"
#include "app/audio/SpeechSets.h"
#include "app/audio/SphinxTranscriber.h"
#include "app/audio/WrittenWords.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/SphinxDecoder.h"
#include "tests/support/TempDir.h"

using namespace lumra;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Reading {
    std::string name;
    std::filesystem::path file;
    std::vector<std::string> reference;
    bool tuning = false;
};

std::vector<std::string> bareWords(const std::string& text) {
    std::vector<std::string> out;
    std::string w;
    auto flush = [&] {
        if (!w.empty()) out.push_back(w);
        w.clear();
    };
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\t') {
            flush();
        } else if (c == '.' || c == '?' || c == ',' || c == '!') {
            continue;
        } else {
            w += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    flush();
    return out;
}

using sets::edits;

std::vector<float> pcm(const std::filesystem::path& path, double rate) {
    if (path.extension() == ".raw") {
        auto at48 = testing::speechAt48k(path);
        if (rate == 48000) return at48;
        std::vector<float> out;
        for (std::size_t i = 0; i < at48.size(); i += 3) out.push_back(at48[i]);
        return out;
    }
    MediaError error;
    auto reader = AudioFileReader::open(path, PcmFormat::mono(rate), error);
    std::vector<float> out;
    if (!reader) return out;
    bool ok = true;
    while (auto b = reader->next(ok, error)) out.insert(out.end(), b->samples.begin(), b->samples.end());
    if (auto tail = reader->flush()) out.insert(out.end(), tail->samples.begin(), tail->samples.end());
    return out;
}

// The decoder's phrases for 16 kHz audio with a tuning.
std::vector<SphinxPhrase> decode(const std::vector<float>& audio, const SphinxDecoder::Tuning& tuning) {
    std::string error;
    auto decoder = SphinxDecoder::make(*SphinxModel::forLocale("en_US"), error, tuning);
    std::vector<SphinxPhrase> phrases;
    if (!decoder || !decoder->begin([&](const SphinxPhrase& p) { phrases.push_back(p); }, error)) return phrases;
    decoder->feed(audio.data(), audio.size(), error);
    decoder->end(error);
    return phrases;
}

std::string textOf(const std::vector<SphinxPhrase>& phrases) {
    std::string t;
    for (const auto& p : phrases)
        for (const auto& w : p.words) t += (t.empty() ? "" : " ") + w.text;
    return t;
}

std::vector<Reading> readings() {
    const auto data = testing::kSpeechData;
    std::vector<Reading> out = {{"goforward", data / "goforward.raw", {"go", "forward", "ten", "meters"}, true}};
    std::ifstream in(data / "librivox" / "transcription");
    std::string line;
    while (std::getline(in, line)) {
        auto open = line.rfind('(');
        auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::string id = line.substr(open + 1, close - open - 1);
        std::vector<std::string> ref;
        for (auto& w : bareWords(line.substr(0, open)))
            if (w != "<s>" && w != "</s>") ref.push_back(w);
        std::string n = id.substr(id.size() - 4);
        out.push_back({n, data / "librivox" / (id + ".wav"), ref, n == "0870" || n == "0880" || n == "0890"});
    }
    return out;
}

struct Score {
    int errors = 0, words = 0;
    double rate() const { return words ? static_cast<double>(errors) / words : 0; }
};

}  // namespace

int main(int argc, char** argv) {
    sets::oneCore();
    if (!SphinxModel::forLocale("en_US")) {
        std::puts("no en_US model installed");
        return 1;
    }
    const bool tune = argc > 1 && std::string(argv[1]) == "--tune";
    auto all = readings();
    // Takes as the app writes them: 48 kHz AAC in .m4a; every figure reads these.
    testing::TempDir dir;
    std::vector<std::filesystem::path> takes;
    for (std::size_t i = 0; i < all.size(); ++i) {
        takes.push_back(dir / ("take-" + std::to_string(i) + ".m4a"));
        if (!testing::writeTake(takes.back(), pcm(all[i].file, 48000))) return 1;
    }

    if (tune) {
        std::puts("grid on the tuning files (word errors / words):");
        const std::vector<std::vector<std::pair<std::string, std::string>>> extras = {
            {},
            {{"-lw", "8"}},
            {{"-lw", "10"}},
            {{"-wip", "0.2"}},
            {{"-wip", "0.5"}},
            {{"-lw", "8"}, {"-wip", "0.5"}},
            {{"-lw", "8"}, {"-wip", "0.2"}},
            {{"-beam", "1e-60"}, {"-wbeam", "1e-48"}},
            {{"-lw", "8"}, {"-beam", "1e-60"}, {"-wbeam", "1e-48"}},
            {{"-lw", "5.5"}},
            {{"-pip", "0.5"}},
            {{"-silprob", "0.1"}},
            {{"-maxhmmpf", "10000"}},
            {{"-fwdflat", "yes"}},
        };
        for (const auto& extra : extras) {
            auto tuning = SphinxDecoder::Tuning::app();
            for (const auto& o : extra) {
                auto it = std::find_if(tuning.options.begin(), tuning.options.end(),
                                       [&](const auto& x) { return x.first == o.first; });
                if (it != tuning.options.end())
                    it->second = o.second;
                else
                    tuning.options.push_back(o);
            }
            Score s;
            auto t = Clock::now();
            double audio = 0;
            for (std::size_t i = 0; i < all.size(); ++i) {
                const auto& r = all[i];
                if (!r.tuning) continue;
                auto samples = pcm(takes[i], 16000);
                audio += samples.size() / 16000.0;
                s.errors += edits(r.reference, bareWords(textOf(decode(samples, tuning))));
                s.words += static_cast<int>(r.reference.size());
            }
            std::printf("  %-44s WER %.3f (%d/%d)  RTF %.3f\n", tuning.key().c_str(), s.rate(), s.errors, s.words,
                        since(t) / audio);
        }
    }

    // Per file: the app's transcriber on the take as the app writes it, and the
    // decoder alone with the library's defaults.
    SphinxTranscriber engine;
    Score app[2], alone[2];
    double audio = 0, spent = 0;
    std::printf("app tuning:%s\n", SphinxDecoder::Tuning::app().key().c_str());
    std::puts("file        words  WER app  WER decoder alone  RTF app   text");
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto& r = all[i];
        const auto& take = takes[i];
        engine.transcribe(take, "en_US");  // model loaded and warm
        auto t = Clock::now();
        auto result = engine.transcribe(take, "en_US");
        const double s = since(t);
        const double seconds = MediaInfo::audioDuration(take).value_or(1);
        audio += seconds;
        spent += s;
        std::string written = result.transcript ? result.transcript->text : "";
        int e = edits(r.reference, bareWords(written));
        int ea = edits(r.reference, bareWords(textOf(decode(pcm(take, 16000), SphinxDecoder::Tuning::none()))));
        int n = static_cast<int>(r.reference.size());
        app[r.tuning ? 0 : 1].errors += e;
        app[r.tuning ? 0 : 1].words += n;
        alone[r.tuning ? 0 : 1].errors += ea;
        alone[r.tuning ? 0 : 1].words += n;
        std::printf("%-10s %6d  %7.3f  %17.3f  %7.3f   %s\n", r.name.c_str(), n, double(e) / n, double(ea) / n,
                    s / seconds, written.substr(0, 70).c_str());
    }
    for (int k = 0; k < 2; ++k)
        std::printf("%s: WER app %.3f, decoder alone %.3f (%d words)\n", k == 0 ? "tuning files" : "check files ",
                    app[k].rate(), alone[k].rate(), app[k].words);
    std::printf("real-time factor through the app: %.3f over %.1f s (goal <= 0.25)\n", spent / audio, audio);

    // Sentence ends on the readings joined into one take, in reading order.
    for (int set = 0; set < 2; ++set) {
        std::vector<float> joined;
        std::vector<double> bounds;  // end time of each reading in the joined take
        for (std::size_t i = 0; i < all.size(); ++i) {
            const auto& r = all[i];
            if (r.name == "goforward" || r.tuning != (set == 0)) continue;
            auto samples = pcm(takes[i], 16000);
            joined.insert(joined.end(), samples.begin(), samples.end());
            bounds.push_back(joined.size() / 16000.0);
        }
        if (bounds.empty()) continue;
        auto phrases = decode(joined, SphinxDecoder::Tuning::app());
        WrittenWords written;
        std::vector<Transcript::Word> words;
        auto t = Clock::now();
        for (const auto& p : phrases) {
            LiveFinal f;
            f.start = p.start;
            f.end = p.end;
            for (const auto& w : p.words) f.words.push_back({w.start, w.end, w.text});
            auto out = written.next(f, p.pauseAfter);
            words.insert(words.end(), out.words.begin(), out.words.end());
        }
        const double formatMs = since(t) * 1000;
        int found = 0, inside = 0;
        std::size_t b = 0;
        for (std::size_t i = 0; i < words.size(); ++i) {
            const bool ends = words[i].text.back() == '.' || words[i].text.back() == '?';
            while (b < bounds.size() && words[i].start >= bounds[b]) ++b;
            const bool lastOfReading =
                i + 1 == words.size() || (b < bounds.size() && words[i + 1].start >= bounds[b]);
            if (ends && lastOfReading) ++found;
            if (ends && !lastOfReading) ++inside;
        }
        std::printf("%s: sentence ends found %d of %zu, put inside a sentence %d; formatting %.2f ms for %zu words\n",
                    set == 0 ? "tuning readings" : "check readings ", found, bounds.size(), inside, formatMs,
                    words.size());
        std::string text;
        for (const auto& w : words) text += (text.empty() ? "" : " ") + w.text;
        std::printf("  %s\n", text.c_str());
    }
    return 0;
}
