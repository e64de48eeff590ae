// Time of one acceptance test and one sentence grouping on a long take.
#include <chrono>
#include <cstdio>
#include <string>

#include "app/shaping/Shape.h"
#include "app/shaping/ShapeChunks.h"

int main() {
    using namespace lumra;
    std::string input, output;
    for (int i = 0; i < 40; ++i) {
        input += "so um we should send the quarterly report to anna before friday and then check the numbers ";
        output += "We should send the quarterly report to Anna before Friday, then check the numbers. ";
    }
    std::vector<std::string> dictionary;
    for (int i = 0; i < 200; ++i) dictionary.push_back("Word" + std::to_string(i));
    dictionary.push_back("Anna");
    auto time = [](const char* what, int n, auto&& body) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) body();
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / n;
        std::printf("%-40s %8.2f ms\n", what, ms);
    };
    std::printf("input: %d words, dictionary: %zu entries\n", Shape::wordCount(input), dictionary.size());
    time("Shape::accept", 20, [&] { (void)Shape::accept(input, output, dictionary); });
    time("Shape::accept (10 words, other language)", 200, [&] {
        (void)Shape::accept("please send the quarterly report to the whole team today",
                            "Envoyez le rapport trimestriel à toute l'équipe aujourd'hui.", {});
    });
    time("Shape::language (680 words)", 20, [&] { (void)Shape::language(output); });
    time("Shape::names", 20, [&] { (void)Shape::names(input, dictionary); });
    time("ShapeChunks::ready", 20, [&] { (void)ShapeChunks::ready(output, false); });
    time("Shape::wordCount", 50, [&] { (void)Shape::wordCount(input); });
}
