#include "app/shaping/ShapeChunks.h"

#include <gtest/gtest.h>

namespace lumra {
namespace {

std::vector<std::string> sentenceTexts(const std::string& text) {
    std::vector<std::string> out;
    for (auto& s : ShapeChunks::sentences(text)) out.push_back(text.substr(s.range.start, s.range.end - s.range.start));
    return out;
}

std::string words(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " w" : "W");
    return s + ".";
}

TEST(ShapeChunks, Sentences) {
    using V = std::vector<std::string>;
    struct Case {
        std::string text;
        V sentences;
    } cases[] = {
        {"I met Mr. Smith. He was late.", {"I met Mr. Smith.", "He was late."}},
        {"J. R. Tolkien wrote it. Then he rested.", {"J. R. Tolkien wrote it.", "Then he rested."}},
        {"We left, e.g. Tom did. Then", {"We left, e.g. Tom did.", "Then"}},
        {"It was 3.5 miles. Then", {"It was 3.5 miles.", "Then"}},
        {"Hello. world", {"Hello. world"}},
        {"Wait!! Really?", {"Wait!!", "Really?"}},
        {"He said \"stop.\" Then left.", {"He said \"stop.\"", "Then left."}},
        {"Hello. ", {"Hello. "}},
        {"   ", {}},
        {". Hello. World", {". Hello.", "World"}},
        {"Dr. Who came. (Yes.) Fine", {"Dr. Who came.", "(Yes.)", "Fine"}},
        {"Ça va? Très bien… Merci", {"Ça va?", "Très bien…", "Merci"}},
    };
    for (auto& c : cases) EXPECT_EQ(sentenceTexts(c.text), c.sentences) << c.text;
    auto s = ShapeChunks::sentences("One two three. Four");
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].words, 3);
    EXPECT_EQ(s[1].words, 1);
}

TEST(ShapeChunks, EndsSentenceAndWordCount) {
    struct Case {
        const char* text;
        bool ends;
    } cases[] = {{"Yes.) ", true}, {"Mr.", true}, {"and then", false}, {"", false}, {" \"Really?\" ", true}, {"…", true}};
    for (auto& c : cases) EXPECT_EQ(ShapeChunks::endsSentence(c.text), c.ends) << c.text;
    EXPECT_EQ(ShapeChunks::wordCount("Hello, - world 42 !"), 3);
    EXPECT_EQ(ShapeChunks::wordCount(""), 0);
}

TEST(ShapeChunks, Opener) {
    using O = ShapeChunks::Opener;
    struct Case {
        const char* text;
        bool complete;
        O opener;
    } cases[] = {
        {"Oh, no wait, it\u2019s Tuesday.", true, O::takeBack},
        {"Or we could stay.", true, O::takeBack},
        {"Hang", false, O::unknown},
        {"Hang", true, O::other},
        {"Um.", false, O::unknown},
        {"Um.", true, O::other},
        {"Hanging on", false, O::other},
        {"Scratch that, Friday.", true, O::takeBack},
        {"Let me", false, O::unknown},
        {"Let me know.", true, O::other},
        {"Actually no.", true, O::takeBack},
    };
    for (auto& c : cases) EXPECT_EQ(ShapeChunks::opener(c.text, c.complete), c.opener) << c.text;
}

TEST(ShapeChunks, Groups) {
    auto groupsOf = [](const std::string& text) {
        auto s = ShapeChunks::sentences(text);
        std::vector<std::vector<int>> sizes;
        for (auto& g : ShapeChunks::groups(s, text)) {
            sizes.emplace_back();
            for (auto i : g) sizes.back().push_back(s[i].words);
        }
        return sizes;
    };
    using G = std::vector<std::vector<int>>;
    EXPECT_EQ(groupsOf(words(12) + " " + words(10) + " " + words(25)), (G{{12, 10}, {25}}));
    EXPECT_EQ(groupsOf(words(15) + " " + words(30)), (G{{15}, {30}}));
    EXPECT_EQ(groupsOf(words(30) + " No wait, Tuesday."), (G{{30, 3}}));
    EXPECT_EQ(groupsOf(words(19) + " " + words(21)), (G{{19, 21}}));
    EXPECT_EQ(groupsOf(words(19) + " " + words(22)), (G{{19}, {22}}));
    EXPECT_EQ(groupsOf(words(20) + " " + words(1)), (G{{20}, {1}}));
}

TEST(ShapeChunks, ReadyHoldsBackWhatMightBeCorrected) {
    std::string a = words(25), b = words(25);
    std::string text = a + " " + b + " No wait";
    auto r = ShapeChunks::ready(text, false);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(text.substr(r[0].start, r[0].end - r[0].start), a);

    std::string next = a + " " + b + " The next";
    EXPECT_EQ(ShapeChunks::ready(next, false).size(), 2u);
    EXPECT_TRUE(ShapeChunks::ready("Only one sentence", false).empty());
    EXPECT_EQ(ShapeChunks::ready("Only one sentence.", true).size(), 1u);
    EXPECT_EQ(ShapeChunks::chunks(a + " " + b), ShapeChunks::ready(a + " " + b, true));
}

TEST(ShapeChunks, Join) {
    EXPECT_EQ(ShapeChunks::join({"a", "", "b"}), "a b");
    EXPECT_EQ(ShapeChunks::join({"x\ny", "c"}), "x\ny\n\nc");
    EXPECT_EQ(ShapeChunks::join({"a", "b\nc"}), "a\n\nb\nc");
    EXPECT_EQ(ShapeChunks::join({}), "");
}

}  // namespace
}  // namespace lumra
