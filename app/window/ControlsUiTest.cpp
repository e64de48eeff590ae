// The shared controls rendered offscreen and measured against their metrics.
// With LUMRA_SHOT_DIR set, each rendering is also written there as a PNG.
#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "app/window/AnswerPill.h"
#include "app/window/AppFont.h"
#include "app/window/ButtonView.h"
#include "app/window/ConfirmOverlay.h"
#include "app/window/EmptyState.h"
#include "app/window/FirstMouseSwitch.h"
#include "app/window/KeyCap.h"
#include "app/window/LinkLabel.h"
#include "app/window/LinkedWords.h"
#include "app/window/Look.h"
#include "app/window/LumraWindow.h"
#include "app/window/OverlayScrollView.h"
#include "app/window/PaletteMenu.h"
#include "app/window/Pressable.h"
#include "app/window/ShadowCard.h"
#include "app/window/ShellWindow.h"
#include "app/window/TextBlock.h"
#include "app/window/TextStyle.h"
#include "app/window/WindowParts.h"
#include "platform/dispatch/TestLoop.h"
#include "platform/store/Defaults.h"
#include "tests/support/TempDir.h"

namespace lumra {
namespace {

// Runs what showing and closing a menu posted (deferred deletes among it),
// without waiting on the clock.
void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
}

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

TEST(Controls, SwitchTrackAndKnob) {
    FirstMouseSwitch off, on;
    on.setState(FirstMouseSwitch::State::on);
    QImage a = shot(&off, "switch-off"), b = shot(&on, "switch-on");
    EXPECT_EQ(a.size(), QSize(34, 20) * a.devicePixelRatio());
    // The knob sits 2 in from the left when off, from the right when on.
    EXPECT_TRUE(near(a.pixelColor(10, 10), Qt::white));
    EXPECT_TRUE(near(b.pixelColor(24, 10), Qt::white));
    EXPECT_TRUE(near(b.pixelColor(5, 10), qcolor(Theme::blue()), 10));
}

TEST(Controls, PillWidthsFollowTheirTitles) {
    auto make = [](const QString& title, bool chevron, std::optional<std::string> icon, bool primary) {
        auto* b = new PaletteButton;
        WindowParts::pill(b);
        WindowParts::setPill(b, title, chevron, icon, primary);
        return b;
    };
    auto* one = make("X", false, std::nullopt, false);
    EXPECT_EQ(*WindowParts::pillWidth(one), 44);
    auto* longer = make(QString(200, 'w'), false, std::nullopt, false);
    EXPECT_EQ(*WindowParts::pillWidth(longer), 260);
    EXPECT_TRUE(longer->shownTitle().endsWith(QChar(0x2026)));
    const double title = std::ceil(QFontMetricsF(AppFont::lumra(13, FontWeight::medium)).horizontalAdvance("Keep audio"));
    auto* chevron = make("Keep audio", true, std::string("rl-mic"), false);
    EXPECT_EQ(*WindowParts::pillWidth(chevron), int(title) + 38);  // the chevron wins over the icon
    EXPECT_EQ(chevron->imagePosition(), PaletteButton::ImagePosition::trailing);
    auto* primary = make("Download", false, std::nullopt, true);
    EXPECT_EQ(primary->borderWidth(), 0);
    EXPECT_EQ(primary->titleColor(), qcolor(Theme::graphite()));
    WindowParts::setPill(primary, "Download");
    EXPECT_EQ(primary->borderWidth(), 1);
    EXPECT_EQ(*primary->hoverWell(), Look::well());
    auto* row = new QWidget;
    auto* l = new QHBoxLayout(row);
    for (auto* b : {one, chevron, make("Download", false, std::nullopt, true), make("Copy", false, std::string("rl-copy"), false)})
        l->addWidget(b);
    auto* g = ground(row);
    shot(g, "pills");
    delete g;
    delete longer;
}

TEST(Controls, RowsGroupsAndTheColumn) {
    auto* sw = new FirstMouseSwitch;
    QWidget* r = WindowParts::row("Share usage", sw);
    EXPECT_EQ(*WindowParts::rowHeight(r), 44);
    auto* stack = new Stack;
    auto* card = WindowParts::group({r, WindowParts::row("Voice commands", new FirstMouseSwitch)}, stack);
    EXPECT_EQ(stack->arranged().size(), 2u);
    WindowParts::fill(stack, {WindowParts::row("One", new FirstMouseSwitch), WindowParts::row("Two", new FirstMouseSwitch),
                              WindowParts::row("Three", new FirstMouseSwitch)});
    EXPECT_EQ(stack->arranged().size(), 3u);
    QWidget page;
    page.resize(900, 400);
    Stack* column = WindowParts::pageStack({card}, &page);
    page.show();
    QApplication::processEvents();
    EXPECT_EQ(column->width(), 680);
    EXPECT_EQ(column->x(), 0);
    page.resize(500, 400);
    QApplication::processEvents();
    EXPECT_EQ(column->width(), 500);
    auto* g = ground(card);
    g->resize(420, 180);
    card->setParent(g);
    g->layout()->addWidget(card);
    shot(g, "group");
    delete g;
}

TEST(Controls, SidebarAndBackRows) {
    auto* column = new QWidget;
    column->setFixedWidth(148);
    auto* l = new QVBoxLayout(column);
    l->setSpacing(2);
    auto* selected = new SidebarRow("Captures", "rl-mic", [] {});
    selected->setSelected(true);
    auto* plain = new SidebarRow("Agents", "rl-robot", [] {});
    l->addWidget(selected);
    l->addWidget(plain);
    l->addWidget(new BackRow("Settings", false, [] {}));
    auto* pane = new BackRow("Captures", true, [] {});
    l->addWidget(pane);
    EXPECT_EQ(selected->height(), 30);
    EXPECT_EQ(selected->focusRadius(), 8);
    EXPECT_EQ(pane->focusRadius(), 6);
    EXPECT_EQ(selected->currentFill(), Look::navSelected());
    QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
    QApplication::sendEvent(selected, &enter);
    EXPECT_EQ(selected->currentFill(), Look::navSelected());  // hover ignored while selected
    selected->setSelected(false);
    EXPECT_NEAR(selected->currentFill().alphaF(), 0.05, 0.01);
    selected->setSelected(true);
    auto* g = ground(column, 10);
    QPalette p = g->palette();
    p.setColor(QPalette::Window, Look::sidebar());
    g->setPalette(p);
    shot(g, "sidebar-rows");
    delete g;
}

TEST(Controls, RowsActOnAReleaseInsideOnly) {
    int pressed = 0;
    SidebarRow row("Captures", "rl-mic", [&] { ++pressed; });
    row.resize(148, 30);
    row.show();
    QTest::mousePress(&row, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(&row, Qt::LeftButton, {}, QPoint(300, 10));  // dragged off
    EXPECT_EQ(pressed, 0);
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(pressed, 1);
    EXPECT_FALSE(row.hasFocus());
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QApplication::sendEvent(&row, &space);
    QKeyEvent held(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r", true);
    QApplication::sendEvent(&row, &held);
    EXPECT_EQ(pressed, 2);
    EXPECT_EQ(row.focusPolicy(), Qt::TabFocus);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&row);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::Button);
    EXPECT_EQ(face->text(QAccessible::Name), "Captures");
    face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(pressed, 3);
}

TEST(Controls, EmptyStateBalancesItsLines) {
    EmptyState one("rl-mic", "No captures", "Nothing here.", 400);
    EXPECT_EQ(one.widest(), 404);
    const double single = KeyCap::width("Nothing here.", AppFont::lumra(13));
    EXPECT_NEAR(one.wrapWidth(), single, 1.5);
    QWidget page;
    page.resize(600, 400);
    auto* two = new EmptyState(
        "rl-mic", "No captures",
        "Your captures will be listed here once you have made one with the start key or the orb.", 400);
    const double w = two->wrapWidth();
    EXPECT_LT(w, 404);
    // The narrowest width that keeps two lines: a point less would need a third.
    TextBlock probe;
    probe.setText(two->text(), AppFont::lumra(13), Qt::white, 18);
    EXPECT_EQ(probe.lineCount(w), probe.lineCount(404));
    EXPECT_GT(probe.lineCount(w - 1.5), probe.lineCount(404));
    two->setText(two->text());
    EXPECT_EQ(two->wrapWidth(), w);  // the same text gives the same width
    two->place(&page);
    page.show();
    QApplication::processEvents();
    EXPECT_EQ(page.childAt(two->geometry().center()), nullptr);  // the mouse passes through
    auto* g = ground(new EmptyState("rl-mic", "No captures",
                                    "Your captures will be listed here once you have made one with the start key or the orb.",
                                    320));
    shot(g, "empty-state");
    delete g;
}

TEST(Controls, ConfirmationCardAndPills) {
    QWidget window;
    window.resize(780, 540);
    window.setAutoFillBackground(true);
    QPalette p = window.palette();
    p.setColor(QPalette::Window, qcolor(Theme::graphite()));
    window.setPalette(p);
    auto* label = new Label("Some page content under the overlay", &window);
    label->setGeometry(20, 50, 400, 20);
    int dismissed = 0, confirmed = 0;
    auto* first = ConfirmOverlay::show("First?", "Delete", &window, [&] { ++confirmed; });
    first->onDismiss = [&] { ++dismissed; };
    auto* overlay = ConfirmOverlay::show(
        "Delete this capture? Its audio, words and marks go to the Trash, and the list forgets it.",
        "Move to Trash", &window, [&] { ++confirmed; });
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(confirmed, 0);
    EXPECT_EQ(ConfirmOverlay::showing(&window), overlay);
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(overlay->card()->width(), 300);
    EXPECT_EQ(overlay->message()->width(), 258);
    EXPECT_GT(overlay->message()->height(), 18);  // wrapped onto more lines
    EXPECT_EQ(overlay->message()->y(), 21);
    const QRect cancel = overlay->cancelButton()->geometry(), answer = overlay->confirmButton()->geometry();
    EXPECT_EQ(answer.right() + 1, 300 - 21);
    EXPECT_EQ(answer.left() - (cancel.right() + 1), 8);
    EXPECT_EQ(overlay->card()->height() - (answer.bottom() + 1), 17);
    EXPECT_EQ(answer.top() - (overlay->message()->geometry().bottom() + 1), 20);
    EXPECT_EQ(answer.height(), 28);
    const double confirmTitle = std::ceil(QFontMetricsF(AppFont::lumra(13, FontWeight::medium)).horizontalAdvance("Move to Trash"));
    EXPECT_EQ(answer.width(), int(confirmTitle) + 28);
    QTest::mouseClick(label, Qt::LeftButton);  // clicks on the dimmed area do nothing
    EXPECT_EQ(ConfirmOverlay::showing(&window), overlay);
    shot(&window, "confirm");
    overlay->cancelButton()->click();
    EXPECT_EQ(confirmed, 0);
    EXPECT_EQ(ConfirmOverlay::showing(&window), nullptr);
    overlay = ConfirmOverlay::show("Choose this model?", "Choose", &window, [&] { ++confirmed; },
                                   ConfirmOverlay::Style::primary);
    std::vector<std::string> order;
    overlay->onDismiss = [&] { order.push_back("dismiss"); };
    overlay = ConfirmOverlay::show("Choose this model?", "Choose", &window, [&] { order.push_back("confirm"); },
                                   ConfirmOverlay::Style::primary);
    overlay->onDismiss = [&] { order.push_back("dismiss"); };
    EXPECT_EQ(overlay->confirmButton()->color(), qcolor(Theme::blue()));
    overlay->confirmButton()->click();
    EXPECT_EQ(order, (std::vector<std::string>{"dismiss", "dismiss", "confirm"}));
}

TEST(Controls, LinksActOnlyOnTheirWords) {
    int performed = 0;
    LinkedWords words("Copy", " the connect line and paste it into your agent's terminal.",
                      [&](LinkedWords&) { ++performed; });
    words.resize(260, words.heightForWidth(260));
    words.show();
    QTest::mouseClick(&words, Qt::LeftButton, {}, QPoint(200, 30));  // the plain words
    EXPECT_EQ(performed, 0);
    QTest::mouseClick(&words, Qt::LeftButton, {}, QPoint(5, 9));
    EXPECT_EQ(performed, 1);
    const int renders = words.renders();
    words.setRest(words.rest());
    EXPECT_EQ(words.renders(), renders);
    words.setLinkWords("Copy the line");
    EXPECT_EQ(words.renders(), renders + 1);
    EXPECT_NEAR(words.linkRect().width(), KeyCap::width("Copy the line", AppFont::lumra(13, FontWeight::medium)), 0.01);
    EXPECT_EQ(words.accessibleHelp(), "the connect line and paste it into your agent's terminal.");
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&words);
    EXPECT_EQ(face->role(), QAccessible::Link);
    shot(ground(&words), "linked-words");

    std::vector<QUrl> opened;
    LinkLabel::setOpener([&](const QUrl& url) { opened.push_back(url); });
    LinkLabel good("Privacy", QString("https://example.invalid/privacy"));
    LinkLabel bad("Broken", QString("not an address"));
    EXPECT_FALSE(bad.address().has_value());
    EXPECT_FALSE(bad.open());
    good.resize(80, 18);
    good.show();
    QTest::mouseClick(&good, Qt::LeftButton);
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_FALSE(good.hasFocus());
    QAccessible::queryAccessibleInterface(&bad)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(opened.size(), 1u);
}

TEST(Controls, KeyCapsAndSentences) {
    KeyCap command(KeyCap::Key::command(), KeyCap::Size::large, true);
    EXPECT_EQ(command.sizeHint().height(), 37);
    EXPECT_GT(command.sizeHint().width(), 36);  // the word "Super" and its margins
    KeyCap inRow(KeyCap::Key::command(), KeyCap::Size::large, false);
    EXPECT_EQ(inRow.capWidth(), command.capWidth());  // one word, alone or in a row
    EXPECT_FALSE(inRow.symbolOnly());
    QWidget* lone = KeyCap::row({KeyCap::Key::fn()});
    EXPECT_NE(dynamic_cast<KeyCap*>(lone), nullptr);
    KeyCap lit(KeyCap::Key::letter("z"), KeyCap::Size::row, true), dark(KeyCap::Key::letter("z"), KeyCap::Size::row, true);
    lit.setLit(true);
    QImage a = lit.grab().toImage(), b = dark.grab().toImage();
    EXPECT_TRUE(near(a.pixelColor(3, 14), KeyCap::litFill(), 3));
    EXPECT_TRUE(near(b.pixelColor(3, 14), KeyCap::fill(), 3));

    auto* column = new QWidget;
    auto* l = new QVBoxLayout(column);
    l->setSpacing(10);
    for (auto size : {KeyCap::Size::large, KeyCap::Size::title, KeyCap::Size::row, KeyCap::Size::small}) {
        auto* line = new QWidget;
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(KeyCap::row({KeyCap::Key::command()}, size));
        h->addWidget(KeyCap::row({KeyCap::Key::shift(), KeyCap::Key::command(), KeyCap::Key::space()}, size));
        h->addWidget(KeyCap::row({KeyCap::Key::letter("z")}, size));
        h->addStretch(1);
        l->addWidget(line);
    }
    l->addWidget(KeyCap::sentence({QString("Hold"), std::vector<KeyCap::Key>{KeyCap::Key::fn()}, QString("and speak"),
                                   std::vector<KeyCap::Key>{}},
                                  TextStyles::font(TextStyle::body)));
    auto* listening = new ListeningCap("Type a shortcut", false);
    l->addWidget(listening);
    auto* g = ground(column);
    g->resize(520, 330);
    g->show();
    QApplication::processEvents();
    EXPECT_TRUE(listening->pulsing());
    shot(g, "key-caps");
    ListeningCap::setReduceMotion(true);
    g->hide();
    g->show();
    EXPECT_FALSE(listening->pulsing());
    EXPECT_EQ(listening->glowOpacity(), 0);
    ListeningCap::setReduceMotion(false);
    delete g;
}

TEST(Controls, PopUpMenuPlacementAndTags) {
    EXPECT_EQ(PaletteMenu::location(QRect(0, 0, 80, 28), PaletteMenu::Placement::under, 100), QPoint(0, 34));
    EXPECT_EQ(PaletteMenu::location(QRect(0, 0, 80, 28), PaletteMenu::Placement::aboveWindow, 100), QPoint(0, -106));
    EXPECT_TRUE(PaletteMenu::image(PaletteMenu::Lane::none()).isNull());
    const QImage empty = PaletteMenu::image(PaletteMenu::Lane::empty());
    EXPECT_EQ(empty.deviceIndependentSize(), QSizeF(14, 14));
    QWidget host;
    host.resize(200, 100);
    auto* button = new PaletteButton(&host);
    button->setGeometry(10, 10, 80, 28);
    host.show();
    int firstClosed = 0, secondClosed = 0, picked = -1;
    PaletteMenu::show({PaletteMenu::Row{"A", true, [] {}}}, button, PaletteMenu::Placement::under, [&] { ++firstClosed; });
    PaletteMenu::show({PaletteMenu::Fact{"Information"}, PaletteMenu::Separator{},
                       PaletteMenu::Row{"One", true, [&] { picked = 0; }},
                       PaletteMenu::DetailRow{"Two", "with a subtitle", false, [&] { picked = 1; }},
                       PaletteMenu::LaneRow{"Three", PaletteMenu::Lane::dot(qcolor(Theme::green())), [&] { picked = 2; }}},
                      button, PaletteMenu::Placement::under, [&] { ++secondClosed; });
    PaletteMenu* menu = PaletteMenu::current();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->actionCount(), 3u);  // facts and separators take no slot
    settle();
    EXPECT_EQ(firstClosed, 1);  // the first never opened
    EXPECT_TRUE(menu->menu()->isVisible());
    shot(menu->menu(), "menu");
    // A long fact wraps at the menu's width instead of running past the window.
    PaletteMenu::show({PaletteMenu::Fact{QString("Lumra records from the sound server's default input. ").repeated(4)}},
                      button);
    settle();
    ASSERT_TRUE(PaletteMenu::current());
    EXPECT_LE(PaletteMenu::current()->menu()->width(), 360);
    EXPECT_GT(PaletteMenu::current()->menu()->height(), 60);
    PaletteMenu::closeCurrent();
    PaletteMenu::show({PaletteMenu::Fact{"Information"}, PaletteMenu::Separator{},
                       PaletteMenu::Row{"One", true, [&] { picked = 0; }},
                       PaletteMenu::DetailRow{"Two", "with a subtitle", false, [&] { picked = 1; }},
                       PaletteMenu::LaneRow{"Three", PaletteMenu::Lane::dot(qcolor(Theme::green())), [&] { picked = 2; }}},
                      button, PaletteMenu::Placement::under, [&] { ++secondClosed; });
    menu = PaletteMenu::current();
    settle();
    secondClosed = 0;
    menu->picked(2);
    EXPECT_EQ(picked, 2);
    menu->picked(7);
    EXPECT_EQ(picked, 2);
    PaletteMenu::closeCurrent();
    EXPECT_EQ(PaletteMenu::current(), nullptr);
    settle();
    EXPECT_EQ(secondClosed, 1);
}

TEST(Controls, ScrollViewGutter) {
    OverlayScrollView scroll(20);
    scroll.resize(600, 300);
    auto* doc = new QWidget;
    doc->setMinimumHeight(900);
    scroll.hold(doc);
    scroll.show();
    QApplication::processEvents();
    EXPECT_EQ(doc->width(), 580);
    EXPECT_TRUE(scroll.scroller()->isVisible());
    EXPECT_GE(scroll.scroller()->x(), 580);
    OverlayScrollView flush(0);
    flush.resize(600, 300);
    auto* doc2 = new QWidget;
    flush.hold(doc2);
    flush.show();
    QApplication::processEvents();
    EXPECT_EQ(doc2->width(), 600);
    EXPECT_FALSE(flush.scroller()->isVisible());  // nothing to scroll
    // The page's ground shows through, whatever the desktop's palette.
    QWidget ground;
    ground.resize(300, 200);
    QPalette dark = ground.palette();
    dark.setColor(QPalette::Window, Qt::black);
    ground.setPalette(dark);
    ground.setAutoFillBackground(true);
    auto* inner = new OverlayScrollView(20, &ground);
    inner->setGeometry(0, 0, 300, 200);
    inner->hold(new QWidget);
    ground.show();
    QApplication::processEvents();
    const QImage image = ground.grab().toImage();
    EXPECT_EQ(image.pixelColor(100, 100), QColor(Qt::black));
}

// The knob over virtual time: shown while the list moves, gone once it rests,
// back on a scroll and while the pointer is over it.
TEST(Controls, TheOverlayScrollersKnobFadesAfterItsRestAndComesBackOnScrollOrHover) {
    TestLoop loop;
    OverlayScrollView view(20);
    view.resize(300, 200);
    auto* doc = new QWidget;
    doc->setMinimumHeight(2000);
    view.hold(doc);
    view.show();
    QApplication::processEvents();
    OverlayScroller* knob = view.scroller();
    ASSERT_TRUE(knob->isVisible());
    const double hold = OverlayScroller::holdSeconds, fade = OverlayScroller::fadeSeconds;
    auto alphaAfter = [&](double seconds) {
        loop.advance(seconds);
        return knob->knobAlpha();
    };
    auto painted = [&] {
        const QImage image = knob->grab().toImage();
        int most = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) most = std::max(most, image.pixelColor(x, y).alpha());
        return most;
    };
    // Five scrolls in a row: each one shows the knob and restarts its rest.
    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        view.verticalScrollBar()->setValue(i * 100);
        EXPECT_EQ(knob->value(), i * 100);
        EXPECT_DOUBLE_EQ(alphaAfter(0), 1);
        EXPECT_DOUBLE_EQ(alphaAfter(hold - 0.1), 1);
        EXPECT_GT(painted(), 0);
        EXPECT_NEAR(alphaAfter(0.1 + fade / 2), 0.5, 1e-6);
        EXPECT_DOUBLE_EQ(alphaAfter(fade / 2 + 0.01), 0);
        EXPECT_EQ(painted(), 0) << "nothing left of the knob";
        EXPECT_DOUBLE_EQ(alphaAfter(10), 0);
    }
    // The pointer over it keeps it up, however long; leaving starts the rest.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(knob, &enter);
    EXPECT_DOUBLE_EQ(alphaAfter(0), 1);
    EXPECT_DOUBLE_EQ(alphaAfter(30), 1);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(knob, &leave);
    EXPECT_DOUBLE_EQ(alphaAfter(hold), 1);
    EXPECT_DOUBLE_EQ(alphaAfter(fade + 0.01), 0);
}

TEST(Controls, TheShellOnItsPages) {
    lumra::testing::TempDir home;
    Defaults::resetStandardForTesting(home.path().string());
    LumraWindow win(WindowPageMakers{});
    win.open("status menu");
    QApplication::processEvents();
    ShellWindow* shell = win.window();
    shell->setButtonLayout(ButtonLayout::parse("close,minimize:"));
    using B = ButtonLayout::Button;
    EXPECT_EQ(QRectF(shell->button(B::close)->geometry()).center(), QPointF(26, 26));
    EXPECT_EQ(shell->button(B::minimize)->x() - shell->button(B::close)->x(), ShellWindow::pitch);
    // The header sits level with the window buttons; the first sidebar row 50 below the top.
    const QPoint title = win.paneTitle()->mapTo(shell, win.paneTitle()->rect().center());
    EXPECT_NEAR(title.y(), 26, 1);
    EXPECT_EQ(win.topRow(WindowPage::Top::captures)->mapTo(shell, QPoint(0, 0)).y(), 50);
    EXPECT_EQ(win.topRow(WindowPage::Top::captures)->mapTo(shell, QPoint(0, 0)).x(), 10);
    shot(shell, "shell-captures");
    win.select(WindowPage::capture("/library/2026-12-26 10.15.lumra"));
    QApplication::processEvents();
    shot(shell, "shell-capture");
    win.select(WindowPage::settings(SettingsSection::shortcuts));
    QApplication::processEvents();
    shot(shell, "shell-settings");
    win.select(WindowPage::howItWorks());
    QApplication::processEvents();
    shot(shell, "shell-how");
    win.hide();
}

// The top row under two layouts, as the desktop would place its buttons: flat
// light symbols on the window's own dark ground where the layout says, none of
// another system's coloured discs; the pointer's well and the pressed one; the
// buttons' names; and what they do.
TEST(Controls, TheWindowButtonsAreTheDesktopsFlatSymbolsWhereItsLayoutPutsThem) {
    lumra::testing::TempDir home;
    Defaults::resetStandardForTesting(home.path().string());
    LumraWindow win(WindowPageMakers{});
    win.open("status menu");
    ShellWindow* shell = win.window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(shell));
    using B = ButtonLayout::Button;
    auto colourful = [](const QImage& image, const QRect& area) {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.hsvSaturation() > 90 && c.value() > 90) ++n;
            }
        return n;
    };
    // The brightest pixel near a point: a symbol's stroke.
    auto brightest = [](const QImage& image, QPoint at) {
        int best = 0;
        for (int dy = -6; dy <= 6; ++dy)
            for (int dx = -6; dx <= 6; ++dx) best = std::max(best, image.pixelColor(at + QPoint(dx, dy)).value());
        return best;
    };
    struct Case {
        const char* layout;
        std::vector<B> left, right;
        const char* name;
    } cases[] = {
        {"close,minimize:", {B::close, B::minimize}, {}, "shell-buttons-left"},
        {":minimize,close", {}, {B::minimize, B::close}, "shell-buttons-right"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        shell->setButtonLayout(ButtonLayout::parse(std::string(c.layout)));
        QApplication::processEvents();
        EXPECT_EQ(shell->button(B::maximize), nullptr);
        const QImage top = shot(shell, c.name).copy(0, 0, shell->width(), ShellWindow::titlebarHeight + 4);
        EXPECT_EQ(colourful(top, top.rect()), 0) << "no coloured discs";
        const int ground = qcolor(Theme::graphite()).value();
        for (const auto& side : {c.left, c.right})
            for (B kind : side) {
                QWidget* b = shell->button(kind);
                ASSERT_TRUE(b);
                const QPoint centre = shell->buttonCentre(kind);
                EXPECT_EQ(QRectF(b->geometry()).center(), QPointF(centre));
                EXPECT_EQ(centre.y(), 26);
                EXPECT_GT(brightest(top, centre), 170) << "a light symbol";
                // Nothing at the button's rim: flat, no disc behind the symbol.
                EXPECT_LE(top.pixelColor(centre + QPoint(10, 0)).value(), ground + 12);
                QAccessibleInterface* a = QAccessible::queryAccessibleInterface(b);
                ASSERT_TRUE(a);
                EXPECT_EQ(a->text(QAccessible::Name), ButtonLayout::title(kind));
                EXPECT_EQ(a->role(), QAccessible::Button);
            }
        const int closeX = shell->buttonCentre(B::close).x();
        EXPECT_EQ(closeX < shell->width() / 2, c.left.size() == 2u);
        // Nothing drawn on the side the layout leaves empty.
        const QRect empty = c.left.empty() ? QRect(4, 10, 80, 30) : QRect(shell->width() - 84, 10, 80, 30);
        int lit = 0;
        for (int y = empty.top(); y <= empty.bottom(); ++y)
            for (int x = empty.left(); x <= empty.right(); ++x) lit += top.pixelColor(x, y).value() > 170;
        EXPECT_EQ(lit, 0);
    }

    // Hover and pressed looks: a well that deepens, under the pointer only.
    QWidget* close = shell->button(B::close);
    const QPoint rim = close->rect().center() + QPoint(8, 0);
    const int plain = close->grab().toImage().pixelColor(rim).value();
    QTest::mouseMove(shell->windowHandle(), QPoint(400, 300));  // into the window first
    QTest::mouseMove(shell->windowHandle(), shell->buttonCentre(B::close));
    ASSERT_TRUE(QTest::qWaitFor([&] { return close->underMouse(); }));
    const int hovered = close->grab().toImage().pixelColor(rim).value();
    QTest::mousePress(shell->windowHandle(), Qt::LeftButton, {}, shell->buttonCentre(B::close));
    const int pressed = close->grab().toImage().pixelColor(rim).value();
    EXPECT_LT(plain, hovered);
    EXPECT_LT(hovered, pressed);
    EXPECT_TRUE(shell->isVisible());  // a press alone does nothing
    QTest::mouseRelease(shell->windowHandle(), Qt::LeftButton, {}, shell->buttonCentre(B::close));
    EXPECT_FALSE(shell->isVisible());  // close hides the window
    win.open("status menu");
    shell->setButtonLayout(ButtonLayout::parse(std::string("close,minimize,maximize:")));
    QApplication::processEvents();
    static_cast<Pressable*>(dynamic_cast<Pressable*>(shell->button(B::maximize)))->accessibilityPress();
    EXPECT_TRUE(QTest::qWaitFor([&] { return shell->isMaximized(); }));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(shell->button(B::maximize))->text(QAccessible::Name), "Restore");
    win.hide();
}

}  // namespace
}  // namespace lumra
