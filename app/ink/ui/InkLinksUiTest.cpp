// The ink's writers and a capture folder swapped for a link after the take began.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/ink/InkMarks.h"
#include "app/ink/InkStore.h"
#include "app/ink/ui/StillFiles.h"
#include "app/startup/Log.h"
#include "platform/dispatch/TestLoop.h"
#include "platform/store/Paths.h"
#include "platform/vision/RawCodec.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::ScopedHome;
using testing::TempDir;
using testing::writeFile;

// Every file and folder under root, the files by size and a hash of their bytes.
std::map<std::string, std::string> listing(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        auto rel = fs::relative(e.path(), root).string();
        if (!e.is_regular_file()) {
            out[rel] = "folder";
            continue;
        }
        auto bytes = readFile(e.path());
        out[rel] = std::to_string(bytes.size()) + " bytes #" + std::to_string(std::hash<std::string>{}(bytes));
    }
    return out;
}

struct Swapped {
    ScopedHome home;
    TestLoop loop;
    TempDir tmp, elsewhere;
    fs::path dir = tmp / "2026-12-26_100000.lumra";
    RawCodec codec;
    std::map<std::string, std::string> before;

    Swapped() { fs::create_directories(dir); }

    // Another process moves the capture folder away and leaves a link to a
    // copy of it in its place: every name below it is there too.
    void swap() {
        fs::copy(dir, elsewhere.path(), fs::copy_options::recursive);
        fs::rename(dir, tmp / "moved");
        fs::create_directory_symlink(elsewhere.path(), dir);
        before = listing(elsewhere.path());
    }
    std::string log() {
        loop.runUntilIdle();
        EXPECT_TRUE(Log::flush());
        std::error_code ec;
        auto file = Paths::logs() / "Lumra.log";
        return fs::exists(file, ec) ? readFile(file) : std::string();
    }
    void stills(int serial) {
        writeFile(dir / InkFile::stillName(serial), *RawCodec::encode(Raster(100, 50, 0xFF0000FF)));
        writeFile(dir / InkFile::cleanName(serial), *RawCodec::encode(Raster(100, 50, 0xFFFFFFFF)));
    }
};

// The ink capture with one screen and stills answered by the test.
struct Store {
    std::shared_ptr<InkStore> ink = std::make_shared<InkStore>();
    std::vector<std::function<void(StillResult)>> answers;
    Store() {
        InkStore::Ports p;
        p.screenAccess = [] { return true; };
        p.screens = [] { return std::vector<InkScreen>{{7, 0, 0, 100, 50, 1}}; };
        p.windowsUnder = [](const std::vector<InkPoint>&, const WindowUnder::Skip&) {
            return WindowUnder::Under{{42}, false};
        };
        p.capture = [this](StillJob, std::function<void(StillResult)> done) { answers.push_back(std::move(done)); };
        ink->setPorts(std::move(p));
    }
    void stroke(const fs::path& dir, double start) {
        ink->strokeEnded(StrokeRecord{{{10, 10}, {20, 20}}, 4, "#FF0000", start, start + 1, "Editor", "notes"}, dir);
    }
};

InkFile::Stroke inkStroke(int serial) {
    InkFile::Stroke s;
    s.points = {{50, 25}, {52, 27}};
    s.width = 4;
    s.color = "#FF0000";
    s.start = 101;
    s.end = 102;
    s.still = InkFile::stillName(serial);
    s.clean = InkFile::cleanName(serial);
    s.display = std::vector<double>{0, 0, 100, 50};
    s.pixels = std::vector<std::int64_t>{100, 50};
    s.windowRect = std::vector<std::int64_t>{0, 0, 100, 50};
    return s;
}

StillJob stillJob(const fs::path& dir) {
    return StillJob{7, 100, 50, dir, {42}, false, {}, InkFile::stillName(1), InkFile::cleanName(1), nullptr};
}

TEST(InkLinks, NothingIsWrittenThroughACaptureFolderSwappedForALink) {
    struct Case {
        const char* name;
        // Runs the writer once the folder is swapped (after `ready` on the real one).
        std::function<void(Swapped&, std::function<void()> swap)> run;
        std::string logged;  // how the refusal is reported
    };
    const Case cases[] = {
        {"ink.json, once the stroke's stills are in",
         [](Swapped& s, auto swap) {
             Store store;
             store.stroke(s.dir, 1);
             swap();
             store.answers.at(0)(StillResult{true, {}});
             s.loop.runUntilIdle();
             EXPECT_TRUE(store.ink->hasMarks(s.dir)) << "the stroke is still the take's";
             bool resumed = false;
             store.ink->waitUntilIdle(s.dir, [&] { resumed = true; });
             s.loop.runUntilIdle();
             EXPECT_TRUE(resumed);
         },
         "ink: gave up writing ink.json"},
        {"ink.json emptied by an undo",
         [](Swapped& s, auto swap) {
             Store store;
             store.stroke(s.dir, 1);
             s.stills(1);
             store.answers.at(0)(StillResult{true, {}});
             s.loop.runUntilIdle();
             ASSERT_TRUE(fs::exists(s.dir / "ink.json"));
             swap();
             store.ink->undoLast();
         },
         "ink: could not write ink.json"},
        {"the frames folder, made for the first still",
         [](Swapped& s, auto swap) {
             swap();
             EXPECT_FALSE(stillFolder(stillJob(s.dir)));
         },
         "ink: still failed"},
        {"the stills, shot after the frames folder was made",
         [](Swapped& s, auto swap) {
             ASSERT_TRUE(stillFolder(stillJob(s.dir)));
             swap();
             EXPECT_FALSE(writeStills(stillJob(s.dir), Raster(100, 50, 0xFF0000FF), Raster(100, 50)));
         },
         "ink: still failed"},
        {"the crops of the marks",
         [](Swapped& s, auto swap) {
             InkFile ink;
             ink.strokes.push_back(inkStroke(1));
             s.stills(1);
             auto built = InkMarks::build(ink, 100, "Editor", 12, "");
             ASSERT_TRUE(built);
             swap();
             EXPECT_FALSE(InkMarks::writeCrops(s.dir, *built, s.codec));
         },
         "ink: crop annotations/a01.png of mark a01 in 2026-12-26_100000.lumra failed: could not write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Swapped s;
        bool swapped = false;
        c.run(s, [&] {
            s.swap();
            swapped = true;
        });
        ASSERT_TRUE(swapped);
        EXPECT_EQ(listing(s.elsewhere.path()), s.before) << "nothing written or removed through the link";
        EXPECT_NE(s.log().find(c.logged), std::string::npos) << s.log();
    }
}

}  // namespace
}  // namespace lumra
