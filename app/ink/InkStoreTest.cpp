#include "app/ink/InkStore.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/dispatch/TestLoop.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Screens, the windows under each stroke and the stills, all scripted; the
// stills answer only when the test says so.
struct Rig {
    TestLoop loop;
    TempDir home;
    fs::path dir = home / "2026-12-26_100000.lumra";
    std::shared_ptr<InkStore> ink = std::make_shared<InkStore>();
    bool access = true;
    std::vector<InkScreen> screens{{7, 0, 0, 1440, 900, 2}, {9, 1440, 0, 1920, 1080, 1}};
    std::vector<WindowUnder::Under> unders;  // one per stroke, in order; default: window 42
    std::size_t strokes = 0;
    struct Job {
        StillJob job;
        std::function<void(StillResult)> done;
    };
    std::vector<Job> jobs;
    std::vector<std::pair<std::string, bool>> notices;

    Rig() {
        fs::create_directories(dir);
        InkStore::Ports p;
        p.screenAccess = [this] { return access; };
        p.screens = [this] { return screens; };
        p.windowsUnder = [this](const std::vector<InkPoint>&, const WindowUnder::Skip&) {
            auto i = strokes++;
            return i < unders.size() ? unders[i] : WindowUnder::Under{{42}, false};
        };
        p.capture = [this](StillJob job, std::function<void(StillResult)> done) {
            jobs.push_back({std::move(job), std::move(done)});
        };
        p.notice = [this](const std::string& text, bool error) { notices.emplace_back(text, error); };
        ink->setPorts(std::move(p));
        ink->inkWindowIDs = [] { return std::vector<std::uint32_t>{100, 101}; };
    }

    StrokeRecord record(double start, double end, InkPoint at = {100, 100}) {
        return StrokeRecord{{at, {at.x + 5, at.y + 5}}, 6, "#0A84FF", start, end, "Editor", "notes"};
    }
    // Answers job i: writes its two files and reports success.
    void answer(std::size_t i, bool ok = true, std::optional<std::vector<std::int64_t>> rect = {}) {
        auto& j = jobs.at(i);
        if (ok) {
            fs::create_directories(j.job.dir / "frames");
            testing::writeFile(j.job.dir / j.job.still, "x");
            testing::writeFile(j.job.dir / j.job.clean, "x");
        }
        j.done(StillResult{ok, rect});
        loop.runUntilIdle();
    }
    std::optional<InkFile> file() { return InkFile::read(dir); }
};

TEST(InkStore, ListsAStrokeOnceBothStillsAreWritten) {
    Rig r;
    r.ink->strokeEnded(r.record(1, 2), r.dir);
    ASSERT_EQ(r.jobs.size(), 1u);
    auto& job = r.jobs[0].job;
    EXPECT_EQ(job.displayID, 7u);
    EXPECT_EQ(job.width, 2880);
    EXPECT_EQ(job.height, 1800);
    EXPECT_EQ(job.still, "frames/s001.jpg");
    EXPECT_EQ(job.ink, (std::vector<std::uint32_t>{100, 101}));
    EXPECT_TRUE(r.ink->hasMarks(r.dir)) << "in flight counts";
    EXPECT_FALSE(r.file());
    r.answer(0, true, std::vector<std::int64_t>{10, 20, 300, 400});
    auto f = r.file();
    ASSERT_TRUE(f);
    ASSERT_EQ(f->strokes.size(), 1u);
    EXPECT_EQ(f->display, (std::vector<double>{0, 0, 1440, 900}));
    EXPECT_EQ(f->pixels, (std::vector<std::int64_t>{2880, 1800}));
    EXPECT_EQ(f->strokes[0].windowRect, (std::vector<std::int64_t>{10, 20, 300, 400}));
    EXPECT_EQ(f->strokes[0].points, (std::vector<std::vector<double>>{{100, 100}, {105, 105}}));
}

// Where the desktop gives no still, each stroke is still listed (without
// still names); undo and clear act on it as on any other, removing nothing.
TEST(InkStore, AStrokeIsListedWithoutStillsWhereNoneCanBeTaken) {
    Rig r;
    for (int i = 0; i < 3; ++i) {
        r.ink->strokeEnded(r.record(1 + i * 5, 2 + i * 5), r.dir);
        StillResult none;
        none.noStill = true;
        r.jobs.back().done(none);
        r.loop.runUntilIdle();
    }
    auto f = r.file();
    ASSERT_TRUE(f);
    ASSERT_EQ(f->strokes.size(), 3u);
    for (auto& s : f->strokes) {
        EXPECT_EQ(s.still, "");
        EXPECT_EQ(s.clean, "");
        EXPECT_EQ(s.window, "notes");
    }
    r.ink->undoLast();
    EXPECT_EQ(r.file()->strokes.size(), 2u);
    EXPECT_TRUE(r.ink->hasMarks(r.dir));
    r.ink->clearAll();
    EXPECT_FALSE(r.file());
    EXPECT_TRUE(r.notices.empty());
}

TEST(InkStore, MergesWithThePreviousStrokeOnlyWhenCloseInTimeOnOneDisplay) {
    struct Case {
        const char* name;
        double secondStart;
        InkPoint secondAt;
        WindowUnder::Under secondUnder;
        std::vector<std::uint32_t> ids;
        bool desktop;
    } cases[] = {
        {"1.0 s later: both windows", 3.0, {100, 100}, {{43}, false}, {43, 42}, false},
        {"1.2 s later: its own", 3.2, {100, 100}, {{43}, false}, {43}, false},
        {"other display: its own", 3.0, {2000, 100}, {{43}, false}, {43}, false},
        {"over the desktop 0.5 s later: the window before", 2.5, {100, 100}, {{8}, true}, {42}, false},
    };
    for (auto& c : cases) {
        Rig r;
        r.unders = {{{42}, false}, c.secondUnder};
        r.ink->strokeEnded(r.record(1, 2), r.dir);
        r.ink->strokeEnded(r.record(c.secondStart, c.secondStart + 1, c.secondAt), r.dir);
        ASSERT_EQ(r.jobs.size(), 2u) << c.name;
        EXPECT_EQ(r.jobs[1].job.under, c.ids) << c.name;
        EXPECT_EQ(r.jobs[1].job.desktop, c.desktop) << c.name;
    }
}

TEST(InkStore, ADesktopStrokeIsNotMergedInto) {
    Rig r;
    r.unders = {{{8}, true}, {{42}, false}};
    r.ink->strokeEnded(r.record(1, 2), r.dir);
    r.ink->strokeEnded(r.record(2.5, 3), r.dir);
    EXPECT_TRUE(r.jobs[0].job.desktop);
    EXPECT_EQ(r.jobs[1].job.under, (std::vector<std::uint32_t>{42}));
}

TEST(InkStore, UndoWhileInFlightDropsTheStillsWhenTheyArrive) {
    Rig r;
    r.ink->strokeEnded(r.record(1, 2), r.dir);
    r.answer(0);
    r.ink->strokeEnded(r.record(5, 6), r.dir);
    r.ink->undoLast();
    r.answer(1);
    EXPECT_FALSE(fs::exists(r.dir / "frames/s002.jpg"));
    EXPECT_FALSE(fs::exists(r.dir / "frames/s002-clean.jpg"));
    ASSERT_EQ(r.file()->strokes.size(), 1u);
    // The next undo takes the listed stroke and its files; no stroke left, no file.
    r.ink->undoLast();
    EXPECT_FALSE(fs::exists(r.dir / "frames/s001.jpg"));
    EXPECT_FALSE(fs::exists(r.dir / "ink.json"));
    EXPECT_FALSE(r.ink->hasMarks(r.dir));
}

TEST(InkStore, ClearWithStillsInFlight) {
    Rig r;
    r.ink->strokeEnded(r.record(1, 2), r.dir);
    r.answer(0);
    r.ink->strokeEnded(r.record(5, 6), r.dir);
    r.ink->strokeEnded(r.record(9, 10), r.dir);
    r.ink->clearAll();
    EXPECT_FALSE(fs::exists(r.dir / "ink.json"));
    EXPECT_FALSE(fs::exists(r.dir / "frames/s001.jpg"));
    r.answer(1);
    r.answer(2);
    EXPECT_FALSE(fs::exists(r.dir / "frames/s002.jpg"));
    EXPECT_FALSE(fs::exists(r.dir / "frames/s003-clean.jpg"));
    EXPECT_FALSE(r.ink->hasMarks(r.dir));
    EXPECT_EQ(r.ink->pending(), 0);
}

TEST(InkStore, WaitingForAFolderAndForAll) {
    Rig r;
    TempDir other;
    bool folderDone = false, otherDone = false, allDone = false;
    r.ink->strokeEnded(r.record(1, 2), r.dir);
    r.ink->waitUntilIdle(r.dir, [&] { folderDone = true; });
    r.ink->waitUntilIdle(other.path(), [&] { otherDone = true; });
    r.ink->waitUntilIdle(std::nullopt, [&] { allDone = true; });
    r.loop.runUntilIdle();
    EXPECT_TRUE(otherDone) << "nothing pending there";
    EXPECT_FALSE(folderDone);
    EXPECT_FALSE(allDone);
    r.answer(0);
    EXPECT_TRUE(folderDone);
    EXPECT_TRUE(allDone);
}

TEST(InkStore, AHungStillTimesOutSoFinishingGoesOn) {
    Rig r;
    bool done = false;
    r.ink->strokeEnded(r.record(1, 2), r.dir);
    r.ink->waitUntilIdle(r.dir, [&] { done = true; });
    r.loop.advance(9.9);
    EXPECT_FALSE(done);
    r.loop.advance(0.2);
    EXPECT_TRUE(done);
    EXPECT_EQ(r.ink->pending(), 0);
    EXPECT_FALSE(r.file()) << "a timed-out stroke is not listed";
    // Its late answer leaves no litter behind.
    r.answer(0);
    EXPECT_FALSE(fs::exists(r.dir / "frames/s001.jpg"));
    EXPECT_FALSE(r.file());
}

TEST(InkStore, BeginKeepsTakesWithStillsPending) {
    Rig r;
    r.ink->strokeEnded(r.record(1, 2), r.dir);
    r.ink->begin();
    r.ink->undoLast();  // no current take: nothing
    r.answer(0);
    EXPECT_EQ(r.file()->strokes.size(), 1u);
}

TEST(InkStore, SerialsContinueFromTheFolderFile) {
    Rig r;
    InkFile f;
    f.display = {0, 0, 1440, 900};
    f.pixels = {2880, 1800};
    InkFile::Stroke s;
    s.still = "frames/s004.jpg";
    s.clean = "frames/s004-clean.jpg";
    f.strokes.push_back(s);
    testing::writeFile(r.dir / "ink.json", f.encode());
    r.ink->strokeEnded(r.record(1, 2), r.dir);
    EXPECT_EQ(r.jobs[0].job.still, "frames/s005.jpg");
    EXPECT_EQ(r.jobs[0].job.clean, "frames/s005-clean.jpg");
}

TEST(InkStore, WithoutScreenAccessWarnsOnce) {
    Rig r;
    r.access = false;
    r.ink->strokeEnded(r.record(1, 2), r.dir);
    r.ink->strokeEnded(r.record(3, 4), r.dir);
    EXPECT_TRUE(r.jobs.empty());
    ASSERT_EQ(r.notices.size(), 1u);
    EXPECT_EQ(r.notices[0], (std::pair<std::string, bool>{"Screen Recording is off. Ink is not saved.", true}));
}

TEST(InkStore, IgnoresStrokesWithoutFolderPointsOrScreen) {
    Rig r;
    r.ink->strokeEnded(r.record(1, 2), std::nullopt);
    r.ink->strokeEnded(StrokeRecord{}, r.dir);
    r.screens.clear();
    r.ink->strokeEnded(r.record(1, 2), r.dir);
    EXPECT_TRUE(r.jobs.empty());
}

TEST(InkStore, AStrokeIntoARemovedFolderWritesNothing) {
    Rig r;
    r.ink->strokeEnded(r.record(1, 2), r.dir);
    fs::remove_all(r.dir);
    r.jobs[0].done(StillResult{true, {}});
    r.loop.runUntilIdle();
    EXPECT_FALSE(fs::exists(r.dir));
}

TEST(InkStore, StrokesAreListedInStartOrder) {
    Rig r;
    r.ink->strokeEnded(r.record(1, 2), r.dir);
    r.ink->strokeEnded(r.record(5, 6), r.dir);
    r.answer(1);
    r.answer(0);
    auto f = r.file();
    ASSERT_EQ(f->strokes.size(), 2u);
    EXPECT_EQ(f->strokes[0].start, 1);
    EXPECT_EQ(f->strokes[0].still, "frames/s001.jpg");
}

TEST(InkStore, AFailedWriteIsTriedAgainBeforeWaitersGoOn) {
    Rig r;
    // ink.json as a folder: the write fails until it is taken away.
    fs::create_directories(r.dir / "ink.json" / "x");
    bool done = false;
    r.ink->strokeEnded(r.record(1, 2), r.dir);
    r.ink->strokeEnded(r.record(5, 6), r.dir);
    r.ink->waitUntilIdle(r.dir, [&] { done = true; });
    r.loop.runUntilIdle();
    r.answer(0);
    EXPECT_TRUE(r.ink->hasMarks(r.dir));
    EXPECT_FALSE(r.file());
    fs::remove_all(r.dir / "ink.json");
    r.answer(1, false);  // no change of its own to write with
    EXPECT_TRUE(done);
    ASSERT_TRUE(r.file());
    EXPECT_EQ(r.file()->strokes.size(), 1u);
}

TEST(InkStore, SkippingHoldsTheOrbAndTheOverlays) {
    InkStore ink;
    EXPECT_EQ(ink.skipping(), (WindowUnder::Skip{0}));
    ink.sphereWindowID = [] { return 77u; };
    ink.inkWindowIDs = [] { return std::vector<std::uint32_t>{100, 101}; };
    EXPECT_EQ(ink.skipping(), (WindowUnder::Skip{77, 100, 101}));
}

}  // namespace
}  // namespace lumra
