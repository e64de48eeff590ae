// Word error rate and real-time factor through the app's transcriber on a
// mixed set: dictated messages with natural pauses, short takes, and the
// human readings (five voices) as read prose; one core.
// Goals: the rate goes down; real-time factor <= 0.25.

#include <cstdio>

#include "app/audio/SpeechSets.h"
#include "tests/support/TempDir.h"

using namespace lumra;

int main(int argc, char** argv) {
    bool verbose = false;
    if (!sets::benchStart(argc, argv, verbose)) return 1;
    (void)verbose;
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
    SphinxTranscriber engine;
    int allErrors = 0, allWords = 0;
    double allAudio = 0, allSpent = 0;
    for (const auto& [name, items] : parts) {
        int errors = 0, words = 0;
        double audio = 0, spent = 0;
        for (const auto& item : items) {
            auto heard = sets::transcribeTake(engine, item.take);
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
    return 0;
}
