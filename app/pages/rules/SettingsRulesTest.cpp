#include "app/pages/rules/SettingsRules.h"

#include <gtest/gtest.h>

namespace lumra {
namespace {

using R = ShortcutRecording;
using Slot = R::Slot;
using Kind = R::Outcome::Kind;
constexpr std::uint32_t cmd = KeyCombo::cmdKey, shift = KeyCombo::shiftKey, ctrl = KeyCombo::controlKey,
                        opt = KeyCombo::optionKey;
constexpr std::uint32_t K = 40, C = 8, Z = 6, U = 32, F5 = 96, W = 13, space = 49;

R::InUse standard() { return {PenKeys::standard(), std::nullopt, std::nullopt}; }

TEST(ShortcutRecording, KeysPressedWhileRecordingAreStoredOrRefusedWithTheirNote) {
    struct Case {
        Slot slot;
        std::uint32_t key, mods;
        Kind kind;
        std::string note;
        std::optional<HoldKey> hold;
        std::optional<KeyCombo> combo;
    };
    const std::vector<Case> cases{
        {Slot::start, K, 0, Kind::note, "Add Ctrl, Alt or Super", {}, {}},
        {Slot::start, K, shift, Kind::note, "Add Ctrl, Alt or Super", {}, {}},
        {Slot::start, F5, 0, Kind::setStart, "", HoldKey::shortcut, KeyCombo(F5, 0)},
        {Slot::start, C, cmd, Kind::note, "Used by the system", {}, {}},
        {Slot::start, Z, cmd | shift, Kind::note, "Used by the system", {}, {}},
        {Slot::start, W, cmd, Kind::pass, "", {}, {}},
        {Slot::start, Z, ctrl, Kind::note, "Taken by Undo mark", {}, {}},
        {Slot::start, C, ctrl, Kind::note, "Taken by Clear marks", {}, {}},
        {Slot::start, space, cmd, Kind::note, "Used by the system", {}, {}},
        {Slot::start, space, cmd | shift, Kind::setStart, "", HoldKey::shortcut, KeyCombo(space, cmd | shift)},
        {Slot::start, space, ctrl | opt, Kind::setStart, "", HoldKey::shortcut, KeyCombo(space, ctrl | opt)},
        {Slot::start, R::escKey, 0, Kind::end, "", {}, {}},
        {Slot::start, R::deleteKey, 0, Kind::setStart, "", HoldKey::off, {}},
        {Slot::hold, R::forwardDeleteKey, 0, Kind::setHold, "", HoldKey::off, {}},
        {Slot::hold, K, cmd | opt, Kind::setHold, "", HoldKey::shortcut, KeyCombo(K, cmd | opt)},
        {Slot::draw, K, 0, Kind::note, "Only Ctrl, Alt, Super or Shift", {}, {}},
        {Slot::draw, R::escKey, cmd, Kind::end, "", {}, {}},
        {Slot::undo, U, cmd, Kind::setPenKey, "", {}, KeyCombo(U, 0)},
        {Slot::undo, C, 0, Kind::note, "Taken by Clear marks", {}, {}},
        {Slot::undo, R::deleteKey, 0, Kind::setPenKey, "", {}, KeyCombo(Z, 0)},
        {Slot::clear, Z, 0, Kind::note, "Taken by Undo mark", {}, {}},
        {Slot::clear, R::deleteKey, ctrl, Kind::setPenKey, "", {}, KeyCombo(C, 0)},
        {Slot::clear, R::escKey, shift, Kind::end, "", {}, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(R::title(c.slot) + " key " + std::to_string(c.key) + " mods " + std::to_string(c.mods));
        auto out = R::keyDown(c.slot, c.key, c.mods, standard());
        EXPECT_EQ(out.kind, c.kind);
        EXPECT_EQ(out.note, c.note);
        EXPECT_EQ(out.holdKey, c.hold);
        EXPECT_EQ(out.combo, c.combo);
    }
}

TEST(ShortcutRecording, PenKeysAndThePenModifierAreRefusedWhenAShortcutInUseHasThem) {
    R::InUse keys = standard();
    keys.start = ShortcutRules::Chord(U, KeyFlags::control);
    auto out = R::keyDown(Slot::undo, U, 0, keys);
    EXPECT_EQ(out.kind, Kind::note);
    EXPECT_EQ(out.note, "Taken by Tap to capture");
    keys.start.reset();
    keys.hold = ShortcutRules::Chord(Z, KeyFlags::option);
    out = R::lone(Slot::draw, LoneModifier::Key::option, keys);
    EXPECT_EQ(out.note, "Taken by Hold to capture");
    // Delete on the pen modifier restores Control when nothing has it.
    out = R::keyDown(Slot::draw, R::deleteKey, 0, keys);
    EXPECT_EQ(out.kind, Kind::setDraw);
    EXPECT_EQ(out.drawKey, DrawKey::control);
}

TEST(ShortcutRecording, LoneModifiersEachSlotTakesOrRefuses) {
    using L = LoneModifier::Key;
    struct Case {
        Slot slot;
        L key;
        Kind kind;
        std::string note;
    };
    const std::vector<Case> cases{
        {Slot::start, L::fn, Kind::setStart, ""},
        {Slot::start, L::option, Kind::setStart, ""},
        {Slot::start, L::command, Kind::setStart, ""},
        {Slot::start, L::control, Kind::note, "Not Ctrl or Shift alone"},
        {Slot::start, L::shift, Kind::note, "Not Ctrl or Shift alone"},
        {Slot::hold, L::fn, Kind::setHold, ""},
        {Slot::hold, L::option, Kind::note, "Not Alt, Super, Ctrl or Shift alone"},
        {Slot::draw, L::shift, Kind::setDraw, ""},
        {Slot::draw, L::fn, Kind::note, "Only Ctrl, Alt, Super or Shift"},
        {Slot::undo, L::command, Kind::ignore, ""},
        {Slot::clear, L::fn, Kind::ignore, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(R::title(c.slot) + " " + std::to_string(int(c.key)));
        auto out = R::lone(c.slot, c.key, standard());
        EXPECT_EQ(out.kind, c.kind);
        EXPECT_EQ(out.note, c.note);
    }
    EXPECT_EQ(R::startText(Slot::start, HoldKey::fn, {}), "Tap to capture is Fn");
    EXPECT_EQ(R::drawText(DrawKey::option), "draw on \u2325");
}

TEST(SettingsRules, TitlesAndSignatures) {
    EXPECT_EQ(SettingsRules::fadeTitle(0), "Never");
    EXPECT_EQ(SettingsRules::fadeTitle(1), "After 1 second");
    EXPECT_EQ(SettingsRules::fadeTitle(3), "After 3 seconds");
    EXPECT_EQ(SettingsRules::fadeTitle(6.9), "After 6 seconds");
    EXPECT_EQ(SettingsRules::versionText(std::string("1.2"), std::nullopt), "1.2 (?)");
    EXPECT_EQ(SettingsRules::abbreviatedPath("/home/a/Lumra", "/home/a"), "~/Lumra");
    EXPECT_EQ(SettingsRules::saveFolderProblem("read-only"), "Cannot be used: read-only");
    EXPECT_EQ(SettingsRules::saveFolderFallback("~/.local/share/Lumra/Captures"),
              "Takes are recorded in ~/.local/share/Lumra/Captures until it can be used");
    EXPECT_EQ(SettingsRules::abbreviatedPath("/home/ab/Lumra", "/home/a"), "/home/ab/Lumra");
    EXPECT_EQ(SettingsRules::abbreviatedPath("/home/a", "/home/a/"), "~");
    EXPECT_EQ(SettingsRules::languageLabel(true), "Transcribing\u2026");
    EXPECT_EQ(SettingsRules::languageLabel(false), "Language");
    EXPECT_EQ(SettingsRules::languageLabel(std::nullopt), "Language");
    // Each part of the key settings counts.
    const auto a = SettingsRules::startSignature("fn", "49,768", "off", "49,768");
    EXPECT_NE(a, SettingsRules::startSignature("fn", "49,768", "fn", "49,768"));
    EXPECT_NE(a, SettingsRules::startSignature("fn", "49,769", "off", "49,768"));
    EXPECT_EQ(a, SettingsRules::startSignature("fn", "49,768", "off", "49,768"));
}

TEST(SettingsRules, LanguageTitlesComeFromTheLocaleNamesAndSortByTitle) {
    EXPECT_EQ(SettingsRules::languageTitle(std::nullopt, "en_US"), "Automatic");
    EXPECT_EQ(SettingsRules::languageTitle(std::string("en_US"), "en_US"), "English (United States)");
    EXPECT_EQ(SettingsRules::languageTitle(std::string("de-DE"), "en_US"), "German (Germany)");
    EXPECT_EQ(SettingsRules::languageTitle(std::string("qqx_ZZ"), "en_US"), "qqx_ZZ");
    auto list = SettingsRules::languages({"fr_FR", "en_GB", "de_DE"}, "en_US");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].identifier, "en_GB");
    EXPECT_EQ(list[1].identifier, "fr_FR");
    EXPECT_EQ(list[2].identifier, "de_DE");
}

TEST(SettingsRules, SoundCheckNeverRunsWithACapture) {
    SoundCheck check;
    EXPECT_FALSE(check.begin(true));  // refused while a take runs
    EXPECT_FALSE(check.on);
    EXPECT_TRUE(check.begin(false));
    EXPECT_FALSE(check.watch(false));
    EXPECT_TRUE(check.watch(true));  // a take started: the watch ends it
    EXPECT_TRUE(check.end());
    EXPECT_FALSE(check.end());
    // The level chain: the monitor's level back to dB, then the orb's curve.
    EXPECT_DOUBLE_EQ(SettingsRules::soundLevel(0), 0);  // -50 dB is below the curve
    EXPECT_DOUBLE_EQ(SettingsRules::soundLevel(1), 1);  // -5 dB is above it
    EXPECT_NEAR(SettingsRules::soundLevel((-33.0 + 50) / 45), std::pow(0.5, 0.75), 1e-9);
}

TEST(SettingsRules, TheAutostartEntryQuotesTheProgramPath) {
    EXPECT_EQ(SettingsRules::quotedExec("/opt/lumra/bin/Lumra"), "\"/opt/lumra/bin/Lumra\"");
    EXPECT_EQ(SettingsRules::quotedExec("/home/a b/Lumra"), "\"/home/a b/Lumra\"");
    // Quote, dollar, backquote and backslash cannot end the quoting or run anything.
    EXPECT_EQ(SettingsRules::quotedExec("/x/$(rm)`a`\"b\\c"),
              "\"/x/\\\\$(rm)\\\\`a\\\\`\\\\\"b\\\\\\\\c\"");
    EXPECT_EQ(SettingsRules::quotedExec("/x/100%"), "\"/x/100%%\"");
    const auto entry = SettingsRules::autostartEntry("/a b/Lumra");
    EXPECT_NE(entry.find("\nExec=\"/a b/Lumra\"\n"), std::string::npos);
    EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
}

}  // namespace
}  // namespace lumra
