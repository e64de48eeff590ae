#pragma once
// The recognizer hears bare lower-case words; a transcript reads as written
// text. WrittenWords turns the phrases of one transcription, in order, into
// sentences: a long pause between words ends a sentence, and so does a
// natural one where the language model, the next word, the sentence so far
// and the speaker's own pauses agree; the end is a full stop, or a question
// mark when the sentence opens as a question; the first word of a
// sentence, "I", weekdays, months and names get their capitals. A punctuation
// mark belongs to the word before it, and every word keeps its times.
//
// One instance per transcription (file or live): it remembers whether the
// sentence the last phrase left open goes on.

#include <functional>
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

    // The recognizer's language model on a break between the words so far
    // (most recent last) and the next word: log10 odds, positive when a
    // sentence end reads likelier than going on.
    using BreakScore = std::function<double(const std::vector<std::string>& before, const std::string& after)>;
    void setBreakScore(BreakScore score) { score_ = std::move(score); }

    // The next phrase as written. pauseAfter: the silence that closed the
    // phrase, endOfAudio for the last one. The phrase's end is judged on that
    // silence alone: the next phrase's words are not known yet.
    LiveFinal next(const LiveFinal& phrase, double pauseAfter);
    // The phrases of a whole take as written, one for each, with their
    // closing silences (endOfAudio last): a join between two phrases ends a
    // sentence exactly as a pause of its length between two words of one
    // phrase would, the next phrase's words, the model's odds across it and
    // the speaker's pauses over the whole take weighed alike. The take's
    // last word ends its sentence; while the take goes on (lastPause: the
    // silence that closed its last phrase so far) it ends it only as next()
    // would.
    std::vector<LiveFinal> take(const std::vector<LiveFinal>& phrases, const std::vector<double>& pausesAfter,
                                double lastPause = endOfAudio);

    // Whether a sentence opening with these words (lower case) asks a question.
    static bool asks(const std::vector<std::string>& opening);
    // Whether the whole sentence (lower case) is a question, and so ends with
    // "?": it opens as one, and is not a condition ("had he known he would
    // have come") or a bidding ("have a good day") that only opens alike.
    static bool question(const std::vector<std::string>& sentence);
    // The word as written inside a sentence: "I", "I'm", "Monday", "London".
    // before/after: the neighbouring words in lower case ("" at an edge).
    static std::string cased(const std::string& word, const std::string& before, const std::string& after);

    // Whether a pause of `gap` seconds between these words ends a sentence:
    // a pause of `pause` always does; a shorter natural pause (from 0.2 s)
    // when the language model, the next word and the speaker's own pauses
    // agree; never after a word that leaves a sentence hanging ("the", "and"),
    // and seldom where the sentence still waits for its verb's object, its
    // question's verb or what its passive ("has been sent") is.
    // typical: the speaker's usual pause between words so far (0 if unknown);
    // between: the speaker's usual long pause between sentences so far (0 if
    // unknown); lm: the language model's log10 odds for a break (0 if unknown);
    // sentence: the open sentence's words so far, lower case, `before` last
    // (empty if unknown), to read whether it still waits for an object ("did
    // you change | the") or a verb ("what time | should").
    static bool endsAt(double gap, double pause, const std::string& before, const std::string& after,
                       const std::string& afterNext, double lm, double typical, double between = 0,
                       const std::vector<std::string>& sentence = {});

private:
    double typical() const;
    BreakScore score_;
    double between() const;
    std::vector<double> gaps_;          // pauses between words, joins of phrases too, for typical()
    double lastEnd_ = 0;                // the last phrase's end and closing silence,
    double lastPause_ = -1;             // for the pause at the next join (-1: none yet)
    std::vector<double> long_;          // pauses of at least pause_, for between()
    std::vector<std::string> recent_;   // the last words heard, lower case
    double pause_;
    bool open_ = false;                 // the last phrase left a sentence open
    std::vector<std::string> sentence_;  // words of the open sentence, lower case
};

}  // namespace lumra
