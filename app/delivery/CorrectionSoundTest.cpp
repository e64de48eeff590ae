#include <gtest/gtest.h>

#include "app/delivery/Correction.h"

namespace lumra {
namespace {

TEST(CorrectionSound, WorkedKeys) {
    const std::vector<std::pair<const char*, const char*>> keys = {
        {"knight", "NT"}, {"match", "MX"},   {"phone", "FN"},   {"back", "BK"},  {"thumb", "0M"},
        {"city", "ST"},   {"judge", "JJ"},   {"gnome", "NM"},   {"nation", "NXN"}, {"sign", "SN"},
        {"ghost", "KST"}, {"signs", "SNS"},  {"apple", "APL"},  {"signal", "SKNL"}, {"accent", "AKSNT"},
        {"yes", "YS"},    {"xavier", "SFR"}, {"ahead", "AHT"},  {"white", "WT"},  {"queen", "KN"},
        {"school", "SKL"}, {"4g", "4K"},
        // one-letter keys and the start rules
        {"x", "S"}, {"y", "A"}, {"b", "B"}, {"c", "K"}, {"g", "K"}, {"h", ""}, {"w", ""}, {"wh", "W"},
        {"mb", "M"}, {"wrap", "RP"}, {"psalm", "SLM"}, {"Knight!", "NT"}, {"...", ""}, {"edge", "AJ"},
        {"daughter", "TTR"}, {"ghee", "K"}, {"wheel", "WL"}, {"axe", "AKS"}, {"café", "KF"},
    };
    for (const auto& [text, key] : keys) EXPECT_EQ(Correction::sound(text), key) << text;
}

TEST(CorrectionSound, KeysAndLetters) {
    EXPECT_EQ(Correction::key("Don\u2019t"), "don't");
    EXPECT_EQ(Correction::key("Café"), "cafe");
    EXPECT_EQ(Correction::letters("Don\u2019t!"), "dont");
    EXPECT_EQ(Correction::letters("e-mail 2"), "email2");
    EXPECT_EQ(Correction::letters("?!, -"), "");
}

TEST(CorrectionSound, Distances) {
    EXPECT_DOUBLE_EQ(Correction::distance("", ""), 0);
    EXPECT_DOUBLE_EQ(Correction::distance("", "a"), 1);
    EXPECT_DOUBLE_EQ(Correction::distance("a", ""), 1);
    EXPECT_DOUBLE_EQ(Correction::distance("abc", "abd"), 1.0 / 3);
    EXPECT_DOUBLE_EQ(Correction::distance("café", "cafe"), 0.25);       // characters, unfolded
    EXPECT_DOUBLE_EQ(Correction::distance("cafe\u0301", "café"), 0);   // canonically equal
    EXPECT_DOUBLE_EQ(Correction::distance("kitten", "sitting"), 3.0 / 7);

    auto none = Correction::distances("...", "!!");
    EXPECT_EQ(none.sound, 0);
    EXPECT_EQ(none.letters, 0);
    EXPECT_TRUE(Correction::soundAlike("...", "!!"));
    EXPECT_FALSE(Correction::soundAlike("ph", "f"));  // both F, but no letter in common
    EXPECT_TRUE(Correction::soundAlike("their", "there"));
}

TEST(CorrectionSound, CeilingsAreInclusive) {
    // A letter distance of exactly 0.6 (3 of 5) is still within the ceiling.
    EXPECT_DOUBLE_EQ(Correction::distance("abcde", "xyzde"), 0.6);
    EXPECT_TRUE(Correction::distance("abcde", "xyzde") <= Correction::letterCeiling);
    // Sound keys of 50 characters 17 apart give exactly 0.34.
    std::string a(50, 'M'), b = std::string(17, 'N') + std::string(33, 'M');
    EXPECT_DOUBLE_EQ(Correction::distance(a, b), 0.34);
    EXPECT_TRUE(Correction::distance(a, b) <= Correction::soundCeiling);
    // Words: "cat" / "kat" share the key KT and differ in one letter of three.
    auto d = Correction::distances("cat", "kat");
    EXPECT_EQ(d.sound, 0);
    EXPECT_DOUBLE_EQ(d.letters, 1.0 / 3);
    EXPECT_TRUE(Correction::soundAlike("cat", "kat"));
}

}  // namespace
}  // namespace lumra
