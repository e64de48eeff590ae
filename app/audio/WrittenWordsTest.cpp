// Bare recognizer words into written sentences: ends from pauses, questions,
// capitals, and the words' times kept.

#include "app/audio/WrittenWords.h"

#include <gtest/gtest.h>

#include <sstream>

namespace lumra {
namespace {

// "go forward | ten meters" style scripts: words 0.3 s long, 0.1 s apart; a
// "/" in the script is a 0.8 s pause.
LiveFinal script(const std::string& words, double start = 0) {
    LiveFinal f;
    std::istringstream in(words);
    std::string w;
    double t = start;
    while (in >> w) {
        if (w == "/") {
            t += 0.7;
            continue;
        }
        f.words.push_back({t, t + 0.3, w});
        t += 0.4;
    }
    f.start = f.words.empty() ? start : f.words.front().start;
    f.end = f.words.empty() ? start : f.words.back().end;
    return f;
}

TEST(WrittenWords, SentencesFromPauses) {
    struct Case {
        const char* bare;
        const char* written;
    };
    const Case cases[] = {
        {"so we should meet on friday at the office", "So we should meet on Friday at the office."},
        {"we meet on friday / i think that works", "We meet on Friday. I think that works."},
        {"can you send it / what time is it", "Can you send it? What time is it?"},
        {"when i arrive call me", "When I arrive call me."},
        {"how about tuesday", "How about Tuesday?"},
        {"i'm late / i'll call john", "I'm late. I'll call John."},
        {"we may go in may", "We may go in May."},
        {"the march starts on march third", "The march starts on March third."},
        {"is it done / will is here", "Is it done? Will is here."},
        {"fly to london with anna", "Fly to London with Anna."},
    };
    for (const auto& c : cases) {
        WrittenWords written;
        auto out = written.next(script(c.bare), WrittenWords::endOfAudio);
        EXPECT_EQ(out.text, c.written) << c.bare;
    }
}

TEST(WrittenWords, MarksBelongToTheWordBeforeAndTimesStay) {
    WrittenWords written;
    auto bare = script("meet me / tomorrow");
    auto out = written.next(bare, WrittenWords::endOfAudio);
    ASSERT_EQ(out.words.size(), 3u);
    EXPECT_EQ(out.words[0].text, "Meet");
    EXPECT_EQ(out.words[1].text, "me.");
    EXPECT_EQ(out.words[2].text, "Tomorrow.");
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(out.words[i].start, bare.words[i].start);
        EXPECT_EQ(out.words[i].end, bare.words[i].end);
    }
    EXPECT_EQ(out.start, bare.start);
    EXPECT_EQ(out.end, bare.end);
}

// Live phrases arrive one by one: a phrase closed by a long silence ends its
// sentence at once; one cut short leaves it open for the next.
TEST(WrittenWords, PhrasesCarryTheOpenSentenceOn) {
    WrittenWords written;
    auto first = written.next(script("what do you"), 0.0);
    EXPECT_EQ(first.text, "What do you");
    auto second = written.next(script("think about it", 2), 0.6);
    EXPECT_EQ(second.text, "think about it?");
    auto third = written.next(script("fine", 4), WrittenWords::endOfAudio);
    EXPECT_EQ(third.text, "Fine.");
    auto empty = written.next(LiveFinal{}, WrittenWords::endOfAudio);
    EXPECT_EQ(empty.text, "");
    EXPECT_TRUE(empty.words.empty());
}

TEST(WrittenWords, QuestionOpenings) {
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"is", "it"}, true},     {{"do", "you"}, true},       {{"where", "is"}, true},
        {{"who"}, true},          {{"what"}, true},            {{"when", "i"}, false},
        {{"will", "is"}, false},  {{"so", "what"}, false},     {{"have", "fun"}, false},
        {{"how", "many"}, true},  {{"what", "i"}, false},      {{}, false},
        {{"what", "time", "is"}, true}, {{"what", "i", "said"}, false}, {{"when", "the", "bus"}, false},
    };
    for (const auto& [opening, asks] : cases) EXPECT_EQ(WrittenWords::asks(opening), asks) << testing::PrintToString(opening);
}

}  // namespace
}  // namespace lumra
