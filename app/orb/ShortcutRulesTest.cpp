#include "app/orb/ShortcutRules.h"

#include <gtest/gtest.h>

#include "app/orb/KeyCombo.h"

namespace lumra {
namespace {

using R = ShortcutRules::Refusal;
using C = ShortcutRules::Chord;
constexpr std::uint64_t cmd = KeyFlags::command, shift = KeyFlags::shift, option = KeyFlags::option,
                        control = KeyFlags::control;

TEST(ShortcutRules, startAndStopRefusesUselessSystemAndPenChords) {
    struct Row {
        const char* name;
        C chord;
        bool fkey;
        std::optional<R> expected;
    };
    const Row rows[] = {
        {"space", C(49, 0), false, R::bare},
        {"F5", C(96, 0), true, std::nullopt},
        {"shift F5", C(96, shift), true, std::nullopt},
        {"shift A", C(0, shift), false, R::bare},
        {"cmd space", C(49, cmd), false, R::system},
        {"opt space", C(49, option), false, std::nullopt},
        {"shift cmd space", C(49, shift | cmd), false, std::nullopt},
        {"shift cmd Z", C(6, shift | cmd), false, R::system},
        {"ctrl Z", C(6, control), false, R::undo},
        {"ctrl C", C(8, control), false, R::clear},
        {"caps lock and fn do not count", C(49, cmd | KeyFlags::capsLock | KeyFlags::fn), false, R::system},
    };
    for (auto& row : rows) EXPECT_EQ(ShortcutRules::startAndStop(row.chord, row.fkey, PenKeys::standard()), row.expected) << row.name;
}

TEST(ShortcutRules, penKeysAndTheDrawModifierMustNotClash) {
    PenKeys zz{DrawKey::control, 6, 6};
    EXPECT_EQ(ShortcutRules::penKey(6, true, PenKeys{DrawKey::control, 6, 6}, std::nullopt, std::nullopt), R::clear);
    EXPECT_EQ(ShortcutRules::penKey(8, false, PenKeys{DrawKey::control, 8, 9}, std::nullopt, std::nullopt), R::undo);
    (void)zz;
    EXPECT_EQ(ShortcutRules::penKey(1, true, PenKeys::standard(), C(1, control), std::nullopt), R::startAndStop);
    EXPECT_EQ(ShortcutRules::penKey(1, true, PenKeys::standard(), std::nullopt, C(1, control)), R::holdToCapture);
    EXPECT_EQ(ShortcutRules::penKey(1, true, PenKeys::standard(), C(1, cmd), std::nullopt), std::nullopt);
    EXPECT_EQ(ShortcutRules::drawKey(DrawKey::command, PenKeys{DrawKey::control, 1, 8}, std::nullopt, C(1, cmd)),
              R::holdToCapture);
    EXPECT_EQ(ShortcutRules::drawKey(DrawKey::command, PenKeys{DrawKey::control, 1, 8}, C(8, cmd), std::nullopt),
              R::startAndStop);
    EXPECT_EQ(ShortcutRules::drawKey(DrawKey::option, PenKeys::standard(), C(6, cmd), C(8, cmd)), std::nullopt);
}

TEST(ShortcutRules, equalShortcutsRegisterOneHotKey) {
    KeyCombo both(49, 0x300);
    auto [start, hold] = ShortcutRules::hotKeys<KeyCombo>(both, both);
    EXPECT_FALSE(start);
    EXPECT_EQ(hold, both);
    auto [s2, h2] = ShortcutRules::hotKeys<KeyCombo>(KeyCombo(1, 0x100), both);
    EXPECT_EQ(s2, KeyCombo(1, 0x100));
    EXPECT_EQ(h2, both);
    auto [s3, h3] = ShortcutRules::hotKeys<KeyCombo>(both, std::nullopt);
    EXPECT_EQ(s3, both);
    EXPECT_FALSE(h3);
}

TEST(LoneModifier, onlyALonePressAndReleaseCounts) {
    using Key = LoneModifier::Key;
    struct Ev {
        std::uint64_t flags;
        std::int64_t code;
        bool keyDown = false;
    };
    struct Row {
        const char* name;
        std::vector<Ev> events;
        std::optional<Key> result;
    };
    const Row rows[] = {
        {"option alone", {{option, 58}, {0, 58}}, Key::option},
        {"option then shift", {{option, 58}, {option | shift, 56}, {option, 56}, {0, 58}}, std::nullopt},
        {"option and a letter", {{option, 58}, {0, 0, true}, {0, 58}}, std::nullopt},
        {"control alone", {{control, 59}, {0, 59}}, Key::control},
        {"fn alone", {{KeyFlags::fn, 63}, {0, 63}}, Key::fn},
        {"shift carrying fn", {{shift | KeyFlags::fn, 56}, {0, 56}}, Key::shift},
    };
    for (auto& row : rows) {
        LoneModifier lone;
        std::optional<Key> last;
        for (auto& e : row.events) {
            if (e.keyDown) lone.keyDown();
            else last = lone.flags(e.flags, e.code);
        }
        EXPECT_EQ(last, row.result) << row.name;
    }
    LoneModifier lone;
    lone.flags(shift | KeyFlags::fn, 56);
    EXPECT_EQ(lone.held, (std::set<Key>{Key::shift}));
    EXPECT_EQ(LoneModifier::holdKey(Key::control), std::nullopt);
    EXPECT_EQ(LoneModifier::holdKey(Key::option), HoldKey::option);
    EXPECT_EQ(LoneModifier::holdToCapture(Key::option), std::nullopt);
    EXPECT_EQ(LoneModifier::drawKey(Key::fn), std::nullopt);
}

}  // namespace
}  // namespace lumra
