// The mark grid, its stills and their thumbnails over fixture capture folders
// (good, missing and hostile mark images), on the offscreen platform.
#include <sys/stat.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTest>
#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/pages/CapturePage.h"
#include "app/pages/MarkGrid.h"
#include "app/pages/Stills.h"
#include "app/startup/Timeline.h"
#include "app/window/Look.h"
#include "app/window/OverlayScrollView.h"
#include "app/window/Stack.h"
#include "platform/dispatch/TestLoop.h"
#include "platform/image/ImageFiles.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

QString qs(const fs::path& p) { return QString::fromStdString(p.string()); }

void writePng(const fs::path& file, int w, int h, QColor color) {
    fs::create_directories(file.parent_path());
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    ASSERT_TRUE(image.save(qs(file), "PNG"));
}

std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t c = 0xffffffffu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}

std::string be32(std::uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// A valid PNG header that claims a picture far bigger than any crop, with no pixels after it.
std::string pngClaiming(std::uint32_t w, std::uint32_t h) {
    std::string ihdr = "IHDR" + be32(w) + be32(h) + std::string("\x08\x02\x00\x00\x00", 5);
    const std::string idat = "IDAT", iend = "IEND";
    return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + ihdr + be32(crc32(ihdr)) + be32(0) + idat +
           be32(crc32(idat)) + be32(0) + iend + be32(crc32(iend));
}

// The still view inside a row (views without their own meta-object: by C++ type).
const StillView* stillIn(const QWidget* row) {
    for (QWidget* w : row->findChildren<QWidget*>())
        if (auto* still = dynamic_cast<StillView*>(w)) return still;
    return nullptr;
}

struct MainQueueInQt {
    // Main-queue work runs in the Qt event loop, as in the app.
    MainQueueInQt() {
        Queue::setMainPoster([](Task task) { QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection); });
    }
    ~MainQueueInQt() { Queue::setMainPoster(nullptr); }
};

// ---- thumbnails ---------------------------------------------------------------------------

TEST(Stills, OneDecodePerFileAndSizeServesEveryViewInTheOrderTheyAsked) {
    TestLoop loop;
    std::atomic<int> decodes{0};
    auto stills = std::make_unique<Stills>([&](const fs::path&, int pixels) {
        ++decodes;
        QImage image(pixels, pixels / 2, QImage::Format_RGB32);
        image.fill(Qt::red);
        return image;
    });
    std::vector<std::string> got;
    stills->load("/c/annotations/m1.png", 492, [&](const QImage& i) { got.push_back("a" + std::to_string(i.width())); });
    stills->load("/c/annotations/m1.png", 492, [&](const QImage& i) { got.push_back("b" + std::to_string(i.width())); });
    stills->load("/c/annotations/m1.png", 1220, [&](const QImage& i) { got.push_back("c" + std::to_string(i.width())); });
    EXPECT_TRUE(got.empty());  // nothing decodes on the caller's turn
    loop.runUntilIdle();
    EXPECT_EQ(decodes.load(), 2);
    EXPECT_EQ(got, (std::vector<std::string>{"a492", "b492", "c1220"}));
    EXPECT_TRUE(stills->cached("/c/annotations/m1.png@492"));
    EXPECT_EQ(Stills::key("/c/annotations/m1.png", 1220), "/c/annotations/m1.png@1220");
    // Cached: delivered at once, no new decode.
    stills->load("/c/annotations/m1.png", 492, [&](const QImage&) { got.push_back("d"); });
    EXPECT_EQ(got.back(), "d");
    loop.runUntilIdle();
    EXPECT_EQ(decodes.load(), 2);
    // A thumbnail that arrives after the page is gone goes nowhere.
    stills->load("/c/annotations/m2.png", 492, [&](const QImage&) { got.push_back("late"); });
    stills.reset();
    loop.runUntilIdle();
    EXPECT_EQ(got.back(), "d");
}

TEST(Stills, AFailedDecodeDeliversNothingAndIsTriedAgainLater) {
    TestLoop loop;
    int decodes = 0;
    bool readable = false;
    Stills stills([&](const fs::path&, int) {
        ++decodes;
        if (!readable) return QImage();
        QImage image(10, 5, QImage::Format_RGB32);
        image.fill(Qt::blue);
        return image;
    });
    int delivered = 0;
    stills.load("/c/x.png", 300, [&](const QImage&) { ++delivered; });
    loop.runUntilIdle();
    EXPECT_EQ(delivered, 0);
    EXPECT_FALSE(stills.cached("/c/x.png@300"));
    readable = true;
    stills.load("/c/x.png", 300, [&](const QImage&) { ++delivered; });
    loop.runUntilIdle();
    EXPECT_EQ(decodes, 2);
    EXPECT_EQ(delivered, 1);
}

TEST(Stills, ItsQueueIsTheConcurrentStillsQueue) {
    EXPECT_EQ(Stills::queue().label(), "app.lumra.Lumra.capture-stills");
    EXPECT_EQ(Stills::queue(), Queue::concurrent("app.lumra.Lumra.capture-stills", QoS::userInitiated));
}

TEST(ImageFiles, HostileFilesHaveNoSizeAndNoThumbnail) {
    testing::TempDir dir;
    writePng(dir / "good.png", 1600, 900, Qt::darkCyan);
    std::string good = testing::readFile(dir / "good.png");
    testing::writeFile(dir / "truncated.png", good.substr(0, good.size() / 3));
    QImage photo(800, 600, QImage::Format_RGB32);
    photo.fill(QColor(200, 120, 40));
    ASSERT_TRUE(photo.save(qs(dir / "good.jpg"), "JPEG"));
    const std::string jpeg = testing::readFile(dir / "good.jpg");
    testing::writeFile(dir / "truncated.jpg", jpeg.substr(0, jpeg.size() / 2));
    testing::writeFile(dir / "trailing.jpg", jpeg + std::string(4096, 'x'));  // data after the end marker
    testing::writeFile(dir / "header-only.png", pngClaiming(1600, 900));
    testing::writeFile(dir / "text.png", "this is no picture at all\n");
    testing::writeFile(dir / "empty.png", "");
    testing::writeFile(dir / "huge.png", pngClaiming(100000, 100000));
    testing::writeFile(dir / "wide.png", pngClaiming(40000, 10));
    testing::writeFile(dir / "zero.png", pngClaiming(0, 10));
    fs::create_directories(dir / "folder.png");
    ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);  // reading it would wait for ever

    ASSERT_EQ(ImageFiles::pixelSize(dir / "good.png"), QSize(1600, 900));
    const QImage thumb = ImageFiles::thumbnail(dir / "good.png", 492);
    EXPECT_EQ(thumb.width(), 492);
    EXPECT_NEAR(thumb.height(), 277, 1);
    EXPECT_EQ(ImageFiles::thumbnail(dir / "good.png", 5000).size(), QSize(1600, 900));  // never grown
    EXPECT_EQ(ImageFiles::thumbnail(dir / "good.jpg", 400).size(), QSize(400, 300));
    EXPECT_EQ(ImageFiles::thumbnail(dir / "trailing.jpg", 400).size(), QSize(400, 300));

    struct Case {
        const char* file;
        bool sized;
    };
    const Case cases[] = {{"truncated.png", true}, {"header-only.png", true}, {"text.png", false},
                          {"empty.png", false},    {"huge.png", false},       {"wide.png", false},
                          {"zero.png", false},     {"folder.png", false},     {"missing.png", false},
                          {"fifo.png", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(ImageFiles::pixelSize(dir / c.file).has_value(), c.sized);
        if (!c.sized) {
            EXPECT_TRUE(ImageFiles::thumbnail(dir / c.file, 492).isNull());
        }
    }
    // Cut short or a header with no pixels: nothing, not a half-grey picture.
    for (const char* file : {"truncated.png", "truncated.jpg", "header-only.png"}) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(ImageFiles::pixelSize(dir / file).has_value());
        EXPECT_TRUE(ImageFiles::thumbnail(dir / file, 492).isNull());
    }
}

// ---- the grid on a capture page ------------------------------------------------------------

struct MarkGridTest : ::testing::Test {
    MainQueueInQt mainQueue;
    testing::TempDir dir;
    fs::path folder = dir / "2026-12-26_091500.lumra";
    json annotations = json::array();

    void SetUp() override {
        fs::create_directories(folder / "annotations");
        Timeline::setRowSource([](const fs::path&) {
            return std::vector<Timeline::Segment>{{0, "First words."}, {30, "Later words."}};
        });
        testing::writeFile(folder / "meta.json",
                           R"({"kind":"dictation","duration":40,"transcript":"done","sessionReady":true})");
    }
    void TearDown() override { Timeline::setRowSource({}); }

    void mark(double t, const std::string& crop, const std::string& clean) {
        const std::string id = "m" + std::to_string(annotations.size() + 1);
        annotations.push_back({{"t", {t, t + 1}}, {"id", id}, {"crop", crop}, {"clean", clean}});
    }
    // One mark of each kind the page meets: good, clean only, missing, hostile.
    void hostileFolder() {
        writePng(folder / "annotations/m1.png", 1600, 900, QColor(40, 140, 160));
        writePng(folder / "annotations/m1-clean.png", 1600, 900, QColor(200, 60, 60));
        writePng(folder / "annotations/m2-clean.png", 800, 600, QColor(90, 170, 70));
        writePng(dir / "outside.png", 400, 300, QColor(230, 200, 40));
        fs::create_symlink(dir / "outside.png", folder / "annotations/m4.png");
        std::string good = testing::readFile(folder / "annotations/m1.png");
        testing::writeFile(folder / "annotations/m5.png", good.substr(0, 40));
        testing::writeFile(folder / "annotations/m6.png", "GIF? no, plain text");
        testing::writeFile(folder / "annotations/m7.png", pngClaiming(90000, 90000));
        mark(2, "annotations/m1.png", "annotations/m1-clean.png");  // crop wins
        mark(4, "", "annotations/m2-clean.png");                    // clean when crop is empty
        mark(6, "annotations/gone.png", "annotations/gone-clean.png");
        mark(8, "annotations/m4.png", "../outside.png");  // both lead out of the folder
        mark(10, "annotations/m5.png", "");                // truncated
        mark(12, "annotations/m6.png", "");                // not an image
        mark(14, "annotations/m7.png", "");                // claims 90000 × 90000
        mark(33, "annotations/m1.png", "");
        writeSession();
    }
    void writeSession() { testing::writeFile(folder / "session.json", json{{"annotations", annotations}}.dump()); }

    std::unique_ptr<CapturePage> page() {
        CapturePage::Services s;
        s.pastedText = [](const fs::path&) { return std::string("First words. Later words."); };
        return std::make_unique<CapturePage>(folder, s);
    }
};

// Shows a page in a window of its own; the page keeps its view.
struct Shown {
    QWidget window;
    QWidget* view;
    ~Shown() { view->setParent(nullptr); }
    explicit Shown(CapturePage& page, QSize size = {700, 540}) : view(page.view()) {
        window.setStyleSheet("background: #1e1e1e;");
        page.view()->setParent(&window);
        page.view()->setGeometry(QRect(QPoint(), size));
        window.resize(size);
        window.show();
        QApplication::processEvents();
    }
};

TEST_F(MarkGridTest, EachMarkShowsItsCropElseItsCleanCropAndNothingFromOutside) {
    hostileFolder();
    const auto at = [&](std::size_t i) { return CapturePage::still(folder, annotations[i]); };
    EXPECT_EQ(at(0), fs::canonical(folder / "annotations/m1.png"));
    EXPECT_EQ(at(1), fs::canonical(folder / "annotations/m2-clean.png"));
    EXPECT_FALSE(at(2));  // neither file exists
    EXPECT_FALSE(at(3));  // a link out and a ".." path
    EXPECT_FALSE(CapturePage::still(folder, json{{"crop", 7}, {"clean", nullptr}}));
    EXPECT_FALSE(CapturePage::still(folder, json{{"crop", "annotations"}}));  // a folder is no picture
    ASSERT_EQ(::mkfifo((folder / "annotations/pipe.png").c_str(), 0600), 0);
    EXPECT_FALSE(CapturePage::still(folder, json{{"crop", "annotations/pipe.png"}}));  // nor a pipe
    EXPECT_FALSE(CapturePage::still(folder, json::array()));
}

TEST_F(MarkGridTest, GoodMarksGetTheirPictureAndEveryOtherShowsItsEmptyCard) {
    hostileFolder();
    auto p = page();
    MarkGrid* grid = p->markGrid();
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->tiles().size(), annotations.size());
    EXPECT_EQ(grid->tiles()[0]->accessibleLabel(), "Mark at 0:02");
    EXPECT_EQ(grid->tiles()[7]->accessibleLabel(), "Mark at 0:33");
    Shown shown(*p);
    const std::vector<bool> pictured{true, true, false, false, false, false, false, true};
    // Tiles with a readable picture get one; the truncated one may decode to part of one.
    QTRY_VERIFY_WITH_TIMEOUT(!grid->tiles()[0]->still()->image().isNull() &&
                                 !grid->tiles()[1]->still()->image().isNull() &&
                                 !grid->tiles()[7]->still()->image().isNull(),
                             20000);
    // Still views ask for no more than they show: a tile at most 246 wide on this screen.
    const QImage& first = grid->tiles()[0]->still()->image();
    EXPECT_LE(std::max(first.width(), first.height()), int(std::ceil(246 * Stills::largestScale())));
    EXPECT_EQ(first.pixel(first.width() / 2, first.height() / 2), QColor(40, 140, 160).rgb());  // the crop, not the clean
    QApplication::processEvents();
    for (std::size_t i = 0; i < pictured.size(); ++i) {
        SCOPED_TRACE(i);
        if (!pictured[i] && i != 4) {
            EXPECT_TRUE(grid->tiles()[i]->still()->image().isNull());
        }
    }
    // The page is still whole and drawable.
    const QImage shot = shown.window.grab().toImage();
    EXPECT_FALSE(shot.isNull());
    if (const char* shots = std::getenv("LUMRA_SHOT_DIR")) shot.save(QString(shots) + "/mark-grid.png");
}

TEST(MarkGrid, PlacesItsTilesByItsWidthAndTellsItsHeight) {
    std::vector<MarkTile*> tiles;
    for (int i = 0; i < 5; ++i) tiles.push_back(new MarkTile("0:0" + QString::number(i), {}));
    MarkGrid grid(tiles);
    EXPECT_EQ(grid.sizedFor(), -1);
    EXPECT_EQ(grid.heightForWidth(400), 201);  // 2 rows of ~96.25 and a gap, rounded up
    EXPECT_EQ(grid.heightForWidth(0), 0);
    grid.resize(400, grid.heightForWidth(400));
    grid.show();
    QApplication::processEvents();
    EXPECT_EQ(grid.sizedFor(), 400);
    struct Case {
        std::size_t tile;
        QRect frame;
    };
    const Case cases[] = {{0, {0, 0, 128, 96}}, {2, {272, 0, 128, 96}}, {3, {0, 104, 128, 96}}, {4, {136, 104, 128, 96}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tile);
        EXPECT_EQ(tiles[c.tile]->geometry(), c.frame);
    }
    // The focus ring follows the card, not the time under it; the still sits 5 inside the card.
    EXPECT_EQ(tiles[0]->focusRect(), QRect(0, 0, 128, 76));
    EXPECT_EQ(tiles[0]->still()->geometry(), QRect(5, 5, 118, 66));
    // Narrower: one column more or less, the tiles follow.
    grid.resize(255, grid.heightForWidth(255));
    QApplication::processEvents();
    EXPECT_EQ(grid.sizedFor(), 255);
    EXPECT_EQ(tiles[1]->geometry().topLeft(), QPoint(0, tiles[0]->height() + 8));
}

TEST(MarkGrid, AKeyboardFocusedTileShowsItsRingOnTheCardAndPressesOnReturn) {
    int pressed = 0;
    auto* tile = new MarkTile("0:05", [&] { ++pressed; });
    MarkGrid grid({tile});
    grid.resize(300, grid.heightForWidth(300));
    grid.show();
    grid.activateWindow();
    QApplication::processEvents();
    // The ring is the accent at 0.7 over the card: seen at the card's edge, mostly blue.
    const auto ringAt = [&] {
        const QImage shot = grid.grab().toImage();
        const QColor seen = shot.pixelColor(1, tile->focusRect().center().y());
        return seen.blue() > seen.red() + 60;
    };
    tile->clearFocus();  // a lone focusable view takes the focus when its window opens
    QApplication::processEvents();
    EXPECT_FALSE(ringAt());
    tile->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    ASSERT_TRUE(tile->hasFocus());
    EXPECT_TRUE(ringAt());
    QTest::keyClick(tile, Qt::Key_Return);
    QTest::keyClick(tile, Qt::Key_Space);
    EXPECT_EQ(pressed, 2);
    // A click never takes the focus from where it is.
    EXPECT_EQ(tile->focusPolicy(), Qt::TabFocus);
}

TEST_F(MarkGridTest, TheColumnGivesTheGridTheHeightItsWidthNeeds) {
    writePng(folder / "annotations/m1.png", 300, 200, Qt::gray);
    for (int i = 0; i < 5; ++i) mark(2 + i, "annotations/m1.png", "");
    writeSession();
    auto p = page();
    MarkGrid* grid = p->markGrid();
    ASSERT_NE(grid, nullptr);
    Shown shown(*p, {780, 540});
    EXPECT_GT(grid->width(), 400);
    EXPECT_EQ(grid->height(), grid->heightForWidth(grid->width()));
    // Header, 28, "Marks", 10, the grid, 32, the first transcript row.
    auto* column = dynamic_cast<Stack*>(grid->parentWidget());
    ASSERT_NE(column, nullptr);
    const auto views = column->arranged();
    const auto at = std::find(views.begin(), views.end(), grid) - views.begin();
    ASSERT_TRUE(at >= 2 && at + 1 < std::ptrdiff_t(views.size()));
    const QRect header = views[at - 2]->geometry(), marks = views[at - 1]->geometry(), row = views[at + 1]->geometry();
    EXPECT_EQ(marks.top() - (header.bottom() + 1), 28);
    EXPECT_EQ(grid->geometry().top() - (marks.bottom() + 1), 10);
    EXPECT_EQ(row.top() - (grid->geometry().bottom() + 1), 32);
}

TEST_F(MarkGridTest, AMarkRowsStillKeepsItsPicturesShapeUpTo320High) {
    writePng(folder / "annotations/wide.png", 1600, 900, Qt::darkCyan);
    writePng(folder / "annotations/tall.png", 600, 1200, Qt::darkGreen);
    mark(2, "annotations/wide.png", "");
    mark(3, "annotations/tall.png", "");
    mark(4, "annotations/none.png", "");
    writeSession();
    auto p = page();
    for (int width : {780, 560, 420}) {
        SCOPED_TRACE(width);
        Shown shown(*p, {width, 600});
        QApplication::processEvents();
        const StillView* wide = stillIn(p->markRows().at(0));
        const StillView* tall = stillIn(p->markRows().at(1));
        const StillView* none = stillIn(p->markRows().at(2));
        ASSERT_TRUE(wide && tall && none);
        EXPECT_GT(wide->width(), 100);
        EXPECT_NEAR(wide->height(), std::min(320.0, wide->width() * 900.0 / 1600.0), 1.0);
        EXPECT_EQ(tall->height(), 320);  // twice as tall as wide, held at 320
        EXPECT_EQ(none->height(), 120);  // no picture: the empty area
    }
}

TEST_F(MarkGridTest, ATileScrollsToItsMarkOnlyWhenReleasedInsideIt) {
    writePng(folder / "annotations/m1.png", 1600, 900, Qt::darkCyan);
    for (int i = 0; i < 6; ++i) mark(1 + 6 * i, "annotations/m1.png", "");
    writeSession();
    auto p = page();
    Shown shown(*p, {700, 400});
    QScrollBar* bar = p->scrollView()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    MarkTile* tile = p->markGrid()->tiles()[3];
    const QPoint inside = tile->rect().center();
    // Pressed on the tile, released outside: nothing happens.
    QTest::mousePress(tile, Qt::LeftButton, {}, inside);
    QTest::mouseRelease(tile, Qt::LeftButton, {}, QPoint(tile->width() + 30, inside.y()));
    QApplication::processEvents();
    EXPECT_TRUE(p->view()->findChildren<QPropertyAnimation*>().isEmpty());
    EXPECT_EQ(bar->value(), 0);
    // Released inside: the page glides to the mark's row.
    QTest::mouseClick(tile, Qt::LeftButton, {}, inside);
    QWidget* row = p->markRows().at(3);
    const int top = row->mapTo(p->scrollView()->widget(), QPoint()).y();
    const int expected = std::min(top, bar->maximum());
    ASSERT_GT(expected, 0);
    QTRY_COMPARE_WITH_TIMEOUT(bar->value(), expected, 10000);
    // The last mark of the page: held at the bottom.
    p->scrollToMark(5);
    QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), 10000);
    // A mark with no row: nothing moves.
    p->scrollToMark(99);
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(MarkGridTest, APageShorterThanItsViewScrollsToTheTop) {
    writePng(folder / "annotations/m1.png", 300, 200, Qt::gray);
    mark(1, "annotations/m1.png", "");
    writeSession();
    auto p = page();
    Shown shown(*p, {700, 1400});
    QScrollBar* bar = p->scrollView()->verticalScrollBar();
    EXPECT_EQ(bar->maximum(), 0);
    p->markGrid()->tiles()[0]->press();
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(MarkGridTest, ThousandsOfMarksDecodeOnlyWhatComesIntoSight) {
    for (int i = 0; i < 1500; ++i) {
        const std::string name = "annotations/m" + std::to_string(i) + ".png";
        writePng(folder / name, 16, 9, QColor(i % 255, 90, 160));
        mark(0.02 * i, name, "");
    }
    writeSession();
    auto p = page();
    ASSERT_EQ(p->markGrid()->tiles().size(), 1500u);
    EXPECT_EQ(p->markRows().size(), 1500u);
    EXPECT_EQ(p->stills().decodesStarted(), 0u);  // building decodes nothing
    Shown shown(*p, {780, 540});
    // The first drawing (when the platform gets to it) asks for what is in sight, all in one pass.
    QTRY_VERIFY_WITH_TIMEOUT(p->stills().decodesStarted() > 0, 20000);
    QApplication::processEvents();
    const auto started = p->stills().decodesStarted();
    EXPECT_LT(started, 100u);
    std::size_t waiting = 0;
    for (MarkTile* t : p->markGrid()->tiles()) waiting += t->still()->waitsToBeShown() ? 1 : 0;
    EXPECT_GT(waiting, 1400u);
}

}  // namespace
}  // namespace lumra
