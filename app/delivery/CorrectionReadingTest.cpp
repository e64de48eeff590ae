#include <gtest/gtest.h>

#include <ostream>
#include <set>

#include "app/delivery/Correction.h"
#include "app/startup/InternetDate.h"

namespace lumra {

inline void PrintTo(Correction::Reason r, std::ostream* os) { *os << '"' << Correction::rawValue(r) << '"'; }

namespace {

using R = Correction::Reason;
using Reading = Correction::Reading;

Correction::Judge judge() {
    static const std::set<std::string> words{"ask", "now", "and", "then", "meet", "today", "fix", "the", "form",
                                             "plate", "x", "hello", "there", "more", "stop", "don't", "go", "one",
                                             "two", "three", "four", "five", "six", "seven", "eight", "w", "v"};
    static const std::set<std::string> grammar{"and", "the", "then"};
    Correction::Judge j;
    j.known = [](const std::string& w) { return words.count(w) > 0; };
    j.everyday = j.known;
    j.name = [](const std::string&) { return false; };
    j.grammar = [](const std::string& w) { return grammar.count(w) > 0; };
    return j;
}

const std::vector<WordList::Word> dictionary{{"Z", "Zorbu", {}, std::nullopt}};
const Correction::Time when{std::chrono::seconds{1773480413}};

Reading read(const std::string& delivered, const std::string& field) {
    return Correction::read(delivered, field, dictionary, {}, judge(), when);
}

std::vector<R> reasons(const Reading& r) {
    std::vector<R> out;
    for (const auto& f : r.findings) out.push_back(f.reason);
    return out;
}

TEST(CorrectionReading, WholeReadings) {
    struct Case {
        const char* delivered;
        const char* field;
        std::optional<R> reason;
    };
    const std::vector<Case> cases = {
        {"", "anything", R::unchanged},
        {"fix the form", "  ,, ! --", R::notFound},
        {"fix the form", "", R::notFound},
        {"fix the form", "Hello there fix the form and more", R::unchanged},
        {"fix the form", "Hello there Fix the form and more", R::casingOrPunctuation},
        {"fix the form", "fix the form, and more", R::casingOrPunctuation},
        {"don't stop", "don\u2019t stop", R::casingOrPunctuation},
        {"one two three four", "five six seven eight", R::notFound},
        // a field with one untouched copy beside a corrected one
        {"ask kupa now", "ask Kuper now, ask kupa now", R::unchanged},
    };
    for (const auto& c : cases) {
        auto r = read(c.delivered, c.field);
        EXPECT_EQ(r.reason, c.reason) << c.delivered << " / " << c.field;
        EXPECT_TRUE(r.findings.empty()) << c.delivered << " / " << c.field;
    }
}

TEST(CorrectionReading, HugeTextsAreNotAligned) {
    // 5,000 × 4,001 tokens is just over the cell limit.
    std::string delivered, field;
    for (int i = 0; i < 5000; ++i) delivered += "w ";
    for (int i = 0; i < 4001; ++i) field += "v ";
    EXPECT_EQ(read(delivered, field), (Reading{R::notFound, {}}));
}

TEST(CorrectionReading, Places) {
    // One to three words all replaced are still judged.
    auto small = read("kupa", "Kuper");
    EXPECT_FALSE(small.reason);
    ASSERT_EQ(small.findings.size(), 1u);
    EXPECT_EQ(small.findings[0].reason, R::learned);

    // Two corrections among many unchanged words both teach.
    auto two = read("ask kupa now and then meet zorbo today", "ask Kuper now and then meet Zorbu today");
    EXPECT_FALSE(two.reason);
    EXPECT_EQ(reasons(two), (std::vector<R>{R::learned, R::learned}));
    EXPECT_EQ(two.lessons().size(), 2u);
    EXPECT_EQ(two.summary(), "learned 2");

    // Two places that change more than stays.
    auto most = read("kupa x zorbo", "Kuper x Zorbu");
    EXPECT_EQ(most.reason, R::rewrite);
    EXPECT_EQ(most.findings.size(), 2u);
    EXPECT_TRUE(most.lessons().empty());

    auto three = read("ask kupa now and zorbo then meet kupa today", "ask Kuper now and Zorbu then meet Kuper today");
    EXPECT_EQ(three.reason, R::rewrite);
    EXPECT_EQ(three.findings.size(), 3u);

    auto scattered = read("ask kupa now and then fix the form today", "ask Kuper now and then fix the plate today");
    EXPECT_EQ(scattered.reason, R::scattered);
    EXPECT_EQ(reasons(scattered), (std::vector<R>{R::learned, R::notSoundAlike}));
    EXPECT_EQ(scattered.summary(), "two places changed and one of them is not a correction");
}

TEST(CorrectionReading, SentenceEndsCutAPlace) {
    auto cut = read("ask kupa. zorbo now", "ask Kuper. Zorbu now");
    EXPECT_FALSE(cut.reason);
    ASSERT_EQ(cut.findings.size(), 2u);
    EXPECT_EQ(cut.findings[0].heard, "kupa.");
    EXPECT_EQ(cut.findings[1].written, "Zorbu");

    auto comma = read("ask kupa, zorbo now", "ask Kuper, Zorbu now");
    ASSERT_EQ(comma.findings.size(), 1u);
    EXPECT_EQ(comma.findings[0].heard, "kupa, zorbo");
}

TEST(CorrectionReading, TwoEqualCopies) {
    // The same correction in two places: a lesson could come from either.
    EXPECT_EQ(read("ask kupa now", "ask Kuper now and ask Kuper now"), (Reading{R::twice, {}}));
    // Nothing taught: the findings stay.
    auto r = read("fix the form", "fix the plate and fix the plate");
    EXPECT_FALSE(r.reason);
    EXPECT_EQ(reasons(r), (std::vector<R>{R::notSoundAlike}));
}

TEST(CorrectionReading, ReportTexts) {
    Correction::Finding refused{"form", "plate", R::notSoundAlike, std::nullopt};
    Correction::Finding edit{"big", "", R::removed, std::nullopt};
    Correction::Finding taught{"kupa", "Kuper", R::learned,
                               Correction::Lesson{Correction::Lesson::Word::newWord("Kuper"),
                                                  {"ask kupa", "ask Kuper", "2026-03-14T09:26:53Z"}, "why"}};

    Reading one{std::nullopt, {refused}};
    EXPECT_EQ(one.why(), "\"form\" to \"plate\": not a sound-alike");
    EXPECT_EQ(one.summary(), "not a sound-alike");

    Reading mixed{std::nullopt, {taught, refused, edit, refused}};
    EXPECT_EQ(mixed.why(),
              "\"kupa\" to \"Kuper\": learned \"ask kupa\" to \"ask Kuper\"; \"form\" to \"plate\": not a sound-alike; "
              "\"big\" to \"\": words removed, none added; \"form\" to \"plate\": not a sound-alike");
    EXPECT_EQ(mixed.summary(), "learned 1 (not: not a sound-alike; words removed, none added)");
    EXPECT_EQ(mixed.summary(0), "learned 0 (not: not a sound-alike; words removed, none added)");
    EXPECT_EQ(Reading({std::nullopt, {taught}}).summary(0), "learned 0");

    Reading refusedWhole{R::rewrite, {taught, refused}};
    EXPECT_TRUE(refusedWhole.lessons().empty());
    EXPECT_EQ(refusedWhole.summary(), "a rewrite: more than two places or most of the paste changed");
    EXPECT_EQ(refusedWhole.why(),
              "a rewrite: more than two places or most of the paste changed (\"kupa\" to \"Kuper\": learned "
              "\"ask kupa\" to \"ask Kuper\"; \"form\" to \"plate\": not a sound-alike)");
    EXPECT_EQ(Reading({R::notFound, {}}).why(), "the paste is no longer in the field");

    Reading empty{std::nullopt, {}};
    EXPECT_EQ(empty.why(), "only casing or punctuation changed");
    EXPECT_EQ(empty.summary(), "only casing or punctuation changed");
}

TEST(CorrectionReading, LessonsAreStampedInUtc) {
    auto lessons = Correction::learn("ask zorbo now", "ask Zorbu now", dictionary, {}, judge(), when);
    ASSERT_EQ(lessons.size(), 1u);
    EXPECT_EQ(lessons[0].learned, (WordRules::Learned{"zorbo", "Zorbu", "2026-03-14T09:26:53Z"}));
    EXPECT_EQ(lessons[0].word, Correction::Lesson::Word::known("Z"));
    EXPECT_EQ(InternetDate::format(Correction::Time{}), "1970-01-01T00:00:00Z");
}

}  // namespace
}  // namespace lumra
