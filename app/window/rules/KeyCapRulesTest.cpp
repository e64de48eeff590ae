#include "app/window/rules/KeyCapRules.h"

#include <gtest/gtest.h>

namespace lumra {
namespace {

using K = KeyCapKey;

TEST(KeyCapRules, CombosListModifiersInOrderThenTheKey) {
    auto names = [](const std::vector<K>& keys) {
        std::string out;
        for (const auto& k : keys) out += (out.empty() ? "" : "+") + k.name;
        return out;
    };
    int asked = 0;
    auto keyName = [&](std::uint32_t code) {
        ++asked;
        return code == 0 ? std::string("A") : std::string("?");
    };
    EXPECT_EQ(names(KeyCapRules::keysOf({49, 0x300}, keyName)), "shift+command+space");
    EXPECT_EQ(names(KeyCapRules::keysOf({0, 0x1000 | 0x800 | 0x200 | 0x100}, keyName)), "control+option+shift+command+A");
    EXPECT_EQ(names(KeyCapRules::keysOf({0, 0x400}, keyName)), "A");  // Caps Lock adds no cap
    asked = 0;
    struct Case {
        std::uint32_t code;
        const char* name;
    } words[] = {{36, "return"}, {48, "tab"}, {49, "space"}, {51, "delete"}, {53, "esc"}};
    for (const auto& w : words) EXPECT_EQ(KeyCapRules::keysOf({w.code, 0}, keyName).back().name, w.name);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(KeyCapRules::keysOf({49, 0x300})[0].symbol, "\u21E7");
    EXPECT_EQ(KeyCapRules::keysOf({6, 0}).back().name, "Z");  // the standard layout when none is given
}

KeyCapRules::Fonts fixedFonts() {
    // Every character 7 points wide; symbols count as one character.
    auto measure = [](const std::string& s) {
        double n = 0;
        for (unsigned char c : s)
            if ((c & 0xC0) != 0x80) ++n;
        return n * 7.0;
    };
    return {measure, measure, measure};
}

TEST(KeyCapRules, WidthsBySizeAndPlace) {
    const auto fonts = fixedFonts();
    struct Case {
        K key;
        KeyCapSize size;
        bool alone;
        double width;
    } cases[] = {
        {K::command(), KeyCapSize::large, true, 68},
        {K::command(), KeyCapSize::large, false, 36},
        {K::space(), KeyCapSize::large, false, 72},
        {K::space(), KeyCapSize::title, false, 88},
        {K::space(), KeyCapSize::large, true, 120},
        {K::space(), KeyCapSize::title, true, 132},
        {K::letter("w"), KeyCapSize::large, true, 36},
        {K::letter("w"), KeyCapSize::title, false, 44},
        {K::esc(), KeyCapSize::title, true, 48},
        {K{"return", std::nullopt}, KeyCapSize::large, true, 6 * 7 + 22},
        {K{"return", std::nullopt}, KeyCapSize::title, true, 6 * 7 + 24},
        // row: glyph, 4-point gap, word; 16 of margin
        {K::command(), KeyCapSize::row, true, 7 + 4 + 49 + 16},
        {K::command(), KeyCapSize::row, false, 28},  // glyph alone, at least 28
        {K::command(), KeyCapSize::small, true, 7 + 3 + 49 + 12},
        {K::letter("a"), KeyCapSize::small, true, 20},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeyCapRules::width(c.key, c.size, c.alone, fonts), c.width)
            << c.key.name << " size " << int(c.size) << " alone " << c.alone;
}

TEST(KeyCapRules, WordsOfACap) {
    EXPECT_EQ(KeyCapRules::words(K::command(), false), (std::vector<std::string>{"\u2318", "command"}));
    EXPECT_EQ(KeyCapRules::words(K::command(), true), (std::vector<std::string>{"\u2318"}));
    EXPECT_EQ(KeyCapRules::words(K::fn(), false), (std::vector<std::string>{"fn"}));
    EXPECT_EQ(K::letter("q").name, "Q");
    EXPECT_EQ(KeyCapRules::metrics(KeyCapSize::row).viewHeight, 29);
    EXPECT_EQ(KeyCapRules::metrics(KeyCapSize::title).hairlineRadius, 8.5);
}

TEST(KeyCapRules, KeyListsOfTheKeySettings) {
    const Settings::Combo tap{49, 0x300};
    EXPECT_EQ(KeyCapRules::holdKeys("fn", tap), (std::vector<K>{K::fn()}));
    EXPECT_EQ(KeyCapRules::holdKeys("option", tap), (std::vector<K>{K::option()}));
    EXPECT_EQ(KeyCapRules::holdKeys("off", tap), (std::vector<K>{}));
    EXPECT_EQ(KeyCapRules::holdKeys("shortcut", tap), (std::vector<K>{K::shift(), K::command(), K::space()}));
    EXPECT_EQ(KeyCapRules::drawKey("shift"), K::shift());
    EXPECT_EQ(KeyCapRules::penUndoKeys("control", 6), (std::vector<K>{K::control(), K::letter("z")}));
}

TEST(KeyCapRules, APenKeyCodeThatIsNoKeyCodeShowsAQuestionMarkNotAnotherKey) {
    // 4294967296 + 6 would narrow to 6 (Z).
    EXPECT_EQ(KeyCapRules::penKey(4294967296LL + 6), (std::vector<K>{K{"?", std::nullopt}}));
    EXPECT_EQ(KeyCapRules::penKey(-1), (std::vector<K>{K{"?", std::nullopt}}));
    EXPECT_EQ(KeyCapRules::penKey(4294967295LL).size(), 1u);
    EXPECT_EQ(KeyCapRules::penKey(8), (std::vector<K>{K::letter("c")}));
}

}  // namespace
}  // namespace lumra
