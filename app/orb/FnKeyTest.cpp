#include "app/orb/FnKey.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/orb/LumraEvent.h"
#include "platform/dispatch/TestLoop.h"
#include "platform/store/Defaults.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

using T = FnKey::Event::Type;

// A desktop input source that installs in the mode a test asks for and
// records what the listener posts back.
class ScriptedSource : public FnKey::Source {
public:
    Mode mode = Mode::intercepting;
    bool isTrusted = true;
    int installs = 0, removes = 0, switchedOn = 0;
    std::uint64_t flags = 0;
    bool button = false;
    std::vector<FnKey::Event> posted;

    bool trusted() override { return isTrusted; }
    Mode install(FnKey&) override {
        ++installs;
        return mode;
    }
    void remove() override { ++removes; }
    bool listensToo() override { return true; }
    void post(const FnKey::Event& e) override { posted.push_back(e); }
    std::uint64_t currentFlags() override { return flags; }
    bool leftButtonDown() override { return button; }
    std::optional<KeyPoint> pointer() override { return std::nullopt; }
    void switchOn(bool) override { ++switchedOn; }
    std::vector<FnKey::Holds> holds;
    void hold(const FnKey::Holds& h) override { holds.push_back(h); }
};

FnKey::Event ev(T type, double time, std::uint64_t flags = 0, std::optional<std::int64_t> code = std::nullopt,
                KeyPoint at = {}) {
    FnKey::Event e;
    e.type = type;
    e.time = time;
    e.flags = flags;
    e.keyCode = code;
    e.location = at;
    return e;
}

class FnKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        Defaults::resetStandardForTesting((home.path() / "defaults").string());
        source = std::make_shared<ScriptedSource>();
        key = std::make_unique<FnKey>();
        key->setSource(source);
        key->onStartKey = [this] { calls.push_back("start"); };
        key->onHoldDown = [this] { calls.push_back("holdDown"); };
        key->onHoldUp = [this](HoldEnd e) {
            calls.push_back(e == HoldEnd::tap ? "holdUp tap" : e == HoldEnd::stop ? "holdUp stop" : "holdUp cancel");
        };
        key->onPenBegin = [this](KeyPoint p, double) { calls.push_back("begin " + std::to_string(int(p.x))); };
        key->onPenMove = [this](KeyPoint p) { calls.push_back("move " + std::to_string(int(p.x))); };
        key->onPenEnd = [this](double) { calls.push_back("end"); };
        key->onEsc = [this] { calls.push_back("esc"); };
        key->wantsEsc = [] { return true; };
        key->isRecording = [this] { return recording; };
    }
    void holdOnFn() {
        Defaults::standard().set("holdKey", "fn");
        Defaults::standard().set("holdToCapture", "fn");
    }

    testing::ScopedHome home;
    TestLoop loop;
    std::shared_ptr<ScriptedSource> source;
    std::unique_ptr<FnKey> key;
    std::vector<std::string> calls;
    bool recording = false;
};

TEST_F(FnKeyTest, aFnHoldStartsAndStopsWithBothEventsWithheld) {
    holdOnFn();
    key->start();
    EXPECT_TRUE(key->tapped(ev(T::flagsChanged, 1, KeyFlags::fn, 63)));
    EXPECT_TRUE(key->tapped(ev(T::flagsChanged, 3, 0, 63)));
    loop.runUntilIdle();
    EXPECT_EQ(calls, (std::vector<std::string>{"holdDown", "holdUp stop"}));
}

TEST_F(FnKeyTest, restartingDuringAHoldLetsItGoAsATap) {
    holdOnFn();
    key->start();
    key->tapped(ev(T::flagsChanged, 1, KeyFlags::fn, 63));
    key->start();  // the settings page changed a key
    loop.runUntilIdle();
    EXPECT_EQ(calls, (std::vector<std::string>{"holdDown", "holdUp tap"}));
    EXPECT_FALSE(key->rules().hold.isDown);
}

TEST_F(FnKeyTest, aStormOfTimeoutsTurnsTheListenerOffForFiveSeconds) {
    key->start();
    for (int i = 0; i < 3; ++i) key->tapWentOff(true, false);
    EXPECT_EQ(source->switchedOn, 3);
    EXPECT_EQ(key->mode(), FnKey::Source::Mode::intercepting);
    key->tapWentOff(true, false);
    EXPECT_EQ(key->mode(), FnKey::Source::Mode::none);
    EXPECT_EQ(source->installs, 1);
    loop.advance(4.9);
    EXPECT_EQ(source->installs, 1);
    loop.advance(0.2);
    EXPECT_EQ(source->installs, 2);
    EXPECT_EQ(key->mode(), FnKey::Source::Mode::intercepting);
}

TEST_F(FnKeyTest, withoutTrustItRetriesEveryTwoSeconds) {
    source->isTrusted = false;
    key->start();
    EXPECT_EQ(source->installs, 0);
    source->isTrusted = true;
    loop.advance(2.1);
    EXPECT_EQ(source->installs, 1);
}

TEST_F(FnKeyTest, listeningOnlyKeepsTheStartKeyButNotThePenOrEsc) {
    source->mode = FnKey::Source::Mode::listening;
    recording = true;
    key->start();
    key->watched(ev(T::flagsChanged, 1, KeyFlags::control, 59));
    key->watched(ev(T::leftMouseDown, 1.1, KeyFlags::control, std::nullopt, {0, 0}));
    key->watched(ev(T::leftMouseDragged, 1.2, KeyFlags::control, std::nullopt, {50, 0}));
    key->watched(ev(T::leftMouseUp, 1.3, KeyFlags::control, std::nullopt, {50, 0}));
    key->watched(ev(T::flagsChanged, 1.4, 0, 59));
    key->watched(ev(T::keyDown, 2, 0, 53));
    key->watched(ev(T::flagsChanged, 3, KeyFlags::fn, 63));
    key->watched(ev(T::flagsChanged, 3.2, 0, 63));
    loop.runUntilIdle();
    EXPECT_EQ(calls, (std::vector<std::string>{"start"}));
}

TEST_F(FnKeyTest, theRecorderTakesLoneModifiersAndWithholdsFn) {
    key->start();
    std::vector<std::uint64_t> seen;
    key->recordModifiers([&](std::uint64_t f, std::int64_t) { seen.push_back(f); });
    EXPECT_TRUE(key->tapped(ev(T::flagsChanged, 1, KeyFlags::fn, 63)));
    EXPECT_TRUE(key->tapped(ev(T::flagsChanged, 1.2, 0, 63)));
    loop.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{KeyFlags::fn, 0}));
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(key->rules().press.isDown);
}

TEST_F(FnKeyTest, aPenClickIsPostedBackMarkedAndItsEchoIsIgnored) {
    recording = true;
    key->start();
    key->tapped(ev(T::flagsChanged, 1, KeyFlags::control, 59));
    EXPECT_TRUE(key->tapped(ev(T::leftMouseDown, 1.1, KeyFlags::control, std::nullopt, {10, 10})));
    EXPECT_TRUE(key->tapped(ev(T::leftMouseUp, 1.2, KeyFlags::control, std::nullopt, {10, 10})));
    ASSERT_EQ(source->posted.size(), 2u);
    EXPECT_EQ(source->posted[0].type, T::leftMouseDown);
    EXPECT_EQ(source->posted[1].type, T::leftMouseUp);
    for (auto& p : source->posted) {
        EXPECT_EQ(p.userData, LumraEvent::marker);
        EXPECT_FALSE(key->tapped(p));  // the echo passes the tap untouched
    }
    loop.runUntilIdle();
    EXPECT_TRUE(calls.empty());
}

TEST_F(FnKeyTest, stoppingEndsAStrokeOrGivesAPendingPressBack) {
    recording = true;
    key->start();
    key->tapped(ev(T::flagsChanged, 1, KeyFlags::control, 59));
    key->tapped(ev(T::leftMouseDown, 1.1, KeyFlags::control, std::nullopt, {0, 0}));
    key->tapped(ev(T::leftMouseDragged, 1.2, KeyFlags::control, std::nullopt, {20, 0}));
    key->stop();
    loop.runUntilIdle();
    EXPECT_EQ(calls, (std::vector<std::string>{"begin 0", "move 20", "end"}));
    EXPECT_TRUE(source->posted.empty());

    calls.clear();
    key->start();
    key->tapped(ev(T::flagsChanged, 2, KeyFlags::control, 59));
    key->tapped(ev(T::leftMouseDown, 2.1, KeyFlags::control, std::nullopt, {5, 5}));
    key->stop();
    ASSERT_EQ(source->posted.size(), 1u);
    EXPECT_EQ(source->posted[0].type, T::leftMouseDown);
    EXPECT_EQ(source->posted[0].userData, LumraEvent::marker);
}

// A busy main thread gets to the pen's calls late: the stroke keeps the times
// the hand moved at, which the events carry.
TEST_F(FnKeyTest, aStrokeBeginsAndEndsAtItsEventsTimesNotWhenTheyAreHandled) {
    std::vector<double> at;
    key->onPenBegin = [&](KeyPoint, double t) { at.push_back(t); };
    key->onPenEnd = [&](double t) { at.push_back(t); };
    recording = true;
    key->start();
    key->tapped(ev(T::flagsChanged, 1, KeyFlags::control, 59));
    key->tapped(ev(T::leftMouseDown, 1.1, KeyFlags::control, std::nullopt, {0, 0}));
    key->tapped(ev(T::leftMouseDragged, 1.25, KeyFlags::control, std::nullopt, {20, 0}));
    key->tapped(ev(T::leftMouseUp, 1.5, KeyFlags::control, std::nullopt, {20, 0}));
    loop.advance(3);
    loop.runUntilIdle();
    EXPECT_EQ(at, (std::vector<double>{1.25, 1.5}));
}

TEST_F(FnKeyTest, escIsTakenWhileTheEngineWantsIt) {
    key->start();
    EXPECT_TRUE(key->tapped(ev(T::keyDown, 1, 0, 53)));
    EXPECT_TRUE(key->tapped(ev(T::keyUp, 1.1, 0, 53)));
    loop.runUntilIdle();
    EXPECT_EQ(calls, (std::vector<std::string>{"esc"}));
}

TEST_F(FnKeyTest, whatIsHeldBackFollowsTheEngineAndThePen) {
    bool esc = false;
    key->wantsEsc = [&] { return esc; };
    key->start();
    EXPECT_EQ(key->holds(), FnKey::Holds{});

    recording = true;
    esc = true;
    key->refreshHolds();
    EXPECT_TRUE(key->holds().esc);
    EXPECT_TRUE(key->holds().penButton);
    EXPECT_FALSE(key->holds().penKeys);

    // A stroke in this hold of the modifier: the pen keys are held too, until it is let go.
    key->tapped(ev(T::flagsChanged, 1, KeyFlags::control, 59));
    key->tapped(ev(T::leftMouseDown, 1.1, KeyFlags::control, std::nullopt, {0, 0}));
    key->tapped(ev(T::leftMouseDragged, 1.2, KeyFlags::control, std::nullopt, {20, 0}));
    EXPECT_TRUE(key->holds().penKeys);
    key->tapped(ev(T::leftMouseUp, 1.3, KeyFlags::control, std::nullopt, {20, 0}));
    key->tapped(ev(T::flagsChanged, 1.4, 0, 59));
    EXPECT_FALSE(key->holds().penKeys);

    recording = false;
    esc = false;
    key->refreshHolds();
    EXPECT_EQ(key->holds(), FnKey::Holds{});
    // A listening source is never asked to hold anything.
    source->mode = FnKey::Source::Mode::listening;
    key->start();
    recording = true;
    key->refreshHolds();
    EXPECT_EQ(key->holds(), FnKey::Holds{});
}

}  // namespace
}  // namespace lumra
