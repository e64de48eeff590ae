#pragma once
// Pronunciations for words the recognizer's dictionary lacks: espeak-ng's
// phonemes for the word, in IPA, put onto the acoustic model's phone set
// (the 39 phones of the en-US model, "L AH M R AH").

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::media {

struct Pronunciation {
    // espeak-ng's IPA with "_" between phonemes and blanks between words
    // ("l_ˈʌ_m_ɹ_ə") as the model's phones; "" when nothing maps.
    static std::string phones(std::string_view ipa);

    // Runs espeak-ng for one word (en-US voice); the word is passed after
    // "--", so it never becomes an option, and no shell is involved.
    // Blocking; nullopt when the program failed or was too slow.
    static std::optional<std::string> ipa(const std::string& word, double timeout = 5,
                                          const std::string& program = "/usr/bin/espeak-ng",
                                          const std::string& voice = "en-us");
    // Both: the model's phones for the word as the espeak-ng voice says it, or nullopt.
    static std::optional<std::string> of(const std::string& word, const std::string& voice = "en-us");

    // The word through a lexicon of the model's own phone set with
    // letter-to-sound rules for words it lacks (flite's US English lexicon,
    // linked with its own headers): "r iy0 d ih0 s" as "R IY D IH S". Parts
    // split by blanks are looked up one by one. nullopt when the lexicon is
    // not in use (see lexiconFault) or a part is not plain letters.
    static std::optional<std::string> lexicon(const std::string& word);
    // Why the lexicon is not in use (it could not be made, or it is not the
    // one these calls were built for); nullopt when it is.
    static std::optional<std::string> lexiconFault();

    // The ways people say a written word, as the model's phones, each once:
    // as the lexicon has it, as espeak-ng says it in American and in British
    // English, as its parts where capitals split it ("GraphQL" as "Graph QL"),
    // and letter by letter when it is a short run of capitals ("YAML"). Empty
    // when none maps.
    static std::vector<std::string> variants(const std::string& word);
    // The readings tried for a word: the word itself, then its parts.
    static std::vector<std::string> readings(const std::string& word);
};

}  // namespace lumra::media
