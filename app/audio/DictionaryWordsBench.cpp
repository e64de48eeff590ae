// Dictionary words through the app's transcriber: 30 names and technical
// words, each in a carrier sentence in three synthesized voices (one lowered
// by sox), without and with the words in the user's dictionary.
// Figures: the share written as the dictionary spells them (and ignoring
// capitals, which the dictionary's spelling rules then mend), and the word
// error rate of the other words. Goals: >= 80 % after; the other words no worse.
// Then dictated messages that hold none of the words, without and with them
// in the dictionary: how often one is written where it was not said, and the
// word error rate.
//   DictionaryWordsBench             the figures
//   DictionaryWordsBench --verbose   also every sentence

#include <cstdio>

#include "app/audio/SpeechSets.h"
#include "tests/support/TempDir.h"

using namespace lumra;

int main(int argc, char** argv) {
    bool verbose = false;
    if (!sets::benchStart(argc, argv, verbose)) return 1;
    testing::TempDir dir;
    sets::Maker maker(dir.path());
    auto items = sets::nameSet(maker);
    SphinxTranscriber engine;
    for (bool withWords : {false, true}) {
        SphinxTranscriber::setVocabulary([withWords] {
            return withWords ? sets::names() : std::vector<std::string>{};
        });
        SphinxTranscriber::refreshVocabulary();
        SphinxTranscriber::awaitVocabulary();
        int exact = 0, folded = 0, errors = 0, words = 0;
        double audio = 0, spent = 0;
        for (const auto& item : items) {
            auto heard = sets::transcribeTake(engine, item.take);
            const bool e = sets::writesWord(heard.text, item.word, false);
            const bool f = sets::writesWord(heard.text, item.word, true);
            exact += e;
            folded += f;
            // The other words: the dictionary word taken out of both sides.
            auto strip = [&](const std::string& text) {
                std::vector<std::string> out;
                for (const auto& w : sets::bare(text))
                    if (w != sets::lowered(item.word)) out.push_back(w);
                return out;
            };
            auto ref = strip(item.reference);
            errors += sets::edits(ref, strip(heard.text));
            words += static_cast<int>(ref.size());
            audio += heard.seconds;
            spent += heard.spent;
            if (verbose) std::printf("%s [%s] %s\n", e ? "  " : (f ? "~ " : "x "), item.voice.c_str(), heard.text.c_str());
        }
        const double n = static_cast<double>(items.size());
        std::printf("%s the dictionary: written as spelled %d of %zu (%.0f %%), ignoring capitals %d (%.0f %%); "
                    "WER of the other words %.3f; RTF %.3f\n",
                    withWords ? "with   " : "without", exact, items.size(), 100.0 * exact / n, folded,
                    100.0 * folded / n, words ? double(errors) / words : 0, audio ? spent / audio : 0);
    }
    auto messages = sets::messageSet(maker);
    for (bool withWords : {false, true}) {
        SphinxTranscriber::setVocabulary([withWords] {
            return withWords ? sets::names() : std::vector<std::string>{};
        });
        SphinxTranscriber::refreshVocabulary();
        SphinxTranscriber::awaitVocabulary();
        int errors = 0, words = 0, unsaid = 0;
        for (const auto& item : messages) {
            auto heard = sets::transcribeTake(engine, item.take);
            errors += sets::edits(sets::bare(item.reference), sets::bare(heard.text));
            words += static_cast<int>(sets::bare(item.reference).size());
            for (const auto& name : sets::names()) {
                const bool wrote = sets::writesWord(heard.text, name, false);
                unsaid += wrote;
                if (wrote && verbose) std::printf("unsaid %s: %s\n", name.c_str(), heard.text.c_str());
            }
        }
        std::printf("messages %s the dictionary: %d dictionary words written where none was said (%zu takes); "
                    "WER %.3f\n",
                    withWords ? "with   " : "without", unsaid, messages.size(), words ? double(errors) / words : 0);
    }
    return 0;
}
