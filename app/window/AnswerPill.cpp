#include "app/window/AnswerPill.h"

#include <QPainter>
#include <QPainterPath>

#include "app/window/AppFont.h"
#include "app/window/KeyFocus.h"
#include "app/window/Look.h"
#include "app/window/rules/WellColors.h"

namespace lumra {

AnswerPill::AnswerPill(const QColor& color, QWidget* parent) : QAbstractButton(parent), color_(color) {
    KeyFocus::adopt(this);
    setAttribute(Qt::WA_Hover);
    setFont(AppFont::lumra(13, FontWeight::medium));
}

QColor AnswerPill::currentFill() const {
    if (!hovered_) return color_;
    const QColor c = color_.toRgb();
    return qcolor(WellColors::answerHover({c.redF(), c.greenF(), c.blueF(), c.alphaF()}));
}

void AnswerPill::enterEvent(QEnterEvent* e) {
    hovered_ = true;
    apply();
    QAbstractButton::enterEvent(e);
}
void AnswerPill::leaveEvent(QEvent* e) {
    hovered_ = false;
    apply();
    QAbstractButton::leaveEvent(e);
}

void AnswerPill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 14, 14);
    p.fillPath(path, currentFill());
    p.setFont(font());
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, text());
    if (hasFocus()) {
        p.setPen(QPen(Look::focusRing(), 2));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 13, 13);
    }
}

}  // namespace lumra
