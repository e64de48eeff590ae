#include <gtest/gtest.h>

#include "app/shaping/Shape.h"

namespace lumra {
namespace {

std::string words(int n, const char* w = "word") {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " " : "") + std::string(w);
    return s;
}

struct Case {
    std::string input;
    std::string output;
    std::optional<std::string> reason;
    std::vector<std::string> dictionary = {};
};

TEST(ShapeAccept, EachRejectionWord) {
    const Case cases[] = {
        {"send the report today", " \n\t ", "empty"},
        {"send the report today", "42 !!", "empty"},
        {words(10), words(11), "longer"},
        {words(10), words(10), std::nullopt},
        {words(30), words(6), std::nullopt},
        {words(30), words(5), "shorter"},
        {words(29), "word", std::nullopt},
        {"we meet at twenty-one hours", "We meet at 21 hours.", std::nullopt},
        {"call me at 007 please", "Call me at 7 please.", std::nullopt},
        {"the first item is milk", "The 1st item is milk.", std::nullopt},
        {"buy milk eggs and bread", "Buy:\n1. milk\n2. eggs\n3. bread", std::nullopt},
        {"buy milk eggs and bread", "Buy:\n1. milk\n3. eggs and bread", "number"},
        {"buy milk and eggs today", "Buy 3 milk and eggs today.", "number"},
        {"ask paris about it today", "Ask Paris about it today.", std::nullopt},
        {"ask her about it today", "Ask Paris about it today.", "name"},
        {"ask her about it today. Paris is nice", "Ask her about it. Paris is nice.", std::nullopt},
        {"ask her about it today please", "Ask her about it.\nParis", std::nullopt},
        {"so i think i'm late today", "So I think I'm late today.", std::nullopt},
        {"so i think I\u2019m late today", "So I think I\u2019M late.", std::nullopt},
        {"tell anna the plan now", "Tell Anna's team the plan.", std::nullopt},
        {"tell anna the plan now", "Tell Anna\u2019s plan now.", std::nullopt},
        {"send it to the team", "Send it to kubernetes team.", "name", {"Kubernetes"}},
        {"send it to kubernetes team", "Send it to Kubernetes team.", std::nullopt, {"Kubernetes"}},
        {"send it to the bigkube team", "Send it to the bigkube team.", std::nullopt, {"kube"}},
        {"send the files over now", "Send our files over now.", "we"},
        {"send the files over now", "Let's send the files.", "we"},
        {"send us the files over now", "Send our files over now.", std::nullopt},
    };
    for (auto& c : cases)
        EXPECT_EQ(Shape::accept(c.input, c.output, c.dictionary), c.reason) << c.input << " -> " << c.output;
}

TEST(ShapeAccept, LanguageOnlyFromSixWordsAndWhenSure) {
    std::string en = "please send the quarterly report to the whole team before friday afternoon";
    std::string de = "bitte schicken Sie den Bericht an das ganze Team vor dem Freitag";
    auto a = Shape::language(en);
    auto b = Shape::language(de);
    if (!a || !b || *a == *b) GTEST_SKIP() << "no language recogniser here";
    EXPECT_EQ(Shape::accept(en, de, {}), "language");
    // A recogniser that hears Scots in plain English must not reject the English answer.
    EXPECT_EQ(Shape::accept("okay so the new build is broken can you check the logs",
                            "The new build is broken. Can you check the logs?", {}),
              std::nullopt);
    EXPECT_EQ(Shape::accept("send it to them now", "schicken sie es jetzt", {}), std::nullopt);
}

TEST(ShapeAccept, NumbersList) {
    struct N {
        const char* text;
        std::vector<std::string> numbers;
    } cases[] = {
        {"twenty-one", {"21"}},
        {"twenty one", {"21"}},
        {"twenty  one", {"20", "1"}},
        {"twenty first", {"20", "1"}},
        {"twenty ten", {"20", "10"}},
        {"007 and 000", {"7", "0"}},
        {"Thirty-Five cats, 3.5 dogs", {"35", "3", "5"}},
        {"the 1st of may", {"1"}},
        {"nothing here", {}},
    };
    for (auto& c : cases) EXPECT_EQ(Shape::numbersList(c.text), c.numbers) << c.text;
}

TEST(ShapeAccept, Capitalised) {
    EXPECT_EQ(Shape::capitalised("Hello Anna. Then Bob came"), (std::vector<std::string>{"Anna.", "Bob"}));
    EXPECT_EQ(Shape::capitalised("see \u201CParis\u201D now"), (std::vector<std::string>{"Paris\u201D"}));
    EXPECT_EQ(Shape::capitalised("one\nTwo three Four"), (std::vector<std::string>{"Four"}));
    EXPECT_EQ(Shape::capitalised("say I'm here and I\u2019ll go"), (std::vector<std::string>{}));
    EXPECT_EQ(Shape::capitalised("it is 42 Then more"), (std::vector<std::string>{"Then"}));
    EXPECT_EQ(Shape::capitalised("done. 42 Then"), (std::vector<std::string>{}));
}

TEST(ShapeAccept, Names) {
    std::vector<std::string> dict = {"Zoë", "New  York", "kube", "", "Zoë"};
    EXPECT_EQ(Shape::names("I met zoe in new york", dict), (std::vector<std::string>{"Zoë", "New York"}));
    EXPECT_EQ(Shape::names("bigkube runs", dict), (std::vector<std::string>{}));
    EXPECT_EQ(Shape::names("a kube, b", dict), (std::vector<std::string>{"kube"}));
    EXPECT_EQ(Shape::names("anything", {}), (std::vector<std::string>{}));
    EXPECT_EQ(Shape::names("c++ rocks", {"C++", "a.b"}), (std::vector<std::string>{"C++"}));
    EXPECT_EQ(Shape::names("axb", {"a.b"}), (std::vector<std::string>{}));
}

}  // namespace
}  // namespace lumra
