#include "app/orb/TapRules.h"

#include <gtest/gtest.h>

#include <string>

#include "app/orb/LumraEvent.h"

namespace lumra {
namespace {

using E = TapRules::Effect;
using K = TapRules::Effect::Kind;
constexpr std::uint64_t fn = KeyFlags::fn, shift = KeyFlags::shift, control = KeyFlags::control;

// The facts the router may ask for, with a record of what it asked.
struct Facts {
    bool secure = false, recording = false, button = false, wantsEsc = false;
    double time = 0;
    std::optional<KeyPoint> pointer;
    std::string asked;
    TapRules::Ask askSecure() {
        return [this] { asked += "s"; return secure; };
    }
    TapRules::Ask askRecording() {
        return [this] { asked += "r"; return recording; };
    }
    TapRules::Ask askButton() {
        return [this] { asked += "b"; return button; };
    }
    TapRules::Ask askEsc() {
        return [this] { asked += "e"; return wantsEsc; };
    }
    TapRules::AskTime askTime() {
        return [this] { asked += "t"; return time; };
    }
    TapRules::AskPoint askPointer() {
        return [this] { asked += "p"; return pointer; };
    }
};

TapRules::Out flags(TapRules& r, Facts& f, std::uint64_t flags, std::int64_t code, double at) {
    return r.flags(flags, code, at, 0, f.askSecure(), f.askRecording(), f.askButton(), f.askPointer());
}
TapRules::Out key(TapRules& r, Facts& f, std::int64_t code, std::uint64_t flags, bool repeat = false) {
    return r.keyDown(code, flags, repeat, 0, f.askTime(), f.askEsc(), f.askRecording());
}

TEST(TapRules, trackersFollowTheKeyChoices) {
    struct R {
        HoldKey key, hold;
        HoldKey press, holdWatches;
    };
    const R rows[] = {
        {HoldKey::fn, HoldKey::fn, HoldKey::off, HoldKey::fn},
        {HoldKey::fn, HoldKey::shortcut, HoldKey::fn, HoldKey::off},
        {HoldKey::option, HoldKey::fn, HoldKey::option, HoldKey::fn},
        {HoldKey::command, HoldKey::off, HoldKey::command, HoldKey::off},
        {HoldKey::shortcut, HoldKey::fn, HoldKey::shortcut, HoldKey::fn},
        {HoldKey::off, HoldKey::shortcut, HoldKey::off, HoldKey::off},
    };
    for (auto& row : rows) {
        TapRules r(row.key, row.hold, PenKeys::standard());
        EXPECT_EQ(r.press.key, row.press);
        EXPECT_FALSE(r.press.holds);
        EXPECT_EQ(r.hold.key, row.holdWatches);
        EXPECT_TRUE(r.hold.holds);
    }
}

TEST(TapRules, modifierChangesAskOnlyWhatTheyNeed) {
    Facts f;
    TapRules r(HoldKey::fn, HoldKey::fn, PenKeys::standard());
    EXPECT_EQ(flags(r, f, shift, 56, 0), TapRules::Out{});
    EXPECT_EQ(f.asked, "");

    // Fn hold: press asks secure, recording, button, pointer; release secure and pointer.
    auto down = flags(r, f, fn, 63, 1);
    EXPECT_EQ(f.asked, "srbp");
    EXPECT_EQ(down, (TapRules::Out{true, {E::of(K::holdDown)}}));
    f.asked.clear();
    auto up = flags(r, f, 0, 63, 1.3);
    EXPECT_EQ(f.asked, "sp");
    EXPECT_EQ(up, (TapRules::Out{true, {E::holdUp(HoldEnd::tap)}}));

    flags(r, f, fn, 63, 5);
    EXPECT_EQ(flags(r, f, 0, 63, 7), (TapRules::Out{true, {E::holdUp(HoldEnd::stop)}}));
}

TEST(TapRules, startKeyTapsAndSecureInput) {
    Facts f;
    TapRules r(HoldKey::fn, HoldKey::off, PenKeys::standard());
    EXPECT_EQ(flags(r, f, fn, 63, 0), (TapRules::Out{true, {}}));
    EXPECT_EQ(flags(r, f, 0, 63, 0.2), (TapRules::Out{true, {E::of(K::startKey)}}));

    f.secure = true;
    EXPECT_EQ(flags(r, f, fn, 63, 1), (TapRules::Out{false, {E::of(K::secureInput)}}));
    EXPECT_EQ(flags(r, f, 0, 63, 1.2), (TapRules::Out{false, {E::of(K::secureBlocked)}}));
}

TEST(TapRules, aLetterEarlyInAHoldCancelsItAndPasses) {
    Facts f;
    TapRules r(HoldKey::fn, HoldKey::fn, PenKeys::standard());
    flags(r, f, fn, 63, 0);
    f.time = 0.2;
    f.asked.clear();
    EXPECT_EQ(key(r, f, 0, fn), (TapRules::Out{false, {E::holdUp(HoldEnd::cancel)}}));
    EXPECT_EQ(f.asked, "t");
}

TEST(TapRules, thePenDrawsUndoesAndHandsClicksBack) {
    Facts f;
    f.recording = true;
    TapRules r(HoldKey::fn, HoldKey::off, PenKeys::standard());
    flags(r, f, control, 59, 0);
    auto tm = f.askTime();
    auto rec = f.askRecording();

    EXPECT_EQ(r.mouseDown({100, 100}, control, 0, tm, rec), (TapRules::Out{true, {E::of(K::holdPress)}}));
    EXPECT_EQ(r.mouseDragged({103, 100}, 0, tm), (TapRules::Out{true, {}}));
    EXPECT_EQ(r.mouseDragged({110, 100}, 0, tm), (TapRules::Out{true, {E::strokeBegin({100, 100}, {110, 100})}}));
    EXPECT_EQ(r.mouseDragged({120, 100}, 0, tm), (TapRules::Out{true, {E::strokeMove({120, 100})}}));
    EXPECT_EQ(r.mouseUp({120, 100}, 0, tm), (TapRules::Out{true, {E::of(K::strokeEnd)}}));

    // Pen keys act after a stroke of this hold; their key-ups are withheld too.
    EXPECT_EQ(key(r, f, 6, control), (TapRules::Out{true, {E::of(K::undo)}}));
    EXPECT_EQ(r.keyUp(6, 0), (TapRules::Out{true, {}}));
    EXPECT_EQ(key(r, f, 8, control), (TapRules::Out{true, {E::of(K::clear)}}));
    EXPECT_EQ(key(r, f, 8, control, true), (TapRules::Out{true, {}}));
    EXPECT_EQ(key(r, f, 6, 0), (TapRules::Out{false, {}}));
    EXPECT_EQ(r.keyUp(6, 0), (TapRules::Out{false, {}}));

    // A click: no travel gives the press back.
    EXPECT_EQ(r.mouseDown({50, 50}, control, 0, tm, rec), (TapRules::Out{true, {E::of(K::holdPress)}}));
    EXPECT_EQ(r.mouseUp({50, 50}, 0, tm), (TapRules::Out{true, {E::of(K::handBack)}}));

    // A new hold of Control without a stroke: Control-Z belongs to the app.
    flags(r, f, 0, 59, 5);
    flags(r, f, control, 59, 6);
    EXPECT_EQ(key(r, f, 6, control), (TapRules::Out{false, {}}));

    // No capture recording: the pen leaves clicks alone.
    f.recording = false;
    EXPECT_EQ(r.mouseDown({1, 1}, control, 0, tm, rec), (TapRules::Out{false, {}}));
    EXPECT_EQ(r.mouseUp({1, 1}, 0, tm), (TapRules::Out{false, {}}));
}

TEST(TapRules, aPressThatLostItsReleaseIsLetGo) {
    Facts f;
    f.recording = true;
    TapRules r(HoldKey::fn, HoldKey::off, PenKeys::standard());
    auto tm = f.askTime();
    auto rec = f.askRecording();
    r.mouseDown({0, 0}, control, 0, tm, rec);
    r.mouseDragged({10, 0}, 0, tm);
    EXPECT_EQ(r.mouseDown({20, 0}, control, 0, tm, rec),
              (TapRules::Out{true, {E::of(K::strokeEnd), E::of(K::lostPress), E::of(K::holdPress)}}));

    // After a blind spot the pending press is dropped when the button is up.
    EXPECT_EQ(r.tapRestarted(control, f.askButton(), tm), (TapRules::Out{false, {E::of(K::lostPress)}}));
}

TEST(TapRules, escGoesToTheEngineWhenItWantsIt) {
    Facts f;
    TapRules r(HoldKey::fn, HoldKey::off, PenKeys::standard());
    f.wantsEsc = true;
    EXPECT_EQ(key(r, f, 53, 0), (TapRules::Out{true, {E::of(K::esc)}}));
    EXPECT_EQ(key(r, f, 53, 0, true), (TapRules::Out{true, {}}));
    EXPECT_EQ(r.keyUp(53, 0), (TapRules::Out{true, {}}));
    EXPECT_EQ(key(r, f, 53, shift), (TapRules::Out{false, {}}));
    f.wantsEsc = false;
    EXPECT_EQ(key(r, f, 53, 0), (TapRules::Out{false, {}}));
    EXPECT_EQ(key(r, f, 53, 0, true), (TapRules::Out{false, {}}));
    EXPECT_EQ(r.keyUp(53, 0), (TapRules::Out{false, {}}));
}

TEST(TapRules, aMissedHoldReleaseEndsAtTheRestart) {
    Facts f;
    TapRules r(HoldKey::fn, HoldKey::fn, PenKeys::standard());
    flags(r, f, fn, 63, 0);
    f.time = 2;
    EXPECT_EQ(r.tapRestarted(0, f.askButton(), f.askTime()), (TapRules::Out{false, {E::holdUp(HoldEnd::stop)}}));
    EXPECT_FALSE(r.isPressing());
}

TEST(TapRules, ownEventsCountForNothing) {
    Facts f;
    f.recording = true;
    f.wantsEsc = true;
    TapRules r(HoldKey::fn, HoldKey::fn, PenKeys::standard());
    auto m = LumraEvent::marker;
    EXPECT_EQ(r.flags(fn, 63, 0, m, f.askSecure(), f.askRecording(), f.askButton(), f.askPointer()), TapRules::Out{});
    EXPECT_EQ(r.keyDown(53, 0, false, m, f.askTime(), f.askEsc(), f.askRecording()), TapRules::Out{});
    EXPECT_EQ(r.keyUp(53, m), TapRules::Out{});
    EXPECT_EQ(r.mouseDown({0, 0}, control, m, f.askTime(), f.askRecording()), TapRules::Out{});
    EXPECT_EQ(r.mouseDragged({9, 9}, m, f.askTime()), TapRules::Out{});
    EXPECT_EQ(r.mouseUp({9, 9}, m, f.askTime()), TapRules::Out{});
    EXPECT_EQ(r.interrupted(m, f.askTime()), TapRules::Out{});
    EXPECT_EQ(f.asked, "");
    EXPECT_FALSE(r.hold.isDown);
    EXPECT_TRUE(r.keptDowns.empty());
    EXPECT_TRUE(r.pen.pen.isIdle());
}

TEST(TapRules, scrollsAndMediaKeysSpoilAPress) {
    Facts f;
    TapRules r(HoldKey::fn, HoldKey::off, PenKeys::standard());
    EXPECT_EQ(r.scrolled(false, true, f.askTime()), TapRules::Out{});
    flags(r, f, fn, 63, 0);
    EXPECT_EQ(r.scrolled(true, true, f.askTime()), TapRules::Out{});  // momentum
    EXPECT_FALSE(r.press.spoiled);
    EXPECT_EQ(r.systemDefined(8, 0x0A00, f.askTime()), TapRules::Out{});
    EXPECT_TRUE(r.press.spoiled);
    EXPECT_EQ(flags(r, f, 0, 63, 0.2), (TapRules::Out{true, {}}));  // no tap
}

TEST(PenRules, travelThresholdAndPenKeys) {
    PenHold p;
    EXPECT_EQ(p.down({0, 0}, true), PenHold::Action::of(PenHold::Action::Kind::hold));
    EXPECT_EQ(p.dragged({4, 0}), PenHold::Action::of(PenHold::Action::Kind::hold));
    EXPECT_EQ(p.dragged({4.1, 0}), PenHold::Action::begin({0, 0}));
    EXPECT_EQ(p.dragged({9, 0}), PenHold::Action::of(PenHold::Action::Kind::extend));
    EXPECT_EQ(p.up(), PenHold::Action::of(PenHold::Action::Kind::end));
    EXPECT_EQ(p.up(), PenHold::Action::pass());

    DrawPen pen;
    EXPECT_EQ(pen.mouseDown({0, 0}, control | shift, true), PenHold::Action::pass());  // not alone
    EXPECT_EQ(pen.mouseDown({0, 0}, control | KeyFlags::capsLock, true),
              PenHold::Action::of(PenHold::Action::Kind::hold));  // caps lock does not matter
    pen.mouseUp();
    EXPECT_EQ(pen.mouseDown({0, 0}, control, false), PenHold::Action::pass());  // not recording
}

}  // namespace
}  // namespace lumra
