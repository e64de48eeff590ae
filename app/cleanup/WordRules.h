#pragma once
// What dictionary-rules.json knows of each dictionary word (how the
// recognizer hears it, pairs learned from corrections), the comparison fold,
// and the spelling rules built from both files and applied to dictated text.
// Safe on any thread. The store's write lock and the rules cache lock are
// never held together, nor with the word list's lock.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cleanup/WordList.h"
#include "platform/text/Regex.h"
#include "platform/text/Unicode.h"

namespace lumra {

struct WordRules {
    // One way the word was heard.
    struct Variant {
        std::string heard;               // comparison key of what was written instead
        std::vector<std::string> forms;  // surface forms, in order of first appearance
        int count = 0;
        std::string kind;                // "safe", "ambiguous" ("dropped" is never stored)
        std::string why;
        bool operator==(const Variant&) const = default;
    };

    // One pair learned from a correction.
    struct Learned {
        std::string heard;
        std::string written;
        std::string at;  // ISO 8601, UTC, whole seconds
        bool operator==(const Learned&) const = default;
    };

    // What is known of one dictionary word.
    struct Entry {
        std::string spelling;
        std::string engine;
        std::string locale;
        std::string built;
        bool recase = false;
        int clips = 0;
        int heardRight = 0;
        std::vector<Variant> variants;
        std::optional<std::vector<Learned>> learned;
        bool operator==(const Entry&) const = default;
    };

    using Entries = std::map<std::string, Entry>;  // by word id

    // The whole file.
    struct Rules {
        static constexpr int format = 2;
        int version = format;
        Entries words;
        bool operator==(const Rules&) const = default;
    };

    enum class Forgot { nothing, pair, pairAndWord };

    // How the rules file read.
    enum class State { ok, undecodable, unreadable };
    struct Read {
        Entries words;
        State state = State::ok;
    };

    // One spelling rule.
    struct Rule {
        std::string phrase;   // as the entry or pair gives it, not folded
        std::string written;  // the replacement
        // The words of the phrase, in any case, a comma and white space between
        // them; matches() adds the whole-word test around each match.
        std::shared_ptr<const text::Regex> regex;
        // Lower-case ASCII pieces every match must hold (a quick test before the
        // pattern runs); empty when unknown. Filled by rules().
        std::vector<std::u16string> needles;
    };

    struct Match {
        text::Range range;  // UTF-16, in the text searched
        std::string written;
        bool operator==(const Match&) const = default;
    };

    struct Change {
        std::string heard;
        std::string written;
        bool operator==(const Change&) const = default;
    };

    struct Replaced {
        std::string text;
        std::vector<Change> changes;
    };

    // Posted on the main queue after every successful write, without payload.
    static constexpr const char* didChange = "WordRules.didChange";

    // ---- the store ----
    static std::filesystem::path file();  // beside WordList::file() unless overridden
    static void setFileOverride(std::optional<std::filesystem::path> file);

    static Rules load();  // never fails, never writes
    static Read read();

    // The one path that writes the file: under the write lock, read, change,
    // write atomically, post didChange. A file that could not be read fails the
    // update without writing; undecodable content is first moved aside to a
    // unique "dictionary-rules.json.bad…" name. False with a reason on failure.
    static bool update(const std::function<void(Entries&)>& change, std::string* why = nullptr);
    // true: stored; false: the entry already holds that pair; nullopt: the update failed.
    static std::optional<bool> learn(const Learned& pair, const WordList::Word& word, std::string* why = nullptr);
    // nullopt when the update failed.
    static std::optional<Forgot> forget(std::string_view heard, const std::string& wordID, std::string* why = nullptr);
    static Entry unheard(const std::string& spelling, std::optional<std::vector<Learned>> learned);

    // Diacritics stripped and 17 special letters spelled out; ASCII text unchanged; case kept.
    static std::string fold(std::string_view text);
    // fold, lower-cased, "’" as "'": two pairs with equal keys are the same pair.
    static std::string pairKey(std::string_view heard);
    struct SpelledOut {
        char32_t letter;
        const char* spelled;
    };
    static const std::vector<SpelledOut>& spelledOut();

    // ---- the spelling rules ----
    static std::vector<Rule> rules(const std::vector<WordList::Word>& words, const Entries& entries);
    static std::vector<Match> matches(std::string_view text, const std::vector<Rule>& rules);
    static Replaced replaced(std::string_view text, const std::vector<Rule>& rules);
    static std::string apply(std::string_view text, const std::vector<Rule>& rules);
    static std::string apply(std::string_view text);  // with the rules in force

    // The rules in force, rebuilt whenever either file is replaced.
    static std::shared_ptr<const std::vector<Rule>> current();
    static std::optional<std::string> currentFingerprint();
    static std::optional<std::string> fingerprint(const std::vector<Rule>& rules);
    static std::shared_ptr<const text::Regex> regex(std::string_view phrase);

    // How many times the rules in force were built in this process (benchmarks).
    static int buildCount();
};

}  // namespace lumra
