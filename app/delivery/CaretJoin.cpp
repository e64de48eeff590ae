#include "app/delivery/CaretJoin.h"

#include <memory>
#include <mutex>

#include "app/cleanup/Lexicon.h"
#include "app/delivery/DesktopInsert.h"
#include "platform/dispatch/Queue.h"
#include "platform/text/Unicode.h"
#include "platform/text/WordLists.h"

namespace lumra {

namespace {

std::u32string codePoints(std::u16string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        out.push_back(c);
    }
    return out;
}
std::u32string codePoints(std::string_view utf8) { return codePoints(text::toUtf16(utf8)); }

std::string utf8(const std::u32string& s) {
    std::u16string u;
    for (char32_t c : s) {
        if (c >= 0x10000) {
            c -= 0x10000;
            u.push_back(char16_t(0xD800 + (c >> 10)));
            u.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            u.push_back(char16_t(c));
        }
    }
    return text::toUtf8(u);
}

const std::u32string sentenceEnds = U".!?…";
const std::u32string closers = U"\"'”’»)]}";
const std::u32string marks = U".,;:!?";

// Inside a sentence: something stands before the caret on its line and it
// does not end a sentence (a closing quote or bracket after the end counts
// as the end).
bool insideSentence(const std::u32string& before) {
    std::size_t n = before.size();
    while (n > 0 && text::isHorizontalSpace(before[n - 1])) --n;
    if (n == 0) return false;
    while (n > 1 && closers.find(before[n - 1]) != std::u32string::npos) --n;
    const char32_t last = before[n - 1];
    if (text::isWhitespace(last)) return false;  // a line break: a new line starts
    return sentenceEnds.find(last) == std::u32string::npos;
}

// The first word's letters (up to the first character that is no letter).
std::u32string firstWord(const std::u32string& words) {
    std::size_t n = 0;
    while (n < words.size() && text::isLetter(words[n])) ++n;
    return words.substr(0, n);
}

std::u32string lowerFirst(std::u32string words) {
    const auto low = codePoints(text::lower(utf8(words.substr(0, 1))));
    if (low.size() == 1) words[0] = low[0];
    return words;
}

}  // namespace

std::string CaretJoin::fit(const std::optional<std::u16string>& before, const std::string& words,
                           const std::optional<std::u16string>& after, const KeepsCapital& keeps) {
    if (words.empty()) return words;
    std::u32string w = codePoints(std::string_view(words));
    if (before && keeps && insideSentence(codePoints(std::u16string_view(*before)))) {
        const std::u32string first = firstWord(w);
        bool capitalised = first.size() > 1 && text::isUppercase(first[0]);
        for (std::size_t i = 1; capitalised && i < first.size(); ++i) capitalised = text::isLowercase(first[i]);
        if (capitalised && !keeps(utf8(first))) w = lowerFirst(w);
        else if (first.size() == 1 && first[0] != U'I' && text::isUppercase(first[0]) && !keeps(utf8(first)))
            w = lowerFirst(w);
    }
    if (after && !after->empty()) {
        const std::u32string a = codePoints(std::u16string_view(*after));
        std::size_t i = 0;
        while (i < a.size() && text::isHorizontalSpace(a[i])) ++i;
        const bool touching = i == 0;
        const char32_t next = i < a.size() ? a[i] : 0;
        const bool ownStop = w.size() > 1 && w.back() == U'.' && w[w.size() - 2] != U'.';
        // A mark already there ends the words; a lower-case word or a number
        // goes on with the sentence they are now part of.
        if (ownStop && next && (marks.find(next) != std::u32string::npos || text::isLowercase(next) ||
                                text::isNumber(next)))
            w.pop_back();
        if (touching && next && (text::isLetter(next) || text::isNumber(next))) w.push_back(U' ');
    }
    return DesktopInsert::joined(before, utf8(w));
}

namespace {

std::shared_ptr<const WordHearing::Lexicon> loadWordList() {
    WordHearing::Lexicon::Sources s;
    s.words = text::WordLists::lines(text::WordLists::wordsFile).value_or(std::vector<std::string>{});
    s.names = text::WordLists::lines(text::WordLists::namesFile).value_or(std::vector<std::string>{});
    return std::make_shared<const WordHearing::Lexicon>(std::move(s));
}

}  // namespace

CaretJoin::KeepsCapital CaretJoin::wordList(bool wait) {
    static std::mutex lock;
    static std::shared_ptr<const WordHearing::Lexicon> lexicon;
    static bool asked = false;
    std::shared_ptr<const WordHearing::Lexicon> lex;
    {
        std::lock_guard guard(lock);
        lex = lexicon;
        if (!lex && !asked) {
            asked = true;
            Queue::global(QoS::userInitiated).async([] {
                auto made = loadWordList();
                std::lock_guard guard(lock);
                if (!lexicon) lexicon = std::move(made);
            });
        }
    }
    if (!lex && wait) {
        auto made = loadWordList();
        std::lock_guard guard(lock);
        if (!lexicon) lexicon = std::move(made);
        lex = lexicon;
    }
    if (!lex) return nullptr;
    return [lex](std::string_view word) {
        const std::string w = text::lower(word);
        return lex->name(w) || !lex->lowerWords().count(w);
    };
}

}  // namespace lumra
