#include <gtest/gtest.h>

#include "app/delivery/Correction.h"

namespace lumra {
namespace {

using Watch = Correction::Watch;
using Status = Watch::Status;
using Range = text::Range;

// One poll as the paste watch makes it: the caret only until the paste is
// found, the stretch the watch asks for, then the feed.
std::optional<Status> poll(Watch& w, const std::u16string& field, std::optional<int> caret = std::nullopt) {
    const int count = static_cast<int>(field.size());
    if (w.found()) caret.reset();
    auto s = w.span(count, caret);
    if (!s) return std::nullopt;
    return w.feed(std::u16string_view(field).substr(s->location, s->length), s->location, count, caret);
}

std::u16string u(const std::string& s) { return text::toUtf16(s); }

// Varied filler, so that shifted stretches never compare equal by chance.
std::string filler(int words) {
    std::string out;
    for (int i = 0; i < words; ++i) out += "w" + std::to_string(i) + " ";
    return out;
}

TEST(CorrectionWatchSpan, Stretches) {
    Watch w("a paste of thirty units long!!");  // 30 units
    ASSERT_EQ(w.length, 30);
    EXPECT_EQ(w.span(-1, std::nullopt), std::nullopt);
    EXPECT_EQ(w.span(20000, std::nullopt), (Range{0, 20000}));
    EXPECT_EQ(w.span(20001, std::nullopt), std::nullopt);
    EXPECT_EQ(w.span(50000, 100), (Range{0, 1100}));
    EXPECT_EQ(w.span(50000, 10000), (Range{8970, 2030}));
    EXPECT_EQ(w.span(50000, -5), (Range{0, 1000}));
    EXPECT_EQ(w.span(500, 9999), (Range{0, 500}));

    // With a window: widened by slack and by the field's growth or shrinking.
    w.window = Watch::Window{{2000, 100}, u"x"};
    w.count = 10000;
    EXPECT_EQ(w.span(10000, std::nullopt), (Range{1500, 1100}));
    EXPECT_EQ(w.span(10040, 7), (Range{1500, 1140}));
    EXPECT_EQ(w.span(9970, std::nullopt), (Range{1470, 1130}));
    EXPECT_EQ(w.span(1000, std::nullopt), (Range{0, 1000}));
}

TEST(CorrectionWatchFind, CaretDistance) {
    // The paste ends at offset 400 + 23; the caret sits 256 or 257 units on either side.
    for (int away : {256, 257, -256, -257}) {
        Watch w("fix it now");
        std::u16string field = std::u16string(400, u' ') + u("Hello world, fix it now") + std::u16string(400, u' ');
        EXPECT_EQ(poll(w, field, 423 + away), std::abs(away) <= 256 ? Status::following : Status::looking) << away;
    }
    Watch w("fix it now");
    std::u16string field = u("Hello world, fix it now");
    EXPECT_EQ(poll(w, field, 23), Status::following);
    EXPECT_EQ(w.place, (Range{13, 10}));
    EXPECT_EQ(w.last, "fix it now");
    EXPECT_EQ(w.window, (Watch::Window{{0, 23}, field}));
    EXPECT_EQ(w.count, 23);
    EXPECT_EQ(w.reads, 1);
}

TEST(CorrectionWatchFind, WhatIsNotFound) {
    struct Case {
        const char* delivered;
        const char* field;
    };
    const std::vector<Case> cases = {
        {"fix the form now", "please fix form now"},          // a word missing
        {"fix the form now", "please fix the big form now"},  // a word extra
        {"fix it", "fix it and then fix it"},                 // twice, no caret
        {"fix it", "... ---"},                                // no words read
        {"...", "fix it"},                                    // nothing to follow
    };
    for (const auto& c : cases) {
        Watch w(c.delivered);
        std::u16string field = u(c.field);
        EXPECT_EQ(poll(w, field), Status::looking) << c.field;
        EXPECT_EQ(poll(w, field), Status::looking) << c.field;
        EXPECT_FALSE(w.found());
        EXPECT_EQ(w.reads, 2);
        EXPECT_FALSE(w.reading({}, {}, {}, {}));
    }
}

TEST(CorrectionWatchFind, GluedPastes) {
    struct Case {
        const char* delivered;
        const char* field;
        Range place;
        const char* last;
    };
    const std::vector<Case> cases = {
        {"Hello world", "see theHello world now", {7, 11}, "Hello world"},
        {"Hello world", "see Hello worldly now", {4, 11}, "Hello world"},
        {"Hello", "see theHello now", {7, 5}, "Hello"},
        {"Hello", "see Hellos now", {4, 5}, "Hello"},
        {"ça va", "donc ça va", {5, 5}, "ça va"},
    };
    for (const auto& c : cases) {
        Watch w(c.delivered);
        EXPECT_EQ(poll(w, u(c.field)), Status::following) << c.field;
        EXPECT_EQ(w.place, c.place) << c.field;
        EXPECT_EQ(w.last, c.last) << c.field;
    }
}

TEST(CorrectionWatchFollow, TypingAwayAndBefore) {
    const std::string before = filler(300);  // well over a margin of text before the paste
    const std::string after = " " + filler(300);
    Watch w("fix the form now");
    std::u16string field = u(before + "fix the form now" + after);
    ASSERT_EQ(poll(w, field, static_cast<int>(u(before).size()) + 16), Status::following);
    const Range found = *w.place;
    const auto window = *w.window;
    EXPECT_EQ(window.range.location, found.location - 1000);

    // Text typed far after the window: only the count changes.
    field += u(" and more");
    EXPECT_EQ(poll(w, field), Status::following);
    EXPECT_FALSE(w.edited);
    EXPECT_EQ(w.place, found);
    EXPECT_EQ(w.window, window);
    EXPECT_EQ(w.count, static_cast<int>(field.size()));

    // Text typed before the window: the window moves whole.
    field = u("Intro. ") + field;
    EXPECT_EQ(poll(w, field), Status::following);
    EXPECT_TRUE(w.edited);
    EXPECT_EQ(w.place, (Range{found.location + 7, found.length}));
    EXPECT_EQ(w.last, "fix the form now");

    // A read that does not cover the window cannot be used.
    const auto kept = w;
    EXPECT_EQ(w.feed(std::u16string_view(u"fix"), w.place->location, static_cast<int>(field.size()), std::nullopt),
              Status::skipped);
    EXPECT_EQ(w.reads, kept.reads + 1);
    EXPECT_FALSE(w.edited);
    EXPECT_EQ(w.place, kept.place);
    EXPECT_EQ(w.window, kept.window);
    EXPECT_EQ(w.count, kept.count);
}

TEST(CorrectionWatchFollow, RetypedLastWordJoins) {
    for (const char* typed : {"four ", "four five "}) {
        Watch w("one two three");
        ASSERT_EQ(poll(w, u("xx one two three yy")), Status::following);
        ASSERT_EQ(poll(w, u("xx one two yy")), Status::following);
        EXPECT_TRUE(w.edited);
        ASSERT_EQ(poll(w, u(std::string("xx one two ") + typed + "yy")), Status::following);
        EXPECT_EQ(w.typedAfter, 4) << typed;
        EXPECT_EQ(w.typedBefore, 0);
        EXPECT_EQ(w.place, (Range{3, 12})) << typed;
        EXPECT_EQ(w.last, "one two four") << typed;
    }
}

TEST(CorrectionWatchFollow, RetypedFirstWordJoins) {
    Watch w("one two three");
    ASSERT_EQ(poll(w, u("xx one two three yy")), Status::following);
    ASSERT_EQ(poll(w, u("xx two three yy")), Status::following);
    ASSERT_EQ(poll(w, u("xx zero two three yy")), Status::following);
    EXPECT_EQ(w.typedBefore, 5);
    EXPECT_EQ(w.place, (Range{3, 14}));
    EXPECT_EQ(w.last, "zero two three");
}

TEST(CorrectionWatchFollow, NewLineDoesNotJoin) {
    Watch w("one two three");
    ASSERT_EQ(poll(w, u("xx one two three yy")), Status::following);
    ASSERT_EQ(poll(w, u("xx one two yy")), Status::following);
    ASSERT_EQ(poll(w, u("xx one two \nfour yy")), Status::following);
    EXPECT_EQ(w.typedAfter, 0);
    EXPECT_EQ(w.last, "one two ");
}

TEST(CorrectionWatchFollow, RewrittenSpanKeepsTheLastRecognisableText) {
    {
        Watch w("one two three four five six");
        ASSERT_EQ(poll(w, u("go one two three four five six now")), Status::following);
        ASSERT_EQ(poll(w, u("go one seven eight nine ten six now")), Status::following);
        EXPECT_EQ(w.place, (Range{3, 28}));
        EXPECT_EQ(w.last, "one two three four five six");
    }
    {
        Watch w("one two three four five six");
        ASSERT_EQ(poll(w, u("go one two three four five six now")), Status::following);
        ASSERT_EQ(poll(w, u("go one seven eight nine five six now")), Status::following);
        EXPECT_EQ(w.last, "one seven eight nine five six");
    }
}

TEST(CorrectionWatchFollow, DeletedPasteIsGoneForGood) {
    Watch w("one two three");
    ASSERT_EQ(poll(w, u("xx one two three yy")), Status::following);
    ASSERT_EQ(poll(w, u("xx one too three yy")), Status::following);
    EXPECT_EQ(w.last, "one too three");
    EXPECT_EQ(poll(w, u("xx  yy")), Status::gone);
    EXPECT_TRUE(w.over);
    EXPECT_FALSE(w.place);
    EXPECT_FALSE(w.window);
    const int reads = w.reads;
    EXPECT_EQ(w.feed(std::u16string_view(u"xx one two three yy"), 0, 19, std::nullopt), Status::gone);
    EXPECT_EQ(w.reads, reads);

    // The reading still judges the last text that held the paste.
    Correction::Judge j;
    j.known = j.everyday = [](const std::string& x) { return x != "too"; };
    j.name = j.grammar = [](const std::string&) { return false; };
    auto r = w.reading({}, {}, j, Correction::Time{});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->findings.size(), 1u);
    EXPECT_EQ(r->findings[0].heard, "two");
    EXPECT_EQ(r->findings[0].written, "too");
}

// Where the paste starts and ends as the field changes around and inside it,
// read by read as the paste watch reads: the span judged is the paste's own
// words, and a paste still in the field is never called gone.
TEST(CorrectionWatchFollow, ThePastesOwnSpanThroughWhatHappensAroundIt) {
    struct Case {
        const char* what;
        const char* delivered;
        std::optional<std::u16string> before, after;  // beside the caret when the words went in
        std::vector<std::string> reads;                // the field at each read; the first one right after the paste
        std::optional<int> caret;                      // at the first read
        Status status;
        std::optional<std::string> last;
        std::string summary;  // "" when not asked
    };
    const std::string lines = filler(300);
    const std::vector<Case> cases = {
        {"one word changed in the middle", "fix the form now", u"Dear Ann, ", u" and tha",
         {"Dear Ann, fix the form now and thanks.", "Dear Ann, fix the farm now and thanks."}, 26,
         Status::following, "fix the farm now", ""},
        {"one word changed while lines came in far below", "fix the form now", u"Dear Ann, ", u"",
         {"Dear Ann, fix the form now\n" + lines, "Dear Ann, fix the farm now\n" + lines + "new line\n"}, 26,
         Status::following, "fix the farm now", ""},
        {"text typed before the paste as a word in it changed", "fix the form now", u"Notes: ", u" and tha",
         {"Notes: fix the form now and thanks", "Dear Ann, Notes: fix the farm now and thanks"}, 23,
         Status::following, "fix the farm now", ""},
        {"text typed after the paste as a word in it changed", "fix the form now", u"Notes: ", u"",
         {"Notes: fix the form now", "Notes: fix the farm now and see you soon"}, 23, Status::following,
         "fix the farm now", ""},
        {"a mid-text insertion nobody touched", "go forward", u"e should ", u", he sai",
         {"We should go forward, he said.", "We should go forward, he said."}, 20, Status::following, "go forward",
         "the paste is as it was"},
        {"a terminal's buffer that grew above as its status line redrew", "fix the form now", std::nullopt,
         std::nullopt,
         {"$ make\nbuilding one\nbuilding two\n$ fix the form now\n[12:01]",
          "$ make\nbuilding one\nbuilding two\ndone three\nwarning four\n$ fix the form now\n[12:02]"},
         51, Status::following, "fix the form now", "the paste is as it was"},
        {"a terminal's buffer that scrolled: its top dropped, lines printed below", "fix the form now",
         std::nullopt, std::nullopt,
         {"l1 a\nl2 b\nl3 c\n$ fix the form now\nout one\n", "l3 c\n$ fix the form now\nout one\nout two\nout three\n"},
         33, Status::following, "fix the form now", "the paste is as it was"},
        {"reads that came back empty for seconds as a word changed", "fix the form now", u"Dear Ann, ", u"",
         {"Dear Ann, fix the form now", "", "", "", "", "Dear Ann, fix the farm now"}, 26, Status::following,
         "fix the farm now", ""},
        {"a field emptied: the last text seen stands, never gone on an empty answer", "fix the form now",
         u"Dear Ann, ", u"", {"Dear Ann, fix the form now", "Dear Ann, fix the farm now", "", "", "", "", "", "", ""},
         26, Status::following, "fix the farm now", ""},
        {"the paste deleted", "fix the form now", u"xx ", u" yy",
         {"xx fix the form now yy", "xx  yy"}, 19, Status::gone, "fix the form now", ""},
        {"the paste deleted at the field's end: followed for a few more looks, then gone", "fix the form now",
         u"Notes: ", u"", {"Notes: fix the form now", "Notes: ", "Notes: ", "Notes: ", "Notes: ", "Notes: "}, 23,
         Status::following, "fix the form now", ""},
        {"the paste deleted at the field's end: gone after the looks", "fix the form now", u"Notes: ", u"",
         {"Notes: fix the form now", "Notes: ", "Notes: ", "Notes: ", "Notes: ", "Notes: ", "Notes: "}, 23,
         Status::gone, "fix the form now", ""},
        {"only the casing changed", "fix the form now", u"Dear Ann, ", u" and tha",
         {"Dear Ann, fix the form now and thanks", "Dear Ann, Fix the form now and thanks"}, 26, Status::following,
         "Fix the form now", "only casing or punctuation changed"},
        {"the same words twice, told apart by the text beside the caret", "fix the form now", u"Later: ", u"",
         {"fix the form now. Later: fix the form now"}, std::nullopt, Status::following, "fix the form now", ""},
    };
    Correction::Judge judge;
    judge.known = judge.everyday = [](const std::string&) { return true; };
    judge.name = judge.grammar = [](const std::string&) { return false; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Watch w(c.delivered);
        w.beforeCaret = c.before;
        w.afterCaret = c.after;
        std::optional<Status> status;
        for (std::size_t i = 0; i < c.reads.size(); ++i) status = poll(w, u(c.reads[i]), i == 0 ? c.caret : std::nullopt);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(w.last, c.last);
        if (!c.summary.empty()) {
            auto r = w.reading({}, {}, judge, Correction::Time{});
            ASSERT_TRUE(r);
            EXPECT_EQ(r->summary(), c.summary);
        }
    }
}

// What a paste became, judged from the field's text read by read as the
// paste watch reads it: where the paste went in (start, middle, end of the
// text), what was typed or removed before it since, and what was done to its
// words. Only a paste deleted or replaced whole is gone; an untouched paste is
// as it was wherever it stands; a changed word is judged as that word.
TEST(CorrectionWatchJudge, WhatThePasteBecame) {
    constexpr const char* D = "fix the form now";
    struct Case {
        const char* what;
        std::string before, after;       // the field's text around the caret when the words went in
        std::vector<std::string> reads;  // the field at each read after the first (before + D + after)
        Status status;
        std::string summary;  // the reading's summary; "" when not asked
        std::optional<std::pair<std::string, std::string>> changed;  // the one finding: heard, written
    };
    const std::string far = filler(400);  // more than a window of text
    // "form" changed as a person types it: the old word selected and typed over.
    auto typedOver = [](const std::string& head, const std::string& tail) {
        return std::vector<std::string>{head + "f" + tail, head + "fa" + tail, head + "far" + tail,
                                        head + "farm" + tail};
    };
    auto plus = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<Case> cases = {
        {"inserted at the start, untouched", "", " and thanks.", {"fix the form now and thanks."},
         Status::following, "the paste is as it was", {}},
        {"inserted in the middle, untouched", "Dear Ann, ", ", and thanks.",
         {"Dear Ann, fix the form now, and thanks."},
         Status::following, "the paste is as it was", {}},
        {"inserted at the end, untouched", "Dear Ann, ", "", {"Dear Ann, fix the form now"}, Status::following,
         "the paste is as it was", {}},
        {"inserted in the middle of a long text, untouched", far + "Dear Ann, ", " and thanks. " + far, {},
         Status::following, "the paste is as it was", {}},
        {"text typed before it since", "Dear Ann, ", " and thanks.",
         {"Hello. Dear Ann, fix the form now and thanks.", "Hello. Dear Ann, please fix the form now and thanks."},
         Status::following, "the paste is as it was", {}},
        {"text removed before it since", "Dear Ann, ", " and thanks.",
         {"Ann, fix the form now and thanks.", "fix the form now and thanks."}, Status::following,
         "the paste is as it was", {}},
        {"text typed after it since", "Dear Ann, ", "", {"Dear Ann, fix the form now and see you."},
         Status::following, "the paste is as it was", {}},
        {"one word changed", "Dear Ann, ", " and thanks.",
         typedOver("Dear Ann, fix the ", " now and thanks."), Status::following, "", {{"form", "farm"}}},
        {"one word changed at the paste's end, retyped", "Dear Ann, ", " and thanks.",
         {"Dear Ann, fix the form no and thanks.", "Dear Ann, fix the form  and thanks.",
          "Dear Ann, fix the form n and thanks.", "Dear Ann, fix the form nw and thanks."},
         Status::following, "", {{"now", "nw"}}},
        {"one word changed after text typed before it", "Dear Ann, ", " and thanks.",
         plus({"Hello. Dear Ann, fix the form now and thanks."},
              typedOver("Hello. Dear Ann, fix the ", " now and thanks.")),
         Status::following, "", {{"form", "farm"}}},
        {"one word changed as text before it was removed in the same read", "Dear Ann, ", " and thanks.",
         {"Ann, fix the farm now and thanks."}, Status::following, "", {{"form", "farm"}}},
        {"one word changed in a long text as text far before it changed", far + "Dear Ann, ", " and thanks. " + far,
         {"Intro. " + far + "Dear Ann, fix the farm now and thanks. " + far}, Status::following, "",
         {{"form", "farm"}}},
        {"only the casing changed", "Dear Ann, ", " and thanks.", {"Dear Ann, Fix the form now and thanks."},
         Status::following, "only casing or punctuation changed", {}},
        {"deleted", "Dear Ann, ", " and thanks.", {"Dear Ann,  and thanks."}, Status::gone, "", {}},
        {"deleted word by word", "Dear Ann, ", " and thanks.",
         {"Dear Ann, fix the form  and thanks.", "Dear Ann, fix the  and thanks.", "Dear Ann, fix  and thanks.",
          "Dear Ann,  and thanks."},
         Status::gone, "", {}},
        {"replaced whole", "Dear Ann, ", " and thanks.", {"Dear Ann, call me on Monday and thanks."}, Status::gone, "",
         {}},
        {"replaced whole as it was typed over", "Dear Ann, ", " and thanks.",
         {"Dear Ann, c and thanks.", "Dear Ann, call and thanks.", "Dear Ann, call me on Monday and thanks."},
         Status::gone, "", {}},
        {"the same words before it, the pasted ones changed", "fix the form now. Later: ", "",
         typedOver("fix the form now. Later: fix the ", " now"), Status::following, "", {{"form", "farm"}}},
        {"the same words before it changed, the pasted ones not", "fix the form now. Later: ", "",
         {"fix the farm now. Later: fix the form now"}, Status::following, "the paste is as it was", {}},
        {"replaced whole at the field's end: gone after a few more looks", "Dear Ann, ", "",
         std::vector<std::string>(6, "Dear Ann, call me on Monday"), Status::gone, "", {}},
        {"the same words before it, the pasted ones replaced whole", "fix the form now. Later: ", "",
         std::vector<std::string>(6, "fix the form now. Later: call me on Monday"), Status::gone, "", {}},
        {"the same words before it, a pasted word changed as text was typed at the field's start",
         "fix the form now. Later: ", "", {"Hi. fix the form now. Later: fix the farm now"}, Status::following, "",
         {{"form", "farm"}}},
        {"the same words before it, the pasted ones deleted", "fix the form now. Later: ", "",
         {"fix the form now. Later: ", "fix the form now. Later: ", "fix the form now. Later: ",
          "fix the form now. Later: ", "fix the form now. Later: ", "fix the form now. Later: "},
         Status::gone, "", {}},
        {"the same words after it, the pasted ones changed", "Now: ", " Later: fix the form now.",
         typedOver("Now: fix the ", " now Later: fix the form now."), Status::following, "", {{"form", "farm"}}},
    };
    Correction::Judge judge;
    judge.known = judge.everyday = [](const std::string& w) { return w != "farm" && w != "nw"; };
    judge.name = judge.grammar = [](const std::string&) { return false; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Watch w(D);
        w.beforeCaret = u(c.before.substr(c.before.size() - std::min<std::size_t>(8, c.before.size())));
        w.afterCaret = u(c.after.substr(0, 8));
        const std::string pasted = c.before + D + c.after;
        std::optional<Status> status = poll(w, u(pasted), static_cast<int>(u(c.before + D).size()));
        EXPECT_EQ(status, Status::following);
        for (const auto& read : c.reads) status = poll(w, u(read));
        EXPECT_EQ(status, c.status);
        auto r = w.reading({}, {}, judge, Correction::Time{});
        ASSERT_TRUE(r);
        if (!c.summary.empty()) {
            EXPECT_EQ(r->summary(), c.summary);
        }
        if (c.changed) {
            ASSERT_EQ(r->findings.size(), 1u) << r->summary() << " / " << w.last.value_or("-");
            EXPECT_EQ(r->findings[0].heard, c.changed->first);
            EXPECT_EQ(r->findings[0].written, c.changed->second);
        }
    }
}

TEST(CorrectionWatchPieces, CommonEndsAndTyping) {
    EXPECT_EQ(Watch::common(u"abcXdef", u"abcYYdef"), (std::pair<int, int>{3, 3}));
    EXPECT_EQ(Watch::common(u"aaa", u"aa"), (std::pair<int, int>{2, 0}));
    EXPECT_EQ(Watch::common(u"", u"abc"), (std::pair<int, int>{0, 0}));

    struct Case {
        const char* units;
        int shortBy;
        bool joined;
        int expected;
    };
    const std::vector<Case> cases = {
        {"rest of word", 0, true, 4},
        {"rest of word", 0, false, 0},
        {" one two", 1, false, 4},
        {" one two", 2, false, 8},
        {"  ", 1, false, 2},
        {"", 1, false, 0},
        {" \none", 1, false, 0},
        {"ly one\u2028two", 2, true, 6},
        {"one", 5, false, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Watch::typedOn(u(c.units), c.shortBy, c.joined), c.expected) << c.units << " " << c.shortBy;

    auto a = Watch::around({1500, 10}, u(std::string(3000, 'x')), 100);
    EXPECT_EQ(a.range, (Range{500, 2010}));
    EXPECT_EQ(a.text.size(), 2010u);
    auto edge = Watch::around({120, 10}, u(std::string(200, 'x')), 100);
    EXPECT_EQ(edge.range, (Range{100, 200}));
}

TEST(CorrectionWatchPieces, Recognisable) {
    Watch w("a b c d e f");
    EXPECT_TRUE(w.recognisable(u"a b c x y z"));
    EXPECT_FALSE(w.recognisable(u"a b x y z q"));
    EXPECT_FALSE(w.recognisable(u"..."));
    Watch two("a b");
    EXPECT_TRUE(two.recognisable(u"x y"));  // never fewer than three may change
    Watch seven("a b c d e f g");
    EXPECT_TRUE(seven.recognisable(u"a b c d x y z"));
    EXPECT_FALSE(seven.recognisable(u"a b c w x y z"));
}

}  // namespace
}  // namespace lumra
