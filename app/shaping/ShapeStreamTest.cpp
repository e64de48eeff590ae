#include "app/shaping/ShapeStream.h"

#include <gtest/gtest.h>

#include "app/shaping/ShapeEngine.h"
#include "app/shaping/ShapeHooks.h"
#include "platform/dispatch/TestLoop.h"

namespace lumra {
namespace {

std::string sentence(int words, const std::string& w = "alpha") {
    std::string s = "Start";
    for (int i = 1; i < words; ++i) s += " " + w;
    return s + ".";
}

class WholeEngine : public ShapeEngine {
public:
    std::string name() const override { return "local"; }
    void shape(const std::string& text, const ShapeOptions&, const std::optional<AppTarget>&,
               const std::vector<std::string>&, const std::optional<std::string>&, double, Answer done) const override {
        ++calls;
        done(text);
    }
    mutable int calls = 0;
};

class ShapeStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        ShapeHooks::reset();
        ShapeHooks::shared().dictionary = [] { return std::vector<std::string>{}; };
        ShapeHooks::shared().clean = [](const std::string& t, const std::optional<std::string>&) { return t; };
    }
    void TearDown() override { ShapeHooks::reset(); }

    struct Ask {
        std::string system, text;
        double timeout;
        ShapeStream::Answer done;
    };
    std::shared_ptr<ShapeStream> make(ShapeOptions options = ShapeOptions(true, false, false),
                                      std::optional<AppKind> kind = std::nullopt) {
        stream = ShapeStream::make(options, kind, std::nullopt,
                                   [this](const std::string& system, const std::string& text, double timeout,
                                          ShapeStream::Answer done) { asks.push_back({system, text, timeout, done}); });
        return stream;
    }
    ShapeStream::Counts counts() {
        ShapeStream::Counts c;
        stream->counts([&](ShapeStream::Counts got) { c = got; });
        loop.runUntilIdle();
        return c;
    }
    void settle() { loop.advance(ShapeStream::settle + 0.001); }

    std::optional<Shape::Outcome> outcome(const std::string& text, ShapeOptions options = ShapeOptions(true, false, false),
                                          std::optional<AppTarget> app = std::nullopt) {
        std::optional<Shape::Outcome> got;
        stream->outcome(text, std::nullopt, options, app, engine, std::nullopt, [&](Shape::Outcome o) {
            EXPECT_FALSE(got) << "resumed twice";
            got = o;
        });
        loop.runUntilIdle();
        return got;
    }

    TestLoop loop;
    std::shared_ptr<ShapeStream> stream;
    std::vector<Ask> asks;
    std::shared_ptr<WholeEngine> engine = std::make_shared<WholeEngine>();
    const std::string prompt = "Shape this dictation.";
};

TEST_F(ShapeStreamTest, ABurstOfPiecesLeadsToOneLook) {
    make();
    stream->heard("One two three.", "en_US");
    loop.advance(0.1);
    stream->heard("Four five six.", "en_US");
    loop.advance(0.1);
    stream->heard("   \n ", "en_US");  // blank pieces do not move the debounce
    stream->heard("Seven eight.", "en_US");
    loop.advance(0.24);
    EXPECT_TRUE(asks.empty());
    loop.advance(0.02);
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_EQ(asks[0].text, "One two three. Four five six. Seven eight.");
    EXPECT_EQ(asks[0].system, prompt);
    EXPECT_DOUBLE_EQ(asks[0].timeout, ShapeStream::patience);
}

// The take so far, as the stop would write it, replaces what came before:
// an end a later phrase undid is not kept, and what the stop writes is what
// is asked, each group once.
TEST_F(ShapeStreamTest, TheTakeSoFarReplacesWhatWasHeardBefore) {
    make();
    const std::string a = sentence(25), b = sentence(25, "beta");
    stream->heardSoFar(a + " Did you change?", std::nullopt);
    settle();
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_EQ(asks[0].text, a);
    // The next phrase: the hesitation was no end.
    stream->heardSoFar(a + " Did you change the settings? " + b, std::nullopt);
    settle();
    asks[0].done(a);
    loop.runUntilIdle();
    ASSERT_EQ(asks.size(), 2u);
    EXPECT_EQ(asks[1].text, "Did you change the settings? " + b);
    asks[1].done(asks[1].text);
    loop.runUntilIdle();
    EXPECT_EQ(asks.size(), 2u) << "each group of the take so far is asked once";
    auto o = outcome(a + " Did you change the settings? " + b);
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->accepted);
    EXPECT_EQ(o->stream, "stream 2 of 2 chunks ready, 0 ms at the stop");
    EXPECT_EQ(engine->calls, 0) << "nothing is asked at the stop";
}

TEST_F(ShapeStreamTest, OneRequestInFlightAndTheNextGroupAfterTheAnswer) {
    make();
    std::string a = sentence(25), b = sentence(25, "beta");
    stream->heard(a, std::nullopt);
    settle();
    ASSERT_EQ(asks.size(), 1u);
    stream->heard(b, std::nullopt);
    settle();
    EXPECT_EQ(asks.size(), 1u);  // still in flight
    asks[0].done(a);
    loop.runUntilIdle();
    ASSERT_EQ(asks.size(), 2u);
    EXPECT_EQ(asks[1].text, b);
    EXPECT_EQ(counts().kept, 1);
    EXPECT_EQ(counts().sent, 2);
}

TEST_F(ShapeStreamTest, RefusedGroupIsNotSentAgainUntilThePromptChanges) {
    make(ShapeOptions(false, false, true), AppKind::chat);
    std::string a = sentence(25);
    stream->heard(a, std::nullopt);
    settle();
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_EQ(asks[0].system, "Shape this dictation for a chat message.");
    asks[0].done("Our " + a);  // "we": refused
    loop.runUntilIdle();
    stream->heard("More words here", std::nullopt);
    settle();
    EXPECT_EQ(asks.size(), 1u);
    EXPECT_EQ(counts().kept, 0);

    stream->retarget(AppKind::chat);  // same kind: nothing
    loop.runUntilIdle();
    EXPECT_EQ(asks.size(), 1u);
    stream->retarget(AppKind::email);
    loop.runUntilIdle();
    ASSERT_EQ(asks.size(), 2u);
    EXPECT_EQ(asks[1].text, a);
    EXPECT_EQ(asks[1].system, "Shape this dictation for an email.");
}

TEST_F(ShapeStreamTest, AdaptOffKeepsTheKindOutOfThePrompt) {
    make(ShapeOptions(true, false, false), AppKind::agent);
    stream->heard(sentence(5), std::nullopt);
    settle();
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_EQ(asks[0].system, prompt);
}

TEST_F(ShapeStreamTest, AfterEndNothingNewButTheAnswerInFlightIsKept) {
    make();
    std::string a = sentence(6);
    stream->heard(a, std::nullopt);
    settle();
    ASSERT_EQ(asks.size(), 1u);
    stream->end();
    stream->heard(sentence(30, "gamma"), std::nullopt);
    stream->retarget(AppKind::chat);
    settle();
    asks[0].done(a);
    loop.runUntilIdle();
    EXPECT_EQ(asks.size(), 1u);
    EXPECT_EQ(counts().kept, 1);
}

TEST_F(ShapeStreamTest, OutcomeOfAnEmptyTextIsTheEnginesWithANote) {
    make();
    auto o = outcome("");
    ASSERT_TRUE(o);
    EXPECT_EQ(o->stream, "stream 0 of 0 chunks ready, whole take");
}

TEST_F(ShapeStreamTest, OutcomeWithNothingShapedLiveGoesToTheEngine) {
    make();
    auto o = outcome("One sentence here. Two sentence here. Three here now.");
    ASSERT_TRUE(o);
    EXPECT_EQ(o->stream, "stream 0 of 1 chunk ready, whole take");
    EXPECT_EQ(engine->calls, 1);
}

TEST_F(ShapeStreamTest, OutcomeAssembledFromAKeptPiece) {
    make();
    std::string a = "Please send the report today. Thanks a lot.";
    stream->heard(a, std::nullopt);
    settle();
    ASSERT_EQ(asks.size(), 1u);
    asks[0].done("Please send the report today. Thanks a lot!");
    loop.runUntilIdle();
    auto o = outcome(a);
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->accepted);
    EXPECT_EQ(o->text, "Please send the report today. Thanks a lot!");
    EXPECT_EQ(o->model, "local");
    EXPECT_EQ(o->stream, "stream 1 of 1 chunk ready, 0 ms at the stop");
    EXPECT_EQ(engine->calls, 0);
}

TEST_F(ShapeStreamTest, OutcomeAwaitsAPieceOnItsWayAndAsksForTheRest) {
    make();
    std::string a = sentence(25);
    stream->heard(a, std::nullopt);
    settle();
    ASSERT_EQ(asks.size(), 1u);  // still in flight at the stop
    std::string rest = "Then we leave.";
    std::optional<Shape::Outcome> got;
    stream->outcome(a + " " + rest, std::nullopt, ShapeOptions(true, false, false), std::nullopt, engine, std::nullopt,
                    [&](Shape::Outcome o) { got = o; });
    loop.runUntilIdle();
    ASSERT_EQ(asks.size(), 2u);  // the missing piece was asked for at once
    EXPECT_EQ(asks[1].text, rest);
    EXPECT_LE(asks[1].timeout, Shape::budget(a + " " + rest));
    loop.advance(0.5);
    asks[1].done("Then we leave.");
    loop.runUntilIdle();
    EXPECT_FALSE(got);  // still waiting for the piece on its way
    asks[0].done(a);
    loop.runUntilIdle();
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->accepted);
    EXPECT_EQ(got->text, a + " Then we leave.");
    EXPECT_EQ(got->stream, "stream 0 of 2 chunks ready, 1 on its way, 500 ms at the stop");
}

TEST_F(ShapeStreamTest, FirstFailureCountsAndTheWholeTakeFollows) {
    make();
    std::string a = sentence(25), b = sentence(25, "beta");
    stream->heard(a, std::nullopt);
    settle();
    stream->heard(b, std::nullopt);
    settle();
    asks[0].done(a);
    loop.runUntilIdle();
    ASSERT_EQ(asks.size(), 2u);  // b in flight
    std::string c = "Then we go home.", whole = a + " " + b + " " + c;
    std::optional<Shape::Outcome> got;
    stream->outcome(whole, std::nullopt, ShapeOptions(true, false, false), std::nullopt, engine, std::nullopt,
                    [&](Shape::Outcome o) { got = o; });
    loop.runUntilIdle();
    ASSERT_EQ(asks.size(), 3u);
    asks[1].done("Our " + b);  // refused
    asks[2].done(std::nullopt);  // no answer, but the first failure counts
    loop.runUntilIdle();
    ASSERT_EQ(asks.size(), 4u);  // the whole take, only after every piece was awaited
    EXPECT_EQ(asks[3].text, whole);
    asks[3].done(whole);
    loop.runUntilIdle();
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->accepted);
    EXPECT_EQ(got->stream, "stream 1 of 3 chunks ready, 1 on its way, whole take after refused, 0 ms at the stop");
}

TEST_F(ShapeStreamTest, BudgetRunsOutAtTheStop) {
    make();
    std::string a = sentence(25);
    stream->heard(a, std::nullopt);
    settle();
    asks[0].done(a);
    loop.runUntilIdle();
    std::string whole = a + " And more words.";
    std::optional<Shape::Outcome> got;
    int resumes = 0;
    stream->outcome(whole, std::nullopt, ShapeOptions(true, false, false), std::nullopt, engine, std::nullopt,
                    [&](Shape::Outcome o) {
                        got = o;
                        ++resumes;
                    });
    loop.runUntilIdle();
    loop.advance(Shape::budget(whole) + 0.01);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->reason, "timeout");
    EXPECT_FALSE(got->model);
    EXPECT_EQ(got->wordsIn, 0);
    EXPECT_NE(got->stream->find(" ms at the stop"), std::string::npos);
    asks.back().done("And more words.");  // a late answer changes nothing
    loop.runAll(30);
    EXPECT_EQ(resumes, 1);
}

// A piece refused after the budget has passed leaves nothing to send: a
// whole-take request now could only be given up again.
TEST_F(ShapeStreamTest, ALateFailureSendsNoWholeTake) {
    make();
    std::string a = sentence(25), b = sentence(25, "beta");
    stream->heard(a, std::nullopt);
    settle();
    asks[0].done(a);
    loop.runUntilIdle();
    stream->heard(b, std::nullopt);
    settle();
    ASSERT_EQ(asks.size(), 2u);  // b in flight
    std::string whole = a + " " + b;
    std::optional<Shape::Outcome> got;
    stream->outcome(whole, std::nullopt, ShapeOptions(true, false, false), std::nullopt, engine, std::nullopt,
                    [&](Shape::Outcome o) { got = o; });
    loop.runUntilIdle();
    loop.advance(Shape::budget(whole) + 0.01);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->reason, "timeout");
    const std::size_t sent = asks.size();
    asks[1].done("Our " + b);  // refused, too late
    loop.runAll(30);
    EXPECT_EQ(asks.size(), sent);
}

TEST_F(ShapeStreamTest, APieceShapedUnderAnotherPromptDoesNotMatch) {
    make(ShapeOptions(false, false, true), AppKind::chat);
    std::string a = sentence(6);
    stream->heard(a, std::nullopt);
    settle();
    asks[0].done(a);
    loop.runUntilIdle();
    auto o = outcome(a, ShapeOptions(false, false, true), AppTarget("Mail", "com.apple.mail"));
    ASSERT_TRUE(o);
    EXPECT_EQ(o->stream, "stream 0 of 1 chunk ready, whole take");
}

TEST_F(ShapeStreamTest, ATakeBackSentenceNeverStartsAPiece) {
    make();
    std::string a = sentence(25), b = "No wait, make it Friday.";
    stream->heard(a, std::nullopt);
    settle();
    asks[0].done(a);
    loop.runUntilIdle();
    // a was kept on its own, but at the stop b corrects it: a may not end a piece right before b.
    auto o = outcome(a + " " + b);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->stream, "stream 0 of 1 chunk ready, whole take");
}

// The take's open last sentence, shaped ahead as the stop would end it: the
// user went quiet, so the stop finds its answer waiting.
class ShapeAheadTest : public ShapeStreamTest {
protected:
    void SetUp() override {
        ShapeStreamTest::SetUp();
        ShapeHooks::shared().endedAtStop = [](const std::string& t) { return t + "."; };
    }
    // The take so far, heard and settled; the one request it made.
    const Ask& ahead(const std::string& soFar) {
        make();
        stream->heardSoFar(soFar, std::nullopt);
        settle();
        EXPECT_EQ(asks.size(), 1u);
        return asks.back();
    }
};

TEST_F(ShapeAheadTest, TheOpenSentenceIsAskedEndedAsTheStopWouldEndIt) {
    const Ask& ask = ahead("Please send the report today");
    EXPECT_EQ(ask.text, "Please send the report today.");
    EXPECT_EQ(ask.system, prompt);
}

TEST_F(ShapeAheadTest, FinalGroupsGoFirstAndTheOpenOneAfterThem) {
    make();
    const std::string a = sentence(25);
    stream->heardSoFar(a + " Then we leave", std::nullopt);
    settle();
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_EQ(asks[0].text, a);
    asks[0].done(a);
    loop.runUntilIdle();
    ASSERT_EQ(asks.size(), 2u);
    EXPECT_EQ(asks[1].text, "Then we leave.");
    asks[1].done("Then we leave.");
    loop.runUntilIdle();
    auto o = outcome(a + " Then we leave.");
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->accepted);
    EXPECT_EQ(o->stream, "stream 2 of 2 chunks ready, 0 ms at the stop");
    EXPECT_EQ(engine->calls, 0);
    EXPECT_EQ(asks.size(), 2u);
}

// What the stop writes against what was shaped ahead: the answer is used only
// for the same words; any other words are shaped at the stop as they are.
TEST_F(ShapeAheadTest, TheStopUsesTheAnswerOnlyForTheSameWords) {
    const std::string soFar = "Please send the report today";
    struct Case {
        const char* what;
        std::string stop;
        bool usedAhead;
    };
    const std::vector<Case> cases = {
        {"the same words", soFar + ".", true},
        {"the user went on", soFar + " to Anna.", false},
        {"the stop asks", soFar + "?", false},
        {"a word heard again otherwise", "Please send the reports today.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        asks.clear();
        engine->calls = 0;
        ahead(soFar);
        ASSERT_EQ(asks.size(), 1u);
        asks[0].done("Please send the report today!");
        loop.runUntilIdle();
        auto o = outcome(c.stop);
        ASSERT_TRUE(o);
        EXPECT_TRUE(o->accepted);
        if (c.usedAhead) {
            EXPECT_EQ(o->text, "Please send the report today!");
            EXPECT_EQ(o->stream, "stream 1 of 1 chunk ready, 0 ms at the stop");
            EXPECT_EQ(engine->calls, 0) << "nothing is asked at the stop";
        } else {
            EXPECT_EQ(o->text, c.stop) << "the stop's own words were shaped";
            EXPECT_EQ(engine->calls, 1);
        }
        EXPECT_EQ(asks.size(), 1u);
    }
}

// An answer the stop may not use for the same words: refused, it is not asked
// again (it would come again, word for word) and the words stay as they are;
// failed, the stop asks as it would have.
TEST_F(ShapeAheadTest, ARefusedAnswerIsNotAskedAgainAndAFailedOneIs) {
    const std::string soFar = "Please send the report today", stop = soFar + ".";
    const std::string longer = "Please send the report today and tomorrow and every single day after that one.";
    struct Case {
        const char* what;
        std::optional<std::string> answer;
        bool inFlightAtTheStop;
        int askedAtStop;
        std::optional<std::string> reason;
        std::string note;
    };
    const std::vector<Case> cases = {
        {"refused", longer, false, 0, "longer",
         "stream 0 of 1 chunk ready, whole take answered before the stop, 0 ms at the stop"},
        {"refused at the stop", longer, true, 0, "longer",
         "stream 0 of 1 chunk ready, 1 on its way, whole take after refused, answered before, 0 ms at the stop"},
        {"no answer", std::nullopt, false, 1, std::nullopt, "stream 0 of 1 chunk ready, whole take"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        asks.clear();
        engine->calls = 0;
        ahead(soFar);
        ASSERT_EQ(asks.size(), 1u);
        std::optional<Shape::Outcome> got;
        if (!c.inFlightAtTheStop) {
            asks[0].done(c.answer);
            loop.runUntilIdle();
            got = outcome(stop);
        } else {
            stream->outcome(stop, std::nullopt, ShapeOptions(true, false, false), std::nullopt, engine, std::nullopt,
                            [&](Shape::Outcome o) { got = o; });
            loop.runUntilIdle();
            EXPECT_FALSE(got);
            asks[0].done(c.answer);
            loop.runUntilIdle();
        }
        ASSERT_TRUE(got);
        EXPECT_EQ(engine->calls + static_cast<int>(asks.size()) - 1, c.askedAtStop);
        EXPECT_EQ(got->reason, c.reason);
        EXPECT_EQ(got->accepted, !c.reason);
        EXPECT_EQ(got->stream, c.note);
        if (c.reason) {
            EXPECT_EQ(got->text, longer) << "the refused answer is recorded, not pasted";
        }
    }
}

// A request on its way for words the take no longer holds is given up, and
// what it holds now is asked at once rather than behind it; one the take
// still holds is waited for.
TEST_F(ShapeAheadTest, ARequestForWordsTheTakeNoLongerHoldsIsGivenUp) {
    const std::string a = sentence(25);
    struct Case {
        const char* what;
        std::string first, then;
        std::vector<std::string> askedThen;
        std::vector<std::string> givenUp;
    };
    const std::vector<Case> cases = {
        {"the open sentence heard again otherwise", "Please send the report today", "Please send the reports today",
         {"Please send the report today.", "Please send the reports today."}, {"Please send the report today."}},
        {"the open sentence went on", "Please send the report", "Please send the report today",
         {"Please send the report.", "Please send the report today."}, {"Please send the report."}},
        {"a final sentence heard again otherwise", a, "Begin" + a.substr(5), {a, "Begin" + a.substr(5)}, {a}},
        {"the final sentence is still there", a, a + " Then we", {a}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        asks.clear();
        std::vector<std::string> gaveUp;
        stream = ShapeStream::make(ShapeOptions(true, false, false), std::nullopt, std::nullopt,
                                   [this](const std::string& system, const std::string& text, double timeout,
                                          ShapeStream::Answer done) { asks.push_back({system, text, timeout, done}); },
                                   [&](const ShapeStream::Key& key) { gaveUp.push_back(key.text); });
        stream->heardSoFar(c.first, std::nullopt);
        settle();
        ASSERT_EQ(asks.size(), 1u);
        stream->heardSoFar(c.then, std::nullopt);
        settle();
        std::vector<std::string> texts;
        for (const auto& ask : asks) texts.push_back(ask.text);
        EXPECT_EQ(texts, c.askedThen);
        EXPECT_EQ(gaveUp, c.givenUp);
        // The answer to a request given up, if it comes all the same, is harmless.
        asks[0].done(std::nullopt);
        loop.runUntilIdle();
        EXPECT_EQ(asks.size(), c.askedThen.size() + (c.givenUp.empty() ? 1 : 0)) << "the next group after the answer";
    }
}

// At the stop, a request on its way that the stop's words do not use is given
// up, so the stop's own request does not wait behind it in the helper.
TEST_F(ShapeAheadTest, AtTheStopARequestItsWordsDoNotUseIsGivenUp) {
    std::vector<std::string> gaveUp;
    auto makeStream = [&] {
        stream = ShapeStream::make(ShapeOptions(true, false, false), std::nullopt, std::nullopt,
                                   [this](const std::string& system, const std::string& text, double timeout,
                                          ShapeStream::Answer done) { asks.push_back({system, text, timeout, done}); },
                                   [&](const ShapeStream::Key& key) { gaveUp.push_back(key.text); });
    };
    makeStream();
    stream->heardSoFar("Please send the report", std::nullopt);
    settle();
    ASSERT_EQ(asks.size(), 1u);
    auto o = outcome("Please send the report today.");
    ASSERT_TRUE(o);
    EXPECT_EQ(gaveUp, std::vector<std::string>{"Please send the report."});
    EXPECT_EQ(engine->calls, 1) << "the stop's words were asked";

    gaveUp.clear();
    asks.clear();
    engine->calls = 0;
    makeStream();
    stream->heardSoFar("Please send the report", std::nullopt);
    settle();
    ASSERT_EQ(asks.size(), 1u);
    std::optional<Shape::Outcome> got;
    stream->outcome("Please send the report.", std::nullopt, ShapeOptions(true, false, false), std::nullopt, engine,
                    std::nullopt, [&](Shape::Outcome x) { got = x; });
    loop.runUntilIdle();
    EXPECT_TRUE(gaveUp.empty()) << "the one the stop uses is awaited";
    asks[0].done("Please send the report!");
    loop.runUntilIdle();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, "Please send the report!");
}

TEST_F(ShapeStreamTest, WithoutTheStopsEndingNothingOpenIsAsked) {
    make();
    stream->heardSoFar("Please send the report today", std::nullopt);
    settle();
    EXPECT_TRUE(asks.empty());
}

}  // namespace
}  // namespace lumra
