#include "app/startup/ui/Icons.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/startup/Log.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

class IconsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(folder / "wide.svg")
            << R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20" viewBox="0 0 40 20">)"
            << R"(<rect x="0" y="0" width="40" height="20" fill="#000"/></svg>)";
        Icons::setFolderForTesting(folder.path().string());
    }
    void TearDown() override { Icons::setFolderForTesting({}); }
    std::string log() {
        Log::flush();
        std::ifstream in(home.path() / ".local" / "state" / "Lumra" / "Lumra.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    testing::ScopedHome home;
    testing::TempDir folder;
};

TEST_F(IconsTest, eachNameAndSizeIsDrawnOnce) {
    auto& a = Icons::image("wide", 18);
    EXPECT_EQ(&a, &Icons::image("wide", 18));
    auto& b = Icons::image("wide", 12);
    EXPECT_NE(&a, &b);
    EXPECT_EQ(a.width(), 36);
    EXPECT_EQ(a.devicePixelRatio(), 2);
    EXPECT_EQ(Icons::key("Lumra", 18), "Lumra-18.0");
    EXPECT_EQ(Icons::key("Lumra", 12.5), "Lumra-12.5");
}

TEST_F(IconsTest, aWidePictureFillsTheWidthCentredVertically) {
    auto& img = Icons::image("wide", 20);  // 40 x 40 pixels
    ASSERT_EQ(img.height(), 40);
    EXPECT_EQ(qAlpha(img.pixel(20, 5)), 0);     // above the picture
    EXPECT_EQ(qAlpha(img.pixel(20, 20)), 255);  // its middle
    EXPECT_EQ(qAlpha(img.pixel(1, 15)), 255);   // full width
    EXPECT_EQ(qAlpha(img.pixel(20, 34)), 0);    // below
}

TEST_F(IconsTest, aMissingIconIsTransparentAndReportedOnce) {
    auto& img = Icons::image("nothing-here", 16);
    EXPECT_EQ(img.width(), 32);
    bool clear = true;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) clear = clear && qAlpha(img.pixel(x, y)) == 0;
    EXPECT_TRUE(clear);
    Icons::image("nothing-here", 16);
    auto text = log();
    auto first = text.find("missing icon nothing-here");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("missing icon nothing-here", first + 1), std::string::npos);
    // A size no bitmap can have does not end the process.
    EXPECT_EQ(Icons::image("wide", std::nan("")).width(), 1);
}

}  // namespace
}  // namespace lumra
