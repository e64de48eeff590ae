#include "app/window/ShadowCard.h"

#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace lumra {

ShadowCard::ShadowCard(QWidget* parent) : QWidget(parent) {}

void ShadowCard::setLook(const QColor& fill, double radius, double borderWidth, const QColor& border) {
    fill_ = fill;
    radius_ = radius;
    borderWidth_ = borderWidth;
    border_ = border;
    update();
}

void ShadowCard::setShadow(double opacity, double radius, double offsetDown) {
    // The effect takes its shape from what the card paints: the rounded card.
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor::fromRgbF(0, 0, 0, float(opacity)));
    shadow->setBlurRadius(radius * 2);
    shadow->setOffset(0, offsetDown);
    setGraphicsEffect(shadow);
}

void ShadowCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const double inset = borderWidth_ / 2;
    path.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius_ - inset, radius_ - inset);
    p.fillPath(path, fill_);
    if (borderWidth_ > 0) {
        p.setPen(QPen(border_, borderWidth_));
        p.drawPath(path);
    }
}

void ShadowCard::mousePressEvent(QMouseEvent* e) { e->accept(); }

}  // namespace lumra
