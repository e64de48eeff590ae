#include "app/session/MarkSteps.h"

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

// Answers with fixed lines and remembers the size of each image it was given.
struct FixedText : TextRecognizer {
    std::vector<TextLine> lines;
    mutable std::vector<std::pair<int, int>> seen;
    std::optional<std::vector<TextLine>> recognize(const Raster& image) const override {
        seen.emplace_back(image.width, image.height);
        return lines;
    }
};

SessionAnnotation mark(std::string id, std::vector<double> t, std::vector<std::int64_t> bbox) {
    SessionAnnotation a;
    a.id = id;
    a.t = std::move(t);
    a.color = "#FF0000";
    a.bbox = std::move(bbox);
    a.crop = "annotations/" + id + ".png";
    a.clean = "annotations/" + id + "-clean.png";
    return a;
}

struct Capture {
    TempDir tmp;
    fs::path dir = tmp / "c.lumra";
    std::shared_ptr<FixedText> text = std::make_shared<FixedText>();
    MarkSteps::Tools tools{std::make_shared<RawCodec>(), text, nullptr};
    Capture() { fs::create_directories(dir / "annotations"); }
};

TEST(MarkSteps, ReadingOrderIsByVerticalCentreThenLeftEdge) {
    std::vector<TextLine> lines{{0.5, 0.10, 0.2, 0.1, "bottom"},
                                {0.6, 0.80, 0.2, 0.1, "top right"},
                                {0.1, 0.80, 0.2, 0.1, "top left"},
                                {0.9, 0.5000001, 0.1, 0.1, "middle, a hair higher"},
                                {0.0, 0.5, 0.1, 0.1, "middle"}};
    EXPECT_EQ(MarkSteps::readingOrder(lines), "top left\ntop right\nmiddle, a hair higher\nmiddle\nbottom");
    EXPECT_EQ(MarkSteps::readingOrder({}), "");
}

TEST(MarkSteps, TextIsReadFromTheCleanCropAroundTheMark) {
    Capture c;
    // The mark (500, 500, 20, 10) in a 2000 × 1000 image: its crop region is
    // (330, 325, 360, 360); the clean file shows it at twice the pixels.
    writeFile(c.dir / "annotations/a01-clean.png", *RawCodec::encode(Raster(720, 720)));
    c.text->lines = {{0, 0, 1, 1, "Save"}};
    auto got = MarkSteps::ocrText(c.dir, mark("a01", {1, 2}, {500, 500, 20, 10}), 2000, 1000, c.tools);
    EXPECT_EQ(got, "Save");
    ASSERT_EQ(c.text->seen.size(), 1u);
    EXPECT_EQ(c.text->seen[0], (std::pair<int, int>{80, 60}));  // (20 + 20) × 2 by (10 + 20) × 2
}

TEST(MarkSteps, NoTextWithoutACleanImage) {
    Capture c;
    c.text->lines = {{0, 0, 1, 1, "x"}};
    EXPECT_EQ(MarkSteps::ocrText(c.dir, mark("a01", {1, 2}, {5, 5, 5, 5}), 100, 100, c.tools), "");
    auto outside = mark("a01", {1, 2}, {5, 5, 5, 5});
    outside.clean = "../../etc/passwd";
    EXPECT_EQ(MarkSteps::ocrText(c.dir, outside, 100, 100, c.tools), "");
    EXPECT_TRUE(c.text->seen.empty());
}

TEST(MarkSteps, RunFillsMissingTextUsesEachMarksSizeAndBindsTheWords) {
    Capture c;
    writeFile(c.dir / "annotations/a01-clean.png", *RawCodec::encode(Raster(360, 360)));
    writeFile(c.dir / "annotations/a02-clean.png", *RawCodec::encode(Raster(360, 360)));
    writeFile(c.dir / "transcript.json",
              R"({"version":1,"engine":"e","locale":"en_US","duration":9,"text":"fix this","segments":[],)"
              R"("words":[{"start":1.0,"end":1.3,"text":"fix"},{"start":1.4,"end":2.5,"text":"this"}]})");
    c.text->lines = {{0, 0, 1, 1, "Title"}};
    SessionManifest m;
    m.recording.width = 400;
    m.recording.height = 300;
    m.annotations = {mark("a01", {1.0, 2.0}, {10, 10, 10, 10}), mark("a02", {5.0, 6.0}, {10, 10, 10, 10})};
    m.annotations[1].text = "already";
    m.annotations[1].size = std::vector<std::int64_t>{4000, 3000};
    MarkSteps::run(c.dir, m, c.tools);
    EXPECT_EQ(m.annotations[0].text, "Title");
    EXPECT_EQ(m.annotations[1].text, "already");
    EXPECT_EQ(c.text->seen.size(), 1u) << "a mark with text is not read again";
    EXPECT_EQ(m.annotations[0].said, "fix this");
    EXPECT_EQ(m.annotations[0].t[1], 2.5);
    EXPECT_EQ(m.annotations[1].sentence, "");
}

TEST(MarkSteps, VideoCropsComeFromFramesAroundTheMark) {
    Capture c;
    writeFile(c.dir / "video.mp4", "v");
    std::vector<double> asked;
    c.tools.frame = [&](const fs::path&, double at) -> std::optional<Raster> {
        asked.push_back(at);
        return Raster(800, 600);  // twice the recording's pixels
    };
    SessionManifest m;
    m.recording = {"video.mp4", 10, 400, 300, ""};
    m.annotations = {mark("a01", {0.1, 9.9}, {100, 100, 10, 10})};
    writeFile(c.dir / "annotations/a01.png", "exists");
    MarkSteps::writeCrops(c.dir, m, c.tools);
    ASSERT_EQ(asked.size(), 1u) << "an existing crop is not replaced";
    EXPECT_DOUBLE_EQ(asked[0], 0);  // 0.1 − 0.15, not before 0
    auto clean = RawCodec().decode(*Files::read(c.dir / "annotations/a01-clean.png"));
    ASSERT_TRUE(clean);
    EXPECT_EQ(clean->width, 2 * 285);  // region x −75…285 clipped to 0…285, in frame pixels
    EXPECT_EQ(testing::readFile(c.dir / "annotations/a01.png"), "exists");
    // A video path out of the folder is never opened.
    m.recording.video = "../x.mp4";
    fs::remove(c.dir / "annotations/a01-clean.png");
    asked.clear();
    MarkSteps::writeCrops(c.dir, m, c.tools);
    EXPECT_TRUE(asked.empty());
}

TEST(MarkSteps, NoCropIsWrittenThroughACaptureFolderSwappedForALink) {
    // Another process that can write into the library moves the capture
    // folder away and leaves a link to it: before the step, and while the
    // first frame is being taken.
    for (const bool duringTheFrame : {false, true}) {
        SCOPED_TRACE(duringTheFrame ? "swapped while the frame is taken" : "swapped before the step");
        Capture c;
        writeFile(c.dir / "video.mp4", "v");
        const fs::path elsewhere = c.tmp / "elsewhere";
        auto swap = [&] {
            fs::rename(c.dir, elsewhere);
            fs::create_directory_symlink(elsewhere, c.dir);
        };
        if (!duringTheFrame) {
            fs::remove(c.dir / "annotations");
            swap();
        }
        c.tools.frame = [&](const fs::path&, double) -> std::optional<Raster> {
            if (duringTheFrame && !fs::is_symlink(c.dir)) swap();
            return Raster(400, 300);
        };
        SessionManifest m;
        m.recording = {"video.mp4", 10, 400, 300, ""};
        m.annotations = {mark("a01", {1, 2}, {100, 100, 10, 10})};
        MarkSteps::writeCrops(c.dir, m, c.tools);
        EXPECT_FALSE(fs::exists(elsewhere / "annotations/a01.png"));
        EXPECT_FALSE(fs::exists(elsewhere / "annotations/a01-clean.png"));
        if (!duringTheFrame) {
            EXPECT_FALSE(fs::exists(elsewhere / "annotations")) << "no folder is made through the link";
        }
    }
}

TEST(MarkSteps, FinishRunsTheInstalledSteps) {
    Capture c;
    SessionManifest m;
    m.app = "E";
    m.recording.width = 400;
    m.recording.height = 300;
    m.annotations = {mark("a01", {1, 2}, {1, 1, 1, 1}), mark("bad", {1}, {1, 1, 1, 1})};
    std::error_code ec;
    ASSERT_TRUE(m.write(c.dir, ec));
    auto tools = c.tools;
    c.text->lines = {{0, 0, 1, 1, "seen"}};
    writeFile(c.dir / "annotations/a01-clean.png", *RawCodec::encode(Raster(360, 360)));
    SessionManifest::setMarkSteps([tools](const fs::path& d, SessionManifest& s) { MarkSteps::run(d, s, tools); });
    EXPECT_TRUE(SessionManifest::finish(c.dir));
    SessionManifest::setMarkSteps(nullptr);
    auto back = SessionManifest::read(c.dir);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->annotations[0].text, "seen");
    EXPECT_EQ(back->annotations[1].t, (std::vector<double>{1})) << "a mark the steps cannot read is written back as read";
}

}  // namespace
}  // namespace lumra
