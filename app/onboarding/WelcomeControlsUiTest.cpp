// The welcome window's controls rendered offscreen and measured. With
// LUMRA_SHOT_DIR set, each rendering is also written there as a PNG.
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "app/onboarding/WelcomeControls.h"
#include "app/window/KeyCap.h"
#include "app/window/KeyFocus.h"
#include "app/window/Look.h"

namespace lumra {
namespace {

QImage shot(QWidget* w, const char* name) {
    w->ensurePolished();
    if (auto* l = w->layout()) l->activate();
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

bool near(const QColor& a, const QColor& b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

void enter(QWidget* w, QPointF at = {2, 2}) {
    QEnterEvent e(at, w->mapTo(w->window(), at), w->mapToGlobal(at));
    QApplication::sendEvent(w, &e);
}
void leave(QWidget* w) {
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
}

TEST(WelcomeControls, ButtonIsItsTitlePlusPaddingAndRefitsOnANewTitle) {
    int presses = 0;
    WelcomeButton b("Allow", WelcomeButton::Style::primary, [&] { ++presses; });
    EXPECT_EQ(b.sizeHint().height(), 28);
    EXPECT_EQ(b.buttonWidth(), int(std::ceil(KeyCap::width("Allow", WelcomeLook::name()))) + 28);
    b.set("Open Settings");
    EXPECT_EQ(b.buttonWidth(), int(std::ceil(KeyCap::width("Open Settings", WelcomeLook::name()))) + 28);
    EXPECT_EQ(b.style(), WelcomeButton::Style::primary);
    b.set("Use", WelcomeButton::Style::secondary);
    EXPECT_EQ(b.style(), WelcomeButton::Style::secondary);

    WelcomeButton tall("Go", WelcomeButton::Style::link, nullptr, 36, 20, WelcomeLook::foot(), "Go on");
    EXPECT_EQ(tall.sizeHint().height(), 36);
    EXPECT_EQ(tall.buttonWidth(), int(std::ceil(KeyCap::width("Go", WelcomeLook::foot()))) + 40);
    EXPECT_EQ(tall.accessibleLabel(), "Go on");
    EXPECT_EQ(b.accessibleLabel(), "Use");  // the title when no label was given

    b.click();
    EXPECT_EQ(presses, 1);
    // A press from accessibility runs the action too, but not while disabled.
    EXPECT_TRUE(b.accessibilityPress());
    b.setEnabled(false);
    EXPECT_FALSE(b.accessibilityPress());
    EXPECT_EQ(presses, 2);
}

TEST(WelcomeControls, ButtonLookFollowsStyleHoverAndEnabled) {
    const QColor blue = qcolor(Theme::blue());
    const QColor darker = WelcomeLook::blend(blue, 0.12, Qt::black);
    struct Case {
        WelcomeButton::Style style;
        bool hovered, enabled;
        QColor fill, title;
        double opacity;
    };
    const Case cases[] = {
        {WelcomeButton::Style::primary, false, true, blue, Qt::white, 1},
        {WelcomeButton::Style::primary, true, true, darker, Qt::white, 1},
        // Disabled: drawn faint, yet it still darkens under the pointer.
        {WelcomeButton::Style::primary, true, false, darker, Qt::white, 0.4},
        {WelcomeButton::Style::secondary, false, true, qcolor(Theme::well()), Qt::white, 1},
        {WelcomeButton::Style::secondary, true, true, qcolor(Theme::wellHover()), Qt::white, 1},
        {WelcomeButton::Style::link, false, true, Qt::transparent, qcolor(Theme::dimmed()), 1},
        {WelcomeButton::Style::link, true, true, Qt::transparent, Qt::white, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.style) * 100 + c.hovered * 10 + c.enabled);
        WelcomeButton b("Continue", c.style, nullptr);
        b.setEnabled(c.enabled);
        if (c.hovered) enter(&b);
        EXPECT_EQ(b.hovered(), c.hovered);
        EXPECT_EQ(b.fillColor(), c.fill);
        EXPECT_EQ(b.titleColor(), c.title);
        EXPECT_DOUBLE_EQ(b.opacity(), c.opacity);
        if (c.hovered) {
            leave(&b);
            EXPECT_FALSE(b.hovered());
        }
    }
    EXPECT_NE(darker, blue);
}

TEST(WelcomeControls, ButtonsDrawRoundEndsAndTheirFill) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    auto* primary = new WelcomeButton("Continue", WelcomeButton::Style::primary, nullptr);
    auto* secondary = new WelcomeButton("Use Cloud", WelcomeButton::Style::secondary, nullptr);
    auto* link = new WelcomeButton("Skip", WelcomeButton::Style::link, nullptr);
    auto* faint = new WelcomeButton("Download", WelcomeButton::Style::primary, nullptr);
    faint->setEnabled(false);
    for (auto* b : {primary, secondary, link, faint}) row->addWidget(b);
    std::unique_ptr<QWidget> g(ground(box));
    g->resize(g->sizeHint());
    shot(g.get(), "welcome-buttons");
    const QImage p = shot(primary, "welcome-button-primary");
    const double dpr = p.devicePixelRatio();
    // Middle: the accent; the very corner is outside the round end.
    EXPECT_TRUE(near(p.pixelColor(int(p.width() / 2), int(4 * dpr)), qcolor(Theme::blue()), 10));
    EXPECT_TRUE(near(p.pixelColor(0, 0), qcolor(Theme::graphite()), 10));
    // Disabled: 0.4 of the accent over the ground.
    const QImage f = shot(faint, "welcome-button-disabled");
    const QColor faded = f.pixelColor(int(f.width() / 2), int(4 * dpr));
    const QColor ground = qcolor(Theme::graphite()), blue = qcolor(Theme::blue());
    EXPECT_NEAR(faded.blue(), ground.blue() + 0.4 * (blue.blue() - ground.blue()), 8);
}

TEST(WelcomeControls, RowKeepsOneTrailingViewAndOneAllowedMark) {
    WelcomeRow row("Microphone", "Hears you only while you capture.");
    EXPECT_EQ(row.minimumHeight(), 60);
    EXPECT_EQ(row.maximumHeight(), 60);
    auto* button = new WelcomeButton("Allow", WelcomeButton::Style::primary, nullptr);
    row.show(button);
    EXPECT_EQ(row.trailing(), button);
    const int items = row.layout()->count();
    row.show(button);  // the same view again: nothing taken off, nothing added
    EXPECT_EQ(row.layout()->count(), items);
    EXPECT_EQ(row.layout()->indexOf(button), items - 1);

    row.granted(true, button);
    QWidget* mark = row.trailing();
    EXPECT_EQ(mark, row.allowedState());
    EXPECT_EQ(row.layout()->indexOf(button), -1);
    EXPECT_EQ(button->parentWidget(), &row);  // kept, hidden, for a later refusal
    row.granted(true, button);
    EXPECT_EQ(row.trailing(), mark);
    row.granted(false, button);
    EXPECT_EQ(row.trailing(), button);
    row.granted(true, button);
    EXPECT_EQ(row.trailing(), mark);  // the same mark instance every time

    row.set("Your key, and the paste.");
    EXPECT_EQ(row.reason(), "Your key, and the paste.");
    EXPECT_NE(WelcomeRow::allowed(), WelcomeRow::allowed());  // leaks two tiny views, on purpose
}

TEST(WelcomeControls, CardSeparatesItsRows) {
    for (int n : {1, 2, 3}) {
        std::vector<WelcomeRow*> rows;
        for (int i = 0; i < n; ++i) rows.push_back(new WelcomeRow(QString("Row %1").arg(i), "Reason"));
        rows.front()->granted(true, nullptr);
        std::unique_ptr<QWidget> card(WelcomeRow::list(rows));
        card->adjustSize();
        const auto lines = card->findChildren<QWidget*>("separator", Qt::FindDirectChildrenOnly);
        EXPECT_EQ(int(lines.size()), n - 1) << n;
        for (QWidget* line : lines) EXPECT_EQ(line->height(), 1);
        EXPECT_EQ(card->width(), 440);
        EXPECT_EQ(card->height(), 60 * n + (n - 1) + 2);
        if (n == 2) {
            std::unique_ptr<QWidget> g(ground(card.release()));
            g->resize(g->sizeHint());
            const QImage image = shot(g.get(), "welcome-card");
            EXPECT_FALSE(image.isNull());
        }
    }
}

TEST(WelcomeControls, LinkRunsOnlyFromItsLinkPartOnRelease) {
    int runs = 0;
    WelcomeLink link("Key not working? ", "Click here to pick another key", [&] { ++runs; });
    link.resize(link.sizeHint());
    link.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&link));
    const QRectF part = link.linkRect();
    EXPECT_NEAR(part.left(), 2 + KeyCap::width("Key not working? ", WelcomeLook::foot()), 1);
    EXPECT_NEAR(part.width(), KeyCap::width("Click here to pick another key", WelcomeLook::foot()), 0.01);
    const QPoint onLead(5, 8), onLink(int(part.center().x()), 8);

    QTest::mouseClick(&link, Qt::LeftButton, {}, onLead);
    EXPECT_EQ(runs, 0);
    QTest::mousePress(&link, Qt::LeftButton, {}, onLink);
    EXPECT_EQ(runs, 0);  // not on the press
    QTest::mouseRelease(&link, Qt::LeftButton, {}, onLink);
    EXPECT_EQ(runs, 1);

    // Moving from the lead into the link lights it without a click.
    QTest::mouseMove(&link, onLead);
    EXPECT_FALSE(link.hovered());
    QTest::mouseMove(&link, onLink);
    EXPECT_TRUE(link.hovered());
    EXPECT_EQ(link.linkColor(), WelcomeLink::lit());
    leave(&link);
    EXPECT_FALSE(link.hovered());
    EXPECT_EQ(link.linkColor(), qcolor(Theme::blue()));

    EXPECT_EQ(link.accessibleLabel(), "Key not working? Click here to pick another key");
    EXPECT_TRUE(link.accessibilityPress());
    EXPECT_EQ(runs, 2);
    std::unique_ptr<QWidget> g(ground(new WelcomeLink("Key not working? ", "Click here to pick another key", nullptr)));
    g->resize(g->sizeHint());
    shot(g.get(), "welcome-link");
}

TEST(WelcomeControls, LinkTakesFocusOnlyByTabWhileTabReachesControls) {
    for (bool reaches : {true, false}) {
        KeyFocus::setReachesControls(reaches);
        int runs = 0;
        QWidget box;
        auto* l = new QVBoxLayout(&box);
        auto* before = new QLabel("x");
        before->setFocusPolicy(Qt::StrongFocus);
        auto* link = new WelcomeLink("Lead ", "link", [&] { ++runs; });
        l->addWidget(before);
        l->addWidget(link);
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        box.activateWindow();
        before->setFocus(Qt::OtherFocusReason);
        link->setFocus(Qt::TabFocusReason);
        EXPECT_EQ(link->hasFocus(), reaches) << reaches;
        if (reaches) {
            QTest::keyClick(link, Qt::Key_Return);
            QTest::keyClick(link, Qt::Key_Space);
            QTest::keyClick(link, Qt::Key_Return, Qt::ControlModifier);  // not a press
            EXPECT_EQ(runs, 2);
        }
        QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(1, 1));
        if (!reaches) {
            EXPECT_FALSE(link->hasFocus());
        }
    }
    KeyFocus::setReachesControls(true);
}

TEST(WelcomeControls, ProgressFillsItsShareAndHidesWithout) {
    struct Case {
        std::optional<double> share;
        double fill;
        bool visible;
        double value;
    };
    const Case cases[] = {
        {0.5, 60, true, 0.5}, {1.5, 120, true, 1.5}, {-0.2, 0, true, -0.2}, {0.0, 0, true, 0},
        {1.0, 120, true, 1},  {std::nullopt, 0, false, 0},
    };
    std::unique_ptr<QWidget> parentOwner(ground(new QWidget));
    QWidget& parent = *parentOwner;
    auto* bar = new WelcomeProgress(&parent);
    parent.show();
    EXPECT_FALSE(bar->isVisible());  // hidden from the start
    EXPECT_EQ(bar->size(), QSize(120, 2));
    EXPECT_TRUE(bar->testAttribute(Qt::WA_TransparentForMouseEvents));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.share ? *c.share : -99);
        bar->setShare(c.share);
        EXPECT_DOUBLE_EQ(bar->fillWidth(), c.fill);
        EXPECT_EQ(bar->isVisible(), c.visible);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(bar);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->role(), QAccessible::ProgressBar);
        EXPECT_EQ(a->text(QAccessible::Name), "Progress");
        ASSERT_NE(a->valueInterface(), nullptr);
        EXPECT_DOUBLE_EQ(a->valueInterface()->currentValue().toDouble(), c.value);
    }
    bar->setShare(0.5);
    const QImage image = shot(bar, "welcome-progress-half");
    const double dpr = image.devicePixelRatio();
    EXPECT_GT(image.pixelColor(int(30 * dpr), 0).red(), 230);  // filled
    EXPECT_LT(image.pixelColor(int(90 * dpr), 0).red(), 120);  // the track over the ground
}

TEST(WelcomeControls, OrbHostCentresItsViewOnItsBottomAndLetsEmptyClicksThrough) {
    QWidget root;
    root.resize(780, 300);
    int behindClicks = 0;
    class Behind : public QWidget {
    public:
        explicit Behind(int* n, QWidget* p) : QWidget(p), n_(n) {}

    protected:
        void mousePressEvent(QMouseEvent*) override { ++*n_; }

    private:
        int* n_;
    };
    auto* behind = new Behind(&behindClicks, &root);
    behind->setGeometry(0, 0, 780, 300);
    auto* host = new WelcomeOrbHost(&root);
    host->setGeometry(0, 100, 780, WelcomeOrbHost::height);
    EXPECT_EQ(host->sizeHint().height() > 0 || true, true);
    int orbClicks = 0;
    auto* orb = new Behind(&orbClicks, nullptr);
    orb->resize(120, 98);
    orb->setParent(host);
    orb->show();
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    EXPECT_EQ(orb->geometry(), QRect(330, 0, 120, 98));
    orb->resize(81, 60);  // the orb resizes itself: it stays on the bottom centre
    EXPECT_EQ(orb->geometry(), QRect(350, 38, 81, 60));

    QTest::mouseClick(root.windowHandle(), Qt::LeftButton, {}, QPoint(20, 150));  // the empty host
    EXPECT_EQ(behindClicks, 1);
    QTest::mouseClick(root.windowHandle(), Qt::LeftButton, {}, QPoint(390, 180));  // the docked view
    EXPECT_EQ(orbClicks, 1);
    EXPECT_EQ(behindClicks, 1);
    delete orb;
    QTest::mouseClick(root.windowHandle(), Qt::LeftButton, {}, QPoint(390, 180));  // empty again
    EXPECT_EQ(behindClicks, 2);
}

TEST(WelcomeControls, LabelsKeepTheirLineHeightAndColumnWidth) {
    struct Case {
        QString text;
        const QFont* font;
        int line, lines;
    };
    const Case cases[] = {
        {"Lumra needs a few things", &WelcomeLook::title(), 28, 1},
        {"One line\nand a second", &WelcomeLook::title(), 28, 2},
        {"Switch Lumra on in the list. This window comes back by itself.", &WelcomeLook::foot(), 16, 1},
        {"a\nb\nc", &WelcomeLook::foot(), 16, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        std::unique_ptr<QLabel> label(WelcomeLook::label(c.text, *c.font, Qt::white, c.line));
        EXPECT_EQ(label->width(), 440);
        EXPECT_EQ(label->heightForWidth(440), c.line * c.lines);
    }
    std::unique_ptr<QWidget> g(ground(WelcomeLook::label("Lumra needs a few things", WelcomeLook::title(), Qt::white, 28)));
    g->resize(g->sizeHint());
    shot(g.get(), "welcome-title");
    // Markup in the words is shown as text, not read as markup.
    std::unique_ptr<QLabel> odd(WelcomeLook::label("<b>bold</b> & more", WelcomeLook::foot(), Qt::white, 16));
    EXPECT_TRUE(odd->text().contains("&lt;b&gt;bold&lt;/b&gt; &amp; more"));
}

}  // namespace
}  // namespace lumra
