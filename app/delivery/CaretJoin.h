#pragma once
// How a take's words meet the text around the caret, as a person would write
// them there: one space where they would run on (`DesktopInsert::joined`), no
// capital on a first word inside a sentence, no full stop of their own before
// a mark or a word already after the caret. What cannot be read stays as the
// words have it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumra {

struct CaretJoin {
    // Whether a capitalised first word keeps its capital inside a sentence
    // (a name, "I", a word the word list knows only capitalised).
    using KeepsCapital = std::function<bool(std::string_view word)>;

    // `before`/`after`: the few UTF-16 units before the caret (or selection)
    // and after it; none when unreadable. Without `keeps` no capital changes.
    static std::string fit(const std::optional<std::u16string>& before, const std::string& words,
                           const std::optional<std::u16string>& after, const KeepsCapital& keeps);

    // The system word list's answer, loaded once off the caller's thread;
    // none until it is loaded (a take meanwhile keeps its capitals), unless
    // `wait`: then a caller that finds it not loaded loads it (about a tenth
    // of a second, once).
    static KeepsCapital wordList(bool wait = false);
};

}  // namespace lumra
