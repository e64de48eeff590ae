// The welcome steps' own views rendered offscreen: the draw result built from a
// real capture folder, the mock page, the done row in each state, the field.
// With LUMRA_SHOT_DIR set, each rendering is also written there as a PNG.
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QVBoxLayout>
#include <fstream>
#include <gtest/gtest.h>

#include "app/onboarding/WelcomeControls.h"
#include "app/onboarding/WelcomeStepViews.h"
#include "app/session/SessionManifest.h"
#include "app/window/Look.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;

QImage shot(QWidget* w, const char* name) {
    w->ensurePolished();
    if (auto* l = w->layout()) l->activate();
    w->adjustSize();
    QImage image = w->grab().toImage();
    if (const char* dir = std::getenv("LUMRA_SHOT_DIR")) image.save(QString(dir) + "/" + name + ".png");
    return image;
}

QWidget* ground(QWidget* child, int margin = 16) {
    auto* g = new QWidget;
    g->setAutoFillBackground(true);
    QPalette p = g->palette();
    p.setColor(QPalette::Window, qcolor(Theme::graphite()));
    g->setPalette(p);
    auto* l = new QVBoxLayout(g);
    l->setContentsMargins(margin, margin, margin, margin);
    l->addWidget(child);
    return g;
}

void savePNG(const fs::path& path, QSize size, QColor color) {
    fs::create_directories(path.parent_path());
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    ASSERT_TRUE(image.save(QString::fromStdString(path.string())));
}

// A capture folder with marks, their crops and the window stills under them.
struct Capture {
    testing::TempDir temp;
    fs::path dir = temp.path() / "2026-12-26_101010.lumra";
    std::vector<fs::path> marks;

    void mark(const std::string& id, QSize crop, std::optional<std::string> shot, QSize still = {}) {
        const fs::path file = dir / "annotations" / (id + ".png");
        savePNG(file, crop, Qt::red);
        marks.push_back(file);
        SessionAnnotation a;
        a.id = id;
        a.crop = "annotations/" + id + ".png";
        a.windowShot = shot;
        if (shot && still.isValid()) savePNG(dir / *shot, still, Qt::blue);
        session.annotations.push_back(a);
    }
    void write() {
        std::error_code ec;
        ASSERT_TRUE(session.write(dir, ec)) << ec.message();
    }
    SessionManifest session;
};

TEST(WelcomeStepViews, DrawResultShowsTheStillsUnderTheMarksAndTheWords) {
    Capture c;
    c.mark("a01", {40, 40}, "stills/a01.png", {1600, 900});
    c.mark("a02", {40, 40}, "stills/missing.png");  // named but not on disk: the crop
    c.mark("a03", {40, 40}, "stills/a03.png", {1600, 900});
    c.write();

    const auto chosen = DrawResult::windows(c.marks);
    ASSERT_EQ(chosen.size(), 3u);
    EXPECT_EQ(chosen[0].filename(), "a01.png");
    EXPECT_EQ(chosen[0].parent_path().filename(), "stills");
    EXPECT_EQ(chosen[1], c.marks[1]);

    DrawResult result(c.marks, "\n  Fix the heading, it should say welcome.  \n\n");
    EXPECT_EQ(result.tileCount(), 3);
    EXPECT_EQ(result.words(), "Fix the heading, it should say welcome.");
    // a = 16/9 + 1 + 16/9, g = 16: h = floor(400 / 4.56) = 87.
    EXPECT_EQ(result.tiles()[0]->height(), 87);
    EXPECT_EQ(result.tiles()[1]->size(), QSize(87, 87));
    EXPECT_EQ(result.tiles()[0]->width(), 154);
    EXPECT_EQ(result.width(), 440);
    std::unique_ptr<QWidget> g(ground(new DrawResult(c.marks, "Fix the heading, it should say welcome.")));
    const QImage image = shot(g.get(), "welcome-draw-result");
    EXPECT_FALSE(image.isNull());

    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(result.tiles()[2]);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::Graphic);
    EXPECT_EQ(a->text(QAccessible::Name), "The window under mark 3");
}

TEST(WelcomeStepViews, DrawResultRefusesStillsOutsideTheCaptureAndSkipsBadImages) {
    Capture c;
    // A still that lies outside the capture folder is never shown, even when it exists.
    savePNG(c.temp.path() / "elsewhere.png", {300, 100}, Qt::green);
    c.mark("a01", {50, 50}, "../elsewhere.png");
    c.mark("a02", {50, 50}, std::nullopt);
    c.write();
    const auto chosen = DrawResult::windows(c.marks);
    EXPECT_EQ(chosen, c.marks);

    // A mark whose image does not load is left out; five marks show three.
    Capture many;
    for (int i = 1; i <= 5; ++i) many.mark("m" + std::to_string(i), {40, 30}, std::nullopt);
    many.write();
    std::ofstream(many.marks[0]) << "not an image";
    DrawResult result(many.marks, "   ");
    EXPECT_EQ(result.tileCount(), 3);
    EXPECT_EQ(result.tiles()[0]->size(), QSize(133, 100));
    EXPECT_TRUE(result.words().isEmpty());

    // No session description at all: the marks themselves.
    Capture bare;
    bare.mark("b1", {40, 40}, std::nullopt);
    EXPECT_EQ(DrawResult::windows(bare.marks), bare.marks);
    DrawResult nothing({}, "only words");
    EXPECT_EQ(nothing.tileCount(), 0);
    EXPECT_EQ(nothing.words(), "only words");
}

TEST(WelcomeStepViews, MockPageIsAFixedPicture) {
    std::unique_ptr<QWidget> g(ground(new DrawPicture));
    const QImage image = shot(g.get(), "welcome-draw-picture");
    const double dpr = image.devicePixelRatio();
    auto at = [&](double x, double y) { return image.pixelColor(int((16 + x) * dpr), int((16 + y) * dpr)); };
    // The heading bar is brighter than the page, the page brighter than the ground.
    EXPECT_GT(at(40, 25).red(), at(300, 25).red() + 20);
    EXPECT_GT(at(300, 25).red(), at(-8, 25).red());
    DrawPicture page;
    EXPECT_EQ(page.size(), QSize(440, 128));
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&page);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::Graphic);
    EXPECT_EQ(a->text(QAccessible::Name), "A page to draw on");
}

TEST(WelcomeStepViews, DoneRowFollowsTheModelState) {
    using M = WelcomeStepRules::ModelState;
    struct Case {
        const char* name;
        ShapeModel chosen;
        M state;
        double p;
        QAccessible::Role role;
        bool bar, dot;
        QColor dotColor;
    };
    const Case cases[] = {
        {"welcome-done-row-cloud", ShapeModel::cloud, M::notDownloaded, 0, QAccessible::StaticText, false, true,
         qcolor(Theme::green())},
        {"welcome-done-row-downloading", ShapeModel::local, M::downloading, 0.5, QAccessible::ProgressBar, true, false,
         qcolor(Theme::green())},
        {"welcome-done-row-none", ShapeModel::none, M::notDownloaded, 0, QAccessible::StaticText, false, true,
         DoneModelRow::noModelDot()},
        {"welcome-done-row-failed", ShapeModel::local, M::failed, 0, QAccessible::StaticText, false, true,
         DoneModelRow::noModelDot()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* row = new DoneModelRow;
        row->apply(WelcomeStepRules::doneRow(c.chosen, c.state, c.p));
        std::unique_ptr<QWidget> g(ground(row));
        g->show();
        shot(g.get(), c.name);
        EXPECT_EQ(row->bar()->isVisible(), c.bar);
        EXPECT_EQ(row->dot()->isVisible(), c.dot);
        if (c.dot) {
            EXPECT_EQ(row->dot()->color(), c.dotColor);
        }
        EXPECT_EQ(row->height(), 36);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(row);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->role(), c.role);
        EXPECT_EQ(a->text(QAccessible::Name), row->text());
        if (c.role == QAccessible::ProgressBar) {
            ASSERT_NE(a->valueInterface(), nullptr);
            EXPECT_DOUBLE_EQ(a->valueInterface()->currentValue().toDouble(), 0.5);
            EXPECT_EQ(row->fill()->width(), 48);
            // The same row, once the download is in: static text again.
            row->apply(WelcomeStepRules::doneRow(ShapeModel::local, M::ready, 0));
            EXPECT_EQ(a->role(), QAccessible::StaticText);
            EXPECT_EQ(a->valueInterface(), nullptr);
            EXPECT_EQ(a->text(QAccessible::Name), "wisp-1-mini is on");
        }
    }
}

TEST(WelcomeStepViews, TheFieldIsMultiLineWithItsPlaceholder) {
    auto* field = new WelcomeField;
    QWidget* box = WelcomeField::boxed(field);
    EXPECT_EQ(box->size(), QSize(440, 112));
    EXPECT_EQ(field->placeholderText(), "Your words land here.");
    EXPECT_EQ(field->accessibleName(), "Your words");
    std::unique_ptr<QWidget> g(ground(box));
    g->show();
    shot(g.get(), "welcome-field-empty");
    EXPECT_EQ(field->geometry(), QRect(14, 14, 412, 84));
    field->setPlainText("One line that is long enough to wrap inside the welcome field, twice over at least, "
                        "because it goes on and on.");
    shot(g.get(), "welcome-field-words");
    EXPECT_EQ(field->horizontalScrollBar()->maximum(), 0);  // wraps, never scrolls sideways
}

}  // namespace
}  // namespace lumra
