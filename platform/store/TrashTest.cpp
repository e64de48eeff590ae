#include "platform/store/Trash.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <regex>

#include <gtest/gtest.h>

#include "platform/store/Files.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

namespace fs = std::filesystem;
using lumra::Trash;
using lumra::testing::readFile;
using lumra::testing::TempDir;
using lumra::testing::writeFile;

namespace {

struct TrashTest : ::testing::Test {
    TempDir dir;
    fs::path trash() const { return dir / "Trash"; }
    void SetUp() override { Trash::setHomeTrashForTesting(trash()); }
    void TearDown() override { Trash::setHomeTrashForTesting({}); }

    // The device of `mount` when it is writable and not the temp folder's own.
    // The mount's trash is shared by every test run on this machine (another
    // checkout's suite may plant a link there at the same moment), so the
    // caller holds the mount's test lock until it is done.
    std::optional<dev_t> secondMount(const fs::path& mount) {
        struct stat a {}, b {};
        if (::stat(mount.c_str(), &a) != 0 || ::stat(dir.path().c_str(), &b) != 0 || a.st_dev == b.st_dev ||
            ::access(mount.c_str(), W_OK) != 0)
            return std::nullopt;
        mountLock = ::open((mount / ".lumra-trash-tests.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (mountLock >= 0) ::flock(mountLock, LOCK_EX);
        return a.st_dev;
    }
    int mountLock = -1;
    ~TrashTest() override {
        if (mountLock >= 0) ::close(mountLock);
    }
    // The top of the mount `path` lies on: the highest folder on its device.
    static fs::path mountTop(const fs::path& path, dev_t device) {
        fs::path top = path;
        while (top != top.parent_path()) {
            struct stat p {};
            if (::stat(top.parent_path().c_str(), &p) != 0 || p.st_dev != device) break;
            top = top.parent_path();
        }
        return top;
    }
};

std::string infoOf(const fs::path& trashed) {
    return readFile(trashed.parent_path().parent_path() / "info" / (trashed.filename().string() + ".trashinfo"));
}

// This process's open descriptors: a file left to a hold's flush keeps one.
int openDescriptors() {
    int n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

}  // namespace

// Moved out of a folder whose flushes are held, an item's info is made
// durable with that folder's files at the hold's flush; out of another, at once.
TEST_F(TrashTest, TheInfoOfAnItemOutOfAHeldFolderIsFlushedWithThatFolder) {
    fs::path capture = dir / "library" / "2026-03-07_140509.lumra";
    writeFile(capture / "audio.m4a", "audio");
    writeFile(dir / "library" / "loose.m4a", "other");
    std::error_code ec;
    lumra::Files::FlushHold hold(capture);
    const int holding = openDescriptors();
    auto where = Trash::move(capture / "audio.m4a", ec);
    ASSERT_TRUE(where) << ec.message();
    EXPECT_EQ(readFile(*where), "audio");
    EXPECT_NE(infoOf(*where).find("Path=" + (capture / "audio.m4a").string() + "\n"), std::string::npos);
    EXPECT_EQ(openDescriptors(), holding + 1) << "the info was not left to the hold";
    ASSERT_TRUE(Trash::move(dir / "library" / "loose.m4a", ec)) << ec.message();
    EXPECT_EQ(openDescriptors(), holding + 1);
    ASSERT_TRUE(hold.flush(ec)) << ec.message();
    EXPECT_EQ(openDescriptors(), holding);
}

TEST_F(TrashTest, MovesAFolderWithItsInfoFile) {
    fs::path capture = dir / "library" / "2026-03-07_140509 50% done.lumra";
    writeFile(capture / "meta.json", "{}");
    writeFile(capture / "audio.m4a", "audio");
    std::error_code ec;
    auto where = Trash::move(capture, ec);
    ASSERT_TRUE(where) << ec.message();
    EXPECT_EQ(*where, trash() / "files" / "2026-03-07_140509 50% done.lumra");
    EXPECT_FALSE(fs::exists(capture));
    EXPECT_EQ(readFile(*where / "audio.m4a"), "audio");

    std::string info = infoOf(*where);
    std::string encoded = (dir / "library").string() + "/2026-03-07_140509%2050%25%20done.lumra";
    std::regex form("\\[Trash Info\\]\nPath=(.*)\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(info, m, form)) << info;
    EXPECT_EQ(m[1].str(), encoded);

    struct stat st {};
    ASSERT_EQ(::stat((trash() / "info").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(TrashTest, SameNamesGetNumberedEntriesAndNothingIsReplaced) {
    std::error_code ec;
    std::vector<fs::path> got;
    for (int i = 0; i < 3; ++i) {
        writeFile(dir / "a" / std::to_string(i) / "audio.m4a", std::to_string(i));
        auto where = Trash::move(dir / "a" / std::to_string(i) / "audio.m4a", ec);
        ASSERT_TRUE(where) << ec.message();
        got.push_back(*where);
    }
    EXPECT_EQ(got[0].filename(), "audio.m4a");
    EXPECT_EQ(got[1].filename(), "audio.2.m4a");
    EXPECT_EQ(got[2].filename(), "audio.3.m4a");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(readFile(got[i]), std::to_string(i));

    // A stray file in files/ without an info file is not overwritten either.
    writeFile(trash() / "files" / "x.txt", "stray");
    writeFile(dir / "x.txt", "mine");
    auto where = Trash::move(dir / "x.txt", ec);
    ASSERT_TRUE(where);
    EXPECT_EQ(where->filename(), "x.2.txt");
    EXPECT_EQ(readFile(trash() / "files" / "x.txt"), "stray");
    EXPECT_FALSE(fs::exists(trash() / "info" / "x.txt.trashinfo"));
}

TEST_F(TrashTest, FailuresKeepTheItemAndLeaveNoInfo) {
    std::error_code ec;
    EXPECT_FALSE(Trash::move(dir / "missing", ec));
    EXPECT_EQ(ec.value(), ENOENT);

    // The Trash cannot be made: the file stays, nothing is deleted.
    writeFile(dir / "keep.m4a", "audio");
    writeFile(dir / "blocked", "a file where the Trash should be");
    Trash::setHomeTrashForTesting(dir / "blocked");
    EXPECT_FALSE(Trash::move(dir / "keep.m4a", ec));
    EXPECT_EQ(readFile(dir / "keep.m4a"), "audio");

    // The move itself fails after the info was written: the info goes, the file stays.
    Trash::setHomeTrashForTesting(trash());
    fs::create_directories(dir / "ro");
    writeFile(dir / "ro" / "keep.m4a", "audio");
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    if (::access((dir / "ro").c_str(), W_OK) != 0) {
        EXPECT_FALSE(Trash::move(dir / "ro" / "keep.m4a", ec));
        EXPECT_EQ(readFile(dir / "ro" / "keep.m4a"), "audio");
        EXPECT_TRUE(fs::is_empty(trash() / "info"));
    }
    fs::permissions(dir / "ro", fs::perms::owner_all);
}

TEST_F(TrashTest, ASymlinkIsTrashedAsTheLink) {
    writeFile(dir / "target", "data");
    fs::create_symlink(dir / "target", dir / "link");
    std::error_code ec;
    auto where = Trash::move(dir / "link", ec);
    ASSERT_TRUE(where);
    EXPECT_TRUE(fs::is_symlink(*where));
    EXPECT_EQ(readFile(dir / "target"), "data");
}

TEST_F(TrashTest, AnotherMountUsesItsOwnTopDirTrash) {
    // /dev/shm is usually a tmpfs of its own; the test trash lives on the temp folder's device.
    fs::path mount = "/dev/shm";
    auto device = secondMount(mount);
    if (!device) LUMRA_SKIP_HERE("no writable second mount");
    fs::path top = mountTop(mount, *device);
    fs::path topTrash = top / (".Trash-" + std::to_string(::getuid()));
    bool hadTrash = fs::exists(topTrash);
    std::string folder = "lumra-trash-test-" + std::to_string(::getpid());
    fs::path item = mount / folder / "a b.m4a";
    writeFile(item, "audio");

    std::error_code ec;
    auto where = Trash::move(item, ec);
    ASSERT_TRUE(where) << ec.message();
    EXPECT_EQ(where->parent_path(), topTrash / "files");
    EXPECT_FALSE(fs::exists(item));
    EXPECT_EQ(readFile(*where), "audio");
    std::string info = infoOf(*where);
    std::string rel = (mount / folder).lexically_relative(top).string();
    EXPECT_NE(info.find("\nPath=" + rel + "/a%20b.m4a\n"), std::string::npos) << info;
    struct stat st {};
    ASSERT_EQ(::lstat(topTrash.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    fs::remove(*where);
    fs::remove(topTrash / "info" / (where->filename().string() + ".trashinfo"));
    fs::remove_all(mount / folder);
    if (!hadTrash) fs::remove_all(topTrash);
}

TEST_F(TrashTest, AForeignTopDirTrashIsRefused) {
    // A ".Trash-<uid>" that is a symlink could send our files anywhere.
    // /dev/shm need not be the top of its mount (in a container it may be a
    // folder of /dev): the trash that counts is the one at the mount's top.
    fs::path mount = "/dev/shm";
    auto device = secondMount(mount);
    if (!device) LUMRA_SKIP_HERE("no writable second mount");
    fs::path top = mountTop(mount, *device);
    if (::access(top.c_str(), W_OK) != 0) LUMRA_SKIP_HERE("the top of " << mount << " is not writable");
    fs::path topTrash = top / (".Trash-" + std::to_string(::getuid()));
    if (fs::exists(fs::symlink_status(topTrash))) LUMRA_SKIP_HERE("a trash is already at " << topTrash);
    TempDir elsewhere;
    fs::path item = mount / ("lumra-trash-foreign-" + std::to_string(::getpid()));
    std::optional<fs::path> where;
    // Whatever happens, nothing of the test stays on that mount.
    struct Cleanup {
        const fs::path &link, &item;
        std::optional<fs::path>& where;
        ~Cleanup() {
            std::error_code ec;
            if (fs::is_symlink(fs::symlink_status(link, ec))) fs::remove(link, ec);
            fs::remove(item, ec);
            if (where) {
                fs::remove(*where, ec);
                fs::remove(where->parent_path().parent_path() / "info" / (where->filename().string() + ".trashinfo"), ec);
            }
        }
    } cleanup{topTrash, item, where};
    fs::create_directory_symlink(elsewhere.path(), topTrash);
    writeFile(item, "audio");
    std::error_code ec;
    where = Trash::move(item, ec);
    EXPECT_FALSE(where);
    EXPECT_EQ(readFile(item), "audio");
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}
