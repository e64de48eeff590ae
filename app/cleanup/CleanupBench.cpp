// Cleanup of one 300-word take against a 1000-word dictionary, and the cost
// of building the spelling rules in force once per change of the files.
#include <chrono>
#include <cstdio>
#include <random>

#include "app/cleanup/Cleanup.h"
#include "app/cleanup/WordList.h"
#include "app/cleanup/WordRules.h"
#include "app/startup/InternetDate.h"
#include "tests/support/TempDir.h"

using namespace lumra;
using Clock = std::chrono::steady_clock;

static double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int main() {
    testing::TempDir dir;
    WordList::setFile(dir / "dictionary.json");
    std::mt19937 random(7);
    auto syllable = [&] {
        static const char* parts[] = {"lu", "mra", "ko", "ve", "tan", "dri", "sol", "pex", "qua", "zen", "bor", "nim"};
        return std::string(parts[random() % 12]);
    };

    // 1000 words, a third of them phrases; each heard in two safe ways.
    std::vector<WordList::Word> words;
    WordRules::Entries entries;
    auto added = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    for (int i = 0; i < 1000; ++i) {
        std::string w = syllable() + syllable() + std::to_string(i);
        if (i % 3 == 0) w = "Team " + w;
        WordList::Word word{"ID-" + std::to_string(i), w, added, std::nullopt};
        words.push_back(word);
        WordRules::Entry e = WordRules::unheard(w, std::vector<WordRules::Learned>{{syllable() + " " + std::to_string(i), w, "t"}});
        e.engine = "bench";
        e.variants.push_back({"heard " + std::to_string(i), {"heard " + std::to_string(i), "hurd-" + std::to_string(i)}, 5, "safe", "not a word"});
        entries[word.id] = e;
    }
    WordRules::update([&](WordRules::Entries& e) { e = entries; });
    // The list written whole, as a thousand adds would leave it.
    {
        std::string json = "{\"version\":1,\"words\":[";
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (i) json += ",";
            json += "{\"added\":\"" + InternetDate::format(words[i].added) + "\",\"id\":\"" + words[i].id +
                    "\",\"word\":\"" + words[i].word + "\"}";
        }
        json += "]}";
        testing::writeFile(WordList::file(), json);
    }

    // 300 heard words: fillers, a few dictionary hearings and a take-back or two.
    static const char* plain[] = {"we", "should", "meet", "at", "the", "office", "and", "then", "talk", "about",
                                  "plans", "for", "next", "week", "so", "that", "everyone", "knows", "um", "uh"};
    std::string take;
    for (int i = 0; i < 300; ++i) {
        if (i) take += " ";
        if (i % 50 == 10) take += "heard " + std::to_string(i * 3);
        else if (i % 70 == 20) take += "at five, sorry, six";
        else take += plain[random() % 20];
    }

    auto t0 = Clock::now();
    auto rules = WordRules::current();
    auto buildMs = ms(Clock::now() - t0);
    std::printf("rules in force: %zu rules from %zu words, built in %.1f ms\n", rules->size(), words.size(), buildMs);

    const int runs = 50;
    Cleanup::traced(take);  // warm
    auto t1 = Clock::now();
    std::size_t edits = 0;
    for (int i = 0; i < runs; ++i) edits += Cleanup::traced(take).edits.size();
    double perTake = ms(Clock::now() - t1) / runs;
    std::printf("cleanup of a 300-word take: %.2f ms per take (%zu edits), goal < 10 ms\n", perTake, edits / runs);
    auto stage = [&](const char* name, auto&& body) {
        auto t = Clock::now();
        for (int i = 0; i < runs; ++i) body();
        std::printf("  %-12s %.2f ms\n", name, ms(Clock::now() - t) / runs);
    };
    std::string noFillers = Cleanup::removeFillers(take, true);
    std::string spelled = WordRules::apply(noFillers, *rules);
    stage("fillers", [&] { Cleanup::removeFillers(take, true); });
    stage("dictionary", [&] { WordRules::replaced(noFillers, *rules); });
    stage("take-backs", [&] { Cleanup::correct(spelled); });
    std::printf("rules built %d time(s) for %d cleanups of unchanged files\n", WordRules::buildCount(), runs + 1);

    // A change of either file rebuilds once.
    WordRules::update([](WordRules::Entries&) {});
    Cleanup::traced(take);
    Cleanup::traced(take);
    std::printf("after one rewrite of the rules file: built %d time(s)\n", WordRules::buildCount());
    return 0;
}
