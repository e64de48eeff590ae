#include "app/shaping/ShapeEngine.h"

#include <gtest/gtest.h>

#include "app/shaping/ShapeClock.h"
#include "app/shaping/ShapeHooks.h"
#include "platform/dispatch/TestLoop.h"

namespace lumra {
namespace {

// Answers whenever the test says so; records what it was asked.
class FakeEngine : public ShapeEngine {
public:
    std::string name() const override { return "fake"; }
    void shape(const std::string& text, const ShapeOptions&, const std::optional<AppTarget>&,
               const std::vector<std::string>& names, const std::optional<std::string>&, double timeout,
               Answer done) const override {
        asked.push_back({text, names, timeout});
        pending.push_back(std::move(done));
    }
    struct Ask {
        std::string text;
        std::vector<std::string> names;
        double timeout;
    };
    mutable std::vector<Ask> asked;
    mutable std::vector<Answer> pending;
};

class ShapeEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ShapeHooks::reset();
        ShapeHooks::shared().dictionary = [this] { return dictionary; };
    }
    void TearDown() override { ShapeHooks::reset(); }

    std::vector<Shape::Outcome> run(const std::string& text, const std::function<void()>& between) {
        std::vector<Shape::Outcome> got;
        engine->outcome(text, std::nullopt, ShapeOptions(true, false, true), std::nullopt,
                        [&](Shape::Outcome o) { got.push_back(o); });
        loop.runUntilIdle();
        between();
        loop.runAll(100);
        return got;
    }

    TestLoop loop;
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    std::vector<std::string> dictionary = {"Kubernetes"};
    const std::string text = "please deploy kubernetes to the cluster today";
};

TEST_F(ShapeEngineTest, AcceptedAnswerIsTrimmedAndCounted) {
    auto got = run(text, [&] {
        ASSERT_EQ(engine->pending.size(), 1u);
        EXPECT_EQ(engine->asked[0].names, std::vector<std::string>{"Kubernetes"});
        EXPECT_DOUBLE_EQ(engine->asked[0].timeout, Shape::budget(text));
        loop.advance(0.25);
        engine->pending[0]("  Please deploy Kubernetes to the cluster today.\n");
    });
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].accepted);
    EXPECT_EQ(got[0].text, "Please deploy Kubernetes to the cluster today.");
    EXPECT_EQ(got[0].model, "fake");
    EXPECT_EQ(got[0].ms, 250);
    EXPECT_EQ(got[0].wordsIn, 7);
    EXPECT_EQ(got[0].wordsOut, 7);
    EXPECT_FALSE(got[0].reason);
}

TEST_F(ShapeEngineTest, RejectedEmptyAndMissingAnswers) {
    struct Case {
        std::optional<std::string> answer;
        std::optional<std::string> reason;
        bool hasText;
    } cases[] = {
        {std::nullopt, "no answer", false},
        {"  \n ", "empty", true},
        {"Please deploy it to our cluster today.", "we", true},
    };
    for (auto& c : cases) {
        engine->pending.clear();
        auto got = run(text, [&] { engine->pending.at(0)(c.answer); });
        ASSERT_EQ(got.size(), 1u);
        EXPECT_FALSE(got[0].accepted);
        EXPECT_EQ(got[0].reason, c.reason);
        EXPECT_EQ(got[0].text.has_value(), c.hasText);
        EXPECT_EQ(got[0].model, "fake");
        if (!c.hasText) {
            EXPECT_EQ(got[0].wordsIn, 0);
            EXPECT_EQ(got[0].wordsOut, 0);
        }
    }
}

TEST_F(ShapeEngineTest, DeadlineWinsAndTheLateAnswerIsDropped) {
    auto got = run(text, [&] {
        loop.advance(Shape::budget(text) + 0.01);
        engine->pending.at(0)("Please deploy Kubernetes to the cluster today.");
    });
    ASSERT_EQ(got.size(), 1u);  // exactly one resume
    EXPECT_EQ(got[0].reason, "timeout");
    EXPECT_FALSE(got[0].model);
    EXPECT_FALSE(got[0].text);
    EXPECT_EQ(got[0].wordsIn, 0);
}

// The clock of a spent budget is set before the work is posted, so it wins
// even over work that finishes at once.
TEST(ShapeClock, BudgetZeroOrBelowDeliversTheFallbackEvenOverWorkThatFinishesAtOnce) {
    TestLoop loop;
    std::vector<int> got;
    ShapeClock::within<int>(0, [] { return -1; }, [](auto finish, auto) { finish(7); }, [&](int v) { got.push_back(v); });
    loop.runAll(10);
    EXPECT_EQ(got, std::vector<int>{-1});

    got.clear();
    ShapeClock::within<int>(-3, [] { return -1; }, [](auto, auto) {}, [&](int v) { got.push_back(v); });
    loop.runAll(10);
    EXPECT_EQ(got, std::vector<int>{-1});
}

TEST(ShapeClock, ExactlyOneValueWhicheverComesFirst) {
    TestLoop loop;
    std::vector<int> got;
    std::function<void(int)> finishLater;
    bool cancelledSeen = false;
    std::function<bool()> cancelled;
    ShapeClock::within<int>(
        5, [] { return -1; },
        [&](auto finish, auto isCancelled) {
            finish(1);
            finish(2);  // a second value from the work is dropped too
            finishLater = finish;
            cancelled = isCancelled;
        },
        [&](int v) { got.push_back(v); });
    loop.runAll(10);
    ASSERT_TRUE(finishLater);
    finishLater(3);
    cancelledSeen = cancelled();
    EXPECT_EQ(got, std::vector<int>{1});
    EXPECT_TRUE(cancelledSeen);  // finishing cancels the work

    got.clear();
    ShapeClock::within<int>(1, [] { return -1; }, [&](auto finish, auto) { finishLater = finish; },
                            [&](int v) { got.push_back(v); });
    loop.advance(2);
    finishLater(9);
    loop.runAll(10);
    EXPECT_EQ(got, std::vector<int>{-1});
}

}  // namespace
}  // namespace lumra
