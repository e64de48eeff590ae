#include "app/window/FirstMouseSwitch.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/window/KeyFocus.h"
#include "app/window/Look.h"

namespace lumra {

namespace {

// Speaks for the switch: a check box that is a switch, valued 0 or 1, pressed
// by the one action it offers while enabled.
class SwitchAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit SwitchAccessible(FirstMouseSwitch* sw) : QAccessibleWidget(sw, QAccessible::CheckBox) {}
    FirstMouseSwitch* sw() const { return static_cast<FirstMouseSwitch*>(widget()); }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = sw()->state() == FirstMouseSwitch::State::on;
        s.disabled = !sw()->isEnabled();
        return s;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Description && QAccessibleWidget::text(t).isEmpty()) return QStringLiteral("switch");
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override {
        // A disabled switch offers no press at all.
        if (!sw()->isEnabled()) return {};
        return {pressAction(), toggleAction()};
    }
    void doAction(const QString& name) override {
        if (name == pressAction() || name == toggleAction()) sw()->accessibilityPress();
    }
    QVariant currentValue() const override { return sw()->accessibilityValue(); }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 1; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }
};

QAccessibleInterface* switchFactory(const QString& className, QObject* object) {
    // The switch has no meta-object of its own, so it is asked for as a plain widget.
    (void)className;
    if (auto* sw = dynamic_cast<FirstMouseSwitch*>(object)) return new SwitchAccessible(sw);
    return nullptr;
}

}  // namespace

FirstMouseSwitch::FirstMouseSwitch(QWidget* parent) : QWidget(parent) {
    static const bool installed = [] {
        QAccessible::installFactory(switchFactory);
        return true;
    }();
    (void)installed;
    KeyFocus::adopt(this);
    setFixedSize(34, 20);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void FirstMouseSwitch::setState(State state) {
    const bool changed = state != state_;
    state_ = state;
    update();
    if (changed) {
        QAccessibleValueChangeEvent event(this, accessibilityValue());
        QAccessible::updateAccessibility(&event);
        QAccessible::State checked;
        checked.checked = true;
        QAccessibleStateChangeEvent stateEvent(this, checked);
        QAccessible::updateAccessibility(&stateEvent);
    }
}

bool FirstMouseSwitch::flip() {
    if (!isEnabled()) return false;
    setState(state_ == State::on ? State::off : State::on);
    if (action) action(*this);
    return true;
}

bool FirstMouseSwitch::accessibilityPress() { return flip(); }

void FirstMouseSwitch::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) flip();
    event->accept();
}

void FirstMouseSwitch::keyPressEvent(QKeyEvent* event) {
    if (KeyFocus::isPress(*event)) {
        flip();
        return;
    }
    QWidget::keyPressEvent(event);
}
void FirstMouseSwitch::keyReleaseEvent(QKeyEvent* event) { QWidget::keyReleaseEvent(event); }

void FirstMouseSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    const bool on = state_ == State::on;
    QPainterPath track;
    track.addRoundedRect(bounds, 10, 10);
    p.fillPath(track, on ? qcolor(Theme::blue()) : qcolor(Theme::meterOff()));
    // The knob, 2 points inside either end (top-left origin here: y 2 from the top
    // equals 2 above the bottom at the switch's 20-point height).
    const double x = on ? bounds.width() - 18 : 2;
    const double y = bounds.height() - 18;
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, y, 16, 16));
    if (hasFocus()) {
        p.setPen(QPen(Look::focusRing(), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(bounds.adjusted(1, 1, -1, -1), 9, 9);
    }
}

}  // namespace lumra
