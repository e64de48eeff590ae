// The welcome's flow in virtual time: the launch rule over stored states and
// grants, what entering and closing store and log, the step's timers dying
// with the step, the keys, who owns a take, and words landing in the field.

#include "app/onboarding/rules/WelcomeFlow.h"

#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "app/startup/Settings.h"
#include "platform/dispatch/TestLoop.h"
#include "platform/store/Defaults.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

using Step = WelcomeFlow::Step;

class WelcomeFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        Defaults::resetStandardForTesting((home.path() / "defaults").string());
        library = home.path() / "Library";
        std::filesystem::create_directories(library);
        Settings::setSaveDirPath(library.string());
    }

    WelcomeFlow::World world() {
        WelcomeFlow::World w;
        w.micGranted = [this] { return mic; };
        w.axTrusted = [this] { return ax; };
        w.hasCaptures = [] { return WelcomeFlow::hasCaptures(); };
        w.log = [this](const std::string& line) { lines.push_back(line); };
        return w;
    }

    TestLoop loop;
    testing::TempDir home;
    std::filesystem::path library;
    bool mic = true, ax = true;
    std::vector<std::string> lines;
};

TEST_F(WelcomeFlowTest, StepsKeepTheirRawValuesSharesAndGrants) {
    struct Case {
        Step step;
        const char* raw;
        std::optional<double> share;
        bool grants;
    };
    const std::vector<Case> cases = {
        {Step::intro, "intro", std::nullopt, false},
        {Step::permissions, "permissions", 0.25, false},
        {Step::talk, "talk", 0.5, true},
        {Step::screenRecording, "screenRecording", 0.75, true},
        {Step::draw, "draw", 0.75, true},
        {Step::model, "model", 1.0, false},
        {Step::done, "done", std::nullopt, false},
    };
    for (auto& c : cases) {
        EXPECT_EQ(WelcomeFlow::raw(c.step), c.raw);
        EXPECT_EQ(WelcomeFlow::stepFrom(c.raw), c.step) << c.raw;
        EXPECT_EQ(WelcomeFlow::progress(c.step), c.share) << c.raw;
        EXPECT_EQ(WelcomeFlow::needsGrants(c.step), c.grants) << c.raw;
    }
    for (const char* other : {"", "cloud", "Intro", "talk "}) EXPECT_FALSE(WelcomeFlow::stepFrom(other)) << other;
}

// One row per stored state and grants: where the window opens (or not), what
// the launch stored and the one line it logged.
TEST_F(WelcomeFlowTest, TheLaunchRule) {
    struct Case {
        const char* name;
        bool done, judged;
        long long total;
        bool folder;  // a capture folder at the top of the library
        std::optional<std::string> stored;
        bool mic, ax;
        std::optional<WelcomeFlow::Show> show;
        bool doneAfter, judgedAfter;
        std::vector<std::string> log;
    };
    const std::vector<Case> cases = {
        {"first launch", false, false, 0, false, std::nullopt, false, false, WelcomeFlow::Show{Step::intro, false},
         false, true, {"onboarding: shown from intro"}},
        {"first launch with a counted capture", false, false, 3, false, std::nullopt, true, true, std::nullopt, true,
         true, {"onboarding: captures in the library already, the welcome is not shown"}},
        {"first launch with a capture folder, a grant missing", false, false, 0, true, std::nullopt, true, false,
         WelcomeFlow::Show{Step::permissions, true}, true, true,
         {"onboarding: captures in the library already, the welcome is not shown",
          "onboarding: microphone on, accessibility off: Permissions alone"}},
        {"judged earlier: captures no longer matter", false, true, 5, true, "model", true, true,
         WelcomeFlow::Show{Step::model, false}, false, true, {"onboarding: shown from model"}},
        {"stored draw without accessibility", false, true, 0, false, "draw", true, false,
         WelcomeFlow::Show{Step::permissions, false}, false, true, {"onboarding: shown from permissions"}},
        {"stored talk without the microphone", false, true, 0, false, "talk", false, true,
         WelcomeFlow::Show{Step::permissions, false}, false, true, {"onboarding: shown from permissions"}},
        {"stored talk with both grants", false, true, 0, false, "talk", true, true, WelcomeFlow::Show{Step::talk, false},
         false, true, {"onboarding: shown from talk"}},
        {"stored model needs no grants", false, true, 0, false, "model", false, false,
         WelcomeFlow::Show{Step::model, false}, false, true, {"onboarding: shown from model"}},
        {"a stored step that names none", false, true, 0, false, "cloud", true, true,
         WelcomeFlow::Show{Step::intro, false}, false, true, {"onboarding: shown from intro"}},
        {"an empty stored step", false, true, 0, false, "", true, true, WelcomeFlow::Show{Step::intro, false}, false,
         true, {"onboarding: shown from intro"}},
        {"done, both grants", true, true, 0, false, std::nullopt, true, true, std::nullopt, true, true, {}},
        {"done, accessibility missing", true, true, 0, false, std::nullopt, true, false,
         WelcomeFlow::Show{Step::permissions, true}, true, true,
         {"onboarding: microphone on, accessibility off: Permissions alone"}},
        {"done, both missing", true, false, 0, false, std::nullopt, false, false,
         WelcomeFlow::Show{Step::permissions, true}, true, false,
         {"onboarding: microphone off, accessibility off: Permissions alone"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir fresh;
        Defaults::resetStandardForTesting((fresh.path() / "defaults").string());
        const auto lib = fresh.path() / "Library";
        std::filesystem::create_directories(lib);
        Settings::setSaveDirPath(lib.string());
        if (c.folder) std::filesystem::create_directories(lib / "2026-12-20 09.10.11.lumra");
        std::filesystem::create_directories(lib / "notes");  // not a capture
        Settings::setOnboardingDone(c.done);
        Settings::setOnboardingJudged(c.judged);
        Settings::setRecordingsTotal(c.total);
        Settings::setOnboardingStep(c.stored);
        mic = c.mic;
        ax = c.ax;
        lines.clear();
        WelcomeFlow flow(world());
        EXPECT_EQ(flow.atLaunch(), c.show);
        EXPECT_EQ(Settings::onboardingDone(), c.doneAfter);
        EXPECT_EQ(Settings::onboardingJudged(), c.judgedAfter);
        EXPECT_EQ(Settings::onboardingStep(), c.stored) << "the launch itself stores no step";
        EXPECT_EQ(lines, c.log);
    }
}

TEST_F(WelcomeFlowTest, ALibraryThatCannotBeListedHoldsNoCaptures) {
    EXPECT_FALSE(WelcomeFlow::hasCaptures(0, home.path() / "missing"));
    std::ofstream(home.path() / "file") << "x";
    EXPECT_FALSE(WelcomeFlow::hasCaptures(0, home.path() / "file"));
    EXPECT_FALSE(WelcomeFlow::hasCaptures(0, library));
    std::filesystem::create_directories(library / "a.lumra");
    EXPECT_TRUE(WelcomeFlow::hasCaptures(0, library));
    EXPECT_TRUE(WelcomeFlow::hasCaptures(1, home.path() / "missing"));
}

TEST_F(WelcomeFlowTest, AWalkThroughStoresEachStepAndClosingEndsItForGood) {
    WelcomeFlow flow(world());
    ASSERT_EQ(flow.atLaunch(), (WelcomeFlow::Show{Step::intro, false}));
    flow.opened(false);
    EXPECT_EQ(flow.enter(Step::intro), std::nullopt) << "no bar at intro";
    EXPECT_EQ(Settings::onboardingStep(), "intro");
    EXPECT_EQ(flow.enter(Step::talk), 0.5);
    EXPECT_EQ(Settings::onboardingStep(), "talk");
    lines.clear();
    EXPECT_TRUE(flow.close("esc"));
    EXPECT_TRUE(Settings::onboardingDone());
    EXPECT_FALSE(Settings::onboardingStep());
    EXPECT_EQ(lines, (std::vector<std::string>{"onboarding: closed at talk (esc)"}));
    EXPECT_FALSE(flow.close("esc")) << "a closed window closes once";
    EXPECT_EQ(lines.size(), 1u);

    // Every later launch only looks at the grants.
    ax = false;
    WelcomeFlow later(world());
    EXPECT_EQ(later.atLaunch(), (WelcomeFlow::Show{Step::permissions, true}));
}

TEST_F(WelcomeFlowTest, QuittingMidWayComesBackAtTheSameStepOrAtPermissions) {
    {
        WelcomeFlow flow(world());
        ASSERT_TRUE(flow.atLaunch());
        flow.opened(false);
        flow.enter(Step::permissions);
        flow.enter(Step::talk);
    }  // quit: nothing closes
    EXPECT_FALSE(Settings::onboardingDone());
    EXPECT_EQ(WelcomeFlow(world()).atLaunch(), (WelcomeFlow::Show{Step::talk, false}));
    mic = false;
    EXPECT_EQ(WelcomeFlow(world()).atLaunch(), (WelcomeFlow::Show{Step::permissions, false}));
}

TEST_F(WelcomeFlowTest, ThePermissionsAloneStoreNothing) {
    Settings::setOnboardingDone(true);
    Settings::setOnboardingJudged(true);
    Settings::setOnboardingStep(std::string("model"));
    ax = false;
    WelcomeFlow flow(world());
    ASSERT_EQ(flow.atLaunch(), (WelcomeFlow::Show{Step::permissions, true}));
    flow.opened(true);
    EXPECT_EQ(flow.enter(Step::permissions), std::nullopt) << "the bar stays hidden";
    lines.clear();
    EXPECT_TRUE(flow.close("esc"));
    EXPECT_EQ(lines, (std::vector<std::string>{"onboarding: closed at permissions (esc, permissions alone)"}));
    EXPECT_EQ(Settings::onboardingStep(), "model");
    EXPECT_TRUE(Settings::onboardingDone());

    // Not done yet, opened for the permissions alone: done stays false.
    Settings::setOnboardingDone(false);
    WelcomeFlow other(world());
    other.opened(true);
    other.enter(Step::permissions);
    other.close("permissions done");
    EXPECT_FALSE(Settings::onboardingDone());
    EXPECT_EQ(Settings::onboardingStep(), "model");
}

TEST_F(WelcomeFlowTest, AStepsTimersDieWithTheStep) {
    WelcomeFlow flow(world());
    flow.opened(false);
    flow.enter(Step::permissions);
    int polls = 0, moved = 0, hinted = 0;
    flow.repeating(1.0, [&] { ++polls; });
    flow.after(0.6, [&] { ++moved; });
    loop.advance(3.05);
    EXPECT_EQ(polls, 3);
    EXPECT_EQ(moved, 1);

    // A second repeating timer replaces the first: one poll per step.
    int second = 0;
    flow.repeating(0.5, [&] { ++second; });
    loop.advance(1.01);
    EXPECT_EQ(polls, 3);
    EXPECT_EQ(second, 2);

    flow.after(8.0, [&] { ++hinted; });
    EXPECT_TRUE(flow.hasPoll());
    EXPECT_EQ(flow.laterCount(), 1u);
    flow.enter(Step::talk);
    EXPECT_FALSE(flow.hasPoll());
    EXPECT_EQ(flow.laterCount(), 0u);
    loop.advance(20);
    EXPECT_EQ(second, 2) << "the poll of the step left ran on";
    EXPECT_EQ(hinted, 0) << "a delayed action of the step left ran";

    // Closing ends them too.
    flow.after(1.0, [&] { ++hinted; });
    flow.repeating(1.0, [&] { ++polls; });
    flow.close("esc");
    loop.advance(5);
    EXPECT_EQ(hinted, 0);
    EXPECT_EQ(polls, 3);
}

TEST_F(WelcomeFlowTest, TimersOfAFlowThatIsGoneDoNothing) {
    int fired = 0;
    {
        WelcomeFlow flow(world());
        flow.opened(false);
        flow.after(1.0, [&] { ++fired; });
        flow.repeating(1.0, [&] { ++fired; });
    }
    loop.advance(5);
    EXPECT_EQ(fired, 0);
}

TEST_F(WelcomeFlowTest, EscAndReturn) {
    using Key = WelcomeFlow::Key;
    using A = WelcomeFlow::KeyAnswer;
    struct Case {
        const char* name;
        WelcomeFlow::KeyPress press;
        bool hasDefault;
        A answer;
    };
    const std::vector<Case> cases = {
        {"esc", {Key::esc, false, false, false}, false, A::close},
        {"esc with a default", {Key::esc, false, false, false}, true, A::close},
        {"esc held with a modifier", {Key::esc, true, false, false}, true, A::pass},
        {"return with a default", {Key::enter, false, false, false}, true, A::runDefault},
        {"return without a default", {Key::enter, false, false, false}, false, A::pass},
        {"return with a modifier", {Key::enter, true, false, false}, true, A::pass},
        {"return repeating", {Key::enter, false, true, false}, true, A::pass},
        {"return while composing", {Key::enter, false, false, true}, true, A::pass},
        {"another key", {Key::other, false, false, false}, true, A::pass},
    };
    for (auto& c : cases) EXPECT_EQ(WelcomeFlow::onKey(c.press, c.hasDefault), c.answer) << c.name;
}

TEST_F(WelcomeFlowTest, OnlyTheTalkAndDrawStepsClaimATakeAndOnlyWhileTheWindowHasTheFocus) {
    using C = WelcomeFlow::Claim;
    for (Step s : WelcomeFlow::steps) {
        const C expected = s == Step::talk ? C::talk : s == Step::draw ? C::draw : C::none;
        EXPECT_EQ(WelcomeFlow::claim(s, true, true, true), expected) << WelcomeFlow::raw(s);
        EXPECT_EQ(WelcomeFlow::claim(s, false, false, false), C::none);
        EXPECT_EQ(WelcomeFlow::claim(s, true, false, true), C::none) << "another window of ours is key";
        EXPECT_EQ(WelcomeFlow::claim(s, true, true, false), C::none) << "another app is active";
    }
}

TEST_F(WelcomeFlowTest, WordsGetABlankOnlyAfterAWord) {
    struct Case {
        const char* before;
        const char* words;
        const char* in;
    };
    const std::vector<Case> cases = {
        {"", "hello", "hello"},
        {"word", "hello", " hello"},
        {"word ", "hello", "hello"},
        {"line\n", "hello", "hello"},
        {"tab\t", "hello", "hello"},
        {"end.", "hello", " hello"},
        {"café", "hello", " hello"},
        {"no\u00a0", "hello", "hello"},
        {"para\u2029", "hello", "hello"},
    };
    for (auto& c : cases) EXPECT_EQ(WelcomeFlow::landing(c.before, c.words), c.in) << "[" << c.before << "]";
}

TEST_F(WelcomeFlowTest, LinesAndKeyNames) {
    EXPECT_EQ(WelcomeFlow::marksLine(1), "onboarding: a capture with 1 mark is in");
    EXPECT_EQ(WelcomeFlow::marksLine(3), "onboarding: a capture with 3 marks is in");
    EXPECT_EQ(WelcomeFlow::marksLine(0), "onboarding: a capture with 0 marks is in");
    struct Case {
        const char* hold;
        const char* name;
    };
    for (auto c : std::vector<Case>{{"fn", "fn"},
                                    {"option", "⌥ option"},
                                    {"command", "⌘ command"},
                                    {"shortcut", "⇧⌘Space"},
                                    {"off", "off"}})
        EXPECT_EQ(WelcomeFlow::startKeyName(c.hold, "⇧⌘Space"), c.name) << c.hold;
}

TEST_F(WelcomeFlowTest, OnlyAChangedStartKeyBringsTheWelcomeBack) {
    const auto keys = WelcomeFlow::keySignature("fn", "49,768", "control");
    const auto start = WelcomeFlow::startSignature("fn", "49,768");
    EXPECT_EQ(keys, "fn 49,768 control");
    EXPECT_EQ(start, "fn 49,768");
    struct Case {
        const char* name;
        const char *hold, *combo, *draw;
        bool changed, startChanged;
    };
    for (auto c : std::vector<Case>{{"nothing", "fn", "49,768", "control", false, false},
                                    {"the draw key", "fn", "49,768", "option", true, false},
                                    {"the hold key", "option", "49,768", "control", true, true},
                                    {"the shortcut", "fn", "49,256", "control", true, true}}) {
        auto change = WelcomeFlow::keysChange(keys, start, WelcomeFlow::keySignature(c.hold, c.combo, c.draw),
                                              WelcomeFlow::startSignature(c.hold, c.combo));
        EXPECT_EQ(change.changed, c.changed) << c.name;
        EXPECT_EQ(change.startChanged, c.startChanged) << c.name;
    }
    // The settings' own signature follows the stored keys.
    Settings::setHoldKey("option");
    EXPECT_EQ(WelcomeFlow::startSignature().rfind("option ", 0), 0u) << WelcomeFlow::startSignature();
    EXPECT_EQ(WelcomeFlow::keySignature().rfind(WelcomeFlow::startSignature() + " ", 0), 0u);
}

}  // namespace
}  // namespace lumra
