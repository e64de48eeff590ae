// Word error rate and real-time factor through the app's transcriber on a
// mixed set: dictated messages with natural pauses, short takes, and the
// human readings (five voices) as read prose; one core. Beside it, the check
// files (librivox 0920 and 0930, never used to choose anything) through the
// same path: a change to the recognizer lands only when neither gets worse.
// Goals: the rates go down; real-time factor <= 0.25.
//   MixedSetBench          every take as a file, as a take recovered at launch is heard
//   MixedSetBench --live   every take through the live recognizer, as a take is heard while spoken
//   MixedSetBench --paced 0.3,0.6,1.0,1.5 [--scale S]
//                          the live recognizer fed at the take's pace (S times it; 1 unless given),
//                          the stop pressed that many seconds after the last words: per delay the
//                          rates, the stop's wait for its words (median, 95th percentile, most) and
//                          the process's share of a core while the takes went on

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/audio/SpeechSets.h"
#include "tests/support/TempDir.h"

using namespace lumra;

int main(int argc, char** argv) {
    bool verbose = false;
    if (!sets::benchStart(argc, argv, verbose)) return 1;
    (void)verbose;
    const bool live = argc > 1 && std::string(argv[1]) == "--live";
    std::vector<double> delays;
    double scale = 1;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--scale") scale = std::max(0.1, std::atof(argv[i + 1]));
        if (a != "--paced") continue;
        std::stringstream list(argv[i + 1]);
        for (std::string d; std::getline(list, d, ',');) delays.push_back(std::atof(d.c_str()));
    }
    const bool paced = !delays.empty();
    if (paced) sets::anyCore();
    std::printf("path: %s\n", paced  ? "live, fed at the take's pace, the stop pressed after the last words"
                                : live ? "live (a phrase over 2 s decoded as it comes)"
                                       : "file (every phrase decoded whole)");
    SphinxTranscriber engine;
    double delay = 0;
    std::vector<double> waits;
    double cpu = 0, wall = 0;
    auto hear = [&](const std::filesystem::path& take) {
        if (!paced) return live ? sets::transcribeLive(engine, take) : sets::transcribeTake(engine, take);
        auto p = sets::transcribePaced(engine, take, delay, scale);
        waits.push_back(p.stopWait);
        cpu += p.cpu;
        wall += p.wall;
        return p.heard;
    };
    testing::TempDir dir;
    sets::Maker maker(dir.path());
    std::vector<std::pair<std::string, std::vector<sets::Item>>> parts = {
        {"messages", sets::messageSet(maker)}, {"short takes", sets::shortSet(maker)}};
    std::vector<sets::Item> prose;
    for (const auto& h : sets::humans()) {
        if (h.name.size() != 4 || h.name[0] != '0') continue;  // the librivox tuning readings
        for (std::size_t v = 0; v < sets::humanVoices().size(); ++v) {
            sets::Samples s = maker.silence(0.3);
            auto spoken = maker.human(h, v);
            s.insert(s.end(), spoken.begin(), spoken.end());
            prose.push_back({maker.take(s), h.text, sets::humanVoices()[v].first, {}, {}, {}});
        }
    }
    parts.push_back({"read prose", prose});
    auto measure = [&]() -> bool {
        int allErrors = 0, allWords = 0, fileInstead = 0;
        double allAudio = 0, allSpent = 0;
        for (const auto& [name, items] : parts) {
            int errors = 0, words = 0;
            double audio = 0, spent = 0;
            for (const auto& item : items) {
                auto heard = hear(item.take);
                fileInstead += heard.fileInstead;
                errors += sets::edits(sets::bare(item.reference), sets::bare(heard.text));
                words += static_cast<int>(sets::bare(item.reference).size());
                audio += heard.seconds;
                spent += heard.spent;
            }
            std::printf("%-12s WER %.3f (%d/%d words)  RTF %.3f\n", name.c_str(), double(errors) / words, errors, words,
                        spent / audio);
            allErrors += errors, allWords += words, allAudio += audio, allSpent += spent;
        }
        std::printf("mixed set    WER %.3f (%d/%d words)  RTF %.3f over %.0f s (goal <= 0.25)\n",
                    double(allErrors) / allWords, allErrors, allWords, allSpent / allAudio, allAudio);
        // The check files, as takes the app writes.
        int checkErrors = 0, checkWords = 0;
        std::ifstream listed(testing::kSpeechData / "librivox" / "transcription");
        std::string line;
        while (std::getline(listed, line)) {
            const auto open = line.rfind('('), close = line.rfind(')');
            if (open == std::string::npos || close == std::string::npos || close < open) continue;
            const std::string id = line.substr(open + 1, close - open - 1);
            if (id.size() < 4 || (id.substr(id.size() - 4) != "0920" && id.substr(id.size() - 4) != "0930")) continue;
            std::vector<std::string> reference;
            for (const auto& w : sets::bare(line.substr(0, open)))
                if (w != "<s>" && w != "</s>") reference.push_back(w);
            const auto take = dir / (id + ".m4a");
            if (!std::filesystem::exists(take) &&
                !sets::writeTake(take, sets::read16k(testing::kSpeechData / "librivox" / (id + ".wav"))))
                return false;
            auto heard = hear(take);
            fileInstead += heard.fileInstead;
            const int e = sets::edits(reference, sets::bare(heard.text));
            std::printf("check %s   WER %.3f (%d/%zu words)  %s\n", id.substr(id.size() - 4).c_str(),
                        double(e) / static_cast<double>(reference.size()), e, reference.size(), heard.text.c_str());
            checkErrors += e;
            checkWords += static_cast<int>(reference.size());
        }
        if (!checkWords) {
            std::puts("check files missing (pocketsphinx-testdata)");
            return false;
        }
        std::printf("check files  WER %.3f (%d/%d words)  beside the mixed set's %.3f\n", double(checkErrors) / checkWords,
                    checkErrors, checkWords, double(allErrors) / allWords);
        if (live || paced) std::printf("takes whose live words the app would not use (the file's counted): %d\n", fileInstead);
        return true;
};
    if (!paced) return measure() ? 0 : 1;
    for (const double d : delays) {
        delay = d;
        waits.clear();
        cpu = wall = 0;
        std::printf("-- the stop %.2f s after the last words, fed at %.2f times the take's pace\n", d, scale);
        if (!measure()) return 1;
        std::sort(waits.begin(), waits.end());
        auto at = [&](double q) { return waits[std::min(waits.size() - 1, static_cast<std::size_t>(q * waits.size()))]; };
        int over = 0;
        for (double w : waits) over += w > 0.3;
        rusage use{};
        getrusage(RUSAGE_SELF, &use);
        std::printf("stop %.2f s: the stop's wait for its words median %.0f ms, p95 %.0f ms, most %.0f ms, over 300 ms %d "
                    "of %zu; recognizer %.0f %% of a core while the takes went on; peak memory %.0f MB\n",
                    d, at(0.5) * 1000, at(0.95) * 1000, waits.back() * 1000, over, waits.size(),
                    wall > 0 ? 100.0 * cpu / wall : 0.0, static_cast<double>(use.ru_maxrss) / 1024.0);
    }
    return 0;
}
