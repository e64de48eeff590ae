#include "app/orb/StartKeyPress.h"

#include <gtest/gtest.h>

#include "app/orb/LumraEvent.h"

namespace lumra {
namespace {

using A = StartKeyPress::Action;
constexpr std::uint64_t fn = KeyFlags::fn, shift = KeyFlags::shift, option = KeyFlags::option,
                        control = KeyFlags::control;

// One flags event of a scripted press.
struct Ev {
    std::uint64_t flags;
    double at;
    std::int64_t keyCode = 63;
    bool secure = false;
    bool recording = false;
    bool button = false;
    std::optional<KeyPoint> pointer;
};

struct Case {
    const char* name;
    HoldKey key;
    bool holds;
    std::vector<Ev> events;
    std::vector<StartKeyPress::Step> steps;
};

TEST(StartKeyPress, pressesAndReleasesGiveTheirActions) {
    const Case cases[] = {
        {"fn tap, no hold", HoldKey::fn, false, {{fn, 0}, {0, 0.2}}, {{A::none(), true}, {A::toggle(), true}}},
        {"fn hold tap", HoldKey::fn, true, {{fn, 0}, {0, 0.3}}, {{A::holdStart(), true}, {A::holdEnded(HoldEnd::tap), true}}},
        {"fn hold stop", HoldKey::fn, true, {{fn, 0}, {0, 2}}, {{A::holdStart(), true}, {A::holdEnded(HoldEnd::stop), true}}},
        {"shift at 0.2 cancels", HoldKey::fn, true, {{fn, 0}, {fn | shift, 0.2, 56}, {0, 1}},
         {{A::holdStart(), true}, {A::holdEnded(HoldEnd::cancel), false}, {A::none(), true}}},
        {"shift at 0.8 goes on", HoldKey::fn, true, {{fn, 0}, {fn | shift, 0.8, 56}, {0, 1}},
         {{A::holdStart(), true}, {A::none(), false}, {A::holdEnded(HoldEnd::stop), true}}},
        {"fn with shift held is spoiled", HoldKey::fn, true, {{fn | shift, 0}, {shift, 0.2}},
         {{A::none(), false}, {A::none(), false}}},
        {"option held 1 s", HoldKey::option, false, {{option, 0, 58}, {0, 1, 58}}, {{A::none(), false}, {A::heldAlone(), false}}},
        {"option tap", HoldKey::option, false, {{option, 0, 58}, {0, 0.3, 58}}, {{A::none(), false}, {A::toggle(), false}}},
        {"secure fn tap", HoldKey::fn, false, {{fn, 0, 63, true}, {0, 0.2, 63, true}}, {{A::none(), false}, {A::blocked(), false}}},
        {"secure long option", HoldKey::option, false, {{option, 0, 58, true}, {0, 1, 58, true}}, {{A::none(), false}, {A::none(), false}}},
        {"press with a button held", HoldKey::fn, true, {{fn, 0, 63, false, false, true}, {0, 0.2}},
         {{A::none(), false}, {A::none(), false}}},
        {"pointer 7 points", HoldKey::fn, false,
         {{fn, 0, 63, false, false, false, KeyPoint{0, 0}}, {0, 0.2, 63, false, false, false, KeyPoint{7, 0}}},
         {{A::none(), true}, {A::none(), true}}},
        {"pointer 6 points", HoldKey::fn, false,
         {{fn, 0, 63, false, false, false, KeyPoint{0, 0}}, {0, 0.2, 63, false, false, false, KeyPoint{6, 0}}},
         {{A::none(), true}, {A::toggle(), true}}},
        {"draw key with fn while recording", HoldKey::fn, false,
         {{fn, 0, 63, false, true}, {fn | control, 0.1, 59}, {fn, 0.15, 59}, {0, 0.2}},
         {{A::none(), true}, {A::none(), false}, {A::none(), false}, {A::toggle(), true}}},
        {"hold key pressed while recording toggles at any length", HoldKey::fn, true,
         {{fn, 0, 63, false, true}, {0, 3}}, {{A::none(), true}, {A::toggle(), true}}},
        {"shift release carrying fn after fn went up", HoldKey::fn, false,
         {{fn, 0}, {0, 0.1}, {shift | fn, 0.3, 56}, {fn, 0.4, 56}},
         {{A::none(), true}, {A::toggle(), true}, {A::none(), false}, {A::none(), false}}},
        {"shortcut key is inert", HoldKey::shortcut, true, {{fn, 0}, {0, 0.1}}, {{A::none(), false}, {A::none(), false}}},
    };
    for (auto& c : cases) {
        StartKeyPress p(c.key, DrawKey::control, c.holds);
        ASSERT_EQ(c.events.size(), c.steps.size()) << c.name;
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            auto& e = c.events[i];
            auto step = p.flags(e.flags, e.at, e.secure, e.recording, e.keyCode, e.button, e.pointer);
            EXPECT_EQ(step.action, c.steps[i].action) << c.name << " event " << i;
            EXPECT_EQ(step.swallow, c.steps[i].swallow) << c.name << " event " << i;
        }
    }
}

TEST(StartKeyPress, disturbancesCancelEarlyHoldsAndSpoilTaps) {
    {
        StartKeyPress p(HoldKey::fn, DrawKey::control, true);
        p.flags(fn, 10, false, false, 63, false, std::nullopt);
        EXPECT_EQ(p.keyDown(10.3, 0), A::holdEnded(HoldEnd::cancel));
        EXPECT_FALSE(p.isHolding);
    }
    {
        StartKeyPress p(HoldKey::fn, DrawKey::control, true);
        p.flags(fn, 10, false, false, 63, false, std::nullopt);
        EXPECT_EQ(p.keyDown(10.3, LumraEvent::marker), A::none());  // own event
        EXPECT_EQ(p.keyDown(9.9, 0), A::none());                    // before the press
        EXPECT_EQ(p.keyDown(10.6, 0), A::none());                   // hold past its first half second
        EXPECT_TRUE(p.isHolding);
        EXPECT_EQ(p.mouseDragged(std::nullopt), A::holdEnded(HoldEnd::cancel));  // no time: cancels
    }
    {
        StartKeyPress p(HoldKey::fn, DrawKey::control, false);
        p.flags(fn, 0, false, false, 63, false, std::nullopt);
        EXPECT_EQ(p.scrolled(0.1), A::none());
        EXPECT_TRUE(p.spoiled);
        EXPECT_EQ(p.flags(0, 0.2, false, false, 63, false, std::nullopt).action, A::none());
    }
}

TEST(StartKeyPress, resyncEndsAMissedRelease) {
    struct R {
        double pressAt;
        std::uint64_t flags;
        std::optional<double> at;
        A expected;
        bool holding;
    };
    const R rows[] = {
        {0, 0, 1.0, A::holdEnded(HoldEnd::stop), false},
        {0, 0, 0.2, A::holdEnded(HoldEnd::tap), false},
        {0, 0, std::nullopt, A::holdEnded(HoldEnd::tap), false},
        {0, fn, 1.0, A::none(), true},
        {0, fn, 0.2, A::holdEnded(HoldEnd::cancel), false},
    };
    for (auto& r : rows) {
        StartKeyPress p(HoldKey::fn, DrawKey::control, true);
        p.flags(fn, r.pressAt, false, false, 63, false, std::nullopt);
        EXPECT_EQ(p.resync(r.flags, r.at), r.expected);
        EXPECT_EQ(p.isHolding, r.holding);
    }
}

TEST(StartKeyPress, auxKeyDownAndScrollTests) {
    EXPECT_TRUE(StartKeyPress::isAuxKeyDown(8, 0x0A00));
    EXPECT_TRUE(StartKeyPress::isAuxKeyDown(8, 0x0AFF));
    EXPECT_TRUE(StartKeyPress::isAuxKeyDown(8, 0x120A01));
    EXPECT_FALSE(StartKeyPress::isAuxKeyDown(8, 0x0B00));
    EXPECT_FALSE(StartKeyPress::isAuxKeyDown(7, 0x0A00));
    EXPECT_TRUE(StartKeyPress::isScroll(false, true));
    EXPECT_FALSE(StartKeyPress::isScroll(true, true));
    EXPECT_FALSE(StartKeyPress::isScroll(false, false));
}

TEST(ShortcutPress, tapsHoldsAndSecureInput) {
    struct R {
        const char* name;
        bool holds;
        bool recording;
        bool securePress, secureRelease;
        double length;
        A pressed, released;
    };
    const R rows[] = {
        {"tap", false, false, false, false, 0.2, A::none(), A::toggle()},
        {"held alone", false, false, false, false, 1, A::none(), A::heldAlone()},
        {"hold short", true, false, false, false, 0.3, A::holdStart(), A::holdEnded(HoldEnd::tap)},
        {"hold long", true, false, false, false, 2, A::holdStart(), A::holdEnded(HoldEnd::stop)},
        {"hold while recording", true, true, false, false, 3, A::none(), A::toggle()},
        {"secure tap", false, false, true, true, 0.2, A::none(), A::blocked()},
        {"secure long", false, false, false, true, 1, A::none(), A::none()},
        {"secure hold", true, false, true, false, 1, A::none(), A::blocked()},
    };
    for (auto& r : rows) {
        ShortcutPress p(r.holds);
        EXPECT_EQ(p.pressed(5, r.securePress, r.recording), r.pressed) << r.name;
        EXPECT_EQ(p.pressed(5.05, r.securePress, r.recording), A::none()) << r.name << " repeat";
        EXPECT_EQ(p.released(5 + r.length, r.secureRelease), r.released) << r.name;
        EXPECT_EQ(p.released(6 + r.length, false), A::none()) << r.name << " second release";
    }
}

}  // namespace
}  // namespace lumra
