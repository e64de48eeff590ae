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

// People read keys as this desktop names them; the log keeps its symbols.
TEST(KeyCombo, textNamesEveryModifierSetAsTheDesktopDoes) {
    LayoutGuard layout([](std::uint32_t code) -> std::optional<std::string> {
        if (code == 6) return "z";
        if (code == 41) return "ö";
        return std::nullopt;
    });
    constexpr std::uint32_t super = KeyCombo::cmdKey, shift = KeyCombo::shiftKey, alt = KeyCombo::optionKey,
                            ctrl = KeyCombo::controlKey;
    struct Row {
        std::uint32_t modifiers;
        const char* text;
        const char* log;
    } rows[] = {
        {0, "Space", "Space"},
        {shift, "Shift+Space", "⇧Space"},
        {ctrl, "Ctrl+Space", "⌃Space"},
        {alt, "Alt+Space", "⌥Space"},
        {super, "Super+Space", "⌘Space"},
        {shift | ctrl, "Shift+Ctrl+Space", "⌃⇧Space"},
        {shift | alt, "Shift+Alt+Space", "⌥⇧Space"},
        {shift | super, "Shift+Super+Space", "⇧⌘Space"},
        {ctrl | alt, "Ctrl+Alt+Space", "⌃⌥Space"},
        {ctrl | super, "Ctrl+Super+Space", "⌃⌘Space"},
        {alt | super, "Alt+Super+Space", "⌥⌘Space"},
        {shift | ctrl | alt, "Shift+Ctrl+Alt+Space", "⌃⌥⇧Space"},
        {shift | ctrl | super, "Shift+Ctrl+Super+Space", "⌃⇧⌘Space"},
        {shift | alt | super, "Shift+Alt+Super+Space", "⌥⇧⌘Space"},
        {ctrl | alt | super, "Ctrl+Alt+Super+Space", "⌃⌥⌘Space"},
        {shift | ctrl | alt | super, "Shift+Ctrl+Alt+Super+Space", "⌃⌥⇧⌘Space"},
    };
    for (const auto& r : rows) {
        const KeyCombo combo(49, r.modifiers);
        EXPECT_EQ(combo.text(), r.text) << r.modifiers;
        EXPECT_EQ(combo.display(), r.log) << r.modifiers;
        std::string joined;
        for (const auto& w : combo.words()) joined += (joined.empty() ? "" : "+") + w;
        EXPECT_EQ(joined, r.text) << "one word per cap";
    }
    EXPECT_EQ(KeyCombo(49, 768).text(), "Shift+Super+Space");  // the default shortcut
    EXPECT_EQ(KeyCombo(6, ctrl).text(), "Ctrl+Z");
    EXPECT_EQ(KeyCombo(41, ctrl | alt).text(), "Ctrl+Alt+Ö");
    EXPECT_EQ(KeyCombo(96, shift).text(), "Shift+F5");
    // Keys without a letter by their names, never by glyphs.
    struct Named {
        std::uint32_t code;
        const char* name;
    } named[] = {{36, "Return"}, {76, "Enter"}, {48, "Tab"},   {51, "Backspace"}, {117, "Delete"},  {53, "Esc"},
                 {123, "Left"},  {124, "Right"}, {125, "Down"}, {126, "Up"},       {116, "Page Up"}, {121, "Page Down"},
                 {115, "Home"},  {119, "End"},   {71, "Num Lock"}};
    for (const auto& n : named) EXPECT_EQ(KeyCombo::keyText(n.code), n.name) << n.code;
    EXPECT_EQ(KeyCombo::namedKeys().size(), KeyCombo::specialKeys().size()) << "every special key has its name";
    EXPECT_EQ(KeyCombo::keyText(7), "?");
    EXPECT_EQ(KeyCombo::keyName(36), "↩") << "the log's form stays";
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
