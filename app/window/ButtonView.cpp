#include "app/window/ButtonView.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "app/window/AppFont.h"
#include "app/window/KeyFocus.h"
#include "app/window/Look.h"
#include "app/window/Tinted.h"
#include "app/window/WindowIcons.h"

namespace lumra {

ButtonView::ButtonView(const QString& label, std::function<void()> action, QWidget* parent)
    : QWidget(parent), label_(label), action_(std::move(action)) {
    Pressable::installAccessibility();
    KeyFocus::adopt(this);
    setAccessibleName(label);
}

void ButtonView::press() {
    if (action_) action_();
}

void ButtonView::keyPressEvent(QKeyEvent* event) {
    if (KeyFocus::isPress(*event)) {
        press();
        return;
    }
    event->ignore();  // up the chain
}

void ButtonView::focusInEvent(QFocusEvent* e) {
    QWidget::focusInEvent(e);
    update();
}
void ButtonView::focusOutEvent(QFocusEvent* e) {
    QWidget::focusOutEvent(e);
    update();
}

void ButtonView::paintFocusRing(QPainter& p) const {
    if (!hasFocus()) return;
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Look::focusRing(), 2));
    p.setBrush(Qt::NoBrush);
    const QRectF r = QRectF(focusRect()).adjusted(1, 1, -1, -1);
    p.drawRoundedRect(r, std::max(0.0, focusRadius_ - 1), std::max(0.0, focusRadius_ - 1));
}

// Sidebar rows.

SidebarRow::SidebarRow(const QString& title, const std::string& icon, std::function<void()> action,
                       const QColor& selectedFill)
    : ButtonView(title, std::move(action)),
      title_(title),
      icon_(WindowIcons::image(icon, 16)),
      selectedFill_(selectedFill.isValid() ? selectedFill : Look::navSelected()) {
    setFocusRadius(8);
    setFixedHeight(30);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SidebarRow::setSelected(bool selected) {
    selected_ = selected;
    update();
}

QColor SidebarRow::currentFill() const {
    if (selected_) return selectedFill_;
    if (hovered_) return QColor::fromRgbF(1, 1, 1, 0.05f);
    return Qt::transparent;
}

QColor SidebarRow::currentTextColor() const { return selected_ ? QColor(Qt::white) : qcolor(Theme::dimmed()); }

void SidebarRow::enterEvent(QEnterEvent* e) {
    hovered_ = true;
    update();
    ButtonView::enterEvent(e);
}
void SidebarRow::leaveEvent(QEvent* e) {
    hovered_ = false;
    update();
    ButtonView::leaveEvent(e);
}
void SidebarRow::mousePressEvent(QMouseEvent* e) { e->accept(); }  // never moves the window
void SidebarRow::mouseReleaseEvent(QMouseEvent* e) {
    e->accept();
    if (rect().contains(e->position().toPoint())) press();
}

void SidebarRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(path, currentFill());
    const QColor color = currentTextColor();
    p.drawImage(QRectF(9, (height() - 16) / 2.0, 16, 16), Tinted::image(icon_, color));
    p.setFont(AppFont::lumra(13, FontWeight::medium));
    p.setPen(color);
    const QRect text(34, 0, width() - 34 - 6, height());
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(p.font()).elidedText(title_, Qt::ElideRight, text.width()));
    paintFocusRing(p);
}

// Back rows.

BackRow::BackRow(const QString& title, bool inPane, std::function<void()> action)
    : ButtonView(inPane ? "Back to " + title : QStringLiteral("Back"), std::move(action)),
      title_(title),
      inPane_(inPane),
      chevron_(WindowIcons::image("rl-chevron-left", 14)) {
    setFocusRadius(6);
    setFixedHeight(20);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(inPane ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QRect BackRow::slotRect() const { return QRect(inPane_ ? 0 : 1, (height() - 20) / 2, 20, 20); }

QSize BackRow::sizeHint() const {
    const QFont& font = AppFont::lumra(13, inPane_ ? FontWeight::medium : FontWeight::semibold);
    const int text = int(std::ceil(QFontMetricsF(font).horizontalAdvance(title_)));
    return {(inPane_ ? 0 : 1) + 20 + chevronInset + text + (inPane_ ? 0 : 4), 20};
}

QRect BackRow::focusRect() const { return rect(); }

void BackRow::enterEvent(QEnterEvent* e) {
    hovered_ = true;
    update();
    ButtonView::enterEvent(e);
}
void BackRow::leaveEvent(QEvent* e) {
    hovered_ = false;
    update();
    ButtonView::leaveEvent(e);
}
void BackRow::mousePressEvent(QMouseEvent* e) { e->accept(); }
void BackRow::mouseReleaseEvent(QMouseEvent* e) {
    e->accept();
    if (rect().contains(e->position().toPoint())) press();
}

void BackRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect slot = slotRect();
    if (hovered_) {
        QPainterPath path;
        path.addRoundedRect(QRectF(slot), 6, 6);
        p.fillPath(path, Look::well());
    }
    p.drawImage(QRectF(slot.x() + 3, slot.y() + 3, 14, 14), Tinted::image(chevron_, qcolor(Theme::dimmed())));
    p.setFont(AppFont::lumra(13, inPane_ ? FontWeight::medium : FontWeight::semibold));
    p.setPen(inPane_ ? qcolor(Theme::dimmed()) : QColor(Qt::white));
    const QRect text(slot.right() + 1 + chevronInset, 0, width() - slot.right() - 1 - chevronInset, height());
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, title_);
    paintFocusRing(p);
}

}  // namespace lumra
