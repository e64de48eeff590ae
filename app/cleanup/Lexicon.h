#pragma once
// Word knowledge shared by the hearing of dictionary words and correction
// judging: is a word known, everyday, a name, rare; is a heard form safe to
// correct. Built once from the system word lists and the spell checker, then
// read-only and shareable between threads. The spell checker has its own lock,
// so no question ever waits for the main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace lumra::WordHearing {

class Lexicon {
public:
    using Set = std::unordered_set<std::string>;

    // Where the knowledge comes from; the system's by default, tables in tests.
    struct Sources {
        std::vector<std::string> words;   // lines of the word list
        std::vector<std::string> names;   // lines of the first-name list
        std::optional<Set> embedding;     // everyday English words; absent when the list is missing
        std::function<bool(std::string_view)> spell;  // English spell check of a text
    };

    Lexicon();  // /usr/share/dict/words, the propernames list, the everyday list, hunspell en_US
    explicit Lexicon(Sources sources);

    bool known(std::string_view word) const;
    bool everyday(std::string_view word) const;
    bool name(std::string_view word) const;
    bool rare(std::string_view word) const;
    bool recase(std::string_view spelling) const;
    // (kind, why), kind "safe", "ambiguous" or "dropped".
    std::pair<std::string, std::string> classify(std::string_view heard, int count, std::string_view spelling) const;
    std::optional<std::string> promotion(std::string_view heard, int count, int clips) const;

    static const Set& function();
    static const Set& extra();
    static const Set& numberWords();

    const Set& words() const { return words_; }
    const Set& lowerWords() const { return lowerWords_; }
    const Set& capitalOnly() const { return capitalOnly_; }
    const Set& firstNames() const { return firstNames_; }

private:
    bool common(std::string_view word) const;
    bool commonInEmbedding(std::string_view word) const;
    bool spelled(const std::vector<std::string>& forms) const;
    bool inEmbedding(const std::string& word) const;

    Set words_;
    Set lowerWords_;
    Set capitalOnly_;
    Set firstNames_;
    std::optional<Set> embedding_;
    std::function<bool(std::string_view)> spell_;
};

}  // namespace lumra::WordHearing
