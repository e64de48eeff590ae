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

// Words 0.3 s long; each number is the pause before the next word.
LiveFinal paced(const std::vector<std::pair<std::string, double>>& words) {
    LiveFinal f;
    double t = 0;
    for (const auto& [w, pause] : words) {
        f.words.push_back({t, t + 0.3, w});
        t += 0.3 + pause;
    }
    f.start = f.words.front().start;
    f.end = f.words.back().end;
    return f;
}

// Where a pause ends a sentence, from the pause, the words around it, the
// language model's odds and the speaker's usual pause.
TEST(WrittenWords, NaturalPausesEndSentencesWhereTheWordsAgree) {
    struct Case {
        double gap;
        const char* before;
        const char* after;
        const char* afterNext;
        double lm, typical;
        bool ends;
        double between = 0;
        std::vector<std::string> sentence = {};
    };
    const Case cases[] = {
        {0.45, "the", "of", "", -4, 0, true},       // a long pause always ends
        {0.60, "slides", "can", "we", 0, 0, true},
        {0.35, "slides", "can", "we", 0.5, 0, true}, // natural pause before a question
        {0.30, "night", "did", "you", 1.0, 0, true},
        {0.25, "lunch", "i", "will", 1.0, 0, true},
        {0.30, "the", "report", "", 3.0, 0, false},  // a hesitation after "the"
        {0.35, "and", "then", "", 2.0, 0, false},
        {0.38, "send", "to", "the", 0, 0, false},   // "to" goes on
        {0.12, "slides", "can", "we", 3.0, 0, false}, // too short for any end
        {0.30, "sunny", "outside", "", -2.0, 0, false},  // the model reads one sentence
        {0.32, "slides", "can", "we", -1.5, 0, true},
        {0.32, "slides", "can", "we", -1.5, 0.30, false},  // this speaker pauses so anyway
        {0.25, "slides", "meet", "", 0, 0, false},
        {0.25, "slides", "meet", "", 0, 0.08, true},  // well beyond this speaker's pauses
        {0.32, "slides", "meet", "", 0, 0, true},
        {0.32, "slides", "meet", "", 0, 0, false, 0.6},  // this speaker ends sentences with long pauses
        {0.55, "night", "did", "you", -3, 0, true, 0.9},
        // A verb before the pause still waits for its object.
        {0.40, "change", "the", "test", -1.5, 0.02, false, 0, {"did", "you", "change"}},
        {0.37, "save", "the", "latest", -1.4, 0.02, false, 0, {"where", "did", "you", "save"}},
        {0.35, "bring", "your", "laptop", 0, 0.02, false, 0, {"i", "will", "bring"}},
        {0.35, "missed", "you", "at", -0.5, 0.02, false, 0, {"we", "missed"}},
        {0.40, "draft", "the", "second", -0.4, 0.02, true, 0, {"i", "read", "your", "draft"}},  // a noun ends
        {0.35, "change", "can", "we", -0.5, 0.02, true, 0, {"did", "you", "change"}},  // no object after it
        {0.40, "failed", "the", "tests", 1.0, 0.02, true, 0, {"the", "build", "failed"}},  // the model reads an end
        // A question with its noun still waits for its verb.
        {0.31, "time", "should", "we", -2.2, 0.02, false, 0, {"what", "time"}},
        {0.31, "time", "should", "we", -2.2, 0.02, true, 0, {"we", "need", "more", "time"}},
        {0.35, "tuesday", "i", "can", 0, 0.02, true, 0, {"how", "about", "tuesday"}},
        {0.35, "stopped", "we", "can", 0, 0.02, true, 0, {"which", "car", "stopped"}},  // its verb came
        {0.30, "dentist", "about", "the", -0.9, 0.02, false, 0, {"call", "the", "dentist"}},  // "about" goes on
    };
    for (const auto& c : cases)
        EXPECT_EQ(WrittenWords::endsAt(c.gap, WrittenWords::sentencePause, c.before, c.after, c.afterNext, c.lm,
                                       c.typical, c.between, c.sentence),
                  c.ends)
            << testing::PrintToString(c.sentence) << " " << c.gap << " " << c.after;
}

// A sentence that opens like a question ends with "?" only when it is one:
// a condition ("had he married …, he might have …") or a bidding ("have a
// good day") that opens with an auxiliary is a statement, and a natural pause
// inside it ends nothing. Paced as natural speech: short gaps between words,
// one longer pause where the number says, the model's odds neutral.
TEST(WrittenWords, AQuestionsOpeningEndsWithAQuestionMarkOnlyInAQuestion) {
    struct Case {
        const char* words;  // "word/0.25" is a pause of 0.25 s after the word
        const char* written;
    };
    const Case cases[] = {
        // statements that open with an auxiliary
        {"had he married a more amiable woman he might have been made/0.21 still more respectable than he was",
         "Had he married a more amiable woman he might have been made still more respectable than he was."},
        {"had we known about the delay we would have left earlier/0.5 the train was late",
         "Had we known about the delay we would have left earlier. The train was late."},
        {"should you need anything at all you can call me/0.5 thanks",
         "Should you need anything at all you can call me. Thanks."},
        {"were it not for the rain we would walk to the office/0.5 maybe tomorrow",
         "Were it not for the rain we would walk to the office. Maybe tomorrow."},
        {"have a good weekend/0.5 see you on monday", "Have a good weekend. See you on Monday."},
        {"the report has been sent/0.24 to the whole team", "The report has been sent to the whole team."},
        // real questions
        {"could you send me the report/0.5 i need it today", "Could you send me the report? I need it today."},
        {"will you be at the office tomorrow/0.5 i can bring the slides",
         "Will you be at the office tomorrow? I can bring the slides."},
        {"had you seen the draft before/0.5 it changed a lot", "Had you seen the draft before? It changed a lot."},
        {"should we meet on friday/0.5 i am free after lunch", "Should we meet on Friday? I am free after lunch."},
        {"have the tests passed on the new build/0.5 it looked green",
         "Have the tests passed on the new build? It looked green."},
        {"did you hear that he would be late/0.5 we can start without him",
         "Did you hear that he would be late? We can start without him."},
        {"were you told they might come/0.5", "Were you told they might come?"},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, double>> words;
        std::istringstream in(c.words);
        std::string w;
        while (in >> w) {
            const auto slash = w.find('/');
            // The speaker's own gaps between words: 0.02 to 0.06 s.
            const double gap = slash == std::string::npos ? 0.02 + 0.01 * static_cast<double>(words.size() % 5)
                                                          : std::stod(w.substr(slash + 1));
            words.emplace_back(w.substr(0, slash), gap);
        }
        words.back().second = 0;
        WrittenWords written;
        written.setBreakScore([](const std::vector<std::string>&, const std::string&) { return 0.0; });
        EXPECT_EQ(written.next(paced(words), WrittenWords::endOfAudio).text, c.written) << c.words;
    }
}

TEST(WrittenWords, SentencesAtNaturalPausesWithTheModelsOdds) {
    // The language model's odds as the decoder would give them: a break reads
    // likely before "can", unlikely before "report".
    auto odds = [](const std::vector<std::string>& before, const std::string& after) {
        EXPECT_FALSE(before.empty());
        if (after == "can" || after == "i") return 1.0;
        return -1.5;
    };
    WrittenWords written;
    written.setBreakScore(odds);
    auto out = written.next(paced({{"thanks", 0.02},
                                   {"for", 0.03},
                                   {"the", 0.3},  // a hesitation
                                   {"slides", 0.32},
                                   {"can", 0.02},
                                   {"we", 0.03},
                                   {"meet", 0.02},
                                   {"on", 0.03},
                                   {"friday", 0.35},
                                   {"i", 0.02},
                                   {"will", 0.25},
                                   {"bring", 0.02},
                                   {"the", 0.02},
                                   {"report", 0}}),
                            WrittenWords::endOfAudio);
    EXPECT_EQ(out.text, "Thanks for the slides. Can we meet on Friday? I will bring the report.");
    // The same words again in the same take: the open sentence and the
    // speaker's pauses carry on.
    auto again = written.next(paced({{"can", 0.02}, {"we", 0.3}, {"meet", 0}}), WrittenWords::endOfAudio);
    EXPECT_EQ(again.text, "Can we meet?");
    // Without the model's odds the long pauses still end sentences.
    WrittenWords plain;
    auto slow = plain.next(paced({{"thanks", 0.5}, {"can", 0.02}, {"we", 0.02}, {"meet", 0}}), WrittenWords::endOfAudio);
    EXPECT_EQ(slow.text, "Thanks. Can we meet?");
}

// The speaker's usual pause comes from the take: short sentences put a pause
// at one join in three, and those pauses are not what this speaker does
// between words; one who pauses at most joins, or whose words run apart
// anyway, ends no sentence at a pause no longer than theirs.
TEST(WrittenWords, TheSpeakersUsualPauseIsTheirPauseBetweenWords) {
    WrittenWords shortSentences;
    EXPECT_EQ(shortSentences
                  .next(paced({{"that", 0.02}, {"works", 0.27}, {"see", 0.02}, {"you", 0.02}, {"at", 0.02},
                               {"noon", 0.26}, {"thanks", 0.02}, {"anna", 0}}),
                        WrittenWords::endOfAudio)
                  .text,
              "That works. See you at noon. Thanks Anna.");
    WrittenWords slow;
    EXPECT_EQ(slow.next(paced({{"please", 0.3}, {"send", 0.3}, {"the", 0.3}, {"report", 0.3}, {"today", 0.3},
                               {"thanks", 0.3}, {"anna", 0}}),
                        WrittenWords::endOfAudio)
                  .text,
              "Please send the report today thanks Anna.");
    // A speaker whose words run up to 0.12 s apart: a quarter second is no pause of note.
    WrittenWords gappy;
    EXPECT_EQ(gappy.next(paced({{"we", 0.02}, {"walked", 0.12}, {"down", 0.02}, {"to", 0.12}, {"the", 0.02},
                                {"river", 0.25}, {"slowly", 0.02}, {"and", 0.12}, {"came", 0.02}, {"back", 0}}),
                         WrittenWords::endOfAudio)
                  .text,
              "We walked down to the river slowly and came back.");
}

// A pause where the sentence still waits for its verb's object, or for the
// verb of its question, is a hesitation, and the question still gets its mark
// at its end.
TEST(WrittenWords, APauseWhereTheSentenceStillWaitsGoesOn) {
    auto odds = [](const std::vector<std::string>&, const std::string& after) {
        return after == "the" ? -1.5 : after == "should" ? -1.0 : -0.3;
    };
    WrittenWords written;
    written.setBreakScore(odds);
    auto out = written.next(paced({{"did", 0.02}, {"you", 0.02}, {"change", 0.4}, {"the", 0.02}, {"settings", 0.35},
                                   {"please", 0.02}, {"check", 0.02}, {"the", 0.02}, {"log", 0}}),
                            WrittenWords::endOfAudio);
    EXPECT_EQ(out.text, "Did you change the settings? Please check the log.");
    auto question = written.next(paced({{"what", 0.02}, {"time", 0.31}, {"should", 0.02}, {"we", 0.02},
                                        {"leave", 0.35}, {"i", 0.02}, {"can", 0.02}, {"drive", 0}}),
                                 WrittenWords::endOfAudio);
    EXPECT_EQ(question.text, "What time should we leave? I can drive.");
}

// The recognizer's word times often run into a pause; the silence its level
// detector heard between the words counts instead.
TEST(WrittenWords, HeardSilenceCountsWhereWordTimesRunIntoThePause) {
    auto phrase = paced({{"thanks", 0.02}, {"for", 0.02}, {"the", 0.02}, {"slides", 0.02}, {"can", 0.02},
                         {"we", 0.02}, {"meet", 0}});
    phrase.silences = {0, 0, 0.3, 0.36, 0, 0, 0};
    WrittenWords written;
    EXPECT_EQ(written.next(phrase, WrittenWords::endOfAudio).text, "Thanks for the slides. Can we meet?");
    // Silences of another length than the words are ignored.
    phrase.silences = {0.36};
    WrittenWords other;
    EXPECT_EQ(other.next(phrase, WrittenWords::endOfAudio).text, "Thanks for the slides can we meet.");
}

TEST(WrittenWords, DictionaryWordsKeepTheirOwnSpelling) {
    const std::pair<const char*, const char*> cases[] = {
        {"PyTorch is ready", "PyTorch is ready."},
        {"we moved to PyTorch", "We moved to PyTorch."},
        {"iOS works / Lumra works", "iOS works. Lumra works."},
    };
    for (const auto& [bare, writtenText] : cases) {
        WrittenWords written;
        EXPECT_EQ(written.next(script(bare), WrittenWords::endOfAudio).text, writtenText) << bare;
    }
}

// The decoder may close a phrase at a shorter silence than a sentence's
// pause; written as one take, a join then weighs like a pause of its length
// between two words of one phrase: the next phrase's words, the model's
// odds across the join and the speaker's pauses over the take all count, a
// long pause by the words' times ends the sentence whatever silence closed
// the phrase, and nothing ends after a word that leaves it hanging.
TEST(WrittenWords, AJoinBetweenPhrasesWeighsLikeAPauseInsideOne) {
    auto odds = [](const std::vector<std::string>& before, const std::string& after) {
        EXPECT_FALSE(before.empty());
        return after == "can" || after == "i" ? 1.0 : -1.5;
    };
    struct Case {
        std::vector<std::pair<std::string, double>> words;
        std::vector<std::size_t> joins;  // a phrase closes after these words
        double closing;                  // the silence the decoder heard when it closed them
        const char* written;
    };
    const Case cases[] = {
        // Ends: the model, the next word and the speaker's pauses agree.
        {{{"thanks", 0.02}, {"for", 0.03}, {"the", 0.02}, {"slides", 0.32}, {"can", 0.02}, {"we", 0.03},
          {"meet", 0.02}, {"on", 0.03}, {"friday", 0}},
         {3}, 0.25, "Thanks for the slides. Can we meet on Friday?"},
        // Ends: 0.6 s by the words' times, though the phrase closed after a quarter second.
        {{{"we", 0.02}, {"walked", 0.02}, {"home", 0.6}, {"slowly", 0.02}, {"it", 0.02}, {"got", 0.02},
          {"dark", 0}},
         {2}, 0.25, "We walked home. Slowly it got dark."},
        // Ends: the heard silence counts where the words' times run into it.
        {{{"see", 0.02}, {"you", 0.02}, {"there", 0.05}, {"bring", 0.02}, {"the", 0.02}, {"map", 0}},
         {2}, 0.5, "See you there. Bring the map."},
        // Goes on: a word that leaves the sentence hanging.
        {{{"i", 0.02}, {"will", 0.02}, {"send", 0.02}, {"the", 0.35}, {"report", 0.02}, {"tomorrow", 0}},
         {3}, 0.3, "I will send the report tomorrow."},
        // Goes on: the next phrase seldom opens a sentence.
        {{{"we", 0.02}, {"met", 0.3}, {"at", 0.02}, {"the", 0.02}, {"office", 0.02}, {"today", 0}},
         {1}, 0.25, "We met at the office today."},
        // Goes on: the verb still waits for its object, the question for its verb.
        {{{"did", 0.02}, {"you", 0.02}, {"change", 0.4}, {"the", 0.02}, {"settings", 0}}, {2}, 0.3,
         "Did you change the settings?"},
        {{{"what", 0.02}, {"time", 0.31}, {"should", 0.02}, {"we", 0.02}, {"leave", 0}}, {1}, 0.3,
         "What time should we leave?"},
        // Goes on: a phrase cut by the length limit, words running on.
        {{{"thanks", 0.02}, {"for", 0.02}, {"the", 0.02}, {"slides", 0}}, {1}, 0, "Thanks for the slides."},
    };
    for (const auto& c : cases) {
        const LiveFinal whole = paced(c.words);
        std::vector<LiveFinal> phrases;
        std::vector<double> pauses;
        std::size_t from = 0;
        auto close = [&](std::size_t to, double pause) {
            LiveFinal p;
            p.words.assign(whole.words.begin() + static_cast<long>(from), whole.words.begin() + static_cast<long>(to));
            p.start = p.words.front().start;
            p.end = p.words.back().end;
            phrases.push_back(p);
            pauses.push_back(pause);
            from = to;
        };
        for (auto j : c.joins) close(j + 1, c.closing);
        close(whole.words.size(), WrittenWords::endOfAudio);

        WrittenWords split;
        split.setBreakScore(odds);
        const auto out = split.take(phrases, pauses);
        ASSERT_EQ(out.size(), phrases.size());
        std::string text;
        for (std::size_t k = 0; k < out.size(); ++k) {
            ASSERT_EQ(out[k].words.size(), phrases[k].words.size()) << c.written;
            EXPECT_EQ(out[k].start, phrases[k].start);
            EXPECT_EQ(out[k].end, phrases[k].end);
            EXPECT_EQ(out[k].words.front().start, phrases[k].words.front().start);
            text += (k ? " " : "") + out[k].text;
        }
        EXPECT_EQ(text, c.written);
        // One phrase with the same pauses and heard silences writes the same.
        LiveFinal one = whole;
        one.silences.assign(one.words.size(), 0);
        for (auto j : c.joins) one.silences[j] = c.closing;
        WrittenWords joined;
        joined.setBreakScore(odds);
        EXPECT_EQ(joined.next(one, WrittenWords::endOfAudio).text, c.written);
    }
}

// A take's last word ends its sentence, even where the recognizer heard
// audio after it that held no words; the next take opens a new one, and a
// phrase without words writes nothing.
TEST(WrittenWords, ATakeEndsWithItsLastWord) {
    WrittenWords written;
    auto first = written.take({script("what do you"), script("think about it", 1.2)}, {0.0, 0.3});
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].text, "What do you");
    EXPECT_EQ(first[1].text, "think about it?");
    auto second = written.take({script("fine", 4), LiveFinal{}}, {0.25, WrittenWords::endOfAudio});
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].text, "Fine.");
    EXPECT_EQ(second[1].text, "");
    EXPECT_TRUE(second[1].words.empty());
    EXPECT_TRUE(written.take({}, {}).empty());
}

}  // namespace
}  // namespace lumra
