// espeak-ng's phonemes onto the en-US model's phones, and the real program.

#include "platform/media/Pronunciation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <sstream>

#include "tests/support/Children.h"
#include "tests/support/TestData.h"

namespace lumra::media {
namespace {

// The vocabulary is refreshed on a worker, which may still read the tables
// while a quitting app runs its exit handlers.
TEST(Pronunciation, TheTablesOutliveTheExitHandlers) {
    EXPECT_EQ(testing::exitWhileRunning([] { (void)Pronunciation::phones("f_ˈaɪɚ ˈoʊ"); }), 0);
}

TEST(Pronunciation, IpaOntoTheModelsPhones) {
    const std::pair<const char*, const char*> cases[] = {
        {"l_ˈʌ_m_ɹ_ə", "L AH M R AH"},
        {"d_ˈæ_ʃ_w_ʊ_d", "D AE SH W UH D"},
        {"k_j_ˈuː_b_ɚ_n_ˌiː_t_s", "K Y UW B ER N IY T S"},
        {"θ_ˈæ_ŋ_k_s", "TH AE NG K S"},
        {"dʒ_ˈiə_ɹ_ə", "JH IY AH R AH"},                  // a two-part vowel
        {"f_ˈaɪɚ", "F AY ER"},                              // r-coloured
        {"n_ˈɪɹ", "N IH R"},
        {"ˈɛɹ", "EH R"},
        {"b_ˈɑː_ɾ_əl", "B AA D AH L"},                      // flap and syllabic l
        {"b_ˈʌ_ʔ_n̩", "B AH AH N"},                          // no glottal stop in the model
        {"ˈoʊ ˈɔː_θ", "OW AO TH"},                          // two words said as one
        {"z_ˌaɪ_ə_ˈoʊ_m_i", "Z AY AH OW M IY"},
        {"tʃ_ˈɜː_tʃ", "CH ER CH"},
        {"ð_ə ʒ", "DH AH ZH"},
        {"", ""},
        {"ˈˌː_ _", ""},
        {"ʘ_ǂ", ""},                                        // nothing to map
        {"h_ə_l_ˈoʊ\n", "HH AH L OW"},
    };
    for (const auto& [ipa, phones] : cases) EXPECT_EQ(Pronunciation::phones(ipa), phones) << ipa;
}

TEST(Pronunciation, EveryPhoneIsTheModels) {
    const std::set<std::string> model = {"AA", "AE", "AH", "AO", "AW", "AY", "B",  "CH", "D",  "DH",
                                         "EH", "ER", "EY", "F",  "G",  "HH", "IH", "IY", "JH", "K",
                                         "L",  "M",  "N",  "NG", "OW", "OY", "P",  "R",  "S",  "SH",
                                         "T",  "TH", "UH", "UW", "V",  "W",  "Y",  "Z",  "ZH"};
    const char* all = "ɑ_ɒ_æ_a_ʌ_ə_ɐ_ɔ_ɚ_ɜ_ɛ_e_ɪ_ᵻ_i_ʊ_u_o_ɯ_y_eɪ_aɪ_aʊ_oʊ_əʊ_ɔɪ_iə_aɪɚ_aʊɚ_ɑːɹ_ɔːɹ_oːɹ_ɛɹ_ɪɹ_ʊɹ_"
                      "b_d_ð_f_ɡ_g_h_j_k_l_ɫ_m_n_ŋ_p_ɹ_r_ɾ_s_ʃ_t_θ_v_w_z_ʒ_x_ç_ʍ_tʃ_dʒ_əl_n̩_l̩_m̩";
    std::istringstream phones(Pronunciation::phones(all));
    std::string p;
    int n = 0;
    while (phones >> p) {
        EXPECT_TRUE(model.count(p)) << p;
        ++n;
    }
    EXPECT_GT(n, 60);
}

TEST(Pronunciation, SaysAWordThroughEspeak) {
    LUMRA_NEED_DATA(std::filesystem::exists("/usr/bin/espeak-ng"), "espeak-ng not installed");
    EXPECT_EQ(Pronunciation::of("Lumra"), "L AH M R AH");
    // A word that looks like an option is still only a word.
    auto dash = Pronunciation::ipa("--version");
    ASSERT_TRUE(dash);
    EXPECT_EQ(dash->find("eSpeak"), std::string::npos) << *dash;
    EXPECT_FALSE(Pronunciation::ipa("Lumra", 5, "/nonexistent/espeak-ng"));
    // A program that fails gives nothing, not its output.
    EXPECT_FALSE(Pronunciation::ipa("Lumra", 5, "/bin/false"));
}

}  // namespace
}  // namespace lumra::media

namespace lumra::media {
namespace {

TEST(Pronunciation, AWordIsReadWholeThenByItsPartsOrLetters) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"Lumra", {"Lumra"}},
        {"kubernetes", {"kubernetes"}},
        {"GraphQL", {"GraphQL", "Graph QL"}},
        {"PyTorch", {"PyTorch", "Py Torch"}},
        {"JSONParser", {"JSONParser", "JSON Parser"}},
        {"S3Bucket", {"S3Bucket", "S 3 Bucket"}},
        {"YAML", {"YAML", "Y A M L"}},
        {"AWS", {"AWS", "A W S"}},
        {"NASDAQ", {"NASDAQ"}},  // too long to be spelled out
        {"I", {"I"}},
    };
    for (const auto& [word, readings] : cases) EXPECT_EQ(Pronunciation::readings(word), readings) << word;
}

TEST(Pronunciation, TheLexiconGivesTheModelsPhonesForWordsAndTheirParts) {
    // Linked, so always there: a lexicon refused at its start is a fault.
    const auto fault = Pronunciation::lexiconFault();
    ASSERT_FALSE(fault) << *fault;
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"dashwood", "D AE SH W UH D"},        // in the lexicon
        {"Redis", "R IY D IH S"},              // by its letter-to-sound rules, capitals folded
        {"Graph QL", "G R AE F K AH L"},       // part by part
        {"S3", std::nullopt},                  // not plain letters
        {"rock'n'roll", "R AA K N R OW L"},
        {"", std::nullopt},
        {"--", std::nullopt},
    };
    for (const auto& [word, phones] : cases) EXPECT_EQ(Pronunciation::lexicon(word), phones) << word;
}

TEST(Pronunciation, VariantsAreTheModelsPhonesEachOnce) {
    LUMRA_NEED_DATA(std::filesystem::exists("/usr/bin/espeak-ng"), "espeak-ng not installed");
    const auto yaml = Pronunciation::variants("YAML");
    ASSERT_GE(yaml.size(), 2u);
    EXPECT_EQ(yaml.front(), *Pronunciation::of("YAML"));
    for (std::size_t i = 0; i < yaml.size(); ++i)
        for (std::size_t j = i + 1; j < yaml.size(); ++j) EXPECT_NE(yaml[i], yaml[j]);
}

}  // namespace
}  // namespace lumra::media
