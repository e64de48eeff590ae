#include "app/pages/rules/CapturesList.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include "platform/text/Unicode.h"

namespace lumra {
namespace {

using CL = CapturesList;
using namespace std::chrono;

// Every date here is in UTC, and the formats are American English.
struct Utc : ::testing::Environment {
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
    }
};
const auto* utc = ::testing::AddGlobalTestEnvironment(new Utc);

CL::Date at(int y, int mo, int d, int h, int mi) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    return system_clock::from_time_t(timegm(&t));
}

TEST(CapturesList, DurationsAndFacts) {
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {
        {0.2, "1 sec"},     {0, "1 sec"},        {59.4, "59 sec"},  {59.5, "1 min"},   {60, "1 min"},
        {125, "2 min 5 sec"}, {3599, "59 min 59 sec"}, {3600, "1 hr"}, {3659, "1 hr"}, {3660, "1 hr 1 min"},
        // Values from a damaged meta.json: never undefined behaviour, a sane text.
        {std::nan(""), "1 sec"}, {INFINITY, "1 sec"}, {-INFINITY, "1 sec"}, {-5, "1 sec"},
        {1e300, "27777 hr 46 min"},
    };
    for (const auto& c : cases) EXPECT_EQ(CL::duration(c.seconds), c.text) << c.seconds;
    EXPECT_EQ(CL::facts(125, 3), "2 min 5 sec, 3 marks");
    EXPECT_EQ(CL::facts(125, 1), "2 min 5 sec, 1 mark");
    EXPECT_EQ(CL::facts(125, 0), "2 min 5 sec");
}

TEST(CapturesList, DaysMakeCardsWithHeadingsAndSpaces) {
    std::vector<CL::Row> rows = {
        {at(2026, 12, 26, 9, 0)},  {at(2026, 12, 26, 8, 0)}, {at(2026, 12, 26, 7, 0)},
        {at(2026, 12, 25, 23, 59)}, {at(2026, 12, 24, 0, 1)},
    };
    const CL::Date now = at(2026, 12, 26, 12, 0);
    auto title = [&](CL::Date d) { return CL::dayTitle(d, now); };
    auto items = CL::items(rows, {0, 1, 2, 3, 4}, &CL::localDay, title);
    using K = CL::Item::Kind;
    std::vector<std::string> shape;
    for (const auto& i : items)
        shape.push_back(i.kind == K::heading ? "h:" + i.title
                        : i.kind == K::space ? "s" + std::to_string(int(i.height))
                                             : "c" + std::to_string(i.capture) + ":" + std::to_string(int(i.slice)));
    EXPECT_EQ(shape, (std::vector<std::string>{"h:Today", "s14", "c0:0", "c1:1", "c2:2", "s14", "h:Yesterday", "s14",
                                               "c3:3", "s14", "h:December 24", "s14", "c4:3", "s16"}));
    EXPECT_TRUE(CL::items(rows, {}, &CL::localDay, title).empty());
    // 23:59 and 00:01 the next day are two days.
    std::vector<CL::Row> midnight = {{at(2026, 12, 26, 0, 1)}, {at(2026, 12, 25, 23, 59)}};
    auto two = CL::items(midnight, {0, 1}, &CL::localDay, title);
    EXPECT_EQ(two.size(), 8u);
    EXPECT_EQ(two[2].slice, CL::Slice::only);
}

TEST(CapturesList, DayTitlesAndTimes) {
    const CL::Date now = at(2026, 12, 26, 12, 0);
    EXPECT_EQ(CL::dayTitle(at(2026, 12, 26, 0, 0), now), "Today");
    EXPECT_EQ(CL::dayTitle(at(2026, 12, 25, 23, 59), now), "Yesterday");
    EXPECT_EQ(CL::dayTitle(at(2026, 3, 4, 10, 0), now), "March 4");
    EXPECT_EQ(CL::dayTitle(at(2025, 3, 4, 10, 0), now), "March 4, 2025");
    EXPECT_EQ(CL::time(at(2026, 3, 4, 22, 58)), "10:58\u202FPM");
    EXPECT_EQ(CL::title(at(2026, 12, 26, 9, 5), now), "Today, 9:05\u202FAM");
}

TEST(CapturesList, SearchWordsAndLabels) {
    auto fold = [](const std::string& s) { return text::lower(s); };
    EXPECT_EQ(CL::searchWords("  Hello\tWorld\n ", fold), (std::vector<std::string>{"hello", "world"}));
    EXPECT_TRUE(CL::searchWords("   ", fold).empty());
    EXPECT_EQ(CL::wordsShown(CL::State::pending, "x"), "Transcribing\u2026");
    EXPECT_EQ(CL::wordsShown(CL::State::noWords, "x"), "No words");
    EXPECT_EQ(CL::wordsShown(CL::State::words, std::string(400, 'a')).size(), 300u);
    EXPECT_EQ(CL::wordsShown(CL::State::words, std::string(150, 'a') + std::string(200, '\xC3') ).size() > 0, true);
    EXPECT_EQ(CL::spokenLabel("9:05", CL::State::words, "one two  three four five six seven eight nine ten eleven twelve thirteen", "1 min"),
              "9:05, one two three four five six seven eight nine ten eleven twelve, 1 min");
    EXPECT_EQ(CL::spokenLabel("9:05", CL::State::pending, "", "1 sec"), "9:05, Transcribing, 1 sec");
    EXPECT_FALSE(CL::opens(CL::State::pending));
    EXPECT_TRUE(CL::opens(CL::State::noWords));
}

TEST(CapturesList, TypingStartsASearchOnlyWithALetterOrDigit) {
    struct Case {
        KeyStroke key;
        bool shown, editing, starts;
    } cases[] = {
        {{0, 0, false, "a"}, true, false, true},
        {{0, KeyStroke::shift, false, "A"}, true, false, true},
        {{18, 0, false, "1"}, true, false, true},
        {{0, 0, false, "\xC3\xA9"}, true, false, true},  // é
        {{0, KeyStroke::command, false, "a"}, true, false, false},
        {{0, KeyStroke::control, false, "a"}, true, false, false},
        {{43, 0, false, ","}, true, false, false},
        {{123, 0, false, ""}, true, false, false},  // an arrow
        {{0, 0, false, "a"}, false, false, false},  // no search box
        {{0, 0, false, "a"}, true, true, false},    // already editing
    };
    for (const auto& c : cases)
        EXPECT_EQ(CL::startsSearch(c.key, c.shown, c.editing), c.starts) << c.key.text << " " << c.key.modifiers;
}

TEST(CapturesList, PageKeysMoveTheListWithinItsEnds) {
    using S = CL::Scroll;
    struct Case {
        KeyStroke key;
        bool editing;
        S scroll;
    } keys[] = {
        {{116, 0, false, ""}, false, S::pageUp},
        {{121, 0, false, ""}, false, S::pageDown},
        {{115, 0, false, ""}, false, S::top},
        {{119, 0, false, ""}, false, S::bottom},
        {{121, 0, true, ""}, false, S::pageDown},               // held: again and again
        {{121, 0, false, ""}, true, S::none},                   // the search field's own
        {{115, KeyStroke::shift, false, ""}, false, S::none},   // a selection key elsewhere
        {{119, KeyStroke::command, false, ""}, false, S::none},
        {{125, 0, false, ""}, false, S::none},                  // an arrow
    };
    for (const auto& c : keys) EXPECT_EQ(CL::scrollOf(c.key, c.editing), c.scroll) << c.key.keyCode;

    struct Move {
        S scroll;
        int offset, want;
    } moves[] = {
        {S::pageDown, 0, 300},   {S::pageDown, 800, 1000}, {S::pageUp, 200, 0},
        {S::pageUp, 700, 400},   {S::top, 650, 0},         {S::bottom, 10, 1000},
        {S::none, 123, 123},
    };
    for (const auto& m : moves) EXPECT_EQ(CL::scrolled(m.scroll, m.offset, 300, 0, 1000), m.want) << m.offset;
    EXPECT_EQ(CL::scrolled(S::bottom, 0, 300, 0, 0), 0);  // nothing to scroll
    // Page Down five times from the top reaches the end and stays there.
    int at = 0;
    for (int i = 0; i < 5; ++i) at = CL::scrolled(S::pageDown, at, 300, 0, 1000);
    EXPECT_EQ(at, 1000);
}

TEST(CapturesList, EmptyTextsAndTheFirstRowTabLandsOn) {
    EXPECT_EQ(CL::emptyText("off", "", ""), "Click the orb, speak and it shows up here.");
    EXPECT_EQ(CL::emptyText("fn", "", "Fn"), "Tap Fn, speak and it shows up here.");
    EXPECT_EQ(CL::emptyText("shortcut", "⇧⌘Space", ""), "Tap ⇧⌘Space, speak and it shows up here.");
    using K = CL::Item::Kind;
    std::vector<CL::Item> items = {{K::heading}, {K::space}, {K::capture}, {K::capture}, {K::space}, {K::heading},
                                   {K::space},   {K::capture}, {K::space}};
    EXPECT_EQ(CL::chooseFirst(items, -1), 2u);
    EXPECT_EQ(CL::chooseFirst(items, 4), 7u);
    EXPECT_EQ(CL::chooseFirst(items, 8), 2u);
    EXPECT_EQ(CL::chooseFirst({{K::heading}}, 0), std::nullopt);
}

}  // namespace
}  // namespace lumra
