#include <gtest/gtest.h>

#include "app/delivery/Correction.h"

namespace lumra {
namespace {

using Step = Correction::Step;
using Op = Correction::Op;

std::string steps(const std::vector<Op>& ops) {
    std::string out;
    for (const auto& op : ops) {
        switch (op.step) {
            case Step::same: out += '='; break;
            case Step::changed: out += '~'; break;
            case Step::dropped: out += '-'; break;
            case Step::added: out += '+'; break;
        }
    }
    return out;
}

TEST(CorrectionReasons, TextsAndEdits) {
    ASSERT_EQ(Correction::allReasons().size(), 21u);
    for (auto r : Correction::allReasons()) EXPECT_EQ(Correction::reason(Correction::rawValue(r)), r);
    EXPECT_EQ(Correction::rawValue(Correction::Reason::unchanged), "the paste is as it was");
    EXPECT_EQ(Correction::rawValue(Correction::Reason::rewrite),
              "a rewrite: more than two places or most of the paste changed");
    EXPECT_EQ(Correction::rawValue(Correction::Reason::covered), "another word's rule already covers what was heard");
    EXPECT_EQ(Correction::rawValue(Correction::Reason::noMatch), "the rule would not match the paste");
    EXPECT_FALSE(Correction::reason("learned "));
    EXPECT_FALSE(Correction::reason("Learned"));
    int edits = 0;
    for (auto r : Correction::allReasons()) edits += Correction::isEdit(r) ? 1 : 0;
    EXPECT_EQ(edits, 5);
    using R = Correction::Reason;
    for (auto r : {R::added, R::removed, R::tooLong, R::notSoundAlike, R::everyday}) EXPECT_TRUE(Correction::isEdit(r));
}

TEST(CorrectionTokens, PiecesCoresAndOffsets) {
    auto t = Correction::tokens("(word), — next\u00A0Don\u2019t");
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].text, "(word),");
    EXPECT_EQ(t[0].core, "word");
    EXPECT_TRUE(t[0].lead);
    EXPECT_EQ(t[0].trail, "),");
    EXPECT_EQ(t[0].range, (text::Range{0, 7}));
    // the lone dash gives no token and does not shift later offsets
    EXPECT_EQ(t[1].core, "next");
    EXPECT_FALSE(t[1].lead);
    EXPECT_EQ(t[1].trail, "");
    EXPECT_EQ(t[1].range, (text::Range{10, 4}));
    EXPECT_EQ(t[2].key, "don't");
    EXPECT_EQ(Correction::tokens("Don't")[0].key, t[2].key);

    // Offsets are UTF-16 units: an astral character counts two.
    auto e = Correction::tokens("\U0001F600 hi\n\tÉté");
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].range, (text::Range{3, 2}));
    EXPECT_EQ(e[1].range, (text::Range{7, 3}));
    EXPECT_EQ(e[1].key, "ete");
    EXPECT_TRUE(Correction::tokens(" \n ... -- ").empty());
    EXPECT_EQ(Correction::tokens("3.5%")[0].core, "3.5");
}

struct AlignCase {
    const char* delivered;
    const char* field;
    std::optional<int> near;
    const char* steps;
    int start;
    int end;
    bool twice;
};

TEST(CorrectionLocate, Cases) {
    const std::vector<AlignCase> cases = {
        {"a b c", "a b c", std::nullopt, "===", 0, 3, false},
        {"b c", "x a b c y", std::nullopt, "==", 2, 4, false},
        {"one two three", "one too three", std::nullopt, "=~=", 0, 3, false},
        {"one two three", "one three", std::nullopt, "=-=", 0, 2, false},
        {"one three", "one two three", std::nullopt, "=+=", 0, 3, false},
        // two equal copies: the first, and the other place noted
        {"go now", "go now and go now", std::nullopt, "==", 0, 2, true},
        {"go now", "go now and go now", 5, "==", 3, 5, true},
        {"go now", "go now and go now", 1, "==", 0, 2, true},
        // the copy of the next word inserted before it slides next to the change after it
        {"we meet the team", "we meet meet a team", std::nullopt, "==+~=", 0, 5, false},
        // a dropped copy of a word sits next to the change after it
        {"fix the the form", "fix the farm", std::nullopt, "==-~", 0, 3, false},
        // a gap followed by two equal words stays where the alignment put it
        {"send the file the team wants", "send the team likes", std::nullopt, "=--==~", 0, 4, false},
    };
    for (const auto& c : cases) {
        auto [place, twice] = Correction::locate(Correction::tokens(c.delivered), Correction::tokens(c.field), c.near);
        EXPECT_EQ(steps(place.ops), c.steps) << c.delivered << " / " << c.field;
        EXPECT_EQ(place.start, c.start) << c.delivered << " / " << c.field;
        EXPECT_EQ(place.end, c.end) << c.delivered << " / " << c.field;
        EXPECT_EQ(twice, c.twice) << c.delivered << " / " << c.field;
    }
}

TEST(CorrectionLocate, OpsCarryIndexes) {
    auto [place, twice] = Correction::locate(Correction::tokens("a b c"), Correction::tokens("z a c"), std::nullopt);
    ASSERT_EQ(steps(place.ops), "=-=");
    EXPECT_EQ(place.ops[0], (Op{Step::same, 0, 1}));
    EXPECT_EQ(place.ops[1], (Op{Step::dropped, 1, std::nullopt}));
    EXPECT_EQ(place.ops[2], (Op{Step::same, 2, 2}));
    EXPECT_FALSE(twice);
}

TEST(CorrectionLocate, PrefersSoundAlikeSubstitutions) {
    // "their" can be laid over either word; the sound-alike one wins.
    auto [place, twice] = Correction::locate(Correction::tokens("their"), Correction::tokens("there chair"), std::nullopt);
    EXPECT_EQ(place.start, 0);
    EXPECT_EQ(place.end, 1);
    EXPECT_FALSE(twice);
    auto [p2, t2] = Correction::locate(Correction::tokens("their"), Correction::tokens("chair there"), std::nullopt);
    EXPECT_EQ(p2.start, 1);
    EXPECT_EQ(p2.end, 2);
}

}  // namespace
}  // namespace lumra
