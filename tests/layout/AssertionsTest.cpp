// Every test source is compiled with its assert()s alive: a release build's
// -DNDEBUG would turn a fixture's checks into nothing. The compile commands
// the build wrote say, per source, which definition came last.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;

// Whether the last of -DNDEBUG / -UNDEBUG in a compile command leaves NDEBUG set.
bool ndebug(const std::string& command) {
    auto on = command.rfind("-DNDEBUG");
    auto off = command.rfind("-UNDEBUG");
    return on != std::string::npos && (off == std::string::npos || off < on);
}

TEST(Assertions, TheLastDefinitionDecides) {
    struct Case {
        const char* command;
        bool ndebug;
    };
    for (auto c : std::vector<Case>{{"c++ -O2 -DNDEBUG -c a.cpp", true},
                                    {"c++ -O2 -DNDEBUG -UNDEBUG -c a.cpp", false},
                                    {"c++ -UNDEBUG -DNDEBUG -c a.cpp", true},
                                    {"c++ -O0 -c a.cpp", false}})
        EXPECT_EQ(ndebug(c.command), c.ndebug) << c.command;
}

TEST(Assertions, EveryTestSourceKeepsThem) {
    std::ifstream in(buildDir() / "compile_commands.json");
    ASSERT_TRUE(in) << "no compile_commands.json in " << buildDir();
    // One "command" line, then its "file" line, per entry.
    std::string line, command, off;
    int tests = 0;
    while (std::getline(in, line)) {
        auto at = line.find("\"command\":");
        if (at != std::string::npos) command = line.substr(at);
        at = line.find("\"file\":");
        if (at == std::string::npos) continue;
        std::string file = line.substr(at);
        if (file.find("Test.cpp\"") == std::string::npos) continue;
        ++tests;
        if (ndebug(command)) off += file + "\n";
    }
    EXPECT_GT(tests, 100);
    EXPECT_TRUE(off.empty()) << "compiled with NDEBUG (register the tests with lumra_discover_tests):\n" << off;
}

}  // namespace
}  // namespace lumra::testing
