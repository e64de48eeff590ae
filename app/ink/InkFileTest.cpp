#include "app/ink/InkFile.h"

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace lumra {
namespace {

using testing::TempDir;
using testing::writeFile;

const char* twoStrokes =
    R"({"display":[0.0,0.0,1440.0,900.0],"pixels":[2880,1800],"strokes":[)"
    R"({"points":[[10.5,20.25],[11.0,22.0]],"width":6.0,"color":"#0A84FF","start":100.125,"end":101.5,)"
    R"("app":"Editor","window":"notes \"draft\".txt","still":"frames/s001.jpg","clean":"frames/s001-clean.jpg",)"
    R"("display":[0.0,0.0,1440.0,900.0],"pixels":[2880,1800],"windowRect":[0,0,1200,800]},)"
    R"({"points":[[1.0,2.0]],"width":3.0,"color":"#FF453A","start":102.0,"end":102.0,"app":"","window":"",)"
    R"("still":"frames/s003.jpg","clean":"frames/s003-clean.jpg"}]})";

TEST(InkFile, RoundTripsByteForByte) {
    auto file = InkFile::decode(twoStrokes);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->strokes.size(), 2u);
    EXPECT_EQ(file->strokes[0].window, "notes \"draft\".txt");
    EXPECT_FALSE(file->strokes[1].windowRect);
    EXPECT_EQ(file->encode(), twoStrokes);
    EXPECT_EQ(InkFile::decode(file->encode()), file);
}

TEST(InkFile, RequiredKeysAndTypesDecideTheWholeDocument) {
    struct Case {
        const char* name;
        std::string text;
        bool reads;
    } cases[] = {
        {"optional stroke keys missing",
         R"({"display":[],"pixels":[],"strokes":[{"points":[[1,2,3]],"width":1,"color":"","start":0,"end":0,"app":"","window":"","still":"frames/s001.jpg","clean":"frames/s001-clean.jpg"}]})",
         true},
        {"a stroke without clean",
         R"({"display":[],"pixels":[],"strokes":[{"points":[],"width":1,"color":"","start":0,"end":0,"app":"","window":"","still":"frames/s001.jpg"}]})",
         false},
        {"no strokes key", R"({"display":[],"pixels":[]})", false},
        {"pixels with a fraction", R"({"display":[],"pixels":[1.5],"strokes":[]})", false},
        {"width as text",
         R"({"display":[],"pixels":[],"strokes":[{"points":[],"width":"1","color":"","start":0,"end":0,"app":"","window":"","still":"","clean":""}]})",
         false},
        {"unknown keys ignored", R"({"display":[],"pixels":[],"strokes":[],"extra":{"x":1}})", true},
        {"not JSON", "{\"display\":", false},
    };
    for (auto& c : cases) EXPECT_EQ(InkFile::decode(c.text).has_value(), c.reads) << c.name;
}

TEST(InkFile, SerialsComeFromTheStillNames) {
    auto doc = [](std::vector<std::string> stills) {
        InkFile f;
        for (auto& s : stills) {
            InkFile::Stroke st;
            st.still = s;
            f.strokes.push_back(st);
        }
        return f;
    };
    struct Case {
        std::vector<std::string> stills;
        std::uint64_t last;
    } cases[] = {
        {{"frames/s007.jpg", "frames/sabc.jpg"}, 7},
        {{"frames/007.jpg", "frames/s007.png", "frames/x.jpg"}, 0},
        {{"frames/s1000.jpg", "frames/s004.jpg"}, 1000},
        {{"frames/s99999999999999999999.jpg", "frames/s002.jpg"}, 2},  // would overflow: skipped
        {{"frames/s.jpg", "frames/s-1.jpg", "frames/s+3.jpg"}, 0},
        {{}, 0},
    };
    for (auto& c : cases) EXPECT_EQ(InkFile::lastSerial(doc(c.stills)), c.last);
    EXPECT_EQ(InkFile::stillName(1), "frames/s001.jpg");
    EXPECT_EQ(InkFile::cleanName(1000), "frames/s1000-clean.jpg");
}

TEST(InkFile, OnlyOurOwnStillNamesReachTheDisk) {
    TempDir dir;
    auto stroke = [](std::string still, std::string clean) {
        InkFile::Stroke s;
        s.still = std::move(still);
        s.clean = std::move(clean);
        return s;
    };
    struct Case {
        const char* still;
        const char* clean;
        bool ours;
    } cases[] = {
        {"frames/s001.jpg", "frames/s001-clean.jpg", true},
        {"frames/s001.jpg", "frames/s002-clean.jpg", false},
        {"../../x", "frames/s001-clean.jpg", false},
        {"frames/../meta.json", "frames/s001-clean.jpg", false},
        {"/etc/passwd", "frames/s001-clean.jpg", false},
        {"frames/s1a.jpg", "frames/s1a-clean.jpg", false},
        {"frames/s.jpg", "frames/s-clean.jpg", false},
    };
    for (auto& c : cases) EXPECT_EQ(InkFile::stills(dir.path(), stroke(c.still, c.clean)).has_value(), c.ours) << c.still;

    // A frames folder that is a link out of the capture is outside it.
    TempDir elsewhere;
    std::filesystem::create_directory_symlink(elsewhere.path(), dir / "frames");
    EXPECT_FALSE(InkFile::stills(dir.path(), stroke("frames/s001.jpg", "frames/s001-clean.jpg")));
}

TEST(InkFile, ReadsTheFolderFile) {
    TempDir dir;
    EXPECT_FALSE(InkFile::read(dir.path()));
    writeFile(dir / "ink.json", twoStrokes);
    ASSERT_TRUE(InkFile::read(dir.path()));
    EXPECT_EQ(InkFile::read(dir.path())->pixels, (std::vector<std::int64_t>{2880, 1800}));
}

}  // namespace
}  // namespace lumra
