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
    // Every set of the four modifiers: one cap per key, named as this
    // desktop names it, in the order Shift, Ctrl, Alt, Super.
    constexpr std::uint32_t super = 0x100, shift = 0x200, alt = 0x800, ctrl = 0x1000;
    struct Row {
        std::uint32_t modifiers;
        const char* caps;
    } rows[] = {
        {0, "Space"},
        {shift, "Shift+Space"},
        {ctrl, "Ctrl+Space"},
        {alt, "Alt+Space"},
        {super, "Super+Space"},
        {shift | ctrl, "Shift+Ctrl+Space"},
        {shift | alt, "Shift+Alt+Space"},
        {shift | super, "Shift+Super+Space"},
        {ctrl | alt, "Ctrl+Alt+Space"},
        {ctrl | super, "Ctrl+Super+Space"},
        {alt | super, "Alt+Super+Space"},
        {shift | ctrl | alt, "Shift+Ctrl+Alt+Space"},
        {shift | ctrl | super, "Shift+Ctrl+Super+Space"},
        {shift | alt | super, "Shift+Alt+Super+Space"},
        {ctrl | alt | super, "Ctrl+Alt+Super+Space"},
        {shift | ctrl | alt | super, "Shift+Ctrl+Alt+Super+Space"},
    };
    for (const auto& r : rows) {
        const auto keys = KeyCapRules::keysOf({49, r.modifiers}, keyName);
        EXPECT_EQ(names(keys), r.caps) << r.modifiers;
        for (const auto& k : keys) {
            EXPECT_EQ(KeyCapRules::words(k, KeyCapRules::symbolOnly(k, keys.size() == 1)),
                      (std::vector<std::string>{k.name}))
                << "one word on the cap " << k.name;
        }
    }
    EXPECT_EQ(names(KeyCapRules::keysOf({0, ctrl | alt | shift | super}, keyName)), "Shift+Ctrl+Alt+Super+A");
    EXPECT_EQ(names(KeyCapRules::keysOf({0, 0x400}, keyName)), "A");  // Caps Lock adds no cap
    asked = 0;
    struct Case {
        std::uint32_t code;
        const char* name;
    } words[] = {{36, "Return"}, {48, "Tab"}, {49, "Space"}, {51, "Backspace"}, {53, "Esc"}};
    for (const auto& w : words) EXPECT_EQ(KeyCapRules::keysOf({w.code, 0}, keyName).back().name, w.name);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(KeyCapRules::keysOf({6, 0}).back().name, "Z");  // the standard layout when none is given
    // Keys without a letter are named by their words, never by glyphs.
    EXPECT_EQ(KeyCapRules::standardKeyName(123), "Left");
    EXPECT_EQ(KeyCapRules::standardKeyName(116), "Page Up");
    EXPECT_EQ(KeyCapRules::standardKeyName(117), "Delete");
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
        // A cap fits its one word, alone or in a row.
        {K::command(), KeyCapSize::large, true, 5 * 7 + 22},
        {K::command(), KeyCapSize::large, false, 5 * 7 + 22},
        {K::fn(), KeyCapSize::large, true, 36},  // at least 36
        {K::space(), KeyCapSize::large, false, 72},
        {K::space(), KeyCapSize::title, false, 88},
        {K::space(), KeyCapSize::large, true, 120},
        {K::space(), KeyCapSize::title, true, 132},
        {K::letter("w"), KeyCapSize::large, true, 36},
        {K::letter("w"), KeyCapSize::title, false, 44},
        {K::esc(), KeyCapSize::title, true, 3 * 7 + 24},
        {K{"Return", std::nullopt}, KeyCapSize::large, true, 6 * 7 + 22},
        {K{"Return", std::nullopt}, KeyCapSize::title, true, 6 * 7 + 24},
        // row and small: the word and the margin (16, 12), at least 28 and 20
        {K::command(), KeyCapSize::row, true, 5 * 7 + 16},
        {K::command(), KeyCapSize::row, false, 5 * 7 + 16},
        {K::command(), KeyCapSize::small, true, 5 * 7 + 12},
        {K::fn(), KeyCapSize::row, false, 2 * 7 + 16},
        {K::letter("a"), KeyCapSize::row, false, 28},
        {K::letter("a"), KeyCapSize::small, true, 20},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeyCapRules::width(c.key, c.size, c.alone, fonts), c.width)
            << c.key.name << " size " << int(c.size) << " alone " << c.alone;
}

TEST(KeyCapRules, WordsOfACap) {
    EXPECT_EQ(KeyCapRules::words(K::command(), false), (std::vector<std::string>{"Super"}));
    EXPECT_FALSE(KeyCapRules::symbolOnly(K::command(), false));  // the word in a row too
    EXPECT_EQ(KeyCapRules::words(K::fn(), false), (std::vector<std::string>{"Fn"}));
    EXPECT_EQ(K::control().name, "Ctrl");
    EXPECT_EQ(K::option().name, "Alt");
    EXPECT_EQ(K::shift().name, "Shift");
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
