#include "app/capture/CaptureFlow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumra {
namespace {

using F = CaptureFlow;
using Phase = F::Phase;
using Stop = F::Stop;
using Pause = F::Pause;
using K = F::Landing::Kind;

TEST(CaptureFlowID, PrintsPidDotCounterAndCountsFromOne) {
    F::ID last{4711, 0};
    F::ID first = last.next();
    EXPECT_EQ(first.description(), "4711.1");
    F::ID fifth = first.next().next().next().next();
    EXPECT_EQ(fifth.description(), "4711.5");
    EXPECT_EQ(fifth.pid, 4711);
    EXPECT_EQ((F::ID{-3, 9}).description(), "-3.9");
}

TEST(CaptureFlowID, EqualityHashAndPressOrder) {
    F::IDSet set{{1, 2}, {1, 2}, {2, 2}};
    EXPECT_EQ(set.size(), 2u);
    std::vector<F::ID> ids{{7, 5}, {7, 2}, {7, 4}};
    F::sortByPress(ids);
    EXPECT_EQ(ids, (std::vector<F::ID>{{7, 2}, {7, 4}, {7, 5}}));
}

TEST(CaptureFlowRaw, ExactMatchOnlyAndRoundTrip) {
    EXPECT_EQ(F::stopFromRaw("no-sound"), Stop::noSound);
    EXPECT_EQ(F::stopFromRaw("noSound"), std::nullopt);
    EXPECT_EQ(F::pauseFromRaw("no-field"), Pause::noField);
    EXPECT_EQ(F::pauseFromRaw("noField"), std::nullopt);
    EXPECT_EQ(F::phaseFromRaw("Idle"), std::nullopt);
    EXPECT_EQ(F::sourceFromRaw("shortcut"), F::Source::shortcut);
    for (Phase p : F::allPhases) EXPECT_EQ(F::phaseFromRaw(F::rawValue(p)), p);
    for (Stop s : F::allStops) EXPECT_EQ(F::stopFromRaw(F::rawValue(s)), s);
    EXPECT_EQ(F::stopFor(F::Source::click), Stop::click);
}

struct PhaseRow {
    Phase phase;
    F::Press press;
    F::Esc esc;
    bool wantsEsc;
    bool wakes;
};

TEST(CaptureFlowTables, PressEscAndWakeByPhase) {
    using P = F::Press;
    using E = F::Esc;
    const PhaseRow rows[] = {
        {Phase::idle, P::start, E::pass, false, false},
        {Phase::starting, P::stop, E::pause, true, true},
        {Phase::recording, P::stop, E::pause, true, true},
        {Phase::stopping, P::queue, E::pass, false, true},
        {Phase::delivering, P::startNew, E::pass, false, false},
        {Phase::paused, P::resume, E::closeAndKeep, true, true},
        {Phase::forgotten, P::keepAndStartNew, E::pass, false, true},
        {Phase::bar, P::keepAndStartNew, E::closeAndKeep, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(F::rawValue(row.phase)));
        EXPECT_EQ(F::onPress(row.phase), row.press);
        EXPECT_EQ(F::onEsc(row.phase), row.esc);
        EXPECT_EQ(F::wantsEsc(row.phase), row.wantsEsc);
        EXPECT_EQ(F::wakesTree(row.phase), row.wakes);
    }
}

TEST(CaptureFlowTables, HoldRelease) {
    EXPECT_EQ(F::holdStop(F::HoldRelease::tap), std::nullopt);
    EXPECT_EQ(F::holdStop(F::HoldRelease::stop), Stop::hold);
    EXPECT_EQ(F::holdStop(F::HoldRelease::cancel), Stop::stray);
    EXPECT_FALSE(F::holdDropsQueuedPress(F::HoldRelease::tap));
    EXPECT_TRUE(F::holdDropsQueuedPress(F::HoldRelease::stop));
    EXPECT_TRUE(F::holdDropsQueuedPress(F::HoldRelease::cancel));

    struct Row {
        bool sameTake, sameStretch, stopPending;
        Phase phase;
        bool acts;
    };
    const Row rows[] = {
        {true, true, false, Phase::recording, true},  {true, true, false, Phase::starting, true},
        {false, true, false, Phase::recording, false}, {true, false, false, Phase::recording, false},
        {true, true, true, Phase::recording, false},  {true, true, false, Phase::stopping, false},
        {true, true, false, Phase::paused, false},    {true, true, false, Phase::idle, false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(F::holdActs(r.sameTake, r.sameStretch, r.stopPending, r.phase), r.acts)
            << r.sameTake << r.sameStretch << r.stopPending << F::rawValue(r.phase);
}

TEST(CaptureFlowStops, KindsTable) {
    struct Row {
        Stop stop;
        bool judges, reads;
        std::optional<Pause> forced;
    };
    const Row rows[] = {
        {Stop::key, true, true, std::nullopt},      {Stop::click, true, true, std::nullopt},
        {Stop::shortcut, true, true, std::nullopt}, {Stop::esc, true, true, Pause::esc},
        {Stop::silence, false, true, Pause::silence}, {Stop::limit, false, true, Pause::limit},
        {Stop::stray, false, false, Pause::noField}, {Stop::hold, false, true, std::nullopt},
        {Stop::noSound, false, false, std::nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(F::rawValue(r.stop)));
        EXPECT_EQ(F::judgesEmpty(r.stop), r.judges);
        EXPECT_EQ(F::readsField(r.stop), r.reads);
        EXPECT_EQ(F::forcedPause(r.stop), r.forced);
    }
    EXPECT_TRUE(F::isForgotten(Pause::silence));
    EXPECT_TRUE(F::isForgotten(Pause::limit));
    EXPECT_FALSE(F::isForgotten(Pause::esc));
    EXPECT_FALSE(F::isForgotten(Pause::noField));
}

TEST(CaptureFlowLanding, RulesInOrder) {
    struct Row {
        Stop why;
        int stretch;
        bool dropped, failed, pastes;
        F::Landing want;
    };
    const Row rows[] = {
        {Stop::key, 1, false, false, true, F::Landing::of(K::paste)},
        {Stop::key, 2, false, false, true, F::Landing::of(K::pasteWhole)},
        {Stop::key, 1, false, false, false, F::Landing::paused(Pause::noField)},
        {Stop::hold, 3, false, false, false, F::Landing::paused(Pause::noField)},
        {Stop::click, 1, false, false, true, F::Landing::of(K::paste)},
        {Stop::esc, 1, false, false, true, F::Landing::paused(Pause::esc)},  // Esc never pastes
        {Stop::silence, 1, false, false, true, F::Landing::paused(Pause::silence)},
        {Stop::limit, 2, false, false, true, F::Landing::paused(Pause::limit)},
        {Stop::stray, 1, true, false, false, F::Landing::of(K::stray)},
        {Stop::key, 1, true, false, true, F::Landing::of(K::empty)},
        {Stop::stray, 1, false, false, false, F::Landing::paused(Pause::noField)},  // voice after all
        {Stop::noSound, 1, false, false, false, F::Landing::of(K::failed)},
        {Stop::noSound, 3, false, false, false, F::Landing::of(K::pauseAgain)},
        {Stop::key, 2, true, false, true, F::Landing::of(K::pauseAgain)},
        {Stop::key, 2, false, true, true, F::Landing::of(K::pauseAgain)},
        {Stop::key, 1, false, true, true, F::Landing::of(K::failed)},
        {Stop::stray, 1, true, true, false, F::Landing::of(K::failed)},  // failed beats dropped
    };
    for (const auto& r : rows) {
        auto got = F::landing(r.why, StretchNumber(r.stretch), r.dropped, r.failed, r.pastes);
        EXPECT_EQ(got, r.want) << F::rawValue(r.why) << " stretch " << r.stretch << " dropped " << r.dropped
                               << " failed " << r.failed << " pastes " << r.pastes << " got " << got.description();
    }
}

TEST(CaptureFlowLanding, TagsAreStable) {
    EXPECT_EQ(F::Landing::paused(Pause::noField).tag(), 0);
    EXPECT_EQ(F::Landing::paused(Pause::esc).tag(), 1);
    EXPECT_EQ(F::Landing::paused(Pause::silence).tag(), 2);
    EXPECT_EQ(F::Landing::paused(Pause::limit).tag(), 3);
    const K kinds[] = {K::paste, K::pasteWhole, K::pauseAgain, K::empty, K::stray, K::failed};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(F::Landing::of(kinds[i]).tag(), 4 + i);
    EXPECT_NE(F::Landing::paused(Pause::esc), F::Landing::paused(Pause::limit));
}

TEST(CaptureFlowLanding, CanLandOverdueLetGo) {
    struct Row {
        Stop why;
        bool fileIn, kept, fieldIn, can;
    };
    const Row rows[] = {
        {Stop::key, true, true, false, false},   // kept stretch waits for the field
        {Stop::key, true, true, true, true},     {Stop::key, true, false, false, true},
        {Stop::stray, true, true, false, true},  {Stop::noSound, true, true, false, true},
        {Stop::key, false, false, true, false},  {Stop::stray, false, true, true, false},
        {Stop::silence, true, true, false, false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(F::canLand(r.why, r.fileIn, r.kept, r.fieldIn), r.can)
            << F::rawValue(r.why) << r.fileIn << r.kept << r.fieldIn;
    EXPECT_EQ(F::overdue(true), F::Overdue::landWithoutField);
    EXPECT_EQ(F::overdue(false), F::Overdue::keepAndFinishLater);
    EXPECT_EQ(F::letGo(0), F::LetGo::cancel);
    EXPECT_EQ(F::letGo(-1), F::LetGo::cancel);
    EXPECT_EQ(F::letGo(1), F::LetGo::finishThenTrash);
}

TEST(CaptureFlowLanding, WordsAfterAPause) {
    EXPECT_TRUE(F::waitsForWords(StretchNumber(1)));
    EXPECT_FALSE(F::waitsForWords(StretchNumber(2)));
    EXPECT_FALSE(F::waitsForWords(StretchNumber(0)));
    EXPECT_EQ(F::afterWords(false, false), F::AfterWords::nothingCaptured);
    EXPECT_EQ(F::afterWords(false, true), F::AfterWords::bar);
    EXPECT_EQ(F::afterWords(std::nullopt, false), F::AfterWords::bar);
    EXPECT_EQ(F::afterWords(true, false), F::AfterWords::bar);
    EXPECT_TRUE(F::trashes(F::AfterWords::nothingCaptured));
    EXPECT_FALSE(F::trashes(F::AfterWords::bar));
}

TEST(CaptureFlowGuards, StrayEmptyNoSoundForgotten) {
    EXPECT_TRUE(F::isStray(6.0, false, 0, true));
    EXPECT_FALSE(F::isStray(5.99, false, 0, true));
    EXPECT_FALSE(F::isStray(60, true, 0, true));
    EXPECT_FALSE(F::isStray(60, false, 1, true));
    EXPECT_FALSE(F::isStray(60, false, 0, false));  // a later stretch is never stray
    EXPECT_FALSE(F::isStray(std::nan(""), false, 0, true));

    EXPECT_FALSE(F::isEmptyStop(1.0, false, 0, true));
    EXPECT_TRUE(F::isEmptyStop(0.99, false, 0, true));
    EXPECT_FALSE(F::isEmptyStop(0.5, false, 0, false));
    EXPECT_FALSE(F::isEmptyStop(0.5, true, 0, true));
    EXPECT_FALSE(F::isEmptyStop(0.5, false, 2, true));

    EXPECT_TRUE(F::isNoSound(true, 4.0, 4.0, 0));
    EXPECT_FALSE(F::isNoSound(true, 3.99, 100, 0));
    EXPECT_FALSE(F::isNoSound(true, 4.0, 4.0, 1));
    EXPECT_FALSE(F::isNoSound(false, 100, 9.99, 0));
    EXPECT_TRUE(F::isNoSound(false, 0, 10.0, 0));

    EXPECT_EQ(F::forgotten(500, 100, false), std::nullopt);
    EXPECT_EQ(F::forgotten(0, 1200, false), Pause::limit);
    EXPECT_EQ(F::forgotten(500, 1200, true), Pause::limit);
    EXPECT_EQ(F::forgotten(120, 300, true), Pause::silence);
    EXPECT_EQ(F::forgotten(119.9, 300, true), std::nullopt);
}

TEST(CaptureFlowTurns, OrderWaitingAndDone) {
    F::Turns turns;
    F::ID t3{1, 3}, t5{1, 5}, t7{1, 7}, t9{1, 9};
    EXPECT_TRUE(turns.ask(t3));  // empty order
    EXPECT_EQ(turns.first(), std::nullopt);
    turns.take(t3);
    turns.take(t5);
    turns.take(t7);
    turns.take(t5);  // no duplicates
    EXPECT_EQ(turns.order, (std::vector<F::ID>{t3, t5, t7}));
    EXPECT_TRUE(turns.ask(t9));   // never joined: never held back
    EXPECT_TRUE(turns.ask(t3));   // head
    EXPECT_FALSE(turns.ask(t5));  // parked
    EXPECT_FALSE(turns.ask(t7));
    EXPECT_EQ(turns.waiting.size(), 2u);

    EXPECT_EQ(turns.done(t3), t5);
    EXPECT_TRUE(turns.waiting.count(t7));
    EXPECT_FALSE(turns.waiting.count(t5));
    EXPECT_EQ(turns.done(t5), t7);
    EXPECT_EQ(turns.done(t7), std::nullopt);
    EXPECT_TRUE(turns.order.empty());
}

TEST(CaptureFlowTurns, DoneOfAnOutsiderWakesAParkedHead) {
    F::Turns turns;
    F::ID a{1, 1}, b{1, 2};
    turns.order = {a, b};
    turns.waiting = {a};
    EXPECT_EQ(turns.done(F::ID{1, 99}), a);
    EXPECT_EQ(turns.order, (std::vector<F::ID>{a, b}));
    turns.clear();
    EXPECT_TRUE(turns.order.empty());
    EXPECT_TRUE(turns.waiting.empty());
}

// A take that never delivers blocks the order; after the turn wait the engine
// gives it up and the waiting take goes on, unless the head moved meanwhile.
TEST(CaptureFlowTurns, GivingUpTakeUnblocksTheNext) {
    F::Turns turns;
    F::ID slow{1, 1}, quick{1, 2}, later{1, 3};
    turns.take(slow);
    turns.take(quick);
    turns.take(later);
    ASSERT_FALSE(turns.ask(quick));
    F::ID armedFor = *turns.first();

    // Sixty seconds on, the same head: give it up.
    auto check = F::turnCheck(armedFor, turns.first(), turns.waiting.count(quick) != 0);
    ASSERT_EQ(check, F::TurnCheck::giveUp(slow));
    EXPECT_EQ(turns.done(check.id), quick);  // ending the head runs the parked take
    EXPECT_EQ(turns.first(), quick);

    // The later take parks behind quick; quick is ended elsewhere before the wait.
    ASSERT_FALSE(turns.ask(later));
    armedFor = *turns.first();
    turns.order.erase(turns.order.begin());
    turns.order.insert(turns.order.begin(), F::ID{1, 10});  // a new head came in front
    EXPECT_EQ(F::turnCheck(armedFor, turns.first(), true), F::TurnCheck::rearm(F::ID{1, 10}));
    EXPECT_EQ(F::turnCheck(armedFor, turns.first(), false), F::TurnCheck::none());
    EXPECT_EQ(F::turnCheck(armedFor, std::nullopt, true), F::TurnCheck::none());
}

// ---- voice ----------------------------------------------------------------

constexpr double buffer = 0.02;

// Feeds n buffers at db; gives the index (from 0) of the first that completed voice, or -1.
int feed(F::VoiceRun& run, float db, int n) {
    int first = -1;
    for (int i = 0; i < n; ++i)
        if (run.hear(db, buffer) && first < 0) first = i;
    return first;
}

TEST(CaptureFlowVoice, RoomNoiseThenSpeech) {
    F::VoiceRun run;
    EXPECT_EQ(feed(run, -40, 100), -1);  // 2 s of room noise
    EXPECT_FLOAT_EQ(run.floor(), -40);
    EXPECT_FALSE(run.voiced);
    // Speech at -20 dB: voice once 0.1 s (5 buffers) of it is continuous.
    EXPECT_EQ(feed(run, -20, 10), 4);
    EXPECT_TRUE(run.voiced);
    EXPECT_FLOAT_EQ(run.peak, -20);
    EXPECT_NEAR(run.longest, 0.2, 1e-9);
    EXPECT_NEAR(run.heardFor, 2.2, 1e-9);
}

TEST(CaptureFlowVoice, ExactlyMarginAboveFloorIsVoiceAndAGapRestarts) {
    F::VoiceRun run;
    feed(run, -40, 100);
    ASSERT_FLOAT_EQ(run.floor(), -40);
    EXPECT_EQ(feed(run, -28, 3), -1);  // floor + 12, but only 0.06 s
    EXPECT_NEAR(run.loudFor, 0.06, 1e-9);
    feed(run, -40, 1);  // a quiet buffer breaks the run
    EXPECT_EQ(run.loudFor, 0);
    EXPECT_EQ(feed(run, -28, 5), 4);
    EXPECT_TRUE(run.voiced);
    feed(run, -40, 20);
    EXPECT_TRUE(run.voiced);  // never goes back within the stretch
}

TEST(CaptureFlowVoice, DigitalSilenceNeverShapesTheFloor) {
    F::VoiceRun run;
    feed(run, -120, 100);
    EXPECT_EQ(run.counted, 0);
    EXPECT_FLOAT_EQ(run.floor(), -50);
    F::VoiceRun quiet = run;
    EXPECT_EQ(feed(quiet, -39, 10), -1);  // below -50 + 12
    EXPECT_EQ(feed(run, -38, 5), 4);
}

TEST(CaptureFlowVoice, FirstSecondsAndWarmUp) {
    F::VoiceRun run;
    // The first 0.3 s is not counted.
    feed(run, -30, 15);
    EXPECT_EQ(run.counted, 0);
    feed(run, -30, 1);
    EXPECT_EQ(run.counted, 1);
    // Until half a second is counted the floor stays at or below -50.
    feed(run, -30, 20);
    EXPECT_LT(run.countedFor, 0.5);
    EXPECT_FLOAT_EQ(run.floor(), -50);
    feed(run, -30, 10);
    EXPECT_FLOAT_EQ(run.floor(), -30);
}

TEST(CaptureFlowVoice, OddInputs) {
    F::VoiceRun run;
    EXPECT_FALSE(run.hear(std::numeric_limits<float>::quiet_NaN(), 0.02));
    EXPECT_FALSE(run.hear(std::numeric_limits<float>::infinity(), -1));
    EXPECT_FLOAT_EQ(run.peak, -160);
    EXPECT_NEAR(run.heardFor, 0.02, 1e-12);
    run.hear(25, 0.5);  // above 0 dB is clamped
    EXPECT_FLOAT_EQ(run.peak, 0);
    run.hear(-10, std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isfinite(run.heardFor));
}

}  // namespace
}  // namespace lumra
