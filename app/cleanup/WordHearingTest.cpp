#include "app/cleanup/WordHearing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <mutex>
#include <set>

#include "app/startup/InternetDate.h"
#include "platform/dispatch/TestLoop.h"
#include "platform/media/SpeechSynthesizer.h"
#include "platform/text/WordLists.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

namespace lumra::WordHearing {
namespace {

namespace fs = std::filesystem;

Lexicon fakeLexicon() {
    Lexicon::Sources s;
    s.words = {"lumber", "loom", "run", "notes", "note", "Paris", "open", "Turing", "ruby", "wellington", "Robin",
               "robin", "jazz", "cab"};
    s.names = {"Anna", "Maria", "Robin"};
    // Everyday speech knows lumber; wellington is a rare word of the list.
    s.embedding = Lexicon::Set{"lumber", "loom", "run", "notes", "note", "open", "jazz"};
    // The spell checker accepts these as written.
    s.spell = [](std::string_view t) {
        static const std::set<std::string> ok = {"Zed", "okay", "Kyoto"};
        return ok.count(std::string(t)) != 0;
    };
    return Lexicon(std::move(s));
}

TEST(WordHearingClips, TableAndCommandLine) {
    auto table = clips();
    ASSERT_EQ(table.size(), 16u);
    EXPECT_EQ(table[9], (Clip{"X", "Karen", std::nullopt}));
    EXPECT_EQ(table[15], (Clip{"It works with X and nothing else.", "Reed (English (US))", std::nullopt}));
    EXPECT_EQ(table[1].text("Lumra"), "I opened Lumra this morning.");
    EXPECT_EQ(table[8].text("-w /tmp/x"), "-w /tmp/x");

    media::SpeechSynthesizer::Options o;
    auto argv = media::SpeechSynthesizer::arguments("-w /etc/passwd", "Karen", std::nullopt, "/p/1.wav", o);
    // The sentence comes last, after "--", so it is never an option.
    ASSERT_GE(argv.size(), 2u);
    EXPECT_EQ(argv[argv.size() - 2], "--");
    EXPECT_EQ(argv.back(), "-w /etc/passwd");
    EXPECT_EQ(std::count(argv.begin(), argv.end(), "-w"), 1);
    EXPECT_EQ(std::find(argv.begin(), argv.end(), "-s"), argv.end());
    auto rated = media::SpeechSynthesizer::arguments("hi", "Karen", 180, "/p/1.wav", o);
    EXPECT_EQ(rated[3], "-s");
    EXPECT_EQ(rated[4], "180");
    std::set<std::string> distinct;
    for (const auto& v : voices()) distinct.insert(media::SpeechSynthesizer::voice(v));
    EXPECT_EQ(distinct.size(), 4u);
}

TEST(WordHearingReading, KeysAndSurfaces) {
    const std::pair<const char*, const char*> keys[] = {
        {"Lumra’s", "lumras"}, {"Lumra's", "lumras"}, {"loom-ra, notes.", "loom ra notes"},
        {"CAFÉ Ørsted", "cafe orsted"}, {"  ", ""}, {"...", ""},
    };
    for (const auto& [in, out] : keys) EXPECT_EQ(key(in), out) << in;
    const std::pair<const char*, const char*> surfaces[] = {
        {"Hello, e.g. World!", "hello e.g world"}, {"'quoted’ (x)", "'quoted’ x"}, {"R2-D2.", "r2-d2"},
    };
    for (const auto& [in, out] : surfaces) EXPECT_EQ(surface(in), out) << in;
}

TEST(WordHearingReading, WordsInTheSlot) {
    struct Case {
        const char* transcript;
        const char* carrier;
        const char* slot;
    };
    const Case cases[] = {
        {"Send it to Lou Mora.", "Send it to X.", "Lou Mora."},
        {"Send it to send it to Lou Mora.", "Send it to X.", "send it to Lou Mora."},
        {"Lumber all", "X", "Lumber all"},
        {"Send to loom ra.", "Send it to X.", "loom ra."},
        {"Send it to.", "Send it to X.", ""},
        {"I opened loom ra this morning.", "I opened X this morning.", "loom ra"},
        {"I opened - loom , ra this morning", "I opened X this morning.", "loom ra"},
        {"It works with Lumra and nothing else.", "It works with X and nothing else.", "Lumra"},
        {"", "X", ""},
        // An extra word beside the slot goes into it rather than being called extra.
        {"Send it to to Lumra.", "Send it to X.", "to Lumra."},
        // A mishearing of a carrier word costs less than leaving it unheard and filling the slot.
        {"Send it two.", "Send it to X.", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(variant(c.transcript, c.carrier), c.slot) << c.transcript;
}

TEST(WordHearingReading, TrimmingGrammarWords) {
    const std::tuple<const char*, const char*, Trimmed> cases[] = {
        {"the loom ra", "Lumra", {"loom ra", "loom ra"}},
        {"loom ra and", "Lumra", {"loom ra", "loom ra"}},
        {"a loom", "Aloom", {"a loom", "a loom"}},
        {"in doors", "indoors", {"in doors", "in doors"}},
        {"the lumber it", "Lumberit", {"lumber it", "lumber it"}},
        {"- loom -", "Lumra", {"loom", "loom"}},
    };
    for (const auto& [heard, spelling, out] : cases) EXPECT_EQ(trimmed(heard, spelling), out) << heard;
}

TEST(WordHearingReading, SummaryAndEntry) {
    auto lexicon = fakeLexicon();
    std::vector<std::string> heard = {"Lumra", "lumra.", "loom ra", "the loom ra", "zorp", "zorp", "zorp",
                                      "lumber", "lumber", "lumber", "", "okay"};
    auto s = summarise("Lumra", heard, lexicon);
    EXPECT_EQ(s.right, 2);
    ASSERT_EQ(s.variants.size(), 3u);
    // Sorted by count, ties in order of first appearance.
    EXPECT_EQ(s.variants[0].heard, "zorp");
    EXPECT_EQ(s.variants[0].kind, "safe");
    EXPECT_EQ(s.variants[0].why, "not a word: zorp");
    EXPECT_EQ(s.variants[1].heard, "lumber");
    // An everyday word is never promoted, however often it was heard: the rule
    // would rewrite it in every later take.
    EXPECT_EQ(s.variants[1].kind, "ambiguous");
    EXPECT_EQ(s.variants[1].why, "a real word or name");
    EXPECT_EQ(s.variants[2].heard, "loom ra");
    EXPECT_EQ(s.variants[2].count, 2);
    EXPECT_EQ(s.variants[2].forms, (std::vector<std::string>{"loom ra"}));
    EXPECT_EQ(s.variants[2].why, "made of real words");

    auto at = *InternetDate::read("2026-03-14T09:26:53Z");
    auto e = entry("Lumra", heard, "engine", "en_US", lexicon, at);
    EXPECT_EQ(e.clips, 12);
    EXPECT_EQ(e.heardRight, 2);
    EXPECT_EQ(e.built, "2026-03-14T09:26:53Z");
    EXPECT_TRUE(e.recase);
    ASSERT_TRUE(e.learned);
    EXPECT_TRUE(e.learned->empty());
    EXPECT_TRUE(entry("lumber notes", {}, "e", "l", lexicon, at).recase);
    EXPECT_FALSE(entry("lumber", {}, "e", "l", lexicon, at).recase);
}

TEST(WordHearingLexicon, Verdicts) {
    auto lx = fakeLexicon();
    EXPECT_TRUE(lx.known("qx"));           // under three characters
    EXPECT_TRUE(lx.known("opening"));      // open + ing
    EXPECT_TRUE(lx.known("noted"));        // note + d
    EXPECT_FALSE(lx.known("ings"));        // the stem would be too short
    EXPECT_FALSE(lx.known("Lumber"));      // not lower-cased
    EXPECT_TRUE(lx.known("Zed"));          // the spell checker
    EXPECT_TRUE(lx.name("anna"));
    EXPECT_TRUE(lx.name("paris"));         // only capitalised in the word list
    EXPECT_TRUE(lx.name("Robin"));         // a first name, though also lower case
    EXPECT_FALSE(lx.name("jazz"));
    EXPECT_TRUE(lx.name("kyoto"));         // the spell checker takes it capitalised only
    EXPECT_TRUE(lx.everyday("Lumber"));
    EXPECT_FALSE(lx.everyday("paris"));

    using V = std::pair<std::string, std::string>;
    EXPECT_EQ(lx.classify("", 9, "Lumra"), (V{"dropped", "nothing heard"}));
    EXPECT_EQ(lx.classify("lum ra", 1, "Lumra"), (V{"safe", "the spelling, split or joined"}));
    EXPECT_EQ(lx.classify("zorp", 1, "Lumra"), (V{"dropped", "heard once"}));
    EXPECT_EQ(lx.classify("the", 2, "Lumra"), (V{"dropped", "a grammar word or a sound"}));
    EXPECT_EQ(lx.classify("zorp loom blag", 2, "Lumra"), (V{"safe", "not a word: zorp, blag"}));
    EXPECT_EQ(lx.classify("loom and", 2, "Lumra"), (V{"dropped", "an everyday phrase"}));
    EXPECT_EQ(lx.classify("lumber", 2, "Lumra"), (V{"ambiguous", "a real word or name"}));
    EXPECT_EQ(lx.classify("loom run", 2, "Lumra"), (V{"ambiguous", "made of real words"}));

    EXPECT_FALSE(lx.promotion("wellington", 7, 7));
    EXPECT_EQ(lx.promotion("wellington", 2, 8), "promoted: a rare word heard in 2 of 8 clips");
    EXPECT_FALSE(lx.promotion("wellington", 1, 8));
    EXPECT_FALSE(lx.promotion("paris", 8, 16));
    EXPECT_EQ(lx.promotion("loom run", 5, 16), "promoted: a phrase heard in 5 of 16 clips");
    EXPECT_FALSE(lx.promotion("loom run", 4, 16));
    for (const char* phrase : {"loom 2", "loom two", "loom anna"}) EXPECT_FALSE(lx.promotion(phrase, 16, 16)) << phrase;
    EXPECT_FALSE(lx.promotion("lumber", 8, 8));
    EXPECT_FALSE(lx.promotion("notes", 8, 8));  // everyday through its stem
}

// The lexicon as shipped: the system lists and the everyday vocabulary.
TEST(WordHearingLexicon, SystemVocabularyTellsEverydayFromRare) {
    LUMRA_NEED_DATA(fs::exists(text::WordLists::everydayFile) && fs::exists(text::WordLists::wordsFile),
                    "no word lists (wamerican, wamerican-small)");
    Lexicon lx;
    for (const char* w : {"lumber", "meeting", "garden", "meetings", "gardening", "email"}) {
        EXPECT_TRUE(lx.everyday(w)) << w;
        EXPECT_FALSE(lx.rare(w)) << w;
        EXPECT_FALSE(lx.promotion(w, 16, 16)) << w;
    }
    for (const char* w : {"sedulous", "hydrometer", "mettlesome"}) {
        EXPECT_TRUE(lx.rare(w)) << w;
        EXPECT_TRUE(lx.promotion(w, 4, 16)) << w;
    }
    EXPECT_FALSE(lx.rare("lumra"));  // not in the word list at all
}

TEST(WordHearingLexicon, BuildsWithoutNames) {
    Lexicon::Sources s;
    s.words = {"word"};
    Lexicon lx(std::move(s));
    EXPECT_TRUE(lx.firstNames().empty());
    EXPECT_FALSE(lx.known("zzzz"));
}

TEST(WordHearingProbe, TakeInFlight) {
    testing::TempDir library;
    auto now = std::chrono::system_clock::now();
    EXPECT_FALSE(takeInFlight(library / "missing", now));
    EXPECT_FALSE(takeInFlight(library.path(), now));
    auto capture = [&](const std::string& name, const char* meta, double ageSeconds) {
        fs::path p = library / name;
        fs::create_directories(p);
        if (meta) testing::writeFile(p / "meta.json", meta);
        auto t = std::chrono::system_clock::to_time_t(now) - static_cast<time_t>(ageSeconds);
        struct utimbuf times {t, t};
        ::utime(p.c_str(), &times);
    };
    capture("a.lumra", R"({"transcript" : "pending"})", 599);
    EXPECT_TRUE(takeInFlight(library.path(), now));
    capture("a.lumra", R"({"transcript" : "pending"})", 600);
    EXPECT_FALSE(takeInFlight(library.path(), now));
    capture("b.lumra", nullptr, 30);
    EXPECT_TRUE(takeInFlight(library.path(), now));
    capture("c.lumra", R"({"transcript": "done"})", 10);
    EXPECT_FALSE(takeInFlight(library.path(), now));
    capture("d.lumra", "{\"transcript\":\"pending\", \"x\": \"\xff\"}", -300);
    EXPECT_TRUE(takeInFlight(library.path(), now));
    // Dated far in the future: not held back for ever.
    capture("d.lumra", R"({"transcript":"pending"})", -601);
    EXPECT_FALSE(takeInFlight(library.path(), now));
    capture(".hidden.lumra", R"({"transcript":"pending"})", -10);
    capture("e.txt", R"({"transcript":"pending"})", -5);
    EXPECT_FALSE(takeInFlight(library.path(), now));
}

// A transcriber that hears each clip by its file name.
struct FakeEars {
    std::mutex mutex;
    std::vector<std::string> rendered;
    std::set<std::size_t> failRender;
    std::set<std::size_t> failTranscribe;

    Options options(const fs::path& root) {
        Options o;
        o.temporaryRoot = root;
        o.render = [this](const Clip&, const std::string& sentence, const fs::path& out) {
            std::lock_guard lock(mutex);
            rendered.push_back(sentence);
            std::size_t n = std::stoul(out.stem().string());
            if (failRender.count(n)) return false;
            testing::writeFile(out, sentence);
            return true;
        };
        return o;
    }
    Transcribe transcribe() {
        return [this](const fs::path& clip, const std::string&) -> std::optional<std::string> {
            std::size_t n = std::stoul(clip.stem().string());
            if (failTranscribe.count(n)) return std::nullopt;
            std::string s = testing::readFile(clip);
            return text::replaceAll(s, "Lumra", n % 2 ? "loom ra" : "Lumra");
        };
    }
};

TEST(WordHearingHear, HearsSixteenClipsAndCleansUp) {
    TestLoop loop;
    testing::TempDir root;
    FakeEars ears;
    ears.failRender = {3};
    ears.failTranscribe = {5};
    int gates = 0;
    std::optional<std::optional<std::vector<std::string>>> result;
    hear("Lumra", ears.transcribe(), "en_US", [&](std::function<void(bool)> answer) { ++gates, answer(true); },
         [&](std::optional<std::vector<std::string>> heard) { result = std::move(heard); }, Queue("hear-test"),
         ears.options(root.path()));
    loop.runAll();
    ASSERT_TRUE(result);
    ASSERT_TRUE(*result);
    EXPECT_EQ((*result)->size(), 14u);
    EXPECT_EQ((**result)[0], "Lumra");
    EXPECT_EQ((**result)[1], "loom ra");
    EXPECT_EQ(gates, 4 + 15);
    EXPECT_EQ(ears.rendered.size(), 16u);
    EXPECT_TRUE(fs::is_empty(root.path()));
}

TEST(WordHearingHear, AGateThatSaysStopDiscardsEverything) {
    for (int stopAt : {1, 2, 6}) {
        TestLoop loop;
        testing::TempDir root;
        FakeEars ears;
        int gates = 0;
        std::optional<std::optional<std::vector<std::string>>> result;
        hear("Lumra", ears.transcribe(), "en_US",
             [&](std::function<void(bool)> answer) { answer(++gates < stopAt); },
             [&](std::optional<std::vector<std::string>> heard) { result = std::move(heard); }, Queue("hear-test"),
             ears.options(root.path()));
        loop.runAll();
        ASSERT_TRUE(result) << stopAt;
        EXPECT_FALSE(*result) << stopAt;
        if (stopAt == 1) { EXPECT_TRUE(ears.rendered.empty()); }
        EXPECT_TRUE(fs::is_empty(root.path())) << stopAt;
    }
}

TEST(WordHearingHear, RealClipsFromTheSynthesizer) {
    LUMRA_NEED_DATA(fs::exists("/usr/bin/espeak-ng"), "espeak-ng is not installed");
    TestLoop loop;
    testing::TempDir root;
    std::mutex mutex;
    std::set<fs::path> folders;
    Transcribe transcribe = [&](const fs::path& clip, const std::string&) -> std::optional<std::string> {
        std::lock_guard lock(mutex);
        folders.insert(clip.parent_path());
        struct stat st {};
        if (::stat(clip.parent_path().c_str(), &st) != 0 || (st.st_mode & 0777) != 0700) return std::nullopt;
        if (testing::readFile(clip).substr(0, 4) != "RIFF") return std::nullopt;
        return std::string("Lumra");
    };
    Options o;
    o.temporaryRoot = root.path();
    std::optional<std::optional<std::vector<std::string>>> result;
    hear("Lumra", transcribe, "en_US", {}, [&](auto heard) { result = std::move(heard); }, Queue("hear-test"), o);
    loop.runAll();
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->size(), 16u);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders.begin()->filename().string().rfind("lumra-dictionary-", 0), 0u);
    EXPECT_FALSE(fs::exists(*folders.begin()));
}

TEST(WordHearingHear, ThePrivateFolderIsMadeExclusively) {
    TestLoop loop;
    testing::TempDir root;
    FakeEars ears;
    std::optional<std::optional<std::vector<std::string>>> result;
    hear("Lumra", ears.transcribe(), "en_US", {}, [&](auto heard) { result = std::move(heard); }, Queue("hear-test"),
         ears.options(root / "no-such-folder"));
    loop.runAll();
    ASSERT_TRUE(result && *result);
    EXPECT_TRUE((*result)->empty());
    EXPECT_TRUE(ears.rendered.empty());
}

}  // namespace
}  // namespace lumra::WordHearing
