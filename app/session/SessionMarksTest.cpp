#include <gtest/gtest.h>

#include "app/session/StrokeRecord.h"
#include "app/session/SessionManifest.h"

namespace lumra {
namespace {

// A 1000 × 500 point screen at (0, 0), imaged at 1000 × 500 pixels.
SessionManifest::Geometry screen(std::int64_t w = 1000, std::int64_t h = 500, double zero = 100) {
    SessionManifest::Geometry g;
    g.width = 1000;
    g.height = 500;
    g.videoWidth = w;
    g.videoHeight = h;
    g.videoZeroHost = zero;
    return g;
}

StrokeRecord rec(std::vector<InkPoint> pts, double start, double end, std::string color = "#FF0000") {
    return StrokeRecord{std::move(pts), 4, std::move(color), start, end, "App", "Win"};
}

std::vector<SessionAnnotation> build(const std::vector<StrokeRecord>& r, SessionManifest::Geometry g = screen()) {
    return SessionManifest::build(r, g, "App", 10, "s").annotations;
}

TEST(SessionMarks, KeepsStrokesMostlyOnTheScreen) {
    struct Case {
        const char* name;
        std::vector<InkPoint> points;
        std::size_t marks;
    } cases[] = {
        {"one point inside", {{100, 100}}, 1},
        {"four points, two inside", {{100, 100}, {110, 100}, {-5, 100}, {-6, 100}}, 1},
        {"four points, one inside", {{100, 100}, {-1, 100}, {-5, 100}, {-6, 100}}, 0},
        {"three points, one inside", {{100, 100}, {-5, 100}, {-6, 100}}, 1},
        {"none inside", {{-100, 100}}, 0},
        {"the far edges are outside", {{1000, 100}, {100, 500}}, 0},
    };
    for (auto& c : cases) EXPECT_EQ(build({rec(c.points, 101, 102)}).size(), c.marks) << c.name;
}

TEST(SessionMarks, BoxesInImagePixels) {
    // (100, 100) up from the bottom: y = 500 − 100 = 400; pad = 4 × 1 × 0.5 + 2 = 4.
    auto one = build({rec({{100, 100}}, 101, 102)});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].bbox, (std::vector<std::int64_t>{96, 396, 8, 8}));
    EXPECT_EQ(one[0].t, (std::vector<double>{1, 2}));
    EXPECT_EQ(one[0].id, "a01");
    EXPECT_EQ(one[0].crop, "annotations/a01.png");
    EXPECT_EQ(one[0].clean, "annotations/a01-clean.png");
    EXPECT_EQ(one[0].text, "");
    EXPECT_FALSE(one[0].sentence);
    // Twice the pixels: points scale, the pad grows with the pen.
    auto two = build({rec({{100, 100}}, 101, 102)}, screen(2000, 1000));
    EXPECT_EQ(two[0].bbox, (std::vector<std::int64_t>{194, 794, 12, 12}));
    // A stroke at the corner is clipped.
    auto corner = build({rec({{0, 500 - 0.5}}, 101, 102)});
    EXPECT_EQ(corner[0].bbox, (std::vector<std::int64_t>{0, 0, 4, 5}));  // (−4, −3.5, 8, 8) clipped, widened
}

TEST(SessionMarks, MergingAndNumbering) {
    struct Case {
        const char* name;
        std::vector<StrokeRecord> strokes;
        std::vector<std::int64_t> counts;
    } cases[] = {
        {"close in space, 1.19 s apart", {rec({{100, 100}}, 101, 102), rec({{130, 100}}, 103.19, 104)}, {2}},
        {"close in space, 1.2 s apart", {rec({{100, 100}}, 101, 102), rec({{130, 100}}, 103.2, 104)}, {1, 1}},
        {"far apart in space", {rec({{100, 100}}, 101, 102), rec({{600, 100}}, 102.1, 103)}, {1, 1}},
        {"A, far B, C near A: C never joins A",
         {rec({{100, 100}}, 101, 102), rec({{600, 100}}, 102.1, 103), rec({{105, 100}}, 103.1, 104)},
         {1, 1, 1}},
        {"sorted by start before merging", {rec({{130, 100}}, 103, 104), rec({{100, 100}}, 101, 102.5)}, {2}},
    };
    for (auto& c : cases) {
        auto marks = build(c.strokes);
        std::vector<std::int64_t> counts;
        for (auto& m : marks) counts.push_back(m.strokes);
        EXPECT_EQ(counts, c.counts) << c.name;
    }
}

TEST(SessionMarks, AMergedMarkKeepsItsFirstStrokesLooksAndTheLatestEnd) {
    auto marks = build({rec({{100, 100}}, 101, 105, "#111111"), rec({{110, 100}}, 102, 103, "#222222")});
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].color, "#111111");
    EXPECT_EQ(marks[0].t, (std::vector<double>{1, 5}));
    EXPECT_EQ(marks[0].bbox, (std::vector<std::int64_t>{96, 396, 18, 8}));
}

TEST(SessionMarks, TimesAndIds) {
    auto early = build({rec({{100, 100}}, 99.5, 100.456)});
    EXPECT_EQ(early[0].t, (std::vector<double>{0, 0.46}));  // a start before zero is 0; halves round away
    std::vector<StrokeRecord> many;
    for (int i = 0; i < 100; ++i) many.push_back(rec({{5.0 + 9 * (i % 100), 100.0 + 3 * (i % 2)}}, 101 + 2 * i, 101.5 + 2 * i));
    auto marks = build(many);
    ASSERT_EQ(marks.size(), 100u);
    EXPECT_EQ(marks[8].id, "a09");
    EXPECT_EQ(marks[99].id, "a100");
}

TEST(SessionMarks, UnusableGeometryGivesNoMarks) {
    for (auto g : {screen(0, 500), screen(1000, 0)}) EXPECT_TRUE(build({rec({{100, 100}}, 101, 102)}, g).empty());
    auto g = screen();
    g.width = 0;
    EXPECT_TRUE(build({rec({{0, 100}}, 101, 102)}, g).empty());
    auto m = SessionManifest::build({}, screen(), "App", 7, "when");
    EXPECT_EQ(m.recording.video, "video.mp4");
    EXPECT_EQ(m.recording.width, 1000);
    EXPECT_EQ(m.transcript, "transcript.json");
}

TEST(SessionMarks, CropRectangles) {
    struct Case {
        std::vector<std::int64_t> bbox;
        std::int64_t w, h;
        PixelRect rect;
    } cases[] = {
        {{100, 100, 10, 10}, 1000, 1000, {0, 0, 285, 285}},
        {{0, 0, 400, 300}, 3000, 2000, {0, 0, 800, 700}},
        {{500, 500, 10, 10}, 2000, 2000, {325, 325, 360, 360}},
        {{1990, 990, 10, 10}, 2000, 1000, {1815, 815, 185, 185}},
        {{1, 2, 3}, 100, 100, {}},
    };
    for (auto& c : cases) EXPECT_EQ(SessionManifest::cropRect(c.bbox, c.w, c.h), c.rect);
}

TEST(SessionMarks, ColourText) {
    EXPECT_EQ(SessionManifest::hexString(1, 0, 0), "#FF0000");
    EXPECT_EQ(SessionManifest::hexString(0.5, 0.5, 0.5), "#808080");
    EXPECT_EQ(SessionManifest::hexString(1.2, -0.1, NAN), "#FF0000");
}

}  // namespace
}  // namespace lumra
