#pragma once
// The cleanup pipeline: turns the words transcription heard into the words
// that are delivered. Fillers go, dictionary spellings apply, spoken
// take-backs are carried out, and every edit is kept in a trail.
// Stateless apart from patterns built once; every function is safe on any
// thread and never fails.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::Cleanup {

// One change cleanup made.
struct Edit {
    enum class Kind { filler, takeBack, dictionary };
    Kind kind = Kind::filler;
    std::string heard;    // the text before the change
    std::string written;  // what replaced it; empty for fillers and take-backs
    bool operator==(const Edit&) const = default;

    static std::string_view raw(Kind kind);  // "filler", "take-back", "dictionary"
    static std::optional<Kind> kindOf(std::string_view raw);
};

// One firing of a take-back rule.
struct Fire {
    std::string rule;     // "restart", "swap: number", "swap: noun", …
    std::string cue;      // the cue as written
    std::string removed;  // the text cut out, cue included
    std::string before;   // the whole input text
    std::string after;    // the whole new text
    bool operator==(const Fire&) const = default;
};

struct Traced {
    std::string text;
    std::vector<Edit> edits;  // fillers, then dictionary, then take-backs
};

struct Corrected {
    std::string text;
    std::vector<Fire> fires;
};

inline constexpr std::string_view version = "fillers-3,correct-2,dictionary-2";

const std::vector<std::string>& fillers();
const std::vector<std::string>& englishOnlyFillers();
// The spoken take-back cues, each a list of lower-case words, longest first.
const std::vector<std::vector<std::string>>& takeBackCues();

// The whole pipeline. With cleanup off only the dictionary spellings apply.
Traced traced(std::string_view text, const std::optional<std::string>& locale = std::nullopt, bool cleanup = true);
// The text of traced() with cleanup on.
std::string text(std::string_view text, const std::optional<std::string>& locale = std::nullopt);
// A transcript's text cleaned with English rules.
std::string cleanText(std::string_view text);
// The dictionary stage alone, with the spelling rules in force.
std::string dictionary(std::string_view text);

bool isEnglish(const std::optional<std::string>& locale);
// The filler stage; cut is called once per filler, in text order, with the cut text.
std::string removeFillers(std::string_view text, bool english,
                          const std::function<void(const std::string&)>& cut = {});
// The take-back stage: at most 8 firings.
Corrected correct(std::string_view text);
// Joins what remains before and after a cut.
std::string mend(std::string_view left, std::string_view right);

// The version of the cleanup rules with the fingerprint of the spelling rules
// in force; changes whenever either changes.
std::string versionKey();

}  // namespace lumra::Cleanup
