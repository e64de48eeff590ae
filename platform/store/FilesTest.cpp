#include "platform/store/Files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using lumra::Files;
using lumra::testing::readFile;
using lumra::testing::TempDir;
using lumra::testing::writeFile;

namespace {

mode_t modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

struct Umask {
    mode_t old;
    explicit Umask(mode_t m) : old(::umask(m)) {}
    ~Umask() { ::umask(old); }
};

}  // namespace

TEST(Files, ReadGivesContentOrTheReason) {
    TempDir dir;
    writeFile(dir / "a.txt", std::string("one\0two", 7));
    std::error_code ec;
    EXPECT_EQ(Files::read(dir / "a.txt", ec), std::string("one\0two", 7));
    EXPECT_FALSE(ec);

    EXPECT_FALSE(Files::read(dir / "missing", ec));
    EXPECT_EQ(ec.value(), ENOENT);

    EXPECT_FALSE(Files::read(dir.path(), ec));
    EXPECT_EQ(ec.value(), EISDIR);

    // A FIFO under a file's name is refused at once instead of waiting for a writer.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(Files::read(dir / "fifo", ec));
    EXPECT_EQ(ec.value(), EINVAL);

    writeFile(dir / "big", std::string(2000, 'x'));
    EXPECT_FALSE(Files::read(dir / "big", ec, 1999));
    EXPECT_EQ(ec.value(), EFBIG);
    EXPECT_TRUE(Files::read(dir / "big", ec, 2000));
}

TEST(Files, WriteAtomicReplacesWholeWithPrivateModeAndLeavesNoTemp) {
    TempDir dir;
    Umask open(0);
    writeFile(dir / "f.json", "old content that is longer");
    ASSERT_TRUE(Files::writeAtomic(dir / "f.json", "new"));
    EXPECT_EQ(readFile(dir / "f.json"), "new");
    EXPECT_EQ(modeOf(dir / "f.json"), 0600u);
    ASSERT_TRUE(Files::writeAtomic(dir / "g", "x", 0644));
    EXPECT_EQ(modeOf(dir / "g"), 0644u);
    int entries = 0;
    for (auto& e : fs::directory_iterator(dir.path())) entries += e.is_regular_file();
    EXPECT_EQ(entries, 2);
}

TEST(Files, WriteAtomicFailureKeepsTheOldFile) {
    TempDir dir;
    writeFile(dir / "keep", "before");
    std::error_code ec;
    // The target's folder does not exist: nothing changes anywhere.
    EXPECT_FALSE(Files::writeAtomic(dir / "nope" / "keep", "after", ec));
    EXPECT_EQ(ec.value(), ENOENT);
    // A folder in the way of the rename.
    fs::create_directory(dir / "sub");
    writeFile(dir / "sub" / "inside", "x");
    EXPECT_FALSE(Files::writeAtomic(dir / "sub", "after", ec));
    EXPECT_TRUE(fs::is_directory(dir / "sub"));
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 2);  // keep and sub: no temp left behind
    EXPECT_EQ(readFile(dir / "keep"), "before");
}

// This process's open descriptors: a write under a hold keeps one until the
// hold's flush makes the file durable.
int openDescriptors() {
    int n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

TEST(Files, AFlushHoldLeavesTheFsyncsOfItsOwnFolderToItsFlushAndWriteErrorsComeAtOnce) {
    TempDir dir;
    fs::create_directory(dir / "held");
    fs::create_directory(dir / "other");
    writeFile(dir / "held" / "meta.json", "old content that is longer");
    fs::create_directory(dir / "held" / "sub");
    writeFile(dir / "held" / "sub" / "inside", "x");
    fs::create_symlink(dir / "other", dir / "held" / "link");
    const int before = openDescriptors();
    std::error_code ec;
    {
        Files::FlushHold hold(dir / "held");
        const int holding = openDescriptors();
        // In place at once, whole and private, with no temp left.
        ASSERT_TRUE(Files::writeAtomic(dir / "held" / "meta.json", "new", ec, 0600, Files::Links::refuse));
        ASSERT_TRUE(Files::writeAtomic(dir / "held" / "session.json", "{}", ec));
        EXPECT_EQ(readFile(dir / "held" / "meta.json"), "new");
        EXPECT_EQ(modeOf(dir / "held" / "session.json"), 0600u);
        int files = 0;
        for (auto& e : fs::directory_iterator(dir / "held")) files += e.is_regular_file();
        EXPECT_EQ(files, 2);
        EXPECT_EQ(openDescriptors(), holding + 2) << "the held writes were not left to the flush";
        // Another folder's writes are durable as they are made.
        ASSERT_TRUE(Files::writeAtomic(dir / "other" / "f", "x", ec));
        EXPECT_EQ(openDescriptors(), holding + 2);

        // A write that fails says so at once and holds nothing.
        struct Case {
            const char* name;
            fs::path path;
            Files::Links links;
            int error;
        } cases[] = {{"its folder is missing", dir / "held" / "nope" / "f", Files::Links::follow, ENOENT},
                     {"a folder in the way", dir / "held" / "sub", Files::Links::follow, EISDIR},
                     {"a link in the way", dir / "held" / "link", Files::Links::refuse, ELOOP}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_FALSE(Files::writeAtomic(c.path, "after", ec, 0600, c.links));
            EXPECT_EQ(ec.value(), c.error);
        }
        EXPECT_EQ(openDescriptors(), holding + 2);

        ASSERT_TRUE(hold.flush(ec)) << ec.message();
        EXPECT_EQ(openDescriptors(), holding);
        // Once flushed, the folder's writes are durable as they are made.
        ASSERT_TRUE(Files::writeAtomic(dir / "held" / "late", "x", ec));
        EXPECT_EQ(openDescriptors(), holding);
    }
    EXPECT_EQ(openDescriptors(), before);
    {
        // A hold is on the folder it opened, whatever its path names later.
        Files::FlushHold hold(dir / "held");
        fs::rename(dir / "held", dir / "moved");
        fs::create_directory(dir / "held");
        const int holding = openDescriptors();
        ASSERT_TRUE(Files::writeAtomic(dir / "held" / "f", "x", ec));
        EXPECT_EQ(openDescriptors(), holding);
        ASSERT_TRUE(Files::writeAtomic(dir / "moved" / "g", "y", ec));
        EXPECT_EQ(openDescriptors(), holding + 1);
    }
    // What a hold still has is flushed when it ends.
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(readFile(dir / "moved" / "g"), "y");
}

TEST(Files, MakePrivateDirsIsPrivateWhateverTheUmask) {
    TempDir dir;
    Umask wide(0);
    std::error_code ec;
    ASSERT_TRUE(Files::makePrivateDirs(dir / "a" / "b" / "c", ec)) << ec.message();
    for (auto p : {dir / "a", dir / "a" / "b", dir / "a" / "b" / "c"}) EXPECT_EQ(modeOf(p), 0700u) << p;
    // Existing folders are fine and left as they are.
    fs::permissions(dir / "a", fs::perms(0755));
    EXPECT_TRUE(Files::makePrivateDirs(dir / "a" / "b", ec));
    EXPECT_EQ(modeOf(dir / "a"), 0755u);
    // A file in the way is an error.
    writeFile(dir / "file", "x");
    EXPECT_FALSE(Files::makePrivateDirs(dir / "file" / "sub", ec));
    EXPECT_EQ(ec.value(), ENOTDIR);
}

TEST(Files, MakeDirExclusiveNeverReusesAFolder) {
    TempDir dir;
    Umask wide(0);
    std::error_code ec;
    ASSERT_TRUE(Files::makeDirExclusive(dir / "x.lumra", ec));
    EXPECT_EQ(modeOf(dir / "x.lumra"), 0700u);
    EXPECT_FALSE(Files::makeDirExclusive(dir / "x.lumra", ec));
    EXPECT_EQ(ec.value(), EEXIST);
    EXPECT_FALSE(Files::makeDirExclusive(dir / "missing" / "y", ec));
    EXPECT_EQ(ec.value(), ENOENT);
}

TEST(Files, MoveNoReplaceNeverReplaces) {
    TempDir dir;
    writeFile(dir / "a", "A");
    writeFile(dir / "b", "B");
    std::error_code ec;
    EXPECT_FALSE(Files::moveNoReplace(dir / "a", dir / "b", ec));
    EXPECT_EQ(ec.value(), EEXIST);
    EXPECT_EQ(readFile(dir / "a"), "A");
    EXPECT_EQ(readFile(dir / "b"), "B");

    ASSERT_TRUE(Files::moveNoReplace(dir / "a", dir / "c", ec));
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_EQ(readFile(dir / "c"), "A");

    fs::create_directory(dir / "d1");
    fs::create_directory(dir / "d2");
    EXPECT_FALSE(Files::moveNoReplace(dir / "d1", dir / "d2", ec));  // even an empty folder stays
    EXPECT_TRUE(fs::is_directory(dir / "d1"));
    EXPECT_FALSE(Files::moveNoReplace(dir / "missing", dir / "e", ec));
    EXPECT_EQ(ec.value(), ENOENT);
}

// A damaged file goes to the first free ".bad" name; set-aside files already
// on disk (of either naming, "x.json.bad-1" or the older "x.json-1.bad") stay.
TEST(Files, MoveAsideTakesTheFirstFreeBadNameAndNeverReplaces) {
    TempDir dir;
    std::error_code ec;
    writeFile(dir / "meta.json", "one");
    EXPECT_EQ(Files::moveAside(dir / "meta.json", ec), dir / "meta.json.bad");
    writeFile(dir / "meta.json", "two");
    writeFile(dir / "meta.json-1.bad", "older");
    EXPECT_EQ(Files::moveAside(dir / "meta.json", ec), dir / "meta.json.bad-1");
    writeFile(dir / "meta.json", "three");
    writeFile(dir / "meta.json.bad-2", "taken");
    EXPECT_EQ(Files::moveAside(dir / "meta.json", ec), dir / "meta.json.bad-3");
    EXPECT_FALSE(fs::exists(dir / "meta.json"));
    const std::pair<const char*, const char*> kept[] = {{"meta.json.bad", "one"}, {"meta.json.bad-1", "two"},
                                                        {"meta.json-1.bad", "older"}, {"meta.json.bad-2", "taken"},
                                                        {"meta.json.bad-3", "three"}};
    for (auto [name, content] : kept) EXPECT_EQ(readFile(dir / name), content) << name;

    EXPECT_EQ(Files::moveAside(dir / "gone.json", ec), std::nullopt);
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

TEST(Files, UniqueNameCountsUpAndGivesUpWithoutReplacing) {
    TempDir dir;
    struct Case {
        std::string wanted;
        std::vector<std::string> taken;
        std::string expected;
    } cases[] = {
        {"audio.m4a", {}, "audio.m4a"},
        {"audio.m4a", {"audio.m4a"}, "audio-1.m4a"},
        {"audio.m4a", {"audio.m4a", "audio-1.m4a"}, "audio-2.m4a"},
        {"2026-03-07_140509.lumra", {"2026-03-07_140509.lumra"}, "2026-03-07_140509-1.lumra"},
        {"notes", {"notes"}, "notes-1"},
        {"meta.json.bad", {"meta.json.bad"}, "meta.json-1.bad"},
    };
    for (auto& c : cases) {
        TempDir d;
        for (auto& t : c.taken) writeFile(d / t, "x");
        EXPECT_EQ(Files::uniqueName(d / c.wanted), d / c.expected) << c.wanted;
    }
    writeFile(dir / "f.txt", "x");
    writeFile(dir / "f-1.txt", "x");
    writeFile(dir / "f-2.txt", "x");
    EXPECT_EQ(Files::uniqueName(dir / "f.txt", 2), fs::path());
    // A dangling symlink is a taken name too.
    fs::create_symlink(dir / "nowhere", dir / "link");
    EXPECT_EQ(Files::uniqueName(dir / "link"), dir / "link-1");
}

// A capture folder or one of its files swapped for a link reaches nothing
// outside; an ordinary read or write still follows links (settings folders).
TEST(Files, RefusedLinksReadAndWriteOnlyTheRealFolder) {
    TempDir dir;
    fs::create_directory(dir / "outside");
    writeFile(dir / "outside" / "meta.json", "outside");
    fs::create_directory(dir / "real");
    writeFile(dir / "real" / "meta.json", "inside");
    fs::create_directory_symlink(dir / "outside", dir / "linked");
    fs::create_directory(dir / "fileLink");
    fs::create_symlink(dir / "outside" / "meta.json", dir / "fileLink" / "meta.json");

    struct Case {
        const char* folder;
        bool ok;
    } cases[] = {{"real", true}, {"linked", false}, {"fileLink", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const fs::path file = dir / c.folder / "meta.json";
        std::error_code ec;
        auto text = Files::read(file, ec, 1 << 20, Files::Links::refuse);
        EXPECT_EQ(text.has_value(), c.ok) << ec.message();
        EXPECT_EQ(Files::writeAtomic(file, "written", ec, 0600, Files::Links::refuse), c.ok) << ec.message();
    }
    EXPECT_EQ(readFile(dir / "outside" / "meta.json"), "outside");
    EXPECT_EQ(readFile(dir / "real" / "meta.json"), "written");
    EXPECT_TRUE(fs::is_symlink(dir / "fileLink" / "meta.json"));

    std::error_code ec;
    EXPECT_TRUE(Files::read(dir / "linked" / "meta.json", ec).has_value());
    EXPECT_TRUE(Files::writeAtomic(dir / "linked" / "other.json", "x", ec));
    EXPECT_EQ(readFile(dir / "outside" / "other.json"), "x");
    for (const auto& e : fs::directory_iterator(dir / "real")) EXPECT_EQ(e.path().filename(), "meta.json");
}
