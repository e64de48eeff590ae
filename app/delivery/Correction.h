#pragma once
// Judging what the user did to a text the app pasted: the tokens and word
// alignment, the verdicts and lessons, the sound key and letter distance, the
// reading of one field text, and the watch that follows the pasted span in the
// field while the user edits it. All pure values and functions; any thread.
//
// Offsets and lengths are UTF-16 code units, as accessibility text ranges
// count them; texts are UTF-8. Character counts (distances, sound keys, the
// letters of a text) are counts of extended grapheme clusters.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/cleanup/WordList.h"
#include "app/cleanup/WordRules.h"
#include "platform/text/Unicode.h"

namespace lumra {

namespace WordHearing {
class Lexicon;
}

struct Correction {
    using Range = text::Range;
    using Time = std::chrono::system_clock::time_point;

    // ---- verdicts ----
    enum class Reason {
        learned,
        unchanged,
        casingOrPunctuation,
        notFound,
        twice,
        rewrite,
        scattered,
        added,
        removed,
        tooLong,
        notSoundAlike,
        everyday,
        grammarWord,
        undone,
        newWord,
        notInDictionary,
        otherWord,
        covered,
        noNeighbour,
        known,
        noMatch,
    };
    // The verdict text, as logged and summarised.
    static std::string_view rawValue(Reason reason);
    static std::optional<Reason> reason(std::string_view rawValue);
    static const std::vector<Reason>& allReasons();
    // The change looks like an ordinary edit rather than a corrected mishearing.
    static bool isEdit(Reason reason);

    // ---- records ----
    struct Lesson {
        struct Word {
            enum class Kind { known, newSpelling };
            Kind kind = Kind::known;
            std::string value;  // known: the word's id; newSpelling: the spelling to add
            static Word known(std::string id) { return {Kind::known, std::move(id)}; }
            static Word newWord(std::string spelling) { return {Kind::newSpelling, std::move(spelling)}; }
            bool operator==(const Word&) const = default;
        };
        Word word;
        WordRules::Learned learned;
        std::string why;
        bool operator==(const Lesson&) const = default;
    };

    struct Finding {
        std::string heard;
        std::string written;
        Reason reason = Reason::unchanged;
        std::optional<Lesson> lesson;
        bool operator==(const Finding&) const = default;
    };

    struct Reading {
        std::optional<Reason> reason;  // set when the paste as a whole taught nothing
        std::vector<Finding> findings;

        std::vector<Lesson> lessons() const;
        std::string why() const;
        std::string summary() const;
        // `learned`: how many pairs the caller actually recorded.
        std::string summary(int learned) const;
        bool operator==(const Reading&) const = default;
    };

    // The four word predicates judging asks (of keys). Called only on the
    // thread the judging runs on.
    struct Judge {
        std::function<bool(const std::string&)> known;
        std::function<bool(const std::string&)> everyday;
        std::function<bool(const std::string&)> name;
        std::function<bool(const std::string&)> grammar;

        // The judge the paste watch hands on: the word lexicon's tests, and
        // membership of its grammar words.
        static Judge of(std::shared_ptr<const WordHearing::Lexicon> lexicon);
    };

    // One whitespace-separated piece of a text holding a letter or number.
    struct Token {
        std::string text;   // the whole piece
        std::string core;   // first to last letter-or-number character
        std::string key;    // key(core)
        bool lead = false;  // characters before the core
        std::string trail;  // characters after the core
        Range range;        // UTF-16, in the text that was cut
        bool operator==(const Token&) const = default;
    };

    // ---- alignment ----
    enum class Step { same, changed, dropped, added };
    struct Op {
        Step step = Step::same;
        std::optional<int> d;  // delivered token index
        std::optional<int> f;  // field token index
        bool operator==(const Op&) const = default;
    };
    // Field-token indexes [start, end) the delivered tokens were laid over.
    struct Place {
        int start = 0;
        int end = 0;
        std::vector<Op> ops;
        bool operator==(const Place&) const = default;
    };
    // Half-open index range.
    struct Span {
        int lo = 0;
        int hi = 0;
        int size() const { return hi - lo; }
        bool empty() const { return hi <= lo; }
        bool operator==(const Span&) const = default;
    };
    // One changed place: delivered indexes and field indexes; either may be empty.
    struct Region {
        Span oldRange;
        Span newRange;
        bool operator==(const Region&) const = default;
    };

    static constexpr long long maxCells = 20'000'000;

    static std::vector<Token> tokens(std::string_view text);
    static std::vector<Token> tokens(std::u16string_view text);
    // d and f non-empty and d.size() × f.size() ≤ maxCells: callers check.
    // `near`: a field-token index the chosen place should end close to.
    static std::pair<Place, bool> locate(const std::vector<Token>& d, const std::vector<Token>& f,
                                         std::optional<int> near);

    // ---- sound key and letter distance ----
    static constexpr double soundCeiling = 0.34;
    static constexpr double letterCeiling = 0.6;
    static std::string key(std::string_view text);
    static std::string letters(std::string_view text);
    static std::string sound(std::string_view text);
    static double distance(std::string_view a, std::string_view b);
    struct Distances {
        double sound = 0;
        double letters = 0;
    };
    static Distances distances(std::string_view a, std::string_view b);
    static bool soundAlike(std::string_view a, std::string_view b);

    // ---- judging one reading's changed places ----
    struct DictionaryWord {
        WordList::Word word;
        std::vector<std::string> keys;
    };
    struct Context {
        std::vector<Token> d;
        std::vector<Token> f;
        std::map<int, int> dToF;
        std::map<int, int> fToD;
        std::vector<DictionaryWord> dictionary;
        WordRules::Entries entries;
        Judge judge;
        std::string at;

        Context(std::vector<Token> d, std::vector<Token> f, const std::vector<Op>& ops,
                const std::vector<WordList::Word>& words, WordRules::Entries entries, Judge judge, std::string at);

        Finding finding(const Region& region) const;
        std::optional<std::pair<WordList::Word, Span>> dictionaryWord(Span around, const std::vector<Token>& words,
                                                                      const std::map<int, int>& unchanged) const;
        std::optional<std::string> newName(Span range) const;
        // (index into d, lies before)
        std::optional<std::pair<int, bool>> neighbour(const std::vector<int>& indices, bool after) const;
        std::string neighbourSpelling(int i) const;
        bool everyday(const std::vector<Token>& run) const;
    };

    // ---- reading one field text ----
    static Reading read(std::string_view delivered, std::string_view fieldNow, const std::vector<WordList::Word>& words,
                        const WordRules::Entries& entries, const Judge& judge, Time at);
    static std::vector<Lesson> learn(std::string_view delivered, std::string_view fieldNow,
                                     const std::vector<WordList::Word>& words, const WordRules::Entries& entries,
                                     const Judge& judge, Time at);

    // ---- following the pasted span in the field ----
    struct Watch {
        enum class Status { looking, following, gone, skipped };
        struct Window {
            Range range;
            std::u16string text;
            bool operator==(const Window&) const = default;
        };

        static constexpr int margin = 1000;
        static constexpr int slack = 500;
        static constexpr int caretSlack = 256;
        static constexpr int blind = 20000;

        std::string delivered;
        std::vector<Token> pasted;
        int length = 0;
        std::optional<Range> place;
        int typedBefore = 0;
        int typedAfter = 0;
        std::optional<Window> window;
        int count = 0;
        bool over = false;
        std::optional<std::string> last;
        int reads = 0;
        bool edited = false;
        // The text beside the caret when the words went in (a few units each
        // side, as the stop read them); none where it could not be read. They
        // tell the paste from the same words elsewhere in the field.
        std::optional<std::u16string> beforeCaret;
        std::optional<std::u16string> afterCaret;
        // The span was lost to a read that kept nothing of the text around
        // it, or saw only part of the field: the next reads cover the field
        // (or a wide stretch of it) and look for the paste again, and only
        // `looksAdrift` of them in a row without it make it gone (a buffer
        // that moved, an app that answered a stale text). `drifted` is where
        // the span stood.
        bool adrift = false;
        std::optional<Range> drifted;
        int misses = 0;  // reads adrift that did not find the paste
        static constexpr int looksAdrift = 5;
        // The text that stood right before and after the span when it last
        // held the paste recognisably ("" where the span met the field's
        // start or end), as far as the read showed it. A span found again
        // must stand between them, and text between them that holds none
        // of the paste's words means the paste was deleted or replaced.
        std::optional<std::u16string> lead;
        std::optional<std::u16string> trail;
        static constexpr int anchorUnits = 16;

        explicit Watch(std::string delivered);

        bool found() const { return last.has_value(); }
        std::optional<Range> span(int count, std::optional<int> caret) const;
        Status feed(std::u16string_view text, int at, int count, std::optional<int> caret);
        Status feed(std::string_view text, int at, int count, std::optional<int> caret);
        std::optional<Reading> reading(const std::vector<WordList::Word>& words, const WordRules::Entries& entries,
                                       const Judge& judge, Time at) const;

        // The pieces of feed.
        static std::pair<int, int> common(std::u16string_view a, std::u16string_view b);
        struct Moved {
            Range place;
            int before = 0;
            int after = 0;
        };
        static Moved follow(Range place, int before, int after, int from, int to, int now, std::u16string_view text,
                            int at, int words);
        static int typedOn(const std::u16string& units, int shortBy, bool joined);
        static Window around(Range range, std::u16string_view text, int at);
        bool recognisable(std::u16string_view text) const;
        // Where the delivered text stands verbatim in `text` (offsets in it):
        // the one ending nearest the caret, or, among several, the one the
        // text beside the caret agrees with.
        std::optional<Range> verbatim(std::u16string_view text, int at, std::optional<int> caret) const;
        // Where the paste, as changed since, stands in `text` now (field
        // offsets): the recognisable place nearest `near`, or none.
        std::optional<Range> relocate(std::u16string_view text, int at, std::optional<int> near) const;
        // What stands between the anchors in `text`, their pair nearest
        // `near` (field offsets): none when either anchor is not in the
        // read; otherwise the stretch between them (trimmed of white space)
        // and whether it still holds the paste (a deleted paste leaves an
        // empty stretch; one replaced whole keeps none of its words).
        struct Between {
            Range range;
            bool holds = false;
        };
        std::optional<Between> between(std::u16string_view text, int at, int count, Range near) const;
        // Whether a span at `range` of `text` has either anchor beside it
        // (true when there are no anchors yet).
        bool anchoredAt(std::u16string_view text, int at, int count, Range range) const;

    private:
        Status look(std::u16string_view text, int at, int count, std::optional<int> caret);
        Status keepUp(std::u16string_view text, int at, int count);
        Status settle(Range found, std::u16string_view text, int at, int count);
        Status regain(std::u16string_view text, int at, int count);
        std::optional<Range> adriftSpan(int count) const;
        void trimEdges(Range& place, int before, int after, std::u16string_view text, int at) const;
        void anchor(Range place, std::u16string_view text, int at, int count);
    };
};

}  // namespace lumra
