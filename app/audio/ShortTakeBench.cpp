// One- and two-word takes through the app's transcriber: 30 words and pairs
// cut from the human readings in five voices, 30 everyday replies in four
// synthesized voices. Goal: >= 80 % written exactly ("Thanks.", "Go forward.").
//   ShortTakeBench             the figures
//   ShortTakeBench --verbose   also every take

#include <cstdio>

#include "app/audio/SpeechSets.h"
#include "tests/support/TempDir.h"

using namespace lumra;

int main(int argc, char** argv) {
    bool verbose = false;
    if (!sets::benchStart(argc, argv, verbose)) return 1;
    testing::TempDir dir;
    sets::Maker maker(dir.path());
    auto items = sets::shortSet(maker);
    SphinxTranscriber engine;
    int exact[2] = {0, 0}, count[2] = {0, 0}, errors = 0, words = 0;
    double audio = 0, spent = 0;
    for (const auto& item : items) {
        auto heard = sets::transcribeTake(engine, item.take);
        const bool human = item.voice.rfind("human", 0) == 0;
        const bool ok = heard.text == item.reference;
        exact[human ? 0 : 1] += ok;
        ++count[human ? 0 : 1];
        errors += sets::edits(sets::bare(item.reference), sets::bare(heard.text));
        words += static_cast<int>(sets::bare(item.reference).size());
        audio += heard.seconds;
        spent += heard.spent;
        if (verbose || !ok)
            std::printf("%s %-18s %-14s -> %s\n", ok ? "  " : "x ", item.reference.c_str(), item.voice.c_str(),
                        heard.text.c_str());
    }
    std::printf("human words: %d of %d exact; replies: %d of %d exact\n", exact[0], count[0], exact[1], count[1]);
    std::printf("short takes written exactly: %d of %d (%.0f %%, goal >= 80 %%); WER %.3f; RTF %.3f\n",
                exact[0] + exact[1], count[0] + count[1], 100.0 * (exact[0] + exact[1]) / (count[0] + count[1]),
                words ? double(errors) / words : 0, audio ? spent / audio : 0);
    return 0;
}
