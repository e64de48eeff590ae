#include "app/orb/ui/SphereShell.h"

#include <QCursor>
#include <QMouseEvent>
#include <cmath>

namespace lumra {

SphereShell::SphereShell(QWidget* parent) : QWidget(parent) {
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
