// What Lumra writes (log lines, texts on screen) names this desktop, never
// another platform: no string in the program's sources says "Mac" or "macOS".

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;

TEST(ForeignPlatformText, NoStringInTheProgramNamesAnotherPlatform) {
    const std::regex literal(R"__("(?:[^"\\]|\\.)*")__");
    const std::regex foreign(R"(\b(Mac|macOS|OS X)\b)");
    std::vector<std::string> found;
    std::size_t scanned = 0;
    for (const char* room : {"app", "platform", "shape-helper"}) {
        for (auto& e : fs::recursive_directory_iterator(sourceDir() / room)) {
            const auto path = e.path();
            const auto name = path.filename().string();
            if (!e.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h")) continue;
            if (name.find("Test.cpp") != std::string::npos || name.find("Bench.cpp") != std::string::npos) continue;
            ++scanned;
            std::ifstream in(path);
            std::string line;
            for (int n = 1; std::getline(in, line); ++n) {
                if (line.find('"') == std::string::npos) continue;
                for (std::sregex_iterator it(line.begin(), line.end(), literal), end; it != end; ++it)
                    if (std::regex_search(it->str(), foreign))
                        found.push_back(fs::relative(path, sourceDir()).string() + ":" + std::to_string(n) + ": " +
                                        it->str());
            }
        }
    }
    EXPECT_GT(scanned, 100u) << "the sources were not found under " << sourceDir();
    for (auto& f : found) ADD_FAILURE() << f;
}

}  // namespace
}  // namespace lumra::testing
