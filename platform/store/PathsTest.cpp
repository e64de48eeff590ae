#include "platform/store/Paths.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using lumra::Paths;
using lumra::testing::ScopedHome;
using lumra::testing::writeFile;

TEST(Paths, FoldersFollowTheXdgVariables) {
    ScopedHome home;
    auto h = home.path();
    EXPECT_EQ(Paths::home(), h);
    EXPECT_EQ(Paths::logs(), h / ".local/state" / "Lumra");
    EXPECT_EQ(Paths::caches(), h / ".cache" / "app.lumra.Lumra");
    EXPECT_EQ(Paths::applicationSupport(), h / ".local/share" / "Lumra");
    EXPECT_EQ(Paths::config(), h / ".config" / "Lumra");
    EXPECT_EQ(Paths::documents(), h / "Documents");

    // A relative XDG value is ignored, as the XDG rules say.
    setenv("XDG_STATE_HOME", "relative/state", 1);
    EXPECT_EQ(Paths::logs(), h / ".local/state" / "Lumra");
    unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(Paths::caches(), h / ".cache" / "app.lumra.Lumra");
}

TEST(Paths, DocumentsComesFromUserDirsElseHome) {
    ScopedHome home;
    auto h = home.path();
    unsetenv("XDG_DOCUMENTS_DIR");
    struct Case {
        const char* file;  // user-dirs.dirs content, nullptr for none
        fs::path expected;
    } cases[] = {
        {nullptr, h / "Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", h / "Dokumente"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"/srv/docs\"\n", "/srv/docs"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/\"\n", h / "Documents"},  // unset in xdg terms
        {"XDG_DOCUMENTS_DIR=$HOME/unquoted\n", h / "Documents"},
        {"XDG_DOCUMENTS_DIR=\"relative\"\n", h / "Documents"},
    };
    for (auto& c : cases) {
        fs::remove(h / ".config" / "user-dirs.dirs");
        if (c.file) writeFile(h / ".config" / "user-dirs.dirs", c.file);
        EXPECT_EQ(Paths::documents(), c.expected) << (c.file ? c.file : "(none)");
    }
}

TEST(Paths, PrivateTempIsARuntimeDirOrAPrivateFolder) {
    ScopedHome home;
    EXPECT_EQ(Paths::privateTemp(), home.path() / "run");
    // A runtime folder others can enter is not used.
    fs::permissions(home.path() / "run", fs::perms(0755));
    auto temp = Paths::privateTemp();
    EXPECT_NE(temp, home.path() / "run");
    struct stat st {};
    ASSERT_EQ(::stat(temp.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(Paths::privateTemp(), temp);  // made once
}
