#include <gtest/gtest.h>

#include "app/session/SessionManifest.h"

namespace lumra {
namespace {

using W = Transcript::Word;
using Owners = std::vector<std::optional<std::size_t>>;

std::vector<W> words(std::vector<std::tuple<double, double, const char*>> list) {
    std::vector<W> out;
    for (auto& [s, e, t] : list) out.push_back({s, e, t});
    return out;
}

TEST(WordsAround, WhoOwnsAWord) {
    struct Case {
        const char* name;
        double start;
        std::vector<std::pair<double, double>> marks;
        std::optional<std::size_t> owner;
    } cases[] = {
        {"0.3 s before the mark", 9.7, {{5, 6}, {10, 11}}, 1},
        {"0.5 s before: the earlier mark when within its lag", 9.5, {{5, 7.5}, {10, 11}}, 0},
        {"0.5 s before: nobody past the earlier mark's lag", 9.5, {{5, 6}, {10, 11}}, std::nullopt},
        {"0.5 s before the only mark", 9.5, {{10, 11}}, 0},
        {"1.1 s before the only mark", 8.9, {{10, 11}}, std::nullopt},
        {"2.6 s after the latest mark begun before it", 13.6, {{1, 20}, {10, 11}}, std::nullopt},
        {"marks in any order", 10.2, {{10, 11}, {5, 6}}, 0},
    };
    for (auto& c : cases)
        EXPECT_EQ(SessionManifest::owners({{c.start, c.start + 0.2, "w"}}, c.marks), Owners{c.owner}) << c.name;
    EXPECT_EQ(SessionManifest::owners(words({{1, 2, "a"}}), {}), Owners{std::nullopt});
}

TEST(WordsAround, SentenceRanges) {
    auto ws = words({{0.0, 0.5, "Hello."},  // 0
                     {0.7, 1.0, "look"},    // 1
                     {1.1, 1.4, "at"},      // 2
                     {1.5, 1.8, "this"},    // 3
                     {3.4, 3.6, "button"},  // 4: 1.6 s after "this"
                     {3.7, 4.0, "now"}});   // 5
    using R = std::optional<std::pair<std::size_t, std::size_t>>;
    struct Case {
        const char* name;
        double a, b;
        R range;
    } cases[] = {
        {"stops after a full stop", 1.05, 1.2, R{{1, 3}}},
        {"stops at a long pause", 3.5, 3.8, R{{4, 5}}},
        {"nothing in the window", 2.0, 3.0, R{}},
        {"the window's own word after a stop", 0.6, 0.8, R{{1, 3}}},
    };
    for (auto& c : cases) EXPECT_EQ(SessionManifest::sentenceRange(ws, c.a, c.b), c.range) << c.name;
}

TEST(WordsAround, BindSetsSaidSentenceAndStretchesTheEnd) {
    auto ws = words({{2.9, 3.2, "Fix"}, {3.3, 3.6, "this"}, {4.5, 5.2349, "header."}, {12, 12.5, "Later."}});
    std::vector<SessionAnnotation> marks(2);
    marks[0].t = {3.0, 4.0};
    marks[1].t = {20.0, 21.0};
    SessionManifest::bind(marks, ws);
    EXPECT_EQ(marks[0].said, "Fix this header.");
    EXPECT_EQ(marks[0].sentence, "Fix this header.");
    EXPECT_EQ(marks[0].t, (std::vector<double>{3.0, 5.23}));
    EXPECT_EQ(marks[1].said, "");
    EXPECT_EQ(marks[1].sentence, "");
    EXPECT_EQ(marks[1].t, (std::vector<double>{20.0, 21.0}));
}

TEST(WordsAround, OverlappingSentencesAreUnited) {
    // Words 0…14 one every 0.5 s without a stop: marks see words 3…9 and 8…14.
    std::vector<W> ws;
    for (int i = 0; i < 15; ++i) ws.push_back({i * 0.5, i * 0.5 + 0.3, "w" + std::to_string(i)});
    ws[2].text = "stop.";
    std::vector<SessionAnnotation> marks(2);
    marks[0].t = {2.5, 2.5};  // window [1.5, 5.0]: words 3…10
    marks[1].t = {5.0, 5.0};  // window [4.0, 7.5]: words 8…14
    SessionManifest::bind(marks, ws);
    EXPECT_EQ(marks[0].sentence, marks[1].sentence);
    EXPECT_EQ(marks[0].sentence->substr(0, 2), "w3");
}

TEST(WordsAround, MarksThatCannotBeBoundAreLeftAlone) {
    std::vector<SessionAnnotation> marks(2);
    marks[0].t = {1.0};
    marks[0].said = "kept";
    marks[1].t = {1.0, 2.0};
    SessionManifest::bind(marks, words({{1.1, 1.2, "hi"}}));
    EXPECT_EQ(marks[0].said, "kept");
    EXPECT_FALSE(marks[0].sentence);
    EXPECT_EQ(marks[1].said, "hi");
    EXPECT_EQ(marks[1].t[1], 2.0);
}

}  // namespace
}  // namespace lumra
