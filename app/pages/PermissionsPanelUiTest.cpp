// The floating permissions panel: what each row shows for each state, the 1 s
// refresh and the hide 1.5 s after all three are seen granted (in virtual
// time), where it is placed, and what its buttons ask for.
#include <QApplication>
#include <QFontMetricsF>
#include <QScreen>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/pages/PermissionsPanel.h"
#include "app/pages/rules/PermissionRules.h"
#include "app/window/AppFont.h"
#include "app/window/Look.h"
#include "app/window/PaletteButton.h"
#include "app/window/PalettePanel.h"
#include "platform/dispatch/TestLoop.h"

namespace lumra {
namespace {

int pillFor(const QString& title) {
    const double w = std::ceil(QFontMetricsF(AppFont::lumra(13, FontWeight::medium)).horizontalAdvance(title));
    return int(std::clamp(w + 24, 44.0, 260.0));
}

class PermissionsPanelTest : public ::testing::Test {
public:
    void make() {
        PermissionsPanel::Checks checks;
        checks.mic = [this] {
            ++reads;
            return mic;
        };
        checks.screen = [this] { return screen; };
        checks.accessibility = [this] { return ax; };
        PermissionsPanel::Asks asks;
        asks.requestTrust = [this] { said.push_back("trust"); };
        asks.openPane = [this](const std::string& pane, QWidget* from) {
            said.push_back("pane " + pane);
            froms.push_back(from);
        };
        panel = std::make_unique<PermissionsPanel>(checks, asks);
    }
    void SetUp() override { make(); }
    QRect workArea() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

    TestLoop loop;
    bool mic = true, screen = true, ax = true;
    int reads = 0;
    std::vector<std::string> said;
    std::vector<QWidget*> froms;
    std::unique_ptr<PermissionsPanel> panel;
};

TEST_F(PermissionsPanelTest, EachRowShowsItsStateAsDotAndButton) {
    struct Case {
        bool mic, screen, ax;
    };
    const Case cases[] = {{true, true, true}, {false, true, true}, {true, false, true},
                          {true, true, false}, {false, false, false}, {false, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mic) + std::to_string(c.screen) + std::to_string(c.ax));
        mic = c.mic, screen = c.screen, ax = c.ax;
        panel->show();
        const std::pair<PermissionsPanel::Row*, bool> rows[] = {
            {panel->micRow(), c.mic}, {panel->screenRow(), c.screen}, {panel->axRow(), c.ax}};
        for (auto [row, granted] : rows) {
            SCOPED_TRACE(row->title().toStdString());
            const QString word = granted ? "Open" : "Open Settings";
            EXPECT_EQ(row->shown(), granted);
            EXPECT_EQ(row->button()->text(), word);
            EXPECT_EQ(row->dotColor(), qcolor(granted ? Theme::green() : Theme::red()));
            // The pill fits its word: wider for the long one, back when it shortens.
            EXPECT_EQ(row->pillWidth(), pillFor(word));
            EXPECT_EQ(row->button()->width(), pillFor(word));
        }
        panel->hide();
    }
    EXPECT_EQ(panel->micRow()->title(), "Microphone");
    EXPECT_EQ(panel->screenRow()->title(), "Screen Recording");
    EXPECT_EQ(panel->axRow()->title(), "Accessibility");
    EXPECT_GT(pillFor("Open Settings"), pillFor("Open"));
}

TEST_F(PermissionsPanelTest, ANewRowHasNoWordUntilItsFirstState) {
    EXPECT_FALSE(panel->micRow()->shown().has_value());
    EXPECT_TRUE(panel->micRow()->button()->text().isEmpty());
    EXPECT_EQ(panel->micRow()->pillWidth(), 44);
    EXPECT_FALSE(panel->panel()->isVisible());
    EXPECT_FALSE(panel->refreshing());
}

TEST_F(PermissionsPanelTest, AllGrantedAtShowHidesOneAndAHalfSecondsAfterTheFirstTick) {
    panel->show();
    ASSERT_TRUE(panel->panel()->isVisible());
    // The refresh at show ran before the panel was up: no hide yet.
    EXPECT_FALSE(panel->hidePending());
    EXPECT_TRUE(panel->refreshing());
    loop.advance(0.99);
    EXPECT_FALSE(panel->hidePending());
    loop.advance(0.02);  // first tick
    EXPECT_TRUE(panel->hidePending());
    loop.advance(1.48);
    EXPECT_TRUE(panel->panel()->isVisible());
    loop.advance(0.02);
    EXPECT_FALSE(panel->panel()->isVisible());
    EXPECT_FALSE(panel->refreshing());
    EXPECT_FALSE(panel->hidePending());
    const int after = reads;
    loop.advance(5);
    EXPECT_EQ(reads, after) << "a hidden panel goes on reading";
}

TEST_F(PermissionsPanelTest, GrantingTheLastPermissionWhileShownTurnsItsRowAndHides) {
    ax = false;
    panel->show();
    loop.advance(3.5);
    EXPECT_TRUE(panel->panel()->isVisible());
    EXPECT_FALSE(panel->hidePending());
    EXPECT_EQ(panel->axRow()->button()->text(), "Open Settings");
    ax = true;
    loop.advance(0.5);  // the tick at 4 s
    EXPECT_EQ(panel->axRow()->button()->text(), "Open");
    EXPECT_EQ(panel->axRow()->dotColor(), qcolor(Theme::green()));
    EXPECT_TRUE(panel->hidePending());
    // More ticks come before the hide; they schedule it only once.
    loop.advance(1.49);
    EXPECT_TRUE(panel->panel()->isVisible());
    loop.advance(0.02);
    EXPECT_FALSE(panel->panel()->isVisible());
}

TEST_F(PermissionsPanelTest, OnlyShowOrHideCallOffAScheduledHide) {
    struct Case {
        const char* what;
        std::function<void(PermissionsPanelTest&)> between;
        bool visibleAfter;
    };
    const Case cases[] = {
        {"a permission withdrawn", [](PermissionsPanelTest& t) { t.mic = false; }, false},
        {"shown again", [](PermissionsPanelTest& t) { t.panel->show(); }, true},
        {"hidden", [](PermissionsPanelTest& t) { t.panel->hide(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mic = screen = ax = true;
        make();
        panel->show();
        loop.advance(1.0);
        ASSERT_TRUE(panel->hidePending());
        c.between(*this);
        if (std::string(c.what) == "hidden") {
            EXPECT_FALSE(panel->hidePending());
        }
        loop.advance(1.6);  // past the hide first scheduled
        EXPECT_EQ(panel->panel()->isVisible(), c.visibleAfter);
        panel->hide();
    }
}

TEST_F(PermissionsPanelTest, ShowingAgainRestartsTheOneTimer) {
    ax = false;  // nothing hides it
    panel->show();
    loop.advance(0.6);
    panel->show();
    const int after = reads;
    loop.advance(0.6);  // the first timer's tick would have come at 1.0
    EXPECT_EQ(reads, after);
    loop.advance(0.41);
    EXPECT_EQ(reads, after + 1);
    loop.advance(3.0);
    EXPECT_EQ(reads, after + 4) << "more than one timer ticks";
}

TEST_F(PermissionsPanelTest, UnchangedStatesRepaintNothingAndStatesOutliveHiding) {
    mic = false;
    panel->show();
    loop.advance(5);
    EXPECT_EQ(panel->micRow()->paints(), 1);
    EXPECT_EQ(panel->screenRow()->paints(), 1);
    panel->hide();
    mic = true;
    panel->show();
    EXPECT_EQ(panel->micRow()->paints(), 2);
    EXPECT_EQ(panel->screenRow()->paints(), 1);
}

TEST_F(PermissionsPanelTest, ALatePanelTickAfterItsOwnerLetItGoDoesNothing) {
    panel->show();
    loop.advance(1.0);
    ASSERT_TRUE(panel->hidePending());
    panel.reset();
    loop.advance(5);  // a tick or the hide reaching a gone panel would crash here
    SUCCEED();
}

TEST_F(PermissionsPanelTest, ThePanelStandsUnderTheTopOfTheWorkAreaCentredOnItsView) {
    const QRect area = workArea();
    QWidget window;
    window.setGeometry(area.x() + 40, area.y() + 200, area.width() - 80, 300);
    struct Case {
        const char* what;
        int viewX;  // in the window; -1: no view; -2: a view outside any shown window
        int viewWidth;
    };
    const Case cases[] = {{"no view", -1, 0},
                          {"a view in no shown window", -2, 0},
                          {"a view at the left edge", 0, 20},
                          {"a view at the right edge", area.width() - 100, 20},
                          {"a view in the middle", area.width() / 2 - 140, 100}};
    window.show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget loose;
        QWidget* view = nullptr;
        if (c.viewX == -2) {
            view = &loose;
        } else if (c.viewX >= 0) {
            view = new QWidget(&window);
            view->setGeometry(c.viewX, 10, c.viewWidth, 20);
        }
        panel->show(view);
        const QRect got = panel->panel()->frameGeometry();
        const int w = got.width();
        double centre = area.x() + area.width() / 2.0;
        if (c.viewX >= 0) centre = view->mapToGlobal(QPointF(c.viewWidth / 2.0, 0)).x();
        double x = std::min(std::max(centre - w / 2.0, area.x() + 12.0), double(area.x() + area.width() - w - 12));
        EXPECT_EQ(got.x(), int(std::lround(x)));
        EXPECT_EQ(got.y(), area.y() + 12);
        EXPECT_GE(got.x(), area.x() + 12);
        EXPECT_LE(got.right() + 1, area.x() + area.width() - 12);
        if (c.viewX >= 0) delete view;
        panel->hide();
    }
    EXPECT_EQ(panel->panel()->size(), QSize(PermissionsPanel::width, 3 * PermissionsPanel::rowHeight + 2));
}

TEST_F(PermissionsPanelTest, EachButtonOpensItsPaneAndOnlyAMissingTrustIsAskedFor) {
    struct Case {
        const char* what;
        bool ax;
        void (PermissionsPanel::*tap)();
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"microphone", true, &PermissionsPanel::micTapped, {"pane Privacy_Microphone"}},
        {"microphone missing", true, &PermissionsPanel::micTapped, {"pane Privacy_Microphone"}},
        {"screen", true, &PermissionsPanel::screenTapped, {"pane Privacy_ScreenCapture"}},
        {"accessibility trusted", true, &PermissionsPanel::axTapped, {"pane Privacy_Accessibility"}},
        {"accessibility missing", false, &PermissionsPanel::axTapped, {"trust", "pane Privacy_Accessibility"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ax = c.ax;
        mic = std::string(c.what) != "microphone missing";
        said.clear();
        froms.clear();
        (panel.get()->*c.tap)();
        EXPECT_EQ(said, c.said);
        ASSERT_FALSE(froms.empty());
        EXPECT_NE(froms.back(), nullptr);  // an explanation has a button to stand under
    }
    // The buttons themselves are wired to the taps.
    ax = mic = true;
    said.clear();
    panel->show();
    panel->axRow()->button()->click();
    panel->micRow()->button()->click();
    EXPECT_EQ(said, (std::vector<std::string>{"pane Privacy_Accessibility", "pane Privacy_Microphone"}));
}

TEST_F(PermissionsPanelTest, APreviewPaintsTheStatesAndShowsNothing) {
    QWidget* content = panel->preview(false, true, false);
    ASSERT_NE(content, nullptr);
    EXPECT_FALSE(panel->panel()->isVisible());
    EXPECT_FALSE(panel->refreshing());
    EXPECT_EQ(panel->micRow()->button()->text(), "Open Settings");
    EXPECT_EQ(panel->screenRow()->button()->text(), "Open");
    EXPECT_EQ(content->size(), QSize(PermissionsPanel::width, 3 * PermissionsPanel::rowHeight + 2));
    const QImage shot = content->grab().toImage();
    // The graphite ground inside the rounded corners, clear at the very corner.
    const QColor inside = shot.pixelColor(shot.width() / 2, 24);
    EXPECT_LT(inside.lightness(), 80);
    if (const char* dir = std::getenv("LUMRA_SHOT_DIR")) shot.save(QString(dir) + "/permissions-panel.png");
}

}  // namespace
}  // namespace lumra
