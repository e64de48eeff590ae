#pragma once
// Pronunciations for words the recognizer's dictionary lacks: espeak-ng's
// phonemes for the word, in IPA, put onto the acoustic model's phone set
// (the 39 phones of the en-US model, "L AH M R AH").

#include <optional>
#include <string>
#include <string_view>

namespace lumra::media {

struct Pronunciation {
    // espeak-ng's IPA with "_" between phonemes and blanks between words
    // ("l_ˈʌ_m_ɹ_ə") as the model's phones; "" when nothing maps.
    static std::string phones(std::string_view ipa);

    // Runs espeak-ng for one word (en-US voice); the word is passed after
    // "--", so it never becomes an option, and no shell is involved.
    // Blocking; nullopt when the program failed or was too slow.
    static std::optional<std::string> ipa(const std::string& word, double timeout = 5,
                                          const std::string& program = "/usr/bin/espeak-ng");
    // Both: the model's phones for the word, or nullopt.
    static std::optional<std::string> of(const std::string& word);
};

}  // namespace lumra::media
