// Sentence ends of dictated messages (emails, chat replies, notes, questions)
// through the app's transcriber: twelve messages in synthesized voices and
// human readings joined, with natural pauses (0.25 to 0.4 s) and again with
// 0.5 s pauses. An end is found when the word before the pause carries the
// right mark and the word after it a capital.
// Goals: >= 90 % of ends found, <= 5 % of marks inside a sentence.
//   SentenceEndBench             the figures
//   SentenceEndBench --verbose   also every message

#include <cstdio>

#include "app/audio/SpeechSets.h"
#include "tests/support/TempDir.h"

using namespace lumra;

int main(int argc, char** argv) {
    bool verbose = false;
    if (!sets::benchStart(argc, argv, verbose)) return 1;
    testing::TempDir dir;
    sets::Maker maker(dir.path());
    SphinxTranscriber engine;
    for (std::optional<double> pause : {std::optional<double>{}, std::optional<double>{0.5}}) {
        auto items = sets::messageSet(maker, pause);
        sets::Ends all[2];
        int errors = 0, words = 0;
        double audio = 0, spent = 0;
        for (const auto& item : items) {
            auto heard = sets::transcribeTake(engine, item.take);
            auto e = sets::ends(item, heard.words);
            auto& a = all[item.voice.rfind("human", 0) == 0 ? 0 : 1];
            a.found += e.found, a.wanted += e.wanted, a.inside += e.inside, a.marks += e.marks;
            errors += sets::edits(sets::bare(item.reference), sets::bare(heard.text));
            words += static_cast<int>(sets::bare(item.reference).size());
            audio += heard.seconds;
            spent += heard.spent;
            if (verbose)
                std::printf("[%s] ends %d/%d inside %d\n  ref: %s\n  got: %s\n", item.voice.c_str(), e.found,
                            e.wanted, e.inside, item.reference.c_str(), heard.text.c_str());
        }
        const int found = all[0].found + all[1].found, wanted = all[0].wanted + all[1].wanted;
        const int inside = all[0].inside + all[1].inside, marks = all[0].marks + all[1].marks;
        std::printf("%s pauses: ends found %d of %d (%.0f %%; human %d/%d, synthesized %d/%d), inside a sentence "
                    "%d of %d marks (%.1f %%); WER %.3f; RTF %.3f\n",
                    pause ? "0.5 s" : "natural", found, wanted, 100.0 * found / wanted, all[0].found, all[0].wanted,
                    all[1].found, all[1].wanted, inside, marks, marks ? 100.0 * inside / marks : 0,
                    words ? double(errors) / words : 0, audio ? spent / audio : 0);
    }
    return 0;
}
