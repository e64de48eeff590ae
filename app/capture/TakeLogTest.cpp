#include "app/capture/TakeLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace lumra {
namespace {

using F = CaptureFlow;
const F::ID take{4711, 3};

TEST(TakeLog, LinesOfEveryEvent) {
    struct Row {
        std::string line, want;
    };
    const Row rows[] = {
        {TakeLog::launch(4711), "dictation: take-protocol 2 pid 4711"},
        {TakeLog::start(take, F::Source::shortcut), "dictation: take #4711.3 start shortcut"},
        {TakeLog::stop(take, F::Stop::noSound, 2.4996), "dictation: take #4711.3 stop no-sound +2500ms"},
        {TakeLog::stop(take, F::Stop::key, std::numeric_limits<double>::infinity()),
         "dictation: take #4711.3 stop key +0ms"},
        {TakeLog::stop(take, F::Stop::key, std::nan("")), "dictation: take #4711.3 stop key +0ms"},
        {TakeLog::stop(take, F::Stop::key, 0.0004), "dictation: take #4711.3 stop key +0ms"},
        {TakeLog::stop(take, F::Stop::key, -3), "dictation: take #4711.3 stop key +0ms"},
        {TakeLog::stop(take, F::Stop::hold, 0.0015), "dictation: take #4711.3 stop hold +2ms"},
        {TakeLog::route(take, true, "ignored"), "dictation: take #4711.3 route paste"},
        {TakeLog::route(take, false, std::nullopt), "dictation: take #4711.3 route pause unknown"},
        {TakeLog::route(take, false, "no field found"), "dictation: take #4711.3 route pause no-field-found"},
        {TakeLog::pause(take, F::Pause::noField), "dictation: take #4711.3 pause no-field"},
        {TakeLog::pause(take, F::Pause::secure), "dictation: take #4711.3 pause secure"},
        {TakeLog::pauseAgain(take), "dictation: take #4711.3 pause again"},
        {TakeLog::resume(take), "dictation: take #4711.3 resume"},
        {TakeLog::barRefused(take, "secure input"), "dictation: take #4711.3 bar refused secure-input"},
        {TakeLog::end(take, TakeLog::End::discarded), "dictation: take #4711.3 end discarded"},
    };
    for (const auto& r : rows) EXPECT_EQ(r.line, r.want);
}

TEST(TakeLog, TokenKeepsOneCharacterPerCharacter) {
    struct Row {
        std::string in, want;
    };
    const Row rows[] = {
        {"focus-app-changed", "focus-app-changed"},
        {"no field found", "no-field-found"},
        {"café", "caf-"},
        {"cafe\xCC\x81", "caf-"},  // e + combining acute is one character
        {"", "unknown"},
        {"a\r\nb", "a-b"},         // CR LF is one character
        {"x\ndictation: take #1.1 end pasted", "x-dictation--take--1.1-end-pasted"},
        {"v1.2_ok", "v1.2_ok"},
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "-"},  // thumbs up with a skin tone
        {"\xFF\xFE", "--"},
    };
    for (const auto& r : rows) EXPECT_EQ(TakeLog::token(r.in), r.want) << r.in;
}

// Outside text in other lines stays on one line, whatever line breaks it holds.
TEST(TakeLog, OutsideTextCannotStartATakeLine) {
    const std::string forged[] = {
        "Notes\ndictation: take #4711.9 end pasted",
        "Notes\rdictation: take #4711.9 end pasted",
        "Notes\xC2\x85" "dictation: take #4711.9 end pasted",     // NEL
        "Notes\xE2\x80\xA8" "dictation: take #4711.9 end pasted", // LINE SEPARATOR
        "Notes\xE2\x80\xA9" "dictation: take #4711.9 end pasted", // PARAGRAPH SEPARATOR
        "Notes\x0b\x0c\x1b[2K",
    };
    for (const auto& text : forged) {
        std::string flat = TakeLog::oneLine(text);
        EXPECT_EQ(flat.find_first_of("\r\n\x0b\x0c\x1b"), std::string::npos) << flat;
        EXPECT_EQ(flat.find("\xC2\x85"), std::string::npos);
        EXPECT_EQ(flat.find("\xE2\x80\xA8"), std::string::npos);
        EXPECT_EQ(flat.find("\xE2\x80\xA9"), std::string::npos);
        std::string logged = "dictation: capture 4711.9 folder " + flat;
        EXPECT_FALSE(TakeLog::parse(logged).has_value());
    }
    EXPECT_EQ(TakeLog::oneLine("plain café"), "plain café");
}

TEST(TakeLog, SpokenWordsAreCut) {
    EXPECT_EQ(TakeLog::spoken("send it\nto Ada"), "send it to Ada");
    std::string exact(200, 'a');
    EXPECT_EQ(TakeLog::spoken(exact), exact);
    std::string longer;
    for (int i = 0; i < 201; ++i) longer += "é";
    std::string want;
    for (int i = 0; i < 200; ++i) want += "é";
    EXPECT_EQ(TakeLog::spoken(longer), want + "…");
}

TEST(TakeLog, ParseAcceptsTheGrammarOnly) {
    auto p = TakeLog::parse("2026-03-01 09:15:02 dictation: take #4711.3 stop no-sound +2500ms");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->id, take);
    EXPECT_EQ(p->event, "stop no-sound +2500ms");
    for (const auto& good : {TakeLog::start(take, F::Source::key), TakeLog::route(take, false, "x y"),
                             TakeLog::pauseAgain(take), TakeLog::end(take, TakeLog::End::aborted),
                             TakeLog::barRefused(take, "")})
        EXPECT_TRUE(TakeLog::parse(good)) << good;
    const std::string bad[] = {
        "dictation: take #4711.3 end finished",
        "dictation: take #4711.3 stop noSound +1ms",
        "dictation: take #4711.3 stop key +ms",
        "dictation: take #4711 start key",
        "dictation: take #4711.3 route pause two words",
        "dictation: take #4711.3 start key ",
        "dictation: capture 4711.3 end pasted",
        "dictation: take-protocol 2 pid 4711",
    };
    for (const auto& line : bad) EXPECT_FALSE(TakeLog::parse(line)) << line;
}

TEST(TakeLog, EndRawValuesInOrder) {
    const char* names[] = {"pasted", "empty", "copied", "kept", "sent", "discarded", "stray", "failed", "aborted"};
    for (std::size_t i = 0; i < TakeLog::allEnds.size(); ++i) {
        EXPECT_EQ(TakeLog::rawValue(TakeLog::allEnds[i]), names[i]);
        EXPECT_EQ(TakeLog::endFromRaw(names[i]), TakeLog::allEnds[i]);
    }
    EXPECT_EQ(TakeLog::endFromRaw("Pasted"), std::nullopt);
}

TEST(TakeLog, OnlyTheFirstEndOfATakeCounts) {
    TakeLog::Ended ended;
    auto first = ended.end(take, TakeLog::End::pasted);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "dictation: take #4711.3 end pasted");
    EXPECT_FALSE(ended.end(take, TakeLog::End::kept));
    EXPECT_TRUE(ended.contains(take));
    EXPECT_FALSE(ended.contains(take.next()));
    EXPECT_TRUE(ended.end(take.next(), TakeLog::End::kept));
}

// Quit ends every open take aborted, in press order, each once.
TEST(TakeLog, QuitEndsOpenTakesInPressOrder) {
    TakeLog::Ended ended;
    F::ID two{9, 2}, four{9, 4}, five{9, 5};
    ended.end(two, TakeLog::End::pasted);  // already over
    std::vector<F::ID> open{four, two, five};
    F::sortByPress(open);
    std::vector<std::string> lines;
    for (const auto& id : open)
        if (auto line = ended.end(id, TakeLog::End::aborted)) lines.push_back(*line);
    EXPECT_EQ(lines, (std::vector<std::string>{"dictation: take #9.4 end aborted", "dictation: take #9.5 end aborted"}));
}

TEST(TakeLog, EndedIsSafeAcrossThreads) {
    TakeLog::Ended ended;
    std::atomic<int> lines{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 1; i <= 200; ++i)
                if (ended.end(F::ID{1, i}, TakeLog::End::aborted)) ++lines;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(lines.load(), 200);
}

}  // namespace
}  // namespace lumra
