#include "app/shaping/Shape.h"

#include <gtest/gtest.h>

namespace lumra {
namespace {

std::string words(int n, const char* w = "word") {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " " : "") + std::string(w);
    return s;
}

TEST(Shape, WordCount) {
    struct Case {
        const char* text;
        int count;
    } cases[] = {
        {"", 0},       {"42, 17! -- ...", 0}, {"hello 42", 1},  {"Hello, world!", 2},
        {"Привет мир", 2}, {"don't stop", 2},   {"🙂 🙂 ok", 1}, {"  \n\t ", 0},
    };
    for (auto& c : cases) EXPECT_EQ(Shape::wordCount(c.text), c.count) << c.text;
    EXPECT_FALSE(Shape::worthAsking("one two three"));
    EXPECT_TRUE(Shape::worthAsking("one two three four"));
}

TEST(Shape, Budget) {
    EXPECT_DOUBLE_EQ(Shape::budget(""), 2.0);
    EXPECT_DOUBLE_EQ(Shape::budget(words(50)), 3.0);
    EXPECT_DOUBLE_EQ(Shape::budget(words(100)), 4.0);
    EXPECT_DOUBLE_EQ(Shape::budget(words(650)), 15.0);
    EXPECT_DOUBLE_EQ(Shape::budget(words(700)), 15.0);
}

TEST(Shape, OutcomeLogLine) {
    struct Case {
        Shape::Outcome o;
        const char* line;
    } cases[] = {
        {{"Hi there.", "cloud", 840, 300, true, std::nullopt, 12, 11, std::nullopt},
         "accepted 840 ms (server 300 ms, 12 to 11 words)"},
        {{"x", "local", 120, std::nullopt, false, "longer", 3, 5, std::nullopt}, "fallback longer 120 ms (3 to 5 words)"},
        {{std::nullopt, std::nullopt, 2001, std::nullopt, false, "timeout", 0, 0, std::nullopt}, "fallback timeout 2001 ms"},
        {{std::nullopt, std::nullopt, 5, std::nullopt, false, std::nullopt, 0, 0, std::nullopt}, "fallback ? 5 ms"},
        {{"t", std::nullopt, 7, std::nullopt, true, std::nullopt, 0, 0, std::nullopt}, "accepted 7 ms (0 to 0 words)"},
        {{std::nullopt, std::nullopt, 9, std::nullopt, false, "no answer", 4, 4, std::nullopt}, "fallback no answer 9 ms"},
        {{std::nullopt, std::nullopt, 9, std::nullopt, false, "timeout", 0, 0, "stream 1 of 2 chunks ready, 9 ms at the stop"},
         "fallback timeout 9 ms (stream 1 of 2 chunks ready, 9 ms at the stop)"},
    };
    for (auto& c : cases) EXPECT_EQ(c.o.logLine(), c.line);
}

}  // namespace
}  // namespace lumra
