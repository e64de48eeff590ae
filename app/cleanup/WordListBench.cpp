// Reading the dictionary at every take: a list just under the 16 MiB cap is
// decoded once, and each later take only reads and compares its bytes. Prints
// the first read, the mean of the later ones and the resident memory after.
#include <cstdio>
#include <string>

#include "app/cleanup/WordList.h"
#include "app/startup/InternetDate.h"
#include "platform/store/Json.h"
#include "tests/support/BenchMeasure.h"
#include "tests/support/TempDir.h"

using namespace lumra;

int main() {
    testing::TempDir dir;
    WordList::setFile(dir / "dictionary.json");
    const std::string added = InternetDate::format(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
    std::string json = "{\"version\":1,\"words\":[";
    int count = 0;
    while (json.size() < Json::maxFileBytes - 200) {
        if (count) json += ",";
        json += "{\"added\":\"" + added + "\",\"id\":\"ID-" + std::to_string(count) + "\",\"word\":\"word" +
                std::to_string(count) + "\"}";
        ++count;
    }
    json += "]}";
    testing::writeFile(WordList::file(), json);

    const long before = bench::residentKiB();
    auto start = bench::Clock::now();
    auto words = WordList::load();
    const double first = bench::ms(start);
    const long afterFirst = bench::residentKiB();
    constexpr int takes = 20;
    start = bench::Clock::now();
    for (int i = 0; i < takes; ++i) words = WordList::load();
    const double later = bench::ms(start) / takes;
    std::printf("dictionary of %zu words (%.1f MiB): first read %.0f ms, later reads %.1f ms each, %d parses; "
                "resident +%ld MiB after the first read, +%ld MiB over the %d later ones\n",
                words.size(), double(json.size()) / (1 << 20), first, later, WordList::parseCount(),
                (afterFirst - before) / 1024, (bench::residentKiB() - afterFirst) / 1024, takes);
    return 0;
}
