#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/audio/PrivateCopy.h"
#include "platform/store/Paths.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

using namespace lumra::testing;

TEST(PrivateCopy, IsPrivateUniqueAndInThePrivateTempFolder) {
    ScopedHome home;
    TempDir dir;
    writeFile(dir / "audio.m4a", "the user's voice");
    ::umask(0);  // whatever the umask, the copy is the user's alone
    std::string error;
    auto a = PrivateCopy::make(dir / "audio.m4a", "lumra-live-check-", error);
    auto b = PrivateCopy::make(dir / "audio.m4a", "lumra-live-check-", error);
    ::umask(022);
    ASSERT_TRUE(a) << error;
    ASSERT_TRUE(b) << error;
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->parent_path(), Paths::privateTemp());
    EXPECT_EQ(a->filename().string().rfind("lumra-live-check-", 0), 0u);
    EXPECT_EQ(a->extension(), ".m4a");
    EXPECT_EQ(readFile(*a), "the user's voice");
    struct stat st {};
    ASSERT_EQ(::stat(a->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    ASSERT_EQ(::stat(a->parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0);  // nobody else can even list it

    EXPECT_FALSE(PrivateCopy::make(dir / "missing.m4a", "x-", error));
    EXPECT_NE(error.find("missing.m4a"), std::string::npos);
}

}  // namespace
}  // namespace lumra
