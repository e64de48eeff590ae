#include "app/ink/InkMarks.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/vision/RawCodec.h"
#include "platform/store/Files.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeFile;

InkFile::Stroke stroke(double start, double end, std::vector<double> display, std::vector<std::int64_t> pixels,
                       int serial, std::vector<std::vector<double>> points = {{50, 25}, {52, 27}}) {
    InkFile::Stroke s;
    s.points = std::move(points);
    s.width = 4;
    s.color = "#FF0000";
    s.start = start;
    s.end = end;
    s.app = "Editor";
    s.window = "w" + std::to_string(serial);
    s.still = InkFile::stillName(serial);
    s.clean = InkFile::cleanName(serial);
    s.display = std::move(display);
    s.pixels = std::move(pixels);
    return s;
}

const std::vector<double> screenA{0, 0, 1000, 500};
const std::vector<double> screenB{1000, 0, 800, 600};

TEST(InkMarks, MarksOfTwoScreensAreNumberedInTimeOrder) {
    InkFile ink;
    ink.strokes.push_back(stroke(110, 111, screenA, {2000, 1000}, 2, {{100, 100}}));
    ink.strokes.push_back(stroke(105, 106, screenB, {800, 600}, 1, {{1100, 100}}));
    auto built = InkMarks::build(ink, 100, "Editor", 30, "2026-12-26T10:00:00Z");
    ASSERT_TRUE(built);
    auto& marks = built->manifest.annotations;
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].id, "a01");
    EXPECT_FALSE(marks[0].size);  // screen B's mark comes first: its pixels are the recording's
    EXPECT_EQ(marks[0].window, "w1");
    EXPECT_EQ(marks[1].id, "a02");
    EXPECT_EQ(marks[1].size, (std::vector<std::int64_t>{2000, 1000}));
    EXPECT_EQ(marks[1].crop, "annotations/a02.png");
    EXPECT_EQ(marks[1].clean, "annotations/a02-clean.png");
    EXPECT_EQ(built->manifest.recording.width, 800);
    EXPECT_EQ(built->manifest.recording.height, 600);
    EXPECT_EQ(built->manifest.recording.video, "");
    EXPECT_EQ(built->manifest.transcript, "transcript.json");
    EXPECT_EQ(built->source.at("a02").still, "frames/s002.jpg");
}

TEST(InkMarks, AJoinedMarkIsCutFromTheStrokeThatEndedLast) {
    InkFile ink;
    ink.strokes.push_back(stroke(101, 102, screenA, {1000, 500}, 1, {{100, 400}}));
    ink.strokes.push_back(stroke(102.5, 103, screenA, {1000, 500}, 2, {{105, 400}}));
    auto built = InkMarks::build(ink, 100, "E", 10, "");
    ASSERT_TRUE(built);
    ASSERT_EQ(built->manifest.annotations.size(), 1u);
    EXPECT_EQ(built->manifest.annotations[0].strokes, 2);
    EXPECT_EQ(built->source.at("a01").still, "frames/s002.jpg");
}

TEST(InkMarks, LastStrokeTolerances) {
    struct Case {
        const char* name;
        std::vector<double> t;
        double strokeStart, strokeEnd;
        bool found;
    } cases[] = {
        {"inside", {1, 2}, 101.2, 101.8, true},
        {"starts 0.01 s early", {1, 2}, 100.99, 101.5, true},
        {"starts 0.03 s early", {1, 2}, 100.97, 101.5, false},
        {"ends 0.03 s late", {1, 2}, 101.2, 102.03, false},
        {"mark at zero takes a stroke begun well before the audio", {0, 2}, 98.0, 101.5, true},
        {"t not a pair", {1}, 101.2, 101.8, false},
    };
    for (auto& c : cases) {
        SessionAnnotation a;
        a.t = c.t;
        auto s = InkMarks::lastStroke(a, {stroke(c.strokeStart, c.strokeEnd, screenA, {1, 1}, 1)}, 100);
        EXPECT_EQ(s.has_value(), c.found) << c.name;
    }
}

TEST(InkMarks, AMarkBegunBeforeTheAudioIsKept) {
    InkFile ink;
    ink.strokes.push_back(stroke(99.0, 100.5, screenA, {1000, 500}, 1));
    auto built = InkMarks::build(ink, 100, "E", 10, "");
    ASSERT_TRUE(built);
    ASSERT_EQ(built->manifest.annotations.size(), 1u);
    EXPECT_EQ(built->manifest.annotations[0].t, (std::vector<double>{0, 0.5}));
}

TEST(InkMarks, WhatTheBuildSkips) {
    InkFile ink;
    ink.strokes.push_back(stroke(101, 102, {}, {}, 1));  // no display here nor at the top
    EXPECT_FALSE(InkMarks::build(ink, 100, "E", 10, ""));
    ink.display = screenA;
    ink.pixels = {1000, 500};
    EXPECT_FALSE(InkMarks::build(ink, 100, "E", 10, "")) << "an empty display of its own is not absent";
    ink.strokes[0].display.reset();
    ink.strokes[0].pixels.reset();
    auto built = InkMarks::build(ink, 100, "E", 10, "");
    ASSERT_TRUE(built) << "the document's screen stands in";
    // A window rectangle without height gives no window shot; three-number points are left out.
    InkFile odd;
    auto s = stroke(101, 102, screenA, {1000, 500}, 1, {{50, 25, 9}, {60, 30}});
    s.windowRect = std::vector<std::int64_t>{0, 0, 0, 50};
    odd.strokes.push_back(s);
    auto b2 = InkMarks::build(odd, 100, "E", 10, "");
    ASSERT_TRUE(b2);
    EXPECT_FALSE(b2->manifest.annotations[0].windowShot);
    // Only (60, 30) shapes the box: pad = 4 × 1 × 0.5 + 2 = 4 around (60, 470).
    EXPECT_EQ(b2->manifest.annotations[0].bbox, (std::vector<std::int64_t>{56, 466, 8, 8}));
}

struct Folder {
    TempDir tmp;
    fs::path dir = tmp / "take.lumra";
    RawCodec codec;
    Folder() { fs::create_directories(dir / "frames"); }
    void still(int serial, int w, int h, std::uint32_t colour) {
        Raster r(w, h, colour);
        writeFile(dir / InkFile::stillName(serial), *RawCodec::encode(r));
        writeFile(dir / InkFile::cleanName(serial), *RawCodec::encode(Raster(w, h, 0xFFFFFFFF)));
    }
    void ink(const InkFile& f) { writeFile(dir / "ink.json", f.encode()); }
    std::optional<Raster> image(const std::string& rel) {
        auto b = Files::read(dir / rel);
        if (!b) return std::nullopt;
        return codec.decode(*b);
    }
};

TEST(InkMarks, ApplyCutsCropsWritesTheSessionAndRemovesTheFrames) {
    Folder f;
    InkFile ink;
    auto s = stroke(101, 102, screenA, {1000, 500}, 1, {{500, 250}});
    s.windowRect = std::vector<std::int64_t>{100, 50, 600, 300};
    ink.strokes.push_back(s);
    f.ink(ink);
    // Stills at twice the pixel size of the screen: the crop rectangle scales.
    f.still(1, 2000, 1000, 0xFF0000FF);
    std::string error;
    auto marks = InkMarks::apply(f.dir, 100, "Editor", 12, "2026-12-26T10:00:00Z", f.codec, error);
    ASSERT_EQ(marks, 1) << error;
    auto crop = f.image("annotations/a01.png");
    ASSERT_TRUE(crop);
    // bbox (496, 246, 8, 8) grown by 120, then to 360 × 360 about its centre: (320, 70, 360, 360) × 2.
    EXPECT_EQ(crop->width, 720);
    EXPECT_EQ(crop->height, 720);
    EXPECT_TRUE(f.image("annotations/a01-clean.png"));
    auto window = f.image("annotations/a01-window.jpg");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->width, 1200);
    EXPECT_EQ(window->height, 600);
    EXPECT_FALSE(fs::exists(f.dir / "frames"));
    auto session = SessionManifest::read(f.dir);
    ASSERT_TRUE(session);
    ASSERT_EQ(session->annotations.size(), 1u);
    EXPECT_EQ(session->annotations[0].windowShot, "annotations/a01-window.jpg");
    EXPECT_EQ(session->recording.width, 1000);

    // Again with the frames gone: the marks are rebuilt, the crops stay.
    ASSERT_EQ(InkMarks::apply(f.dir, 100, "Editor", 12, "x", f.codec, error), 1);
    EXPECT_TRUE(f.image("annotations/a01.png"));
    EXPECT_EQ(SessionManifest::read(f.dir)->recording.startedAt, "x");
}

// A desktop that gave no still: the marks keep their strokes, times and
// words, name no crops, and say they have no still; one with a still
// beside them is cut as ever.
TEST(InkMarks, AMarkWithoutAStillKeepsItsStrokesAndSaysSo) {
    Folder f;
    InkFile ink;
    auto bare = stroke(101, 102, screenA, {1000, 500}, 1, {{500, 250}, {540, 250}});
    bare.still.clear();
    bare.clean.clear();
    bare.windowRect = std::vector<std::int64_t>{0, 0, 1000, 500};  // no shot without a still
    ink.strokes.push_back(bare);
    ink.strokes.push_back(stroke(105, 106, screenA, {1000, 500}, 2, {{100, 100}}));
    f.ink(ink);
    f.still(2, 1000, 500, 0xFF0000FF);
    std::string error;
    ASSERT_EQ(InkMarks::apply(f.dir, 100, "Editor", 12, "x", f.codec, error), 2) << error;
    auto session = SessionManifest::read(f.dir);
    ASSERT_TRUE(session);
    ASSERT_EQ(session->annotations.size(), 2u);
    const auto& a = session->annotations[0];
    EXPECT_FALSE(a.still);
    EXPECT_EQ(a.crop, "");
    EXPECT_EQ(a.clean, "");
    EXPECT_FALSE(a.windowShot);
    EXPECT_EQ(a.window, "w1");
    EXPECT_EQ(a.bbox.size(), 4u);
    auto written = testing::readFile(f.dir / "session.json");
    auto at = written.find("\"still\"");
    ASSERT_NE(at, std::string::npos) << written;
    EXPECT_NE(written.find("false", at), std::string::npos);
    EXPECT_EQ(written.find("\"still\"", at + 1), std::string::npos) << "only the mark without one says so";
    const auto& b = session->annotations[1];
    EXPECT_TRUE(b.still);
    EXPECT_TRUE(f.image(b.crop));
    EXPECT_TRUE(f.image(b.clean));
    EXPECT_FALSE(fs::exists(f.dir / "frames")) << "every crop there is to cut was cut";
}

TEST(InkMarks, AFailedCropKeepsTheFramesForTheNextFinish) {
    Folder f;
    InkFile ink;
    ink.strokes.push_back(stroke(101, 102, screenA, {1000, 500}, 1, {{500, 250}}));
    f.ink(ink);
    writeFile(f.dir / "frames/s001.jpg", "not an image");
    writeFile(f.dir / "frames/s001-clean.jpg", *RawCodec::encode(Raster(1000, 500)));
    std::string error;
    ASSERT_EQ(InkMarks::apply(f.dir, 100, "E", 12, "", f.codec, error), 1);
    EXPECT_TRUE(fs::exists(f.dir / "frames"));
    EXPECT_FALSE(fs::exists(f.dir / "annotations/a01.png"));
    EXPECT_TRUE(fs::exists(f.dir / "annotations/a01-clean.png"));
    // The still comes good: the next finish cuts it and tidies up.
    f.still(1, 1000, 500, 0x00FF00FF);
    ASSERT_EQ(InkMarks::apply(f.dir, 100, "E", 12, "", f.codec, error), 1);
    EXPECT_TRUE(fs::exists(f.dir / "annotations/a01.png"));
    EXPECT_FALSE(fs::exists(f.dir / "frames"));
}

TEST(InkMarks, HostileStillNamesAreNeverRead) {
    Folder f;
    TempDir outside;
    writeFile(outside / "secret.jpg", *RawCodec::encode(Raster(1000, 500)));
    InkFile ink;
    auto s = stroke(101, 102, screenA, {1000, 500}, 1, {{500, 250}});
    s.still = "../" + outside.path().filename().string() + "/secret.jpg";
    ink.strokes.push_back(s);
    f.ink(ink);
    std::string error;
    ASSERT_EQ(InkMarks::apply(f.dir, 100, "E", 12, "", f.codec, error), 1);
    EXPECT_FALSE(fs::exists(f.dir / "annotations/a01.png"));
}

TEST(InkMarks, ApplyWithoutInkChangesNothing) {
    Folder f;
    std::string error;
    EXPECT_EQ(InkMarks::apply(f.dir, 0, "E", 1, "", f.codec, error), 0);
    writeFile(f.dir / "ink.json", "{");
    EXPECT_EQ(InkMarks::apply(f.dir, 0, "E", 1, "", f.codec, error), 0);
    EXPECT_FALSE(fs::exists(f.dir / "session.json"));
    EXPECT_TRUE(fs::exists(f.dir / "frames"));
}

TEST(InkMarks, AnExistingScreenStillIsBoundToAMarkWithoutWindowShot) {
    Folder f;
    InkFile ink;
    for (int i = 0; i < 3; ++i)
        ink.strokes.push_back(stroke(101 + 5 * i, 102 + 5 * i, screenA, {1000, 500}, i + 1, {{100.0 + 300 * i, 250}}));
    f.ink(ink);
    writeFile(f.dir / "annotations/a03-screen.jpg", "x");
    std::string error;
    ASSERT_EQ(InkMarks::apply(f.dir, 100, "E", 30, "", f.codec, error), 3);
    auto session = SessionManifest::read(f.dir);
    EXPECT_FALSE(session->annotations[0].screen);
    EXPECT_EQ(session->annotations[2].screen, "annotations/a03-screen.jpg");
}

TEST(InkMarks, AnUnwritableSessionFails) {
    Folder f;
    InkFile ink;
    ink.strokes.push_back(stroke(101, 102, screenA, {1000, 500}, 1));
    f.ink(ink);
    fs::create_directories(f.dir / "session.json" / "x");
    std::string error;
    EXPECT_FALSE(InkMarks::apply(f.dir, 100, "E", 12, "", f.codec, error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(fs::exists(f.dir / "frames"));
}

}  // namespace
}  // namespace lumra
