#include "app/ink/ui/TakeSheet.h"

#include <cstdlib>
#include <filesystem>

#include <QImage>

#include <gtest/gtest.h>

#include "app/session/SessionManifest.h"
#include "app/startup/Timeline.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeFile;

struct Capture {
    TempDir tmp;
    fs::path dir = tmp / "c.lumra";
    Capture() {
        fs::create_directories(dir / "annotations");
        Timeline::setRowSource([](const fs::path&) {
            return std::vector<Timeline::Segment>{{0.5, "Look at this button here."}, {4.0, "And then this menu."}};
        });
    }
    ~Capture() { Timeline::setRowSource(nullptr); }
    void crop(const std::string& name, int w, int h, QColor colour) {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(colour);
        image.save(QString::fromStdString((dir / name).string()));
    }
    void session(int marks) {
        SessionManifest m;
        m.app = "E";
        for (int i = 1; i <= marks; ++i) {
            SessionAnnotation a;
            a.id = "a0" + std::to_string(i);
            a.t = {1.0 + 3 * (i - 1), 2.0 + 3 * (i - 1)};
            a.bbox = {1, 1, 1, 1};
            a.crop = "annotations/" + a.id + ".png";
            a.clean = "annotations/" + a.id + "-clean.png";
            m.annotations.push_back(a);
        }
        std::error_code ec;
        m.write(dir, ec);
    }
};

TEST(TakeSheet, ReadyOnlyWithMarksWordsAndEveryCrop) {
    Capture c;
    EXPECT_FALSE(TakeSheet::ready(c.dir)) << "no session";
    c.session(0);
    EXPECT_FALSE(TakeSheet::ready(c.dir)) << "no marks";
    c.session(2);
    EXPECT_FALSE(TakeSheet::ready(c.dir)) << "crops missing";
    c.crop("annotations/a01.png", 400, 300, Qt::red);
    c.crop("annotations/a02.png", 2000, 400, Qt::green);
    EXPECT_TRUE(TakeSheet::ready(c.dir));
    writeFile(c.dir / "meta.json", R"({"transcript":"pending"})");
    EXPECT_FALSE(TakeSheet::ready(c.dir)) << "words pending";
    writeFile(c.dir / "meta.json", R"({"transcript":"done"})");
    EXPECT_TRUE(TakeSheet::ready(c.dir));
}

TEST(TakeSheet, DrawsWordsAndStillsInTimeOrder) {
    Capture c;
    c.session(2);
    c.crop("annotations/a01.png", 400, 300, Qt::red);     // shown 200 × 150
    c.crop("annotations/a02.png", 2000, 400, Qt::green);  // shown 558 × 111
    auto sheet = TakeSheet::make(c.dir);
    ASSERT_TRUE(sheet);
    // Two one-line rows (45 each), stills 150 + 49 and 111 + 49, margins 64; at twice the size.
    EXPECT_EQ(sheet->width, 1280);
    EXPECT_EQ(sheet->height, 2 * (45 + 45 + 199 + 160 + 64));
    QImage image;
    ASSERT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(sheet->png.data()), int(sheet->png.size())));
    EXPECT_EQ(image.width(), sheet->width);
    if (const char* d = std::getenv("LUMRA_TEST_SHOTS")) image.save(QString(d) + "/take-sheet.png");
    EXPECT_EQ(image.pixelColor(4, 4), QColor(26, 26, 26));
    // The first still sits in its card below the first row of words: red.
    int stillTop = 2 * (32 + 45 + 18);
    EXPECT_EQ(image.pixelColor(2 * 41 + 40, stillTop + 40), QColor(Qt::red));
}

TEST(TakeSheet, NoSheetWithoutAStill) {
    Capture c;
    c.session(1);  // its crop is missing: no row
    EXPECT_FALSE(TakeSheet::make(c.dir));
    c.session(0);
    EXPECT_FALSE(TakeSheet::make(c.dir));
}

TEST(TakeSheet, ALongCaptureStaysWithinItsHeight) {
    Capture c;
    c.session(9);
    for (int i = 1; i <= 9; ++i) c.crop("annotations/a0" + std::to_string(i) + ".png", 1116, 1120, Qt::blue);
    auto sheet = TakeSheet::make(c.dir);
    ASSERT_TRUE(sheet);
    EXPECT_LE(sheet->height, 8000);
    EXPECT_LE(sheet->png.size(), TakeSheet::maxBytes);
}

}  // namespace
}  // namespace lumra
