#pragma once
// The recognizer hears bare lower-case words; a transcript reads as written
// text. WrittenWords turns the phrases of one transcription, in order, into
// sentences: a pause long enough between words ends a sentence with a full
// stop, or a question mark when it opens as a question; the first word of a
// sentence, "I", weekdays, months and names get their capitals. A punctuation
// mark belongs to the word before it, and every word keeps its times.
//
// One instance per transcription (file or live): it remembers whether the
// sentence the last phrase left open goes on.

#include <limits>
#include <string>
#include <vector>

#include "app/audio/LiveTranscript.h"

namespace lumra {

class WrittenWords {
public:
    // Silence between two words (seconds) that ends a sentence; measured on
    // recorded speech (see AudioBench).
    static constexpr double sentencePause = 0.45;
    static constexpr double endOfAudio = std::numeric_limits<double>::infinity();

    explicit WrittenWords(double pause = sentencePause) : pause_(pause) {}

    // The next phrase as written. pauseAfter: the silence that closed the
    // phrase, endOfAudio for the last one.
    LiveFinal next(const LiveFinal& phrase, double pauseAfter);

    // Whether a sentence opening with these words (lower case) asks a question.
    static bool asks(const std::vector<std::string>& opening);
    // The word as written inside a sentence: "I", "I'm", "Monday", "London".
    // before/after: the neighbouring words in lower case ("" at an edge).
    static std::string cased(const std::string& word, const std::string& before, const std::string& after);

private:
    double pause_;
    bool open_ = false;                 // the last phrase left a sentence open
    std::vector<std::string> opening_;  // first words of the open sentence, lower case
};

}  // namespace lumra
