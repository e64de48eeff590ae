#pragma once
// The English spell checker (hunspell with the en_US dictionary). It sits
// behind its own mutex so any thread may ask, and nobody waits on the main
// thread for an answer.

#include <memory>
#include <string>
#include <string_view>

namespace lumra::text {

class SpellChecker {
public:
    virtual ~SpellChecker() = default;
    // True when no word of the text is misspelled (a text without words passes).
    virtual bool accepts(std::string_view text) const = 0;

    // The en_US checker, loaded once; when the dictionary is missing it accepts nothing.
    static std::shared_ptr<const SpellChecker> english();
};

// A checker over given .aff/.dic files.
std::shared_ptr<const SpellChecker> makeHunspell(const std::string& affPath, const std::string& dicPath);

}  // namespace lumra::text
