// The autostart entry is written where another program of the user can plant
// links: neither a link at the old fixed temp name nor one at the entry's own
// name is written through.

#include "platform/system/LoginItem.h"

#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;

TEST(LoginItem, PlantedLinksAreNeverWrittenThrough) {
    struct Case {
        const char* name;
        const char* linkName;  // a link planted here, to a file outside
    } cases[] = {
        {"a link at the fixed temp name", "lumra.desktop.tmp"},
        {"a link at the entry's name", "lumra.desktop"},
        {"a link at a dotted temp name", ".lumra.desktop.tmp"},
    };
    for (auto& c : cases) {
        testing::TempDir dir;
        auto folder = dir / "autostart";
        fs::create_directories(folder);
        auto victim = dir / "victim";
        testing::writeFile(victim, "keep");
        fs::create_symlink(victim, folder / c.linkName);
        auto file = LoginItem::file(folder);
        EXPECT_EQ(file, folder / "lumra.desktop");
        EXPECT_FALSE(LoginItem::enabled(file) && std::string(c.linkName) == "lumra.desktop") << c.name;
        std::string error;
        ASSERT_TRUE(LoginItem::enable(file, "[Desktop Entry]\n", error)) << c.name << ": " << error;
        EXPECT_EQ(testing::readFile(victim), "keep") << c.name;
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder / c.linkName)) || std::string(c.linkName) == "lumra.desktop")
            << c.name << ": a planted link elsewhere stays as it was";
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(file))) << c.name;
        EXPECT_EQ(testing::readFile(file), "[Desktop Entry]\n") << c.name;
        EXPECT_TRUE(LoginItem::enabled(file)) << c.name;
        ASSERT_TRUE(LoginItem::disable(file, error)) << c.name;
        EXPECT_FALSE(LoginItem::enabled(file)) << c.name;
        EXPECT_EQ(testing::readFile(victim), "keep") << c.name;
    }
}

TEST(LoginItem, AMissingFolderIsMadePrivateAndAnUnusableOneFailsWithAReason) {
    testing::ScopedHome home;
    auto file = LoginItem::file();
    EXPECT_EQ(file.filename(), "lumra.desktop");
    EXPECT_EQ(file.parent_path().filename(), "autostart");
    std::string error;
    ASSERT_TRUE(LoginItem::enable(file, "x", error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(LoginItem::disable(file, error));
    EXPECT_TRUE(LoginItem::disable(file, error)) << "nothing there is no failure";

    testing::TempDir dir;
    testing::writeFile(dir / "autostart", "a file where the folder goes");
    EXPECT_FALSE(LoginItem::enable(LoginItem::file(dir / "autostart"), "x", error));
    EXPECT_NE(error.find("autostart"), std::string::npos) << error;
}

}  // namespace
}  // namespace lumra
