#include "app/startup/RecordingPackage.h"

#include <sys/stat.h>
#include <time.h>

#include <clocale>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using lumra::RecordingPackage;
using lumra::testing::TempDir;
using lumra::testing::writeFile;

namespace {

RecordingPackage::Date local(int y, int mo, int d, int h, int mi, int s) {
    tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(mktime(&t));
}

}  // namespace

TEST(RecordingPackage, FolderNamesUseLocalTimeLatinDigitsAnd24Hours) {
    // A region with another clock style must not change the name.
    std::setlocale(LC_ALL, "");
    EXPECT_EQ(RecordingPackage::folderName(local(2026, 3, 7, 9, 5, 3)), "2026-03-07_090503.lumra");
    EXPECT_EQ(RecordingPackage::folderName(local(2026, 3, 7, 21, 5, 3)), "2026-03-07_210503.lumra");
    // Fractions of a second never round up into the next name.
    EXPECT_EQ(RecordingPackage::folderName(local(2026, 3, 7, 21, 5, 3) + std::chrono::milliseconds(999)),
              "2026-03-07_210503.lumra");
    std::setlocale(LC_ALL, "C");
}

TEST(RecordingPackage, DatesReadBackFromEveryNameForm) {
    auto when = local(2026, 3, 7, 14, 5, 9);
    struct Case {
        std::string name;
        bool dated;
    } cases[] = {
        {"2026-03-07_140509.lumra", true},
        {"2026-03-07_140509", true},
        {"2026-03-07 14.05.09", true},
        {"2026-03-07_140509-1.lumra", false},
        {"2026-03-07_140509.LUMRA", false},
        {"2026-03-07 14.05.09.lumra", false},
        {"2026-03-07_140509.lumra.lumra", false},
        {"", false},
        {"2026-02-30_140509.lumra", false},
        {"2026-13-07_140509.lumra", false},
        {"2026-03-07_240509.lumra", false},
        {"2026-03-07_14050x.lumra", false},
        {"+026-03-07_140509.lumra", false},
    };
    for (auto& c : cases) {
        auto got = RecordingPackage::date(c.name);
        EXPECT_EQ(got.has_value(), c.dated) << c.name;
        if (c.dated && got) {
            EXPECT_EQ(*got, when) << c.name;
        }
    }
    EXPECT_TRUE(RecordingPackage::date("2024-02-29_000000.lumra"));  // leap day
    // Round trip.
    EXPECT_EQ(RecordingPackage::date(RecordingPackage::folderName(when)), when);
}

TEST(RecordingPackage, ExtensionTestIsExactAndCaseSensitive) {
    struct Case {
        fs::path url;
        bool expected;
    } cases[] = {
        {"/lib/2026-03-07_140509.lumra", true},
        {"/lib/anything at all.lumra", true},
        {"/lib/2026-03-07_140509.lumra/", true},
        {"/lib/2026-03-07_140509.Lumra", false},
        {"/lib/x.lumra.bak", false},
        {"/lib/lumra", false},
    };
    for (auto& c : cases) EXPECT_EQ(RecordingPackage::hasExtension(c.url), c.expected) << c.url;
    RecordingPackage::mark("/no/such/folder.lumra");  // does nothing, reports nothing
}

TEST(RecordingPackage, CreateTakesTheFirstFreeNameExclusivelyAndPrivately) {
    TempDir dir;
    ::umask(0);
    auto when = local(2026, 3, 7, 14, 5, 9);
    fs::path library = dir / "Documents" / "Lumra";
    std::error_code ec;
    auto first = RecordingPackage::create(library, when, ec);
    ASSERT_TRUE(first) << ec.message();
    EXPECT_EQ(*first, library / "2026-03-07_140509.lumra");
    struct stat st {};
    ASSERT_EQ(::stat(library.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(first->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // An existing folder (even an empty one someone made meanwhile) is never reused.
    writeFile(library / "2026-03-07_140509-1.lumra" / "meta.json", "{\"kind\":\"other\"}");
    auto next = RecordingPackage::create(library, when, ec);
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, library / "2026-03-07_140509-2.lumra");

    auto none = RecordingPackage::create(library, when, ec, 3);
    EXPECT_FALSE(none);
    EXPECT_EQ(ec.value(), EEXIST);

    writeFile(dir / "file", "x");
    EXPECT_FALSE(RecordingPackage::create(dir / "file" / "lib", when, ec));
    ::umask(022);
}
