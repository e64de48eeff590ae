// Style tokens, the app font and the panels and controls, on the offscreen platform.
#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

#include "app/window/AppFont.h"
#include "app/window/FirstMouseSwitch.h"
#include "app/window/KeyFocus.h"
#include "app/window/Look.h"
#include "app/window/PaletteButton.h"
#include "app/window/PalettePanel.h"
#include "app/window/TextStyle.h"

namespace lumra {
namespace {

TEST(AppFont, OneFontObjectPerSizeAndWeight) {
    const QFont& a = AppFont::lumra(13, FontWeight::medium);
    const QFont& b = AppFont::lumra(13, FontWeight::medium);
    const QFont& c = AppFont::lumra(13);
    EXPECT_EQ(&a, &b);
    EXPECT_NE(&a, &c);
    EXPECT_EQ(a.pixelSize(), 13);
    EXPECT_EQ(a.weight(), QFont::Medium);
    EXPECT_EQ(c.weight(), QFont::Normal);
    EXPECT_EQ(AppFont::cacheKey(13, FontWeight::medium), "13 500");
    EXPECT_EQ(AppFont::cacheKey(12.5, FontWeight::semibold), "12.5 600");
}

TEST(TextStyle, SizesWeightsAndLineHeights) {
    struct Case {
        TextStyle style;
        double size, line;
        QFont::Weight weight;
    } cases[] = {
        {TextStyle::display, 28, 32, QFont::DemiBold}, {TextStyle::reading, 15, 24, QFont::Normal},
        {TextStyle::heading, 13, 18, QFont::DemiBold}, {TextStyle::body, 13, 18, QFont::Normal},
        {TextStyle::caption, 11, 14, QFont::Normal},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextStyles::size(c.style), c.size);
        EXPECT_EQ(TextStyles::lineHeight(c.style), c.line);
        EXPECT_EQ(TextStyles::font(c.style).pixelSize(), int(c.size));
        EXPECT_EQ(TextStyles::font(c.style).weight(), c.weight);
        EXPECT_EQ(TextStyles::medium(c.style).weight(), QFont::Medium);
        EXPECT_EQ(TextStyles::medium(c.style).pixelSize(), int(c.size));
    }
    EXPECT_EQ(&TextStyles::medium(TextStyle::heading), &AppFont::lumra(13, FontWeight::medium));
}

TEST(Look, ColourTokensAreMadeOnceAndFocusRingSetsOpacity) {
    EXPECT_EQ(&Look::well(), &Look::well());
    EXPECT_NEAR(Look::focusRing().alphaF(), 0.7, 1e-3);
    EXPECT_EQ(Look::focusRing().rgb(), qcolor(Theme::blue()).rgb());
    EXPECT_NEAR(Look::groupFill().alphaF(), 0.04, 1e-3);
    EXPECT_NEAR(Look::sidebar().redF(), 0.078, 1e-3);
    EXPECT_EQ(Look::size, QSize(780, 540));
}

TEST(PalettePanel, NeverTakesFocusOrActivation) {
    PalettePanel panel(QRect(10, 10, 100, 60));
    EXPECT_TRUE(panel.windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(panel.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(panel.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_FALSE(PalettePanel::canBecomeKey());
    EXPECT_EQ(panel.geometry(), QRect(10, 10, 100, 60));
}

TEST(PaletteButton, HoverChangesTheFillOnlyWithAWell) {
    PaletteButton plain;
    plain.resize(80, 28);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&plain, &enter);
    EXPECT_FALSE(plain.fill().has_value());

    PaletteButton button;
    button.setHoverWell(qcolor(Theme::well()));
    EXPECT_EQ(*button.fill(), qcolor(Theme::well()));
    QApplication::sendEvent(&button, &enter);
    EXPECT_EQ(*button.fill(), qcolor(Theme::wellHover()));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_EQ(*button.fill(), qcolor(Theme::well()));
    button.setHoverWell(std::nullopt);
    EXPECT_EQ(*button.fill(), qcolor(Theme::well()));  // none leaves the fill as it is
}

TEST(PaletteButton, ReturnPressesOnceAndAClickNeverFocuses) {
    QWidget window;
    auto* button = new PaletteButton(&window);
    button->setText("Go");
    button->resize(60, 28);
    int presses = 0;
    QObject::connect(button, &QAbstractButton::clicked, [&] { ++presses; });
    window.show();
    EXPECT_EQ(button->focusPolicy(), Qt::TabFocus);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(presses, 1);
    EXPECT_FALSE(button->hasFocus());
    QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(button, &ret);
    QKeyEvent held(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(button, &held);
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QKeyEvent spaceUp(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
    QApplication::sendEvent(button, &space);
    QApplication::sendEvent(button, &spaceUp);
    EXPECT_EQ(presses, 3);
}

struct SwitchKey {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    bool repeat;
    bool flips;
};

TEST(FirstMouseSwitch, KeysThatFlipAndKeysThatPassOn) {
    const SwitchKey cases[] = {
        {Qt::Key_Space, Qt::ShiftModifier, false, true},
        {Qt::Key_Return, Qt::NoModifier, false, true},
        {Qt::Key_Enter, Qt::KeypadModifier, false, true},
        {Qt::Key_Space, Qt::ControlModifier, false, false},  // the menu key
        {Qt::Key_Return, Qt::MetaModifier, false, false},
        {Qt::Key_Return, Qt::AltModifier, false, false},
        {Qt::Key_Return, Qt::NoModifier, true, false},
        {Qt::Key_A, Qt::NoModifier, false, false},
    };
    for (const auto& c : cases) {
        FirstMouseSwitch sw;
        int actions = 0;
        sw.action = [&](FirstMouseSwitch&) { ++actions; };
        QKeyEvent event(QEvent::KeyPress, c.key, c.mods, QString(), c.repeat);
        QApplication::sendEvent(&sw, &event);
        EXPECT_EQ(sw.state() == FirstMouseSwitch::State::on, c.flips) << c.key;
        EXPECT_EQ(actions, c.flips ? 1 : 0);
    }
}

TEST(FirstMouseSwitch, MixedShowsAsOffAndFlipsOn) {
    FirstMouseSwitch sw;
    sw.setState(FirstMouseSwitch::State::mixed);
    EXPECT_EQ(sw.accessibilityValue(), 0);
    QTest::mousePress(&sw, Qt::LeftButton);  // flips on the mouse-down itself
    EXPECT_EQ(sw.state(), FirstMouseSwitch::State::on);
    EXPECT_EQ(sw.accessibilityValue(), 1);
    EXPECT_FALSE(sw.hasFocus());
    EXPECT_EQ(sw.sizeHint(), QSize(34, 20));
}

TEST(FirstMouseSwitch, DisabledSwitchRefusesClicksKeysAndTheAccessibilityPress) {
    FirstMouseSwitch sw;
    int actions = 0;
    sw.action = [&](FirstMouseSwitch&) { ++actions; };
    sw.setEnabled(false);
    QTest::mousePress(&sw, Qt::LeftButton);
    QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&sw, &ret);
    EXPECT_FALSE(sw.accessibilityPress());
    EXPECT_EQ(sw.state(), FirstMouseSwitch::State::off);
    EXPECT_EQ(actions, 0);

    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&sw);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::CheckBox);
    ASSERT_NE(face->actionInterface(), nullptr);
    EXPECT_TRUE(face->actionInterface()->actionNames().isEmpty());
    face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(sw.state(), FirstMouseSwitch::State::off);

    sw.setEnabled(true);
    EXPECT_FALSE(face->actionInterface()->actionNames().isEmpty());
    face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(sw.state(), FirstMouseSwitch::State::on);
    EXPECT_TRUE(face->state().checked);
    ASSERT_NE(face->valueInterface(), nullptr);
    EXPECT_EQ(face->valueInterface()->currentValue().toInt(), 1);
}

TEST(FirstMouseSwitch, WithoutAnActionTheStateStillChanges) {
    FirstMouseSwitch sw;
    EXPECT_TRUE(sw.accessibilityPress());
    EXPECT_EQ(sw.state(), FirstMouseSwitch::State::on);
}

TEST(KeyFocus, TabReachesControlsOnlyUnderThePolicy) {
    KeyFocus::setReachesControls(false);
    FirstMouseSwitch off;
    EXPECT_EQ(off.focusPolicy(), Qt::NoFocus);
    KeyFocus::setReachesControls(true);
    FirstMouseSwitch on;
    EXPECT_EQ(on.focusPolicy(), Qt::TabFocus);
}

}  // namespace
}  // namespace lumra
