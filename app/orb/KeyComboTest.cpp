#include "app/orb/KeyCombo.h"

#include <gtest/gtest.h>

#include "app/orb/KeyTypes.h"

namespace lumra {
namespace {

struct LayoutGuard {
    explicit LayoutGuard(KeyCombo::LayoutNamer n) { KeyCombo::setLayoutNamer(std::move(n)); }
    ~LayoutGuard() { KeyCombo::setLayoutNamer({}); }
};

TEST(KeyCombo, storedFormParsesAsTwoNumbers) {
    struct Row {
        std::optional<std::string> text;
        std::optional<KeyCombo> combo;
    };
    const Row rows[] = {
        {"49,768", KeyCombo(49, 768)}, {"6,0", KeyCombo(6, 0)},         {"49", std::nullopt},
        {"1,2,3", std::nullopt},       {"", std::nullopt},              {std::nullopt, std::nullopt},
        {"49,abc,768", KeyCombo(49, 768)}, {"49,,768", KeyCombo(49, 768)}, {"-1,5", std::nullopt},
        {"4294967296,1,2", KeyCombo(1, 2)},
    };
    for (auto& row : rows) {
        std::optional<std::string_view> view;
        if (row.text) view = *row.text;
        EXPECT_EQ(KeyCombo::fromStored(view), row.combo) << (row.text ? *row.text : "(none)");
    }
    EXPECT_EQ(KeyCombo(49, 768).stored(), "49,768");
}

TEST(KeyCombo, displayNamesModifiersThenTheKey) {
    LayoutGuard layout([](std::uint32_t code) -> std::optional<std::string> {
        if (code == 6) return "z";
        if (code == 41) return "ö";
        return std::nullopt;
    });
    EXPECT_EQ(KeyCombo(49, 768).display(), "⇧⌘Space");
    EXPECT_EQ(KeyCombo(6, 0).display(), "Z");
    EXPECT_EQ(KeyCombo(41, 0x1800).display(), "⌃⌥Ö");
    EXPECT_EQ(KeyCombo(96, 0x1B00).display(), "⌃⌥⇧⌘F5");
    EXPECT_EQ(KeyCombo::keyName(53), "Esc");
    EXPECT_EQ(KeyCombo::keyName(7), "?");       // the layout gives nothing
    EXPECT_EQ(KeyCombo::keyName(70000), "?");   // beyond what a layout can name
}

TEST(KeyCombo, modifierBitsAndFlagsTranslate) {
    EXPECT_EQ(KeyCombo::modifiersOf(KeyFlags::command | KeyFlags::shift | KeyFlags::capsLock), 0x300u);
    EXPECT_EQ(KeyCombo::modifiersOf(KeyFlags::fn), 0u);
    EXPECT_EQ(KeyCombo(0, 0x1800).flags(), KeyFlags::control | KeyFlags::option);
    EXPECT_TRUE(KeyCombo(122, 0).isFunctionKey());
    EXPECT_FALSE(KeyCombo(49, 0).isFunctionKey());
}

TEST(KeyCombo, shortcutsAndKeyTypes) {
    EXPECT_EQ(Shortcuts::allCases[1], Shortcut::hold);
    EXPECT_EQ(Shortcuts::fromParlo.size(), 3u);
    for (auto s : Shortcuts::fromParlo) EXPECT_NE(s, Shortcut::hold);
    EXPECT_EQ(Shortcuts::storageKey(Shortcut::clear), "shortcut.clear");
    EXPECT_EQ(Shortcuts::defaultCombo(Shortcut::dictate), KeyCombo(49, 768));
    EXPECT_EQ(Shortcuts::title(Shortcut::undo), "Undo mark");

    EXPECT_EQ(holdKeyFromStored("rightOption"), HoldKey::option);
    EXPECT_EQ(holdKeyFromStored("rightCommand"), HoldKey::command);
    EXPECT_EQ(holdKeyFromStored("shortcut"), HoldKey::shortcut);
    EXPECT_EQ(holdKeyFromStored("leftOption"), std::nullopt);
    EXPECT_EQ(holdDefault(HoldKey::option), HoldKey::shortcut);
    EXPECT_FALSE(canHold(HoldKey::command));
    EXPECT_EQ(drawKeyFromRaw("shift"), DrawKey::shift);
    EXPECT_EQ(drawKeyFromRaw("fn"), std::nullopt);
}

}  // namespace
}  // namespace lumra
