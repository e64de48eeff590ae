#include "app/startup/Beta.h"

#include <gtest/gtest.h>

namespace lumra {
namespace {

TEST(Beta, recordingBandsAndFeedParameters) {
    const std::pair<long long, const char*> bands[] = {{-3, "0"}, {0, "0"},     {1, "1-5"},  {5, "1-5"},
                                                       {6, "6-20"}, {20, "6-20"}, {21, "21+"}, {9000, "21+"}};
    for (auto& [n, band] : bands) EXPECT_EQ(UpdaterDelegate::recordingsBand(n), band) << n;
    EXPECT_TRUE(UpdaterDelegate::feedParameters(false, "6.1", 3).empty());
    auto on = UpdaterDelegate::feedParameters(true, "6.1", 3);
    ASSERT_EQ(on.size(), 2u);
    EXPECT_EQ(on[0].at("key"), "os");
    EXPECT_EQ(on[0].at("value"), "6.1");
    EXPECT_EQ(on[1].at("key"), "recs");
    EXPECT_EQ(on[1].at("value"), "1-5");
}

TEST(Beta, versionLineDropsAZeroPatch) {
    EXPECT_EQ(Beta::versionLine("0.1.0", "7", 6, 1, 0), "0.1.0 (7) · Linux 6.1");
    EXPECT_EQ(Beta::versionLine("0.1.0", "7", 6, 1, 42), "0.1.0 (7) · Linux 6.1.42");
    EXPECT_EQ(Beta::versionLine("", "", 6, 1, 0), "? (?) · Linux 6.1");
    EXPECT_FALSE(Beta::isRelease());  // a development build
    EXPECT_EQ(queryEncoded("0.1 (1) · x&y"), "0.1%20%281%29%20%C2%B7%20x%26y");
    EXPECT_EQ(Beta::feedbackURL().rfind(std::string(Beta::site) + "/feedback?kind=bug&version=", 0), 0u);
}

}  // namespace
}  // namespace lumra
