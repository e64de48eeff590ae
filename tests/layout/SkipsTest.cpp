// A test skips only through tests/support/TestData.h, which says what the
// missing thing is: a build product (fails), something ./dev installs (fails
// under CI) or what no install provides (skips). A bare skip would let a run
// pass that never checked anything.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;

// Spelled in two halves so this file does not find itself.
const std::string kBareSkips[] = {std::string("GTEST_") + "SKIP", std::string("QSK") + "IP("};

std::vector<std::string> bareSkips(const fs::path& root) {
    std::vector<std::string> found;
    for (const char* top : {"app", "platform", "shape-helper", "tests", "tools"}) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root / top, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            auto ext = it->path().extension().string();
            if (!it->is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
            auto relative = fs::relative(it->path(), root).generic_string();
            if (relative == "tests/support/TestData.h") continue;
            std::ifstream in(it->path());
            std::string line;
            for (int n = 1; std::getline(in, line); ++n)
                for (const auto& skip : kBareSkips)
                    if (line.find(skip) != std::string::npos)
                        found.push_back(relative + ":" + std::to_string(n) + ": " + line);
        }
    }
    return found;
}

TEST(Skips, EverySkipSaysWhetherItMayPassUnderCI) {
    auto root = sourceDir();
    ASSERT_TRUE(fs::exists(root / "tests" / "support" / "TestData.h")) << root;
    // The walk sees a bare skip where there is one.
    TempDir planted;
    fs::create_directories(planted.path() / "app" / "x");
    std::ofstream(planted.path() / "app" / "x" / "XTest.cpp") << "TEST(X, Y) { " << kBareSkips[0] << "() << \"no\"; }\n";
    ASSERT_EQ(bareSkips(planted.path()).size(), 1u);

    auto found = bareSkips(root);
    std::string all;
    for (auto& f : found) all += f + "\n";
    EXPECT_TRUE(found.empty()) << "skip through LUMRA_NEED_BUILT, LUMRA_NEED_DATA, LUMRA_NEED_DESKTOP or LUMRA_SKIP_HERE "
                                  "(tests/support/TestData.h):\n"
                               << all;
}

}  // namespace
}  // namespace lumra::testing
