#include "app/orb/ui/SphereShell.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCursor>
#include <QMouseEvent>
#include <cmath>

namespace lumra {

namespace {

// The body as assistive technology sees it: a button while it takes clicks,
// whose press runs the shell's own rule.
class ShellAccessible : public QAccessibleWidget {
public:
    explicit ShellAccessible(SphereShell* shell) : QAccessibleWidget(shell, QAccessible::Button) {}
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction()) static_cast<SphereShell*>(widget())->accessibilityPress();
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (!static_cast<SphereShell*>(widget())->acceptsSpeakClicks) s.invisible = true;
        return s;
    }
};

QAccessibleInterface* shellFactory(const QString& className, QObject* object) {
    // The shell has no meta-object of its own: it is asked for as a plain widget.
    if (className != QLatin1String("QWidget")) return nullptr;
    if (auto* shell = dynamic_cast<SphereShell*>(object)) return new ShellAccessible(shell);
    return nullptr;
}

}  // namespace

SphereShell::SphereShell(QWidget* parent) : QWidget(parent) {
    static const bool installed = [] {
        QAccessible::installFactory(shellFactory);
        return true;
    }();
    (void)installed;
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName("Start capture");
}

void SphereShell::beginPress(QPointF screen) {
    // A drag whose button-up was never seen ends first.
    if (dragging_ && onDragEnded) {
        dragging_ = false;
        onDragEnded();
    }
    dragging_ = false;
    moved_ = false;
    moveArmed_ = allowsMove;
    pressCounts_ = acceptsSpeakClicks;
    downScreen_ = screen;
    if (pressCounts_ && onDown) onDown();
}

void SphereShell::considerDrag(QPointF p) {
    if (!downScreen_) return;
    if (!moved_ && std::hypot(p.x() - downScreen_->x(), p.y() - downScreen_->y()) > 4) {
        moved_ = true;
        if (moveArmed_) {
            dragging_ = true;
            if (onDragBegan) onDragBegan();
        }
    }
    if (dragging_ && onDrag) onDrag(p);
}

void SphereShell::finishUp() {
    if (!downScreen_) return;
    downScreen_.reset();
    if (dragging_) {
        dragging_ = false;
        if (onDragEnded) onDragEnded();
    } else if (!moved_ && pressCounts_ && acceptsSpeakClicks) {
        if (onUp) onUp();
    }
}

bool SphereShell::accessibilityPress() {
    if (!acceptsSpeakClicks || downScreen_) return false;
    if (onDown) onDown();
    if (onUp) onUp();
    return true;
}

void SphereShell::setHovered(bool inside) {
    if (inside == hovered) return;
    hovered = inside;
    if (onHover) onHover();
}

void SphereShell::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::RightButton) return;  // answered on release
    if (e->button() != Qt::LeftButton) return;
    secondaryPress_ = e->modifiers().testFlag(Qt::ControlModifier);
    if (secondaryPress_) return;
    // The toolkit grabs the mouse for the press, so moves and the release
    // arrive here even outside the orb.
    beginPress(QCursor::pos());
}

void SphereShell::mouseMoveEvent(QMouseEvent* e) {
    if (e->buttons() & Qt::LeftButton) considerDrag(QCursor::pos());
}

void SphereShell::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::RightButton) {
        if (onSecondary) onSecondary();
        return;
    }
    if (e->button() != Qt::LeftButton) return;
    if (secondaryPress_) {
        secondaryPress_ = false;
        if (onSecondary) onSecondary();
        return;
    }
    finishUp();
}

void SphereShell::enterEvent(QEnterEvent*) { setHovered(true); }

void SphereShell::leaveEvent(QEvent*) { setHovered(false); }

void SphereContent::mousePressEvent(QMouseEvent* e) { e->ignore(); }

}  // namespace lumra
