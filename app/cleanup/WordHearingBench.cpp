// The hearing of dictionary words as the probe does it: each word in the
// sixteen clips (four carrier sentences, four voices) through the app's
// transcriber, without and with the word in the recognizer's vocabulary.
// Figure: clips in which the word itself stood where it was spoken.
//   WordHearingBench [word ...]     default: Lumra Dashwood

#include <sched.h>

#include <cstdio>

#include "app/audio/SphinxTranscriber.h"
#include "app/cleanup/WordHearing.h"
#include "platform/media/SpeechSynthesizer.h"
#include "platform/media/SphinxDecoder.h"
#include "tests/support/TempDir.h"

using namespace lumra;

int main(int argc, char** argv) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    sched_setaffinity(0, sizeof one, &one);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!SphinxModel::forLocale("en_US")) {
        std::puts("no en_US model installed");
        return 1;
    }
    std::vector<std::string> words = {"Lumra", "Dashwood"};
    if (argc > 1) words.assign(argv + 1, argv + argc);
    testing::TempDir dir;
    SphinxTranscriber engine;
    for (const auto& word : words) {
        std::vector<std::filesystem::path> clips;
        const auto table = WordHearing::clips();
        for (std::size_t n = 0; n < table.size(); ++n) {
            const auto out = dir / (word + "-" + std::to_string(n) + ".wav");
            // Rendered as the probe renders them: by the flite voices where installed.
            if (!media::SpeechSynthesizer::render(table[n].text(word), table[n].voice, table[n].rate, out,
                                                  media::SpeechSynthesizer::Options::withSpeaker()))
                return 1;
            clips.push_back(out);
        }
        for (bool known : {false, true}) {
            SphinxTranscriber::setVocabulary([known, word] { return known ? std::vector<std::string>{word} : std::vector<std::string>{}; });
            SphinxTranscriber::refreshVocabulary();
            SphinxTranscriber::awaitVocabulary();
            int right = 0;
            std::string heard;
            for (std::size_t n = 0; n < clips.size(); ++n) {
                auto result = engine.transcribe(clips[n], "en_US");
                const std::string text = result.transcript ? result.transcript->text : "";
                const std::string v = WordHearing::variant(text, table[n].carrier);
                right += WordHearing::key(v) == WordHearing::key(word);
                heard += (heard.empty() ? "" : " | ") + v;
            }
            std::printf("%-10s %s vocabulary: heard right in %d of %zu clips\n  %s\n", word.c_str(),
                        known ? "with   " : "without", right, clips.size(), heard.c_str());
        }
    }
    return 0;
}
